/*
 * Runs the command line through popen with standard error joined to the pipe, reads until the pipe
 * ends and only then collects the exit status.
 */
#include "support/command_output.h"

#include <sys/wait.h>

#include <cstdio>

namespace tavrik::testing {

CommandOutput run_command(const std::string& command_line) {
  CommandOutput result;
  FILE* pipe = popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace tavrik::testing
