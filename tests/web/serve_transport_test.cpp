// The HTTP transport of zirn serve on its own, with a handler of the test's
// and limits small enough to reach: heads bounded in lines, bytes and time
// and judged before any body; bodies bounded however they are framed; a
// bounded number of connections per address; answers that wait hold no
// worker; a port is never shared.
#include "host/web/http_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/web/raw_client.h"

namespace {

using namespace std::chrono_literals;
using zirn::host::web::HttpAnswer;
using zirn::host::web::HttpHandler;
using zirn::host::web::HttpReply;
using zirn::host::web::HttpRequest;
using zirn::host::web::HttpTransport;
using zirn::host::web::HttpWait;
using zirn::host::web::TransportLimits;

// Lets in requests with "X-Key: open"; /now answers at once, /wait once
// Release() was called, /body with the size of the body it got; /feed and
// /feed-short with a body fed from Give() (ended by End(), or by the feed's
// deadline: 120 s, and a fifth of a second for /feed-short).
class TestHandler : public HttpHandler {
 public:
  // What a fed body's feed saw, and whether the transport still holds it.
  struct FeedState {
    std::mutex mutex;
    std::string given;
    bool ended = false;
    int lastAsks = 0;
  };
  std::optional<HttpReply> Admit(const HttpRequest& head) override {
    if (head.Header("x-key") == "open") return std::nullopt;
    return HttpReply::Text(403, "forbidden\n");
  }
  HttpAnswer Answer(const HttpRequest& request) override {
    answered_++;
    largestBody_ = std::max<size_t>(largestBody_, request.body.size());
    if (request.path == "/wait") {
      HttpWait wait;
      wait.upTo = 120s;
      wait.check = [this](bool last) -> std::optional<HttpReply> {
        if (!released_ && !last) return std::nullopt;
        return HttpReply::Text(200, last ? "late\n" : "waited\n");
      };
      return wait;
    }
    if (request.path == "/body") return HttpReply::Text(200, std::to_string(request.body.size()));
    if (request.path == "/feed" || request.path == "/feed-short") {
      auto state = std::make_shared<FeedState>();
      {
        std::lock_guard<std::mutex> hold(mutex_);
        feed_ = state;
      }
      HttpReply r;
      r.feedUpTo = request.path == "/feed" ? std::chrono::milliseconds(120s) : 200ms;
      r.feed = [state](std::string* out, bool last) {
        std::lock_guard<std::mutex> hold(state->mutex);
        *out += state->given;
        state->given.clear();
        if (last) {
          ++state->lastAsks;
          *out += "[last]";
        }
        return !state->ended && !last;
      };
      return r;
    }
    if (request.path == "/echo") {
      return HttpReply::Text(200, "[" + request.Header("cookie") + "][" +
                                      request.Header("x-multi") + "][" + request.Param("na me") +
                                      "][" + request.path + "]");
    }
    if (request.path == "/stream") {
      // 3 MiB of a pattern that shows a piece out of place, in pieces of at most 1000.
      HttpReply r;
      r.streamSize = 3u << 20;
      r.stream = [](uint64_t offset, char* buffer, size_t most) -> long {
        const size_t n = std::min<size_t>({most, 1000, (3u << 20) - offset});
        for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((offset + i) % 251);
        return static_cast<long>(n);
      };
      return r;
    }
    return HttpReply::Text(200, "now\n");
  }
  const std::vector<std::pair<std::string, std::string>>& CommonHeaders() const override {
    return common_;
  }

  void Release() { released_ = true; }
  // The fed body's state (once it was asked for), held weakly: it lives as
  // long as the transport holds the feed.
  std::weak_ptr<FeedState> Feed() {
    std::lock_guard<std::mutex> hold(mutex_);
    return feed_;
  }
  void Give(const std::string& part, bool end = false) {
    auto state = Feed().lock();
    ASSERT_TRUE(state);
    std::lock_guard<std::mutex> hold(state->mutex);
    state->given += part;
    state->ended = state->ended || end;
  }
  size_t Answered() const { return answered_; }
  size_t LargestBody() const { return largestBody_; }

 private:
  std::vector<std::pair<std::string, std::string>> common_ = {{"X-Common", "yes"}};
  std::atomic<bool> released_{false};
  std::atomic<size_t> answered_{0};
  std::atomic<size_t> largestBody_{0};
  std::mutex mutex_;
  std::weak_ptr<FeedState> feed_;
};

// The body of a chunked answer, or "!" when its framing is broken.
std::string Dechunked(const std::string& answer) {
  size_t at = answer.find("\r\n\r\n");
  if (at == std::string::npos) return "!";
  at += 4;
  std::string body;
  for (;;) {
    const size_t line = answer.find("\r\n", at);
    if (line == std::string::npos) return "!";
    const size_t n = std::stoul(answer.substr(at, line - at), nullptr, 16);
    if (n == 0) return body;
    if (line + 2 + n + 2 > answer.size()) return "!";
    body += answer.substr(line + 2, n);
    at = line + 2 + n + 2;
  }
}

// Reads until what came holds needle or the timeout passed.
std::string ReadUntil(int fd, const std::string& needle, std::chrono::milliseconds timeout) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until)
    got += zirn::test::ReadSome(fd, 1, 100ms);
  return got;
}

class TransportTest : public ::testing::Test {
 protected:
  void Serve(TransportLimits limits) {
    transport_ = std::make_unique<HttpTransport>(handler_, limits);
    std::string why;
    ASSERT_TRUE(transport_->Bind(0, &why)) << why;
    ASSERT_TRUE(transport_->Open(&why)) << why;
    transport_->Start();
    port_ = transport_->Port();
  }
  void TearDown() override {
    if (transport_) transport_->Stop();
  }
  std::string Head(const std::string& path, const std::string& extra = "",
                   const char* method = "GET") const {
    return std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Key: open\r\n" +
           extra + "\r\n";
  }
  // One request on a connection of its own: the whole answer, up to 64 KiB.
  std::string Ask(const std::string& request) const {
    const int fd = zirn::test::ConnectLoopback(port_);
    if (fd < 0) return "";
    std::string answer;
    if (zirn::test::SendAll(fd, request)) answer = zirn::test::ReadAnswer(fd, 30s);
    close(fd);
    return answer;
  }

  // A connection that asked for /feed and has read the feed's first part;
  // -1 (with the test failed) otherwise.
  int FeedWithItsFirstPart() {
    const int fd = zirn::test::ConnectLoopback(port_);
    EXPECT_GE(fd, 0);
    if (fd < 0) return -1;
    EXPECT_TRUE(zirn::test::SendAll(fd, Head("/feed")));
    for (int i = 0; i < 3000 && handler_.Feed().expired(); ++i) std::this_thread::sleep_for(10ms);
    handler_.Give("<first part>");
    transport_->Notify();
    if (ReadUntil(fd, "<first part>", 30s).find("<first part>") == std::string::npos) {
      ADD_FAILURE() << "the feed's first part did not come";
      close(fd);
      return -1;
    }
    return fd;
  }

  TestHandler handler_;
  std::unique_ptr<HttpTransport> transport_;
  int port_ = 0;
};

struct HeadCase {
  const char* what;
  size_t lines;      // extra header lines
  size_t lineBytes;  // the value's length in each
  int status;
};

class TransportHeadTest : public TransportTest, public ::testing::WithParamInterface<HeadCase> {};

// The head's bounds: at most 64 header lines and 16 KiB, refused with 431
// past either (with the key: the bound is not the guard's).
TEST_P(TransportHeadTest, BoundsTheHead) {
  Serve({});
  const HeadCase& c = GetParam();
  std::string extra;
  // The head's own lines (Host, X-Key) count too.
  for (size_t i = 0; i + 2 < c.lines; ++i)
    extra += "X-" + std::to_string(i) + ": " + std::string(c.lineBytes, 'v') + "\r\n";
  const std::string answer = Ask(Head("/now", extra));
  EXPECT_EQ(zirn::test::StatusOf(answer), c.status) << answer.substr(0, 200);
  if (c.status != 200) {
    EXPECT_EQ(handler_.Answered(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, TransportHeadTest,
                         ::testing::Values(HeadCase{"SixtyFourLines", 64, 8, 200},
                                           HeadCase{"SixtyFiveLines", 65, 8, 431},
                                           HeadCase{"FifteenKibibytes", 17, 1000, 200},
                                           HeadCase{"SixteenAndAHalfKibibytes", 18, 1024, 431},
                                           HeadCase{"FarPastTheBytes", 40, 2000, 431}),
                         zirn::test::NameByWhat());

// Without the key the answer is the handler's refusal, the connection is
// closed after it, and none of the body is taken.
TEST_F(TransportTest, ARefusedHeadIsClosedBeforeItsBody) {
  Serve({});
  const int fd = zirn::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(zirn::test::SendAll(
      fd, "POST /body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n"));
  const std::string answer = zirn::test::ReadSome(fd, 4096, 30s);
  EXPECT_EQ(zirn::test::StatusOf(answer), 403) << answer;
  EXPECT_NE(answer.find("X-Common: yes"), std::string::npos) << answer;
  const size_t sent = zirn::test::SendUntilClosed(
      fd, "", [] { return std::string(4096, 'b'); }, 64u << 20);
  close(fd);
  EXPECT_LT(sent, 64u << 20);
  EXPECT_EQ(handler_.Answered(), 0u);
}

struct BodyCase {
  const char* what;
  std::string framing;
  std::string body;
  int status;  // 0: the connection is closed without an answer
};

class TransportBodyTest : public TransportTest, public ::testing::WithParamInterface<BodyCase> {};

std::string Chunked(size_t bytes, size_t chunk) {
  std::string out;
  char size[32];
  for (size_t done = 0; done < bytes; done += chunk) {
    const size_t n = std::min(chunk, bytes - done);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + std::string(n, 'c') + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A body of 1 KiB at most (the test's limit), however it comes.
TEST_P(TransportBodyTest, BoundsTheBody) {
  TransportLimits limits;
  limits.bodyBytes = 1024;
  Serve(limits);
  const BodyCase& c = GetParam();
  const std::string answer = Ask(Head("/body", c.framing + "\r\n", "POST") + c.body);
  EXPECT_EQ(zirn::test::StatusOf(answer), c.status) << answer.substr(0, 200);
  EXPECT_LE(handler_.LargestBody(), 1024u);
  if (c.status == 200) {
    EXPECT_NE(answer.find("\r\n\r\n1024"), std::string::npos) << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, TransportBodyTest,
    ::testing::Values(
        BodyCase{"LengthAtTheLimit", "Content-Length: 1024", std::string(1024, 'l'), 200},
        BodyCase{"LengthPastTheLimit", "Content-Length: 1025", std::string(1025, 'l'), 413},
        BodyCase{"LengthBeyondAnyNumber", "Content-Length: 99999999999999999999999", "", 413},
        BodyCase{"ChunkedAtTheLimit", "Transfer-Encoding: chunked", Chunked(1024, 100), 200},
        BodyCase{"ChunkedPastTheLimit", "Transfer-Encoding: chunked", Chunked(4096, 100), 0},
        BodyCase{"ChunkedInOneHugeChunk", "Transfer-Encoding: chunked",
                 Chunked(64u << 10, 64u << 10), 0}),
    zirn::test::NameByWhat());

// A head that comes a line at a time and never ends is closed at its
// deadline (here 0.5 s), though every line keeps the connection busy.
TEST_F(TransportTest, AHeadThatNeverEndsMeetsItsDeadline) {
  TransportLimits limits;
  limits.headDeadline = 500ms;
  Serve(limits);
  const int fd = zirn::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(zirn::test::SendAll(fd, "GET /now HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  bool ended = false;
  // A line every 50 ms for at most 60 s; far past the deadline.
  for (int i = 0; i < 1200 && !ended; ++i) {
    ended = !zirn::test::SendAll(fd, "X-Slow: 1\r\n") || zirn::test::EndedWithin(fd, 50ms);
  }
  close(fd);
  EXPECT_TRUE(ended);
  EXPECT_EQ(handler_.Answered(), 0u);
  // One that comes whole is answered.
  EXPECT_EQ(zirn::test::StatusOf(Ask(Head("/now"))), 200);
}

// Answers that wait take no worker: with one worker, 50 waiting answers
// leave it free for another request, and all 50 come once released.
TEST_F(TransportTest, WaitingAnswersHoldNoWorker) {
  TransportLimits limits;
  limits.workers = 1;
  Serve(limits);
  std::vector<int> waiting;
  for (int i = 0; i < 50; ++i) {
    const int fd = zirn::test::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(zirn::test::SendAll(fd, Head("/wait")));
    waiting.push_back(fd);
  }
  for (int i = 0; i < 1500 && handler_.Answered() < 50; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(handler_.Answered(), 50u);
  EXPECT_EQ(zirn::test::StatusOf(Ask(Head("/now"))), 200);
  handler_.Release();
  transport_->Notify();
  for (int fd : waiting) {
    const std::string answer = zirn::test::ReadAnswer(fd, 30s);
    EXPECT_EQ(zirn::test::StatusOf(answer), 200);
    EXPECT_NE(answer.find("waited"), std::string::npos) << answer;
    close(fd);
  }
}

// One client address holds at most its share of connections (here 4): the
// next one is closed unanswered at once, and one more is taken once
// connections end. (A waiting connection is seen to end when its wait does.)
TEST_F(TransportTest, AnAddressHoldsABoundedNumberOfConnections) {
  TransportLimits limits;
  limits.connectionsPerAddress = 4;
  limits.headDeadline = 120s;
  Serve(limits);
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    const int fd = zirn::test::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(zirn::test::SendAll(fd, Head("/wait")));
    held.push_back(fd);
  }
  for (int i = 0; i < 1500 && handler_.Answered() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(handler_.Answered(), 4u);
  const int extra = zirn::test::ConnectLoopback(port_);
  ASSERT_GE(extra, 0);
  zirn::test::SendAll(extra, Head("/now"));
  const std::string refused = zirn::test::ReadSome(extra, 4096, 30s);
  close(extra);
  EXPECT_EQ(refused, "") << "closed without an answer";
  EXPECT_EQ(handler_.Answered(), 4u);
  handler_.Release();
  transport_->Notify();
  for (int fd : held) {
    EXPECT_EQ(zirn::test::StatusOf(zirn::test::ReadAnswer(fd, 30s)), 200);
    close(fd);
  }
  held.clear();
  std::string answer;
  for (int i = 0; i < 100 && zirn::test::StatusOf(answer) != 200; ++i) {
    answer = Ask(Head("/now"));
    if (zirn::test::StatusOf(answer) != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(zirn::test::StatusOf(answer), 200);
}

// What the routes see: header names in lower case, a repeated header joined
// (cookies as one cookie list), the query decoded.
TEST_F(TransportTest, TheRequestReachesTheRoutesDecoded) {
  Serve({});
  const std::string answer = Ask(
      Head("/echo?na%20me=v%26x", "Cookie: a=1\r\nCOOKIE: b=2\r\nX-Multi: x\r\nx-multi: y\r\n"));
  EXPECT_EQ(zirn::test::StatusOf(answer), 200) << answer;
  EXPECT_NE(answer.find("[a=1; b=2][x, y][v&x][/echo]"), std::string::npos) << answer;
}

// A body made as it is sent arrives whole and in order.
TEST_F(TransportTest, AStreamedBodyArrivesWhole) {
  Serve({});
  const int fd = zirn::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(zirn::test::SendAll(fd, Head("/stream")));
  const std::string answer = zirn::test::ReadAnswer(fd, 60s);
  close(fd);
  ASSERT_EQ(zirn::test::StatusOf(answer), 200);
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  ASSERT_EQ(body.size(), 3u << 20);
  size_t wrong = 0;
  for (size_t i = 0; i < body.size(); ++i) wrong += body[i] != static_cast<char>(i % 251);
  EXPECT_EQ(wrong, 0u);
}

// A fed body goes out part by part as it is made (the first part before the
// rest exists), chunked, and arrives whole and in order.
TEST_F(TransportTest, AFedBodyGoesOutAsItIsMade) {
  Serve({});
  const int fd = zirn::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(zirn::test::SendAll(fd, Head("/feed", "Connection: close\r\n")));
  for (int i = 0; i < 3000 && handler_.Feed().expired(); ++i) std::this_thread::sleep_for(10ms);
  handler_.Give("<first part>");
  transport_->Notify();
  std::string answer = ReadUntil(fd, "<first part>", 30s);
  ASSERT_NE(answer.find("<first part>"), std::string::npos) << answer;
  EXPECT_EQ(zirn::test::StatusOf(answer), 200);
  EXPECT_NE(answer.find("X-Common: yes"), std::string::npos) << answer;
  handler_.Give("<second part>", true);
  transport_->Notify();
  answer += zirn::test::ReadSome(fd, 1u << 20, 30s);
  close(fd);
  EXPECT_EQ(Dechunked(answer), "<first part><second part>") << answer;
}

// A feed that never ends on its own is asked once for its last part at its
// deadline, and the body ends with it.
TEST_F(TransportTest, AFeedThatNeverEndsEndsAtItsDeadline) {
  Serve({});
  const int fd = zirn::test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(zirn::test::SendAll(fd, Head("/feed-short", "Connection: close\r\n")));
  const std::string answer = zirn::test::ReadSome(fd, 1u << 20, 60s);
  close(fd);
  EXPECT_EQ(Dechunked(answer), "[last]") << answer;
  if (auto state = handler_.Feed().lock()) {
    std::lock_guard<std::mutex> hold(state->mutex);
    EXPECT_EQ(state->lastAsks, 1);
  }
}

// A client that goes away while its body is still being made ends the
// asking: the transport lets go of the feed at the next part it cannot send.
TEST_F(TransportTest, AClientThatGoesAwayEndsItsFeed) {
  Serve({});
  const int fd = FeedWithItsFirstPart();
  ASSERT_GE(fd, 0);
  close(fd);
  for (int i = 0; i < 3000 && !handler_.Feed().expired(); ++i) {
    if (auto state = handler_.Feed().lock()) {
      std::lock_guard<std::mutex> hold(state->mutex);
      state->given += std::string(4096, 'x');
    }
    transport_->Notify();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(handler_.Feed().expired());
}

// Stopping with a fed body still waiting for its next part ends it: no
// connection stays suspended, and the client's is closed.
TEST_F(TransportTest, StopsWithAFeedWaiting) {
  Serve({});
  const int fd = FeedWithItsFirstPart();
  ASSERT_GE(fd, 0);
  auto stopped = std::async(std::launch::async, [this] { transport_->Stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(zirn::test::EndedWithin(fd, 30s));
  close(fd);
  EXPECT_TRUE(handler_.Feed().expired());
}

// Stopping with answers still waiting ends; their connections are closed.
TEST_F(TransportTest, StopsWithAnswersWaiting) {
  Serve({});
  std::vector<int> waiting;
  for (int i = 0; i < 10; ++i) {
    const int fd = zirn::test::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(zirn::test::SendAll(fd, Head("/wait")));
    waiting.push_back(fd);
  }
  for (int i = 0; i < 1500 && handler_.Answered() < 10; ++i) std::this_thread::sleep_for(10ms);
  auto stopped = std::async(std::launch::async, [this] { transport_->Stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
  for (int fd : waiting) {
    EXPECT_TRUE(zirn::test::EndedWithin(fd, 30s));
    close(fd);
  }
}

// A port in use is never shared: a second transport on it is refused, and says so.
TEST_F(TransportTest, APortInUseIsRefused) {
  Serve({});
  TestHandler other;
  HttpTransport second(other, {});
  std::string why;
  EXPECT_FALSE(second.Bind(port_, &why));
  EXPECT_NE(why.find("in use"), std::string::npos) << why;
  EXPECT_EQ(zirn::test::StatusOf(Ask(Head("/now"))), 200);
}

}  // namespace
