// A stand-in for the user's web browser in end-to-end tests: it opens the http(s) address it is
// given, and when the page redirects to another scheme (the sign-in page sending the browser back
// to tavrik://auth/callback?...), hands that link to the desktop's default handler, as a browser
// does. Registered as the test session's default handler for x-scheme-handler/http.
#include <gio/gio.h>
#include <httplib.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string url = argv[1];
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || url.compare(0, scheme_end, "http") != 0) return 2;
  const std::size_t path_start = url.find('/', scheme_end + 3);
  const std::string origin = url.substr(0, path_start);
  const std::string path = path_start == std::string::npos ? "/" : url.substr(path_start);
  httplib::Client client(origin);
  client.set_follow_location(false);
  auto res = client.Get(path);
  if (!res) {
    std::fprintf(stderr, "fake browser: no answer from %s\n", origin.c_str());
    return 1;
  }
  const std::string location = res->get_header_value("Location");
  if (res->status / 100 != 3 || location.empty()) return 0;  // a page to show: nothing to do
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(location.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "fake browser: cannot open the link: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}
