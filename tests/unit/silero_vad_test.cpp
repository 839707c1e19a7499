/*
 * Checks a streaming speech detector, first against a scripted model and then against the real
 * ONNX file in the build folder. The scripted model records each window and state it receives, so
 * slicing, context, thresholding and error handling can be compared with exact numbers. The later
 * tests follow the model bytes into a cache, the cache into a detector, and the inference session
 * that the cache lends out and takes back when the detector is destroyed. Console output is
 * captured and compared with fixed text, so a reworded log line breaks these tests.
 */
#include "audio/silero_vad.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "base/result.h"
#include "support/captured_output.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using testing::capture_output;
using testing::CapturedOutput;

// What a scripted model answers for one call.
struct ModelAnswer {
  // May be empty or hold several values; the detector reads the first as the probability and takes
  // an empty answer as 0.
  std::vector<float> output;
  std::vector<float> state_n;
};

// A model whose answer per call is scripted; it records every input it was given.
class ScriptedModel : public VadModel {
 public:
  using Script = std::function<Result<ModelAnswer, std::string>(int call)>;
  // Neither vector is owned: both must outlive the detector that holds this model. A null pointer
  // turns that recording off.
  explicit ScriptedModel(Script script, std::vector<std::vector<float>>* inputs = nullptr,
                         std::vector<std::vector<float>>* states = nullptr)
      : script_(std::move(script)), inputs_(inputs), states_(states) {}

  Result<VadModelOutput, std::string> run(std::span<const float> input, std::int64_t sample_rate,
                                          std::span<const float> state) override {
    // These are EXPECT checks because gtest's ASSERT macros return nothing and can't be used in a
    // function that returns a value. 576 is 64 context samples plus 512 new ones.
    EXPECT_EQ(sample_rate, 16000);
    EXPECT_EQ(input.size(), 576u);
    EXPECT_EQ(state.size(), 256u);
    // Recording comes before the script runs, so a call that is scripted to fail still leaves its
    // input in the list.
    if (inputs_) inputs_->emplace_back(input.begin(), input.end());
    if (states_) states_->emplace_back(state.begin(), state.end());
    // The script sees call numbers from 0, and the number advances on failures too: after a failed
    // call 2 comes call 3.
    auto answer = script_(calls_++);
    if (!answer) return std::unexpected(answer.error());
    // Moving the answer into a member keeps its vectors alive after this function returns, until
    // the next successful call replaces them.
    last_ = std::move(*answer);
    return VadModelOutput{last_.output, last_.state_n};
  }

 private:
  Script script_;
  ModelAnswer last_;
  std::vector<std::vector<float>>* inputs_;
  std::vector<std::vector<float>>* states_;
  int calls_ = 0;
};

// Probability p, and a next state filled with the call number + 1.
ModelAnswer answer(float p, int call) {
  // The fill value tells which call last set the state: all 1 after call 0, all 2 after call 1.
  // Zeros can then only be the starting state.
  return ModelAnswer{{p}, std::vector<float>(256, static_cast<float>(call + 1))};
}

// Each sample's value gives its position, so a slice shows where it was cut: ramp(64, 449) is 449
// to 512. Whole numbers of this size are exact in a float, which allows plain equality checks.
std::vector<float> ramp(std::size_t n, float start) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(SileroVad, WindowsOf512WithThe64PreviousSamplesAsContext) {
  struct Case {
    std::size_t already_pending;
    std::size_t chunk;
    std::size_t windows;
    std::size_t left_pending;
  };
  // The pending count and the chunk add up, and each full 512 becomes a window: 100 + 1000 = 1100
  // gives two windows and leaves 76. With 511 pending, one more sample completes a window and
  // leaves nothing.
  const Case cases[] = {
      {0, 160, 0, 160}, {100, 1000, 2, 76}, {0, 512, 1, 0},  {0, 511, 0, 511},
      {511, 1, 1, 0},   {0, 0, 0, 0},       {0, 2560, 5, 0},
  };
  for (const Case& c : cases) {
    // Each case needs its own detector, because unfinished samples stay pending from one call to
    // the next.
    SileroVad vad(std::make_unique<ScriptedModel>([](int call) { return answer(0.5f, call); }));
    // Every starting amount is below 512, so this call only fills the buffer and runs no window.
    ASSERT_TRUE(vad.process_chunk(std::vector<float>(c.already_pending, 0.0f)));
    auto results = vad.process_chunk(std::vector<float>(c.chunk, 0.0f));
    ASSERT_TRUE(results);
    EXPECT_EQ(results->size(), c.windows) << c.already_pending << "+" << c.chunk;
    EXPECT_EQ(vad.pending_size(), c.left_pending) << c.already_pending << "+" << c.chunk;
  }

  std::vector<std::vector<float>> inputs;
  std::vector<std::vector<float>> states;
  SileroVad vad(std::make_unique<ScriptedModel>([](int call) { return answer(0.1f, call); },
                                                &inputs, &states));
  ASSERT_TRUE(vad.process_chunk(ramp(1024, 1.0f)));
  ASSERT_EQ(inputs.size(), 2u);
  // First window: zero context, then samples 1..512.
  EXPECT_EQ(std::vector<float>(inputs[0].begin(), inputs[0].begin() + 64), std::vector<float>(64));
  EXPECT_EQ(std::vector<float>(inputs[0].begin() + 64, inputs[0].end()), ramp(512, 1.0f));
  // Second window: samples 449..512 of the first as context, then 513..1024.
  EXPECT_EQ(std::vector<float>(inputs[1].begin(), inputs[1].begin() + 64), ramp(64, 449.0f));
  EXPECT_EQ(std::vector<float>(inputs[1].begin() + 64, inputs[1].end()), ramp(512, 513.0f));
  // The state starts at zero and then carries the previous stateN.
  EXPECT_EQ(states[0], std::vector<float>(256, 0.0f));
  EXPECT_EQ(states[1], std::vector<float>(256, 1.0f));
  // After 1024 samples the context is the last 64 of them, 961 to 1024, ready for a window that
  // has not arrived yet.
  EXPECT_EQ(std::vector<float>(vad.context().begin(), vad.context().end()), ramp(64, 961.0f));
}

TEST(SileroVad, SpeechOnlyStrictlyAboveThreshold) {
  struct Case {
    std::vector<float> output;
    bool speech;
    float probability;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Exactly 0.3 is not speech, while 0.3001 is. In {0.9, 0.0} only the first value counts. NaN
  // compares false with any threshold, so it is never speech, yet it is passed on as the
  // probability.
  const Case cases[] = {
      {{0.3f}, false, 0.3f}, {{0.3001f}, true, 0.3001f}, {{0.0f}, false, 0.0f},
      {{1.0f}, true, 1.0f},  {{}, false, 0.0f},          {{0.9f, 0.0f}, true, 0.9f},
      {{nan}, false, nan},
  };
  for (const Case& c : cases) {
    SileroVad vad(std::make_unique<ScriptedModel>([&](int) {
      return ModelAnswer{c.output, std::vector<float>(256, 0.0f)};
    }));
    auto results = vad.process_chunk(std::vector<float>(512, 0.0f));
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ((*results)[0].is_speech, c.speech) << (c.output.empty() ? -1.0f : c.output[0]);
    // NaN is not equal to itself, so an equality check would fail even on the right result.
    if (std::isnan(c.probability)) {
      EXPECT_TRUE(std::isnan((*results)[0].probability));
    } else {
      EXPECT_EQ((*results)[0].probability, c.probability);
    }
  }
}

TEST(SileroVad, StateOfWrongLengthIsAnErrorAndKeepsTheOldState) {
  // The lengths cover no state at all, one value short, one too many and twice the size.
  for (std::size_t length : {0u, 255u, 257u, 512u}) {
    // The first call succeeds and sets the state to ones. A later check can then tell the kept
    // state from both the initial zeros and the rejected nines.
    SileroVad vad(std::make_unique<ScriptedModel>([&](int call) {
      if (call == 0) return answer(0.5f, call);
      return ModelAnswer{{0.5f}, std::vector<float>(length, 9.0f)};
    }));
    ASSERT_TRUE(vad.process_chunk(std::vector<float>(512, 0.0f)));
    auto failed = vad.process_chunk(std::vector<float>(512, 0.0f));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to reshape state: ")) << failed.error();
    EXPECT_EQ(std::vector<float>(vad.state().begin(), vad.state().end()),
              std::vector<float>(256, 1.0f));
  }
}

TEST(SileroVad, FailureMidChunkLosesTheChunksResultsButNotTheLaterSamples) {
  std::vector<std::vector<float>> inputs;
  // The lambda spells out its return type because its two return statements have different types,
  // which deduction would reject. The third of five windows fails.
  SileroVad vad(std::make_unique<ScriptedModel>(
      [](int call) -> Result<ModelAnswer, std::string> {
        if (call == 2) return std::unexpected(std::string("Inference failed: boom"));
        return answer(0.9f, call);
      },
      &inputs));
  auto failed = vad.process_chunk(ramp(5 * 512, 0.0f));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Inference failed: boom");
  // Three of the five windows were consumed, the failed one included, so 2560 - 1536 = 1024
  // samples wait.
  EXPECT_EQ(vad.pending_size(), 2u * 512);
  // The context has moved on to the failed window; the state is that of the second window.
  EXPECT_EQ(std::vector<float>(vad.context().begin(), vad.context().end()), ramp(64, 3 * 512 - 64));
  EXPECT_EQ(std::vector<float>(vad.state().begin(), vad.state().end()),
            std::vector<float>(256, 2.0f));

  // An empty chunk is enough to run the windows already pending. The failed window is not retried:
  // calls 3 and 4 score the last two.
  auto next = vad.process_chunk({});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->size(), 2u);
  // inputs[2] belongs to the failed call, so inputs[3] is the fourth window, whose new samples
  // start at 1536.
  EXPECT_EQ(std::vector<float>(inputs[3].begin() + 64, inputs[3].end()), ramp(512, 3 * 512));
  EXPECT_EQ(vad.pending_size(), 0u);
}

// --- The model byte cache and the detector's construction -------------------------------------

fs::path real_model() { return fs::path(TAVRIK_BINARY_DIR) / "models" / "silero_vad.onnx"; }

// Owns a folder for the length of a test and deletes it with its contents at the end.
class TempFolder {
 public:
  TempFolder() {
    // The process id keeps test programs that run side by side apart, and the counter keeps
    // folders within one program apart.
    path_ = fs::temp_directory_path() /
            ("tavrik-vad-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(SileroModelCache, PreloadCachesTheFileOnceAndNeverRefills) {
  TempFolder dir;
  const fs::path path = dir.path() / "silero_vad.onnx";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // cache reads it.
  std::ofstream(path, std::ios::binary) << std::string(2048, 'x');
  SileroModelCache cache(path);
  CapturedOutput first = capture_output([&] { cache.preload(); });
  EXPECT_EQ(first.out, "Silero VAD model cached in memory: " + path.string() + " (2.0 KB)\n");
  EXPECT_EQ(first.err, "");
  // Opening for writing truncates the file to 10 bytes. A cache that read it again would report 10
  // instead of 2048 and print a second line.
  std::ofstream(path, std::ios::binary) << std::string(10, 'y');
  CapturedOutput again = capture_output([&] {
    cache.preload();
    EXPECT_EQ(cache.bytes().size(), 2048u);
  });
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");
}

// The first block reaches the failure through preload(), the second through bytes() on a cache
// that was never preloaded. The two paths print different warnings.
TEST(SileroModelCache, FailedReadLeavesTheCacheEmptyForGood) {
  TempFolder dir;
  const fs::path path = dir.path() / "silero_vad.onnx";
  {
    SileroModelCache cache(path);
    CapturedOutput c = capture_output([&] { cache.preload(); });
    EXPECT_EQ(c.err, "WARNING: Failed to preload Silero VAD model from " + path.string() +
                         ": No such file or directory\n");
    fs::copy_file(real_model(), path);  // the file arrives after the failure
    // The failed attempt counts as the only one, so a file that is readable now does not change
    // the result.
    EXPECT_TRUE(cache.bytes().empty());
    // The second block needs the file to be missing again.
    fs::remove(path);
  }
  {
    SileroModelCache cache(path);
    CapturedOutput c = capture_output([&] { EXPECT_TRUE(cache.bytes().empty()); });
    EXPECT_EQ(c.err, "WARNING: Failed to load Silero VAD model from " + path.string() +
                         ": No such file or directory\n");
    EXPECT_EQ(c.out, "");
  }
}

TEST(CreateSileroVad, FallsBackToTheFileAndReportsWhyDetectionIsOff) {
  TempFolder dir;
  const fs::path path = dir.path() / "silero_vad.onnx";

  // Missing file: no detector, with the not-found error.
  SileroModelCache missing(path);
  // The text is searched for rather than compared whole, so other lines on standard error do not
  // matter.
  CapturedOutput c1 = capture_output([&] { EXPECT_EQ(create_silero_vad(missing), nullptr); });
  EXPECT_NE(c1.err.find("WARNING: Failed to load Silero VAD: VAD model not found: " +
                        path.string() + ". Speech detection disabled.\n"),
            std::string::npos)
      << c1.err;

  // The file appears later: the cache stays empty, so the detector is built from the file.
  fs::copy_file(real_model(), path);
  CapturedOutput c2 = capture_output([&] { EXPECT_NE(create_silero_vad(missing), nullptr); });
  EXPECT_NE(c2.out.find("Loading Silero VAD model from: " + path.string() + "\n"),
            std::string::npos);
  EXPECT_NE(c2.out.find("Silero VAD loaded successfully (threshold: 0.30)\n"), std::string::npos);
  EXPECT_EQ(c2.out.find("ONNX Runtime initialized for Silero VAD"), std::string::npos)
      << "announced once per process only";

  // An empty file counts as not cached; building from the file then fails.
  fs::resize_file(path, 0);
  SileroModelCache empty(path);
  CapturedOutput c3 = capture_output([&] { EXPECT_EQ(create_silero_vad(empty), nullptr); });
  EXPECT_NE(c3.err.find("WARNING: Failed to load Silero VAD: Failed to load model: "),
            std::string::npos)
      << c3.err;

  // Corrupt bytes in the cache: no second attempt from the file.
  std::ofstream(path, std::ios::binary) << std::string(4096, '\x07');
  // These 4096 bytes do get cached, so the detector is attempted from memory, and that failure is
  // final.
  SileroModelCache corrupt(path);
  CapturedOutput c4 = capture_output([&] { EXPECT_EQ(create_silero_vad(corrupt), nullptr); });
  EXPECT_NE(c4.err.find("WARNING: Failed to create Silero VAD from memory: Failed to load model "
                        "from memory: "),
            std::string::npos)
      << c4.err;
  EXPECT_EQ(c4.out.find("Loading Silero VAD model from"), std::string::npos);
}

// --- The real model -----------------------------------------------------------------------------

std::vector<float> sine(std::size_t n, float hz, float amplitude) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = amplitude * std::sin(2.0f * 3.14159265f * hz * i / 16000.0f);
  return v;
}

TEST(SileroVadRealModel, SilenceAndToneAreNotSpeech) {
  SileroModelCache cache(real_model());
  std::unique_ptr<SileroVad> vad;
  capture_output([&] { vad = create_silero_vad(cache); });
  ASSERT_NE(vad, nullptr);
  // One detector hears both sounds in turn, so leftover samples and state carry over from the
  // silence into the tone.
  for (const auto& audio : {std::vector<float>(16000, 0.0f), sine(16000, 1000.0f, 0.3f)}) {
    auto results = vad->process_chunk(audio);
    ASSERT_TRUE(results) << results.error();
    // 16000 samples are 31 windows with 128 left over. The second second starts with those 128,
    // and 16128 is again 31 windows, now with 256 left.
    EXPECT_EQ(results->size(), 31u);
    for (const VadWindowResult& r : *results) {
      EXPECT_GE(r.probability, 0.0f);
      EXPECT_FALSE(r.is_speech) << r.probability;
    }
  }
  EXPECT_EQ(vad->pending_size(), 2u * 16000 - 62 * 512);
}

// Every recording gets a detector starting from zero over the one session of the cache: the same
// audio scores the same in each, and the session goes back to the cache with the detector.
TEST(SileroVadRealModel, OneSessionServesEveryRecordingFromAFreshState) {
  SileroModelCache cache(real_model());
  std::vector<float> audio = sine(8000, 220.0f, 0.2f);
  // The squared index makes a noise-like signal that is still computed the same way every time, so
  // both runs hear identical audio.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] += 0.05f * std::sin(0.9f * i * i);
  auto score = [&] {
    std::unique_ptr<SileroVad> vad;
    capture_output([&] { vad = create_silero_vad(cache); });
    EXPECT_NE(vad, nullptr);
    std::vector<float> probabilities;
    if (!vad) return probabilities;
    // 8000 is 25 chunks of 320, so subspan never reaches past the end. The chunks do not line up
    // with the 512-sample windows, which exercises the pending buffer.
    for (std::size_t at = 0; at < audio.size(); at += 320) {
      auto results = vad->process_chunk(std::span(audio).subspan(at, 320));
      EXPECT_TRUE(results);
      if (results) {
        for (const VadWindowResult& r : *results) probabilities.push_back(r.probability);
      }
    }
    // Must be checked before the return, since leaving the lambda destroys the detector and gives
    // the session back.
    EXPECT_FALSE(cache.has_idle_session()) << "lent while the detector lives";
    return probabilities;
  };
  const std::vector<float> first = score();
  EXPECT_TRUE(cache.has_idle_session());
  const std::vector<float> second = score();
  // 8000 samples hold 15 full windows (7680); the remaining 320 are never scored.
  ASSERT_EQ(first.size(), 15u);
  // The model's answers move from window to window (outputs written in place, state carried on),
  // and start again the same way (state back at zero).
  EXPECT_GT(first.front(), 4 * first.back());
  EXPECT_EQ(second, first);
  EXPECT_EQ(cache.sessions_built(), 1u);
}

TEST(SileroVadRealModel, ASecondDetectorAtOnceGetsItsOwnSessionAndOneStaysIdle) {
  SileroModelCache cache(real_model());
  CapturedOutput prepared = capture_output([&] {
    cache.preload();
    cache.prepare_session();
  });
  EXPECT_EQ(prepared.err, "");
  EXPECT_EQ(cache.sessions_built(), 1u);
  EXPECT_TRUE(cache.has_idle_session());
  std::unique_ptr<SileroVad> a;
  std::unique_ptr<SileroVad> b;
  CapturedOutput c = capture_output([&] {
    // The first detector takes the prepared session. The second finds none idle and causes another
    // to be built, which brings the count to two.
    a = create_silero_vad(cache);
    b = create_silero_vad(cache);  // a dropped recording's worker may still hold the first
  });
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(cache.sessions_built(), 2u);
  EXPECT_FALSE(cache.has_idle_session());
  a.reset();
  b.reset();
  EXPECT_TRUE(cache.has_idle_session());
  // With a session idle there is nothing to prepare, so the count stays at two.
  capture_output([&] { cache.prepare_session(); });
  EXPECT_EQ(cache.sessions_built(), 2u) << "nothing more is built once a session exists";
}

}  // namespace
}  // namespace tavrik
