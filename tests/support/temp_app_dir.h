#pragma once
// A fresh temporary folder that app_dir() answers while the object lives; removed afterwards.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::testing {

class TempAppDir {
 public:
  TempAppDir();
  ~TempAppDir();
  TempAppDir(const TempAppDir&) = delete;
  TempAppDir& operator=(const TempAppDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

  // Whole-file helpers for fixtures.
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;
  // The names in the folder (not below it), sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace tavrik::testing
