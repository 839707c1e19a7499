#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.h"

namespace tavrik {

struct HttpClient::Shared {
  struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };
  std::unique_ptr<CURLSH, ShareDeleter> share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Connections open_connection is opening: a request waits for them rather than open another.
  std::mutex opening_mutex;
  std::condition_variable opened;
  int openings = 0;
};

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Shared*>(user)->locks.at(data).lock();
}
void unlock_shared(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::Shared*>(user)->locks.at(data).unlock();
}

// Whether any byte of a request's body went to libcurl, which then sends it on its own time.
struct BodyProgress {
  bool started = false;
};

// Reads one part's bytes (or a raw body's) in place, so that a large upload is never copied into
// libcurl.
struct PartReader {
  const std::uint8_t* data;
  std::size_t size;
  BodyProgress* progress;
  std::size_t offset = 0;
};

std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<PartReader*>(user);
  const std::size_t left = reader->size - reader->offset;
  const std::size_t n = std::min(left, size * count);
  if (n > 0) {
    std::memcpy(buffer, reader->data + reader->offset, n);
    reader->progress->started = true;
  }
  reader->offset += n;
  return n;
}

// libcurl rewinds a body to send the request again when a reused connection dies before any
// answer, although the server may have read it whole and acted on it. Once bytes went out the
// rewind is refused, and the request fails (CURLE_SEND_FAIL_REWIND) instead of going twice.
int seek_part(void* user, curl_off_t offset, int origin) {
  auto* reader = static_cast<PartReader*>(user);
  if (reader->progress->started) return CURL_SEEKFUNC_FAIL;
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > reader->size) {
    return CURL_SEEKFUNC_FAIL;
  }
  reader->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Watches a transfer for the stall and answer time-outs (libcurl's own low-speed check averages
// over seconds and cannot tell sending from waiting).
struct TransferWatch {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds stall_timeout{0};
  std::chrono::milliseconds answer_timeout{0};
  curl_off_t last_sent = -1;
  curl_off_t last_received = -1;
  long last_queued = -1;
  Clock::time_point last_progress;
  std::optional<Clock::time_point> body_sent_at;
  std::optional<std::string> timed_out;  // why, once a time-out stopped the transfer
};

struct ResponseSink {
  HttpResponse response;
  TransferWatch watch;
  bool head_complete = false;
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  bool body_too_large = false;
  const HttpRequest* request = nullptr;
  std::uint64_t received = 0;
  CURL* easy = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
};

std::optional<std::uint64_t> content_length(const HttpResponse& response) {
  for (const HttpHeader& header : response.headers) {
    if (header.name.size() != 14 || strncasecmp(header.name.c_str(), "Content-Length", 14) != 0) {
      continue;
    }
    if (header.value.empty() || header.value.find_first_not_of("0123456789") != std::string::npos ||
        header.value.size() > 19) {
      return std::nullopt;
    }
    return std::stoull(header.value);
  }
  return std::nullopt;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<ResponseSink*>(user);
  const std::size_t n = size * count;
  if (n > sink->max_body_bytes - sink->received) {
    sink->body_too_large = true;
    return 0;  // anything but n stops the transfer
  }
  sink->received += n;
  if (sink->request->on_body) {
    return sink->request->on_body(std::string_view(data, n), content_length(sink->response)) ? n
                                                                                             : 0;
  }
  sink->response.body.append(data, n);
  return n;
}

// What of the request the server has not acknowledged yet: libcurl counts a body as sent once
// it is in the socket's buffer, which on a slow uplink holds seconds of it. On a TCP socket
// TIOCOUTQ gives the bytes not yet acknowledged by the peer; 0 when unknown.
long unacknowledged_bytes(curl_socket_t socket) {
  int queued = 0;
  return socket != CURL_SOCKET_BAD && ::ioctl(socket, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

// Remembers the socket of a new connection (libcurl tells it only while a transfer is not on).
int note_socket(void* user, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<ResponseSink*>(user)->socket = socket;
  return CURL_SOCKOPT_OK;
}

int watch_transfer(void* user, curl_off_t, curl_off_t received, curl_off_t to_send,
                   curl_off_t sent) {
  auto* sink = static_cast<ResponseSink*>(user);
  TransferWatch& watch = sink->watch;
  const auto now = TransferWatch::Clock::now();
  curl_off_t connected_after = 0;
  // Connecting has a time-out of its own: the watch starts once the request can go out.
  const bool connected =
      curl_easy_getinfo(sink->easy, CURLINFO_PRETRANSFER_TIME_T, &connected_after) == CURLE_OK &&
      connected_after > 0;
  const long queued = connected ? unacknowledged_bytes(sink->socket) : 0;
  if (!connected || sent != watch.last_sent || received != watch.last_received ||
      queued != watch.last_queued) {
    watch.last_sent = sent;
    watch.last_received = received;
    watch.last_queued = queued;
    watch.last_progress = now;
  }
  if (!connected) return 0;
  const bool head_arrived = sink->response.status >= 200;  // a final head, not an interim 1xx
  // The answer is timed from when the whole body is through (or the server answered early), and
  // the bound covers all of it: a body that trickles in a byte every few seconds never stalls.
  if (head_arrived || (sent >= to_send && queued == 0)) {
    if (!watch.body_sent_at) watch.body_sent_at = now;
  } else {
    watch.body_sent_at.reset();
  }
  if (watch.body_sent_at && watch.answer_timeout.count() > 0 &&
      now - *watch.body_sent_at >= watch.answer_timeout) {
    watch.timed_out = fmt::format("Operation timed out: {} {} ms after the request was sent",
                                  head_arrived ? "the answer was not complete" : "no answer",
                                  watch.answer_timeout.count());
    return 1;
  }
  if (!head_arrived && watch.body_sent_at) return 0;  // waiting for the answer is not a stall
  if (watch.stall_timeout.count() > 0 && now - watch.last_progress >= watch.stall_timeout) {
    watch.timed_out = fmt::format("Operation timed out: nothing sent or received for {} ms",
                                  watch.stall_timeout.count());
    return 1;
  }
  return 0;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<ResponseSink*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer) starts the head again.
    sink->response.headers.clear();
    sink->head_complete = false;
    const std::size_t space = line.find(' ');
    sink->response.status =
        space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
    sink->response.head_received_at = std::chrono::steady_clock::now();
  } else if (trim_ows(line).empty()) {
    sink->head_complete = sink->response.status >= 200;
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    sink->response.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return size * count;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpErrorKind::Connect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpErrorKind::InvalidRequest;
    default:
      return HttpErrorKind::Other;
  }
}

Result<void, HttpError> add_part(curl_mime* mime, const MultipartPart& part, PartReader& reader) {
  curl_mimepart* field = curl_mime_addpart(mime);
  CURLcode code = field == nullptr ? CURLE_OUT_OF_MEMORY : CURLE_OK;
  if (code == CURLE_OK) code = curl_mime_name(field, part.name.c_str());
  if (code == CURLE_OK) {
    code = curl_mime_data_cb(field, static_cast<curl_off_t>(reader.size), read_part, seek_part,
                             nullptr, &reader);
  }
  if (code == CURLE_OK && part.file_name) code = curl_mime_filename(field, part.file_name->c_str());
  if (code == CURLE_OK && part.content_type)
    code = curl_mime_type(field, part.content_type->c_str());
  if (code != CURLE_OK) {
    return std::unexpected(HttpError{HttpErrorKind::InvalidForm, curl_easy_strerror(code), {}});
  }
  return {};
}

HttpError invalid(std::string message) {
  return HttpError{HttpErrorKind::InvalidRequest, std::move(message), {}};
}

}  // namespace

MultipartPart MultipartPart::text(std::string name, std::string_view value) {
  return MultipartPart{
      std::move(name), std::vector<std::uint8_t>(value.begin(), value.end()), {}, {}};
}

MultipartPart MultipartPart::file(std::string name, std::vector<std::uint8_t> bytes,
                                  std::string file_name, std::string content_type) {
  return MultipartPart{std::move(name), std::move(bytes), std::move(file_name),
                       std::move(content_type)};
}

std::string body_excerpt(std::string_view body) {
  if (body.size() <= kLoggedBodyMaxBytes) return std::string(body);
  std::size_t cut = kLoggedBodyMaxBytes;
  // Back to the start of the character the cut falls in (a UTF-8 sequence is 4 bytes at most).
  for (int back = 0; back < 3 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  return fmt::format("{}… ({} bytes)", body.substr(0, cut), body.size());
}

bool is_valid_header_name(std::string_view name) {
  static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || kTokenPunctuation.find(c) != std::string_view::npos;
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

Result<std::unique_ptr<HttpClient>, std::string> HttpClient::create(HttpClientOptions options) {
  if (!global_init())
    return std::unexpected("Failed to create HTTP client: curl_global_init failed");
  auto shared = std::make_unique<Shared>();
  shared->share.reset(curl_share_init());
  if (!shared->share)
    return std::unexpected("Failed to create HTTP client: curl_share_init failed");
  CURLSH* share = shared->share.get();
  CURLSHcode code = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_shared);
  if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_shared);
  if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_USERDATA, shared.get());
  for (curl_lock_data data :
       {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (code == CURLSHE_OK) code = curl_share_setopt(share, CURLSHOPT_SHARE, data);
  }
  if (code != CURLSHE_OK) {
    return std::unexpected(std::string("Failed to create HTTP client: ") +
                           curl_share_strerror(code));
  }
  return std::unique_ptr<HttpClient>(new HttpClient(options, std::move(shared)));
}

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Shared> shared)
    : options_(options), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) {
  // libcurl would send CR/LF inside a value as they are, splitting the header: refuse first. The
  // message never carries the value, which may be a secret.
  for (const HttpHeader& header : request.headers) {
    if (!is_valid_header_name(header.name))
      return std::unexpected(invalid("invalid HTTP header name"));
    if (!is_valid_header_value(header.value)) {
      return std::unexpected(invalid("invalid HTTP header value for " + header.name));
    }
  }

  EasyPtr easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpError{HttpErrorKind::Other, "curl_easy_init failed", {}});
  CURL* handle = easy.get();

  std::array<char, CURL_ERROR_SIZE> error_text{};
  ResponseSink sink;
  sink.max_body_bytes = request.max_body_bytes;
  sink.request = &request;
  sink.easy = handle;
  curl_easy_setopt(handle, CURLOPT_SHARE, shared_->share.get());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  if (options_.connect_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
  }
  if (options_.low_speed_bytes > 0 && options_.low_speed_time.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options_.low_speed_time.count()));
  }
  if (options_.stall_timeout.count() > 0 || options_.answer_timeout.count() > 0) {
    sink.watch.stall_timeout = options_.stall_timeout;
    sink.watch.answer_timeout = options_.answer_timeout;
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watch_transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, note_socket);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &sink);
  }
  // libcurl resends a request whose reused connection closed before any answer, although the
  // server may have read and acted on it. A body is read through seek_part, which refuses that;
  // a request without one that is not a mere read goes on a connection of its own.
  const bool has_body = !std::holds_alternative<std::monostate>(request.body);
  if (!has_body && request.method != "GET" && request.method != "HEAD") {
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  }
  if (request.method == "HEAD") curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
  if (curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) != CURLE_OK) {
    return std::unexpected(invalid("invalid URL"));
  }

  SlistPtr header_list;
  auto add_header_line = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
    if (head == nullptr) return false;
    // The first line makes the list; later ones give back the same list, one line longer.
    if (head != header_list.get()) header_list.reset(head);
    return true;
  };
  for (const HttpHeader& header : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!add_header_line(line))
      return std::unexpected(HttpError{HttpErrorKind::Other, "out of memory", {}});
  }

  MimePtr mime;
  BodyProgress progress;
  std::vector<PartReader> readers;
  if (const auto* raw = std::get_if<RawBody>(&request.body)) {
    if (!add_header_line("Content-Type: " + raw->content_type)) {
      return std::unexpected(HttpError{HttpErrorKind::Other, "out of memory", {}});
    }
    readers.push_back(PartReader{reinterpret_cast<const std::uint8_t*>(raw->data.data()),
                                 raw->data.size(), &progress});
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_part);
    curl_easy_setopt(handle, CURLOPT_READDATA, &readers.back());
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, seek_part);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &readers.back());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(raw->data.size()));
  } else if (const auto* parts = std::get_if<std::vector<MultipartPart>>(&request.body)) {
    mime.reset(curl_mime_init(handle));
    if (!mime) return std::unexpected(HttpError{HttpErrorKind::InvalidForm, "out of memory", {}});
    readers.reserve(parts->size());
    for (const MultipartPart& part : *parts) {
      readers.push_back(PartReader{part.data.data(), part.data.size(), &progress});
      TRY(add_part(mime.get(), part, readers.back()));
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
  } else if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
  }
  if (request.method != "GET" && request.method != "POST" && request.method != "HEAD") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Without an empty Expect, libcurl waits for "100 Continue" before sending a large body.
  if (!add_header_line("Expect:")) {
    return std::unexpected(HttpError{HttpErrorKind::Other, "out of memory", {}});
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    HttpError error{
        kind_of(code), error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code), {}};
    if (sink.watch.timed_out) {
      error.kind = HttpErrorKind::Timeout;
      error.message = *sink.watch.timed_out;
    }
    if (sink.body_too_large) {
      error.kind = HttpErrorKind::BodyTooLarge;
      error.message = fmt::format("response body larger than {} bytes", request.max_body_bytes);
    }
    if (sink.head_complete) {
      error.status = sink.response.status;
      error.head_received_at = sink.response.head_received_at;
    }
    return std::unexpected(std::move(error));
  }
  return std::move(sink.response);
}

Result<void, HttpError> HttpClient::open_connection(const std::string& url) {
  {
    std::lock_guard lock(shared_->opening_mutex);
    ++shared_->openings;
  }
  HttpRequest request;
  request.method = "HEAD";
  request.url = url;
  auto answered = send(request);
  {
    std::lock_guard lock(shared_->opening_mutex);
    --shared_->openings;
  }
  shared_->opened.notify_all();
  TRY(std::move(answered));
  return {};
}

Result<HttpResponse, HttpError> HttpClient::perform(const HttpRequest& request) {
  // A connection being opened for this request is ready sooner than a new one would be, unless
  // the opening is stuck.
  {
    std::unique_lock lock(shared_->opening_mutex);
    shared_->opened.wait_for(lock, kOpeningWait, [this] { return shared_->openings == 0; });
  }
  return send(request);
}

std::string status_text(long status) {
  struct Reason {
    long status;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Reason& reason : kReasons) {
    if (reason.status == status) return std::to_string(status) + " " + reason.text;
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace tavrik
