#include "platform/linux/system/desktop_entry_linux.h"

#include <glib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "base/ignore.h"
#include "base/result.h"
#include "platform/desktop_entry.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

namespace fs = std::filesystem;

namespace {

using KeyFilePtr = std::unique_ptr<GKeyFile, ReleaseWith<&g_key_file_unref>>;

constexpr const char* kGroup = "Desktop Entry";
// Written by versions that had no launcher entry of their own.
constexpr std::string_view kOldUrlHandler = "tavrik-url-handler.desktop";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Leaves a file that already holds `bytes` untouched: desktops rebuild their menus and indexes
// whenever an entry changes.
Result<void, std::string> write_if_changed(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == bytes) return {};
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
  GError* raw = nullptr;
  if (!g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &raw)) {
    GErrorPtr error(raw);
    return std::unexpected("cannot write " + path.string() + ": " + error->message);
  }
  return {};
}

std::string key_file_text(GKeyFile* file) {
  GCharPtr data(g_key_file_to_data(file, nullptr, nullptr));
  return data.get();
}

KeyFilePtr application_entry(std::string_view name, const fs::path& executable) {
  KeyFilePtr entry(g_key_file_new());
  g_key_file_set_string(entry.get(), kGroup, "Type", "Application");
  g_key_file_set_string(entry.get(), kGroup, "Name", std::string(name).c_str());
  g_key_file_set_string(entry.get(), kGroup, "Exec", desktop_exec_line(executable).c_str());
  g_key_file_set_boolean(entry.get(), kGroup, "Terminal", FALSE);
  return entry;
}

}  // namespace

std::string desktop_exec_line(const fs::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\" %u";
}

Result<void, std::string> install_desktop_identity(const DesktopIdentity& identity) {
  const fs::path data = g_get_user_data_dir();
  const fs::path applications = data / "applications";
  const std::string mime = "x-scheme-handler/" + identity.url_scheme;
  const std::string desktop_id = identity.app_id + ".desktop";

  for (const DesktopIdentity::Icon& icon : identity.icons) {
    const std::string size = std::to_string(icon.size) + "x" + std::to_string(icon.size);
    TRY(write_if_changed(
        data / "icons/hicolor" / size / "apps" / (identity.app_id + ".png"),
        std::string_view(reinterpret_cast<const char*>(icon.png.data()), icon.png.size())));
  }

  KeyFilePtr launcher = application_entry(identity.name, identity.executable);
  g_key_file_set_string(launcher.get(), kGroup, "Comment", "Voice dictation into any application");
  g_key_file_set_string(launcher.get(), kGroup, "Icon", identity.app_id.c_str());
  g_key_file_set_string(launcher.get(), kGroup, "Categories", "Utility;Accessibility;");
  g_key_file_set_string(launcher.get(), kGroup, "MimeType", (mime + ";").c_str());
  g_key_file_set_string(launcher.get(), kGroup, "StartupWMClass", identity.app_id.c_str());
  TRY(write_if_changed(applications / desktop_id, key_file_text(launcher.get())));

  const std::string cancel_id = cancel_shortcuts_app_id(identity.app_id);
  KeyFilePtr cancel = application_entry(identity.name + " (cancel key)", identity.executable);
  g_key_file_set_string(cancel.get(), kGroup, "Icon", identity.app_id.c_str());
  g_key_file_set_boolean(cancel.get(), kGroup, "NoDisplay", TRUE);
  TRY(write_if_changed(applications / (cancel_id + ".desktop"), key_file_text(cancel.get())));

  std::error_code ec;
  fs::remove(applications / kOldUrlHandler, ec);

  // Keep every other association of the user's file; only our scheme's default changes.
  const fs::path mimeapps = fs::path(g_get_user_config_dir()) / "mimeapps.list";
  KeyFilePtr defaults(g_key_file_new());
  ignore_failure(g_key_file_load_from_file(defaults.get(), mimeapps.c_str(),
                                           static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS |
                                                                      G_KEY_FILE_KEEP_TRANSLATIONS),
                                           nullptr) != FALSE,
                 "a file that is missing or unreadable starts empty");
  g_key_file_set_string(defaults.get(), "Default Applications", mime.c_str(), desktop_id.c_str());
  return write_if_changed(mimeapps, key_file_text(defaults.get()));
}

}  // namespace tavrik::platform
