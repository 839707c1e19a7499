/*
 * Takes the URL a browser sign-in returns on and ends with tokens in the store or an error text.
 * The query is split and decoded into CallbackParams, and the presence of a code picks the path:
 * exchange it over HTTP, or take the tokens from the URL itself. Both paths take the pending
 * sign-in out of its slot before comparing states, so one login() serves at most one attempt. Both
 * then work out an absolute expiry time and save through the same helper.
 */
#include "account/callback.h"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "base/strict_json.h"
#include "net/http_client.h"

namespace tavrik {

namespace {

void print_line(std::string_view line) {
  // A string_view need not end in NUL, so the length is passed; the flush makes the line appear at
  // once even when stdout is a pipe.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a two-byte escape; the first byte may also be "+" (a sign, as the number parser of the
// service's own stack accepts it).
std::optional<unsigned char> escape_value(char high, char low) {
  const int l = hex_value(low);
  if (l < 0) return std::nullopt;
  // "+" counts as a zero high digit: "%+A" gives 10, while "%4A" gives 4 * 16 + 10 = 74, the
  // letter "J".
  if (high == '+') return static_cast<unsigned char>(l);
  const int h = hex_value(high);
  if (h < 0) return std::nullopt;
  return static_cast<unsigned char>(h * 16 + l);
}

// One step of UTF-8 decoding at text[i]: a whole valid sequence, or the longest prefix of one
// that is cut short or broken (at least one byte), which becomes one U+FFFD.
struct Utf8Step {
  std::size_t length;
  bool valid;
};

Utf8Step utf8_step(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {1, true};
  std::size_t length = 0;
  // The range of the second byte depends on the first: after E0 and F0 the lower bound rises to
  // shut out overlong forms, after ED the upper bound drops to shut out surrogates, and after F4
  // it drops to stay within U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence, so it is
    // replaced alone.
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return {k, false};
    const auto b = static_cast<unsigned char>(text[i + k]);
    // The offending byte is not counted, so it is read again as a new start: E2 82 41 gives {2,
    // false}, then "A" is kept.
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {k, false};
  }
  return {length, true};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // The length is at least 1 even for invalid input, which guarantees that the loop ends.
    i += step.length;
  }
  return out;
}

std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with the room left above a avoids the wrap-around that testing a + b would hit; a
  // sum of exactly the maximum still passes.
  if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::nullopt;
  return a + b;
}

// Shared by both flows; the direct flow also answers it when the URL has no state at all.
constexpr std::string_view kStateMismatch = "PKCE state mismatch — possible CSRF attack";

Result<AuthTokens, std::string> save_and_return(TokenStore& store, AuthTokens tokens) {
  // Tokens are answered only after the store has accepted them; a failed save becomes the result
  // instead.
  TRY(store.save_tokens(tokens));
  return tokens;
}

// Expects params.code to be set, as handle_callback_url ensures; it is dereferenced below without
// a test.
Result<AuthTokens, std::string> exchange_code_for_tokens(const CallbackParams& params,
                                                         PendingSignIn& pending, TokenStore& store,
                                                         const RefreshSettings& settings) {
  // Checked before take(), so a callback without a state leaves the pending sign-in waiting.
  if (!params.state) return std::unexpected("Missing 'state' for PKCE code exchange");
  print_line("Auth callback: PKCE flow (code exchange)");
  // From here the pending sign-in is used up whatever follows: after a mismatch, a network error
  // or a failed save, the user has to start again with login().
  std::optional<PendingPkce> taken = pending.take();
  if (!taken) {
    return std::unexpected(
        "No pending PKCE state — login() was not called or callback was already processed");
  }
  if (taken->state != *params.state) return std::unexpected(std::string(kStateMismatch));

  auto client = HttpClient::create(HttpClientOptions{settings.timeout});
  if (!client) return std::unexpected("Failed to build HTTP client: " + client.error());

  Json body = Json::object();
  body["code"] = *params.code;
  // The verifier leaves the process only here; the service can match it with the challenge sent
  // through the browser earlier.
  body["code_verifier"] = taken->verifier;
  HttpRequest request;
  request.method = "POST";
  request.url = settings.auth_base_url + std::string(kPkceTokenPath);
  request.headers = {{"apikey", settings.api_key}};
  request.body =
      RawBody{"application/json", body.dump(-1, ' ', false, Json::error_handler_t::replace)};
  request.max_body_bytes = kTokenAnswerMaxBytes;
  auto response = (*client)->perform(request);
  if (!response) return std::unexpected("PKCE token exchange failed: " + response.error().message);
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("PKCE token exchange failed ({}): {}",
                                       status_text(response->status),
                                       body_excerpt(response->body)));
  }
  auto answer = parse_token_response(response->body);
  if (!answer) return std::unexpected("Failed to parse token exchange response: " + answer.error());
  // The answer gives a lifetime in seconds, but the store keeps a point in time. The clock is read
  // after the response has arrived, and a sum that does not fit in 64 bits is refused rather than
  // wrapped into the past.
  auto expires_at = checked_add(settings.now(), answer->expires_in);
  if (!expires_at) {
    return std::unexpected("Failed to parse token exchange response: expires_in is out of range");
  }
  auto saved = save_and_return(store, AuthTokens{std::move(answer->access_token),
                                                 std::move(answer->refresh_token), *expires_at});
  if (saved) print_line("PKCE token exchange successful, tokens stored in keychain");
  return saved;
}

Result<AuthTokens, std::string> take_direct_tokens(const CallbackParams& params,
                                                   PendingSignIn& pending, TokenStore& store,
                                                   const RefreshSettings& settings) {
  // With no code in the URL, both tokens are required; one without the other gets the same error
  // as neither.
  if (!params.access_token || !params.refresh_token) {
    return std::unexpected(
        "Invalid callback URL: missing both 'code' (PKCE) and 'access_token' (legacy)");
  }
  print_line("Auth callback: legacy flow (direct tokens)");
  if (!params.state) return std::unexpected(std::string(kStateMismatch));
  // As in the code flow, taking comes before comparing, so a wrong state also uses up the pending
  // sign-in.
  std::optional<PendingPkce> taken = pending.take();
  if (!taken) return std::unexpected("No pending PKCE state — login() was not called");
  if (taken->state != *params.state) return std::unexpected(std::string(kStateMismatch));
  print_line("PKCE state verified successfully");

  std::uint64_t expires_at = 0;
  // An absolute expiry wins over a lifetime, and the default applies when neither could be read.
  // At now = 1000 with no expiry given, the result is 1000 + 3600 = 4600.
  if (params.expires_at) {
    expires_at = *params.expires_at;
  } else {
    auto computed =
        checked_add(settings.now(), params.expires_in.value_or(kDefaultTokenLifetimeSecs));
    if (!computed) return std::unexpected("Invalid callback URL: expires_in is out of range");
    expires_at = *computed;
  }
  auto saved =
      save_and_return(store, AuthTokens{*params.access_token, *params.refresh_token, expires_at});
  if (saved) print_line("Auth tokens stored successfully via legacy flow");
  return saved;
}

}  // namespace

std::string url_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == '+') {
      bytes += ' ';
      ++i;
    } else if (c == '%' && i + 2 < value.size()) {
      // The two bytes after "%" are consumed either way, so they never start an escape.
      if (auto byte = escape_value(value[i + 1], value[i + 2])) {
        bytes += static_cast<char>(*byte);
      } else {
        // A malformed escape is copied as it stands: in "%%41" the first three bytes "%%4" are
        // kept and then "1", so the text stays unchanged. A "%" with fewer than two bytes after it
        // goes through the last branch.
        bytes.append(value.substr(i, 3));
      }
      i += 3;
    } else {
      bytes += c;
      ++i;
    }
  }
  // UTF-8 is read only after all escapes are decoded, because one character may span several:
  // "%E2%82%AC" is a single euro sign.
  return utf8_lossy(bytes);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With value 1844674407370955161, digit 5
    // gives exactly the 64-bit maximum and passes, while digit 6 lowers the bound to
    // 1844674407370955160 and fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<CallbackParams, std::string> parse_callback_query(std::string_view url) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) {
    return std::unexpected("No query params in callback URL");
  }
  std::string_view query = url.substr(question + 1);
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) {
    query = query.substr(0, hash);
  }
  CallbackParams params;
  std::size_t start = 0;
  // "<=" lets an empty last piece through, as after a trailing "&"; its empty key matches nothing.
  // After the last piece start is size + 1, which ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    // The split is at the first "=", so "state=a=b" has the value "a=b". Without "=" the whole
    // piece is the key and the value is empty. Keys are compared undecoded.
    const std::string_view key = piece.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
    // A repeated key overwrites the earlier value, so the last one counts.
    if (key == "code") {
      params.code = url_decode(value);
    } else if (key == "state") {
      params.state = url_decode(value);
    } else if (key == "access_token") {
      params.access_token = url_decode(value);
    } else if (key == "refresh_token") {
      params.refresh_token = url_decode(value);
    } else if (key == "expires_at") {
      // Numbers are parsed from the raw text, so a leading "+" is a sign here and not a space. An
      // unreadable number leaves the field empty, as if absent.
      params.expires_at = parse_decimal_u64(value);
    } else if (key == "expires_in") {
      params.expires_in = parse_decimal_u64(value);
    }
    start = end + 1;
  }
  return params;
}

Result<AuthTokens, std::string> handle_callback_url(std::string_view url, PendingSignIn& pending,
                                                    TokenStore& store,
                                                    const RefreshSettings& settings) {
  auto params = TRY(parse_callback_query(url));
  // The code takes precedence when the URL also carries tokens, and even an empty code selects the
  // exchange.
  if (params.code) return exchange_code_for_tokens(params, pending, store, settings);
  return take_direct_tokens(params, pending, store, settings);
}

}  // namespace tavrik
