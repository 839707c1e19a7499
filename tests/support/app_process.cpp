/*
 * Installs a copy of the built application in a folder and runs it there as a child process, its
 * output going to a log file. The copy comes first, since the copied path is the one spawned. From
 * then on the stored process id says who still has to reap the child: waiting for the exit takes
 * the id away, and the destructor ends and reaps a child whose id is still there. Log queries read
 * the file afresh, so they see what has been written by then.
 */
#include "support/app_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "support/file_watch.h"
#include "support/spawn.h"

namespace tavrik::testing {

namespace fs = std::filesystem;

namespace {

pid_t spawn_with(const fs::path& binary, const std::vector<std::string>& args,
                 const EnvChanges& env, const fs::path& log) {
  std::vector<std::string> argv = {binary.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnActions actions;
  actions.output_to(log);
  return spawn_process(argv, env, &actions);
}

int exit_status_of(pid_t pid) {
  int status = 0;
  // Ids of 0 and below are turned away first: waitpid would read -1 as "any child" and could reap
  // a process that belongs to someone else.
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // An exit with code 3 answers 3; a child ended by a signal has no exit code and answers -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Replaces `to` by a copy of `from` through a new file renamed over it. Writing into the old file
// in place fails while the kernel still counts it as executed (any reader of the last run's /proc
// entries can hold its memory a moment past its exit) and would corrupt it under a process that
// still maps it.
void install_copy(const fs::path& from, const fs::path& to) {
  const fs::path fresh = to.string() + ".new";
  // fs::copy fails on an existing target by default, so a leftover from an interrupted copy has to
  // go. Removing a missing file is no error.
  fs::remove(fresh);
  fs::copy(from, fresh, fs::copy_options::copy_symlinks);
  fs::rename(fresh, to);
}

void install_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    // is_directory follows links, so a link to a directory needs the second test: it is copied as
    // a link, not descended into.
    if (entry.is_directory() && !entry.is_symlink()) {
      install_tree(entry.path(), target);
    } else {
      install_copy(entry.path(), target);
    }
  }
}

}  // namespace

int run_to_exit(const fs::path& binary, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env, const fs::path& log) {
  return exit_status_of(spawn_with(binary, args, env, log));
}

fs::path copy_application_folder(const fs::path& folder) {
  const fs::path build(TAVRIK_BINARY_DIR);
  const fs::path binary = folder / "tavrik";
  install_copy(build / "tavrik", binary);
  install_copy(build / "libtavrik_app.so", folder / "libtavrik_app.so");
  for (const char* subfolder : {"models", "web-extensions"}) {
    install_tree(build / subfolder, folder / subfolder);
  }
  for (const char* lib : {"libonnxruntime.so", "libonnxruntime.so.1"}) {
    // exists follows the link and is false for a dangling one, so is_symlink is asked as well.
    if (fs::is_symlink(build / lib) || fs::exists(build / lib))
      install_copy(build / lib, folder / lib);
  }
  return binary;
}

// The id is cleared before the wait, so the destructor does not signal a reaped process and a
// second call answers -1 at once.
int AppProcess::wait_for_exit() { return exit_status_of(std::exchange(pid_, -1)); }

AppProcess::AppProcess(const fs::path& folder,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::vector<std::string>& args)
    : log_(folder / "run.log") {
  const fs::path binary = copy_application_folder(folder);
  pid_ = spawn_with(binary, args, env, log_);
}

AppProcess::~AppProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string AppProcess::log() const {
  std::ifstream in(log_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t AppProcess::log_count(std::string_view line) const { return count_of(log(), line); }

bool AppProcess::wait_for_log(std::string_view line, std::size_t count,
                              std::chrono::milliseconds timeout) const {
  // The qualifier selects the free function; the bare name would find this member.
  return testing::wait_for_log(log_, line, count, timeout);
}

}  // namespace tavrik::testing
