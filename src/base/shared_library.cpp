/*
 * Loads a library at run time and gathers the functions looked up in it. open() yields the object
 * that owns the handle, and each lookup through symbol() may note a missing name, which complete()
 * turns into an error. Call complete() after the last bind() and before using a bound slot.
 */
#include "base/shared_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <utility>

#include "base/result.h"

namespace tavrik {

Result<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() clears its message as it returns it, so it is called once and its answer kept.
    const char* reason = dlerror();
    return std::unexpected(fmt::format("cannot load {}: {}", soname, reason ? reason : "unknown"));
  }
  return SharedLibrary(handle, soname);
}

SharedLibrary::SharedLibrary(void* handle, std::string soname)
    : handle_(handle), soname_(std::move(soname)) {}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      soname_(std::move(other.soname_)),
      missing_(std::move(other.missing_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    soname_ = std::move(other.soname_);
    missing_ = std::move(other.missing_);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) {
  // glibc takes a null handle as "search the whole process", so a moved-from object must not reach
  // dlsym.
  void* found = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
  if (found == nullptr && missing_.empty()) missing_ = name;
  return found;
}

Result<void, std::string> SharedLibrary::complete() const {
  if (missing_.empty()) return {};
  return std::unexpected(fmt::format("{} has no function {}", soname_, missing_));
}

}  // namespace tavrik
