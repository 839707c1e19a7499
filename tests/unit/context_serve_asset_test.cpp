// Serving the page's files and completing the content security policy per response.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "context/asset_table.h"
#include "context/security_policy.h"

namespace tavrik {
namespace {

// Serves requests from small asset tables built in memory and checks the key, body, MIME type and
// security policy that come back. Fixture compresses its files with brotli and builds the table;
// serve_asset then combines that table, a configured policy text and a request path into one
// response. The policy tests also call complete_policy directly, with no table. Nonces differ on
// each run, so the helpers read them back out of the page or the policy and the expectations are
// built from what they find.
constexpr char kHash[] = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
constexpr char kPage[] =
    "<html><head><style nonce=\"STYLE_NONCE_PLACEHOLDER\">b{}</style></head><body></body></html>";

// An empty input still gives a short, valid brotli stream, so "/empty.css" has compressed bytes to
// decode.
std::vector<unsigned char> brotli(const std::string& bytes) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  // Goes in as the capacity of the buffer and comes back as the number of bytes written, which is
  // why the buffer is cut to it afterwards.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
      reinterpret_cast<const uint8_t*>(bytes.data()), &size, out.data()));
  out.resize(size);
  return out;
}

struct FixtureFile {
  std::string key, mime, body;
};

// An asset table over files made in the test; owns everything the table refers to.
class Fixture {
 public:
  // The table is built last because it refers into this object: entries_ must have its final size
  // by then, as a later push_back could move the entries.
  explicit Fixture(std::vector<FixtureFile> files) : files_(std::move(files)) {
    for (const FixtureFile& file : files_) compressed_.push_back(brotli(file.body));
    for (std::size_t i = 0; i < files_.size(); ++i) {
      // The last field is the size before compression, so it comes from the file's body and not
      // from compressed_.
      entries_.push_back({files_[i].key, files_[i].mime, compressed_[i], files_[i].body.size()});
    }
    table_ = std::make_unique<AssetTable>(entries_, hashes_, pages_);
  }
  Fixture(const Fixture&) = delete;  // the table refers into this object
  const AssetTable& table() const { return *table_; }

 private:
  std::vector<FixtureFile> files_;
  std::vector<std::vector<unsigned char>> compressed_;
  std::vector<AssetEntry> entries_;
  // The only hash in the fixture; a completed page policy shows it in script-src after 'self'.
  const PolicyHash hashes_[1] = {{PolicyHash::Kind::kScript, kHash}};
  const PageHashes pages_[1] = {{"/index.html", {}}};
  // Declared last, so it is destroyed first, while the vectors and arrays it refers to still
  // exist.
  std::unique_ptr<AssetTable> table_;
};

// Some files compete for one request: "/guide" could mean "/guide.html" or "/guide/index.html",
// and "/notes" exists with and without ".html". The sound's body is given its length of 6 because
// it contains a zero byte, where a plain C string would end.
Fixture site() {
  // Returned as a temporary, so it is built directly in the caller's variable. A named local would
  // need a copy or move constructor, and Fixture has neither.
  return Fixture({
      {"/index.html", "text/html", kPage},
      {"/about.html", "text/html", "about"},
      {"/docs/index.html", "text/html", "docs"},
      {"/sounds/pop.mp3", "audio/mpeg", std::string("ID3\0\xff\xfb", 6)},
      {"/assets/index-0f1e2d3c.js", "text/javascript", "console.log(1)"},
      {"/empty.css", "text/css", ""},
      {"/guide.html", "text/html", "guide"},
      {"/guide/index.html", "text/html", "guide index"},
      {"/notes", "text/plain", "notes"},
      {"/notes.html", "text/html", "notes page"},
  });
}

// Returns the sources without the directive's name: for "default-src 'self'; img-src data:" and
// "img-src" it gives "data:". The first match of the name and a space wins, so callers pass the
// full name.
std::string directive(const std::string& policy, const std::string& name) {
  std::size_t at = policy.find(name + " ");
  if (at == std::string::npos) return "<absent>";
  std::size_t start = at + name.size() + 1;
  // For the last directive find returns npos; the count is then still larger than the rest of the
  // text, and substr stops at the end.
  return policy.substr(start, policy.find(';', start) - start);
}

std::vector<std::string> directive_names(const std::string& policy) {
  std::vector<std::string> names;
  // A name counts only at the start or right after "; ", so sources such as data: are not taken
  // for directives. This relies on the normalised spacing of a completed policy.
  std::regex name(R"((?:^|; )([a-z-]+))");
  for (auto it = std::sregex_iterator(policy.begin(), policy.end(), name);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

std::string style_nonce_in_page(const std::string& page) {
  std::smatch match;
  return std::regex_search(page, match, std::regex(R"(<style nonce="([^"]*)\")")) ? match[1].str()
                                                                                  : "<none>";
}

// "/docs" has no file of its own and no "/docs.html", so it reaches "/docs/index.html". "/docs/"
// gets the main page instead, which shows that a trailing slash is not dropped, while extra
// leading slashes and backslashes are normalised.
TEST(ContextServeAsset, LooksUpTheKeyThenHtmlThenIndexThenThePage) {
  Fixture fixture = site();
  struct Case {
    const char* request;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about.html", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/index.html", "/docs/index.html"},
      {"/settings", "/index.html"},  // a view name is no file
      {"/sounds/pop.mp3", "/sounds/pop.mp3"},
      {"//sounds/pop.mp3", "/sounds/pop.mp3"},
      {"\\sounds\\pop.mp3", "/sounds/pop.mp3"},
      {"/Sounds/pop.mp3", "/index.html"},  // keys are compared exactly
      {"/sounds/missing.mp3", "/index.html"},
      {"/docs/", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/empty.css", "/empty.css"},
      {"/guide", "/guide.html"},  // ".html" before "/index.html"
      {"/guide/", "/index.html"},
      {"/notes", "/notes"},  // the key itself first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto response =
        serve_asset(fixture.table(), content_security_policy("https://api.test"), c.request);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->key, c.key);
  }
}

TEST(ContextServeAsset, AnswersBytesContentTypeAndPolicyOnlyForPages) {
  Fixture fixture = site();
  const std::string policy = content_security_policy("https://api.test");
  struct Case {
    const char* request;
    const char* mime;
    bool page;
    std::string body;  // for pages: the body with the nonce written back as the placeholder
  } cases[] = {
      {"/", "text/html", true, kPage},
      {"/about", "text/html", true, "about"},
      {"/sounds/pop.mp3", "audio/mpeg", false, std::string("ID3\0\xff\xfb", 6)},
      {"/assets/index-0f1e2d3c.js", "text/javascript", false, "console.log(1)"},
      {"/empty.css", "text/css", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto response = serve_asset(fixture.table(), policy, c.request);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->mime_type, c.mime);
    EXPECT_EQ(response->content_security_policy.has_value(), c.page);
    std::string body = response->body;
    if (c.page && body.find("<style nonce=") != std::string::npos) {
      std::string nonce = style_nonce_in_page(body);
      // The page has no other digits, so the first match is the nonce itself. With the placeholder
      // back, the exact comparison below proves that serving changed nothing else.
      body.replace(body.find(nonce), nonce.size(), "STYLE_NONCE_PLACEHOLDER");
    }
    EXPECT_EQ(body, c.body);
  }
}

TEST(ContextServeAsset, EveryPageResponseDrawsAFreshNonceThatMatchesItsHeader) {
  Fixture fixture = site();
  const std::string policy = content_security_policy("https://api.test");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto response = serve_asset(fixture.table(), policy, "/");
    ASSERT_TRUE(response.has_value());
    std::string nonce = style_nonce_in_page(response->body);
    // The whole nonce must be digits, so a missing tag or an unfilled placeholder fails here.
    EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9]{1,20}"))) << nonce;
    // Browsers ignore 'unsafe-inline' once a nonce is listed, so a header whose nonce differed
    // from the page's would block the style.
    EXPECT_EQ(directive(*response->content_security_policy, "style-src"),
              "'self' 'unsafe-inline' 'nonce-" + nonce + "'");
    EXPECT_EQ(response->body.find("NONCE_PLACEHOLDER"), std::string::npos);
    seen.insert(nonce);
  }
  // A set drops duplicates, so a single repeated nonce would leave fewer than 50.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ContextServeAsset, FailsOnlyWhenNothingCanAnswer) {
  // With no "/index.html" in the table, even the last fallback finds nothing.
  Fixture no_page({{"/a.js", "text/javascript", "x"}});
  auto missing = serve_asset(no_page.table(), "default-src 'self'", "/b.js");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("/b.js"), std::string::npos);

  // An entry whose bytes do not decompress is an error, not an empty answer.
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  const AssetEntry entries[] = {{"/index.html", "text/html", garbage, 10}};
  AssetTable corrupt(entries, {}, {});
  EXPECT_FALSE(serve_asset(corrupt, "default-src 'self'", "/").has_value());
  // Asking the table directly shows that the failure already arises there and is not added by
  // serve_asset.
  EXPECT_FALSE(corrupt.get("/index.html").has_value());
}

TEST(ContextPolicy, ConfiguredTextCarriesTheIpcOriginAndTheApiBaseUrl) {
  EXPECT_EQ(content_security_policy("https://api.tavrik.app"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: ipc://localhost "
            "https://api.tavrik.app");
}

TEST(ContextPolicy, CompletedPageResponseKeepsDirectivesAndSourceOrder) {
  Fixture fixture = site();
  auto response = serve_asset(fixture.table(), content_security_policy("https://api.test"), "/");
  ASSERT_TRUE(response.has_value());
  const std::string& policy = *response->content_security_policy;
  // Completion adds sources inside existing directives; it must not reorder or duplicate them.
  EXPECT_EQ(directive_names(policy),
            (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                      "font-src", "connect-src"}));
  struct Case {
    const char* name;
    std::string sources;
  } cases[] = {
      {"default-src", "'self'"},
      {"script-src", std::string("'self' ") + kHash},
      {"style-src", "'self' 'unsafe-inline' 'nonce-" + style_nonce_in_page(response->body) + "'"},
      {"img-src", "'self' data: blob:"},
      {"font-src", "'self' data:"},
      {"connect-src", "'self' ipc: ipc://localhost https://api.test"},
  };
  for (const Case& c : cases) EXPECT_EQ(directive(policy, c.name), c.sources) << c.name;
}

// A hash goes to the directive of its own kind, whatever the order of the list: one row passes
// style before script, yet script-src comes first in the result. An existing 'none' stays, with
// 'self' and the hash added after it.
TEST(ContextPolicy, CompletePolicyCases) {
  const PolicyHash script{PolicyHash::Kind::kScript, "'sha256-s'"};
  const PolicyHash style{PolicyHash::Kind::kStyle, "'sha256-t'"};
  struct Case {
    const char* name;
    const char* policy;
    std::string page;
    std::vector<PolicyHash> hashes;
    const char* expected;  // N1, N2, ... stand for the nonces in page order
  } cases[] = {
      {"no placeholders, no hashes: unchanged",
       "default-src 'self'; style-src 'none'",
       "<p>",
       {},
       "default-src 'self'; style-src 'none'"},
      {"missing directive is appended with 'self'",
       "default-src 'self'",
       "<p>",
       {script},
       "default-src 'self'; script-src 'self' 'sha256-s'"},
      {"'self' is added when absent",
       "script-src 'none'",
       "",
       {script},
       "script-src 'none' 'self' 'sha256-s'"},
      {"nonces in page order, then hashes of the same kind",
       "script-src 'self'; style-src 'self' 'unsafe-inline'",
       "STYLE_NONCE_PLACEHOLDER SCRIPT_NONCE_PLACEHOLDER STYLE_NONCE_PLACEHOLDER",
       {style, script},
       "script-src 'self' 'nonce-N1' 'sha256-s'; style-src 'self' 'unsafe-inline' 'nonce-N2' "
       "'nonce-N3' 'sha256-t'"},
      {"spacing is normalised",
       "  default-src   'self' ;; img-src data:  ",
       "",
       {},
       "default-src 'self'; img-src data:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompletedPolicy out = complete_policy(c.policy, c.page, c.hashes);
    // Script placeholders are filled first, then style ones; name them in that order.
    std::vector<std::string> nonces;
    std::string expected = c.expected;
    std::smatch m;
    std::string text = out.policy;
    while (std::regex_search(text, m, std::regex("'nonce-([0-9]+)'"))) {
      // The nonce is copied before text changes, because m points into text and is invalid after
      // the assignment.
      nonces.push_back(m[1]);
      text = m.suffix();
    }
    for (std::size_t i = 0; i < nonces.size(); ++i) {
      std::string name = "N" + std::to_string(i + 1);
      // One nonce too many finds no name, and replace throws on npos; one too few leaves a name
      // such as N3 in the expected text, so the comparison below fails.
      expected.replace(expected.find(name), name.size(), nonces[i]);
      EXPECT_NE(out.page.find(nonces[i]), std::string::npos) << "nonce missing from the page";
    }
    EXPECT_EQ(out.policy, expected);
    EXPECT_EQ(out.page.find("NONCE_PLACEHOLDER"), std::string::npos);
  }
}

TEST(ContextPolicy, EachPlaceholderGetsItsOwnNonceWrittenIntoThePage) {
  CompletedPolicy out = complete_policy(
      "style-src 'self'", "a STYLE_NONCE_PLACEHOLDER b STYLE_NONCE_PLACEHOLDER c", {});
  std::smatch m;
  // Matching the whole page also checks that the text around the placeholders is untouched. The
  // assertion stops the test before unset groups are read.
  ASSERT_TRUE(std::regex_match(out.page, m, std::regex("a ([0-9]+) b ([0-9]+) c")));
  EXPECT_NE(m[1], m[2]);
  // Two nonces of one kind are listed in the order their placeholders stand in the page.
  EXPECT_EQ(out.policy, "style-src 'self' 'nonce-" + m[1].str() + "' 'nonce-" + m[2].str() + "'");
}

}  // namespace
}  // namespace tavrik
