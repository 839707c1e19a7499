/*
 * Sends recorded audio through transcribe_audio to local HTTP servers and checks both what arrives
 * there and what the callback gets back. The fixture holds the client, the token, the address and
 * a hand-driven runtime, and each upload reads them through services() and request(), so a test
 * sets them before it starts one. start() runs the upload on the test's own thread and shows
 * whether a result came at once; run() also advances the clock past the minimum display time.
 * Failures are expected from start(), since they must not wait. The answer parser and the text
 * helpers are also called directly, without a server.
 */
#include "dictation/transcription.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/ogg_opus_writer.h"
#include "audio/opus_frame_encoder.h"
#include "dictation/history.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/raw_http_server.h"
#include "support/service_emulator.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
using testing::ServiceEmulator;
using testing::TranscribeReply;

// Has the form the emulator accepts: 64 characters, lower-case hexadecimal.
const std::string kFingerprint(64, 'a');

// One second of a 440 Hz tone as the audio engine would write it.
std::vector<std::uint8_t> make_ogg(int frames = 50) {
  // Non-fatal checks are used here because gtest's ASSERT macros only work in functions that
  // return void.
  auto encoder = OpusFrameEncoder::create();
  EXPECT_TRUE(encoder.has_value());
  OggOpusWriter writer;
  std::vector<std::int16_t> frame(320);
  std::vector<std::uint8_t> packet(4000);
  for (int f = 0; f < frames; ++f) {
    // 320 samples at 16 kHz are 20 ms, so 50 frames make one second. The phase counts on from
    // frame to frame (frame 1 starts at sample 320), which keeps the tone free of jumps at the
    // joins.
    for (int i = 0; i < 320; ++i) {
      frame[i] = static_cast<std::int16_t>(8000 * std::sin((f * 320 + i) * 2 * M_PI * 440 / 16000));
    }
    const auto size = encoder->encode(frame, packet);
    EXPECT_TRUE(size.has_value());
    // Ogg Opus positions count at 48 kHz whatever the input rate, so a 20 ms frame adds 960 and 50
    // frames end at 48000. Only the last packet is marked as the end of the stream.
    writer.write_audio_packet(std::span(packet.data(), *size),
                              static_cast<std::uint64_t>(f + 1) * 960, f == frames - 1);
  }
  return writer.take_bytes();
}

// The manual runtime, with the time the request took added to its clock by the service.
class SkewedRuntime : public testing::ManualRuntime {
 public:
  // Adds skew to each reading, so service time can pass without a call to advance().
  Clock::time_point now() const override { return ManualRuntime::now() + skew.load(); }
  // Atomic because the service's hook changes it while an upload is under way.
  std::atomic<std::chrono::milliseconds> skew{0ms};
};

// Gives a loopback port on which nothing listens.
int refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // never listened on: connecting is refused
  // The socket address holds the port in network byte order.
  return ntohs(address.sin_port);
}

// The lambdas made here capture the fixture itself, so they read its members when they are called,
// not when they are made.
class TranscriptionTest : public ::testing::Test {
 protected:
  // The client is made here and not in the constructor, so that a derived fixture can change
  // client_options_ in its own constructor first.
  void SetUp() override {
    ASSERT_TRUE(emulator_.start().has_value());
    auto client = HttpClient::create(client_options_);
    ASSERT_TRUE(client.has_value());
    client_ = std::move(*client);
  }

  TranscriptionServices services() {
    TranscriptionServices s;
    s.access_token = [this] { return token_; };
    s.hardware_id = [this] {
      // Counted so that a test can prove the fingerprint was left unread.
      ++fingerprint_reads_;
      return kFingerprint;
    };
    s.client = client_;
    // An empty base_url_ means the emulator; tests that need another server, or none, set it.
    s.base_url = base_url_.empty() ? emulator_.base_url() : base_url_;
    return s;
  }

  // The duration is whatever the caller says and is not measured from ogg_, so a test can send
  // 7.126 with one second of audio.
  TranscriptionRequest request(std::string language = "fr", double duration = 1.0) {
    return TranscriptionRequest{ogg_, std::move(language), duration,
                                AppHandle{fakes_.record, runtime_, state_}};
  }

  // Starts the upload and runs it on this thread; the result, if it is already there.
  std::optional<TranscriptionResult> start(TranscriptionRequest r) {
    // Drops the last result, which could otherwise pass for the result of this upload.
    result_.reset();
    transcribe_audio(std::move(r), services(),
                     [this](TranscriptionResult result) { result_ = std::move(result); });
    // The upload waits in the runtime's queue until this call. A success that is held back for
    // display leaves result_ empty afterwards.
    runtime_.run_ready();
    return result_;
  }

  // The result once the minimum display time has passed.
  TranscriptionResult run(TranscriptionRequest r) {
    start(std::move(r));
    // A result that is already there needs no wait: a failure, or an answer that took longer than
    // the display time.
    if (!result_) runtime_.advance(std::chrono::milliseconds(kMinSendingDisplayMs));
    EXPECT_TRUE(result_.has_value());
    // If no result came, the test goes on with an error value instead of reading an empty
    // optional.
    return result_.value_or(std::unexpected("no result"));
  }

  HttpClientOptions client_options_{5s};
  ServiceEmulator emulator_;
  std::shared_ptr<HttpClient> client_;
  testing::FakeServices fakes_;
  // Refers into fakes_, so it must be declared after it.
  testing::FakeShell& shell_ = fakes_.shell;
  SkewedRuntime runtime_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(AppConfig{});
  std::vector<std::uint8_t> ogg_ = make_ogg();
  // Empty means signed out, and uploads then carry the fingerprint.
  std::optional<std::string> token_;
  std::string base_url_;
  int fingerprint_reads_ = 0;
  std::optional<TranscriptionResult> result_;
};

TEST_F(TranscriptionTest, SendsTheFormFieldsInOrderAndTheLanguageOnlyWhenSet) {
  struct Case {
    std::string language;
    std::vector<std::string> names;
  };
  const std::vector<std::string> four = {"file", "model", "response_format", "temperature"};
  std::vector<std::string> five = four;
  five.push_back("language");
  // Only the exact word "auto" and the empty string leave the field out. "Auto" is sent as it
  // stands.
  const std::vector<Case> cases = {{"fr", five}, {"", four}, {"auto", four}, {"Auto", five}};

  for (const auto& c : cases) {
    // Without this, the emulator would still hold the uploads of earlier cases and the count of 1
    // below would fail.
    emulator_.clear_records();
    EXPECT_EQ(run(request(c.language)), "Bonjour") << c.language;
    const auto uploads = emulator_.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& upload = uploads[0];
    // Compared with an empty list, not tested with empty(), so that a failure prints the problems.
    EXPECT_EQ(upload.problems, std::vector<std::string>{}) << c.language;
    std::vector<std::string> names;
    for (const auto& part : upload.parts) names.push_back(part.name);
    EXPECT_EQ(names, c.names) << c.language;
    if (c.names.size() == 5) {
      EXPECT_EQ(upload.parts[4].data, c.language);
    }
    EXPECT_EQ(upload.parts[1].data, "whisper-large-v3-turbo");
    EXPECT_EQ(upload.parts[2].data, "verbose_json");
    EXPECT_EQ(upload.parts[3].data, "0");

    // The file goes out byte for byte, with a known length and no 100-continue round trip.
    EXPECT_EQ(upload.parts[0].data, std::string(ogg_.begin(), ogg_.end()));
    EXPECT_EQ(upload.parts[0].file_name, "audio.ogg");
    EXPECT_EQ(upload.parts[0].content_type, "audio/ogg");
    EXPECT_EQ(upload.header("Content-Length"), std::to_string(upload.body.size()));
    EXPECT_EQ(upload.header("Expect"), std::nullopt);
    ASSERT_TRUE(upload.audio.has_value()) << upload.audio.error();
    EXPECT_NEAR(upload.audio->seconds(), 1.0, 0.01);
    // The rate of the samples given to the encoder, not the 48 kHz that stream positions count in.
    EXPECT_EQ(upload.audio->input_rate, 16000u);
  }
}

TEST_F(TranscriptionTest, WritesTheDurationWithTwoDecimals) {
  // Short values are padded and long ones rounded: 3.4 becomes 3.40 and 7.126 becomes 7.13. Large
  // values get no exponent or grouping.
  const std::vector<std::pair<double, std::string>> cases = {
      {3.4, "3.40"}, {7.126, "7.13"}, {0.0, "0.00"}, {0.1, "0.10"}, {86400.0, "86400.00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(audio_duration_header(seconds), text);

  EXPECT_TRUE(run(request("fr", 7.126)).has_value());
  ASSERT_EQ(emulator_.uploads().size(), 1u);
  EXPECT_EQ(emulator_.uploads()[0].header("X-Audio-Duration"), "7.13");
}

TEST_F(TranscriptionTest, SendsTheTokenOrElseTheFingerprintNeverBoth) {
  emulator_.accept_token("access-1");
  token_ = "access-1";
  EXPECT_EQ(run(request()), "Bonjour");
  // Signing out between the uploads makes the second fall back to the fingerprint.
  token_.reset();
  EXPECT_EQ(run(request()), "Bonjour");

  const auto uploads = emulator_.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(uploads[0].header_count("X-Hardware-ID"), 0u);
  EXPECT_EQ(uploads[1].header("X-Hardware-ID"), kFingerprint);
  EXPECT_EQ(uploads[1].header_count("Authorization"), 0u);
  EXPECT_EQ(fingerprint_reads_, 1);  // the fingerprint is not even read while signed in
  for (const auto& upload : uploads) EXPECT_TRUE(upload.problems.empty());
}

TEST_F(TranscriptionTest, ARefusedTokenEndsTheSessionSoTheUserCanSignInAgain) {
  emulator_.accept_token("access-1");
  int refused = 0;
  // Called anew for each upload, so that it picks up the current token. The counter is captured by
  // reference and outlives both uploads.
  auto with_hook = [&] {
    TranscriptionServices s = services();
    s.on_token_refused = [&] { ++refused; };
    return s;
  };
  // Does what start() and run() do, but with the hook, which services() leaves unset.
  auto upload = [&] {
    result_.reset();
    transcribe_audio(request(), with_hook(),
                     [this](TranscriptionResult result) { result_ = std::move(result); });
    runtime_.run_ready();
    if (!result_) runtime_.advance(std::chrono::milliseconds(kMinSendingDisplayMs));
    return result_.value_or(std::unexpected("no result"));
  };
  // The emulator knows only "access-1", so it answers this token with 401.
  token_ = "revoked";
  EXPECT_EQ(upload(), TranscriptionResult(std::unexpected("session_expired")));
  EXPECT_EQ(refused, 1);
  // A 401 to a fingerprint upload has no session to end.
  emulator_.push_reply(TranscribeReply::status_only(401));
  token_.reset();
  EXPECT_EQ(upload(), TranscriptionResult(std::unexpected("session_expired")));
  // Still 1: the same error code is returned, but the hook is not called without a token.
  EXPECT_EQ(refused, 1);
}

TEST_F(TranscriptionTest, MapsStatusesToErrorCodes) {
  struct Case {
    int status;
    const char* code;
    bool unhandled_line;
  };
  // The 5xx range ends at 599. 599 is an ordinary server error, while 600 gives the same code but
  // also the unhandled line, as 302, 400 and 404 do.
  const std::vector<Case> cases = {
      {401, "session_expired", false}, {403, "access_denied", false}, {429, "rate_limited", false},
      {500, "server_error", false},    {503, "server_error", false},  {599, "server_error", false},
      {404, "server_error", true},     {400, "server_error", true},   {302, "server_error", true},
      {600, "server_error", true},
  };
  for (const auto& c : cases) {
    emulator_.push_reply(
        TranscribeReply::status_only(c.status, "body of " + std::to_string(c.status)));
    ::testing::internal::CaptureStderr();
    // The clock is not advanced here, so a failure held back like a success would leave this
    // empty.
    auto result = start(request());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Errors come back at once, without the minimum display wait.
    ASSERT_TRUE(result.has_value()) << c.status;
    EXPECT_EQ(*result, std::unexpected(std::string(c.code))) << c.status;
    EXPECT_EQ(runtime_.timer_count(), 0u);
    const std::string body_line = "API error body: body of " + std::to_string(c.status) + "\n";
    EXPECT_NE(err.find(body_line), std::string::npos) << err;
    const std::string unhandled =
        "Unhandled API error " + status_text(c.status) + ": body of " + std::to_string(c.status);
    // Checks both directions: the line must be there for unhandled statuses and absent for the
    // others.
    EXPECT_EQ(err.find(unhandled) != std::string::npos, c.unhandled_line) << err;
  }
}

TEST_F(TranscriptionTest, LogsAtMostAKibibyteOfAnErrorBody) {
  // 6 + 300000 + 7 = 300013 bytes, the full size that the excerpt must name. The body is plain
  // ASCII, so cutting it at a byte count cannot split a character.
  const std::string body = "<html>" + std::string(300'000, 'e') + "</html>";
  const std::string excerpt = body_excerpt(body);
  ASSERT_EQ(excerpt, body.substr(0, kLoggedBodyMaxBytes) + "… (300013 bytes)");
  struct Case {
    int status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {500, {"API error body: " + excerpt}},
      {404, {"API error body: " + excerpt, "Unhandled API error 404 Not Found: " + excerpt}},
  };
  for (const Case& c : cases) {
    emulator_.push_reply(TranscribeReply::status_only(c.status, body));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start(request()), TranscriptionResult(std::unexpected("server_error")));
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    // The whole of stderr is compared, so an extra line or a second, uncut copy of the body would
    // fail.
    EXPECT_EQ(err, expected) << c.status;
  }
}

// A valid answer of exactly `size` bytes whose text is "ok".
TranscribeReply padded_answer(std::size_t size) {
  // The frame alone is 26 bytes. A smaller size must not be asked for, as the unsigned subtraction
  // below would wrap round.
  const std::string frame = R"({"text":"ok","padding":""})";
  TranscribeReply reply;
  reply.body = frame;
  // Two from the end lies between the quotes of the padding value, so the filler lands inside the
  // string and the JSON stays valid.
  reply.body.insert(frame.size() - 2, size - frame.size(), 'x');
  return reply;
}

TEST_F(TranscriptionTest, DoesNotReadAnAnswerBeyondItsLimit) {
  // Serving 32 MiB can outlast the short time-out of the other cases on a loaded machine; only the
  // size cap may end this transfer.
  auto client = HttpClient::create(HttpClientOptions{std::chrono::seconds(300)});
  ASSERT_TRUE(client.has_value());
  client_ = std::move(*client);
  // One byte over the limit, and otherwise a good answer, so the size is the only ground for
  // refusing it.
  emulator_.push_reply(padded_answer(kTranscriptAnswerMaxBytes + 1));
  EXPECT_EQ(start(request()), TranscriptionResult(std::unexpected(
                                  "Failed to read response body: response body larger than " +
                                  std::to_string(kTranscriptAnswerMaxBytes) + " bytes")));
}

TEST_F(TranscriptionTest, LogsTheStatusWithItsReasonPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  // A status without a registered phrase still gets a text.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");

  emulator_.push_reply(TranscribeReply::status_only(404, "nope"));
  ::testing::internal::CaptureStdout();
  start(request("fr", 2.0));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The log takes the duration from the request, with one decimal, while the byte count is that of
  // the audio itself.
  const std::string sending =
      "Sending pre-encoded Opus: 2.0s audio, " + std::to_string(ogg_.size()) + " bytes (";
  EXPECT_NE(out.find(sending), std::string::npos) << out;
  EXPECT_NE(out.find("API request: "), std::string::npos) << out;
  EXPECT_NE(out.find("API response status: 404 Not Found\n"), std::string::npos) << out;
}

TEST(WorkerResponse, AcceptsOnlyWhatTheServiceMaySend) {
  struct Case {
    std::string body;
    std::optional<std::string> text;  // none: "parse_error"
  };
  // Members that are read are strict, others are not: "new":1.5 passes but "whisper_ms":1.5 does
  // not. A count must be written as a plain unsigned integer, so -0 and 1e2 fail too. The largest
  // 64-bit value, 18446744073709551615, passes and one more overflows. A repeated member that is
  // read is an error, even if one of the two is null. Only white space may surround the object, so
  // a byte order mark or a second object fails.
  const std::vector<Case> cases = {
      {R"({"text":"bonjour"})", "bonjour"},
      {R"({"text":""})", ""},
      {" \n{\"text\":\"a\"} \t\r\n", "a"},
      {R"({"text":"a","_metrics":null,"other":[1,{"x":-1.5}]})", "a"},
      {R"({"text":"a","_metrics":{"whisper_ms":1,"total_ms":null,"cloudflare_colo":"CDG","new":1.5}})",
       "a"},
      {R"({"text":"a","_metrics":{"audio_size_bytes":18446744073709551615}})", "a"},
      // Repeats inside members that are not read do not matter.
      {R"({"text":"bonjour","other":{"x":1,"x":2}})", "bonjour"},
      {R"({"other":1,"text":"a","other":2})", "a"},
      {R"({"text":"a","_metrics":{"new":1,"new":2,"total_ms":3}})", "a"},
      {R"({"text":null})", std::nullopt},
      {R"({"other":"a"})", std::nullopt},
      {R"({"text":5})", std::nullopt},
      {R"(["text","a"])", std::nullopt},
      {R"({"text":"a"} x)", std::nullopt},
      {R"({"text":"a"}{})", std::nullopt},
      {R"({"text":"a")", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"text\":\"a\"}", std::nullopt},
      {R"({"text":"a","text":"b"})", std::nullopt},
      {R"({"text":"a","_metrics":null,"_metrics":null})", std::nullopt},
      {R"({"text":"a","_metrics":{"cloudflare_colo":"CDG","cloudflare_colo":null}})", std::nullopt},
      {R"({"text":"a","_metrics":{"whisper_ms":1.5}})", std::nullopt},
      {R"({"text":"a","_metrics":{"whisper_ms":-3}})", std::nullopt},
      {R"({"text":"a","_metrics":{"total_ms":-0}})", std::nullopt},
      {R"({"text":"a","_metrics":{"total_ms":1e2}})", std::nullopt},
      {R"({"text":"a","_metrics":{"worker_total_ms":"12"}})", std::nullopt},
      {R"({"text":"a","_metrics":{"audio_size_bytes":18446744073709551616}})", std::nullopt},
      {R"({"text":"a","_metrics":{"cloudflare_colo":5}})", std::nullopt},
      {R"({"text":"a","_metrics":{"total_ms":1,"total_ms":2}})", std::nullopt},
      {R"({"text":"a","_metrics":[]})", std::nullopt},
      {R"({"text":"a","_metrics":"none"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_worker_response(c.body);
    if (c.text) {
      EXPECT_EQ(parsed, *c.text) << c.body;
    } else {
      EXPECT_EQ(parsed, std::unexpected(std::string("parse_error"))) << c.body;
    }
  }
}

TEST(WorkerResponse, AnAnswerWithHalfAMillionKeysIsReadInOnePass) {
  // Such an answer once kept the upload busy for minutes: every key was looked up before it was
  // added.
  std::string body = R"({"_metrics":{)";
  // The keys are all different and fill both the metrics and the outer object. The text comes
  // last, so it cannot be found without passing all the others.
  for (int i = 0; i < 250'000; ++i) body += "\"m" + std::to_string(i) + "\":0,";
  body += R"("total_ms":5},)";
  for (int i = 0; i < 250'000; ++i) body += "\"k" + std::to_string(i) + "\":null,";
  body += R"("text":"a"})";
  EXPECT_EQ(parse_worker_response(body), "a");
}

TEST_F(TranscriptionTest, FormatsTheTextAndReportsABrokenBodyAsParseError) {
  emulator_.push_reply(TranscribeReply::text("  bonjour.  ça va? oui "));
  // The ends are trimmed and the first letter after each sentence end is raised, also outside
  // ASCII ("ça" becomes "Ça"). The double space inside stays.
  EXPECT_EQ(run(request()), "Bonjour.  Ça va? Oui");
  // An empty transcript is a success, not an error.
  emulator_.push_reply(TranscribeReply::text(""));
  EXPECT_EQ(run(request()), "");
  TranscribeReply broken;
  broken.body = R"({"text":"a","_metrics":{"whisper_ms":1.5}})";
  emulator_.push_reply(broken);
  EXPECT_EQ(start(request()), TranscriptionResult(std::unexpected(std::string("parse_error"))));
}

TEST_F(TranscriptionTest, ShowsSendingForAtLeastHalfASecondOnSuccessOnly) {
  struct Case {
    const char* what;
    std::chrono::milliseconds service_time;  // on the runtime's clock
    TranscribeReply reply;
    std::chrono::milliseconds held;  // how long the answer then waits; 0: no wait
    TranscriptionResult expected;
  };
  // The wait is what remains of 500 ms: after 120 ms of service it is 380 ms, after 700 ms
  // nothing. The failure takes only 50 ms and still does not wait.
  const Case cases[] = {
      {"an instant answer", 0ms, TranscribeReply::text("w"), 500ms, "W"},
      {"an answer after 120 ms", 120ms, TranscribeReply::text("x"), 380ms, "X"},
      {"an answer after 700 ms", 700ms, TranscribeReply::text("y"), 0ms, "Y"},
      {"a failure after 50 ms", 50ms, TranscribeReply::status_only(401), 0ms,
       std::unexpected("session_expired")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the events of the case before, so exactly one "sending" is expected below, for the
    // failing case too.
    shell_.clear_records();
    TranscribeReply reply = c.reply;
    // Adds to the skew instead of setting it, so the clock never runs backwards from one case to
    // the next.
    reply.on_received = [this, t = c.service_time] { runtime_.skew = runtime_.skew.load() + t; };
    emulator_.push_reply(reply);
    const std::optional<TranscriptionResult> at_once = start(request());
    EXPECT_EQ(shell_.payloads("recording-state"), std::vector<std::string>{"\"sending\""});
    if (c.held == 0ms) {
      EXPECT_EQ(at_once, c.expected);
      EXPECT_EQ(runtime_.timer_count(), 0u);
      continue;
    }
    EXPECT_FALSE(at_once.has_value());
    // One millisecond short of the wait nothing may arrive, and the next one must bring the
    // result. This pins the wait from both sides.
    runtime_.advance(c.held - 1ms);
    EXPECT_FALSE(result_.has_value());
    runtime_.advance(1ms);
    EXPECT_EQ(result_, c.expected);
  }
}

TEST_F(TranscriptionTest, GoesOnWhenTheSendingEventCannotBeEmitted) {
  // The event only informs the window, so losing it must not cost the user the transcript.
  shell_.fail_emits("shell gone");
  EXPECT_EQ(run(request()), "Bonjour");
}

TEST_F(TranscriptionTest, ReportsARefusedConnectionAsOffline) {
  base_url_ = "http://127.0.0.1:" + std::to_string(refused_port());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start(request()), TranscriptionResult(std::unexpected("offline")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Network error: "), std::string::npos);
}

TEST_F(TranscriptionTest, NeverSendsATokenHoldingAControlCharacter) {
  // Covers CR/LF, a lone LF, a low control character, DEL and NUL. The last string needs its
  // length given, as the constructor would otherwise stop at the NUL.
  for (std::string bad :
       {std::string("tok\r\nX-Injected: 1"), std::string("tok\nen"), std::string("tok\x01"),
        std::string("tok\x7f"), std::string("tok\0en", 6)}) {
    token_ = bad;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start(request()), TranscriptionResult(std::unexpected("network_error")));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Network error: "), std::string::npos);
    EXPECT_EQ(err.find("tok"), std::string::npos) << "the token must not be logged: " << err;
  }
  // Counts requests of any kind, so nothing at all went out, not even with the token left off.
  EXPECT_TRUE(emulator_.requests().empty());
}

TEST_F(TranscriptionTest, NeverUploadsOneDictationTwice) {
  // The service reads the second upload whole and drops the connection without answering.
  testing::RawHttpServer service({{}, {.then = testing::RawHttpStep::Then::Close}});
  base_url_ = service.base_url();
  EXPECT_EQ(run(request()), "Bonjour");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start(request()), TranscriptionResult(std::unexpected("network_error")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Network error: "), std::string::npos);
  // Two dictations, two requests: the dropped upload was not tried again, since the service may
  // already have handled it.
  EXPECT_EQ(service.request_count(), 2u);
}

// The connection opened while the user speaks carries the upload: the service sees both on the
// same connection, and the upload once.
TEST_F(TranscriptionTest, TheUploadGoesOnTheConnectionOpenedAhead) {
  open_upload_connection(services(), runtime_);
  runtime_.run_ready();
  // Waits until the service has seen the request, as the records are read straight after.
  ASSERT_TRUE(emulator_.wait_for_requests(1));
  const auto requests = emulator_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  // The request that opens the connection carries no audio and must not count as an upload.
  EXPECT_TRUE(emulator_.uploads().empty());
  EXPECT_EQ(run(request()), "Bonjour");
  const auto uploads = emulator_.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The client's port identifies its TCP connection, so equal ports mean that the connection was
  // reused.
  EXPECT_EQ(uploads[0].remote_port, requests[0].remote_port);
}

// The shipped client's bounds, shortened.
class SlowServiceTest : public TranscriptionTest {
 protected:
  // Runs before SetUp(), which then builds the client with these options in place of the 5 s
  // default.
  SlowServiceTest() { client_options_ = transcription_client_options(1s); }
};

TEST_F(SlowServiceTest, ALongUploadGoesThroughWhileItMovesAndTimesOutWhenItStalls) {
  ogg_.assign(std::size_t{4} << 20, 0x4f);  // the service below does not look at the audio
  {
    // Seconds of sending: far beyond the bound, but never a second without progress.
    testing::RawHttpServer service(std::vector<testing::RawHttpStep>{
        {.read_chunk = 16 * 1024, .read_pause = std::chrono::milliseconds(2)}});
    base_url_ = service.base_url();
    EXPECT_EQ(run(request()), "Bonjour");
  }
  // This service reads 256 KiB of the 4 MiB and then stops, so the sending stalls.
  testing::RawHttpServer service(
      std::vector<testing::RawHttpStep>{{.stop_reading_after = 256 * 1024}});
  base_url_ = service.base_url();
  EXPECT_EQ(start(request()), TranscriptionResult(std::unexpected("network_timeout")));
}

TEST_F(SlowServiceTest, TimesOutWithoutAnAnswer) {
  TranscribeReply never;
  // Five times the fixture's bound of 1 s, so the client gives up long before the answer.
  never.delay = 5s;
  emulator_.push_reply(never);
  EXPECT_EQ(start(request()), TranscriptionResult(std::unexpected("network_timeout")));
}

// A service that answers at once but trickles its body, a byte every 300 ms (never a stall),
// cannot keep the dictation waiting past the bound.
TEST_F(SlowServiceTest, AnAnswerThatTricklesInIsCutAtTheBound) {
  // Each pause is well under the 1 s bound, so a check for stalls alone would never fire. Only a
  // limit on the whole answer can end this.
  testing::RawHttpServer service(std::vector<testing::RawHttpStep>{
      {.then = testing::RawHttpStep::Then::Trickle, .answer_pause = 300ms}});
  base_url_ = service.base_url();
  const auto result = start(request());
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(),
            "Failed to read response body: Operation timed out: the answer was not complete "
            "1000 ms after the request was sent");
}

TEST_F(SlowServiceTest, ABodyCutByTheTimeOutIsAReadFailureOrIgnoredOnErrors) {
  // The status arrives but the body stalls for longer than the bound. The error therefore speaks
  // of reading the body and is not "network_timeout".
  TranscribeReply stalled = TranscribeReply::text("a long enough transcript");
  stalled.stall_body = 5s;
  emulator_.push_reply(stalled);
  const auto result = start(request());
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().starts_with("Failed to read response body: ")) << result->error();

  // Here the status alone decides the code, so the lost body does not matter. It is logged as
  // empty.
  TranscribeReply stalled_error = TranscribeReply::status_only(503, "service unavailable for now");
  stalled_error.stall_body = 5s;
  emulator_.push_reply(stalled_error);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start(request()), TranscriptionResult(std::unexpected("server_error")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("API error body: \n"), std::string::npos);
}

}  // namespace
}  // namespace tavrik
