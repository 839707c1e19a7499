// The platform services of a platform that has none: they fail cleanly or answer nothing.
#include "platform/credential_store.h"
#include "platform/machine_identity.h"

namespace tavrik::platform {

namespace {

constexpr const char* kUnavailable = "Credential store unavailable";

// Holds no state and reports the same error from each operation. To TokenStore that is a failed
// read, so its load moves on to the legacy token file, and tokens it saves stay in its memory
// cache only.
class UnavailableCredentialStore final : public CredentialStore {
 public:
  // The failure side of the expected is used, not an empty optional, so "could not look" stays
  // distinct from "no entry".
  std::expected<std::optional<std::string>, std::string> read(std::string_view,
                                                              std::string_view) override {
    return std::unexpected(kUnavailable);
  }
  std::expected<void, std::string> write(std::string_view, std::string_view,
                                         std::string_view) override {
    return std::unexpected(kUnavailable);
  }
  std::expected<void, std::string> remove(std::string_view, std::string_view) override {
    return std::unexpected(kUnavailable);
  }
};

// These return types have no place for an error, so an unknown identifier is an empty string and
// callers must expect one.
class UnknownMachineIdentity final : public MachineIdentity {
 public:
  std::string system_uuid() override { return {}; }
  std::string processor_id() override { return {}; }
  std::string machine_guid() override { return {}; }
};

}  // namespace

std::shared_ptr<CredentialStore> unavailable_credential_store() {
  return std::make_shared<UnavailableCredentialStore>();
}

std::shared_ptr<MachineIdentity> unknown_machine_identity() {
  return std::make_shared<UnknownMachineIdentity>();
}

}  // namespace tavrik::platform
