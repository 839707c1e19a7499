// The credential store of a platform without one: every call fails, so tokens are never kept
// anywhere in its place.
#include "base/result.h"
#include "platform/credential_store.h"

namespace tavrik::platform {

namespace {

constexpr const char* kUnavailable = "Credential store unavailable";

class UnavailableCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>, std::string> read(std::string_view,
                                                       std::string_view) override {
    return std::unexpected(kUnavailable);
  }
  Result<void, std::string> write(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(kUnavailable);
  }
  Result<void, std::string> remove(std::string_view, std::string_view) override {
    return std::unexpected(kUnavailable);
  }
};

}  // namespace

std::unique_ptr<CredentialStore> unavailable_credential_store() {
  return std::make_unique<UnavailableCredentialStore>();
}

}  // namespace tavrik::platform
