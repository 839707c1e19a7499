#include "audio/encoder_worker.h"

#include <gtest/gtest.h>
#include <opusfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/ogg_opus_writer.h"
#include "audio/opus_frame_encoder.h"
#include "base/result.h"
#include "support/captured_output.h"
#include "support/frames_on_leaving.h"
#include "support/skip_or_fail.h"
#include "support/speech_fixture.h"
#include "unit/ogg_test_pages.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using testing::capture_output;
using testing::CapturedOutput;
using testing::OggPage;
using testing::parse_ogg_pages;

// Windows like the real detector (512 samples, carried across chunks); the flag of each window
// comes from a script indexed by window number.
class ScriptedDetector : public SpeechDetector {
 public:
  explicit ScriptedDetector(std::function<bool(std::size_t window)> speech,
                            std::function<bool(std::size_t chunk)> fails = nullptr)
      : speech_(std::move(speech)), fails_(std::move(fails)) {}

  Result<std::span<const VadWindowResult>, std::string> process_chunk(
      std::span<const float> chunk) override {
    pending_ += chunk.size();
    if (fails_ && fails_(chunks_++)) return std::unexpected(std::string("scripted failure"));
    results_.clear();
    while (pending_ >= 512) {
      pending_ -= 512;
      const bool s = speech_(windows_++);
      results_.push_back({s, s ? 0.9f : 0.1f});
    }
    return std::span<const VadWindowResult>(results_);
  }

 private:
  std::vector<VadWindowResult> results_;
  std::function<bool(std::size_t)> speech_;
  std::function<bool(std::size_t)> fails_;
  std::size_t pending_ = 0;
  std::size_t windows_ = 0;
  std::size_t chunks_ = 0;
};

SharedCounter counter(std::uint64_t v = 0) { return make_counter(v); }

std::vector<float> tone(std::size_t n, float amplitude = 0.3f, float hz = 440.0f,
                        std::size_t offset = 0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] =
        amplitude * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i + offset) / 16000.0f);
  }
  return v;
}

EncoderWorker make_worker(std::unique_ptr<SpeechDetector> detector,
                          SharedCounter speech = counter(), SharedCounter sent = counter()) {
  auto worker = EncoderWorker::create(std::move(detector), std::move(sent), std::move(speech),
                                      kMidSilenceKeepMs);
  EXPECT_TRUE(worker.has_value());
  return std::move(*worker);
}

std::unique_ptr<SpeechDetector> windows_by_chunk(std::vector<bool> chunk_flags,
                                                 std::size_t windows_per_chunk) {
  return std::make_unique<ScriptedDetector>([=](std::size_t w) {
    const std::size_t chunk = w / windows_per_chunk;
    return chunk < chunk_flags.size() && chunk_flags[chunk];
  });
}

std::vector<OggPage> pages(const EncoderOutput& out) {
  auto parsed = parse_ogg_pages(out.ogg_bytes);
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(std::vector<OggPage>{});
}

std::size_t audio_packets(const std::vector<OggPage>& p) {
  return p.size() < 2 ? 0 : testing::ogg_packets(p).size() - 2;
}

struct Decoded {
  int channels = 0;
  std::int64_t total = 0;  // 48 kHz samples after the pre-skip
  std::vector<float> pcm;
};

std::optional<Decoded> decode(const std::vector<std::uint8_t>& ogg) {
  int error = 0;
  OggOpusFile* file = op_open_memory(ogg.data(), ogg.size(), &error);
  if (file == nullptr) return std::nullopt;
  Decoded d;
  d.channels = op_channel_count(file, -1);
  d.total = op_pcm_total(file, -1);
  std::vector<float> buffer(5760);
  int n = 0;
  while ((n = op_read_float(file, buffer.data(), static_cast<int>(buffer.size()), nullptr)) > 0) {
    d.pcm.insert(d.pcm.end(), buffer.begin(), buffer.begin() + n);
  }
  op_free(file);
  if (n < 0) return std::nullopt;
  return d;
}

TEST(EncoderWorker, RecordingWithoutAudioIsHeadersAndOneSilentFinalPacket) {
  EncoderOutput out;
  CapturedOutput c = capture_output([&] {
    EncoderWorker worker = make_worker(windows_by_chunk({}, 1));
    out = worker.finish();
  });
  EXPECT_EQ(c.out,
            "Opus encoder: Audio mode, 32kbps VBR, complexity 10\n"
            "Opus encoder: 1 frames (0.0s), 0 mid-silence skipped (0.0s), 0 end-trimmed (0.0s)\n");
  EXPECT_EQ(out.trimmed_samples, 0u);
  const std::vector<OggPage> p = pages(out);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].granule, 0);
  EXPECT_EQ(p[1].granule, 0);
  EXPECT_EQ(p[2].granule, 1272);
  EXPECT_EQ(p[2].flags, 0x04);
  EXPECT_EQ(testing::packets_ending_on(p[2]), 1u);
  for (const OggPage& page : p) EXPECT_TRUE(page.crc_ok);
}

TEST(EncoderWorker, LoneUnscoredFrameIsTrimmedAsTrailingSilence) {
  EncoderOutput out;
  SharedCounter sent = counter(320);
  CapturedOutput c = capture_output([&] {
    EncoderWorker worker = make_worker(windows_by_chunk({true}, 1), counter(), sent);
    worker.handle_chunk(tone(320));
    out = worker.finish();
  });
  EXPECT_NE(c.out.find("Trailing buffer: 1 frames total, trimming 1 frames (0.02s) of trailing "
                       "silence\n"),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("Opus encoder: 1 frames (0.0s), 0 mid-silence skipped (0.0s), 1 "
                       "end-trimmed (0.0s)\n"),
            std::string::npos)
      << c.out;
  EXPECT_EQ(out.trimmed_samples, 320u);
}

TEST(EncoderWorker, WithoutDetectorEveryNonEmptyChunkCountsAsSpeech) {
  struct Case {
    std::size_t chunk;
    std::uint64_t added;
  };
  const Case cases[] = {{0, 0},   {1, 1},    {480, 1},  {511, 1},
                        {512, 1}, {1023, 1}, {1100, 2}, {2560, 5}};
  for (const Case& c : cases) {
    SharedCounter speech = counter();
    capture_output([&] {
      EncoderWorker worker = make_worker(nullptr, speech);
      worker.handle_chunk(tone(c.chunk));
      worker.handle_chunk(tone(c.chunk));
      const EncoderOutput out = worker.finish();
      EXPECT_EQ(out.trimmed_samples, 0u) << "nothing is silence without a detector";
    });
    EXPECT_EQ(speech->load(), 2 * c.added) << c.chunk;
  }
}

// Chunks of 2,560 samples: 5 windows and 8 frames each, so every frame of a chunk takes the flag
// of that chunk's windows.
TEST(EncoderWorker, PausesAreCutAfter25FramesAndTrailingSilenceIsTrimmed) {
  struct Case {
    const char* name;
    std::vector<bool> chunks;
    std::uint64_t encoded;  // final packet included
    std::uint64_t skipped;
    std::uint64_t trimmed_frames;
    std::uint64_t speech_windows;
  };
  auto repeat = [](std::initializer_list<std::pair<bool, int>> runs) {
    std::vector<bool> v;
    for (auto [flag, n] : runs) v.insert(v.end(), static_cast<std::size_t>(n), flag);
    return v;
  };
  const Case cases[] = {
      {"speech only", repeat({{true, 10}}), 81, 0, 0, 50},
      // 40-frame pause whose last 5 frames are re-marked at the onset: 25 kept, 10 left out.
      {"long pause", repeat({{true, 7}, {false, 5}, {true, 10}}), 167, 10, 0, 85},
      {"short pause", repeat({{true, 7}, {false, 2}, {true, 5}}), 113, 0, 0, 60},
      // 80 silent frames after speech: 25 encoded, 5 left out, the last 50 trimmed.
      {"silence at the end", repeat({{true, 3}, {false, 10}}), 50, 5, 50, 15},
      {"silence only", repeat({{false, 10}}), 26, 5, 50, 0},
      // The newest speech frame at position 41 of 50: that frame and two more stay.
      {"speech near the end", repeat({{true, 7}, {false, 1}}), 59, 0, 6, 35},
  };
  for (const Case& c : cases) {
    SharedCounter speech = counter();
    EncoderOutput out;
    std::uint64_t encoded = 0;
    std::uint64_t skipped = 0;
    capture_output([&] {
      EncoderWorker worker = make_worker(windows_by_chunk(c.chunks, 5), speech);
      for (std::size_t i = 0; i < c.chunks.size(); ++i)
        worker.handle_chunk(tone(2560, 0.3f, 440, i * 2560));
      out = worker.finish();
      encoded = worker.frames_encoded();
      skipped = worker.mid_skipped();
    });
    EXPECT_EQ(encoded, c.encoded) << c.name;
    EXPECT_EQ(skipped, c.skipped) << c.name;
    EXPECT_EQ(out.trimmed_samples, c.trimmed_frames * 320) << c.name;
    EXPECT_EQ(speech->load(), c.speech_windows) << c.name;
    const std::vector<OggPage> p = pages(out);
    EXPECT_EQ(audio_packets(p), c.encoded) << c.name;
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back().granule, static_cast<std::int64_t>(312 + 960 * c.encoded)) << c.name;
    EXPECT_EQ(p.back().flags & 0x04, 0x04) << c.name;
  }
}

TEST(EncoderWorker, OnsetReMarksTheFivePreviousFramesOnly) {
  // Windows: 6 silent (chunk 1), then speech, then the rest silent.
  auto detector = std::make_unique<ScriptedDetector>([](std::size_t w) { return w == 6; });
  capture_output([&] {
    EncoderWorker worker = make_worker(std::move(detector));
    worker.handle_chunk(tone(3200));  // 6 windows, 10 frames, all non-speech
    EXPECT_EQ(worker.delay_line_flags(), std::vector<bool>(10, false));

    worker.handle_chunk(tone(512));  // window 7 is an onset; 1 new frame
    std::vector<bool> expected(5, false);
    expected.resize(11, true);
    EXPECT_EQ(worker.delay_line_flags(), expected);

    worker.handle_chunk(tone(320));  // no window completes: the frame keeps the last flag
    expected.push_back(true);
    EXPECT_EQ(worker.delay_line_flags(), expected);

    worker.handle_chunk(tone(1000));  // two silent windows: 3 frames, no re-marking
    expected.insert(expected.end(), 3, false);
    EXPECT_EQ(worker.delay_line_flags(), expected);
  });

  // An onset with fewer than 5 frames waiting marks all of them; a chunk whose windows go from
  // speech back to silence re-marks the earlier frames but cuts its own as silence.
  auto flip = std::make_unique<ScriptedDetector>([](std::size_t w) { return w == 0; });
  capture_output([&] {
    EncoderWorker worker = make_worker(std::move(flip));
    worker.handle_chunk(tone(960));  // window 0 speech, 3 frames take its flag
    EXPECT_EQ(worker.delay_line_flags(), std::vector<bool>(3, true));
    worker.handle_chunk(tone(64));
    EXPECT_EQ(worker.delay_line_flags(), std::vector<bool>(3, true));
    worker.handle_chunk(tone(1024));  // windows 1, 2 silent: frames are silent
    EXPECT_EQ(worker.delay_line_flags(),
              (std::vector<bool>{true, true, true, false, false, false}));
  });
}

TEST(EncoderWorker, FullDelayLineReleasesOneFramePerNewFrame) {
  // Silence throughout: no frame is settled, so frames are encoded only as they leave the line.
  capture_output([&] {
    EncoderWorker worker = make_worker(windows_by_chunk({}, 1));
    worker.handle_chunk(tone(50 * 320));
    EXPECT_EQ(worker.delay_line_size(), 50u);
    EXPECT_EQ(worker.frames_encoded(), 0u);
    worker.handle_chunk(tone(3 * 320 + 100));
    EXPECT_EQ(worker.delay_line_size(), 50u);
    EXPECT_EQ(worker.frames_encoded(), 3u);
    EXPECT_EQ(worker.open_frames(), 50u);
    // The 100 leftover samples become one more frame at the end, pushing out a fourth; the 50
    // left are trailing silence, and the final packet closes the stream.
    worker.finish();
    EXPECT_EQ(worker.frames_encoded(), 4u + 1u);
  });
  // Without a detector every frame is speech, settled at once, and the line keeps counting them.
  capture_output([&] {
    EncoderWorker worker = make_worker(nullptr);
    worker.handle_chunk(tone(53 * 320 + 100));
    EXPECT_EQ(worker.delay_line_size(), 50u);
    EXPECT_EQ(worker.frames_encoded(), 53u);
    EXPECT_EQ(worker.open_frames(), 0u);
    worker.finish();
    EXPECT_EQ(worker.frames_encoded(), 53u + 1u + 1u);
  });
}

TEST(EncoderWorker, ScoringErrorKeepsTheAudioAndTheLastFlag) {
  SharedCounter speech = counter();
  auto detector = std::make_unique<ScriptedDetector>([](std::size_t) { return true; },
                                                     [](std::size_t chunk) { return chunk == 1; });
  CapturedOutput c = capture_output([&] {
    EncoderWorker worker = make_worker(std::move(detector), speech);
    worker.handle_chunk(tone(512));   // 1 window, speech; 1 frame
    worker.handle_chunk(tone(1024));  // fails: no result, frames framed with the last flag
    EXPECT_EQ(worker.delay_line_flags(), std::vector<bool>(4, true));
    worker.handle_chunk(tone(512));  // its samples and the failed chunk's are scored now
  });
  EXPECT_EQ(c.err, "Silero VAD error: scripted failure\n");
  EXPECT_EQ(speech->load(), 1u + 3u);
}

// The stream of the frames the plain reading keeps, encoded one after the other.
std::vector<std::uint8_t> encode_all(const std::vector<testing::FramesOnLeaving::Frame>& frames) {
  OpusFrameEncoder encoder = *OpusFrameEncoder::create();
  (void)encoder.set_bitrate(32000);
  (void)encoder.set_vbr(true);
  (void)encoder.set_complexity(10);
  OggOpusWriter stream;
  std::uint64_t granule = 312;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    std::array<std::int16_t, 320> pcm{};
    for (std::size_t i = 0; i < 320; ++i) {
      pcm[i] = static_cast<std::int16_t>(std::clamp(frames[f][i] * 32767.0f, -32768.0f, 32767.0f));
    }
    std::array<std::uint8_t, 4000> packet{};
    const std::size_t n = *encoder.encode(pcm, packet);
    granule += 960;
    stream.write_audio_packet(std::span(packet.data(), n), granule, f + 1 == frames.size());
  }
  return stream.take_bytes();
}

// Random speech scripts (runs of speech and of silence of every length, so onsets land anywhere
// in the look-back and pauses straddle the 25-frame rule) cut into chunks of every size the
// capture side produces.
TEST(EncoderWorker, EncodingFramesOnceSettledGivesTheBytesOfEncodingThemOnLeaving) {
  std::mt19937 rng(20240611);
  const std::size_t chunk_sizes[] = {160, 320, 480, 512, 1000, 2560};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::vector<bool> windows;
    while (windows.size() < 400) {
      const bool speech = rng() % 2 == 0;
      windows.insert(windows.end(), 1 + rng() % (speech ? 40 : 80), speech);
    }
    auto script = [windows](std::size_t w) { return w < windows.size() && windows[w]; };
    const std::size_t chunk = chunk_sizes[rng() % std::size(chunk_sizes)];
    const std::size_t total = 100 + rng() % (400 * 512);
    const std::vector<float> audio = tone(total, 0.2f, 300.0f + static_cast<float>(round));

    testing::FramesOnLeaving reference(std::make_unique<ScriptedDetector>(script));
    for (std::size_t at = 0; at < total; at += chunk) {
      reference.handle_chunk(std::span(audio).subspan(at, std::min(chunk, total - at)));
    }
    const std::vector<std::uint8_t> expected = encode_all(reference.finish());

    EncoderOutput out;
    std::uint64_t skipped = 0;
    capture_output([&] {
      EncoderWorker worker = make_worker(std::make_unique<ScriptedDetector>(script));
      for (std::size_t at = 0; at < total; at += chunk) {
        worker.handle_chunk(std::span(audio).subspan(at, std::min(chunk, total - at)));
      }
      out = worker.finish();
      skipped = worker.mid_skipped();
    });
    ASSERT_EQ(out.ogg_bytes, expected);
    EXPECT_EQ(out.trimmed_samples, reference.trimmed_frames * 320);
    EXPECT_EQ(skipped, reference.mid_skipped);
  }
}

TEST(EncoderWorker, AStopLeavesOnlyWhatTheEndTrimStillDecides) {
  struct Case {
    const char* name;
    std::vector<bool> chunks;  // 5 windows and 8 frames per chunk
    std::size_t open;          // frames of the line still undecided at the stop
  };
  const Case cases[] = {
      {"stopped mid-speech", {false, true, true, true, true}, 0},
      {"speech, then two silent chunks", {true, true, true, false, false}, 16},
      {"silence only", {false, false, false}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_output([&] {
      EncoderWorker worker = make_worker(windows_by_chunk(c.chunks, 5));
      for (std::size_t i = 0; i < c.chunks.size(); ++i) worker.handle_chunk(tone(2560));
      EXPECT_EQ(worker.open_frames(), c.open);
      const std::uint64_t before = worker.frames_encoded();
      worker.finish();
      EXPECT_LE(worker.frames_encoded() - before, std::min<std::size_t>(c.open, 2) + 1);
    });
  }
}

// Twelve seconds of real Opus packets: every audio page but the last is full (255 segments), and
// the last holds all that is left, with the end of the stream.
TEST(EncoderWorker, AudioPagesAreFullExceptTheLast) {
  EncoderOutput out;
  capture_output([&] {
    EncoderWorker worker = make_worker(nullptr);
    worker.handle_chunk(tone(600 * 320, 0.3f));
    out = worker.finish();
  });
  const std::vector<OggPage> p = pages(out);
  ASSERT_EQ(audio_packets(p), 601u);
  std::size_t segments = 0;
  for (std::size_t i = 2; i < p.size(); ++i) segments += p[i].segments.size();
  ASSERT_GT(segments, 2u * 255) << "enough packets for two full pages";
  const std::size_t full_pages = (segments - 1) / 255;
  ASSERT_EQ(p.size(), 2 + full_pages + 1);
  for (std::size_t i = 2; i < p.size(); ++i) {
    const bool last = i + 1 == p.size();
    EXPECT_EQ(p[i].segments.size(), last ? segments - 255 * full_pages : 255u) << "page " << i;
    EXPECT_EQ(p[i].flags & 0x04, last ? 0x04 : 0) << "page " << i;
  }
  auto decoded = decode(out.ogg_bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->total, 601 * 960 - 312);
}

// Samples that are not finite numbers encode like the finite sample the 16-bit conversion makes
// of them: NaN as silence, infinities as full scale. The streams must match byte for byte.
TEST(EncoderWorker, NonFiniteSamplesEncodeAsTheirSixteenBitValue) {
  struct Case {
    const char* what;
    float sample;
    float same_as;
  };
  const Case cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {"negative NaN", -std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {"+infinity", std::numeric_limits<float>::infinity(), 1.0f},
      {"-infinity", -std::numeric_limits<float>::infinity(), -2.0f},
  };
  auto encode = [](float sample) {
    // A tone with every fourth sample replaced, so that the frames are not silent throughout.
    std::vector<float> chunk = tone(60 * 320, 0.3f);
    for (std::size_t i = 0; i < chunk.size(); i += 4) chunk[i] = sample;
    EncoderOutput out;
    capture_output([&] {
      EncoderWorker worker = make_worker(nullptr);
      worker.handle_chunk(chunk);
      out = worker.finish();
    });
    return out.ogg_bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> odd = encode(c.sample);
    EXPECT_GT(odd.size(), 500u);
    EXPECT_EQ(odd, encode(c.same_as));
    EXPECT_TRUE(decode(odd).has_value());
  }
}

TEST(EncoderWorker, DisconnectionKeepsOnlyCompletedPages) {
  EncoderOutput out;
  CapturedOutput c = capture_output([&] {
    EncoderWorker worker = make_worker(nullptr);
    worker.handle_chunk(tone(300 * 320, 0.05f));  // all speech: every frame is settled
    EXPECT_EQ(worker.frames_encoded(), 300u);
    out = worker.abandon();
  });
  EXPECT_EQ(c.out.find("Opus encoder: 300"), std::string::npos) << "no summary on disconnection";
  EXPECT_EQ(out.trimmed_samples, 0u);
  const std::vector<OggPage> p = pages(out);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(testing::packets_ending_on(p[2]), 255u);
  EXPECT_EQ(p[2].granule, 312 + 960 * 255);
  EXPECT_EQ(p[2].flags & 0x04, 0);
}

TEST(RunEncoderWorker, ReadsTheQueueUntilTheEndMarkerAndTheStreamDecodes) {
  auto [tx, rx] = make_audio_queue(kEncoderQueueCapacity, 320);
  SharedCounter sent = counter();
  SharedCounter speech = counter();
  EncoderOutput out;
  capture_output([&] {
    std::thread worker([&, r = std::move(rx)]() mutable {
      out = run_encoder_worker_with(nullptr, std::move(r), sent, speech, kMidSilenceKeepMs);
    });
    // 2 s of a 440 Hz tone in 20 ms blocks, as the capture side sends them.
    // The queue holds them all, so none is refused whatever the worker's pace.
    for (std::size_t i = 0; i < 100; ++i) {
      ASSERT_TRUE(tx.try_send(tone(320, 0.3f, 440.0f, i * 320)));
      sent->fetch_add(320);
    }
    ASSERT_TRUE(tx.send_end());
    worker.join();
  });
  EXPECT_EQ(speech->load(), 100u);
  EXPECT_EQ(out.trimmed_samples, 0u);
  auto decoded = decode(out.ogg_bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->channels, 1);
  // 100 frames and the final silent one, less the pre-skip
  EXPECT_EQ(decoded->total, 101 * 960 - 312);
  ASSERT_EQ(decoded->pcm.size(), 101u * 960 - 312);
  // The middle second is the tone again (rms of a 0.3 sine: 0.212).
  double energy = 0;
  for (std::size_t i = 24000; i < 72000; ++i) energy += decoded->pcm[i] * decoded->pcm[i];
  EXPECT_NEAR(std::sqrt(energy / 48000), 0.212, 0.03);
}

TEST(RunEncoderWorker, DroppedSenderEndsTheWorkerWithoutEndOfStream) {
  auto [tx, rx] = make_audio_queue(kEncoderQueueCapacity, 320);
  EncoderOutput out;
  capture_output([&] {
    std::thread worker([&, r = std::move(rx)]() mutable {
      out = run_encoder_worker_with(nullptr, std::move(r), counter(), counter(), 500);
    });
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.try_send(tone(320)));
    tx.reset();
    worker.join();
  });
  const std::vector<OggPage> p = pages(out);
  ASSERT_EQ(p.size(), 2u) << "only the header pages were completed";
  EXPECT_EQ(out.trimmed_samples, 0u);
}

// --- With the real model, on speech made at test time -----------------------------------------

TEST(RunEncoderWorkerRealModel, SpeechIsDetectedAndTheSilenceAroundItShrinks) {
  if (!testing::have_tool("espeak-ng") || !testing::have_tool("sox")) {
    TAVRIK_SKIP_OR_FAIL("espeak-ng and sox make the fixture");
  }
  // A spoken sentence with a second of silence on each side.
  auto audio = testing::speech_samples_16k({{"Bonjour, ceci est un essai de dictée vocale."}});
  ASSERT_TRUE(audio.has_value()) << audio.error();
  SileroModelCache cache(fs::path(TAVRIK_BINARY_DIR) / "models" / "silero_vad.onnx");
  std::unique_ptr<SileroVad> vad;
  capture_output([&] { vad = create_silero_vad(cache); });
  ASSERT_NE(vad, nullptr);

  SharedCounter speech = counter();
  SharedCounter sent = counter(audio->size());
  EncoderOutput out;
  std::uint64_t encoded = 0;
  capture_output([&] {
    EncoderWorker worker = make_worker(std::move(vad), speech, sent);
    for (std::size_t at = 0; at < audio->size(); at += 320) {
      const std::size_t n = std::min<std::size_t>(320, audio->size() - at);
      worker.handle_chunk(std::span(audio->data() + at, n));
    }
    out = worker.finish();
    encoded = worker.frames_encoded();
  });
  const std::size_t total_frames = (audio->size() + 319) / 320;
  EXPECT_GE(speech->load(), 6u);
  EXPECT_GT(out.trimmed_samples, 320u * 20) << "most of the final second is trimmed";
  EXPECT_LT(encoded, total_frames) << "leading silence beyond 500 ms is left out";
  EXPECT_GT(encoded, total_frames - 2 * 50);

  auto decoded = decode(out.ogg_bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->total, static_cast<std::int64_t>(encoded) * 960 - 312);
}

}  // namespace
}  // namespace tavrik
