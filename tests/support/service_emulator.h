#pragma once
// The cloud service on 127.0.0.1 for tests and for a person trying the application: a real HTTP
// server (cpp-httplib) in its own thread. It speaks "POST /api/transcribe" as the client is meant
// to use it, checks every upload (multipart layout read from the raw body, headers, the token or
// the fingerprint, and the Ogg Opus audio decoded with libopusfile), records it, and answers from
// a script of replies. Other endpoints (the token endpoint) are mounted on server() before start().
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace httplib {
class Server;
}

namespace tavrik::testing {

struct ReceivedPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string data;
};

// What the emulator learnt from decoding an uploaded Ogg Opus file.
struct DecodedAudio {
  int channels = 0;
  std::uint32_t input_rate = 0;  // the rate written in the Opus header
  std::int64_t samples = 0;      // at 48 kHz, pre-skip removed
  double seconds() const { return samples / 48000.0; }
};

struct RecordedRequest {
  std::string method;
  int remote_port = 0;  // the client's end of the connection it came on
  std::string path;     // without the query
  std::string query;    // after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;                                          // raw, as received
  // For a multipart upload: its parts in body order, read from the raw body.
  std::vector<ReceivedPart> parts;
  // For a transcription upload: the decoded audio, or why it could not be decoded.
  Result<DecodedAudio, std::string> audio = std::unexpected("not an upload");
  // Everything in the upload that differs from what the client must send; empty when valid.
  std::vector<std::string> problems;
  // The emulator's own work on the request once read (reading the parts, decoding and checking
  // the audio): time a client waits for that a real service spends elsewhere.
  std::chrono::microseconds handling{0};

  // The value of the first header with this name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// One scripted answer of "/api/transcribe".
struct TranscribeReply {
  int status = 200;
  std::string body = R"({"text":"bonjour"})";
  std::string content_type = "application/json";
  // Wait this long before sending the response head (a slow service, or one that never answers
  // within the client's time-out). Cut short when the emulator stops.
  std::chrono::milliseconds delay{0};
  // Send the head and the first half of the body, then stall this long before the rest.
  std::optional<std::chrono::milliseconds> stall_body;
  // Called when the request has been read, before the delay (the test's hook into the timeline).
  std::function<void()> on_received;

  static TranscribeReply text(std::string_view transcript);  // 200 {"text": transcript}
  static TranscribeReply status_only(int status, std::string body = {});
};

class ServiceEmulator {
 public:
  ServiceEmulator();
  ~ServiceEmulator();  // stops the server and joins its thread
  ServiceEmulator(const ServiceEmulator&) = delete;
  ServiceEmulator& operator=(const ServiceEmulator&) = delete;

  // Mount further endpoints here before start().
  httplib::Server& server();

  // Binds 127.0.0.1 (port 0: any free port) and serves from a thread of its own.
  Result<void, std::string> start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}"

  // Answers of the next uploads, in order; when the script is empty: `default_reply()`.
  void push_reply(TranscribeReply reply);
  void set_default_reply(TranscribeReply reply);

  // Bearer tokens the service accepts; once one is given, any other token gets 401 (before that,
  // every token is accepted). An upload without a token
  // must carry a well-formed fingerprint (64 lowercase hexadecimal characters) or gets 403.
  void accept_token(std::string token);
  // Refuse uploads that have problems with 400 and the list of problems (default: on).
  void set_reject_invalid(bool reject);

  std::vector<RecordedRequest> requests() const;  // every request, any path
  std::vector<RecordedRequest> uploads() const;   // the POSTs to "/api/transcribe"
  // Waits (real time, the time-out stretched by the run's patience) until `count` requests of any
  // kind were recorded (a request other than an upload is recorded once its answer has gone out).
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The same for `count` uploads.
  bool wait_for_uploads(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_records();

 private:
  void handle_transcribe(const void* request, void* response);
  bool sleep_unless_stopped(std::chrono::milliseconds how_long);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool loop_ended_ = false;  // the server thread left its loop (or never entered it)
  std::deque<TranscribeReply> script_;
  TranscribeReply default_reply_;
  std::set<std::string> tokens_;
  bool reject_invalid_ = true;
  std::vector<RecordedRequest> requests_;
};

// Checks an upload as the service would and lists what is wrong (the parts read from the raw
// body, the headers and the audio must already be filled in).
std::vector<std::string> upload_problems(const RecordedRequest& upload);

// Splits a multipart/form-data body by the boundary of its content type.
Result<std::vector<ReceivedPart>, std::string> parse_multipart(std::string_view content_type,
                                                               std::string_view body);

// Decodes a complete Ogg Opus file.
Result<DecodedAudio, std::string> decode_ogg_opus(std::string_view bytes);

}  // namespace tavrik::testing
