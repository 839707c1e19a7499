/*
 * Finds the direct children of a process that bear the WebKit web process name by reading each
 * numbered entry of /proc, and kills what such a scan finds. Nothing is cached, so a second call
 * sees the processes of that moment.
 */
#include "support/desktop/web_processes.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrik::testing {

std::vector<pid_t> web_processes_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
    const auto open = line.find('(');
    // Taking the last parenthesis keeps the name whole: "12 (a) b) S 7" gives the name "a) b",
    // state S and parent 7.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string command = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The kernel cuts the name to 15 characters: "WebKitWebProces".
    if (ppid == parent && state != 'Z' && command.starts_with("WebKitWebProces")) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

std::size_t kill_web_processes_of(pid_t parent) {
  const std::vector<pid_t> pids = web_processes_of(parent);
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  return pids.size();
}

}  // namespace tavrik::testing
