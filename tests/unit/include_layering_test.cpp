// The folders of src/ are layered: a file includes headers of its own folder and of folders below
// it only, each named with its folder, and the toolkit, X11, audio server and keyring headers only
// inside platform/linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tavrik {
namespace {

namespace fs = std::filesystem;

// Lower numbers sit lower. Folders of one rank (audio and account) do not include each other;
// nothing outside platform/linux includes it (checked apart).
const std::map<std::string, int> kRanks = {
    {"base", 0},           {"net", 1},       {"context", 2}, {"platform", 3},
    {"platform/linux", 4}, {"infra", 5},     {"core", 6},    {"audio", 7},
    {"account", 7},        {"dictation", 8}, {"app", 9},
};

// The Linux code sits in one folder per technology, each including only its own headers, those of
// common/ and the ones listed; desktop_linux.cpp, in platform/linux itself, includes them all.
const std::map<std::string, std::set<std::string>> kLinuxFolders = {
    {"common", {}},
    {"gtk", {"common", "x11"}},  // an X11 overlay refuses the focus
    {"x11", {"common"}},
    {"wayland", {"common"}},
    {"portal", {"common", "system"}},  // the portal knows us by our launcher entry
    {"dbus", {"common", "x11"}},       // the tray falls back to an X11 icon
    {"pulse", {}},
    {"system", {"common"}},
    {"instance", {}},  // built into the launcher alone as well
};

bool in_linux(const std::string& folder) { return folder.starts_with("platform/linux"); }

// The folder of a path below src/ ("platform/linux/gtk" for the Linux shell, "platform/linux" for
// desktop_linux.cpp, "" for src/main.cpp).
std::string folder_of(const fs::path& relative) {
  const std::string text = relative.generic_string();
  if (text.starts_with("platform/linux/")) {
    const std::string rest = text.substr(std::string("platform/linux/").size());
    const auto slash = rest.find('/');
    return slash == std::string::npos ? "platform/linux"
                                      : "platform/linux/" + rest.substr(0, slash);
  }
  const auto slash = text.find('/');
  return slash == std::string::npos ? "" : text.substr(0, slash);
}

// The rank of a folder; the Linux folders share one.
std::string ranked(const std::string& folder) {
  return in_linux(folder) ? "platform/linux" : folder;
}

// Whether a file of Linux folder `from` may include a header of Linux folder `to` (both full
// folder names below src/).
bool linux_may_include(const std::string& from, const std::string& to) {
  if (from == "platform/linux") return true;
  if (to == "platform/linux") return false;
  const std::string prefix = "platform/linux/";
  const auto rules = kLinuxFolders.find(from.substr(prefix.size()));
  return rules != kLinuxFolders.end() && rules->second.contains(to.substr(prefix.size()));
}

struct Include {
  fs::path file;
  std::string header;
  bool angled;
};

std::vector<Include> includes_of_src() {
  const fs::path src = fs::path(TAVRIK_SOURCE_DIR) / "src";
  const std::regex directive(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (std::regex_search(line, match, directive)) {
        found.push_back({fs::relative(entry.path(), src), match[2].str(), match[1].str() == "<"});
      }
    }
  }
  return found;
}

TEST(IncludeLayering, NoFolderIncludesOneAboveItOrBesideIt) {
  const std::vector<Include> includes = includes_of_src();
  ASSERT_GT(includes.size(), 100u) << "the sources were not found under " << TAVRIK_SOURCE_DIR;
  for (const Include& include : includes) {
    if (include.angled) continue;
    // A header named without its folder would escape the ranks: the build's own include path
    // (generated headers among them) makes such a name resolve from any folder.
    EXPECT_NE(include.header.find('/'), std::string::npos)
        << include.file << " includes \"" << include.header << "\" without its folder";
    if (include.header.find('/') == std::string::npos) continue;
    const std::string from = folder_of(include.file);
    const std::string to = folder_of(include.header);
    if (from.empty() || from == to) continue;  // main.cpp sits on top
    if (in_linux(from) && in_linux(to)) {
      EXPECT_TRUE(linux_may_include(from, to)) << include.file << " includes " << include.header;
      continue;
    }
    ASSERT_TRUE(kRanks.contains(ranked(from))) << "a folder without a rank: " << from;
    ASSERT_TRUE(kRanks.contains(ranked(to))) << include.file << " includes " << include.header;
    EXPECT_LT(kRanks.at(ranked(to)), kRanks.at(ranked(from)))
        << include.file << " includes " << include.header;
    // The Linux code is reached only through the interfaces and the platform's open_desktop.
    EXPECT_FALSE(in_linux(to)) << include.file << " includes " << include.header;
  }
}

TEST(IncludeLayering, EveryLinuxFileSitsInAKnownFolder) {
  const fs::path linux_dir = fs::path(TAVRIK_SOURCE_DIR) / "src" / "platform" / "linux";
  for (const auto& entry : fs::recursive_directory_iterator(linux_dir)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string folder =
        folder_of(fs::relative(entry.path(), linux_dir.parent_path().parent_path()));
    if (folder == "platform/linux") continue;
    EXPECT_TRUE(kLinuxFolders.contains(folder.substr(std::string("platform/linux/").size())))
        << entry.path() << " is in a folder the rules do not know";
  }
}

TEST(IncludeLayering, PlatformHeadersStayInThePlatformFolder) {
  const std::regex platform_header(
      R"(^(gtk|gdk|gdk-pixbuf|glib|gio|webkit2|X11|pulse|libsecret|libayatana-appindicator)/|^glib\.h$)");
  for (const Include& include : includes_of_src()) {
    if (!include.angled || in_linux(folder_of(include.file))) continue;
    EXPECT_FALSE(std::regex_search(include.header, platform_header))
        << include.file << " includes <" << include.header << ">";
  }
}

// A declaration alone would let a folder hold a type of a folder above it without including it:
// every type a file declares without defining is defined in its own folder.
TEST(IncludeLayering, DeclaredTypesAreDefinedInTheirOwnFolder) {
  const fs::path src = fs::path(TAVRIK_SOURCE_DIR) / "src";
  const std::regex declaration(R"(^\s*(?:struct|class)\s+(\w+)\s*;)");
  // A nested type is defined as Outer::Inner.
  const std::regex definition(R"(^\s*(?:struct|class)\s+(?:\w+::)*(\w+)\b[^;()]*(?:\{|:[^:]))");
  std::map<std::string, std::vector<std::string>> declared_in;  // folder -> names
  std::map<std::string, std::set<std::string>> defined_in;      // folder -> names
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string folder = folder_of(fs::relative(entry.path(), src));
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (std::regex_search(line, match, declaration)) {
        declared_in[folder].push_back(match[1].str());
      } else if (std::regex_search(line, match, definition)) {
        defined_in[folder].insert(match[1].str());
      }
    }
  }
  // A platform class may keep its private part (Impl) in the Linux code that implements it.
  std::set<std::string> defined_in_linux;
  for (const auto& [folder, names] : defined_in) {
    if (in_linux(folder)) defined_in_linux.insert(names.begin(), names.end());
  }
  for (const auto& [folder, names] : declared_in) {
    for (const std::string& name : names) {
      const bool implemented =
          folder == "platform" && name == "Impl" && defined_in_linux.contains(name);
      EXPECT_TRUE(defined_in[folder].contains(name) || implemented)
          << name << " is declared in " << folder << "/ but defined elsewhere";
    }
  }
}

}  // namespace
}  // namespace tavrik
