#pragma once
// What the `tavrik` executable runs: the launcher. A launch reaches the running copy over the
// single-instance socket first and loads the application (libtavrik_app.so beside the executable)
// only when it is to be the running copy itself, so that a desktop's `tavrik --toggle`, a
// `tavrik://` link or a second start costs an exec and a connection, not the start of the
// application. It links the C++ runtime alone: no toolkit, web, audio or model library.
namespace tavrik {

// Main thread, from main(). An option the command line does not know ends with the usage line and
// status 2; a launch handed over ends with 0; a running copy that does not answer, or a command or
// link while the single-instance guard cannot be used, ends with 1 and the reason. Otherwise runs
// the application, which ends the process itself.
int launch(int argc, char** argv);

}  // namespace tavrik
