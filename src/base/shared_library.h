#pragma once
// A shared library opened when it is first needed rather than by the dynamic linker at start-up,
// and its functions looked up by name. Closed when the object goes.
#include <string>

#include "base/result.h"

namespace tavrik {

class SharedLibrary {
 public:
  // `soname` as the dynamic linker finds it, e.g. "libmpg123.so.0".
  static Result<SharedLibrary, std::string> open(const char* soname);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // Sets `slot` to the function `name`, or to null, keeping the first missing name for complete().
  // F is the function's own type: decltype(library_function).
  template <typename F>
  void bind(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(symbol(name));
  }

  // An error naming the first function bind() did not find.
  Result<void, std::string> complete() const;

 private:
  explicit SharedLibrary(void* handle, std::string soname);
  void* symbol(const char* name);

  void* handle_ = nullptr;
  std::string soname_;
  std::string missing_;
};

}  // namespace tavrik
