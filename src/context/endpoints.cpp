#include "context/endpoints.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "base/log.h"
#include "context/build_config.h"

namespace tavrik {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool is_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_loopback_host(std::string_view host) {
  if (equals_ignoring_case(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

// The authority of an http URL names this machine: 127.0.0.0/8, [::1] or localhost, with an
// optional port. Anything unusual (user information, other characters) is refused rather than
// second-guessed against how the HTTP layer would read it.
bool is_loopback_authority(std::string_view authority) {
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const std::string address(authority.substr(1, close - 1));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1 || !IN6_IS_ADDR_LOOPBACK(&v6)) {
      return false;
    }
    const std::string_view after = authority.substr(close + 1);
    return after.empty() || (after.starts_with(':') && is_port(after.substr(1)));
  }
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos && !is_port(authority.substr(colon + 1))) return false;
  return is_loopback_host(authority.substr(0, colon));
}

// Warns once for each refused value of a variable.
void warn_ignored(const char* variable, const std::string& value) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::string>> warned;
  std::lock_guard lock(mutex);
  if (!warned.emplace(variable, value).second) return;
  // The value itself is not shown: it may carry credentials.
  log::error(
      "WARNING: {} ignored: an endpoint may be overridden only with https, or with http to this "
      "machine (127.0.0.0/8, ::1, localhost)",
      variable);
}

std::string setting(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(built_in);
}

std::string url_setting(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return built_in;
  if (!endpoint_override_allowed(value)) {
    warn_ignored(variable, value);
    return built_in;
  }
  return value;
}

}  // namespace

bool endpoint_override_allowed(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, separator);
  const std::string_view rest = url.substr(separator + 3);
  if (equals_ignoring_case(scheme, "https")) return !rest.empty();
  if (!equals_ignoring_case(scheme, "http")) return false;
  return is_loopback_authority(rest.substr(0, rest.find_first_of("/?#")));
}

std::string api_base_url() { return url_setting("TAVRIK_API_BASE_URL", build::kApiBaseUrl); }
std::string auth_base_url() { return url_setting("TAVRIK_AUTH_BASE_URL", build::kAuthBaseUrl); }
std::string login_page_url() { return url_setting("TAVRIK_LOGIN_PAGE_URL", build::kLoginPageUrl); }
std::string auth_api_key() { return setting("TAVRIK_AUTH_API_KEY", build::kAuthApiKey); }

// The key that updates are verified against is an integrity constant: letting the environment
// replace it would let whoever sets it install their own signed packages.
std::string updater_public_key() { return build::kUpdaterPublicKey; }

}  // namespace tavrik
