#pragma once
// The service endpoints. Each is a build setting (CMake cache variable of the same name) that an
// environment variable TAVRIK_API_BASE_URL, TAVRIK_AUTH_BASE_URL, TAVRIK_LOGIN_PAGE_URL or
// TAVRIK_AUTH_API_KEY overrides at run time when it is set and not empty, so tests and a person can
// point a built binary at a local emulator. A URL override must pass endpoint_override_allowed;
// otherwise the build setting is used and one "WARNING: " line per refused value goes to
// standard error. Read on every call; safe from any thread.
#include <string>
#include <string_view>

namespace tavrik {

// https to any host, or plain http only to this machine (127.0.0.0/8, [::1] or localhost, any
// port): tokens, fingerprints and transcripts never cross a network unencrypted.
bool endpoint_override_allowed(std::string_view url);

std::string api_base_url();        // https base URL, no trailing "/"
std::string auth_base_url();       // authentication service base URL
std::string login_page_url();      // web sign-in page base URL (also the web site)
std::string auth_api_key();        // public API key of the authentication service
std::string updater_public_key();  // build setting only: never taken from the environment

}  // namespace tavrik
