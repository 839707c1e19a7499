// The credential store against the Secret Service of the test session (an unlocked
// gnome-keyring), and the token store on top of it. Skipped when the session has none.
#include "platform/linux/system/credential_store_linux.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "account/token_store.h"
#include "platform/linux/common/gobject_ptr.h"
#include "support/secret_service.h"
#include "support/skip_or_fail.h"
#include "support/temp_app_dir.h"

namespace tavrik::platform {
namespace {

using testing::secret_service_ready;

// Runs the store's write, read and remove against a real keyring, first directly and then through
// TokenStore. The direct test works under a service name made from the process id, which TearDown
// clears. The token test has to use the application's real entry, so it saves that entry first and
// puts it back at the end.
class LibsecretCredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!secret_service_ready()) {
      TAVRIK_SKIP_OR_FAIL("no Secret Service with a default collection in this session");
    }
  }
  // GoogleTest runs this after a failed or skipped test too, so the entries may not exist and the
  // results are ignored.
  void TearDown() override {
    (void)store.remove(service, "auth_tokens");
    (void)store.remove(service, "other");
  }

  LibsecretCredentialStore store;
  // Unique per run, so runs never see each other's items.
  const std::string service = "tavrik-test-" + std::to_string(::getpid());
};

TEST_F(LibsecretCredentialStoreTest, WritesReadsReplacesAndRemovesOneEntry) {
  ASSERT_TRUE(store.remove(service, "auth_tokens")) << "removing a missing entry succeeds";
  // A missing entry is a successful read that holds nullopt; the error side is kept for a read
  // that failed.
  auto missing = store.read(service, "auth_tokens");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  const std::string secret = R"({"access_token":"a","refresh_token":"r","expires_at":1})";
  ASSERT_TRUE(store.write(service, "auth_tokens", secret));
  EXPECT_EQ(store.read(service, "auth_tokens").value(), secret);
  // Addressed by both attributes.
  EXPECT_EQ(store.read(service, "other").value(), std::nullopt);
  EXPECT_EQ(store.read(service + "x", "auth_tokens").value(), std::nullopt);

  // The second write to the same pair must replace the first value, and the accented letters and
  // the tab must come back unchanged.
  const std::string replaced = "ünïcode\tsecret";
  ASSERT_TRUE(store.write(service, "auth_tokens", replaced));
  EXPECT_EQ(store.read(service, "auth_tokens").value(), replaced);

  // Two entries under one service show that remove matches the account as well: "other" survives
  // the removal of "auth_tokens".
  ASSERT_TRUE(store.write(service, "other", "kept"));
  ASSERT_TRUE(store.remove(service, "auth_tokens"));
  EXPECT_EQ(store.read(service, "auth_tokens").value(), std::nullopt);
  EXPECT_EQ(store.read(service, "other").value(), "kept");
}

TEST_F(LibsecretCredentialStoreTest, LegacyTokenFileMovesIntoTheKeyringAndLogoutClearsIt) {
  tavrik::testing::TempAppDir dir;
  const std::string stored = R"({"access_token":"a","refresh_token":"r","expires_at":7})";
  dir.write(kTokenFileName, stored);
  // The token store always uses the real entry name; keep whatever a developer's session has.
  auto before = store.read(kCredentialService, kCredentialAccount);
  ASSERT_TRUE(before) << before.error();
  // Restores from its destructor, so a failed ASSERT that returns early still puts the saved entry
  // back. When there was none, nothing is written.
  struct Restore {
    LibsecretCredentialStore& store;
    std::optional<std::string> value;
    ~Restore() {
      if (value) (void)store.write(kCredentialService, kCredentialAccount, *value);
    }
  } restore{store, *before};
  // With the keyring entry gone, the tokens read below can only come from the legacy file.
  ASSERT_TRUE(store.remove(kCredentialService, kCredentialAccount));

  auto shared = std::make_shared<LibsecretCredentialStore>();
  {
    TokenStore tokens(*shared, dir.file(kTokenFileName));
    EXPECT_EQ(tokens.current(), (AuthTokens{"a", "r", 7}));
    EXPECT_FALSE(dir.exists(kTokenFileName));
    // Reads through the fixture's own store rather than the TokenStore, so the keyring's content
    // is what gets compared.
    EXPECT_EQ(store.read(kCredentialService, kCredentialAccount).value(), stored);
  }
  {
    // Stands for the next launch: the file is already gone, so these tokens must come from the
    // keyring.
    TokenStore next_start(*shared, dir.file(kTokenFileName));
    EXPECT_EQ(next_start.current(), (AuthTokens{"a", "r", 7}));
    ASSERT_TRUE(next_start.logout());
  }
  EXPECT_EQ(store.read(kCredentialService, kCredentialAccount).value(), std::nullopt);
  // A new TokenStore finds neither file nor entry, so the logout holds beyond the object that
  // performed it.
  TokenStore after_logout(*shared, dir.file(kTokenFileName));
  EXPECT_EQ(after_logout.current(), std::nullopt);
}

}  // namespace
}  // namespace tavrik::platform
