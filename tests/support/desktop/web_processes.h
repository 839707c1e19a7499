#pragma once
// The WebKit web processes a program started, found in /proc, for tests that end them as a crash
// would.
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace tavrik::testing {

// The live children of `parent` that are WebKit web processes.
std::vector<pid_t> web_processes_of(pid_t parent);

// Kills them with SIGKILL; answers how many there were.
std::size_t kill_web_processes_of(pid_t parent);

}  // namespace tavrik::testing
