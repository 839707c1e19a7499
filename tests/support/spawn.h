#pragma once
// Starting the programs a test plays with (the application, servers, tools): this process's
// environment with the test's changes, and the child's descriptors set up before it runs.
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavrik::testing {

// Variables for the child, each name set to its value in place of this process's own.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;

// What happens to the child's descriptors before it runs, in the order given.
class SpawnActions {
 public:
  SpawnActions();
  ~SpawnActions();
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // Standard output and error both to `log`, appended to what it holds or replacing it.
  SpawnActions& output_to(const std::filesystem::path& log, bool append = true);
  SpawnActions& open(int fd, const std::filesystem::path& path, int flags);
  SpawnActions& dup(int from, int to);
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// This process's environment as "NAME=value" entries, with `changes` made.
std::vector<std::string> environment_with(const EnvChanges& changes);

// Starts `argv` (argv[0] is looked up on PATH unless it names a path) with environment_with(env)
// and `actions`. The child's id, or -1 when it could not be started.
pid_t spawn_process(const std::vector<std::string>& argv, const EnvChanges& env = {},
                    const SpawnActions* actions = nullptr);

}  // namespace tavrik::testing
