#pragma once
// Runs a shell command line and collects what it writes (standard output and error together).
#include <string>

namespace tavrik::testing {

struct CommandOutput {
  int status = -1;  // exit status; -1 when it could not run or did not exit
  std::string output;
};

CommandOutput run_command(const std::string& command_line);

}  // namespace tavrik::testing
