#pragma once
// The content security policy of the page and the shell's answer to a request for an asset on the
// application's own origin. Pure functions over the asset table; safe from any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "context/asset_table.h"

namespace tavrik {

// The scheme and origin from which the windows load the page, and the origin in which the page
// reaches the shell's IPC endpoint.
inline constexpr std::string_view kAppScheme = "tavrik-app";
inline constexpr std::string_view kAppOrigin = "tavrik-app://localhost";
inline constexpr std::string_view kAppPageUrl = "tavrik-app://localhost/index.html";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

inline constexpr std::string_view kScriptNoncePlaceholder = "SCRIPT_NONCE_PLACEHOLDER";
inline constexpr std::string_view kStyleNoncePlaceholder = "STYLE_NONCE_PLACEHOLDER";

// The configured policy: the page's own origin for everything, plus the IPC origins and the API
// base URL for fetches.
std::string content_security_policy(std::string_view api_base_url);

struct CompletedPolicy {
  std::string policy;  // the text for the Content-Security-Policy header
  std::string page;    // the page with every nonce placeholder replaced
};

// Completes the policy for one page response: every nonce placeholder in the page gets a fresh
// nonce (8 bytes from the system's CSPRNG, written as an unsigned decimal), and script-src and
// style-src gain 'self', one 'nonce-N' source per nonce in order, then the page's hashes of that
// kind in order. Directives keep their order; one that is needed but missing is appended.
CompletedPolicy complete_policy(std::string_view policy, std::string page,
                                std::span<const PolicyHash> hashes);

struct AssetResponse {
  std::string key;        // the entry that answered
  std::string body;       // decompressed bytes (pages with their nonces filled in)
  std::string mime_type;  // Content-Type
  std::optional<std::string> content_security_policy;  // set for pages only
};

// Answers a request path of the application's origin: the path as a key, then with ".html", then
// with "/index.html", then "/index.html" itself. Fails only when the table cannot answer at all
// (no "/index.html") or an entry does not decompress.
Result<AssetResponse, std::string> serve_asset(const AssetTable& table, std::string_view policy,
                                               std::string_view request_path);

}  // namespace tavrik
