/*
 * Checks how access and refresh tokens are judged fresh, turned into JSON and read back, and held
 * by a store that keeps a cache in front of a credential store and a legacy file. The pure helpers
 * run through tables of inputs. The store tests build a new fixture for each case, put the entry,
 * the file and the injected failures in place, and then act on the store. Order matters there,
 * because the first use loads the cache and may move the file. Results are compared in three
 * places: the cache, the credential entry and the folder on disk.
 */
#include "account/token_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_credential_store.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using testing::FakeCredentialStore;
using testing::TempAppDir;
using Op = FakeCredentialStore::Op;

// The fake finds an entry by service and account together, so the tests plant and inspect entries
// under the same two constants that the store uses.
const std::string kService(kCredentialService);
const std::string kAccount(kCredentialAccount);
// The exact text that kTokens serialises to, including field order and the lack of spaces. Tests
// compare in both directions, so the two constants must change together.
const std::string kStored = R"({"access_token":"a1","refresh_token":"r1","expires_at":1700000000})";
const AuthTokens kTokens{"a1", "r1", 1700000000};

TEST(TokenClockTest, UnixSecondsDropsFractionsAndClampsBefore1970) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using TimePoint = std::chrono::system_clock::time_point;
  struct Case {
    TimePoint time;
    std::uint64_t expected;
  };
  // Times before 1970 have a negative count. Cast straight to an unsigned 64-bit value, -86400
  // would become 2^64 - 86400, a date in the far future, so it must read 0. After the epoch the
  // fraction is cut, not rounded: 1999 ms gives 1.
  const Case cases[] = {
      {TimePoint(seconds(-86400)), 0},
      {TimePoint(milliseconds(-500)), 0},
      {TimePoint(seconds(0)), 0},
      {TimePoint(milliseconds(1999)), 1},
      {TimePoint(seconds(1700000000)), 1700000000},
  };
  for (const Case& c : cases) EXPECT_EQ(unix_seconds(c.time), c.expected);
}

TEST(TokenClockTest, AccessTokenIsFreshOnlyWithMoreThanTheMarginLeft) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t now;
    std::uint64_t expires_at;
    bool fresh;
  };
  // The comparison is strict: 300 seconds left is stale, 301 is fresh. Neither simple formula
  // survives every row. With now = kMax - 100, now + 300 wraps to 199 and kMax would look fresh;
  // with now = 1000 and expires_at = 999, expires_at - now wraps to the largest value and an
  // expired token would look fresh.
  const Case cases[] = {
      {1000, 1300, false},  // exactly now + 300
      {1000, 1301, true},
      {1000, 999, false},  // expired
      {1000, 0, false},
      {0, 300, false},  // clock before 1970 reads 0
      {0, 301, true},
      {0, 0, false},
      {kMax - 100, kMax, false},  // now + 300 would wrap around
      {kMax - 301, kMax, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(access_token_is_fresh(AuthTokens{"a", "r", c.expires_at}, c.now), c.fresh)
        << "now " << c.now << " expires_at " << c.expires_at;
  }
}

TEST(StoredTokensTest, SerialisesCompactInFieldOrder) {
  EXPECT_EQ(serialize_tokens(kTokens).value(), kStored);
  // Quotes and backslashes inside a token must come out escaped, and an empty refresh token or a
  // zero expiry is still written rather than left out.
  EXPECT_EQ(serialize_tokens(AuthTokens{"a\"\\", "", 0}).value(),
            R"({"access_token":"a\"\\","refresh_token":"","expires_at":0})");
  // The byte 0xff never occurs in UTF-8, so this token has no JSON form. The failure has to come
  // back as an error value, not as an exception.
  auto invalid = serialize_tokens(AuthTokens{"\xff", "r", 1});
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("Failed to serialize tokens: ")) << invalid.error();
}

TEST(StoredTokensTest, ReadsOnlyWellFormedStoredForms) {
  struct Case {
    std::string text;
    std::optional<AuthTokens> expected;
  };
  // Reading is lenient about key order, unknown keys and surrounding whitespace, but strict about
  // types. The expiry must be written as a plain unsigned integer: -0, 5.0 and 1e3 are whole
  // numbers and still refused. 18446744073709551615 is the largest value that fits, and one more
  // is refused instead of wrapping to 0. A repeated key invalidates the text rather than letting
  // one of the values win, and so does anything but whitespace after the object.
  const Case cases[] = {
      {kStored, kTokens},
      {R"({"expires_at":5,"refresh_token":"r","access_token":"a"})", AuthTokens{"a", "r", 5}},
      {R"({"access_token":"a","refresh_token":"r","expires_at":5,"user":{"id":1}})",
       AuthTokens{"a", "r", 5}},
      {" \n{\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_at\":5}\r\n\t ",
       AuthTokens{"a", "r", 5}},
      {R"({"access_token":"a","refresh_token":"r","expires_at":18446744073709551615})",
       AuthTokens{"a", "r", std::numeric_limits<std::uint64_t>::max()}},
      // Broken ones count as no tokens.
      {R"({"access_token":"a","refresh_token":"r"})", std::nullopt},
      {R"({"access_token":"a","expires_at":5})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":-5})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":-0})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":5.5})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":5.0})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1e3})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"5"})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":18446744073709551616})",
       std::nullopt},
      {R"({"access_token":1,"refresh_token":"r","expires_at":5})", std::nullopt},
      {R"({"access_token":null,"refresh_token":"r","expires_at":5})", std::nullopt},
      {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":5})",
       std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":5} x)", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":5}{})", std::nullopt},
      {R"(["a","r",5])", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_stored_tokens(c.text), c.expected) << c.text;
}

// A store over a fake credential store and a temporary folder holding the legacy file.
struct StoreFixture {
  // Members are built in this order and destroyed in reverse: token_file needs dir, and store
  // needs both credentials and token_file. Reordering them would use a member before it exists.
  TempAppDir dir;
  std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
  std::filesystem::path token_file = dir.file(kTokenFileName);
  TokenStore store{*credentials, token_file};

  // Looks at the path itself without following a link, so a link counts as present even if its
  // target is gone, and so does a folder in the file's place. A failed status query counts as
  // absent.
  bool file_exists() const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(token_file, ec));
  }
  // Asks the fake directly instead of going through the store, so it neither triggers the load nor
  // depends on it. It also works while Op::Read is set to fail.
  std::optional<std::string> entry() const { return credentials->secret(kService, kAccount); }
  // Counts direct children under any name, so it also notices a temporary or renamed file that a
  // check of token_file alone would miss.
  std::size_t files_in_folder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                  std::filesystem::directory_iterator()));
  }
};

TEST(TokenStoreTest, FirstUseLoadsFromTheCredentialStoreOrMovesTheLegacyFile) {
  // Field order and the extra key differ from the stored form on purpose. An entry equal to
  // kFileAsStored proves that the file was parsed and serialised again, not copied as text.
  const std::string kFile =
      R"({"refresh_token":"rf","access_token":"af","expires_at":42,"extra":true})";
  const std::string kFileAsStored = R"({"access_token":"af","refresh_token":"rf","expires_at":42})";
  const AuthTokens kFromFile{"af", "rf", 42};
  struct Case {
    const char* name;
    std::optional<std::string> entry;
    std::optional<std::string> file;
    bool read_fails;
    bool write_fails;
    std::optional<AuthTokens> tokens;
    std::optional<std::string> entry_after;
    bool file_after;
  };
  // A valid entry decides alone and leaves the file untouched. Otherwise a valid file supplies the
  // tokens, and it is deleted only once the entry has been written, because after a refused write
  // it is still the only lasting copy. An invalid entry is overwritten only when a file can
  // replace it; without one, "[]" stays as it was.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt,
       false},
      {"entry only", kStored, std::nullopt, false, false, kTokens, kStored, false},
      {"file only: moved", std::nullopt, kFile, false, false, kFromFile, kFileAsStored, false},
      {"file only, store refuses the write: used, file kept", std::nullopt, kFile, false, true,
       kFromFile, std::nullopt, true},
      {"both: the entry wins, the file stays", kStored, kFile, false, false, kTokens, kStored,
       true},
      {"invalid entry: the file is moved over it", "{broken", kFile, false, false, kFromFile,
       kFileAsStored, false},
      {"store unreadable: the file is moved", std::nullopt, kFile, true, false, kFromFile,
       kFileAsStored, false},
      {"invalid file: nothing, file left alone", std::nullopt, R"({"access_token":"a"})", false,
       false, std::nullopt, std::nullopt, true},
      {"invalid entry and no file", "[]", std::nullopt, false, false, std::nullopt, "[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    if (c.entry) f.credentials->put(kService, kAccount, *c.entry);
    if (c.file) f.dir.write(kTokenFileName, *c.file);
    if (c.read_fails) f.credentials->fail(Op::Read, "no service");
    if (c.write_fails) f.credentials->fail(Op::Write, "locked");

    // This call performs the load, so it must come before the checks of the entry and the file,
    // which look at its side effects.
    EXPECT_EQ(f.store.current(), c.tokens);
    EXPECT_EQ(f.entry(), c.entry_after);
    EXPECT_EQ(f.file_exists(), c.file_after);
    if (!c.file) {
      EXPECT_EQ(f.files_in_folder(), 0u);
    }
  }
}

TEST(TokenStoreTest, LoadRunsOnceAlsoForConcurrentFirstUsers) {
  StoreFixture f;
  f.credentials->put(kService, kAccount, kStored);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates. The joins below make the results visible to this thread without a lock.
  std::vector<std::optional<AuthTokens>> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&f, &seen, i] { seen[i] = f.store.current(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& tokens : seen) EXPECT_EQ(tokens, kTokens);
  // One read for eight callers, all of which got the tokens: those that arrive during the load
  // have to wait for it, not see an empty cache.
  EXPECT_EQ(f.credentials->count(Op::Read), 1);
  // Later changes to the store are not read back: the cache is the truth for the process.
  f.credentials->put(kService, kAccount, "{}");
  EXPECT_EQ(f.store.current(), kTokens);
  EXPECT_EQ(f.credentials->count(Op::Read), 1);
}

TEST(TokenStoreTest, SaveWritesTheCredentialStoreAndNeverAFile) {
  StoreFixture f;
  ASSERT_TRUE(f.store.save_tokens(kTokens));
  EXPECT_EQ(f.store.current(), kTokens);
  EXPECT_EQ(f.entry(), kStored);
  EXPECT_EQ(f.files_in_folder(), 0u);

  // A second save must replace both the cached tokens and the entry, not only fill them when
  // empty.
  const AuthTokens next{"a2", "r2", 99};
  ASSERT_TRUE(f.store.save_tokens(next));
  EXPECT_EQ(f.store.current(), next);
  EXPECT_EQ(parse_stored_tokens(f.entry().value()), next);
}

TEST(TokenStoreTest, FailedSaveReportsItAndKeepsTheNewTokensInMemory) {
  struct Case {
    const char* name;
    AuthTokens tokens;
    bool write_fails;
    std::string error_prefix;
  };
  // The two rows fail at different steps: the first at the write, the second before it, as 0xfe
  // cannot be serialised. Either way the cache takes the new tokens while the old entry stays, so
  // a later start would load the old ones.
  const Case cases[] = {
      {"store refuses", kTokens, true, "Failed to store tokens in the credential store: locked"},
      {"not serialisable", AuthTokens{"\xfe", "r", 1}, false, "Failed to serialize tokens: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    f.credentials->put(kService, kAccount,
                       R"({"access_token":"old","refresh_token":"o","expires_at":1})");
    if (c.write_fails) f.credentials->fail(Op::Write, "locked");
    auto saved = f.store.save_tokens(c.tokens);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(c.error_prefix)) << saved.error();
    EXPECT_EQ(f.store.current(), c.tokens);
    EXPECT_EQ(f.entry(), R"({"access_token":"old","refresh_token":"o","expires_at":1})");
    EXPECT_EQ(f.files_in_folder(), 0u);
  }
}

TEST(TokenStoreTest, LogoutClearsEverythingAndRemovesTheEntryEvenWhenTheFileStays) {
  enum class File { None, Present, Undeletable };
  struct Case {
    const char* name;
    File file;
    bool entry;
    bool remove_fails;
    bool ok;
    bool entry_after;
  };
  // Success depends on the file alone. A refused removal of the entry still counts as success
  // although the entry remains, while a file that cannot be deleted gives an error although the
  // entry is gone.
  const Case cases[] = {
      {"nothing stored", File::None, false, false, true, false},
      {"entry only", File::None, true, false, true, false},
      {"entry and file", File::Present, true, false, true, false},
      {"store refuses the removal: still a success", File::None, true, true, true, true},
      {"file cannot be deleted", File::Undeletable, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    if (c.entry) f.credentials->put(kService, kAccount, kStored);
    f.store.preload();
    if (c.file == File::Present) f.dir.write(kTokenFileName, kStored);
    if (c.file == File::Undeletable) {
      // A non-empty folder in the file's place cannot be removed like a file.
      std::filesystem::create_directories(f.token_file / "inside");
    }
    if (c.remove_fails) f.credentials->fail(Op::Remove, "locked");

    // At the removal, the cache is already empty and a deletable file already gone.
    std::optional<AuthTokens> cached_at_remove = kTokens;
    // Starts at true, just as cached_at_remove starts filled, so that the hook has to run for the
    // checks below to pass.
    bool file_at_remove = true;
    // The hook runs inside logout() and calls back into the store. If logout() held a
    // non-recursive lock that current() needs during the removal, this test would hang.
    f.credentials->on_call([&](const FakeCredentialStore::Call& call) {
      if (call.op != Op::Remove) return;
      cached_at_remove = f.store.current();
      file_at_remove = f.file_exists();
    });

    auto result = f.store.logout();
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(result.error().starts_with("Failed to delete token file: ")) << result.error();
      // The message must go on after the prefix, so that it also gives a reason.
      EXPECT_GT(result.error().size(), std::string("Failed to delete token file: ").size());
    }
    EXPECT_EQ(f.store.current(), std::nullopt);
    EXPECT_EQ(f.entry().has_value(), c.entry_after);
    // The removal is tried exactly once in every row, even with nothing stored or after the file
    // could not be deleted.
    EXPECT_EQ(f.credentials->count(Op::Remove), 1);
    EXPECT_EQ(cached_at_remove, std::nullopt);
    EXPECT_EQ(file_at_remove, c.file == File::Undeletable);
    EXPECT_EQ(f.file_exists(), c.file == File::Undeletable);
  }
}

TEST(TokenStoreTest, LogoutRemovesALinkInTheFilesPlaceButNotItsTarget) {
  StoreFixture f;
  f.dir.write("elsewhere.json", kStored);
  std::filesystem::create_symlink(f.dir.file("elsewhere.json"), f.token_file);
  // The failing read makes the store turn to the file, and the failing write keeps it from being
  // moved. Otherwise the first use would already have taken the link away and left logout()
  // nothing to remove.
  f.credentials->fail(Op::Read, "no service");
  f.credentials->fail(Op::Write, "no service");
  EXPECT_EQ(f.store.current(), kTokens);  // read through the link, not moved

  ASSERT_TRUE(f.store.logout());
  EXPECT_FALSE(f.file_exists());
  EXPECT_TRUE(f.dir.exists("elsewhere.json"));
}

TEST(TokenStoreTest, SignedOutStaysSignedOutAfterALaterStart) {
  TempAppDir dir;
  auto credentials = std::make_shared<FakeCredentialStore>();
  dir.write(kTokenFileName, kStored);
  {
    TokenStore first(*credentials, dir.file(kTokenFileName));
    // Logs out without any earlier use of the store. The legacy file must go all the same, or the
    // second store would find it, move it into the credential store and be signed in again.
    ASSERT_TRUE(first.logout());
  }
  TokenStore second(*credentials, dir.file(kTokenFileName));
  EXPECT_EQ(second.current(), std::nullopt);
}

TEST(TokenStoreTest, UnavailableCredentialStoreFailsEveryCall) {
  auto store = platform::unavailable_credential_store();
  EXPECT_EQ(store->read(kService, kAccount).error(), "Credential store unavailable");
  EXPECT_FALSE(store->write(kService, kAccount, "x"));
  EXPECT_FALSE(store->remove(kService, kAccount));
}

}  // namespace
}  // namespace tavrik
