/*
 * Feeds the complete input to libmpg123 in one go, then reads float samples out in chunks until
 * the decoder runs dry. The format arrives as an event within the read loop and fills in the rate
 * and channel count of the result. Errors come back as text, and the handle is freed on every
 * return path.
 */
#include "audio/mp3_decoder.h"

#include <mpg123.h>

#include <memory>
#include <mutex>

#include "base/result.h"

namespace tavrik {

namespace {

struct HandleDeleter {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

bool library_ready() {
  // Only needed by old library versions, harmless on new ones; must not run twice at once.
  static const bool ready = mpg123_init() == MPG123_OK;
  // The static initialiser runs once even with concurrent callers, and its result is kept: after a
  // failure, later calls fail without another attempt.
  return ready;
}

}  // namespace

Result<DecodedSound, std::string> decode_mp3(std::span<const std::uint8_t> bytes) {
  if (!library_ready()) return std::unexpected(std::string("cannot initialise the MP3 decoder"));
  int err = MPG123_OK;
  Mpg123Handle handle(mpg123_new(nullptr, &err));
  // Without a handle there is no per-handle error state, so the text comes from the code alone.
  if (!handle) return std::unexpected(std::string(mpg123_plain_strerror(err)));
  mpg123_handle* h = handle.get();
  // ADD_FLAGS keeps the default gapless handling, which MPG123_FLAGS would switch off.
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
  if (mpg123_open_feed(h) != MPG123_OK || mpg123_feed(h, bytes.data(), bytes.size()) != MPG123_OK) {
    return std::unexpected(std::string(mpg123_strerror(h)));
  }

  DecodedSound sound;
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    std::size_t done = 0;
    int rc = mpg123_read(h, buffer.data(), buffer.size(), &done);
    if (rc == MPG123_NEW_FORMAT) {
      mpg123_getformat(h, &rate, &channels, &encoding);
      if (encoding != MPG123_ENC_FLOAT_32) {
        return std::unexpected(std::string("decoder did not give float samples"));
      }
      sound.sample_rate = static_cast<std::uint32_t>(rate);
      sound.channels = static_cast<std::uint16_t>(channels);
    }
    // Samples are taken before the return code is judged, since a read that ends the stream may
    // still deliver some. done counts bytes: a full buffer of 65536 holds 16384 floats.
    if (done > 0) {
      const auto* f = reinterpret_cast<const float*>(buffer.data());
      sound.samples.insert(sound.samples.end(), f, f + done / sizeof(float));
    }
    // All input has already been fed, so a request for more means the end of the data.
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
      return std::unexpected(std::string(mpg123_strerror(h)));
    }
  }
  if (sound.channels == 0 || sound.samples.empty()) {
    return std::unexpected(std::string("no MPEG audio found"));
  }
  return sound;
}

}  // namespace tavrik
