#include "support/web_driver.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/private_pulse_server.h"

extern char** environ;

namespace tavrik::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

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

void end_processes_of(const fs::path& executable) {
  for (pid_t pid : processes_of(executable)) ::kill(pid, SIGTERM);
  for (int i = 0; i < 100 && !processes_of(executable).empty(); ++i) {
    std::this_thread::sleep_for(50ms);
  }
}

Driver::Driver(const fs::path& log)
    : port_(free_loopback_port()), client_(std::make_unique<httplib::Client>("127.0.0.1", port_)) {
  std::string port_arg = "--port=" + std::to_string(port_);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(kWebDriver), port_arg.data(), nullptr};
  spawned_ = posix_spawn(&pid_, kWebDriver, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  client_->set_read_timeout(60, 0);
  for (int i = 0; spawned_ && i < 100; ++i) {
    if (auto res = client_->Get("/status"); res && res->status == 200) return;
    std::this_thread::sleep_for(50ms);
  }
  spawned_ = false;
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
  return parsed.is_discarded() ? Json{{"error", res->body}} : parsed["value"];
}

AppSession::AppSession(Driver& driver, const fs::path& binary, const fs::path& log)
    : driver_(driver) {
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
  for (int i = 0; i < 300; ++i) {
    if (read_whole_file(log).find("Pages loaded in ") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  for (const Json& handle : driver_.call("GET", session_ + "/window/handles")) {
    driver_.call("POST", session_ + "/window", {{"handle", handle}});
    Json label = execute("return window.__TAVRIK__.metadata.currentWindow.label");
    if (label.is_string()) windows_[label.get<std::string>()] = handle.get<std::string>();
  }
  if (windows_.size() != 2) error_ = "the two windows did not come up\n" + read_whole_file(log);
}

AppSession::~AppSession() {
  if (!session_.empty()) driver_.call("DELETE", session_);
}

void AppSession::in_window(const std::string& label) {
  driver_.call("POST", session_ + "/window", {{"handle", windows_[label]}});
}

Json AppSession::execute(const std::string& body) {
  return driver_.call("POST", session_ + "/execute/sync",
                      {{"script", body}, {"args", Json::array()}});
}

}  // namespace tavrik::testing
