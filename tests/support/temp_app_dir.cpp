/*
 * Gives a test its own folder and registers it as the application's folder for the object's
 * lifetime. The file helpers resolve names against that folder, and reading or writing throws on
 * failure so that a broken fixture stops the test early.
 */
#include "support/temp_app_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/app_dir.h"

namespace tavrik::testing {

TempAppDir::TempAppDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrik-test-XXXXXX").string();
  // Throwing here leaves the override untouched, and the destructor does not run for an unfinished
  // object.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  set_app_dir_override(path_);
}

TempAppDir::~TempAppDir() {
  // The override is cleared before removal, so it never names a deleted folder.
  set_app_dir_override(std::nullopt);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempAppDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in error, so one check covers both steps.
  if (!out) throw std::runtime_error("cannot write fixture " + std::string(name));
}

std::string TempAppDir::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + std::string(name));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempAppDir::exists(std::string_view name) const {
  std::error_code ec;
  return std::filesystem::exists(file(name), ec);
}

std::vector<std::string> TempAppDir::names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting lets tests compare against a fixed list.
  std::ranges::sort(names);
  return names;
}

}  // namespace tavrik::testing
