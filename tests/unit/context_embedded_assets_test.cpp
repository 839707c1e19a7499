// The asset table generated from the page build: its keys, bytes, types and the script hash.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "context/asset_table.h"
#include "context/security_policy.h"

namespace tavrik {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_token(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + base64 + "'";
}

std::string key_matching(const std::string& pattern) {
  std::string found;
  for (const AssetEntry& entry : embedded_assets().entries()) {
    if (std::regex_match(std::string(entry.key), std::regex(pattern))) {
      EXPECT_TRUE(found.empty()) << "two keys match " << pattern;
      found = entry.key;
    }
  }
  EXPECT_FALSE(found.empty()) << "no key matches " << pattern;
  return found;
}

TEST(ContextEmbeddedAssets, HoldsThePageItsBundleStyleSheetSoundsAndImages) {
  std::set<std::string> keys;
  for (const AssetEntry& entry : embedded_assets().entries()) keys.insert(std::string(entry.key));
  const std::string bundle = key_matching("/assets/index-[0-9a-f]{8}\\.js");
  const std::string sheet = key_matching("/assets/index-[0-9a-f]{8}\\.css");
  EXPECT_EQ(keys, (std::set<std::string>{"/index.html", bundle, sheet, "/sounds/notification.mp3",
                                         "/sounds/pop.mp3", "/sounds/chime.mp3",
                                         "/sounds/success.mp3", "/sounds/lock.mp3", "/logo.png",
                                         "/icon.png", "/icon-cyan.png"}));
}

TEST(ContextEmbeddedAssets, MediaIsByteForByteTheFilesOfTheAssetsFolder) {
  struct Case {
    const char* key;
    const char* file;
    const char* mime;
  } cases[] = {
      {"/sounds/notification.mp3", "assets/sounds/notification.mp3", "audio/mpeg"},
      {"/sounds/pop.mp3", "assets/sounds/pop.mp3", "audio/mpeg"},
      {"/sounds/chime.mp3", "assets/sounds/chime.mp3", "audio/mpeg"},
      {"/sounds/success.mp3", "assets/sounds/success.mp3", "audio/mpeg"},
      {"/sounds/lock.mp3", "assets/sounds/lock.mp3", "audio/mpeg"},
      {"/logo.png", "assets/logo.png", "image/png"},
      {"/icon.png", "assets/icon.png", "image/png"},
      {"/icon-cyan.png", "assets/icon-cyan.png", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::optional<std::string> bytes = embedded_assets().get(c.key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes == read_file(std::string(TAVRIK_SOURCE_DIR) + "/" + c.file));
    EXPECT_EQ(embedded_assets().find(c.key)->mime_type, c.mime);
  }
}

TEST(ContextEmbeddedAssets, PageLoadsTheEmbeddedBundleAndCarriesTheStylePlaceholder) {
  const std::string bundle = key_matching("/assets/index-[0-9a-f]{8}\\.js");
  const std::string sheet = key_matching("/assets/index-[0-9a-f]{8}\\.css");
  std::string page = embedded_assets().get("/index.html").value();
  EXPECT_NE(page.find("src=\"" + bundle + "\""), std::string::npos);
  EXPECT_NE(page.find("href=\"" + sheet + "\""), std::string::npos);
  EXPECT_TRUE(std::regex_search(page, std::regex("<style nonce=\"STYLE_NONCE_PLACEHOLDER\"")));
  EXPECT_EQ(embedded_assets().find("/index.html")->mime_type, "text/html");
  EXPECT_EQ(embedded_assets().find(bundle)->mime_type, "text/javascript");
  EXPECT_EQ(embedded_assets().find(sheet)->mime_type, "text/css");
}

TEST(ContextEmbeddedAssets, ScriptHashIsTheSha256OfTheServedBundle) {
  const std::string bundle = key_matching("/assets/index-[0-9a-f]{8}\\.js");
  const std::string policy = content_security_policy("https://api.test");
  auto script = serve_asset(embedded_assets(), policy, bundle);
  ASSERT_TRUE(script.has_value());
  const std::string token = sha256_token(script->body);
  EXPECT_EQ(token.size(), 53u);

  std::vector<PolicyHash> hashes = embedded_assets().hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, PolicyHash::Kind::kScript);
  EXPECT_EQ(hashes[0].token, token);
  EXPECT_EQ(embedded_assets().hashes("/other.html").size(), 1u);  // the global hash only

  auto page = serve_asset(embedded_assets(), policy, "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->content_security_policy->find("script-src 'self' " + token + ";"),
            std::string::npos);
}

TEST(ContextEmbeddedAssets, WindowIconIsTheDecodedRgbaOfTheIcon) {
  auto icon = embedded_window_icon();
  auto pixel = [&](int x, int y) { return &icon[(y * 32 + x) * 4]; };
  // Rounded corners are see-through, the violet background is opaque with blue above green, and
  // the microphone body in the top middle is white.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  for (auto [x, y] : {std::pair{3, 16}, {28, 16}, {16, 30}, {6, 4}}) {
    EXPECT_EQ(pixel(x, y)[3], 255) << x << "," << y;
    EXPECT_GT(pixel(x, y)[2], pixel(x, y)[1] + 60) << x << "," << y;
  }
  for (int y = 7; y <= 14; ++y) {
    EXPECT_GT(pixel(15, y)[0], 240) << y;
    EXPECT_GT(pixel(16, y)[1], 240) << y;
  }
}

TEST(ContextEmbeddedAssets, DecompressionChecksTheLength) {
  const AssetEntry* entry = embedded_assets().find("/sounds/pop.mp3");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(brotli_decompress(entry->data, entry->size).has_value());
  EXPECT_FALSE(brotli_decompress(entry->data, entry->size - 1).has_value());
  EXPECT_FALSE(brotli_decompress(entry->data, entry->size + 1).has_value());
  EXPECT_FALSE(brotli_decompress(entry->data.first(entry->data.size() / 2), entry->size));
}

}  // namespace
}  // namespace tavrik
