/*
 * Starts a WebDriver server as a child process and drives the application through it over HTTP.
 * Driver owns the child and turns each request into a JSON answer. AppSession opens a session
 * through it, waits until the log reports loaded pages, then maps window labels to driver handles.
 * It keeps a reference to the Driver and uses it again on destruction, so the Driver must outlive
 * it.
 */
#include "support/web_driver.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/eventually.h"
#include "support/file_watch.h"
#include "support/patience.h"
#include "support/private_pulse_server.h"
#include "support/spawn.h"

namespace tavrik::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a log not yet created counts as having
// no lines.
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// Numeric names under /proc are process ids. Entries whose exe link cannot be read, such as a
// process that has just ended, are skipped. Linux appends " (deleted)" to the link once the file
// is removed, so the executable must still be in place to match.
std::vector<pid_t> processes_of(const fs::path& executable) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe == executable) found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace

bool end_processes_of(const fs::path& executable) {
  for (pid_t pid : processes_of(executable)) ::kill(pid, SIGTERM);
  if (eventually([&] { return processes_of(executable).empty(); }, 30s, 50ms)) return true;
  // Left running, it would keep the session's single-instance lock from the next test.
  for (pid_t pid : processes_of(executable)) ::kill(pid, SIGKILL);
  eventually([&] { return processes_of(executable).empty(); }, 30s, 50ms);
  return false;
}

Driver::Driver(const fs::path& log)
    : port_(free_loopback_port()), client_(std::make_unique<httplib::Client>("127.0.0.1", port_)) {
  SpawnActions actions;
  actions.output_to(log, false);
  pid_ = spawn_process({kWebDriver, "--port=" + std::to_string(port_)}, {}, &actions);
  const auto answer_limit = std::chrono::duration_cast<std::chrono::seconds>(patient(60s));
  client_->set_read_timeout(answer_limit.count(), 0);
  // A successful spawn does not mean the port is listening yet, so /status is polled until it
  // answers 200.
  spawned_ = pid_ > 0 && eventually(
                             [&] {
                               auto res = client_->Get("/status");
                               return res && res->status == 200;
                             },
                             5s, 50ms);
}

Driver::~Driver() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

Json Driver::call(const std::string& method, const std::string& path, const Json& body) {
  httplib::Result res = method == "GET"      ? client_->Get(path)
                        : method == "DELETE" ? client_->Delete(path)
                                             : client_->Post(path, body.dump(), "application/json");
  if (!res) return Json{{"error", "no answer"}};
  Json parsed = Json::parse(res->body, nullptr, false);
  // WebDriver puts its own errors under "value" too, so callers look for the field they expect,
  // such as "sessionId".
  return parsed.is_discarded() ? Json{{"error", res->body}} : parsed["value"];
}

AppSession::AppSession(Driver& driver, const fs::path& binary, const fs::path& log)
    : driver_(driver) {
  // The log holds the lines of the copies started before this one too.
  constexpr std::string_view kLoaded = "Pages loaded in ";
  // Counted before the session request, because that request starts the binary: with 2 such lines
  // already there, the wait below is for the third.
  const std::size_t loaded_before = count_of(read_whole_file(log), kLoaded);
  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions",
                    {{"binary", binary.string()}, {"args", Json::array({"--automation"})}}}}}}}};
  Json session = driver_.call("POST", "/session", caps);
  if (!session.contains("sessionId")) {
    error_ = session.dump() + read_whole_file(log);
    return;
  }
  session_ = "/session/" + session["sessionId"].get<std::string>();
  // The windows answer scripts once their pages have loaded.
  if (!wait_for_log(log, kLoaded, loaded_before + 1, 60s)) {
    error_ = "the pages did not load\n" + read_whole_file(log);
    return;
  }
  // A label can only be read from inside its page, so each window is made current in turn. The
  // last one stays current, so pick one with in_window() before running scripts.
  for (const Json& handle : driver_.call("GET", session_ + "/window/handles")) {
    driver_.call("POST", session_ + "/window", {{"handle", handle}});
    Json label = execute("return window.__TAVRIK__.metadata.currentWindow.label");
    if (label.is_string()) windows_[label.get<std::string>()] = handle.get<std::string>();
  }
  if (windows_.size() != 2) error_ = "the two windows did not come up\n" + read_whole_file(log);
}

// An empty path means no session was created; one whose pages failed to load still has to be
// deleted.
AppSession::~AppSession() {
  if (!session_.empty()) driver_.call("DELETE", session_);
}

void AppSession::in_window(const std::string& label) {
  driver_.call("POST", session_ + "/window", {{"handle", windows_[label]}});
}

// The driver wraps the body in a function, so a value comes back only through an explicit return.
Json AppSession::execute(const std::string& body) {
  return driver_.call("POST", session_ + "/execute/sync",
                      {{"script", body}, {"args", Json::array()}});
}

}  // namespace tavrik::testing
