#pragma once
// A platform::UrlOpener double: records every URL, or fails with a given error. Thread-safe.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/url_opener.h"

namespace tavrik::testing {

class FakeUrlOpener : public platform::UrlOpener {
 public:
  Result<void, std::string> open(std::string_view url) override;

  std::vector<std::string> opened() const;
  // From now on open fails with this error (nullopt: succeeds again) and records nothing.
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> error_;
};

}  // namespace tavrik::testing
