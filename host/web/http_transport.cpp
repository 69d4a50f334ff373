#include "host/web/http_transport.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zirn::host::web {

struct HttpTransport::Impl {
  Impl(HttpHandler& h, TransportLimits l) : handler(h), limits(l) {}
  HttpHandler& handler;
  TransportLimits limits;
  int port = 0;
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable news;
  uint64_t newsCount = 0;
  bool stopping = false;

  HttpRequest convert(const httplib::Request& req) const {
    HttpRequest r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [name, value] : req.params) r.query.emplace(name, value);
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      auto [it, fresh] = r.headers.emplace(lower, value);
      if (!fresh) it->second += ", " + value;
    }
    r.body = req.body;
    return r;
  }

  void send(const HttpReply& reply, httplib::Response& res) const {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.fixed != nullptr) {
      const HttpReply copy = reply;
      res.set_content_provider(reply.fixedSize, reply.type,
                               [copy](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(reinterpret_cast<const char*>(copy.fixed) + offset, length);
                                 return true;
                               });
    } else {
      res.set_content(reply.body, reply.type.c_str());
    }
  }

  HttpReply wait(const HttpWait& w) {
    const auto until = std::chrono::steady_clock::now() + w.upTo;
    std::unique_lock<std::mutex> hold(mutex);
    for (;;) {
      const uint64_t seen = newsCount;
      hold.unlock();
      if (std::optional<HttpReply> r = w.check(false)) return *r;
      hold.lock();
      if (!news.wait_until(hold, until, [&] { return newsCount != seen || stopping; })) break;
      if (stopping) break;
    }
    hold.unlock();
    return *w.check(true);
  }

  void configure(httplib::Server& server) {
    server.new_task_queue = [this] { return new httplib::ThreadPool(limits.workers); };
    server.set_payload_max_length(limits.bodyBytes);
    server.set_keep_alive_timeout(2);
    server.set_tcp_nodelay(true);
    httplib::Headers common;
    for (const auto& [name, value] : handler.CommonHeaders()) common.emplace(name, value);
    server.set_default_headers(common);
    // The head is judged before the body is read, the answer after.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::optional<HttpReply> refused = handler.Admit(convert(req));
      if (!refused) return httplib::Server::HandlerResponse::Unhandled;
      send(*refused, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      HttpAnswer given = handler.Answer(convert(req));
      if (auto* w = std::get_if<HttpWait>(&given)) send(wait(*w), res);
      else send(std::get<HttpReply>(given), res);
    };
    server.Get(".*", answer);
    server.Post(".*", answer);
    server.Put(".*", answer);
    server.Delete(".*", answer);
    server.Patch(".*", answer);
    server.Options(".*", answer);
  }
};

HttpTransport::HttpTransport(HttpHandler& handler, TransportLimits limits)
    : impl_(std::make_unique<Impl>(handler, limits)) {}

HttpTransport::~HttpTransport() { Stop(); }

bool HttpTransport::Bind(int port, std::string* why) {
  auto v4 = std::make_unique<httplib::Server>();
  impl_->configure(*v4);
  int bound = port == 0 ? v4->bind_to_any_port("127.0.0.1") : (v4->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    *why = "cannot listen on 127.0.0.1" + (port ? " port " + std::to_string(port) : std::string());
    return false;
  }
  impl_->port = bound;
  impl_->servers.push_back(std::move(v4));
  auto v6 = std::make_unique<httplib::Server>();
  impl_->configure(*v6);
  if (v6->bind_to_port("::1", bound)) impl_->servers.push_back(std::move(v6));
  return true;
}

int HttpTransport::Port() const { return impl_->port; }

void HttpTransport::Start() {
  for (auto& server : impl_->servers) {
    httplib::Server* s = server.get();
    impl_->threads.emplace_back([s] { s->listen_after_bind(); });
  }
}

void HttpTransport::Stop() {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->news.notify_all();
  for (auto& server : impl_->servers) server->stop();
  for (std::thread& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
}

void HttpTransport::Notify() {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    ++impl_->newsCount;
  }
  impl_->news.notify_all();
}

}  // namespace zirn::host::web
