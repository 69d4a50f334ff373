// The transport on libmicrohttpd: an event loop per listening address (no
// thread per connection, so slow clients hold none), its per-address
// connection limit and bounded connection memory, and its suspended
// connections for answers that wait. libmicrohttpd is loaded when the first
// server starts, not linked: it brings a TLS library whose start-up every
// other command would pay for.
#include "host/web/http_transport.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zirn::host::web {
namespace {

using Clock = std::chrono::steady_clock;

// How often the head deadlines are looked at.
constexpr auto kSweepStep = std::chrono::milliseconds(200);
// A connection with nothing moving for this long is closed (a body or an
// answer that stalls; heads have their own deadline).
constexpr unsigned kIdleSeconds = 60;
// Descriptors kept for everything but the connections.
constexpr rlim_t kOtherFiles = 256;

struct Mhd {
  decltype(&MHD_start_daemon) start = nullptr;
  decltype(&MHD_stop_daemon) stop = nullptr;
  decltype(&MHD_get_connection_values) values = nullptr;
  decltype(&MHD_get_connection_info) info = nullptr;
  decltype(&MHD_create_response_from_buffer) fromBuffer = nullptr;
  decltype(&MHD_create_response_from_callback) fromCallback = nullptr;
  decltype(&MHD_add_response_header) addHeader = nullptr;
  decltype(&MHD_queue_response) queue = nullptr;
  decltype(&MHD_destroy_response) destroy = nullptr;
  decltype(&MHD_suspend_connection) suspend = nullptr;
  decltype(&MHD_resume_connection) resume = nullptr;
};

template <typename F>
bool Find(void* library, const char* name, F* into) {
  *into = reinterpret_cast<F>(dlsym(library, name));
  return *into != nullptr;
}

// libmicrohttpd's entry points, loaded once; nullptr with why when it is not there.
const Mhd* LoadMhd(std::string* why) {
  static std::string failure;
  static const Mhd* loaded = []() -> const Mhd* {
    void* library = dlopen("libmicrohttpd.so.12", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* e = dlerror();
      failure =
          "cannot load libmicrohttpd, which zirn serve needs: " + std::string(e ? e : "not found");
      return nullptr;
    }
    static Mhd m;
    const bool all = Find(library, "MHD_start_daemon", &m.start) &&
                     Find(library, "MHD_stop_daemon", &m.stop) &&
                     Find(library, "MHD_get_connection_values", &m.values) &&
                     Find(library, "MHD_get_connection_info", &m.info) &&
                     Find(library, "MHD_create_response_from_buffer", &m.fromBuffer) &&
                     Find(library, "MHD_create_response_from_callback", &m.fromCallback) &&
                     Find(library, "MHD_add_response_header", &m.addHeader) &&
                     Find(library, "MHD_queue_response", &m.queue) &&
                     Find(library, "MHD_destroy_response", &m.destroy) &&
                     Find(library, "MHD_suspend_connection", &m.suspend) &&
                     Find(library, "MHD_resume_connection", &m.resume);
    if (!all) {
      failure = "the libmicrohttpd found lacks what zirn serve needs";
      return nullptr;
    }
    return &m;
  }();
  if (loaded == nullptr) *why = failure;
  return loaded;
}

HttpReply Stopping() { return HttpReply::Text(503, "the server is stopping\n"); }

std::string Lower(const char* text) {
  std::string s = text ? text : "";
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A listening socket of its own on the loopback address: SO_REUSEADDR (a
// restart right after a stop finds the port free) but never SO_REUSEPORT, so
// a port another program listens on is refused. -1 with errno.
int Listen(int family, int port) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (bound != 0 || listen(fd, 128) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_storage a{};
  socklen_t size = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return -1;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// The connections a process may hold: its soft limit of open files raised
// to the hard one. Each connection takes two descriptors (its socket and the
// copy the head deadline acts on).
size_t ConnectionsTheSystemAllows(size_t listeners) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 64;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  if (files.rlim_cur <= kOtherFiles + 2 * 16 * listeners) return 16;
  return (files.rlim_cur - kOtherFiles) / (2 * listeners);
}

// A body sent as it is made (HttpReply::feed): what the feed gave and the
// event loop has not sent yet. The event loop suspends the connection when
// it has sent all there is, and the timer's thread resumes it with more.
struct Feed {
  MHD_Connection* connection = nullptr;
  std::function<bool(std::string*, bool)> more;
  Clock::time_point until;
  std::mutex mutex;  // the rest, under it
  std::string pending;
  size_t sent = 0;         // of pending
  bool complete = false;   // the feed gave its last
  bool suspended = false;  // by the event loop, waiting for more
  bool gone = false;       // the response is freed: the client went away or got it all
};

}  // namespace

struct HttpTransport::Impl {
  Impl(HttpHandler& h, TransportLimits l) : handler(h), limits(l) {}

  // One client connection, from libmicrohttpd's start of it to its close.
  struct Link {
    int fd = -1;  // a copy of the socket: the deadline shuts it down
    Clock::time_point headSince;
    bool inRequest = false;  // its head was read; the deadline waits for the next
    bool cut = false;
  };

  // One request, from its head to its answer.
  struct Exchange {
    MHD_Connection* connection = nullptr;
    HttpRequest request;
    bool started = false;            // handed to a worker
    std::optional<HttpReply> reply;  // under mutex
    HttpWait wait;
    Clock::time_point until;
  };
  using Shared = std::shared_ptr<Exchange>;

  using SharedFeed = std::shared_ptr<Feed>;

  HttpHandler& handler;
  TransportLimits limits;
  const Mhd* mhd = nullptr;
  int port = 0;
  std::vector<int> sockets;
  std::vector<MHD_Daemon*> daemons;

  std::mutex mutex;
  std::condition_variable work;  // a request for the workers, or the stop
  std::condition_variable tick;  // news, a new wait, or the stop
  std::deque<Shared> jobs;
  std::vector<Shared> waiting;
  std::vector<SharedFeed> feeds;  // bodies still being made
  uint64_t news = 0;
  bool stopping = false;
  std::vector<std::thread> workers;
  std::thread timer;

  std::mutex linksMutex;
  std::set<Link*> links;

  // libmicrohttpd's callbacks.
  static MHD_Result OnRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* data, size_t* size, void** context);
  static void OnCompleted(void* cls, MHD_Connection* c, void** context, MHD_RequestTerminationCode);
  static void OnConnection(void* cls, MHD_Connection* c, void** socketContext,
                           MHD_ConnectionNotificationCode code);

  MHD_Result head(MHD_Connection* c, const char* url, const char* method, void** context);
  MHD_Result send(MHD_Connection* c, const HttpReply& reply, bool close);
  void finish(const Shared& exchange, HttpReply reply);
  bool startDaemons();
  void runWorker();
  void park(Shared exchange);
  void runTimer();
  void sweepHeads(Clock::time_point now);
  void pumpFeeds(bool fresh, Clock::time_point now);
  void pump(Feed& feed, bool last);
  void endFeeds();
  Link* linkOf(MHD_Connection* c) const;
};

HttpTransport::Impl::Link* HttpTransport::Impl::linkOf(MHD_Connection* c) const {
  const MHD_ConnectionInfo* info = mhd->info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Link*>(info->socket_context) : nullptr;
}

void HttpTransport::Impl::OnConnection(void* cls, MHD_Connection* c, void** socketContext,
                                       MHD_ConnectionNotificationCode code) {
  Impl* self = static_cast<Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = self->mhd->info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto* link = new Link;
    link->fd = info ? fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
    link->headSince = Clock::now();
    std::lock_guard<std::mutex> hold(self->linksMutex);
    self->links.insert(link);
    *socketContext = link;
    return;
  }
  auto* link = static_cast<Link*>(*socketContext);
  if (link == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(self->linksMutex);
    self->links.erase(link);
  }
  if (link->fd >= 0) close(link->fd);
  delete link;
  *socketContext = nullptr;
}

void HttpTransport::Impl::OnCompleted(void* cls, MHD_Connection* c, void** context,
                                      MHD_RequestTerminationCode) {
  Impl* self = static_cast<Impl*>(cls);
  delete static_cast<Shared*>(*context);
  *context = nullptr;
  // A kept-alive connection's next head has the same deadline, from now.
  if (Link* link = self->linkOf(c)) {
    std::lock_guard<std::mutex> hold(self->linksMutex);
    link->inRequest = false;
    link->headSince = Clock::now();
  }
}

namespace {

using Stream = std::function<long(uint64_t, char*, size_t)>;

ssize_t ReadStream(void* cls, uint64_t offset, char* buffer, size_t most) {
  const long n = (*static_cast<Stream*>(cls))(offset, buffer, most);
  return n > 0 ? static_cast<ssize_t>(n) : MHD_CONTENT_READER_END_WITH_ERROR;
}

void FreeStream(void* cls) { delete static_cast<Stream*>(cls); }

// What the event loop's reader of a fed body holds.
struct FeedReader {
  const Mhd* mhd;
  std::shared_ptr<Feed> feed;
};

ssize_t ReadFeed(void* cls, uint64_t, char* buffer, size_t most) {
  auto* reader = static_cast<FeedReader*>(cls);
  auto& feed = *reader->feed;
  std::lock_guard<std::mutex> hold(feed.mutex);
  if (feed.sent < feed.pending.size()) {
    const size_t n = std::min(most, feed.pending.size() - feed.sent);
    std::memcpy(buffer, feed.pending.data() + feed.sent, n);
    feed.sent += n;
    // What was sent is let go of.
    if (feed.sent == feed.pending.size()) {
      feed.pending.clear();
      feed.sent = 0;
    }
    return static_cast<ssize_t>(n);
  }
  if (feed.complete) return MHD_CONTENT_READER_END_OF_STREAM;
  // Nothing to send yet: the connection leaves the event loop until more comes.
  feed.suspended = true;
  reader->mhd->suspend(feed.connection);
  return 0;
}

void FreeFeed(void* cls) {
  auto* reader = static_cast<FeedReader*>(cls);
  {
    std::lock_guard<std::mutex> hold(reader->feed->mutex);
    reader->feed->gone = true;
    reader->feed->pending.clear();
  }
  delete reader;
}

}  // namespace

MHD_Result HttpTransport::Impl::send(MHD_Connection* c, const HttpReply& reply, bool close) {
  MHD_Response* response = nullptr;
  SharedFeed feed;
  if (reply.feed) {
    feed = std::make_shared<Feed>();
    feed->connection = c;
    feed->more = reply.feed;
    feed->until = Clock::now() + reply.feedUpTo;
    auto* reader = new FeedReader{mhd, feed};
    response = mhd->fromCallback(MHD_SIZE_UNKNOWN, 64u << 10, ReadFeed, reader, FreeFeed);
    if (response == nullptr) delete reader;
  } else if (reply.stream) {
    auto* stream = new Stream(reply.stream);
    response = mhd->fromCallback(reply.streamSize, 64u << 10, ReadStream, stream, FreeStream);
    if (response == nullptr) delete stream;
  } else if (reply.fixed != nullptr) {
    response =
        mhd->fromBuffer(reply.fixedSize, const_cast<uint8_t*>(reply.fixed), MHD_RESPMEM_PERSISTENT);
  } else {
    response = mhd->fromBuffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                               MHD_RESPMEM_MUST_COPY);
  }
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : handler.CommonHeaders())
    mhd->addHeader(response, name.c_str(), value.c_str());
  mhd->addHeader(response, "Content-Type", reply.type.c_str());
  for (const auto& [name, value] : reply.headers)
    mhd->addHeader(response, name.c_str(), value.c_str());
  if (close) mhd->addHeader(response, "Connection", "close");
  const MHD_Result queued = mhd->queue(c, static_cast<unsigned>(reply.status), response);
  mhd->destroy(response);
  if (feed && queued == MHD_YES) {
    // The timer's thread asks the feed for its first part at once.
    std::lock_guard<std::mutex> hold(mutex);
    if (stopping) {
      std::lock_guard<std::mutex> end(feed->mutex);
      feed->complete = true;
    } else {
      feeds.push_back(std::move(feed));
      ++news;
      tick.notify_all();
    }
  }
  return queued;
}

namespace {

struct HeadReading {
  HttpRequest* request;
  size_t lines = 0;
  size_t bytes = 0;
};

MHD_Result TakeHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* reading = static_cast<HeadReading*>(cls);
  ++reading->lines;
  const std::string v = value ? value : "";
  reading->bytes += std::strlen(key) + v.size() + 4;
  const std::string name = Lower(key);
  auto [it, fresh] = reading->request->headers.emplace(name, v);
  // Cookie headers join as one cookie list; others as HTTP's list.
  if (!fresh) it->second += (name == "cookie" ? "; " : ", ") + v;
  return MHD_YES;
}

MHD_Result TakeParameter(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* reading = static_cast<HeadReading*>(cls);
  reading->bytes += std::strlen(key) + (value ? std::strlen(value) : 0) + 2;
  reading->request->query.emplace(key, value ? value : "");
  return MHD_YES;
}

}  // namespace

// The first call for a request: its head is all there, its body not yet read.
MHD_Result HttpTransport::Impl::head(MHD_Connection* c, const char* url, const char* method,
                                     void** context) {
  if (Link* link = linkOf(c)) {
    std::lock_guard<std::mutex> hold(linksMutex);
    link->inRequest = true;
  }
  auto exchange = std::make_shared<Exchange>();
  exchange->connection = c;
  HttpRequest& request = exchange->request;
  request.method = method;
  request.path = url;
  HeadReading reading{&request, 0, request.method.size() + request.path.size() + 12};
  mhd->values(c, MHD_HEADER_KIND, TakeHeader, &reading);
  mhd->values(c, MHD_GET_ARGUMENT_KIND, TakeParameter, &reading);
  if (reading.lines > limits.headerLines || reading.bytes > limits.headBytes)
    return send(c, HttpReply::Text(431, "request header fields too large\n"), true);
  if (std::optional<HttpReply> refused = handler.Admit(request)) return send(c, *refused, true);
  const std::string length = request.Header("content-length");
  if (!length.empty()) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n > limits.bodyBytes)
      return send(c, HttpReply::Text(413, "the request's body is too large\n"), true);
  }
  *context = new Shared(std::move(exchange));
  return MHD_YES;
}

MHD_Result HttpTransport::Impl::OnRequest(void* cls, MHD_Connection* c, const char* url,
                                          const char* method, const char*, const char* data,
                                          size_t* size, void** context) {
  Impl* self = static_cast<Impl*>(cls);
  if (*context == nullptr) return self->head(c, url, method, context);
  Shared& exchange = *static_cast<Shared*>(*context);
  if (*size != 0) {
    // A body past the limit, however it is sent (chunked too): the
    // connection is closed, nothing more of it read.
    if (exchange->request.body.size() + *size > self->limits.bodyBytes) return MHD_NO;
    exchange->request.body.append(data, *size);
    *size = 0;
    return MHD_YES;
  }
  if (!exchange->started) {
    exchange->started = true;
    {
      // Under the lock, so that Stop() finds every connection suspended here.
      std::lock_guard<std::mutex> hold(self->mutex);
      if (!self->stopping) {
        self->mhd->suspend(c);
        self->jobs.push_back(exchange);
        self->work.notify_one();
        return MHD_YES;
      }
    }
    return self->send(c, Stopping(), true);
  }
  std::optional<HttpReply> reply;
  {
    std::lock_guard<std::mutex> hold(self->mutex);
    reply = std::move(exchange->reply);
  }
  if (!reply) return MHD_NO;
  return self->send(c, *reply, false);
}

void HttpTransport::Impl::finish(const Shared& exchange, HttpReply reply) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    exchange->reply = std::move(reply);
  }
  mhd->resume(exchange->connection);
}

void HttpTransport::Impl::runWorker() {
  std::unique_lock<std::mutex> hold(mutex);
  for (;;) {
    work.wait(hold, [this] { return stopping || !jobs.empty(); });
    if (stopping) return;
    Shared exchange = std::move(jobs.front());
    jobs.pop_front();
    hold.unlock();
    HttpAnswer answer;
    try {
      answer = handler.Answer(exchange->request);
    } catch (const std::exception&) {
      answer = HttpReply::Text(500, "error\n");
    }
    if (auto* reply = std::get_if<HttpReply>(&answer)) {
      finish(exchange, std::move(*reply));
      hold.lock();
      continue;
    }
    exchange->wait = std::move(std::get<HttpWait>(answer));
    exchange->until = Clock::now() + exchange->wait.upTo;
    park(std::move(exchange));
    hold.lock();
  }
}

// A wait joins the others for the timer, unless news that came while its
// answer was made (or while it is asked now) already answers it.
void HttpTransport::Impl::park(Shared exchange) {
  for (;;) {
    uint64_t before;
    {
      std::lock_guard<std::mutex> hold(mutex);
      before = news;
    }
    if (std::optional<HttpReply> ready = exchange->wait.check(false))
      return finish(exchange, std::move(*ready));
    std::lock_guard<std::mutex> hold(mutex);
    if (news == before || stopping) {
      waiting.push_back(std::move(exchange));
      tick.notify_one();
      return;
    }
  }
}

void HttpTransport::Impl::runTimer() {
  std::unique_lock<std::mutex> hold(mutex);
  uint64_t seen = news;
  while (!stopping) {
    Clock::time_point next = Clock::now() + kSweepStep;
    for (const Shared& w : waiting) next = std::min(next, w->until);
    for (const SharedFeed& f : feeds) next = std::min(next, f->until);
    tick.wait_until(hold, next, [&] { return stopping || news != seen; });
    if (stopping) return;
    const bool fresh = news != seen;
    seen = news;
    std::vector<Shared> asked;
    asked.swap(waiting);
    hold.unlock();
    const Clock::time_point now = Clock::now();
    std::vector<Shared> still;
    for (Shared& w : asked) {
      const bool last = now >= w->until;
      if (!last && !fresh) {
        still.push_back(std::move(w));
        continue;
      }
      std::optional<HttpReply> reply = w->wait.check(last);
      if (!reply && last) reply = HttpReply::Text(500, "error\n");
      if (reply)
        finish(w, std::move(*reply));
      else
        still.push_back(std::move(w));
    }
    pumpFeeds(fresh, now);
    sweepHeads(now);
    hold.lock();
    waiting.insert(waiting.end(), std::make_move_iterator(still.begin()),
                   std::make_move_iterator(still.end()));
  }
}

// Every feed is asked for more after news, and for its last part at its
// deadline; one that is complete, or whose client went away, is let go of.
void HttpTransport::Impl::pumpFeeds(bool fresh, Clock::time_point now) {
  std::vector<SharedFeed> asked;
  {
    std::lock_guard<std::mutex> hold(mutex);
    asked = feeds;
  }
  std::vector<Feed*> done;
  for (const SharedFeed& f : asked) {
    const bool last = now >= f->until;
    if (fresh || last) pump(*f, last);
    std::lock_guard<std::mutex> hold(f->mutex);
    if (f->complete || f->gone) done.push_back(f.get());
  }
  if (done.empty()) return;
  std::lock_guard<std::mutex> hold(mutex);
  feeds.erase(std::remove_if(feeds.begin(), feeds.end(),
                             [&done](const SharedFeed& f) {
                               return std::find(done.begin(), done.end(), f.get()) != done.end();
                             }),
              feeds.end());
}

// Asked again at once while it gives something: each part goes out as soon
// as it is made.
void HttpTransport::Impl::pump(Feed& feed, bool last) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(feed.mutex);
      if (feed.complete || feed.gone) return;
    }
    std::string part;
    const bool more = feed.more(&part, last) && !last;
    bool resume = false;
    {
      std::lock_guard<std::mutex> hold(feed.mutex);
      if (feed.gone) return;
      feed.pending += part;
      feed.complete = !more;
      if (feed.suspended && (!part.empty() || feed.complete)) {
        feed.suspended = false;
        resume = true;
      }
    }
    // Suspended by the event loop under the feed's lock: it is suspended now.
    if (resume) mhd->resume(feed.connection);
    if (part.empty() || !more) return;
  }
}

// At the stop: every feed ends with what it gave, and no connection stays
// suspended for it.
void HttpTransport::Impl::endFeeds() {
  std::vector<SharedFeed> all;
  {
    std::lock_guard<std::mutex> hold(mutex);
    all.swap(feeds);
  }
  for (const SharedFeed& f : all) {
    bool resume = false;
    {
      std::lock_guard<std::mutex> hold(f->mutex);
      f->complete = true;
      resume = f->suspended && !f->gone;
      f->suspended = false;
    }
    if (resume) mhd->resume(f->connection);
  }
}

// A head not complete within its deadline: the connection is shut down,
// and the event loop closes it.
void HttpTransport::Impl::sweepHeads(Clock::time_point now) {
  std::lock_guard<std::mutex> hold(linksMutex);
  for (Link* link : links) {
    if (link->inRequest || link->cut || link->fd < 0 || now - link->headSince < limits.headDeadline)
      continue;
    shutdown(link->fd, SHUT_RDWR);
    link->cut = true;
  }
}

HttpTransport::HttpTransport(HttpHandler& handler, TransportLimits limits)
    : impl_(std::make_unique<Impl>(handler, limits)) {}

HttpTransport::~HttpTransport() {
  Stop();
  for (int fd : impl_->sockets)
    if (fd >= 0) close(fd);
}

bool HttpTransport::Bind(int port, std::string* why) {
  const int v4 = Listen(AF_INET, port);
  if (v4 < 0) {
    const int e = errno;
    if (e == EADDRINUSE)
      *why = "port " + std::to_string(port) +
             " on 127.0.0.1 is in use (by another zirn serve or another program)";
    else
      *why = "cannot listen on 127.0.0.1" +
             (port ? " port " + std::to_string(port) : std::string()) + ": " + std::strerror(e);
    return false;
  }
  impl_->port = BoundPort(v4);
  impl_->sockets.push_back(v4);
  // The same port on ::1, where there is IPv6 on the loopback; a port taken
  // there by something else is left to it (the page's address is 127.0.0.1).
  if (const int v6 = Listen(AF_INET6, impl_->port); v6 >= 0) impl_->sockets.push_back(v6);
  return true;
}

bool HttpTransport::Open(std::string* why) {
  if (impl_->sockets.empty() || !impl_->daemons.empty()) return !impl_->daemons.empty();
  impl_->mhd = LoadMhd(why);
  if (impl_->mhd == nullptr) return false;
  if (impl_->startDaemons()) return true;
  *why = "cannot serve HTTP on 127.0.0.1 port " + std::to_string(impl_->port);
  return false;
}

int HttpTransport::Port() const { return impl_->port; }

// The event loops, one per listening socket, serving at once (what comes
// before Start() waits for the workers). false when 127.0.0.1's cannot run.
bool HttpTransport::Impl::startDaemons() {
  const size_t allowed = ConnectionsTheSystemAllows(sockets.size());
  const unsigned most = static_cast<unsigned>(std::min(limits.connections, allowed));
  const unsigned perAddress =
      static_cast<unsigned>(std::min<size_t>(limits.connectionsPerAddress, most));
  // Room for the head and the answer's own headers.
  const size_t memory = limits.headBytes + (8u << 10);
  for (size_t i = 0; i < sockets.size(); ++i) {
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (i > 0) flags |= MHD_USE_IPv6;
    MHD_Daemon* daemon = mhd->start(
        flags, 0, nullptr, nullptr, &Impl::OnRequest, this, MHD_OPTION_LISTEN_SOCKET, sockets[i],
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_CONNECTION_LIMIT, most,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddress, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
        &Impl::OnConnection, this, MHD_OPTION_END);
    if (daemon == nullptr) {
      if (i == 0) return false;
      continue;  // ::1 is a convenience; 127.0.0.1 is the page's address
    }
    daemons.push_back(daemon);
    sockets[i] = -1;  // the daemon's now: it closes it
  }
  return true;
}

void HttpTransport::Start() {
  Impl& m = *impl_;
  if (m.daemons.empty() || !m.workers.empty()) return;
  for (size_t i = 0; i < std::max<size_t>(1, m.limits.workers); ++i)
    m.workers.emplace_back([&m] { m.runWorker(); });
  m.timer = std::thread([&m] { m.runTimer(); });
}

void HttpTransport::Stop() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> hold(m.mutex);
    m.stopping = true;
  }
  m.work.notify_all();
  m.tick.notify_all();
  for (std::thread& t : m.workers)
    if (t.joinable()) t.join();
  m.workers.clear();
  if (m.timer.joinable()) m.timer.join();
  // What still waits (or was never taken) is told the server stops; a
  // daemon must have no suspended connection when it stops.
  std::vector<Impl::Shared> suspended;
  {
    std::lock_guard<std::mutex> hold(m.mutex);
    suspended.swap(m.waiting);
    suspended.insert(suspended.end(), m.jobs.begin(), m.jobs.end());
    m.jobs.clear();
  }
  for (const Impl::Shared& exchange : suspended) m.finish(exchange, Stopping());
  m.endFeeds();
  for (MHD_Daemon* daemon : m.daemons) m.mhd->stop(daemon);
  m.daemons.clear();
}

void HttpTransport::Notify() {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    ++impl_->news;
  }
  impl_->tick.notify_all();
}

}  // namespace zirn::host::web
