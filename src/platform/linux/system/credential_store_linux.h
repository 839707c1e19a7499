#pragma once
// The credential store over the Secret Service (gnome-keyring, KWallet) through libsecret: one
// item per (service, account) in the default collection, its attributes "service" and "account",
// the secret stored as UTF-8 text. Calls are synchronous D-Bus round trips: never make them on
// the main thread.
#include "base/result.h"
#include "platform/credential_store.h"

namespace tavrik::platform {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>, std::string> read(std::string_view service,
                                                       std::string_view account) override;
  Result<void, std::string> write(std::string_view service, std::string_view account,
                                  std::string_view secret) override;
  Result<void, std::string> remove(std::string_view service, std::string_view account) override;
};

}  // namespace tavrik::platform
