/*
 * Posts one recording as a multipart form and turns the answer into formatted text or an error
 * string. transcribe_audio announces the sending state, then moves request, services and callback
 * into one blocking-pool task, where upload looks up the token, performs the exchange and parses
 * the body in turn. The result leaves through done: an error straight away, a quick success by way
 * of a runtime timer. An upload may reuse a shared client, whose connection open_upload_connection
 * can open beforehand.
 */
#include "dictation/transcription.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "base/ignore.h"
#include "base/log.h"
#include "base/result.h"
#include "base/strict_json.h"
#include "context/endpoints.h"
#include "core/events.h"
#include "dictation/text_format.h"

namespace tavrik {
namespace {

// The order matters: is_valid_metrics reads the entries before kColoField as unsigned integers and
// the one at that index as a string, so a new numeric field goes before the last entry and
// kColoField moves with it.
constexpr std::array<std::string_view, 8> kMetricFields = {
    "whisper_ms",        "total_ms",        "worker_parse_ms",  "backend_roundtrip_ms",
    "response_parse_ms", "worker_total_ms", "audio_size_bytes", "cloudflare_colo"};
constexpr std::size_t kColoField = 7;

// Absent and null fields pass, but one value of the wrong type makes parse_worker_response reject
// the whole answer, even when its text is good.
bool is_valid_metrics(const Json& metrics) {
  if (metrics.is_null()) return true;
  if (!metrics.is_object()) return false;
  auto fields = record_fields(metrics, "_metrics", kMetricFields, 0);
  if (!fields) return false;
  for (std::size_t i = 0; i < kColoField; ++i) {
    const Json* value = (*fields)[i];
    if (value != nullptr && !value->is_null() && !read_json_u64(*value, kMetricFields[i])) {
      return false;
    }
  }
  const Json* colo = (*fields)[kColoField];
  return colo == nullptr || colo->is_null() || colo->is_string();
}

// Moves the audio out of the request, so request.ogg must not be read afterwards; upload takes its
// size first.
std::vector<MultipartPart> build_form(TranscriptionRequest& request) {
  std::vector<MultipartPart> parts;
  parts.reserve(5);
  parts.push_back(MultipartPart::file("file", std::move(request.ogg), "audio.ogg", "audio/ogg"));
  parts.push_back(MultipartPart::text("model", kTranscribeModel));
  parts.push_back(MultipartPart::text("response_format", "verbose_json"));
  parts.push_back(MultipartPart::text("temperature", "0"));
  if (!request.language.empty() && request.language != "auto") {
    parts.push_back(MultipartPart::text("language", request.language));
  }
  return parts;
}

// Statuses without a code of their own, such as 404, also become "server_error"; they are logged
// here because that code alone would hide them.
std::string error_code_for_status(long status, const std::string& body) {
  if (status == 401) return "session_expired";
  if (status == 403) return "access_denied";
  if (status == 429) return "rate_limited";
  if (status < 500 || status > 599) {
    log::error("Unhandled API error {}: {}", status_text(status), body_excerpt(body));
  }
  return "server_error";
}

std::string error_code_for_failure(const HttpError& error) {
  switch (error.kind) {
    case HttpErrorKind::Timeout:
      return "network_timeout";
    case HttpErrorKind::Connect:
      return "offline";
    default:
      return "network_error";
  }
}

double milliseconds_between(std::chrono::steady_clock::time_point from,
                            std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string upload_url(const TranscriptionServices& services) {
  return (services.base_url.empty() ? api_base_url() : services.base_url) + "/api/transcribe";
}

// Everything of the upload that blocks: the token lookup, the request and the body.
TranscriptionResult upload(TranscriptionRequest& request, const TranscriptionServices& services) {
  const auto wall_start = std::chrono::steady_clock::now();
  const double bytes = static_cast<double>(request.ogg.size());
  log::info("Sending pre-encoded Opus: {:.1f}s audio, {} bytes ({:.1f} KB/s)",
            request.duration_secs, request.ogg.size(), bytes / 1024.0 / request.duration_secs);

  HttpRequest http;
  http.method = "POST";
  http.body = build_form(request);
  http.max_body_bytes = kTranscriptAnswerMaxBytes;

  std::shared_ptr<HttpClient> client = services.client;
  if (client == nullptr) client = TRY(HttpClient::create(transcription_client_options()));
  http.url = upload_url(services);
  http.headers.push_back({"X-Audio-Duration", audio_duration_header(request.duration_secs)});
  std::optional<std::string> token = services.access_token ? services.access_token() : std::nullopt;
  if (token) {
    http.headers.push_back({"Authorization", "Bearer " + *token});
  } else {
    http.headers.push_back({"X-Hardware-ID", services.hardware_id ? services.hardware_id() : ""});
  }

  auto response = client->perform(http);
  // Tested before the missing status, because a form error without one would otherwise be reported
  // as "network_error".
  if (!response && response.error().kind == HttpErrorKind::InvalidForm) {
    return std::unexpected("Failed to create form part: " + response.error().message);
  }
  if (!response && !response.error().status) {
    log::error("Network error: {}", response.error().message);
    return std::unexpected(error_code_for_failure(response.error()));
  }

  // A head arrived; the body may still have failed (time-out while reading it).
  const long status = response ? response->status : *response.error().status;
  const auto head_at = response ? response->head_received_at : response.error().head_received_at;
  log::info("API request: {:.1f}ms", milliseconds_between(wall_start, head_at));
  log::info("API response status: {}", status_text(status));

  if (status >= 200 && status <= 299) {
    if (!response) {
      return std::unexpected("Failed to read response body: " + response.error().message);
    }
    auto text = parse_worker_response(response->body);
    if (!text) return text;
    return format_text(*text, false);
  }
  // A body that failed to arrive counts as empty, since the status alone picks the code: a 429
  // whose body timed out still gives "rate_limited".
  const std::string body = response ? std::move(response->body) : std::string();
  log::error("API error body: {}", body_excerpt(body));
  // Only a refused token ends the session; a 401 to a request sent with the hardware id still
  // returns "session_expired" but calls nothing.
  if (status == 401 && token && services.on_token_refused) services.on_token_refused();
  return std::unexpected(error_code_for_status(status, body));
}

}  // namespace

void open_upload_connection(const TranscriptionServices& services, AsyncRuntime& runtime) {
  if (services.client == nullptr) return;
  // The task holds its own client pointer and finished URL, so it does not depend on services once
  // this function has returned.
  runtime.spawn_blocking([client = services.client, url = upload_url(services)] {
    ignore_failure(client->open_connection(url), "the upload opens a connection of its own");
  });
}

HttpClientOptions transcription_client_options(std::chrono::milliseconds bound) {
  HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(0);
  options.connect_timeout = bound;
  options.stall_timeout = bound;
  options.answer_timeout = bound;
  return options;
}

std::string audio_duration_header(double duration_secs) {
  return fmt::format("{:.2f}", duration_secs);
}

// An empty string is a valid transcript, a missing or null "text" is not. "_metrics" may be absent
// or null, but an array there fails the answer.
Result<std::string, std::string> parse_worker_response(std::string_view body) {
  static constexpr std::array<std::string_view, 2> kFields = {"text", "_metrics"};
  const std::unexpected<std::string> invalid("parse_error");
  // Repeats are refused only among the members read here: the service may add members of its
  // own, whatever they hold.
  auto json = parse_strict_json(body, DuplicateKeys::Keep);
  if (!json || !json->is_object()) return invalid;
  auto fields = record_fields(*json, "", kFields, 0);
  if (!fields) return invalid;
  const Json* text = (*fields)[0];
  if (text == nullptr || !text->is_string()) return invalid;
  if (const Json* metrics = (*fields)[1]; metrics != nullptr && !is_valid_metrics(*metrics)) {
    return invalid;
  }
  return text->get<std::string>();
}

void transcribe_audio(TranscriptionRequest request, TranscriptionServices services,
                      TranscriptionDone done) {
  const AppHandle app = request.app;
  // Emitted before the task is queued, so done cannot run ahead of the "sending" state.
  emit_event(app.shell(), "recording-state", "sending");
  // The runtime's clock, so that the minimum display time follows a test's virtual clock.
  const auto start = app.runtime.now();

  app.runtime.spawn_blocking([request = std::move(request), services = std::move(services),
                              done = std::move(done), start]() mutable {
    AsyncRuntime& runtime = request.app.runtime;
    TranscriptionResult result = upload(request, services);
    if (!result) {
      done(std::move(result));
      return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(runtime.now() - start);
    // The time spent waiting for a pool thread counts too: a success after 180 ms is held for
    // another 320 ms, one after 700 ms is delivered at once.
    if (elapsed.count() >= kMinSendingDisplayMs) {
      done(std::move(result));
      return;
    }
    // The timer frees this blocking-pool thread instead of sleeping on it, so here done runs on a
    // worker thread, unlike in the two branches above.
    runtime.run_after(
        std::chrono::milliseconds(kMinSendingDisplayMs) - elapsed,
        [done = std::move(done), text = std::move(*result)]() mutable { done(std::move(text)); });
  });
}

}  // namespace tavrik
