// jwtlens serve: the debugger page and a JSON API over the library, on a
// loopback address. Every API answer is the library's document as it is;
// refusals (foreign Host or Origin, wrong type, too big, bad JSON) carry
// {"error":".."} instead.
#include "serve.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <jwtlens.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yyjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/wiping_alloc.h"
#include "fetch.h"
#include "serve_web.h"

extern char **environ;

namespace {

constexpr size_t MAX_BODY = 1 << 20;
constexpr int DEFAULT_PORT = 8080;

// ---------------------------------------------------------------- options

struct Options {
  std::string host = "127.0.0.1";
  int port = DEFAULT_PORT;
  bool open = false;
  bool help = false;
  fetch::Rules fetching;  // for /api/fetch-keys
};

bool parse_port(const char *text, int &port) {
  char *end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || n < 0 || n > 65535) return false;
  port = static_cast<int>(n);
  return true;
}

// Fills `o` from the arguments; answers the usage error, or "" when fine.
std::string parse_options(int argc, char **argv, Options &o) {
  for (int i = 0; i < argc; i++) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--open") {
      o.open = true;
    } else if (a == "--port") {
      if (!has_value || !parse_port(argv[++i], o.port))
        return "--port takes a port number from 0 to 65535";
    } else if (a == "--cacert") {
      if (!has_value || !cli::is_file(argv[i + 1])) return "--cacert takes a readable CA file";
      o.fetching.cacert = argv[++i];
    } else if (a == "--insecure-http") {
      o.fetching.insecure_http = true;
    } else if (a == "--host") {
      if (!has_value || argv[i + 1][0] == '\0') return "--host takes an address";
      o.host = argv[++i];
    } else {
      return "unknown argument '" + std::string(a) + "'";
    }
  }
  return "";
}

bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// ---------------------------------------------------------------- JSON in and out

// Request bodies hold secrets: every block the parser or writer used is wiped
// before it goes back to the heap.
using jwtlens::wiping_free;
constexpr const yyjson_alc &WIPING_ALC = jwtlens::WIPING_ALLOCATOR;

struct ReadDoc {
  std::unique_ptr<yyjson_doc, decltype(&yyjson_doc_free)> doc{nullptr, yyjson_doc_free};
  yyjson_val *root() const { return yyjson_doc_get_root(doc.get()); }
};

// Text written by yyjson with the wiping allocator.
struct Written {
  char *text = nullptr;
  size_t len = 0;
  Written() = default;
  Written(const Written &) = delete;
  Written &operator=(const Written &) = delete;
  ~Written() { wiping_free(nullptr, text); }
};

// {"<name>":"<text>"}, compact.
std::string one_member_json(const char *name, std::string_view text) {
  yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = yyjson_mut_obj(doc);
  yyjson_mut_doc_set_root(doc, root);
  yyjson_mut_obj_add_strncpy(doc, root, name, text.data(), text.size());
  char *out = yyjson_mut_write(doc, 0, nullptr);
  std::string s = out ? out : "{\"error\":\"out of memory\"}";
  std::free(out);
  yyjson_mut_doc_free(doc);
  return s;
}

std::string error_json(std::string_view message) { return one_member_json("error", message); }

struct Reply {
  int status = 200;
  std::string body;
};

Reply refuse(int status, std::string_view message) { return {status, error_json(message)}; }

// A request member handed to the library: absent or null gives no text
// (the library answers for a missing argument itself).
struct Arg {
  const char *text = nullptr;
  Written owned;  // a JSON object member, written compact
};

// Reads member `name` of the request, a string; answers the refusal or "".
std::string string_arg(yyjson_val *root, const char *name, Arg &arg) {
  yyjson_val *v = yyjson_obj_get(root, name);
  if (!v || yyjson_is_null(v)) return "";
  if (!yyjson_is_str(v)) return std::string("\"") + name + "\" must be a string";
  if (std::strlen(yyjson_get_str(v)) != yyjson_get_len(v))
    return std::string("\"") + name + "\" holds a NUL character";
  arg.text = yyjson_get_str(v);
  return "";
}

// Reads member `name`, a JSON object (written compact, member order and
// number texts kept) or JSON text given as a string.
std::string json_arg(yyjson_val *root, const char *name, Arg &arg) {
  yyjson_val *v = yyjson_obj_get(root, name);
  if (!yyjson_is_obj(v)) {
    if (v && !yyjson_is_null(v) && !yyjson_is_str(v))
      return std::string("\"") + name + "\" must be a JSON object or JSON text";
    return string_arg(root, name, arg);
  }
  arg.owned.text = yyjson_val_write_opts(v, 0, &WIPING_ALC, &arg.owned.len, nullptr);
  if (!arg.owned.text) return "out of memory";
  arg.text = arg.owned.text;
  return "";
}

// ---------------------------------------------------------------- the library

// Each thread has its own result buffer: calls need no lock, and the text is
// copied before the thread calls again.
template <class Call>
Reply library(Call &&call) {
  return {200, std::string(call())};
}

Reply api_decode(yyjson_val *root) {
  Arg token;
  if (auto e = string_arg(root, "token", token); !e.empty()) return refuse(400, e);
  return library([&] { return jwt_decode(token.text); });
}

Reply api_verify(yyjson_val *root) {
  Arg token, key, descriptor;
  for (auto e : {string_arg(root, "token", token), string_arg(root, "key", key),
                 json_arg(root, "descriptor", descriptor)})
    if (!e.empty()) return refuse(400, e);
  return library([&] { return jwt_verify(token.text, key.text, descriptor.text, nullptr); });
}

Reply api_encode(yyjson_val *root) {
  Arg header, payload, key, descriptor;
  for (auto e : {json_arg(root, "header", header), json_arg(root, "payload", payload),
                 string_arg(root, "key", key), json_arg(root, "descriptor", descriptor)})
    if (!e.empty()) return refuse(400, e);
  return library([&] { return jwt_encode(header.text, payload.text, key.text, descriptor.text); });
}

Reply api_inspect(yyjson_val *root) {
  Arg key;
  if (auto e = string_arg(root, "key", key); !e.empty()) return refuse(400, e);
  return library([&] { return jwt_key_inspect(key.text, nullptr); });
}

// The issuer's keys, or those at a URL, fetched on the page's request alone.
const fetch::Rules *g_fetching = nullptr;

Reply api_fetch_keys(yyjson_val *root) {
  Arg issuer, jwks_uri;
  for (auto e : {string_arg(root, "issuer", issuer), string_arg(root, "jwks_uri", jwks_uri)})
    if (!e.empty()) return refuse(400, e);
  const char *by_issuer = issuer.text && *issuer.text ? issuer.text : nullptr;
  const char *by_url = jwks_uri.text && *jwks_uri.text ? jwks_uri.text : nullptr;
  if (!by_issuer == !by_url) return refuse(400, "give \"issuer\" or \"jwks_uri\", a URL");
  const fetch::Expected<std::string> keys = fetch::page_answer(*g_fetching, by_issuer, by_url);
  return keys.ok() ? Reply{200, *keys} : refuse(502, keys.error().message);
}

// The version is a bare text in the library: the API wraps it in an object.
Reply api_version() { return {200, one_member_json("version", jwt_version())}; }

// Parses a POST body and hands its object to `api`.
Reply post(const std::string &body, Reply (*api)(yyjson_val *)) {
  yyjson_read_err err{};
  ReadDoc doc;
  doc.doc.reset(yyjson_read_opts(const_cast<char *>(body.data()), body.size(),
                                 YYJSON_READ_NUMBER_AS_RAW, &WIPING_ALC, &err));
  if (!doc.doc)
    return refuse(
        400, "malformed JSON: " + std::string(err.msg) + " at byte " + std::to_string(err.pos));
  if (!yyjson_is_obj(doc.root())) return refuse(400, "the request body must be a JSON object");
  return api(doc.root());
}

// ---------------------------------------------------------------- connections

// What one client may hold. A request's header and body must arrive within
// REQUEST_TIME of its first byte, and a kept connection waits IDLE_TIME for
// the next one, so a slow client holds its worker for a bounded time; the
// workers outnumber what one address may open, so slow clients from one
// address leave room for others and for a fresh request of their own.
constexpr auto REQUEST_TIME = std::chrono::seconds(5);
constexpr auto IDLE_TIME = std::chrono::seconds(5);
constexpr auto WRITE_TIME = std::chrono::seconds(5);
constexpr size_t KEEP_ALIVE_REQUESTS = 100;
constexpr size_t MAX_CONNECTIONS = 128;  // served or waiting, from all addresses
constexpr size_t MAX_PER_ADDRESS = 64;
constexpr size_t INITIAL_WORKERS = 4;
constexpr auto LINGER_TIME = std::chrono::seconds(1);
constexpr size_t LINGER_BYTES = 4 * MAX_BODY;
constexpr size_t MAX_HEADER = 64 * 1024;  // request line and header lines

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll: 0 once it has passed.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
}

// Waits until `sock` has `events` or `deadline` passes; true when it has.
bool wait_for(int sock, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{sock, events, 0};
    const int n = poll(&p, 1, ms_left(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::string peer_address(int sock) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return "";
  const void *bytes =
      addr.ss_family == AF_INET6
          ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_addr)
          : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&addr)->sin_addr);
  if (!inet_ntop(addr.ss_family, bytes, text.data(), text.size())) return "";
  return text.data();
}

// One connection's socket, read against the current request's deadline and
// byte allowance: whatever the transfer coding, a request that takes longer
// or carries more than its header and MAX_BODY reads no further.
class TimedStream final : public httplib::Stream {
 public:
  TimedStream(int sock, std::string address) : sock_(sock), address_(std::move(address)) {}

  // Starts the clock and the allowance of the next request.
  void begin_request() {
    deadline_ = Clock::now() + REQUEST_TIME;
    allowance_ = MAX_HEADER + MAX_BODY;
    over_allowance_ = false;
  }
  // Waits, at most IDLE_TIME, for the first byte of another request; gives up
  // early once `running` turns false.
  template <class Running>
  bool next_request_arrives(Running &&running) {
    const Clock::time_point until = Clock::now() + IDLE_TIME;
    while (off_ == len_ && running()) {
      const auto slice = std::min(until, Clock::now() + std::chrono::milliseconds(200));
      if (wait_for(sock_, POLLIN, slice)) return true;
      if (Clock::now() >= until) return false;
    }
    return off_ != len_;
  }
  bool over_allowance() const { return over_allowance_; }
  // The rest of this request will not be read: the connection ends after it.
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }

  bool is_readable() const override { return off_ != len_ || wait_for(sock_, POLLIN, deadline_); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, Clock::now() + WRITE_TIME); }

  ssize_t read(char *ptr, size_t size) override {
    if (allowance_ == 0) {
      over_allowance_ = true;
      return -1;
    }
    if (off_ == len_ && !fill()) return -1;
    if (len_ == 0) return 0;  // the client closed its side
    const size_t n = std::min({size, len_ - off_, allowance_});
    std::memcpy(ptr, buf_.data() + off_, n);
    off_ += n;
    allowance_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char *ptr, size_t size) override {
    if (!is_writable()) return -1;
    const ssize_t n = send(sock_, ptr, size, MSG_NOSIGNAL);
    return n < 0 && errno == EINTR ? 0 : n;
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    ip = address_;
    port = 0;
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return sock_; }

  TimedStream(const TimedStream &) = delete;
  TimedStream &operator=(const TimedStream &) = delete;
  ~TimedStream() override { explicit_bzero(buf_.data(), buf_.size()); }  // bodies hold secrets

 private:
  // Refills the buffer from the socket before the deadline; len_ 0 at end of stream.
  bool fill() {
    off_ = len_ = 0;
    for (;;) {
      if (!wait_for(sock_, POLLIN, deadline_)) return false;
      const ssize_t n = recv(sock_, buf_.data(), buf_.size(), 0);
      if (n >= 0) return len_ = static_cast<size_t>(n), true;
      if (errno != EINTR && errno != EAGAIN) return false;
    }
  }

  int sock_;
  std::string address_;
  std::array<char, 4096> buf_{};
  size_t off_ = 0, len_ = 0;
  Clock::time_point deadline_{};
  size_t allowance_ = 0;
  bool over_allowance_ = false;
  bool close_after_ = false;
};

// The stream of the connection this thread serves, for the handlers.
thread_local TimedStream *t_stream = nullptr;
// Set while the listening thread refuses a connection for want of room.
thread_local bool t_full = false;

// Open connections by client address.
class Admission {
 public:
  bool enter(const std::string &address) {
    const std::lock_guard lock(mutex_);
    size_t &n = open_[address];
    if (n >= MAX_PER_ADDRESS) return false;
    n++;
    return true;
  }
  void leave(const std::string &address) {
    const std::lock_guard lock(mutex_);
    const auto it = open_.find(address);
    if (it != open_.end() && --it->second == 0) open_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, size_t> open_;
};

// Answers 503 on a connection that is not served, without reading it.
void turn_away(int sock, std::string_view why) {
  const std::string body = error_json(why);
  const std::string reply =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
  if (wait_for(sock, POLLOUT, Clock::now() + std::chrono::milliseconds(100)))
    (void)send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The server, with connections served by TimedStream under the limits above
// instead of the library's own per-read timeouts.
class PageServer final : public httplib::Server {
 public:
  // The library listens with a backlog of 5: a burst of connections beyond
  // that waits for the client's retry, seconds later.
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    const std::string address = peer_address(sock);
    if (t_full) {
      turn_away(sock, "too many connections");
    } else if (!admission_.enter(address)) {
      turn_away(sock, "too many connections from this address");
    } else {
      if (!serve_connection(sock, address)) linger(sock);
      admission_.leave(address);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return true;
  }

  // Serves requests until the connection ends; false when it ends inside
  // a request whose body was left unread.
  bool serve_connection(int sock, const std::string &address) {
    const int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    TimedStream stream(sock, address);
    t_stream = &stream;
    // Until stop() closes the listening socket: is_running() stays true
    // while the workers finish.
    const auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
    for (size_t n = 1; n <= KEEP_ALIVE_REQUESTS && stream.next_request_arrives(running); n++) {
      stream.begin_request();
      bool closed = false;
      const bool last = n == KEEP_ALIVE_REQUESTS || !running();
      const bool ok = process_request(stream, last, closed,
                                      [&](httplib::Request &req) { req.remote_addr = address; });
      if (!ok || closed || last || stream.closing()) break;
    }
    t_stream = nullptr;
    return !stream.closing();
  }

  // A client still sending the body that was refused would see its next send
  // fail before it reads the answer: what it sends in the next moment is read
  // and dropped, then the connection closes.
  static void linger(int sock) {
    shutdown(sock, SHUT_WR);
    const Clock::time_point until = Clock::now() + LINGER_TIME;
    std::array<char, 4096> sink;
    size_t left = LINGER_BYTES;
    while (left > 0 && wait_for(sock, POLLIN, until)) {
      const ssize_t n = recv(sock, sink.data(), sink.size(), 0);
      if (n <= 0) break;
      left -= std::min(left, static_cast<size_t>(n));
    }
    explicit_bzero(sink.data(), sink.size());
  }

  Admission admission_;
};

// ---------------------------------------------------------------- HTTP

// Names the page may be reached by: "name:port" as the Host header gives it.
struct Guard {
  std::vector<std::string> hosts;

  Guard(const std::string &bound, int port) {
    const std::string p = ":" + std::to_string(port);
    const auto add = [&](const std::string &name) {
      const std::string h = name.find(':') != std::string::npos ? "[" + name + "]" : name;
      hosts.push_back(h + p);
      if (port == 80) hosts.push_back(h);
    };
    add("127.0.0.1");
    add("localhost");
    if (bound != "127.0.0.1" && bound != "localhost") add(bound);
  }

  bool host_ok(const std::string &host) const {
    return std::any_of(hosts.begin(), hosts.end(), [&](const std::string &h) {
      return h.size() == host.size() && strncasecmp(h.c_str(), host.c_str(), h.size()) == 0;
    });
  }
  bool origin_ok(const std::string &origin) const {
    return origin.starts_with("http://") && host_ok(origin.substr(7));
  }
};

bool is_json_type(const std::string &content_type) {
  std::string_view t = content_type;
  t = t.substr(0, t.find(';'));
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  constexpr std::string_view JSON = "application/json";
  return t.size() == JSON.size() && strncasecmp(t.data(), JSON.data(), JSON.size()) == 0;
}

// Refuses what did not come from the page itself, before any body is read.
std::optional<Reply> screen(const Guard &guard, const httplib::Request &req) {
  if (!guard.host_ok(req.get_header_value("Host")))
    return refuse(403, "refused: the Host header does not name this server");
  if (req.has_header("Origin") && !guard.origin_ok(req.get_header_value("Origin")))
    return refuse(403, "refused: cross-origin request");
  if (req.method == "POST" && !is_json_type(req.get_header_value("Content-Type")))
    return refuse(415, "Content-Type must be application/json");
  return std::nullopt;
}

void send(httplib::Response &res, const Reply &r) {
  res.status = r.status;
  res.set_content(r.body, "application/json");
}

// A request body, read in full up to MAX_BODY whatever its transfer coding.
// It may hold a secret: its storage is reserved once, so it never moves, and
// wiped when it goes.
struct Body {
  std::string text;
  bool too_big = false;

  Body() { text.reserve(MAX_BODY); }
  Body(const Body &) = delete;
  Body &operator=(const Body &) = delete;
  ~Body() { explicit_bzero(text.data(), text.size()); }

  bool read(const httplib::ContentReader &reader) {
    return reader([this](const char *data, size_t n) {
      if (n > MAX_BODY - text.size()) return too_big = true, false;
      text.append(data, n);
      return true;
    });
  }
};

bool carries_body(const httplib::Request &req) {
  const std::string length = req.get_header_value("Content-Length");
  return req.has_header("Transfer-Encoding") || (!length.empty() && length != "0");
}

// Whether the request's Content-Length announces more than MAX_BODY.
bool announces_too_much(const httplib::Request &req) {
  const std::string length = req.get_header_value("Content-Length");
  if (length.empty()) return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
  return errno == ERANGE || n > MAX_BODY;
}

// A refusal answered before the request's body was read: the connection
// cannot be used again.
void send_and_close(httplib::Response &res, const Reply &r) {
  send(res, r);
  res.set_header("Connection", "close");
  if (t_stream) t_stream->close_after();
}

std::string status_message(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 413:
      return "request body larger than 1 MiB";
    default:
      return "HTTP status " + std::to_string(status);
  }
}

void log_request(const httplib::Request &req, const httplib::Response &res) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // The path only: a query string is not ours to keep. A request line that is
  // not one may be a client's stray data: its words are not kept either.
  constexpr std::string_view METHODS[] = {"GET",    "HEAD",    "POST", "PUT",
                                          "DELETE", "OPTIONS", "PATCH"};
  const bool known =
      std::find(std::begin(METHODS), std::end(METHODS), req.method) != std::end(METHODS);
  std::printf("%s %s %s %d\n", when, known ? req.method.c_str() : "-",
              known ? req.path.c_str() : "-", res.status);
  std::fflush(stdout);
}

void routes(httplib::Server &svr, const Guard &guard) {
  svr.set_payload_max_length(MAX_BODY);
  svr.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
  svr.set_keep_alive_timeout(IDLE_TIME.count());
  svr.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  svr.set_pre_routing_handler([&guard](const httplib::Request &req, httplib::Response &res) {
    // A body that no route reads would be taken for the next request.
    if (req.method != "POST" && carries_body(req) && t_stream) t_stream->close_after();
    const std::optional<Reply> refused = screen(guard, req);
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    send_and_close(res, *refused);
    return httplib::Server::HandlerResponse::Handled;
  });
  const struct {
    const char *path;
    Reply (*api)(yyjson_val *);
  } posts[] = {{"/api/decode", api_decode},
               {"/api/verify", api_verify},
               {"/api/encode", api_encode},
               {"/api/inspect", api_inspect},
               {"/api/fetch-keys", api_fetch_keys}};
  for (const auto &p : posts) {
    svr.Post(p.path, [api = p.api](const httplib::Request &req, httplib::Response &res,
                                   const httplib::ContentReader &reader) {
      Body body;
      const bool announced_too_much = announces_too_much(req);
      const bool read = !announced_too_much && body.read(reader);
      if (announced_too_much || body.too_big || (t_stream && t_stream->over_allowance()))
        return send_and_close(res, refuse(413, status_message(413)));
      if (!read) return send_and_close(res, refuse(400, "the request body could not be read"));
      send(res, post(body.text, api));
    });
  }
  svr.Get("/api/example", [](const httplib::Request &, httplib::Response &res) {
    send(res, library([] { return jwt_example(); }));
  });
  svr.Get("/api/version",
          [](const httplib::Request &, httplib::Response &res) { send(res, api_version()); });
  svr.Get(".*", [](const httplib::Request &req, httplib::Response &res) {
    for (const ServeFile &f : serve_files()) {
      if (f.path != req.path) continue;
      res.set_content(f.body.data(), f.body.size(), std::string(f.type).c_str());
      return;
    }
    res.status = 404;
  });
  svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    if (res.body.empty())
      res.set_content(error_json(status_message(res.status)), "application/json");
  });
  svr.set_logger(log_request);
}

// Starts the desktop's browser on `url`; answers its process id, or -1.
pid_t open_browser(const std::string &url) {
  pid_t pid = -1;
  std::string program = "xdg-open";
  char *args[] = {program.data(), const_cast<char *>(url.c_str()), nullptr};
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) return -1;
  return pid;
}

// Blocks the stop signals in this thread and in every thread it starts from
// now on, so that they reach sigwait below.
sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// Threads for the server, on pthreads: std::thread can only throw when a
// thread cannot start, and this tool is built without exceptions.

// The connection workers: a few at the start, more while every one is busy,
// up to MAX_CONNECTIONS; a connection beyond that many served or waiting is
// turned away at once. Those that do not start are done without; with none
// at all, each connection is served on the listening thread.
class Workers final : public httplib::TaskQueue {
 public:
  explicit Workers(size_t initial) {
    const std::lock_guard lock(mutex_);
    while (threads_.size() < initial && grow()) {
    }
  }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    if (threads_.empty() && !grow()) {
      lock.unlock();
      return fn();
    }
    if (busy_ + jobs_.size() >= MAX_CONNECTIONS) {
      lock.unlock();
      t_full = true;
      fn();
      t_full = false;
      return;
    }
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > waiting_) grow();
    lock.unlock();
    ready_.notify_one();
  }

  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;
  ~Workers() override { shutdown(); }

  // Called by the server once it has stopped listening: the jobs queued
  // are done, then the workers end. Again, it does nothing.
  void shutdown() override {
    std::vector<pthread_t> threads;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    ready_.notify_all();
    for (const pthread_t t : threads) pthread_join(t, nullptr);
  }

 private:
  // Starts one more worker, under the lock; false when none can start.
  bool grow() {
    pthread_t t;
    if (stopping_ || threads_.size() >= MAX_CONNECTIONS ||
        pthread_create(&t, nullptr, &Workers::run, this) != 0)
      return false;
    threads_.push_back(t);
    return true;
  }

  static void *run(void *self) {
    static_cast<Workers *>(self)->work();
    return nullptr;
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      waiting_++;
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      waiting_--;
      if (jobs_.empty()) return;
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      busy_++;
      lock.unlock();
      fn();
      lock.lock();
      busy_--;
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  size_t waiting_ = 0;  // workers waiting for a job
  size_t busy_ = 0;     // workers serving a connection
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
};

// The thread that runs the server's accept loop; stopped and joined on
// destruction.
struct Listener {
  httplib::Server &svr;
  std::atomic<bool> ended{false};
  int error = 0;
  pthread_t thread{};
  bool started = false;

  bool start() {
    error = pthread_create(&thread, nullptr, &Listener::run, this);
    return started = error == 0;
  }
  void join() {
    if (started) pthread_join(thread, nullptr);
    started = false;
  }
  ~Listener() {
    if (started) svr.stop();
    join();
  }

  static void *run(void *self) {
    auto *l = static_cast<Listener *>(self);
    l->svr.listen_after_bind();
    l->ended = true;
    return nullptr;
  }
};

}  // namespace

int run_serve(int argc, char **argv) {
  Options o;
  if (const std::string e = parse_options(argc, argv, o); !e.empty()) {
    std::fprintf(stderr, "jwtlens serve: %s\n", e.c_str());
    return 2;
  }
  if (o.help) return std::fputs(SERVE_HELP, stdout), 0;

  const sigset_t stop_signals = block_stop_signals();
  PageServer svr;
  // Both taken at bind time. Answers go out at once; and no SO_REUSEPORT
  // (cpp-httplib's default), which would let a second server share the port
  // and take half of the page's requests.
  svr.set_tcp_nodelay(true);
  svr.new_task_queue = [] { return new Workers(INITIAL_WORKERS); };
  svr.set_socket_options([](int sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const int port =
      o.port == 0 ? svr.bind_to_any_port(o.host) : (svr.bind_to_port(o.host, o.port) ? o.port : -1);
  if (port < 0) {
    std::fprintf(stderr,
                 "jwtlens serve: cannot listen on %s port %d (in use? --port 0 picks a free one)\n",
                 o.host.c_str(), o.port);
    return 2;
  }
  svr.widen_backlog();
  const Guard guard(o.host, port);
  o.fetching.note = [](std::string_view line) {
    std::fprintf(stderr, "jwtlens serve: %.*s\n", static_cast<int>(line.size()), line.data());
  };
  g_fetching = &o.fetching;
  routes(svr, guard);

  if (!is_loopback(o.host))
    std::fprintf(stderr,
                 "jwtlens serve: warning: listening on %s, not on a loopback address: whoever "
                 "reaches it can use the page, and the tokens and keys pasted there travel "
                 "unencrypted\n",
                 o.host.c_str());
  Listener listener{svr};
  if (!listener.start()) {
    std::fprintf(stderr, "jwtlens serve: cannot start the server's thread: %s\n",
                 std::strerror(listener.error));
    return 2;
  }
  const std::string name = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  const std::string url = "http://" + name + ":" + std::to_string(port) + "/";
  std::printf("jwtlens serve: the debugger page is at %s (Ctrl+C stops it)\n", url.c_str());
  std::fflush(stdout);

  const pid_t browser = o.open ? open_browser(url) : -1;
  if (o.open && browser < 0)
    std::fprintf(stderr, "jwtlens serve: could not run xdg-open; open %s yourself\n", url.c_str());

  const timespec tick{0, 200 * 1000 * 1000};
  while (!listener.ended && sigtimedwait(&stop_signals, nullptr, &tick) < 0) {
  }
  const bool failed = listener.ended;  // it stopped before any signal asked
  svr.stop();
  listener.join();
  if (browser > 0) waitpid(browser, nullptr, WNOHANG);
  if (failed) return std::fputs("jwtlens serve: the server stopped listening\n", stderr), 2;
  std::printf("jwtlens serve: stopped\n");
  return 0;
}
