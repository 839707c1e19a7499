// Serves the embedded asset table over HTTP on 127.0.0.1 exactly as the shell answers its asset
// scheme (body, Content-Type, completed Content-Security-Policy), so a browser test can load the
// real page under the real policy. Prints "listening on <port>" and serves until killed.
#include <httplib.h>

#include <cstdio>
#include <string>

#include "context/asset_table.h"
#include "context/endpoints.h"
#include "context/security_policy.h"

int main() {
  const std::string policy = tavrik::content_security_policy(tavrik::api_base_url());
  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    auto answer = tavrik::serve_asset(tavrik::embedded_assets(), policy, request.path);
    if (!answer) {
      response.status = 404;
      response.set_content(answer.error(), "text/plain");
      return;
    }
    if (answer->content_security_policy) {
      response.set_header("Content-Security-Policy", *answer->content_security_policy);
    }
    response.set_content(std::move(answer->body), answer->mime_type);
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    std::fprintf(stderr, "asset_server: cannot bind to 127.0.0.1\n");
    return 1;
  }
  std::printf("listening on %d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
