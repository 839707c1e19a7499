/*
 * Builds the application context in one pass from a set of constants, which are either the
 * defaults or values a caller passes in. The two texts that can be malformed, the development
 * server URL and the version, are parsed first, and the first failure is returned before anything
 * else is assembled. The API base URL feeds both the content security policy and the updater
 * endpoint, so the two cannot disagree about the server.
 */
#include "context/app_context.h"

#include <charconv>

#include "base/result.h"
#include "context/endpoints.h"
#include "context/global_api_scripts.h"
#include "context/security_policy.h"

namespace tavrik {

// The version and development URL come from the struct's own initialisers. The API base URL may
// come from the environment at this moment, so a later change of the variable does not reach a
// context already built.
ContextConstants default_context_constants() {
  ContextConstants constants;
  constants.api_base_url = api_base_url();
  constants.updater_public_key = updater_public_key();
  return constants;
}

Result<DevServerUrl, std::string> parse_dev_server_url(std::string_view text) {
  auto invalid = [&] { return std::unexpected("invalid URL \"" + std::string(text) + "\""); };
  DevServerUrl url;
  // The scheme is compared exactly, so "HTTP" in capitals is refused.
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return invalid();
  url.scheme = std::string(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return invalid();
  std::string_view rest = text.substr(colon + 3);

  // Without a slash, substr(0, npos) takes the whole rest as the authority and the path becomes
  // "/". A query placed directly after the host stays in the authority and fails the character
  // check below.
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  url.port = url.scheme == "http" ? 80 : 443;

  std::size_t port_colon = authority.rfind(':');
  std::string_view host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    // The scheme's default port stays when no port is written. For "localhost:1420" the parser
    // must stop exactly at the end with 1420; "80x" stops early, "65536" overflows 16 bits, and an
    // empty port after the colon fails too.
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), url.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size()) return invalid();
  }
  if (host.empty()) return invalid();
  // Splitting at the last colon leaves any earlier one in the host, so "a:b:80" is refused here,
  // as are user information and bracketed IPv6 addresses.
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-';
    if (!ok) return invalid();
  }
  url.host = std::string(host);
  return url;
}

// Plain concatenation: the path begins with "/", so the base must not end with one. The
// double-brace placeholders stay in the result unexpanded.
std::string update_endpoint_template(std::string_view api_base_url) {
  return std::string(api_base_url) + std::string(kUpdateEndpointPath);
}

namespace {

PluginSettings plugin_settings(const ContextConstants& constants) {
  PluginSettings plugins = Json::object();
  plugins["deep-link"] = {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}},
                          {"mobile", Json::array()}};
  plugins["shell"] = {{"open", true}};
  plugins["updater"] = {{"active", true},
                        {"endpoints", {update_endpoint_template(constants.api_base_url)}},
                        {"pubkey", constants.updater_public_key}};
  return plugins;
}

}  // namespace

Result<AppContext, std::string> build_app_context(const ContextConstants& constants) {
  // When both texts are bad, the caller sees the URL's message.
  auto dev_url = TRY(parse_dev_server_url(constants.dev_server_url));
  auto version = TRY(parse_semantic_version(constants.version_text));

  ShellConfig config{
      .product_name = std::string(kProductName),
      .version = constants.version_text,
      .identifier = std::string(kAppIdentifier),
      .windows = window_defs(),
      .csp = content_security_policy(constants.api_base_url),
      .with_global_api = true,
      .frontend_dist = "../dist",
      .dev_url = std::move(dev_url),
      .bundle_icons = {"icons/icon.ico", "icons/icon.png"},
      .plugins = plugin_settings(constants),
  };
  PackageMeta package{
      .name = std::string(kProductName),
      .version = std::move(version),
      .authors = "you",
      .description = "Tavrik - Voice Dictation",
      .short_name = "tavrik",
  };
  // Only the address of the asset table is stored, so the table must outlive the context.
  return AppContext{
      .config = std::move(config),
      .assets = &embedded_assets(),
      .default_window_icon = embedded_window_icon(),
      .package = std::move(package),
      .permissions = build_permission_table(),
      .global_api_scripts = global_api_scripts(),
  };
}

Result<AppContext, std::string> build_app_context() {
  return build_app_context(default_context_constants());
}

Result<AppContext, std::string> context_thread_main() { return build_app_context(); }

}  // namespace tavrik
