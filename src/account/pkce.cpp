/*
 * Starts a browser sign-in: draws a random verifier and state, keeps both in the pending slot, and
 * opens a page URL that carries the state and only a hash of the verifier. The slot is the one
 * piece of shared state; login() fills it and the callback handling empties it. It must be filled
 * before the browser opens, or a quick return would find nothing pending.
 */
#include "account/pkce.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <utility>

#include "base/log.h"
#include "base/result.h"

namespace tavrik {

void PendingSignIn::replace(PendingPkce pending) {
  // An earlier sign-in still waiting is dropped, so its late callback will no longer match the
  // state.
  slot_.with([&](std::optional<PendingPkce>& slot) { slot = std::move(pending); });
}

std::optional<PendingPkce> PendingSignIn::take() {
  // Reading and clearing happen under one lock, so of two simultaneous callbacks only one gets the
  // value.
  return slot_.with([](std::optional<PendingPkce>& slot) { return std::exchange(slot, {}); });
}

std::string random_pkce_text(std::size_t length) {
  // randombytes_uniform works before sodium_init too, only slower.
  [[maybe_unused]] static const bool ready = sodium_init() >= 0;
  std::string text(length, '\0');
  for (char& c : text) {
    // A plain byte modulo 66 would favour the first 58 characters, since 256 = 3 * 66 + 58;
    // randombytes_uniform has no such bias.
    c = kPkceCharset[randombytes_uniform(static_cast<std::uint32_t>(kPkceCharset.size()))];
  }
  return text;
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  // 32 bytes encode to 43 characters, and the 44th place holds the NUL that ends the string built
  // below.
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                             sodium_base64_VARIANT_URLSAFE_NO_PADDING)>
      encoded{};
  sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(encoded.data());
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Without the cast, bytes from 0x80 up could be negative; "é" in UTF-8 becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string sign_in_url(std::string_view login_page_url, std::string_view challenge,
                        std::string_view state) {
  // The page address is inserted unencoded, so a trailing slash there would be doubled. The
  // redirect becomes "tavrik%3A%2F%2Fauth%2Fcallback".
  return fmt::format(
      "{}/auth/login?app_redirect={}&code_challenge={}&code_challenge_method=S256"
      "&state={}",
      login_page_url, percent_encode(kAuthCallbackUrl), percent_encode(challenge),
      percent_encode(state));
}

PkceParams generate_pkce_params(PendingSignIn& pending) {
  PendingPkce fresh;
  fresh.verifier = random_pkce_text(kVerifierLength);
  fresh.state = random_pkce_text(kStateLength);
  // The state is copied before fresh is moved into the slot; the verifier is left out of what
  // callers receive.
  PkceParams params{code_challenge(fresh.verifier), fresh.state};
  pending.replace(std::move(fresh));
  log::info("PKCE params generated (challenge={}, state={}...)", params.challenge.substr(0, 8),
            params.state.substr(0, 8));
  return params;
}

Result<std::string, std::string> login(PendingSignIn& pending, platform::UrlOpener& opener,
                                       std::string_view login_page_url) {
  const PkceParams params = generate_pkce_params(pending);
  std::string url = sign_in_url(login_page_url, params.challenge, params.state);
  if (auto opened = opener.open(url); !opened) {
    return std::unexpected("Failed to open browser: " + opened.error());
  }
  return url;
}

}  // namespace tavrik
