#include "app/launch.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/application_entry.h"
#include "app/command_line.h"
#include "base/log.h"
#include "base/shared_library.h"
#include "core/app_dir.h"
#include "platform/single_instance.h"

namespace tavrik {

namespace {

bool is_link(const char* arg) {
  return std::strncmp(arg, "tavrik:", 7) == 0 || std::strncmp(arg, "TAVRIK:", 7) == 0;
}

// A sign-in link may carry tokens: it is wiped from the process's own argument memory (what
// /proc/PID/cmdline shows) as soon as it has been copied. Answers the arguments kept for a
// restart, without such links.
std::vector<std::string> scrub_links(int argc, char** argv) {
  std::vector<std::string> kept;
  for (int i = 0; i < argc; ++i) {
    if (is_link(argv[i])) {
      std::memset(argv[i], 'x', std::strlen(argv[i]));
      continue;
    }
    kept.emplace_back(argv[i]);
  }
  return kept;
}

// Loads the application and hands it the process; comes back only when it cannot be loaded.
int run_application(int argc, char** argv, std::unique_ptr<platform::SingleInstance> instance,
                    const std::vector<std::string>& restart_args) {
  const std::filesystem::path path = app_dir() / kApplicationLibrary;
  auto library = SharedLibrary::open(path.c_str());
  if (!library) {
    log::error("Cannot start the application: {}", library.error());
    return 1;
  }
  TavrikApplicationMain* application_main = nullptr;
  library->bind(application_main, kApplicationMain);
  if (auto complete = library->complete(); !complete) {
    log::error("Cannot start the application: {}", complete.error());
    return 1;
  }
  platform::InstanceHandles handles;
  if (instance) handles = instance->release();
  std::vector<char*> restart_argv;
  for (const std::string& arg : restart_args)
    restart_argv.push_back(const_cast<char*>(arg.c_str()));
  restart_argv.push_back(nullptr);
  const TavrikLaunch launched{
      .argc = argc,
      .argv = argv,
      .restart_argc = static_cast<int>(restart_args.size()),
      .restart_argv = restart_argv.data(),
      .instance_listen_fd = handles.listen_fd,
      .instance_lock_fd = handles.lock_fd,
      .instance_socket_path = handles.socket_path.c_str(),
  };
  application_main(&launched);
  return 1;
}

}  // namespace

int launch(int argc, char** argv) {
  const auto command_line = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!command_line) {
    log::error("tavrik: {}", command_line.error());
    log::error("{}", kUsage);
    return 2;
  }
  // One instance per user: a second launch hands over its arguments (a sign-in link, or --toggle
  // or --cancel from a desktop's key binding) and ends. Without a running copy, --toggle and
  // --cancel only start the application.
  const std::vector<std::string> launch_args(argv, argv + argc);
  const std::vector<std::string> restart_args = scrub_links(argc, argv);
  const bool for_running_copy =
      command_line->command != LaunchCommand::None || restart_args.size() != launch_args.size();
  std::error_code cwd_error;
  const std::string cwd = std::filesystem::current_path(cwd_error).string();
  auto acquired = platform::SingleInstance::acquire(launch_args, cwd);
  if (!acquired) {
    // Nothing can tell whether a copy runs. A command or a link is for that copy: starting one
    // would mean a new copy at every press of the desktop's key.
    if (for_running_copy) {
      log::error(
          "Not starting: single instance unavailable ({}); a command or a link is for the "
          "running copy, which cannot be reached without it",
          acquired.error());
      return 1;
    }
    // The user asked for the application, so it runs; it leaves its folder as it is, since
    // another copy may be updating it.
    log::error("Warning: single instance unavailable: {}", acquired.error());
    return run_application(argc, argv, nullptr, restart_args);
  }
  if (std::holds_alternative<platform::HandedOver>(*acquired)) return 0;
  if (const auto* silent = std::get_if<platform::Unanswered>(&*acquired)) {
    log::error("Another instance is running but did not answer ({}); not starting a second one",
               silent->reason);
    return 1;
  }
  return run_application(argc, argv,
                         std::move(std::get<std::unique_ptr<platform::SingleInstance>>(*acquired)),
                         restart_args);
}

}  // namespace tavrik
