// A client below HTTP for the serve tests: plain loopback sockets that send
// what a hostile neighbour sends (heads that never end, bodies that never
// end, heads a byte at a time) and see when the server gives up on them.
// Every wait is bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace zirn::test {

// A connection to 127.0.0.1:port, blocking, with a send and receive timeout
// of `timeout`; -1 when it cannot be made.
int ConnectLoopback(int port, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Sends all of bytes; false when the connection failed (the server closed it).
bool SendAll(int fd, const std::string& bytes);

// Sends head, then next() again and again until the connection fails or
// `cap` bytes are sent. The bytes sent (head included) when it failed, or
// `cap` and more when it never did.
size_t SendUntilClosed(int fd, const std::string& head, const std::function<std::string()>& next,
                       size_t cap);

// What the server sent until it closed, `most` bytes were read, or the
// timeout passed.
std::string ReadSome(int fd, size_t most, std::chrono::milliseconds timeout);

// One HTTP answer: its head and as much body as its Content-Length says;
// less when the server closed first or the timeout passed.
std::string ReadAnswer(int fd, std::chrono::milliseconds timeout);

// Whether the server ended the connection (EOF or reset) within timeout;
// whatever it sent before is read and dropped.
bool EndedWithin(int fd, std::chrono::milliseconds timeout);

// The status code of an HTTP answer's first line, or 0.
int StatusOf(const std::string& answer);

// Raises this process's limit of open files to its hard limit (tests that
// hold hundreds of connections); the limit now.
size_t RaiseFileLimit();

}  // namespace zirn::test
