#pragma once
// A small HTTP client over libcurl for the service requests (transcription, sign-in, remote
// configuration). One HttpClient keeps a connection pool and DNS cache shared by every request
// made through it; perform() may be called from any thread, concurrently, and blocks the calling
// thread until the response has been read or the request failed. Never call it on the main thread.
// A request other than GET or HEAD is sent once: the service may have acted on it even when the
// connection then dies without an answer, so it is never resent. One with a body may go on a
// pooled connection (a rewind of its body after bytes went out is refused); one without goes on a
// connection of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tavrik {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

// One part of a multipart/form-data body. A part with a file name is sent as a file.
struct MultipartPart {
  std::string name;
  std::vector<std::uint8_t> data;  // sent from here, without a copy
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;

  static MultipartPart text(std::string name, std::string_view value);
  static MultipartPart file(std::string name, std::vector<std::uint8_t> bytes,
                            std::string file_name, std::string content_type);
};

// A body sent as is, with its content type.
struct RawBody {
  std::string content_type;
  std::string data;
};

using HttpBody = std::variant<std::monostate, RawBody, std::vector<MultipartPart>>;

// What a request reads of an answer's body when its caller names no limit of its own.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{1} << 20;
// The longest a request waits for a connection open_connection is opening: a TCP and a TLS
// handshake and one request on a slow link.
inline constexpr std::chrono::milliseconds kOpeningWait{1000};

// What of a body goes into a log line or an error text.
inline constexpr std::size_t kLoggedBodyMaxBytes = 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order after those libcurl sets itself. A name or value holding a control
  // character (CR and LF included) fails the request before anything is sent.
  std::vector<HttpHeader> headers;
  HttpBody body;
  // A longer body is not read on: the request fails with BodyTooLarge.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // When set, the body goes here chunk by chunk instead of into HttpResponse::body, with the
  // size the server announced (Content-Length) when it gave one; max_body_bytes still applies.
  // Answering false stops the transfer, which then fails. Runs on the thread of perform().
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_body;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // as received, names in their own case
  std::string body;
  // When the status line arrived (steady clock).
  std::chrono::steady_clock::time_point head_received_at;
};

enum class HttpErrorKind {
  InvalidRequest,  // refused before sending (a header with a control character, an unusable URL)
  InvalidForm,     // a multipart part could not be built
  Timeout,         // a time-out of HttpClientOptions elapsed
  Connect,         // no connection: name resolution, TCP connection or TLS handshake
  BodyTooLarge,    // the body outgrew HttpRequest::max_body_bytes; reading stopped there
  Other,           // anything else, such as a reset connection
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string message;  // libcurl's description of the failure
  // Set when the response head had arrived before the failure (the body could not be read).
  std::optional<long> status;
  std::chrono::steady_clock::time_point head_received_at;
};

struct HttpClientOptions {
  // Total time for one request: connecting, sending, waiting for and reading the response.
  // Zero: no total limit (a download bounded by the low-speed abort instead).
  std::chrono::milliseconds timeout{30000};
  // Time allowed to connect; zero: libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  // Abort when fewer than low_speed_bytes per second arrive for low_speed_time; 0: never.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Abort when not one byte went either way for this long while the body is sent or the answer
  // read; zero: never.
  std::chrono::milliseconds stall_timeout{0};
  // Time allowed from the moment the whole body has been sent (from the start for a request
  // without one) until the whole answer, head and body, has been read; zero: no limit of its own.
  std::chrono::milliseconds answer_timeout{0};
};

class HttpClient {
 public:
  // Fails with "Failed to create HTTP client: {}" when libcurl cannot be initialised.
  static Result<std::unique_ptr<HttpClient>, std::string> create(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<HttpResponse, HttpError> perform(const HttpRequest& request);

  // Opens a connection to the server of `url` (TCP and TLS), or finds one of the pool still open,
  // and leaves it in the pool for the next request: a HEAD request of `url`, whatever the answer's
  // status. Blocks like perform(). A server that closed it meanwhile costs the next request one
  // new connection, never a resend. While it runs, perform() waits for it (kOpeningWait at most)
  // rather than open a connection of its own.
  Result<void, HttpError> open_connection(const std::string& url);

  struct Shared;  // the pool, shared between the requests of this client

 private:
  HttpClient(HttpClientOptions options, std::unique_ptr<Shared> shared);
  Result<HttpResponse, HttpError> send(const HttpRequest& request);
  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

// "200 OK", "404 Not Found", ... and "599 <unknown status code>" for a status without a standard
// reason phrase.
std::string status_text(long status);

// A body as it may be logged or quoted in an error text: whole up to kLoggedBodyMaxBytes,
// otherwise its start (never splitting a UTF-8 character) and "… ({size} bytes)".
std::string body_excerpt(std::string_view body);

// True when the text can be sent as a header name or value as it is.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace tavrik
