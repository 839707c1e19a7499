/*
 * Stands in for the transcription service on a loopback port, recording requests and answering
 * uploads from a script. An upload first has its multipart type hidden from httplib; its handler
 * then restores the type, splits the body, decodes the audio, lists what is wrong, records the
 * result and only then replies. Other requests are recorded by the logger. One mutex guards the
 * records, the script and the settings, and one condition variable announces new records, the end
 * of the server loop and a stop.
 */
#include "support/service_emulator.h"

#include <httplib.h>
#include <opus/opusfile.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "base/json.h"
#include "base/result.h"
#include "support/patience.h"

namespace tavrik::testing {
namespace {

// httplib parses a multipart body itself and keeps only its parts, sorted by name; the raw body
// is what the order and the framing must be checked on. The original type is parked here while
// httplib believes the body is opaque.
constexpr const char* kParkedContentType = "X-Emulator-Content-Type";

// The casts matter because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of a parameter such as name="file" in a header value.
std::optional<std::string> header_parameter(std::string_view value, std::string_view parameter) {
  // Scanning starts at the first semicolon, so the leading value is never taken for a parameter.
  // In form-data; name="file" the name yields file. The equals sign must follow directly, which
  // keeps name from matching a longer word such as names. An unclosed quote gives nullopt, and an
  // unquoted value runs to the next semicolon or the end.
  std::size_t at = 0;
  while ((at = value.find(';', at)) != std::string_view::npos) {
    ++at;
    std::string_view rest = trim(value.substr(at));
    if (rest.size() > parameter.size() && iequals(rest.substr(0, parameter.size()), parameter) &&
        rest[parameter.size()] == '=') {
      rest.remove_prefix(parameter.size() + 1);
      if (!rest.empty() && rest.front() == '"') {
        const std::size_t end = rest.find('"', 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(rest.substr(1, end - 1));
      }
      return std::string(rest.substr(0, rest.find(';')));
    }
  }
  return std::nullopt;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

// Gives the first match only; header_count() is what reveals a repeated header.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::ranges::count_if(
      headers, [&](const auto& header) { return iequals(header.first, name); }));
}

TranscribeReply TranscribeReply::text(std::string_view transcript) {
  TranscribeReply reply;
  // Building the body through Json escapes quotes and control characters in the transcript. Status
  // and content type keep the defaults of TranscribeReply.
  reply.body = Json({{"text", transcript}}).dump();
  return reply;
}

TranscribeReply TranscribeReply::status_only(int status, std::string body) {
  TranscribeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = "text/plain";
  return reply;
}

// Walks the raw body part by part and stops at the first framing error, so a result means that
// every part was well formed. The parts keep the order in which they were sent, which
// upload_problems() relies on.
Result<std::vector<ReceivedPart>, std::string> parse_multipart(std::string_view content_type,
                                                               std::string_view body) {
  if (!content_type.starts_with("multipart/form-data")) {
    return std::unexpected("content type is not multipart/form-data: " + std::string(content_type));
  }
  const auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::unexpected("no boundary in the content type");
  const std::string delimiter = "--" + *boundary;

  // Nothing may come before the first boundary, not even a preamble.
  if (!body.starts_with(delimiter + "\r\n"))
    return std::unexpected("body does not open with the boundary");
  std::vector<ReceivedPart> parts;
  // Skips the delimiter and its line break. With boundary abc the delimiter --abc has 5
  // characters, so the first part's headers begin at 7.
  std::size_t at = delimiter.size() + 2;
  while (true) {
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) return std::unexpected("part without a blank line");
    ReceivedPart part;
    bool has_disposition = false;
    std::string_view head = body.substr(at, head_end - at);
    while (!head.empty()) {
      // The blank line was cut off together with the line break before it, so the last header has
      // no line end and eol is npos there.
      const std::size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::unexpected("malformed part header");
      const std::string_view name = trim(line.substr(0, colon));
      const std::string_view value = trim(line.substr(colon + 1));
      if (iequals(name, "Content-Disposition")) {
        if (!value.starts_with("form-data")) return std::unexpected("disposition is not form-data");
        has_disposition = true;
        auto field = header_parameter(value, "name");
        if (!field) return std::unexpected("part without a name");
        part.name = *field;
        // A missing filename stays nullopt, which is how a text field is told from a file.
        part.file_name = header_parameter(value, "filename");
      } else if (iequals(name, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    if (!has_disposition) return std::unexpected("part without Content-Disposition");
    const std::size_t data_begin = head_end + 4;
    // The line break before the delimiter belongs to the framing and not to the data. An empty
    // part has that break right at data_begin and yields empty data.
    const std::size_t next = body.find("\r\n" + delimiter, data_begin);
    if (next == std::string_view::npos) return std::unexpected("part not closed by the boundary");
    part.data = std::string(body.substr(data_begin, next - data_begin));
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
    // Two dashes after the delimiter end the form, with or without a final line break. Otherwise a
    // line break must follow, so a longer word that merely starts with the boundary is refused.
    // The delimiter was found whole, so at is no greater than body.size() and substr does not
    // throw.
    if (body.substr(at, 4) == "--\r\n" || body.substr(at) == "--") break;
    if (body.substr(at, 2) != "\r\n") return std::unexpected("garbage after a boundary");
    at += 2;
  }
  return parts;
}

Result<DecodedAudio, std::string> decode_ogg_opus(std::string_view bytes) {
  int error = 0;
  // Frees the decoder on every way out, including the errors in the read loop.
  struct Closer {
    void operator()(OggOpusFile* file) const { op_free(file); }
  };
  // opusfile reads from the caller's memory without copying it, so bytes must stay valid until
  // file is gone.
  std::unique_ptr<OggOpusFile, Closer> file(
      op_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &error));
  if (!file)
    return std::unexpected("not an Ogg Opus stream (opusfile error " + std::to_string(error) + ")");
  const OpusHead* head = op_head(file.get(), -1);
  DecodedAudio audio;
  audio.channels = head->channel_count;
  audio.input_rate = head->input_sample_rate;
  // Room for 120 ms, the longest Opus packet, in stereo: 5760 samples per channel at the 48 kHz
  // that opusfile always decodes to.
  std::vector<float> pcm(5760 * 2);
  while (true) {
    const int n = op_read_float(file.get(), pcm.data(), static_cast<int>(pcm.size()), nullptr);
    if (n < 0) return std::unexpected("corrupt audio (opusfile error " + std::to_string(n) + ")");
    if (n == 0) break;
    // n counts samples per channel at 48 kHz whatever input_rate says, so one second adds up to
    // 48000 even for a 16000 Hz recording.
    audio.samples += n;
  }
  return audio;
}

// Collects all the problems instead of stopping at the first, so one failing test shows everything
// that is wrong. An empty list means that the upload passed these checks.
std::vector<std::string> upload_problems(const RecordedRequest& upload) {
  std::vector<std::string> problems;
  // The message is an argument, so it is built even when the check holds; it must not read a value
  // that may be absent.
  const auto require = [&](bool ok, std::string what) {
    if (!ok) problems.push_back(std::move(what));
  };

  require(upload.method == "POST", "method is " + upload.method);
  const auto duration = upload.header("X-Audio-Duration");
  // regex_match covers the whole value: 3.50 passes, while 3.5 and 3.500 do not.
  require(duration && std::regex_match(*duration, std::regex("[0-9]+\\.[0-9]{2}")),
          "X-Audio-Duration missing or not written with two decimals");
  require(upload.header_count("X-Audio-Duration") <= 1, "X-Audio-Duration sent twice");
  const auto authorization = upload.header("Authorization");
  const auto fingerprint = upload.header("X-Hardware-ID");
  // Comparing the two presences refuses both headers together as well as neither.
  require(authorization.has_value() != fingerprint.has_value(),
          "exactly one of Authorization and X-Hardware-ID must be sent");
  if (authorization) {
    // The prefix is 7 characters long, so a longer value means that the token is not empty.
    require(authorization->starts_with("Bearer ") && authorization->size() > 7,
            "Authorization is not a bearer token");
  }
  if (fingerprint) {
    require(is_lower_hex(*fingerprint, 64), "X-Hardware-ID is not 64 lowercase hex characters");
  }
  require(upload.header("Content-Length").has_value(), "no Content-Length (body length unknown)");

  const std::vector<std::string> expected_names = {"file", "model", "response_format",
                                                   "temperature", "language"};
  // The last expected name, language, is optional, hence four or five parts.
  if (upload.parts.size() < 4 || upload.parts.size() > 5) {
    problems.push_back("form has " + std::to_string(upload.parts.size()) + " parts");
  }
  // Names are compared by position, so one missing field also reports those after it. Without
  // model, the parts response_format, temperature and language are each named as misplaced.
  for (std::size_t i = 0; i < upload.parts.size() && i < expected_names.size(); ++i) {
    require(upload.parts[i].name == expected_names[i],
            "part " + std::to_string(i + 1) + " is \"" + upload.parts[i].name + "\", expected \"" +
                expected_names[i] + "\"");
  }
  for (const ReceivedPart& part : upload.parts) {
    if (part.name == "file") {
      // An absent file name compares unequal to the text, so it is reported too.
      require(part.file_name == "audio.ogg", "file part is not named audio.ogg");
      require(part.content_type == "audio/ogg", "file part is not audio/ogg");
    } else {
      require(!part.file_name.has_value(), "text field \"" + part.name + "\" sent as a file");
    }
    if (part.name == "model")
      require(part.data == "whisper-large-v3-turbo", "model is " + part.data);
    if (part.name == "response_format") {
      require(part.data == "verbose_json", "response_format is " + part.data);
    }
    if (part.name == "temperature") require(part.data == "0", "temperature is " + part.data);
    if (part.name == "language") {
      // A client that wants no fixed language must leave the field out, not send it empty or as
      // auto.
      require(!part.data.empty() && part.data != "auto",
              "language field sent as \"" + part.data + "\"");
    }
  }
  // Reads a decoding result, so handle_transcribe() has to store the audio before it calls this
  // function.
  if (!upload.audio) problems.push_back("audio: " + upload.audio.error());
  return problems;
}

ServiceEmulator::ServiceEmulator() : server_(std::make_unique<httplib::Server>()) {
  // Runs before httplib reads the body, which is when it would choose multipart parsing. The
  // handler receives a const request, so the cast is needed to change its headers. Unhandled then
  // lets routing go on as usual.
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    auto& editable = const_cast<httplib::Request&>(request);
    const auto type = editable.headers.find("Content-Type");
    if (type != editable.headers.end() && type->second.starts_with("multipart/")) {
      editable.headers.emplace(kParkedContentType, type->second);
      type->second = "application/octet-stream";
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Post("/api/transcribe",
                [this](const httplib::Request& request, httplib::Response& response) {
                  handle_transcribe(&request, &response);
                });
  // httplib calls the logger after writing the response, so a client can have its answer before
  // the record exists. A test that looks for such a request should use wait_for_requests() first.
  server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
    // Uploads are recorded by their handler.
    if (request.path == "/api/transcribe" && request.method == "POST") return;
    RecordedRequest record;
    record.method = request.method;
    record.remote_port = request.remote_port;
    record.path = request.path;
    // Everything after the first question mark of the raw target, not decoded: /x?a=1 gives a=1.
    record.query = request.target.find('?') == std::string::npos
                       ? std::string()
                       : request.target.substr(request.target.find('?') + 1);
    for (const auto& [name, value] : request.headers) record.headers.emplace_back(name, value);
    record.body = request.body;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
    changed_.notify_all();
  });
}

ServiceEmulator::~ServiceEmulator() { stop(); }

httplib::Server& ServiceEmulator::server() { return *server_; }

// Port 0 takes any free port, and port_ then holds the real one. On success the server is already
// serving, so a client may connect at once.
Result<void, std::string> ServiceEmulator::start(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(port));
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    std::lock_guard lock(mutex_);
    // Tells start() that the loop has ended, so a failed listen is noticed before the deadline.
    loop_ended_ = true;
    changed_.notify_all();
  });
  // stop() is a no-op until the loop runs, and would leave join() waiting for ever. The server
  // says it runs only through is_running(): looked at each millisecond until the loop runs, ends,
  // or has not started after 10 s.
  const auto deadline = std::chrono::steady_clock::now() + patient(std::chrono::seconds(10));
  std::unique_lock lock(mutex_);
  while (!server_->is_running()) {
    if (loop_ended_ || std::chrono::steady_clock::now() > deadline) {
      // stop() locks the same mutex, and the thread it joins needs it as well, so holding it here
      // would deadlock.
      lock.unlock();
      stop();
      return std::unexpected("the server on 127.0.0.1:" + std::to_string(port_) +
                             " did not start serving");
    }
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
  return {};
}

// Sets the flag before stopping the server, because a handler asleep in a delay or stall would
// otherwise keep the join waiting for its full time. A second call finds no joinable thread, so
// the destructor may follow an explicit stop. The flag stays set.
void ServiceEmulator::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ServiceEmulator::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Queued replies serve one upload each, in order; once the queue is empty the default reply is
// used.
void ServiceEmulator::push_reply(TranscribeReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void ServiceEmulator::set_default_reply(TranscribeReply reply) {
  std::lock_guard lock(mutex_);
  default_reply_ = std::move(reply);
}

// With no token listed any bearer token is accepted; the first call here narrows that to the
// listed ones.
void ServiceEmulator::accept_token(std::string token) {
  std::lock_guard lock(mutex_);
  tokens_.insert(std::move(token));
}

// Problems are recorded either way; this only decides whether they turn the answer into a 400.
void ServiceEmulator::set_reject_invalid(bool reject) {
  std::lock_guard lock(mutex_);
  reject_invalid_ = reject;
}

std::vector<RecordedRequest> ServiceEmulator::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> ServiceEmulator::uploads() const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> uploads;
  for (const RecordedRequest& request : requests_) {
    if (request.path == "/api/transcribe" && request.method == "POST") uploads.push_back(request);
  }
  return uploads;
}

// Counts the records held now, so those removed by clear_records() no longer count. The timeout is
// stretched by patient(), and false means that it ran out.
bool ServiceEmulator::wait_for_requests(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patient(timeout), [&] { return requests_.size() >= count; });
}

// Counts uploads alone, so other traffic cannot end the wait early.
bool ServiceEmulator::wait_for_uploads(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patient(timeout), [&] {
    return std::ranges::count_if(requests_, [](const RecordedRequest& r) {
             return r.path == "/api/transcribe" && r.method == "POST";
           }) >= static_cast<std::ptrdiff_t>(count);
  });
}

void ServiceEmulator::clear_records() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// True when the whole time has passed, false as soon as stop() is called. The time is not
// stretched by patient(), since it is part of the scripted behaviour and not a limit.
bool ServiceEmulator::sleep_unless_stopped(std::chrono::milliseconds how_long) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, how_long, [&] { return stopping_; });
}

void ServiceEmulator::handle_transcribe(const void* raw_request, void* raw_response) {
  const auto& request = *static_cast<const httplib::Request*>(raw_request);
  auto& response = *static_cast<httplib::Response*>(raw_response);
  const auto started = std::chrono::steady_clock::now();

  RecordedRequest record;
  record.method = request.method;
  record.remote_port = request.remote_port;
  record.path = request.path;
  record.body = request.body;
  for (const auto& [name, value] : request.headers) {
    // The parked header is the emulator's own, so the record leaves it out and shows the original
    // type in its usual place.
    if (name == kParkedContentType) continue;
    record.headers.emplace_back(name,
                                name == "Content-Type" && request.has_header(kParkedContentType)
                                    ? request.get_header_value(kParkedContentType)
                                    : value);
  }
  // A missing type becomes an empty string, which parse_multipart() refuses, so it ends up as a
  // recorded problem.
  const std::string content_type = record.header("Content-Type").value_or("");
  if (auto parts = parse_multipart(content_type, record.body)) {
    record.parts = std::move(*parts);
    const auto file = std::ranges::find(record.parts, std::string("file"), &ReceivedPart::name);
    if (file != record.parts.end()) record.audio = decode_ogg_opus(file->data);
    record.problems = upload_problems(record);
  } else {
    // With broken framing this is the only problem listed, as the header and field checks are not
    // run.
    record.problems.push_back("multipart: " + parts.error());
  }
  // Covers the parsing, decoding and checking above, but none of the scripted delay.
  record.handling = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);

  TranscribeReply reply;
  bool reject_invalid = false;
  bool token_known = false;
  {
    std::lock_guard lock(mutex_);
    // The reply is taken under the lock, so concurrent uploads never share a queued one. It is
    // used up even when the upload is refused below with 400, 401 or 403.
    if (!script_.empty()) {
      reply = std::move(script_.front());
      script_.pop_front();
    } else {
      reply = default_reply_;
    }
    reject_invalid = reject_invalid_;
    const auto authorization = record.header("Authorization");
    token_known = authorization && authorization->starts_with("Bearer ") &&
                  (tokens_.empty() || tokens_.contains(authorization->substr(7)));
  }
  // Copied out now, because the record is moved into requests_ next and the checks below still
  // need these values.
  const auto authorization = record.header("Authorization");
  const auto fingerprint = record.header("X-Hardware-ID");
  const std::vector<std::string> problems = record.problems;
  {
    // Recorded before any answer is sent, so a client that has its reply will find the upload in
    // uploads().
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
    changed_.notify_all();
  }
  // Called without the lock, so the callback may itself use methods that take the mutex.
  if (reply.on_received) reply.on_received();

  // Refusals are tried in a fixed order: an invalid form first, then an unknown token, then a
  // missing or malformed device header. An Authorization value without the Bearer prefix counts as
  // an unknown token.
  if (reject_invalid && !problems.empty()) {
    Json answer = {{"error", "invalid upload"}, {"problems", problems}};
    response.status = 400;
    response.set_content(answer.dump(), "application/json");
    return;
  }
  if (authorization && !token_known) {
    response.status = 401;
    response.set_content(R"({"error":"invalid token"})", "application/json");
    return;
  }
  if (!authorization && !(fingerprint && is_lower_hex(*fingerprint, 64))) {
    response.status = 403;
    response.set_content(R"({"error":"unknown device"})", "application/json");
    return;
  }

  // A stop during the delay returns without setting the scripted reply.
  if (reply.delay.count() > 0 && !sleep_unless_stopped(reply.delay)) return;
  response.status = reply.status;
  if (!reply.stall_body) {
    response.set_content(reply.body, reply.content_type);
    return;
  }
  // The head and half of the body go out at once; the rest only after the stall.
  const std::size_t total = reply.body.size();
  response.set_content_provider(total, reply.content_type,
                                [this, body = reply.body, stall = *reply.stall_body](
                                    std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  // httplib calls this again with the offset reached so far. For
                                  // 11 bytes half is 5: the first call sends 5 at once, the second
                                  // starts at offset 5, waits, and sends the other 6. A one-byte
                                  // body has half 0, so it stalls before its only byte. The body
                                  // is captured by value because this runs after the handler has
                                  // returned.
                                  const std::size_t half = body.size() / 2;
                                  if (offset < half) return sink.write(body.data(), half);
                                  // Returning false makes httplib give up the response, so a stop
                                  // leaves the body cut short.
                                  if (!sleep_unless_stopped(stall)) return false;
                                  return sink.write(body.data() + offset, body.size() - offset);
                                });
}

}  // namespace tavrik::testing
