#pragma once
// The transcription client: uploads one finished recording to "/api/transcribe" and returns the
// service's text after format_text. At most one upload runs at a time (the phase machine sees to
// that), but nothing here relies on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/app_handle.h"
#include "net/http_client.h"

namespace tavrik {

// The bound on connecting, on a transfer that moves no byte and on the whole answer (head and
// body) once the upload has been sent, so an answer that trickles in cannot hold the dictation in
// Processing. Never on the whole exchange: an hour of speech is about 11 MB, which a slow uplink
// needs minutes to send.
inline constexpr int kTranscribeTimeoutSecs = 30;
// A successful upload is reported no sooner than this after the request started, so that the
// overlay's "sending" state does not flash.
inline constexpr int kMinSendingDisplayMs = 500;
inline constexpr const char* kTranscribeModel = "whisper-large-v3-turbo";
// The most of an answer that is read: "verbose_json" of the longest recording (24 h, one segment
// of a few hundred bytes every few seconds) stays well below it.
inline constexpr std::size_t kTranscriptAnswerMaxBytes = std::size_t{32} << 20;

struct TranscriptionRequest {
  std::vector<std::uint8_t> ogg;  // the complete Ogg Opus stream; moved into the request body
  std::string language;           // "" or "auto": the service detects it
  double duration_secs = 0.0;
  AppHandle app;  // for the "sending" event, the runtime and its timers
};

// Ok: the formatted transcript (possibly empty). Err: one of "network_timeout", "offline",
// "network_error", "session_expired", "access_denied", "rate_limited", "server_error",
// "parse_error", or a message ("Failed to create form part: {}", "Failed to read response body:
// {}" (also for a body over kTranscriptAnswerMaxBytes), "Failed to create HTTP client: {}").
// Bodies of error answers are logged cut to kLoggedBodyMaxBytes.
using TranscriptionResult = Result<std::string, std::string>;
using TranscriptionDone = std::function<void(TranscriptionResult)>;

// What the upload needs from the rest of the application. Each is called on the upload's own
// (blocking-pool) thread.
struct TranscriptionServices {
  // The signed-in user's access token, refreshed when close to expiry; none when signed out or
  // when the refresh failed.
  std::function<std::optional<std::string>()> access_token;
  // The device fingerprint, sent when there is no access token.
  std::function<std::string()> hardware_id;
  // Called when the service refused the access token (401): the session is over, and signing
  // out lets the settings page offer the sign-in again.
  std::function<void()> on_token_refused;
  // Null: a client of this upload's own, with transcription_client_options().
  std::shared_ptr<HttpClient> client;
  // Empty: api_base_url().
  std::string base_url;
};

// Starts the upload and returns at once. Emits "recording-state" "sending" first, runs the request
// on the runtime's blocking pool and calls done exactly once, from a runtime thread: at once on
// every failure, and for a success no sooner than kMinSendingDisplayMs after the request start
// (the wait is a runtime timer). Changes no state of the application.
void transcribe_audio(TranscriptionRequest request, TranscriptionServices services,
                      TranscriptionDone done);

// Opens the connection of the next upload ahead of it: HttpClient::open_connection of the upload's
// URL on the runtime's blocking pool, its outcome left to the upload (which makes a connection of
// its own when this one is gone). Nothing without a shared client.
void open_upload_connection(const TranscriptionServices& services, AsyncRuntime& runtime);

// The upload client's options: `bound` for connecting, for a stalled transfer and for the whole
// answer once the body is sent; no total time-out.
HttpClientOptions transcription_client_options(
    std::chrono::milliseconds bound = std::chrono::seconds(kTranscribeTimeoutSecs));

// The parse of a 2xx body: the "text" member, after checking "_metrics" (see the .cpp).
// Err "parse_error" for anything the service must not send.
Result<std::string, std::string> parse_worker_response(std::string_view body);

// "X-Audio-Duration": the duration with exactly two decimals.
std::string audio_duration_header(double duration_secs);

}  // namespace tavrik
