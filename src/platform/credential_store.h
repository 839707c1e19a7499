#pragma once
// The desktop's credential store: one secret per (service, account) pair. Every call may block on
// a round trip to the store's daemon (and, with a locked store, on an unlock prompt), so callers
// run them off the main thread. The Linux implementation is
// platform/linux/libsecret_credential_store.h; tests use tests/support/fake_credential_store.h.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrik::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry's secret; nullopt when there is no such entry; an error when the store cannot be
  // asked.
  virtual Result<std::optional<std::string>, std::string> read(std::string_view service,
                                                               std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  virtual Result<void, std::string> write(std::string_view service, std::string_view account,
                                          std::string_view secret) = 0;
  // Removes the entry; removing an entry that does not exist succeeds.
  virtual Result<void, std::string> remove(std::string_view service, std::string_view account) = 0;
};

// A store for a platform without one: every call fails with "Credential store unavailable", so
// nothing is ever kept elsewhere in its place.
std::unique_ptr<CredentialStore> unavailable_credential_store();

}  // namespace tavrik::platform
