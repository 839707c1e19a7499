// The real tavrik binary and the single instance: a second launch hands over to the running copy
// and ends, a launch that gave up leaves no effect, a launch that hands over loads nothing of the
// application, the running copy's hand-over socket stays bounded whatever peers send, a guard that
// cannot be used never starts a copy for a command or a link; what a start clears from its
// folder, and what it says without a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/settings_store.h"
#include "support/account_emulator.h"
#include "support/app_process.h"
#include "support/file_watch.h"
#include "support/skip_or_fail.h"
#include "support/temp_app_dir.h"
#include "support/web_driver.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_whole_file;
using Env = std::vector<std::pair<std::string, std::string>>;

// The real binary on its own, as the desktop starts it.
class SingleInstanceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) TAVRIK_SKIP_OR_FAIL("needs a display (run under xvfb-run)");
    char pattern[] = "/tmp/tvk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    AppConfig config;
    config.ui_language = "en";
    config.notification_sound = "none";
    folder_.write("config.json", *serialize_config(config));
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    if (!runtime_.empty()) fs::remove_all(runtime_, ec);
  }
  Env env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"XDG_DATA_HOME", (runtime_ / "data").string()},
            {"XDG_CONFIG_HOME", (runtime_ / "config").string()},
            {"TAVRIK_API_BASE_URL",
             "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port())}};
  }
  fs::path socket_path() const { return runtime_ / "tavrik-instance.sock"; }

  void start_primary() {
    app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
    ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  }
  // A launch of the application folder's program; answers its exit status.
  int launch(const std::vector<std::string>& args, const Env& with) {
    return testing::run_to_exit(folder_.path() / "tavrik", args, with, runtime_ / "launch.log");
  }
  int launch(const std::vector<std::string>& args) { return launch(args, env()); }
  std::string launch_log() const { return read_whole_file(runtime_ / "launch.log"); }

  testing::TempAppDir folder_;
  fs::path runtime_;
  std::unique_ptr<testing::AppProcess> app_;
};

sockaddr_un unix_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  return addr;
}

int connect_to(const fs::path& path, int flags = 0) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
  const sockaddr_un addr = unix_address(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket bound at the instance's place; -1 when it could not be bound.
int bind_instance_socket(const fs::path& runtime) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un addr = unix_address(runtime / "tavrik-instance.sock");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

TEST_F(SingleInstanceEndToEnd, ASocketLeftByACrashDoesNotBlockTheNextStart) {
  // What a killed instance leaves: the socket file, with nobody listening.
  const int left = bind_instance_socket(runtime_);
  ASSERT_GE(left, 0);
  ::close(left);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  // It is the running instance now: the next launch hands over and ends.
  EXPECT_EQ(testing::run_to_exit(folder_.path() / "tavrik", {}, env(), runtime_ / "second.log"), 0);
  EXPECT_EQ(app_->log_count("Registered hotkey"), 1u);
}

TEST_F(SingleInstanceEndToEnd, ALinkOnTheFirstLaunchIsWipedFromTheProcessArguments) {
  app_ = std::make_unique<testing::AppProcess>(
      folder_.path(), env(),
      std::vector<std::string>{
          "tavrik://auth/callback?access_token=SECRET-TOKEN&refresh_token=r&state=s"});
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  const std::string cmdline = read_whole_file("/proc/" + std::to_string(app_->pid()) + "/cmdline");
  EXPECT_NE(cmdline.find("tavrik"), std::string::npos);
  EXPECT_EQ(cmdline.find("SECRET-TOKEN"), std::string::npos);
  EXPECT_EQ(app_->log().find("SECRET-TOKEN"), std::string::npos);
}

TEST_F(SingleInstanceEndToEnd, AStartClearsWhatAKilledRunLeftAndGoesPastAPipedHistory) {
  // A history that is a pipe once held the start forever: no window, no log line.
  ASSERT_EQ(::mkfifo(folder_.file("history.json").c_str(), 0600), 0);
  folder_.write("config.tmp.Qw3rty", "{\"ui_language\":");
  fs::create_directories(folder_.file(".update-staging-Po9iuy/models"));
  folder_.write(".update-staging-Po9iuy/models/half.onnx", "half");
  // An update killed after it moved in its one new file.
  fs::create_directory(folder_.file(".update-staging-Lk8jhg"));
  folder_.write("NEW", "from the interrupted update");
  struct stat moved {};
  ASSERT_EQ(::stat(folder_.file("NEW").c_str(), &moved), 0);
  folder_.write(".update-swap", Json{{"staging", ".update-staging-Lk8jhg"},
                                     {"entries", Json::array({Json{{"name", "NEW"},
                                                                   {"replaces", false},
                                                                   {"device", moved.st_dev},
                                                                   {"inode", moved.st_ino}}})}}
                                    .dump());
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  EXPECT_EQ(fs::symlink_status(folder_.file("history.json.bad")).type(), fs::file_type::fifo);
  EXPECT_FALSE(folder_.exists("config.tmp.Qw3rty"));
  EXPECT_FALSE(folder_.exists(".update-staging-Po9iuy"));
  EXPECT_FALSE(folder_.exists("NEW"));
  EXPECT_FALSE(folder_.exists(".update-swap"));
  EXPECT_FALSE(folder_.exists(".update-staging-Lk8jhg"));
  EXPECT_NE(app_->log().find("An interrupted update was undone"), std::string::npos);
}

// Without a runtime folder, the launches meet in the user's cache folder, where nobody else can
// make the place first.
std::vector<std::pair<std::string, std::string>> without_runtime_folder(
    std::vector<std::pair<std::string, std::string>> env, const fs::path& runtime) {
  env[0].second = "";
  env.emplace_back("XDG_CACHE_HOME", (runtime / "cache").string());
  env.emplace_back("TMPDIR", runtime.string());
  return env;
}

TEST_F(SingleInstanceEndToEnd, WithoutARuntimeFolderTheSocketIsInAPrivateFolder) {
  if (::geteuid() != 0) TAVRIK_SKIP_OR_FAIL("needs root to act as another user");
  const auto no_runtime = without_runtime_folder(env(), runtime_);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), no_runtime);
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();

  const fs::path folder = runtime_ / "cache/tavrik";
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, 0u);
  fs::path socket_path;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_socket()) socket_path = entry.path();
  }
  ASSERT_FALSE(socket_path.empty());

  // Another user cannot even reach the socket. Built before the fork: the child only makes
  // system calls.
  const sockaddr_un addr = unix_address(socket_path);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::_exit(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The same user hands over through it: one failure line, for this launch only.
  EXPECT_EQ(
      testing::run_to_exit(folder_.path() / "tavrik", {"tavrik://auth/callback?code=x&state=y"},
                           no_runtime, runtime_ / "second.log"),
      0);
  ASSERT_TRUE(app_->wait_for_log("OAuth callback failed")) << app_->log();
  EXPECT_EQ(app_->log_count("OAuth callback failed"), 1u) << app_->log();
}

// Another user could make the shared temporary folder's name first: both launches then ran in
// full, and the second one's start removed the first one's update staging folder.
TEST_F(SingleInstanceEndToEnd, APlaceOthersCouldMakeFirstIsNeverUsed) {
  const auto no_runtime = without_runtime_folder(env(), runtime_);
  const fs::path taken = runtime_ / ("tavrik-" + std::to_string(::getuid()));
  ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), no_runtime);
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  // An installation of the running copy, under way.
  fs::create_directory(folder_.file(".update-staging-Ru9nng"));
  folder_.write(".update-staging-Ru9nng/tavrik", "new binary");

  EXPECT_EQ(
      testing::run_to_exit(folder_.path() / "tavrik", {}, no_runtime, runtime_ / "second.log"), 0)
      << read_whole_file(runtime_ / "second.log");
  EXPECT_EQ(app_->log_count("Registered hotkey"), 1u);
  EXPECT_EQ(app_->log().find("single instance unavailable"), std::string::npos) << app_->log();
  EXPECT_TRUE(folder_.exists(".update-staging-Ru9nng/tavrik"));
  EXPECT_TRUE(fs::is_empty(taken));
}

// Without the guard a launch may run, but never tidies the folder another copy may be updating.
TEST_F(SingleInstanceEndToEnd, WithoutTheGuardTheStartLeavesTheFolderAsItIs) {
  const auto no_runtime = without_runtime_folder(env(), runtime_);
  const fs::path cache = runtime_ / "cache/tavrik";
  fs::create_directories(cache);
  ASSERT_EQ(::chmod(cache.c_str(), 0777), 0);
  fs::create_directory(folder_.file(".update-staging-Ru9nng"));
  folder_.write(".update-staging-Ru9nng/tavrik", "new binary");
  folder_.write("config.tmp.Qw3rty", "{");
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), no_runtime);
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  EXPECT_NE(app_->log().find("Warning: single instance unavailable: " + cache.string() +
                             " is not a private folder of this user"),
            std::string::npos)
      << app_->log();
  EXPECT_NE(app_->log().find("the application folder is left as it is"), std::string::npos);
  EXPECT_TRUE(folder_.exists(".update-staging-Ru9nng/tavrik"));
  EXPECT_TRUE(folder_.exists("config.tmp.Qw3rty"));
  EXPECT_TRUE(fs::is_empty(cache));
}

// A launch that cannot know whether the running copy took its arguments must not start a
// second copy beside it.
TEST_F(SingleInstanceEndToEnd, ARunningCopyThatStaysSilentEndsTheLaunchWithAnError) {
  // Accepted by the kernel, never read: a stopped copy.
  const int fd = bind_instance_socket(runtime_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(app_->wait_for_log("Another instance is running but did not answer")) << app_->log();
  EXPECT_EQ(app_->wait_for_exit(), 1);
  EXPECT_EQ(app_->log().find("Registered hotkey"), std::string::npos);
  ::close(fd);
}

// A stopped copy's listen queue fills up with launches that gave up, and a copy holds the lock
// without listening: a blocking connect then never came back, and a launch must neither hang
// without a word nor start beside that copy.
TEST_F(SingleInstanceEndToEnd, AFullQueueOrALockWithoutASocketEndsTheLaunchWithAnError) {
  const int listener = bind_instance_socket(runtime_);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  const sockaddr_un addr = unix_address(runtime_ / "tavrik-instance.sock");
  std::vector<int> queued;
  for (;;) {
    queued.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (::connect(queued.back(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) break;
  }
  ASSERT_EQ(errno, EAGAIN);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(
      app_->wait_for_log("Another instance is running but did not answer (the running instance "
                         "has not taken a connection for 5 s)"))
      << app_->log();
  EXPECT_EQ(app_->wait_for_exit(), 1);
  for (int fd : queued) ::close(fd);
  ::close(listener);

  const int lock = ::open((runtime_ / "tavrik-instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(
      app_->wait_for_log("Another instance is running but did not answer (the running instance "
                         "holds its lock but has not listened for 5 s)"))
      << app_->log();
  EXPECT_EQ(app_->wait_for_exit(), 1);
  EXPECT_EQ(app_->log().find("Registered hotkey"), std::string::npos);
  ::close(lock);
}

TEST_F(SingleInstanceEndToEnd, IdleConnectionsDoNotKeepALaunchFromHandingOver) {
  app_ = std::make_unique<testing::AppProcess>(folder_.path(), env());
  ASSERT_TRUE(app_->wait_for_log("Registered hotkey")) << app_->log();
  const sockaddr_un addr = unix_address(runtime_ / "tavrik-instance.sock");
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(idle.back(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  EXPECT_EQ(testing::run_to_exit(folder_.path() / "tavrik", {}, env(), runtime_ / "second.log"), 0)
      << read_whole_file(runtime_ / "second.log");
  EXPECT_EQ(app_->log_count("Registered hotkey"), 1u);
  for (int fd : idle) ::close(fd);
}

std::string head_for(std::uint32_t size) {
  return {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
          static_cast<char>(size >> 8), static_cast<char>(size)};
}

// Whether the other end closed `fd` within `timeout`.
bool closed_by_peer(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// The largest resident size the process has had, in KiB.
long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A launch that gave up after 5 s and ended with status 1 has left its message in the stopped
// copy's socket; woken, the copy must not act on it.
TEST_F(SingleInstanceEndToEnd, ALaunchThatGaveUpIsNotActedOnOnceTheRunningCopyWakes) {
  start_primary();
  ASSERT_EQ(::kill(app_->pid(), SIGSTOP), 0);
  const int gave_up = launch({"--toggle"});
  ASSERT_EQ(::kill(app_->pid(), SIGCONT), 0);
  EXPECT_EQ(gave_up, 1) << launch_log();
  EXPECT_NE(launch_log().find("Another instance is running but did not answer"), std::string::npos)
      << launch_log();

  // A toggle that reports success starts a recording, the cancel ends it: had the copy taken up
  // the first launch, this toggle would have stopped that recording instead.
  EXPECT_EQ(launch({"--toggle"}), 0) << launch_log();
  ASSERT_TRUE(app_->wait_for_log("Cancel hotkey registered")) << app_->log();
  EXPECT_EQ(launch({"--cancel"}), 0) << launch_log();
  ASSERT_TRUE(app_->wait_for_log("Cancel hotkey pressed - canceling recording")) << app_->log();
  EXPECT_EQ(app_->log_count("Cancel hotkey registered"), 1u) << app_->log();
}

// The process a desktop's key binding starts reaches the running copy with the C++ runtime
// alone: no toolkit, web engine, audio server or model library is mapped while it hands over.
TEST_F(SingleInstanceEndToEnd, AHandOverMapsNoneOfTheApplicationsLibraries) {
  // The running copy, played by the test: it holds the lock and listens where launches look.
  const int lock = ::open((runtime_ / "tavrik-instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const int listener = bind_instance_socket(runtime_);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  testing::AppProcess launch(folder_.path(), env(), {"--toggle"});
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 30000), 1) << "the launch did not connect";
  const int connection = ::accept(listener, nullptr, nullptr);
  std::string head(4, '\0');
  ASSERT_EQ(::recv(connection, head.data(), 4, MSG_WAITALL), 4);
  const std::uint32_t size = (std::uint32_t{static_cast<unsigned char>(head[0])} << 24) |
                             (std::uint32_t{static_cast<unsigned char>(head[1])} << 16) |
                             (std::uint32_t{static_cast<unsigned char>(head[2])} << 8) |
                             std::uint32_t{static_cast<unsigned char>(head[3])};
  ASSERT_LT(size, 65536u);
  std::string body(size, '\0');
  ASSERT_EQ(::recv(connection, body.data(), size, MSG_WAITALL), static_cast<ssize_t>(size));
  EXPECT_NE(body.find("\"--toggle\""), std::string::npos) << body;

  // The whole message is here: the launch now waits for the answer, as it is.
  const std::string maps = read_whole_file("/proc/" + std::to_string(launch.pid()) + "/maps");
  ASSERT_NE(::send(connection, "K", 1, MSG_NOSIGNAL), -1);
  char commit = 0;
  EXPECT_EQ(::recv(connection, &commit, 1, MSG_WAITALL), 1);
  EXPECT_EQ(commit, 'G');
  EXPECT_EQ(launch.wait_for_exit(), 0) << launch.log();

  const std::set<std::string> runtime = {"ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6",
                                         "libstdc++.so.6", "libgcc_s.so.1"};
  std::istringstream lines(maps);
  std::set<std::string> mapped;
  for (std::string line; std::getline(lines, line);) {
    const auto slash = line.rfind('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    const std::string library = line.substr(slash + 1);
    mapped.insert(library);
    EXPECT_TRUE(runtime.contains(library)) << library << " is mapped:\n" << maps;
  }
  EXPECT_FALSE(mapped.empty()) << maps;
  ::close(connection);
  ::close(listener);
  ::close(lock);
}

// One byte at a time, each well within any wait for the next: only a deadline for the whole
// connection ends it. It held a thread and its buffer for good before.
TEST_F(SingleInstanceEndToEnd, APeerThatTricklesIsClosedAtItsDeadline) {
  start_primary();
  const int fd = connect_to(socket_path());
  ASSERT_GE(fd, 0);
  const std::string head = head_for(60000);
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), 4);
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < give_up) {
    closed = ::send(fd, "x", 1, MSG_NOSIGNAL) != 1 || closed_by_peer(fd, 200ms);
  }
  EXPECT_TRUE(closed) << "a peer that sends a byte every 200 ms was held open for a minute";
  ::close(fd);
  EXPECT_EQ(launch({"--cancel"}), 0) << launch_log();
}

// Peers that each declare and send a megabyte of "[", and more peers than the copy keeps open
// that each hold 60 KiB of an unfinished message: the copy's memory stays where it was (it once
// grew by hundreds of megabytes), and a real launch still hands over meanwhile.
TEST_F(SingleInstanceEndToEnd, ManyLargePeersLeaveTheMemoryBoundedAndLaunchesStillHandOver) {
  start_primary();
  ASSERT_TRUE(app_->wait_for_log("Pages loaded in")) << app_->log();
  const long before = peak_resident_kib(app_->pid());
  ASSERT_GT(before, 0);

  constexpr std::size_t kLarge = 1024 * 1024;
  struct Sender {
    int fd;
    std::size_t sent;
  };
  std::vector<Sender> senders;
  const std::string brackets(64 * 1024, '[');
  for (int i = 0; i < 12; ++i) {
    const int fd = connect_to(socket_path(), SOCK_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string head = head_for(kLarge);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), 4);
    senders.push_back({fd, 0});
  }
  std::vector<int> holders;
  const std::string held = head_for(60000) + std::string(59999, '[');
  for (int i = 0; i < 40; ++i) {
    const int fd = connect_to(socket_path(), SOCK_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, held.data(), held.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(held.size()));
    holders.push_back(fd);
  }
  // Each sender goes on until it has sent everything or the copy has closed it.
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  std::size_t busy = senders.size();
  while (busy > 0 && std::chrono::steady_clock::now() < give_up) {
    busy = 0;
    for (Sender& s : senders) {
      if (s.fd < 0) continue;
      const std::size_t chunk = std::min(brackets.size(), kLarge - s.sent);
      const ssize_t n = ::send(s.fd, brackets.data(), chunk, MSG_NOSIGNAL);
      if (n > 0) s.sent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN) || s.sent == kLarge) {
        // Sent whole: the copy reads it, or has closed the connection already.
        if (s.sent == kLarge) closed_by_peer(s.fd, 30s);
        ::close(s.fd);
        s.fd = -1;
        continue;
      }
      ++busy;
    }
    if (busy > 0) {
      pollfd wait{senders.front().fd, POLLOUT, 0};
      ::poll(&wait, 1, 10);
    }
  }
  EXPECT_EQ(busy, 0u) << "the copy neither read nor closed the large peers";

  EXPECT_EQ(launch({"--cancel"}), 0) << launch_log();
  const long after = peak_resident_kib(app_->pid());
  EXPECT_LT(after - before, 32 * 1024)
      << "peak resident size " << before << " KiB before, " << after << " KiB after";
  for (int fd : holders) ::close(fd);
}

// Without a runtime folder the guard lives in ~/.cache/tavrik. When that cannot be used, nothing
// can tell whether a copy runs: a command or a link (meant for a running copy) ends with the
// reason instead of starting another full copy at every press.
TEST_F(SingleInstanceEndToEnd, AnUnusableGuardNeverStartsACopyForACommandOrALink) {
  testing::copy_application_folder(folder_.path());
  const fs::path home = runtime_ / "home";
  const fs::path cache = home / ".cache";
  const fs::path instance = cache / "tavrik";
  // The guard's names carry the display, as the launch sees it.
  std::string name = "instance-";
  for (const char c : std::string(std::getenv("DISPLAY"))) {
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' ? c : '_';
  }
  const fs::path lock = instance / (name + ".lock");
  const fs::path socket = instance / (name + ".sock");
  auto private_folder = [&] {
    fs::create_directories(instance);
    fs::permissions(instance, fs::perms::owner_all, fs::perm_options::replace);
  };
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"a link at the lock",
       [&] {
         private_folder();
         fs::create_symlink(runtime_ / "elsewhere", lock);
       },
       lock.string() + ": Too many levels of symbolic links"},
      {"a folder at the lock",
       [&] {
         private_folder();
         fs::create_directory(lock);
       },
       lock.string() + ": Is a directory"},
      {"a folder at the socket's name",
       [&] {
         private_folder();
         fs::create_directory(socket);
       },
       socket.string() + " is not a socket"},
      {"~/.cache/tavrik open to others",
       [&] {
         fs::create_directories(instance);
         fs::permissions(instance, fs::perms::all, fs::perm_options::replace);
       },
       instance.string() + " is not a private folder of this user"},
      {"~/.cache of mode 1777",
       [&] {
         fs::create_directories(cache);
         ASSERT_EQ(::chmod(cache.c_str(), 01777), 0);
       },
       cache.string() + " can be changed by other users"},
  };
  if (::geteuid() == 0) {
    cases.push_back({"~/.cache/tavrik of another user",
                     [&] {
                       private_folder();
                       ASSERT_EQ(::chown(instance.c_str(), 65534, 65534), 0);
                     },
                     instance.string() + " is not a private folder of this user"});
  }
  Env without_runtime = env();
  without_runtime[0].second = "";
  without_runtime.emplace_back("HOME", home.string());
  without_runtime.emplace_back("XDG_CACHE_HOME", "");
  const std::vector<std::vector<std::string>> launches = {
      {"--toggle"}, {"--cancel"}, {"tavrik://auth/callback?code=c&state=s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home);
    c.plant();
    for (const auto& args : launches) {
      SCOPED_TRACE(args[0]);
      fs::remove(runtime_ / "launch.log");
      EXPECT_EQ(launch(args, without_runtime), 1) << launch_log();
      EXPECT_NE(launch_log().find("single instance unavailable (" + c.reason + ")"),
                std::string::npos)
          << launch_log();
      EXPECT_EQ(launch_log().find("Registered hotkey"), std::string::npos) << launch_log();
    }
  }
}

TEST_F(SingleInstanceEndToEnd, WithoutADisplayTheStartSaysNoGraphicalSessionWasFound) {
  testing::copy_application_folder(folder_.path());
  struct Case {
    std::string display;
    std::string wayland_display;
    std::string says;
  };
  const Case cases[] = {
      {"", "", "no graphical session was found (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
      {":4242", "", "no graphical session was found (the display :4242 cannot be opened)"},
      {"", "tavrik-no-compositor",
       "no graphical session was found (the display tavrik-no-compositor cannot be opened)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display + c.wayland_display);
    fs::remove(runtime_ / "launch.log");
    Env without = env();
    without.emplace_back("DISPLAY", c.display);
    without.emplace_back("WAYLAND_DISPLAY", c.wayland_display);
    EXPECT_EQ(launch({}, without), 1) << launch_log();
    EXPECT_NE(launch_log().find(c.says), std::string::npos) << launch_log();
  }
}

}  // namespace
}  // namespace tavrik
