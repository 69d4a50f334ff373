/*
 * Opens a blocking TCP socket to the loopback address and pushes or pulls raw bytes through it,
 * with no HTTP library in between. The descriptor from ConnectLoopback is handed to the send and
 * read functions, none of which closes it, so the caller does. Sending relies on the socket's own
 * timeouts, while the readers poll against one deadline fixed at entry, so a peer that trickles
 * bytes cannot prolong them. StatusOf then works on text already read, and RaiseFileLimit belongs
 * before many sockets are opened.
 */
#include "tests/web/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zirn::test {

int ConnectLoopback(int port, std::chrono::milliseconds timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval t{};
  t.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder below a second goes in as microseconds: 1500 ms becomes 1 s and 500000 us.
  t.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  // Set before connect, because on Linux the send timeout bounds the connection attempt too.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer closed would raise SIGPIPE and end
    // the test process. One send may take only part of the bytes, hence the offset.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

size_t SendUntilClosed(int fd, const std::string& head, const std::function<std::string()>& next,
                       size_t cap) {
  // A failed head counts in full, however little of it went out.
  if (!SendAll(fd, head)) return head.size();
  size_t sent = head.size();
  while (sent < cap) {
    const std::string piece = next();
    if (!SendAll(fd, piece)) return sent;
    // An empty piece adds nothing here, so next must keep yielding bytes for the cap to be
    // reached.
    sent += piece.size();
  }
  return sent;
}

std::string ReadSome(int fd, size_t most, std::chrono::milliseconds timeout) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (got.size() < most) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

std::string ReadAnswer(int fd, std::chrono::milliseconds timeout) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      const size_t at = got.find("Content-Length: ");
      if (at != std::string::npos && at < end)
        length = std::strtoull(got.c_str() + at + 16, nullptr, 10);
      // The 4 is the blank line's CRLFCRLF: with end at 40 and a length of 5, 49 bytes are needed.
      // Without a Content-Length the answer counts as complete at its head.
      if (got.size() >= end + 4 + length) return got;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return got;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

bool EndedWithin(int fd, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // EOF, or reset
  }
}

int StatusOf(const std::string& answer) {
  // In "HTTP/1.1 303" the code occupies offsets 9 to 11, so 12 characters are the least that hold
  // it.
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

size_t RaiseFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Read back so that the result is the limit in force even if raising it failed.
    getrlimit(RLIMIT_NOFILE, &files);
  }
  return files.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(files.rlim_cur);
}

}  // namespace zirn::test
