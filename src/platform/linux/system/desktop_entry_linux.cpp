#include "platform/linux/system/desktop_entry_linux.h"

#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "base/file_read.h"
#include "base/ignore.h"
#include "base/result.h"
#include "platform/desktop_entry.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

namespace fs = std::filesystem;

namespace {

using KeyFilePtr = std::unique_ptr<GKeyFile, ReleaseWith<&g_key_file_unref>>;

constexpr const char* kGroup = "Desktop Entry";
constexpr const char* kDefaultsGroup = "Default Applications";
// Written by versions that had no launcher entry of their own.
constexpr std::string_view kOldUrlHandler = "tavrik-url-handler.desktop";
// Far above any entry, icon or list of defaults: a larger file there is not one of them.
constexpr std::size_t kMaxDesktopFileBytes = 1024 * 1024;
// GLib's parse errors quote the offending line, which may be as long as the file.
constexpr std::size_t kMaxReasonBytes = 200;

// A file about to be written: where the bytes go, and what it holds now.
struct Found {
  fs::path target;                     // the path itself, or the file its link names
  std::optional<std::string> content;  // nullopt: nothing there yet
};

// What is at `path`, or why it must be left alone: anything but a regular file (a folder, a pipe,
// a device, a link to one of those or to nothing) or a file larger than any of ours.
Result<Found, std::string> look_at(const fs::path& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno == ENOENT) return Found{path, std::nullopt};
    return std::unexpected(std::system_category().message(errno));
  }
  fs::path target = path;
  if (S_ISLNK(link.st_mode)) {
    // Dotfile managers link the user's files into a folder of their own: the link stays, and
    // the file it names is the one that changes.
    std::error_code ec;
    target = fs::canonical(path, ec);
    if (ec) return std::unexpected("a link to nothing: " + ec.message());
  }
  auto content = read_existing_file(target, kMaxDesktopFileBytes);
  if (!content) return std::unexpected(std::string("removed while it was read"));
  if (!*content) return std::unexpected(content->error());
  return Found{std::move(target), std::move(**content)};
}

Result<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  }
  GError* raw = nullptr;
  if (!g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &raw)) {
    GErrorPtr error(raw);
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), error->message));
  }
  return {};
}

std::string left_as_it_is(const fs::path& path, std::string_view reason) {
  return fmt::format("{} left as it is: {}", path.string(), reason);
}

// Puts `bytes` at `path` unless it holds them already: desktops rebuild their menus and indexes
// whenever an entry changes. The warning, when the file had to be left alone.
std::optional<std::string> install_file(const fs::path& path, std::string_view bytes) {
  auto found = look_at(path);
  if (!found) return left_as_it_is(path, found.error());
  if (found->content == bytes) return std::nullopt;
  if (auto written = write_file(found->target, bytes); !written) return written.error();
  return std::nullopt;
}

// At most kMaxReasonBytes of `text`, cut between two UTF-8 characters.
std::string shortened(std::string_view text) {
  if (text.size() <= kMaxReasonBytes) return std::string(text);
  std::size_t end = kMaxReasonBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

// Makes `desktop_id` the default for `mime` in the user's mimeapps.list. Every other line of the
// file is the user's: the file is rewritten only when it is missing or GLib (as the desktop
// itself does) reads it whole, and left byte for byte otherwise.
std::optional<std::string> register_default(const fs::path& path, std::string_view scheme,
                                            const std::string& mime,
                                            const std::string& desktop_id) {
  const auto not_registered = [&](std::string_view reason) {
    return fmt::format("{} left as it is ({}), so {}:// links do not open this application",
                       path.string(), reason, scheme);
  };
  auto found = look_at(path);
  if (!found) return not_registered(found.error());
  KeyFilePtr defaults(g_key_file_new());
  if (found->content) {
    GError* raw = nullptr;
    const auto flags =
        static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    if (!g_key_file_load_from_data(defaults.get(), found->content->data(), found->content->size(),
                                   flags, &raw)) {
      GErrorPtr error(raw);
      return not_registered("unreadable: " + shortened(error->message));
    }
    GCharPtr current(g_key_file_get_string(defaults.get(), kDefaultsGroup, mime.c_str(), nullptr));
    if (current && desktop_id == current.get()) return std::nullopt;
  }
  g_key_file_set_string(defaults.get(), kDefaultsGroup, mime.c_str(), desktop_id.c_str());
  GCharPtr text(g_key_file_to_data(defaults.get(), nullptr, nullptr));
  if (auto written = write_file(found->target, text.get()); !written) {
    return not_registered(written.error());
  }
  return std::nullopt;
}

// Only a file or a link of that name was ever ours to remove.
void remove_old_handler(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return;
  ignore_failure(::unlink(path.c_str()) == 0, "a handler left behind is only a duplicate");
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

DesktopFolders user_desktop_folders() {
  return {.data = g_get_user_data_dir(), .config = g_get_user_config_dir()};
}

std::vector<std::string> install_desktop_identity(const DesktopIdentity& identity,
                                                  const DesktopFolders& folders) {
  const fs::path applications = folders.data / "applications";
  const std::string mime = "x-scheme-handler/" + identity.url_scheme;
  const std::string desktop_id = identity.app_id + ".desktop";
  std::vector<std::string> warnings;
  const auto step = [&warnings](std::optional<std::string> warning) {
    if (warning) warnings.push_back(std::move(*warning));
  };

  for (const DesktopIdentity::Icon& icon : identity.icons) {
    const std::string size = std::to_string(icon.size) + "x" + std::to_string(icon.size);
    step(install_file(
        folders.data / "icons/hicolor" / size / "apps" / (identity.app_id + ".png"),
        std::string_view(reinterpret_cast<const char*>(icon.png.data()), icon.png.size())));
  }

  KeyFilePtr launcher = application_entry(identity.name, identity.executable);
  g_key_file_set_string(launcher.get(), kGroup, "Comment", "Voice dictation into any application");
  g_key_file_set_string(launcher.get(), kGroup, "Icon", identity.app_id.c_str());
  g_key_file_set_string(launcher.get(), kGroup, "Categories", "Utility;Accessibility;");
  g_key_file_set_string(launcher.get(), kGroup, "MimeType", (mime + ";").c_str());
  g_key_file_set_string(launcher.get(), kGroup, "StartupWMClass", identity.app_id.c_str());
  step(install_file(applications / desktop_id, key_file_text(launcher.get())));

  const std::string cancel_id = cancel_shortcuts_app_id(identity.app_id);
  KeyFilePtr cancel = application_entry(identity.name + " (cancel key)", identity.executable);
  g_key_file_set_string(cancel.get(), kGroup, "Icon", identity.app_id.c_str());
  g_key_file_set_boolean(cancel.get(), kGroup, "NoDisplay", TRUE);
  step(install_file(applications / (cancel_id + ".desktop"), key_file_text(cancel.get())));

  remove_old_handler(applications / kOldUrlHandler);
  step(register_default(folders.config / "mimeapps.list", identity.url_scheme, mime, desktop_id));
  return warnings;
}

}  // namespace tavrik::platform
