#pragma once
// Where the single-instance guard lives: a folder only this user can change, opened once and
// checked through its descriptor, and the names of the lock and the socket in it.
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tavrik::platform {

struct InstancePlace {
  UniqueFd folder;  // the checked folder (O_PATH)
  std::string folder_path;
  std::string socket_name;
  std::string lock_name;

  std::string socket_path() const { return folder_path + "/" + socket_name; }
  std::string lock_path() const { return folder_path + "/" + lock_name; }
};

// $XDG_RUNTIME_DIR when it is a folder of this user's alone; else "tavrik" in the user's cache
// folder ($XDG_CACHE_HOME, else ~/.cache), made 0700 if missing, the socket and lock named after
// the display. An error says why neither can hold the guard.
Result<InstancePlace, std::string> find_instance_place();

struct SocketAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
};

// The socket's address: its path or, when the path is longer than an address holds (a long HOME),
// the same name reached through the folder's descriptor, /proc/self/fd/N/name, which stays short
// and still lands in the checked folder.
Result<SocketAddress, std::string> socket_address(const InstancePlace& place);

// Whether the process at the other end of a connected socket runs as this user (SO_PEERCRED).
bool peer_is_this_user(int fd);

}  // namespace tavrik::platform
