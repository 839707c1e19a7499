// The wait after the stop over a slow link: the upload's time from its start to the answer, with
// the application's own connection handling, against a connection opened just before the upload
// (the floor no handling can beat), over a TLS link with an 80 ms round trip that
// bench/network_latency.sh builds between two network namespaces. Nothing is asserted.
//
// The application opens the upload's connection when the recording starts and again when it
// stops (HttpClient::open_connection through open_upload_connection, on the runtime's blocking
// pool), and the upload leaves 300 ms later, after the capture tail. Cases, for uploads of 8 KB and
// 80 KB:
// - "opened at the start": a recording of 2 s, shorter than the server keeps an idle connection;
// - "closed meanwhile": a recording of 5 s, longer than that (3 s): the connection opened at the
//   start is gone and the one opened at the stop carries the upload;
// - the floor: a connection opened just before the upload, on a client of its own;
// - for comparison, a new client for each upload (a new connection, as uploads were sent before).
// Every round runs every case once, each round in another order; the figures are medians.
//
// Usage: network_latency_bench serve <address> <port> <certificate> <key> <keep-alive seconds>
//        network_latency_bench measure <https base URL> [rounds, default 10]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictation/transcription.h"
#include "infra/asio_runtime.h"
#include "net/http_client.h"

namespace {

using namespace tavrik;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kShortRecording = 2s;
constexpr auto kLongRecording = 5s;
constexpr auto kCaptureTail = 300ms;

int serve(const char* address, int port, const char* certificate, const char* key,
          int keep_alive_secs) {
  httplib::SSLServer server(certificate, key);
  if (!server.is_valid()) {
    std::fprintf(stderr, "the TLS server could not be set up\n");
    return 1;
  }
  server.set_keep_alive_timeout(keep_alive_secs);
  // As a production server: an answer's head and body never wait for an acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  server.Post("/api/transcribe", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"text":"bonjour"})", "application/json");
  });
  if (!server.bind_to_port(address, port)) {
    std::fprintf(stderr, "cannot bind %s:%d\n", address, port);
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The upload as the application sends it: the multipart form and its headers.
HttpRequest upload_request(const std::string& url, std::size_t bytes) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"X-Audio-Duration", "2.00"}, {"X-Hardware-ID", std::string(64, 'a')}};
  std::vector<MultipartPart> form;
  std::vector<std::uint8_t> ogg(bytes);
  for (std::size_t i = 0; i < bytes; ++i) ogg[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  form.push_back(MultipartPart::file("file", std::move(ogg), "audio.ogg", "audio/ogg"));
  form.push_back(MultipartPart::text("model", kTranscribeModel));
  form.push_back(MultipartPart::text("response_format", "verbose_json"));
  form.push_back(MultipartPart::text("temperature", "0"));
  form.push_back(MultipartPart::text("language", "fr"));
  request.body = std::move(form);
  return request;
}

std::shared_ptr<HttpClient> new_client() {
  auto client = HttpClient::create(transcription_client_options());
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    std::exit(1);
  }
  return std::shared_ptr<HttpClient>(std::move(*client));
}

// Milliseconds from the upload's start to its answer; negative when it failed.
double timed_upload(HttpClient& client, const HttpRequest& request) {
  const auto start = Clock::now();
  auto answer = client.perform(request);
  const double ms = ms_since(start);
  if (!answer || answer->status != 200) {
    std::fprintf(stderr, "  upload failed: %s\n",
                 answer ? std::to_string(answer->status).c_str() : answer.error().message.c_str());
    return -1;
  }
  return ms;
}

struct Case {
  std::string name;
  std::function<double(const HttpRequest&)> run;
  std::vector<double> samples;
};

int measure(const std::string& base, int rounds) {
  const std::string url = base + "/api/transcribe";
  AsioRuntime runtime(2, 2);
  // The application's client, kept for its whole life as the dictation services keep theirs.
  TranscriptionServices app;
  app.client = new_client();
  app.base_url = base;
  auto application = [&](std::chrono::milliseconds recording) {
    return [&, recording](const HttpRequest& request) {
      open_upload_connection(app, runtime);  // the recording starts
      std::this_thread::sleep_for(recording);
      open_upload_connection(app, runtime);  // the stop
      std::this_thread::sleep_for(kCaptureTail);
      return timed_upload(*app.client, request);
    };
  };
  auto floor_client = new_client();
  auto floor = [&](const HttpRequest& request) {
    if (!floor_client->open_connection(url)) return -1.0;
    return timed_upload(*floor_client, request);
  };
  auto fresh = [&](const HttpRequest& request) { return timed_upload(*new_client(), request); };

  std::vector<std::pair<std::size_t, std::vector<Case>>> sizes;
  for (std::size_t bytes : {std::size_t{8} << 10, std::size_t{80} << 10}) {
    sizes.push_back({bytes,
                     {{"opened at the start", application(kShortRecording), {}},
                      {"closed meanwhile", application(kLongRecording), {}},
                      {"floor: opened just before", floor, {}},
                      {"new connection per upload", fresh, {}}}});
  }
  for (int round = 0; round < rounds; ++round) {
    for (auto& [bytes, cases] : sizes) {
      const HttpRequest request = upload_request(url, bytes);
      // Each round starts with another case, so that no case always follows the same one.
      for (std::size_t turn = 0; turn < cases.size(); ++turn) {
        Case& c = cases[(static_cast<std::size_t>(round) + turn) % cases.size()];
        const double ms = c.run(request);
        if (ms < 0) return 1;
        c.samples.push_back(ms);
      }
    }
    std::printf("  round %d done\n", round + 1);
    std::fflush(stdout);
  }

  std::printf(
      "network latency: upload start to answer over an 80 ms round trip (TLS), medians of %d "
      "interleaved rounds\n",
      rounds);
  double worst = 0.0;
  for (auto& [bytes, cases] : sizes) {
    const double floor_ms = median(cases[2].samples);
    for (const Case& c : cases) {
      const double ms = median(c.samples);
      std::printf("  %3zu KB  %-28s %7.1f ms  (min %6.1f, max %6.1f)  %5.2fx the floor\n",
                  bytes >> 10, c.name.c_str(), ms,
                  *std::min_element(c.samples.begin(), c.samples.end()),
                  *std::max_element(c.samples.begin(), c.samples.end()), ms / floor_ms);
    }
    worst =
        std::max({worst, median(cases[0].samples) / floor_ms, median(cases[1].samples) / floor_ms});
  }
  std::printf("  target: the application's cases <= 1.15x the floor: %s\n",
              worst <= 1.15 ? "met" : "NOT met");
  std::printf(
      "RATIO network_latency %.2f (upload start to answer with the connection the application "
      "opens at the recording's start and stop, worst of 2 cases x 2 sizes, against a connection "
      "opened just before; TLS over an 80 ms round trip; medians of %d interleaved rounds)\n",
      worst, rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 7) {
    return serve(argv[2], std::atoi(argv[3]), argv[4], argv[5], std::atoi(argv[6]));
  }
  if (mode == "measure" && argc >= 3) {
    return measure(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 10);
  }
  std::fprintf(stderr,
               "usage: %s serve <address> <port> <certificate> <key> <keep-alive seconds>\n"
               "       %s measure <https base URL> [rounds]\n",
               argv[0], argv[0]);
  return 2;
}
