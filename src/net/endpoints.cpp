#include "net/endpoints.h"

#include <cstdlib>

#include "build_config.h"

namespace tavrik {
namespace {

std::string setting(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(built_in);
}

}  // namespace

std::string api_base_url() { return setting("TAVRIK_API_BASE_URL", build::kApiBaseUrl); }
std::string auth_base_url() { return setting("TAVRIK_AUTH_BASE_URL", build::kAuthBaseUrl); }
std::string login_page_url() { return setting("TAVRIK_LOGIN_PAGE_URL", build::kLoginPageUrl); }
std::string auth_api_key() { return setting("TAVRIK_AUTH_API_KEY", build::kAuthApiKey); }

// The key that updates are verified against is an integrity constant: letting the environment
// replace it would let whoever sets it install their own signed packages.
std::string updater_public_key() { return build::kUpdaterPublicKey; }

}  // namespace tavrik
