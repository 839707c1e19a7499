/*
 * Builds the page's content security policy and answers asset requests from the embedded table.
 * serve_asset turns a request path into a table key, tries fallbacks until an entry matches and
 * decompresses it. A page then goes through complete_policy, which writes fresh nonces into the
 * page and the same nonces into the policy, so the two belong together and must be sent as a pair.
 * The policy is edited as a list of directives: parse_policy splits the text, add_sources extends
 * an entry, write_policy joins it again.
 */
#include "context/security_policy.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/result.h"

namespace tavrik {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = text.find_first_not_of(" \t\r\n\f", at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n\f", start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// Splits at each ';' and takes the first word of a piece as the directive's name. Blank pieces are
// skipped, so "a b; ;c;" gives a with source b, then c with no sources. The loop admits at ==
// size, where substr still yields an empty piece, and ends once at passes it.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t at = 0;
  while (at <= policy.size()) {
    std::size_t end = policy.find(';', at);
    if (end == std::string_view::npos) end = policy.size();
    std::vector<std::string> words = split_words(policy.substr(at, end - at));
    if (!words.empty()) {
      // The name is moved out first; the sources start at the second word, so the moved-from
      // string is not read again.
      Directive directive{std::move(words.front()), {}};
      directive.sources.assign(std::make_move_iterator(words.begin() + 1),
                               std::make_move_iterator(words.end()));
      directives.push_back(std::move(directive));
    }
    at = end + 1;
  }
  return directives;
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) out += ' ' + source;
  }
  return out;
}

// The nonce is 64 random bits in decimal, hence 1 to 20 digits that need no escaping in an HTML
// attribute or in the policy. The static makes sodium_init run once, on the first call.
std::string fresh_nonce() {
  // randombytes_buf also works before sodium_init, just less efficiently.
  [[maybe_unused]] static const bool sodium_ready = sodium_init() >= 0;
  std::uint64_t value = 0;
  randombytes_buf(&value, sizeof value);
  return std::to_string(value);
}

// Replaces each occurrence of the placeholder by its own fresh nonce; returns the nonces in order.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(fresh_nonce());
    page.replace(at, placeholder.size(), nonces.back());
    // Resumes after the inserted digits, because the nonce and the placeholder differ in length.
    at += nonces.back().size();
  }
  return nonces;
}

// Appends the nonces and the hashes of one kind to the directive called name. With nonce 42,
// "script-src 'self'" becomes "script-src 'self' 'nonce-42'".
void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string>& nonces, std::span<const PolicyHash> hashes,
                 PolicyHash::Kind kind) {
  std::vector<std::string> added;
  for (const std::string& nonce : nonces) added.push_back("'nonce-" + nonce + "'");
  for (const PolicyHash& hash : hashes) {
    if (hash.kind == kind) added.emplace_back(hash.token);
  }
  // With nothing to add, a missing directive must stay missing: creating it would stop default-src
  // from applying to that kind of resource.
  if (added.empty()) return;

  Directive* directive = nullptr;
  for (Directive& d : directives) {
    if (d.name == name) directive = &d;
  }
  // emplace_back may reallocate the vector, so the pointer is taken from its result; the vector
  // does not grow again while the pointer is in use.
  if (directive == nullptr) directive = &directives.emplace_back(Directive{std::string(name), {}});
  bool has_self = false;
  for (const std::string& source : directive->sources) has_self = has_self || source == "'self'";
  if (!has_self) directive->sources.emplace_back("'self'");
  directive->sources.insert(directive->sources.end(), added.begin(), added.end());
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// connect-src comes last in the literal, and ends with a space, so that the two addresses appended
// below become further sources of it.
std::string content_security_policy(std::string_view api_base_url) {
  std::string policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "data: blob:; font-src 'self' data:; connect-src 'self' ipc: ";
  policy += kIpcOrigin;
  policy += ' ';
  policy += api_base_url;
  return policy;
}

CompletedPolicy complete_policy(std::string_view policy, std::string page,
                                std::span<const PolicyHash> hashes) {
  std::vector<Directive> directives = parse_policy(policy);
  std::vector<std::string> script_nonces = fill_nonces(page, kScriptNoncePlaceholder);
  std::vector<std::string> style_nonces = fill_nonces(page, kStyleNoncePlaceholder);
  add_sources(directives, "script-src", script_nonces, hashes, PolicyHash::Kind::kScript);
  add_sources(directives, "style-src", style_nonces, hashes, PolicyHash::Kind::kStyle);
  return {write_policy(directives), std::move(page)};
}

Result<AssetResponse, std::string> serve_asset(const AssetTable& table, std::string_view policy,
                                               std::string_view request_path) {
  // One leading slash is dropped before the test for an empty path, so both "" and "/" ask for
  // index.html.
  std::string path(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Backslashes have become slashes by now, which can leave new leading ones: "/\a" is "/a" here
  // and ends as the key "/a". For a path of slashes alone the search gives npos and the whole path
  // is erased.
  path.erase(0, path.find_first_not_of('/'));
  const std::string key = "/" + path;

  // The exact key goes first. "/about" tries "/about", "/about.html", "/about/index.html" and then
  // "/index.html", so an unknown path gets the start page instead of an error.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 "/index.html"};
  const AssetEntry* entry = nullptr;
  for (const std::string& candidate : candidates) {
    if ((entry = table.find(candidate)) != nullptr) break;
  }
  if (entry == nullptr) return std::unexpected("no asset answers " + std::string(request_path));

  std::optional<std::string> bytes = brotli_decompress(entry->data, entry->size);
  if (!bytes) return std::unexpected("asset " + std::string(entry->key) + " does not decompress");

  AssetResponse response{std::string(entry->key), std::move(*bytes), std::string(entry->mime_type),
                         std::nullopt};
  // Tests the key of the entry that answered, not the request: "/about" served from "/about.html"
  // is a page and needs a policy. Its hashes are looked up by that same key.
  if (ends_with(entry->key, ".html")) {
    std::vector<PolicyHash> page_hashes = table.hashes(entry->key);
    CompletedPolicy completed = complete_policy(policy, std::move(response.body), page_hashes);
    response.body = std::move(completed.page);
    response.content_security_policy = std::move(completed.policy);
  }
  return response;
}

}  // namespace tavrik
