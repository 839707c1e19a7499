/*
 * Prepares and launches a child program through posix_spawnp. File actions queued on a
 * SpawnActions object run in the child, in the order they were added, so this process's own
 * descriptors stay as they are. The caller keeps that object alive during the launch and reaps the
 * returned id.
 */
#include "support/spawn.h"

#include <fcntl.h>

#include <string_view>

extern char** environ;

namespace tavrik::testing {

SpawnActions::SpawnActions() { posix_spawn_file_actions_init(&actions_); }

SpawnActions::~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }

SpawnActions& SpawnActions::output_to(const std::filesystem::path& log, bool append) {
  // Descriptor 1 must be opened first, because 2 is then duplicated from it; sharing one open file
  // keeps both streams at a common offset.
  open(1, log, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  return dup(1, 2);
}

SpawnActions& SpawnActions::open(int fd, const std::filesystem::path& path, int flags) {
  posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0644);
  return *this;
}

SpawnActions& SpawnActions::dup(int from, int to) {
  posix_spawn_file_actions_adddup2(&actions_, from, to);
  return *this;
}

std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view variable(*e);
    bool changed = false;
    for (const auto& [name, value] : changes) {
      // Requiring "=" right after the name stops prefix matches: changing "PATH" drops "PATH=/bin"
      // but keeps "PATHX=1".
      changed |= variable.size() > name.size() && variable.starts_with(name) &&
                 variable[name.size()] == '=';
    }
    if (!changed) variables.emplace_back(variable);
  }
  for (const auto& [name, value] : changes) variables.push_back(name + "=" + value);
  return variables;
}

pid_t spawn_process(const std::vector<std::string>& argv, const EnvChanges& env,
                    const SpawnActions* actions) {
  if (argv.empty()) return -1;
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  // Pointers are taken once the copies are complete, since a growing vector could move its
  // strings.
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  std::vector<std::string> variables = environment_with(env);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], actions ? actions->get() : nullptr, nullptr, args.data(),
                     envp.data()) != 0) {
    return -1;
  }
  return pid;
}

}  // namespace tavrik::testing
