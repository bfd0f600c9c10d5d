// jwtlens serve: the debugger page and a JSON API over the library, on a
// loopback address. Every API answer is the library's document as it is;
// refusals (foreign Host or Origin, wrong type, too big, bad JSON) carry
// {"error":".."} instead.
#include "serve.h"

#include <httplib.h>
#include <jwtlens.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <yyjson.h>

#include <algorithm>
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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// before it goes back to the heap. A block starts with its size.
constexpr size_t BLOCK_HEADER = alignof(std::max_align_t);

void *wiping_malloc(void *, size_t size) {
  auto *block = static_cast<unsigned char *>(std::malloc(BLOCK_HEADER + size));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  return block + BLOCK_HEADER;
}

void wiping_free(void *, void *ptr) {
  if (!ptr) return;
  unsigned char *block = static_cast<unsigned char *>(ptr) - BLOCK_HEADER;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  explicit_bzero(block, BLOCK_HEADER + size);
  std::free(block);
}

void *wiping_realloc(void *ctx, void *ptr, size_t old_size, size_t size) {
  void *grown = wiping_malloc(ctx, size);
  if (grown && ptr) std::memcpy(grown, ptr, std::min(old_size, size));
  if (grown) wiping_free(ctx, ptr);
  return grown;
}

const yyjson_alc WIPING_ALC = {wiping_malloc, wiping_realloc, wiping_free, nullptr};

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

// The library writes one result buffer per process: calls and the copy of
// their result happen under this lock.
std::mutex g_library;

template <class Call>
Reply library(Call &&call) {
  std::lock_guard<std::mutex> lock(g_library);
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

// The request body may hold a secret: wiped once the answer is made.
void wipe(const httplib::Request &req) {
  auto &body = const_cast<std::string &>(req.body);  // owned by the server, not const
  explicit_bzero(body.data(), body.size());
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
  // The path only: a query string is not ours to keep.
  std::printf("%s %s %s %d\n", when, req.method.c_str(), req.path.c_str(), res.status);
  std::fflush(stdout);
}

void routes(httplib::Server &svr, const Guard &guard) {
  svr.set_payload_max_length(MAX_BODY);
  svr.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  svr.set_pre_routing_handler([&guard](const httplib::Request &req, httplib::Response &res) {
    const std::optional<Reply> refused = screen(guard, req);
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    send(res, *refused);
    return httplib::Server::HandlerResponse::Handled;
  });
  const struct {
    const char *path;
    Reply (*api)(yyjson_val *);
  } posts[] = {{"/api/decode", api_decode},
               {"/api/verify", api_verify},
               {"/api/encode", api_encode},
               {"/api/inspect", api_inspect}};
  for (const auto &p : posts) {
    svr.Post(p.path, [api = p.api](const httplib::Request &req, httplib::Response &res) {
      send(res, post(req.body, api));
      wipe(req);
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

// The connection workers. Those that do not start are done without; with
// none at all, each connection is served on the listening thread.
class Workers final : public httplib::TaskQueue {
 public:
  explicit Workers(size_t n) {
    for (pthread_t t; threads_.size() < n && pthread_create(&t, nullptr, &Workers::run, this) == 0;)
      threads_.push_back(t);
  }

  void enqueue(std::function<void()> fn) override {
    if (threads_.empty()) return fn();
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }

  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;
  ~Workers() override { shutdown(); }

  // Called by the server once it has stopped listening: the jobs queued
  // are done, then the workers end. Again, it does nothing.
  void shutdown() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (const pthread_t t : threads_) pthread_join(t, nullptr);
    threads_.clear();
  }

 private:
  static void *run(void *self) {
    static_cast<Workers *>(self)->work();
    return nullptr;
  }

  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;  // changed only before and after serving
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
  httplib::Server svr;
  // Both taken at bind time. Answers go out at once; and no SO_REUSEPORT
  // (cpp-httplib's default), which would let a second server share the port
  // and take half of the page's requests.
  svr.set_tcp_nodelay(true);
  svr.new_task_queue = [] { return new Workers(CPPHTTPLIB_THREAD_POOL_COUNT); };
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
  const Guard guard(o.host, port);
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
