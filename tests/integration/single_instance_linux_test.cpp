// The single-instance guard's running side in this process, reached by the real launcher (the
// build's tavrik) and by peers the test plays: where the socket goes when paths are long, and
// what the running side does with messages that are not a launch's.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/single_instance.h"
#include "support/app_process.h"
#include "support/file_watch.h"
#include "support/scoped_env.h"
#include "support/web_driver.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SingleInstance;

// What the running side received, as the application's callback would.
class Received {
 public:
  SingleInstance::OnSecondInstance callback() {
    return [this](std::vector<std::string> args, std::string) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(args));
      changed_.notify_all();
    };
  }
  // The launches received once there are `count`, or those so far after a minute.
  std::vector<std::vector<std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return launches_.size() >= count; });
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> launches_;
};

class SingleInstanceLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tvk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }

  std::unique_ptr<SingleInstance> become_primary() {
    auto acquired = SingleInstance::acquire({"primary"}, "/");
    if (!acquired) {
      ADD_FAILURE() << acquired.error();
      return nullptr;
    }
    auto* primary = std::get_if<std::unique_ptr<SingleInstance>>(&*acquired);
    if (primary == nullptr) {
      ADD_FAILURE() << "another instance answered";
      return nullptr;
    }
    return std::move(*primary);
  }
  // The real launcher, with this process's environment.
  int launch(const std::vector<std::string>& args) {
    return testing::run_to_exit(fs::path(TAVRIK_BINARY_DIR) / "tavrik", args, {},
                                scratch_ / "launch.log");
  }

  fs::path scratch_;
  testing::ScopedEnv env_;
};

fs::path long_folder(const fs::path& base, std::size_t length) {
  fs::path folder = base;
  while (folder.string().size() < length) folder /= "a-long-folder-name";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

// A socket address holds 108 bytes: a HOME of 80 characters once made the guard unusable, and
// every launch ran as a copy of its own.
TEST_F(SingleInstanceLinux, LongPathsStillMeetInAFolderOfTheUsersOwn) {
  struct Case {
    std::string what;
    fs::path runtime;  // empty: none
    fs::path home;
    fs::path socket_folder;
  };
  const fs::path short_home = scratch_ / "home";
  const fs::path long_home = long_folder(scratch_ / "h", 120);
  const fs::path long_runtime = long_folder(scratch_ / "r", 150);
  const Case cases[] = {
      {"a runtime folder of 150 characters", long_runtime, short_home, long_runtime},
      {"no runtime folder, a HOME of 120 characters", {}, long_home, long_home / ".cache/tavrik"},
      {"no runtime folder", {}, short_home, short_home / ".cache/tavrik"},
  };
  env_.set("XDG_CACHE_HOME", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.home);
    env_.set("XDG_RUNTIME_DIR", c.runtime.string());
    env_.set("HOME", c.home.string());
    Received received;
    {
      auto primary = become_primary();
      ASSERT_TRUE(primary);
      primary->serve(received.callback());
      std::vector<fs::path> sockets;
      for (const auto& entry : fs::directory_iterator(c.socket_folder)) {
        if (entry.is_socket()) sockets.push_back(entry.path());
      }
      ASSERT_EQ(sockets.size(), 1u);
      struct stat info {};
      ASSERT_EQ(::lstat(sockets[0].c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, ::getuid());

      EXPECT_EQ(launch({"--toggle"}), 0) << testing::read_whole_file(scratch_ / "launch.log");
      const auto launches = received.wait_for(1);
      ASSERT_EQ(launches.size(), 1u);
      EXPECT_EQ(launches[0].back(), "--toggle");
    }
    // Gone with the primary, so that the next start takes its place at once.
    for (const auto& entry : fs::directory_iterator(c.socket_folder)) {
      EXPECT_FALSE(entry.is_socket()) << entry.path();
    }
  }
}

int connect_to_primary(const fs::path& runtime) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (runtime / "tavrik-instance.sock").c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string framed(const std::string& body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                     static_cast<char>(size >> 8), static_cast<char>(size)} +
         body;
}

// The primary's first answer to `bytes` ("" when it closed the connection), within a minute.
std::string answer_to(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return "";
  }
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 60000) != 1) return "(no answer)";
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) == 1 ? std::string(1, byte) : "";
}

// A launch's message is a few hundred bytes of {"args": [...], "cwd": "..."}; anything else is
// closed unanswered without being built, and only a commit after the answer is acted on.
TEST_F(SingleInstanceLinux, OnlyACommittedLaunchIsActedOn) {
  env_.set("XDG_RUNTIME_DIR", scratch_.string());
  Received received;
  auto primary = become_primary();
  ASSERT_TRUE(primary);
  primary->serve(received.callback());

  std::string deep = R"({"args":["tavrik"],"x":)";
  for (int i = 0; i < 9; ++i) deep += "[";
  for (int i = 0; i < 9; ++i) deep += "]";
  deep += "}";
  const std::string head_over_limit("\x00\x01\x00\x01", 4);  // 65537
  struct Refused {
    std::string what;
    std::string bytes;
  };
  const Refused refused[] = {
      {"a length over 64 KiB", head_over_limit},
      {"a length of zero", framed("")},
      {"nested nine deep", framed(deep)},
      {"not an object", framed(R"(["tavrik","--toggle"])")},
      {"arguments that are not texts", framed(R"({"args":["tavrik",7]})")},
      {"no arguments", framed(R"({"cwd":"/"})")},
      {"not JSON", framed("{\"args\":[\"tavrik\"")},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    const int fd = connect_to_primary(scratch_);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer_to(fd, r.bytes), "");
    ::close(fd);
  }

  // Answered, then left without the commit: nothing happens.
  const std::string well_formed =
      framed(R"({"args":["tavrik","--cancel"],"cwd":"/","later":{"kept":[1,2]}})");
  int fd = connect_to_primary(scratch_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(answer_to(fd, well_formed), "K");
  ::close(fd);
  // Committed: acted on, after everything before it.
  fd = connect_to_primary(scratch_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(answer_to(fd, well_formed), "K");
  ASSERT_EQ(::send(fd, "G", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(launch({"--toggle"}), 0);
  const auto launches = received.wait_for(2);
  ::close(fd);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0], (std::vector<std::string>{"tavrik", "--cancel"}));
  EXPECT_EQ(launches[1].back(), "--toggle");
}

}  // namespace
}  // namespace tavrik
