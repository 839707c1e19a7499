#pragma once
// The return type of everything that can fail: a std::expected whose value or error must be looked
// at. GCC 12's std::expected is not [[nodiscard]], so a dropped result would compile silently.
#include <expected>
#include <string>
#include <utility>

namespace tavrik {

template <class T, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  // A plain expected (from code that builds one directly) becomes a Result.
  Result(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}

  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const std::expected<T, E>&>(a) == static_cast<const std::expected<T, E>&>(b);
  }
};

}  // namespace tavrik

// Evaluates a Result and yields its value, or returns its error from the enclosing function. A
// temporary is moved from; a named result is copied and left as it was.
#define TRY(...)                                                                        \
  ({                                                                                    \
    auto&& try_result_ = (__VA_ARGS__);                                                 \
    if (!try_result_) {                                                                 \
      return std::unexpected(std::forward<decltype(try_result_)>(try_result_).error()); \
    }                                                                                   \
    std::forward<decltype(try_result_)>(try_result_).value();                           \
  })
