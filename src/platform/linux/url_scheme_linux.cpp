/*
 * Makes this program the user's handler for a URL scheme by writing two key files: a hidden
 * desktop entry under the user data directory, and the scheme's default in `mimeapps.list` under
 * the user config directory. Registration creates both directories, saves the entry, then saves
 * the default that refers to it by desktop id. A directory or file that cannot be written ends it
 * with an error naming the path, and what was already written stays.
 */
#include <glib.h>

#include <memory>
#include <system_error>

#include "base/ignore.h"
#include "base/result.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/url_scheme.h"

namespace tavrik::platform {

namespace fs = std::filesystem;

namespace {

using KeyFilePtr = std::unique_ptr<GKeyFile, ReleaseWith<&g_key_file_unref>>;

Result<void, std::string> save(GKeyFile* file, const fs::path& path) {
  GError* raw = nullptr;
  if (!g_key_file_save_to_file(file, path.c_str(), &raw)) {
    GErrorPtr error(raw);
    return std::unexpected("cannot write " + path.string() + ": " +
                           (error ? error->message : "unknown error"));
  }
  return {};
}

}  // namespace

// Quotes the path for an `Exec` key: a backslash goes before characters special inside double
// quotes, and `%` is doubled because it starts a field code. `/opt/a$b/50%` becomes
// `"/opt/a\$b/50%%" %u`, where the last `%u`, outside the quotes, is replaced by the URL at
// launch.
std::string desktop_exec_line(const fs::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\" %u";
}

Result<void, std::string> register_url_scheme(std::string_view scheme, const fs::path& executable) {
  const fs::path applications = fs::path(g_get_user_data_dir()) / "applications";
  const fs::path config = g_get_user_config_dir();
  std::error_code ec;
  // A directory that already exists leaves `ec` clear, so registering again passes.
  fs::create_directories(applications, ec);
  if (ec) return std::unexpected("cannot create " + applications.string() + ": " + ec.message());
  fs::create_directories(config, ec);
  if (ec) return std::unexpected("cannot create " + config.string() + ": " + ec.message());

  const std::string mime = "x-scheme-handler/" + std::string(scheme);
  KeyFilePtr entry(g_key_file_new());
  const char* group = "Desktop Entry";
  g_key_file_set_string(entry.get(), group, "Type", "Application");
  g_key_file_set_string(entry.get(), group, "Name", "Tavrik");
  g_key_file_set_string(entry.get(), group, "Exec", desktop_exec_line(executable).c_str());
  g_key_file_set_string(entry.get(), group, "MimeType", (mime + ";").c_str());
  g_key_file_set_boolean(entry.get(), group, "NoDisplay", TRUE);
  g_key_file_set_boolean(entry.get(), group, "Terminal", FALSE);
  // The entry goes first, so a failed write here leaves the user's current default untouched.
  if (auto saved = save(entry.get(), applications / kUrlHandlerDesktopId); !saved) return saved;

  // Keep every other association of the user's file; only our scheme's default changes.
  const fs::path mimeapps = config / "mimeapps.list";
  KeyFilePtr defaults(g_key_file_new());
  ignore_failure(g_key_file_load_from_file(defaults.get(), mimeapps.c_str(),
                                           static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS |
                                                                      G_KEY_FILE_KEEP_TRANSLATIONS),
                                           nullptr) != FALSE,
                 "a file that is missing or unreadable starts empty");
  g_key_file_set_string(defaults.get(), "Default Applications", mime.c_str(),
                        std::string(kUrlHandlerDesktopId).c_str());
  return save(defaults.get(), mimeapps);
}

}  // namespace tavrik::platform
