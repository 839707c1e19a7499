/*
 * Turns sentences into audio by running espeak-ng and sox as child processes, and reads WAV files
 * back as mono floats. Both producers follow one path: make a scratch folder, speak and join the
 * sentences there, then let sox convert the result and pad its ends. Failures of the tools come
 * back as error texts, and the scratch folder goes away on every return.
 */
#include "support/speech_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/result.h"
#include "support/spawn.h"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

// A scratch folder for the intermediate files, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tavrik-speech-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place. On failure path_ stays empty, which ok()
    // reports and the destructor uses to skip removal.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  fs::path file(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Fixed notation with six decimals, so 1.5 is passed to sox as "1.500000".
std::string seconds(double s) { return std::to_string(s); }

// The sentences spoken one after another with the pause between them, at espeak-ng's own format.
Result<fs::path, std::string> spoken(const ScratchDir& dir, const SpeechScript& script) {
  // The returned path lies inside `dir`, so the caller must keep that object alive until it has
  // finished with the file.
  if (script.sentences.empty()) return std::unexpected("no sentence to speak");
  std::vector<std::string> join = {"sox"};
  for (std::size_t i = 0; i < script.sentences.size(); ++i) {
    const fs::path part = dir.file("part" + std::to_string(i) + ".wav");
    if (run_tool({"espeak-ng", "-v", "fr", "-w", part.string(), script.sentences[i]}) != 0) {
      return std::unexpected("espeak-ng failed");
    }
    const bool last = i + 1 == script.sentences.size();
    // Only sentences with a successor get a pause: three sentences with a pause join padded0,
    // padded1 and part2.
    if (last || script.pause_secs <= 0.0) {
      join.push_back(part.string());
      continue;
    }
    const fs::path padded = dir.file("padded" + std::to_string(i) + ".wav");
    if (run_tool({"sox", part.string(), padded.string(), "pad", "0", seconds(script.pause_secs)}) !=
        0) {
      return std::unexpected("sox failed to add the pause");
    }
    join.push_back(padded.string());
  }
  // Size 2 means "sox" plus a single file, so there is nothing to join and that file is the
  // result.
  if (join.size() == 2) return fs::path(join[1]);
  const fs::path joined = dir.file("joined.wav");
  join.push_back(joined.string());
  if (run_tool(join) != 0) return std::unexpected("sox failed to join the sentences");
  return joined;
}

}  // namespace

bool have_tool(std::string_view tool) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // At the last entry `colon` is npos and substr takes all that remains. Empty entries, as in
    // "/usr/bin::/bin", are skipped.
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

int run_tool(const std::vector<std::string>& argv) {
  SpawnActions actions;
  // Standard error is left alone, so a tool's own messages still reach the test's output.
  actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
  const pid_t pid = spawn_process(argv, {}, &actions);
  if (pid <= 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs; only that case is retried.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<void, std::string> write_speech_wav(const fs::path& out, const SpeechScript& script,
                                           std::uint32_t rate, std::uint32_t channels) {
  ScratchDir dir;
  if (!dir.ok()) return std::unexpected("mkdtemp failed");
  auto speech = spoken(dir, script);
  if (!speech) return std::unexpected(speech.error());
  const std::string pad = seconds(script.pad_secs);
  // The two `pad` values are the silence before and after. The pad effect follows the output name
  // because sox takes effects last.
  if (run_tool({"sox", speech->string(), "-r", std::to_string(rate), "-c", std::to_string(channels),
                "-b", "16", "-e", "signed-integer", out.string(), "pad", pad, pad}) != 0) {
    return std::unexpected("sox failed to write " + out.string());
  }
  return {};
}

Result<std::vector<float>, std::string> speech_samples_16k(const SpeechScript& script) {
  ScratchDir dir;
  if (!dir.ok()) return std::unexpected("mkdtemp failed");
  auto speech = spoken(dir, script);
  if (!speech) return std::unexpected(speech.error());
  const fs::path raw = dir.file("speech.f32");
  const std::string pad = seconds(script.pad_secs);
  // Headerless 32-bit floats let the file's bytes be copied straight into the vector. A pad of 1.0
  // adds 16000 zero samples at each end.
  if (run_tool({"sox", speech->string(), "-r", "16000", "-c", "1", "-e", "floating-point", "-b",
                "32", "-t", "raw", raw.string(), "pad", pad, pad}) != 0) {
    return std::unexpected("sox failed to write raw samples");
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // Integer division leaves out an incomplete last sample: 10 bytes give 2 floats.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

Result<WavAudio, std::string> read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::unexpected("not a WAV file: " + path.string());
  }
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    // memcpy avoids a misaligned read. Callers check beforehand that the bytes at `at` are within
    // the file.
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  WavAudio wav;
  std::uint16_t bits = 0;
  std::size_t pos = 12;
  // Each chunk starts with a 4-byte id and a 4-byte length; the walk continues only while a whole
  // header fits.
  while (pos + 8 <= bytes.size()) {
    const std::string id(bytes.data() + pos, 4);
    const std::size_t len = u32(pos + 4);
    const std::size_t body = pos + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      wav.channels = u16(body + 2);
      wav.rate = u32(body + 4);
      bits = u16(body + 14);
    } else if (id == "data") {
      // `bits` is still 0 if no format chunk came before the data, so that order is rejected here
      // too.
      if (bits != 16 || wav.channels == 0) return std::unexpected("not 16-bit PCM");
      // A length reaching past the end of the file is cut to the bytes present, and the loop below
      // takes whole frames only.
      const std::size_t end = std::min(bytes.size(), body + len);
      const std::size_t frame = 2 * wav.channels;
      for (std::size_t at = body; at + frame <= end; at += frame) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < wav.channels; ++c) {
          sum += static_cast<std::int16_t>(u16(at + 2 * c)) / 32768.0f;
        }
        // A stereo frame of 16384 and 0 gives (0.5 + 0) / 2 = 0.25.
        wav.mono.push_back(sum / static_cast<float>(wav.channels));
      }
      return wav;
    }
    // Chunks are padded to an even size: a body at 44 with length 5 puts the next header at 50.
    pos = body + len + (len & 1);
  }
  return std::unexpected("no data chunk in " + path.string());
}

}  // namespace tavrik::testing
