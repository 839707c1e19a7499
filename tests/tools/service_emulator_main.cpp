// The cloud service emulator as a program: point the application at it with
//   TAVRIK_API_BASE_URL=http://127.0.0.1:PORT TAVRIK_AUTH_BASE_URL=http://127.0.0.1:PORT tavrik
// It answers every upload with a fixed transcript and prints a line per request with what it found.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/emulator_auth.h"
#include "support/emulator_cloud.h"
#include "support/service_emulator.h"

namespace {

// The handler does no more than set this flag, as little else is allowed in a signal handler; the
// loop in main sees it at its next turn.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int usage() {
  std::fprintf(
      stderr,
      "usage: service_emulator [--port N] [--text TRANSCRIPT] [--token TOKEN]...\n"
      "                        [--refresh-token TOKEN]... [--status CODE] [--delay-ms N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8787;
  tavrik::testing::TranscribeReply reply =
      tavrik::testing::TranscribeReply::text("bonjour, ceci est une dictée de test.");
  tavrik::testing::ServiceEmulator emulator;
  tavrik::testing::AuthEmulatorState auth;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Each option takes a value, so a last argument without one ends in the usage text, whatever
    // it is.
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--port") {
      port = std::atoi(value);
    } else if (arg == "--text") {
      reply = tavrik::testing::TranscribeReply::text(value);
    } else if (arg == "--token") {
      emulator.accept_token(value);
    } else if (arg == "--refresh-token") {
      auth.add_refresh_token(value);
    } else if (arg == "--status") {
      reply.status = std::atoi(value);
    } else if (arg == "--delay-ms") {
      reply.delay = std::chrono::milliseconds(std::atoi(value));
    } else {
      return usage();
    }
  }
  // Set once the loop has read all options, so the reply carries its text, status and delay
  // together.
  emulator.set_default_reply(reply);
  tavrik::testing::mount_auth_endpoints(emulator.server(), auth);
  tavrik::testing::CloudEmulatorState cloud;
  tavrik::testing::mount_cloud_endpoints(emulator.server(), cloud);
  emulator.server().set_post_routing_handler(
      [](const httplib::Request& request, httplib::Response& response) {
        // This runs after the request's handler, so the status is the one being sent. The flush
        // shows the line at once even when stdout is a pipe, which is otherwise buffered in
        // blocks.
        std::printf("%s %s -> %d\n", request.method.c_str(), request.path.c_str(), response.status);
        std::fflush(stdout);
      });

  if (auto started = emulator.start(port); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::printf("Service emulator on %s\n", emulator.base_url().c_str());
  std::fflush(stdout);

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::size_t reported = 0;
  while (g_stop == 0) {
    // The 200 ms limit lets the loop look at g_stop even when no upload comes. With 2 reported it
    // waits for a third; if there are 4 by then, the inner loop prints those at index 2 and 3.
    emulator.wait_for_uploads(reported + 1, std::chrono::milliseconds(200));
    const auto uploads = emulator.uploads();
    for (; reported < uploads.size(); ++reported) {
      const auto& upload = uploads[reported];
      // The temporary string behind c_str() lives until the whole printf call is done. When the
      // audio could not be read, its error text is printed in place of the length.
      std::printf("upload: %zu bytes, %s, %s\n", upload.body.size(),
                  upload.audio ? (std::to_string(upload.audio->seconds()) + " s of audio").c_str()
                               : upload.audio.error().c_str(),
                  upload.header("Authorization") ? "token" : "fingerprint");
      for (const auto& problem : upload.problems) std::printf("  problem: %s\n", problem.c_str());
      std::fflush(stdout);
    }
  }
  // auth and cloud are declared after emulator and so destroyed before it; the server is stopped
  // while the state given to its endpoints still exists.
  emulator.stop();
  return 0;
}
