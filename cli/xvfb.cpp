#include "cli/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "core/text.hpp"
#include "cli/shutdown.hpp"
#include "core/child_registry.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "tapeloom::xvfb::linux";
constexpr int kFirstDisplay = 99;
constexpr int kLastDisplay = 120;
constexpr const char* kDefaultScreen = "1920x1080x24";
// How long a started server may take to report that it serves its display.
constexpr auto kReadyTimeout = std::chrono::seconds(10);

const char* env(const char* name) { return std::getenv(name); }

bool wants_private_display() {
  if (env("DISPLAY")) return false;
  const char* choice = env("TAPELOOM_XVFB");
  std::string_view c = choice ? choice : "";
  if (choice && (c == "0" || env_flag_is("false"))) return false;
  if (choice && (c == "1" || env_flag_is("true") || c == "auto")) return true;
  const char* ci = env("CI");
  if (!ci || !is_valid_utf8(ci)) return false;
  std::string_view v = ci;
  return v == "1" || v == "yes" || v == "YES" || v == "true" || v == "True";
}

Result<std::string> screen_text() {
  const char* v = env("TAPELOOM_XVFB_SCREEN");
  std::string screen = (v && is_valid_utf8(v)) ? v : kDefaultScreen;
  int parts = 0;
  bool ok = true;
  std::size_t start = 0;
  for (;;) {
    auto x = screen.find('x', start);
    std::string_view part = std::string_view(screen).substr(start, x == std::string::npos ? std::string::npos : x - start);
    ++parts;
    ok = ok && !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    if (x == std::string::npos) break;
    start = x + 1;
  }
  if (!ok || parts != 3) {
    return fail("TAPELOOM_XVFB_SCREEN must be <width>x<height>x<depth> (digits only, e.g. 1920x1080x24); got " +
                quote_for_message(screen));
  }
  return screen;
}

void put_field(std::string& out, std::string_view bytes) {
  out += static_cast<char>((bytes.size() >> 8) & 0xFF);
  out += static_cast<char>(bytes.size() & 0xFF);
  out += bytes;
}

using Cookie = std::array<unsigned char, 16>;

struct CookieFile {
  fs::path dir;
  Cookie cookie{};
};

// A private directory holding an authority file with one MIT-MAGIC-COOKIE-1
// entry for any host and any display number, readable by us only.
Result<CookieFile> make_cookie_dir() {
  Cookie cookie;
  if (::getrandom(cookie.data(), cookie.size(), 0) != static_cast<ssize_t>(cookie.size())) {
    return fail(Error::sys("failed to make an X authority cookie", errno));
  }
  const char* tmp = env("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tapeloom-xauth-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return fail(Error::sys("failed to create " + tmpl, errno));
  fs::path dir = tmpl;
  std::string entry;
  entry += static_cast<char>(0xFF);  // FamilyWild
  entry += static_cast<char>(0xFF);
  put_field(entry, "");  // any address
  put_field(entry, "");  // any display number
  put_field(entry, "MIT-MAGIC-COOKIE-1");
  put_field(entry, std::string_view(reinterpret_cast<const char*>(cookie.data()), cookie.size()));
  fs::path file = dir / "Xauthority";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  int err = errno;
  if (fd >= 0) ::close(fd);
  if (!written) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return fail(Error::sys("failed to write " + file.string(), err));
  }
  return CookieFile{dir, cookie};
}

enum class Start { ready, ended, stuck };

// Reads the display number the server writes to -displayfd once it serves.
Start await_ready(int fd, int display) {
  auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Start::stuck;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Start::stuck;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Start::ended;
    if (c != '\n') {
      line += c;
      continue;
    }
    return line == std::to_string(display) ? Start::ready : Start::ended;
  }
}

// Whether the server that X clients of `display` reach is `server` and lets
// in the holder of `cookie`: what an Xvfb says of itself on -displayfd does
// not prove that clients reach it. The process behind the socket is checked
// first, with a connection that cannot block, and only then the X handshake,
// which a foreign server that never answers would stall.
bool serves_us(int display, pid_t server, const Cookie& cookie) {
  if (x_server_pid(display) != server) return false;
  std::string name = "MIT-MAGIC-COOKIE-1";
  Cookie data = cookie;
  xcb_auth_info_t auth{static_cast<int>(name.size()), name.data(), static_cast<int>(data.size()),
                       reinterpret_cast<char*>(data.data())};
  const std::string display_name = ":" + std::to_string(display);
  xcb_connection_t* c = xcb_connect_to_display_with_auth_info(display_name.c_str(), &auth, nullptr);
  bool ours = xcb_connection_has_error(c) == 0;
  if (ours) {
    ucred peer{};
    socklen_t len = sizeof peer;
    ours = ::getsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid == server;
  }
  xcb_disconnect(c);
  return ours;
}

}  // namespace

std::optional<pid_t> x_server_pid(int display) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
  // The order in which xcb tries them: the abstract name, then the file.
  for (bool abstract : {true, false}) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;  // an abstract name starts with a NUL byte
    std::memcpy(addr.sun_path + at, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
    // Non-blocking: a full backlog fails at once instead of waiting.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    int r;
    do r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    while (r != 0 && errno == EINTR);
    const int err = errno;
    if (r == 0) {
      ucred peer{};
      socklen_t peer_len = sizeof peer;
      const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) == 0;
      ::close(fd);
      if (!known) return std::nullopt;
      return peer.pid;
    }
    ::close(fd);
    // xcb goes on to the file only when no abstract listener is there.
    if (err != ENOENT && err != ECONNREFUSED) return std::nullopt;
  }
  return std::nullopt;
}

XvfbGuard::XvfbGuard(Child server, std::string display, fs::path auth_dir)
    : server_(std::move(server)), display_(std::move(display)), auth_dir_(std::move(auth_dir)) {}

XvfbGuard::XvfbGuard(XvfbGuard&& other) noexcept { *this = std::move(other); }

XvfbGuard& XvfbGuard::operator=(XvfbGuard&& other) noexcept {
  if (this != &other) {
    release();
    server_ = std::move(other.server_);
    other.server_.reset();
    display_ = std::exchange(other.display_, {});
    auth_dir_ = std::move(other.auth_dir_);
    other.auth_dir_.clear();
  }
  return *this;
}

XvfbGuard::~XvfbGuard() { release(); }

void XvfbGuard::release() {
  if (server_) {
    server_->kill_and_reap();
    server_.reset();
  }
  if (!auth_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(auth_dir_, ec);
    forget_on_ctrl_c(auth_dir_);
    auth_dir_.clear();
  }
}

bool env_flag_is(std::string_view word) {
  const char* v = env("TAPELOOM_XVFB");
  if (!v || !is_valid_utf8(v)) return false;
  std::string_view s = v;
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(s[i]) != lower(word[i])) return false;
  }
  return true;
}

Result<XvfbGuard> start_private_display(const std::string& screen) {
  auto cookie_file = make_cookie_dir();
  if (!cookie_file) return fail(std::move(cookie_file.error()));
  struct CookieDir {
    fs::path path;
    ~CookieDir() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
      if (!path.empty()) forget_on_ctrl_c(path);
    }
  } cookie{cookie_file->dir};  // removed on every failure below
  remove_on_ctrl_c(cookie_file->dir);
  const fs::path auth_file = cookie_file->dir / "Xauthority";

  for (int n = kFirstDisplay; n <= kLastDisplay; ++n) {
    const std::string display = ":" + std::to_string(n);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return fail(Error::sys("spawn Xvfb", errno));
    SpawnOptions o;
    o.program = "Xvfb";
    // -noreset: by default the server resets when its last client leaves and
    // closes any connection made meanwhile, so a browser starting while
    // another client hangs up would be turned away.
    o.args = {display,  "-screen",   "0",       screen, "+extension", "Composite",
              "-nolisten", "tcp",    "-noreset", "-auth", auth_file.string(), "-displayfd", "3"};
    o.in = Stdio::inherit;
    o.out = Stdio::null;
    o.err = Stdio::null;
    o.pass_fd = ready[1];
    auto server = spawn(o);
    ::close(ready[1]);
    if (!server) {
      ::close(ready[0]);
      if (server.error().text() == std::strerror(ENOENT)) {
        return fail("Xvfb not found in PATH. On Debian/Ubuntu install: sudo apt-get install -y xvfb");
      }
      return fail(std::move(server.error()).context("spawn Xvfb"));
    }
    Start start = await_ready(ready[0], n);
    ::close(ready[0]);
    if (start == Start::ready && !serves_us(n, server->pid(), cookie_file->cookie)) {
      log_warn(kTarget, "another X server answers on the display Xvfb reported x11_display={}", display);
      continue;  // dropping the child kills and reaps it
    }
    if (start != Start::ready) {
      // Busy display, a server that ended, or one that never said it serves:
      // not ours to use. Dropping the child kills and reaps it.
      auto ended = server->try_wait();
      if (!ended) log_warn(kTarget, "try_wait: {} x11_display={}", ended.error().chain(), display);
      else if (start == Start::stuck) log_warn(kTarget, "Xvfb did not become ready x11_display={}", display);
      continue;
    }
    log_info(kTarget, "Xvfb ready x11_display={}", display);
    return XvfbGuard(std::move(*server), display, std::exchange(cookie.path, {}));
  }
  return fail("could not start Xvfb on displays :99–:120 (all busy or failed). Free a display or set DISPLAY "
              "manually.");
}

Result<XvfbGuard> ensure_display() {
  if (!wants_private_display()) return XvfbGuard();
  auto screen = screen_text();
  if (!screen) return fail(std::move(screen.error()));
  log_info(kTarget, "no DISPLAY; starting Xvfb for headless recording (screen {})", *screen);
  auto guard = start_private_display(*screen);
  if (!guard) return guard;
  ::setenv("DISPLAY", guard->display().c_str(), 1);
  ::setenv("XAUTHORITY", guard->authority().c_str(), 1);
  return guard;
}

}  // namespace tapeloom
