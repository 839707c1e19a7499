/*
 * Starts a headless sway in a fresh temporary folder and tells its clients where to connect. The
 * constructor does the whole start: it makes the folder, chooses the user, writes a config and
 * waits for the file ready, into which sway's first command puts the Wayland socket, the X display
 * and the IPC socket, one per line. A step found to have failed leaves its text in error_ and ends
 * the start, so callers look at error() before they use env() or command(). The destructor stops
 * sway first and deletes the folder after that.
 */
#include "sway/sway_session.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/file_watch.h"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "tavrik-sway";

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts `argv` (looked up on PATH) with exactly `env`, its output appended to `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added: descriptor 1 must be the log already when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawnp wants pointers to non-const characters, hence the copies. Each vector of strings
  // is complete before pointers into it are taken, and each pointer list ends in a null.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  std::vector<std::string> variables = env;
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the child ends. -1 stands for a child that never started, a failed wait or a death
// by signal; waitpid itself would take a pid of -1 as any child.
int wait_exit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string path_variable() {
  const char* path = std::getenv("PATH");
  return std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
}

// The unprivileged user sway runs as under root. useradd takes the password file's lock itself;
// a second run making the same user at the same moment is told it exists (status 9), which is as
// good.
Result<passwd, std::string> sway_user(const fs::path& log) {
  // The copied struct's strings still point into getpwnam's own storage, which a later lookup may
  // overwrite; the constructor uses just the numeric ids.
  if (passwd* found = ::getpwnam(kUser)) return *found;
  const int made = wait_exit(spawn({"useradd", "--system", "--no-create-home", "--home-dir",
                                    "/nonexistent", "--shell", "/usr/sbin/nologin", kUser},
                                   {path_variable()}, log));
  if (made != 0 && made != 9) return std::unexpected("useradd " + std::string(kUser) + " failed");
  if (passwd* found = ::getpwnam(kUser)) return *found;
  return std::unexpected(std::string("no user ") + kUser);
}

}  // namespace

SwaySession::SwaySession() {
  std::string pattern = (fs::temp_directory_path() / "tavrik-sway.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  folder_ = pattern;
  const fs::path log = folder_ / "sway.log";
  // The shell writes ready.part and renames it within the folder, so ready appears with its three
  // lines complete.
  const fs::path ready = folder_ / "ready";
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    auto user = sway_user(log);
    if (!user) {
      error_ = user.error();
      return;
    }
    // mkdtemp makes the folder with mode 0700 for root, so without this sway's user could not
    // enter it.
    if (::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
      error_ = "chown of the runtime folder failed";
      return;
    }
    // setpriv execs the command after "--" in its own process, so pid_ is sway's own pid and the
    // destructor's SIGTERM reaches it.
    argv = {"setpriv", "--reuid=" + std::to_string(user->pw_uid),
            "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--"};
  }
  // XWayland lets in only the user it runs as: the tests' own user (root) is let in too.
  std::string let_in;
  if (::geteuid() == 0) let_in = "xhost +si:localuser:root; ";
  // The first command sway runs tells where its sockets are, once XWayland is set up.
  std::ofstream(folder_ / "config")
      << "xwayland force\n"
      << "output HEADLESS-1 resolution 1280x720\n"
      << "focus_follows_mouse no\n"
      << "exec sh -c '" << let_in
      << "printf \"%s\\n%s\\n%s\\n\" \"$WAYLAND_DISPLAY\" \"$DISPLAY\" \"$SWAYSOCK\" > "
      << (folder_ / "ready.part").string() << " && mv " << (folder_ / "ready.part").string() << " "
      << ready.string() << "'\n";
  for (const std::string& word :
       {std::string("sway"), std::string("-c"), (folder_ / "config").string()}) {
    argv.push_back(word);
  }
  // This is sway's whole environment: a DISPLAY or WAYLAND_DISPLAY of the tests' own desktop does
  // not reach it.
  const std::vector<std::string> env = {
      path_variable(),         "HOME=" + folder_.string(), "XDG_RUNTIME_DIR=" + folder_.string(),
      "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",      "WLR_LIBINPUT_NO_DEVICES=1",
  };
  {
    FileWatch watch(ready);
    pid_ = spawn(argv, env, log);
    if (pid_ <= 0) {
      error_ = "sway could not be started";
      return;
    }
    // sway's own log is in the same folder: a sway that ends early wakes the wait too.
    bool ended = false;
    // An unset DISPLAY still prints an empty line, so three newlines mean a finished answer even
    // without XWayland.
    std::istringstream lines(watch.wait_until([&](const std::string& text) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      return ended || std::count(text.begin(), text.end(), '\n') == 3;
    }));
    // The waitpid in the wait has already reaped the child, so the destructor must not signal or
    // wait for this pid, which the system may reuse.
    if (ended) {
      pid_ = -1;
      error_ = "sway ended at start\n" + this->log();
      return;
    }
    std::getline(lines, wayland_socket_);
    std::getline(lines, display_);
    std::getline(lines, ipc_socket_);
  }
  // Clients are not given sway's XDG_RUNTIME_DIR, so a bare name such as wayland-1 is made a full
  // path in folder_.
  if (!wayland_socket_.starts_with('/')) wayland_socket_ = (folder_ / wayland_socket_).string();
  if (display_.empty()) error_ = "sway started without XWayland\n" + this->log();
}

SwaySession::~SwaySession() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    wait_exit(pid_);
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

SwaySession::Env SwaySession::env() const {
  return {{"WAYLAND_DISPLAY", wayland_socket_},
          {"DISPLAY", display_},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "sway"}};
}

Result<void, std::string> SwaySession::command(const std::string& command) const {
  // spawn() appends, so the last command's answer is removed first. All commands of a session
  // share this file and must run one after another.
  const fs::path answer = folder_ / "swaymsg.out";
  std::error_code ec;
  fs::remove(answer, ec);
  const int status =
      wait_exit(spawn({"swaymsg", "-s", ipc_socket_, "--", command}, {path_variable()}, answer));
  if (status == 0) return {};
  return std::unexpected(command + ": " + read_file(answer));
}

std::string SwaySession::log() const { return read_file(folder_ / "sway.log"); }

}  // namespace tavrik::testing
