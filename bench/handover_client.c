/* The reference of bench/toggle_handover.sh: a bare C client of the running copy's hand-over
 * socket, with the C library alone. It sends the message `tavrik --toggle` sends (a 4-byte
 * big-endian length, then {"args": [...], "cwd": "..."}), waits for the answer and commits, as
 * the launcher does.
 * Usage: handover_client <socket path> <argument>...   (program path first, as the launch's) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static char body[64 * 1024];
static size_t used;

static int put(const char* text, size_t length) {
  if (used + length > sizeof body) return 0;
  memcpy(body + used, text, length);
  used += length;
  return 1;
}

static int put_string(const char* text) {
  if (!put("\"", 1)) return 0;
  for (const unsigned char* c = (const unsigned char*)text; *c != '\0'; ++c) {
    char escaped[8];
    if (*c == '"' || *c == '\\') {
      escaped[0] = '\\';
      escaped[1] = (char)*c;
      if (!put(escaped, 2)) return 0;
    } else if (*c < 0x20) {
      snprintf(escaped, sizeof escaped, "\\u%04x", *c);
      if (!put(escaped, 6)) return 0;
    } else if (!put((const char*)c, 1)) {
      return 0;
    }
  }
  return put("\"", 1);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: handover_client <socket path> <argument>...\n");
    return 2;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == NULL) cwd[0] = '\0';
  int ok = put("{\"args\":[", 9);
  for (int i = 2; ok && i < argc; ++i) ok = (i == 2 || put(",", 1)) && put_string(argv[i]);
  ok = ok && put("],\"cwd\":", 8) && put_string(cwd) && put("}", 1);
  if (!ok) return 1;

  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if (strlen(argv[1]) >= sizeof addr.sun_path) return 1;
  strcpy(addr.sun_path, argv[1]);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (const struct sockaddr*)&addr, sizeof addr) != 0) return 1;
  const unsigned char head[4] = {(unsigned char)(used >> 24), (unsigned char)(used >> 16),
                                 (unsigned char)(used >> 8), (unsigned char)used};
  char answer = 0;
  if (send(fd, head, 4, MSG_NOSIGNAL) != 4 || send(fd, body, used, MSG_NOSIGNAL) != (ssize_t)used ||
      recv(fd, &answer, 1, 0) != 1 || answer != 'K' || send(fd, "G", 1, MSG_NOSIGNAL) != 1) {
    return 1;
  }
  return 0;
}
