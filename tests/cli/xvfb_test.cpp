#include "cli/xvfb.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <sys/socket.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/child_registry.hpp"
#include "core/log.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

bool registered(pid_t pid) {
  auto pids = registered_children();
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The environment ensure_display reads, restored at scope end.
struct DisplayEnv {
  DisplayEnv(std::optional<std::string> xvfb, std::optional<std::string> ci,
             std::optional<std::string> screen = std::nullopt)
      : display("DISPLAY", std::nullopt),
        xauthority("XAUTHORITY", std::nullopt),
        choice("TAPELOOM_XVFB", std::move(xvfb)),
        ci_env("CI", std::move(ci)),
        screen_env("TAPELOOM_XVFB_SCREEN", std::move(screen)) {}
  ScopedEnv display, xauthority, choice, ci_env, screen_env;
};

// The Xvfb on PATH before any fake goes first.
const std::string& real_xvfb() {
  static const std::string path = [] {
    std::string p = testing::run_shell("command -v Xvfb");
    while (!p.empty() && p.back() == '\n') p.pop_back();
    return p;
  }();
  return path;
}

// A fake Xvfb first on PATH: logs its arguments; busy (exits at once) on the
// displays listed in `busy`; on those in `lying` it reports the display ready
// without serving it; on any other it runs the real Xvfb.
class FakeXvfb {
 public:
  explicit FakeXvfb(const std::string& busy = "", bool installed = true, const std::string& lying = "")
      : path_(dir_.path()) {
    if (!installed) return;
    testing::write_script(dir_.path(), "Xvfb",
                          "echo \"$@\" >> " + log().string() + "\ncase \"$1\" in " + (busy.empty() ? ":none" : busy) +
                              ") exit 1;; " + (lying.empty() ? ":none" : lying) +
                              ") echo \"${1#:}\" >&3; exec sleep 30;; esac\nexec " + real_xvfb() + " \"$@\"");
  }
  fs::path log() const { return dir_ / "log"; }
  std::string calls() const { return fs::exists(log()) ? testing::read_file(log()) : ""; }

 private:
  testing::TempDir dir_;
  testing::PathPrepend path_;
};

int display_number(const std::string& display) { return std::stoi(display.substr(1)); }

// Whether a client holding `cookie` (or none, when empty) gets into `display`
// and reaches the process `server` there.
bool admitted_by(const std::string& display, pid_t server, std::string cookie = "") {
  std::string name = "MIT-MAGIC-COOKIE-1";
  xcb_auth_info_t auth{static_cast<int>(name.size()), name.data(), static_cast<int>(cookie.size()), cookie.data()};
  xcb_connection_t* c = xcb_connect_to_display_with_auth_info(display.c_str(), cookie.empty() ? nullptr : &auth, nullptr);
  bool ok = xcb_connection_has_error(c) == 0;
  if (ok) {
    ucred peer{};
    socklen_t len = sizeof peer;
    ok = ::getsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid == server;
  }
  xcb_disconnect(c);
  return ok;
}

// The cookie of an authority file written by the private display start.
std::string cookie_of(const fs::path& authority) {
  const std::string entry = testing::read_file(authority);
  return entry.size() >= 16 ? entry.substr(entry.size() - 16) : "";
}

TEST(HeadlessDisplay, WhenAPrivateServerStarts) {
  struct Case {
    std::optional<std::string> display, xvfb, ci;
    bool starts;
  };
  const Case cases[] = {
      {"", "1", "true", false},           {std::nullopt, "FALSE", "true", false},
      {std::nullopt, "0", "1", false},    {std::nullopt, "TRUE", std::nullopt, true},
      {std::nullopt, "1", std::nullopt, true}, {std::nullopt, "auto", std::nullopt, true},
      {std::nullopt, "AUTO", std::nullopt, false}, {std::nullopt, "", "yes", true},
      {std::nullopt, "AUTO", "True", true}, {std::nullopt, std::nullopt, "YES", true},
      {std::nullopt, std::nullopt, "TRUE", false}, {std::nullopt, std::nullopt, "Yes", false},
      {std::nullopt, std::nullopt, "on", false}, {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    FakeXvfb fake;
    DisplayEnv env(c.xvfb, c.ci);
    ScopedEnv display("DISPLAY", c.display);
    auto guard = ensure_display();
    ASSERT_TRUE(guard) << guard.error().chain();
    std::string label = c.xvfb.value_or("-") + "/" + c.ci.value_or("-");
    EXPECT_EQ(guard->holds_server(), c.starts) << label;
    EXPECT_EQ(!fake.calls().empty(), c.starts) << label;
    if (c.display) {
      EXPECT_STREQ(std::getenv("DISPLAY"), c.display->c_str());
    }
  }
}

TEST(HeadlessDisplay, StartedServerIsRegisteredAndStoppedByItsGuard) {
  FakeXvfb fake;
  DisplayEnv env("1", std::nullopt, "01280x0720x024");
  auto guard = ensure_display();
  ASSERT_TRUE(guard) << guard.error().chain();
  pid_t pid = guard->pid();
  const std::string display = guard->display();
  EXPECT_STREQ(std::getenv("DISPLAY"), display.c_str());
  EXPECT_EQ(x_server_pid(display_number(display)), pid);
  const char* xauth = std::getenv("XAUTHORITY");
  ASSERT_NE(xauth, nullptr);
  EXPECT_EQ(guard->authority(), fs::path(xauth));
  EXPECT_EQ(fs::status(xauth).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // :99 first; later numbers only when another process holds the earlier.
  const std::string calls = fake.calls();
  EXPECT_TRUE(calls.starts_with(":99 ")) << calls;
  EXPECT_TRUE(calls.ends_with(display + " -screen 0 01280x0720x024 +extension Composite -nolisten tcp -noreset -auth " +
                              std::string(xauth) + " -displayfd 3\n"))
      << calls;
  EXPECT_TRUE(registered(pid));
  guard->release();
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(registered(pid));
  EXPECT_FALSE(fs::exists(fs::path(xauth).parent_path()));
}

// A display is taken only from a server that is still there and answers on
// it itself: one that exits at once (the number is in use) and one that
// reports a display another run's server answers on are both passed over.
TEST(HeadlessDisplay, DisplaysThatAreNotOursAreSkipped) {
  // Another run's private display, somewhere from :99 on.
  auto other = start_private_display("640x480x24");
  ASSERT_TRUE(other) << other.error().chain();
  const int taken = display_number(other->display());
  std::string up_to_taken;
  for (int n = 99; n <= taken; ++n) up_to_taken += (up_to_taken.empty() ? ":" : "|:") + std::to_string(n);
  struct Case {
    std::string busy, lying;
    int skipped_through;
  };
  const Case cases[] = {{":99|:100", "", 100}, {"", up_to_taken, taken}};
  for (const auto& c : cases) {
    FakeXvfb fake(c.busy, true, c.lying);
    DisplayEnv env("1", std::nullopt);
    auto guard = ensure_display();
    ASSERT_TRUE(guard) << guard.error().chain();
    const int n = display_number(guard->display());
    EXPECT_GT(n, c.skipped_through) << c.busy << c.lying;
    EXPECT_EQ(x_server_pid(n), guard->pid());
    EXPECT_STREQ(std::getenv("DISPLAY"), guard->display().c_str());
    auto calls = fake.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), n - 98) << calls;
  }
  EXPECT_EQ(x_server_pid(taken), other->pid());
  EXPECT_TRUE(admitted_by(other->display(), other->pid(), cookie_of(other->authority())));
}

TEST(HeadlessDisplay, Failures) {
  const std::string screen_error =
      "TAPELOOM_XVFB_SCREEN must be <width>x<height>x<depth> (digits only, e.g. 1920x1080x24); got ";
  struct Case {
    std::optional<std::string> screen;
    std::string busy;
    bool installed;
    std::string error;
  };
  const Case cases[] = {
      {"1280x720", "", true, screen_error + "\"1280x720\""},
      {"1280x720x24x8", "", true, screen_error + "\"1280x720x24x8\""},
      {"x720x24", "", true, screen_error + "\"x720x24\""},
      {"1280X720X24", "", true, screen_error + "\"1280X720X24\""},
      {" 1280x720x24", "", true, screen_error + "\" 1280x720x24\""},
      {"", "", true, screen_error + "\"\""},
      {"1\"x\\x\x1b", "", true, screen_error + "\"1\\\"x\\\\x\\u{1b}\""},
      {std::nullopt, "", false, "Xvfb not found in PATH. On Debian/Ubuntu install: sudo apt-get install -y xvfb"},
      {std::nullopt, "*", true,
       "could not start Xvfb on displays :99–:120 (all busy or failed). Free a display or set DISPLAY manually."},
  };
  for (const auto& c : cases) {
    FakeXvfb fake(c.busy, c.installed);
    testing::TempDir empty;
    std::optional<ScopedEnv> bare_path;
    if (!c.installed) bare_path.emplace("PATH", empty.path().string());
    DisplayEnv env("1", std::nullopt, c.screen);
    auto before = registered_children();
    auto guard = ensure_display();
    ASSERT_FALSE(guard) << c.error;
    EXPECT_FALSE(guard.error().is_user());
    EXPECT_EQ(guard.error().chain(), c.error);
    EXPECT_EQ(std::getenv("DISPLAY"), nullptr);
    EXPECT_EQ(registered_children(), before);
  }
}

// A real server: only clients holding the run's cookie get in, and the
// browser still opens its window there.
TEST(HeadlessDisplay, RealServerAdmitsOnlyCookieHolders) {
  DisplayEnv env("1", std::nullopt, "1280x720x24");
  auto guard = ensure_display();
  ASSERT_TRUE(guard) << guard.error().chain();
  const std::string display = guard->display();
  const std::string cookie = std::getenv("XAUTHORITY");

  auto connects = [&](const std::string& authority) {
    ScopedEnv a("XAUTHORITY", authority);
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
  };
  EXPECT_TRUE(connects(cookie));
  EXPECT_FALSE(connects("/dev/null"));
  // Top-level windows on the private display: nothing but the browser below
  // makes any.
  auto top_level_windows = [&] {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    int n = -1;
    if (xcb_connection_has_error(c) == 0) {
      xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        n = xcb_query_tree_children_length(tree);
        std::free(tree);
      }
    }
    xcb_disconnect(c);
    return n;
  };
  const int windows_before = top_level_windows();

  // What each browser gets is seen from the server's side (a window of its
  // own there) or waited for with a deadline a loaded machine meets, never
  // guessed from how long it has run.
  testing::TempDir profile;
  auto browser = [&](const std::string& authority) {
    SpawnOptions o;
    o.program = "chromium";
    o.args = {"--no-sandbox", "--no-first-run", "--disable-gpu", "--user-data-dir=" + profile.path().string(),
              "about:blank"};
    o.env = {{"XAUTHORITY", authority}};
    o.out = Stdio::null;
    o.err = Stdio::null;
    o.own_process_group = true;
    return spawn(o);
  };
  constexpr auto kDeadline = std::chrono::seconds(60);
  {
    auto admitted = browser(cookie);
    ASSERT_TRUE(admitted) << admitted.error().chain();
    bool has_window = false;
    for (auto until = std::chrono::steady_clock::now() + kDeadline;
         !has_window && admitted->running() && std::chrono::steady_clock::now() < until;) {
      has_window = top_level_windows() > windows_before;
      if (!has_window) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(has_window) << "the cookie holder never opened a window";
    admitted->kill_and_reap();
  }
  auto refused = browser("/dev/null");
  ASSERT_TRUE(refused) << refused.error().chain();
  auto ended = refused->wait_for(kDeadline);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->has_value()) << "a browser without the cookie was not turned away";
  if (!ended->has_value()) refused->kill_and_reap();
}

// Several runs' private displays and several tests' servers started at the
// same moment, each used by clients that come and go at once, as a browser
// starts while the capture looks for its window: every client reaches the
// server of its own run, and the cookie holders of a run are let in every
// time.
TEST(HeadlessDisplay, DisplaysStartedTogetherEachServeTheirOwnClients) {
  constexpr int kRuns = 4;
  constexpr int kTestServers = 4;
  std::vector<std::optional<Result<XvfbGuard>>> runs(kRuns);
  std::vector<std::unique_ptr<testing::XvfbServer>> servers(kTestServers);
  {
    std::latch go(kRuns + kTestServers);
    std::vector<std::jthread> starts;
    for (int i = 0; i < kRuns; ++i) {
      starts.emplace_back([&, i] {
        go.arrive_and_wait();
        runs[i] = start_private_display("320x240x24");
      });
    }
    for (int i = 0; i < kTestServers; ++i) {
      starts.emplace_back([&, i] {
        go.arrive_and_wait();
        servers[i] = std::make_unique<testing::XvfbServer>("320x240x24");
      });
    }
  }
  struct Display {
    std::string name;
    pid_t server;
    std::string cookie;
  };
  std::vector<Display> displays;
  for (auto& started : runs) {
    ASSERT_TRUE(started);
    auto& run = *started;
    ASSERT_TRUE(run) << run.error().chain();
    displays.push_back({run->display(), run->pid(), cookie_of(run->authority())});
    EXPECT_FALSE(admitted_by(run->display(), run->pid())) << "a client without the cookie got into " << run->display();
  }
  for (auto& server : servers) {
    ASSERT_FALSE(server->display().empty());
    displays.push_back({server->display(), server->pid(), ""});
  }
  std::set<std::string> names;
  for (const auto& d : displays) names.insert(d.name);
  EXPECT_EQ(names.size(), displays.size());

  constexpr int kClients = 3;
  constexpr int kConnections = 40;
  std::vector<int> turned_away(displays.size() * kClients, 0);
  {
    std::vector<std::jthread> clients;
    for (std::size_t d = 0; d < displays.size(); ++d) {
      for (int k = 0; k < kClients; ++k) {
        clients.emplace_back([&, d, k] {
          for (int i = 0; i < kConnections; ++i) {
            if (!admitted_by(displays[d].name, displays[d].server, displays[d].cookie)) ++turned_away[d * kClients + k];
          }
        });
      }
    }
  }
  for (std::size_t d = 0; d < displays.size(); ++d) {
    int missed = 0;
    for (int k = 0; k < kClients; ++k) missed += turned_away[d * kClients + k];
    EXPECT_EQ(missed, 0) << "clients of " << displays[d].name << " turned away or sent elsewhere";
  }
}

}  // namespace
}  // namespace tapeloom
