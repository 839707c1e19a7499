#pragma once
// The seam between the launcher (the tavrik executable, app/launch.h) and the application it loads
// from the library beside it: plain C, since the two are linked apart.

extern "C" {

struct TavrikLaunch {
  int argc;
  char** argv;  // as main() received them, sign-in links wiped
  int restart_argc;
  char** restart_argv;  // the command line a restart runs: without sign-in links
  // The single-instance guard the launch holds: -1, -1 and "" without one.
  int instance_listen_fd;
  int instance_lock_fd;
  const char* instance_socket_path;
};

// Runs the application on the calling (main) thread; ends the process and never returns.
typedef void TavrikApplicationMain(const TavrikLaunch* launch);
}

namespace tavrik {

inline constexpr const char* kApplicationLibrary = "libtavrik_app.so";
// Named with a version, so that a launcher and a library of different releases refuse each other.
inline constexpr const char* kApplicationMain = "tavrik_application_main_v1";

}  // namespace tavrik
