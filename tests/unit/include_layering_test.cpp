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

// The folder of a path below src/ ("platform/linux" for the Linux code, "" for src/main.cpp).
std::string folder_of(const fs::path& relative) {
  const std::string text = relative.generic_string();
  if (text.starts_with("platform/linux/")) return "platform/linux";
  const auto slash = text.find('/');
  return slash == std::string::npos ? "" : text.substr(0, slash);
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
    ASSERT_TRUE(kRanks.contains(from)) << "a folder without a rank: " << from;
    ASSERT_TRUE(kRanks.contains(to)) << include.file << " includes " << include.header;
    EXPECT_LT(kRanks.at(to), kRanks.at(from)) << include.file << " includes " << include.header;
    // The Linux code is reached only through the interfaces and the platform's open_desktop.
    EXPECT_NE(to, "platform/linux") << include.file << " includes " << include.header;
  }
}

TEST(IncludeLayering, PlatformHeadersStayInThePlatformFolder) {
  const std::regex platform_header(
      R"(^(gtk|gdk|gdk-pixbuf|glib|gio|webkit2|X11|pulse|libsecret|libayatana-appindicator)/|^glib\.h$)");
  for (const Include& include : includes_of_src()) {
    if (!include.angled || folder_of(include.file) == "platform/linux") continue;
    EXPECT_FALSE(std::regex_search(include.header, platform_header))
        << include.file << " includes <" << include.header << ">";
  }
}

// A declaration alone would let a folder hold a type of a folder above it without including it:
// every type a file declares without defining is defined in its own folder.
TEST(IncludeLayering, DeclaredTypesAreDefinedInTheirOwnFolder) {
  const fs::path src = fs::path(TAVRIK_SOURCE_DIR) / "src";
  const std::regex declaration(R"(^(?:struct|class)\s+(\w+)\s*;)");
  const std::regex definition(R"(^\s*(?:struct|class)\s+(\w+)\b[^;()]*(?:\{|:[^:]))");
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
  for (const auto& [folder, names] : declared_in) {
    for (const std::string& name : names) {
      EXPECT_TRUE(defined_in[folder].contains(name))
          << name << " is declared in " << folder << "/ but defined elsewhere";
    }
  }
}

}  // namespace
}  // namespace tavrik
