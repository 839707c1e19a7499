#pragma once
// The application context: the one record the desktop shell is built with. It is made from
// constants once per process, on the start-up thread, and read-only afterwards, so the shell's
// threads may read it without locking.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "context/app_version.h"
#include "context/asset_table.h"
#include "context/permissions.h"
#include "context/semantic_version.h"
#include "context/window_defs.h"

namespace tavrik {

inline constexpr std::string_view kProductName = "Tavrik";
inline constexpr std::string_view kAppIdentifier = "com.tavrik.app";
inline constexpr std::string_view kDeepLinkScheme = "tavrik";
// The front-end development server; development builds only, the application never contacts it.
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";
inline constexpr std::string_view kUpdateEndpointPath =
    "/api/updates/{{target}}/{{arch}}/{{current_version}}";

struct DevServerUrl {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

// Plugin key -> its settings: exactly "deep-link", "shell" and "updater".
using PluginSettings = Json;

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDef> windows;  // overlay, then settings
  std::string csp;
  bool with_global_api = true;
  std::string frontend_dist;              // build time only
  DevServerUrl dev_url;                   // development builds only
  std::vector<std::string> bundle_icons;  // packaging only
  PluginSettings plugins;
};

struct PackageMeta {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct AppContext {
  ShellConfig config;
  const AssetTable* assets = nullptr;  // the embedded table, never copied
  std::span<const unsigned char, kWindowIconBytes> default_window_icon;
  PackageMeta package;
  PermissionTable permissions;
  std::vector<std::string_view> global_api_scripts;  // 5 scripts, in injection order
};

// The values the record is built from. The defaults are the build's constants and endpoint
// settings; tests pass others.
struct ContextConstants {
  std::string version_text{kAppVersion};
  std::string dev_server_url{kDevServerUrl};
  std::string api_base_url;
  std::string updater_public_key;
};
ContextConstants default_context_constants();

// Parses an absolute http(s) URL of the form scheme://host[:port][/path].
Result<DevServerUrl, std::string> parse_dev_server_url(std::string_view text);

// The only release-manifest address: the API base URL followed by the updates path.
std::string update_endpoint_template(std::string_view api_base_url);

// Fails only when the version text or the development server URL does not parse; the start-up
// thread then fails and the process ends with status 101.
Result<AppContext, std::string> build_app_context(const ContextConstants& constants);
Result<AppContext, std::string> build_app_context();

// The body of the start-up thread that builds the context.
Result<AppContext, std::string> context_thread_main();

}  // namespace tavrik
