// A mask made from a selector hides its element in every frame of the video
// while the page moves it: recorded through `tapeloom record` with the built
// runner and Debian's chromium on a private Xvfb, and checked on the decoded
// frames of the videos.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "run_program.hpp"
#include "support/busy_cores.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A tall page with a magenta block near its top, a button 1900 px down and
// one near the top to come back to.
constexpr const char* kTallPage =
    "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
    "<div id='top' style='position:absolute;top:200px;left:100px;width:200px;height:100px;background:#f0f'></div>"
    "<button id='back' style='position:absolute;top:40px;left:40px'>Back</button>"
    "<button id='far' style='position:absolute;top:1900px;left:40px'>Go</button></body>";

// A scrolling list with a magenta item and a button at its far end.
constexpr const char* kListPage =
    "<!doctype html><body style='margin:0;background:#fff'>"
    "<div id='list' style='position:absolute;top:100px;left:100px;width:300px;height:200px;overflow:auto'>"
    "<div style='height:80px'></div><div id='item' style='height:60px;background:#f0f'></div>"
    "<div style='height:800px'></div><button id='end'>End</button></div></body>";

// A magenta block in the page's flow, under an empty box the page fills later.
constexpr const char* kFlowPage =
    "<!doctype html><body style='margin:0;height:3000px;background:#fff'><div id='news'></div>"
    "<div id='top' style='margin:150px 0 0 100px;width:200px;height:100px;background:#f0f;"
    "transition:transform 400ms linear'></div></body>";

// A magenta field 1500 px down.
constexpr const char* kBelowPage =
    "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
    "<div id='apikey' style='position:absolute;top:1500px;left:100px;width:200px;height:60px;background:#f0f'>"
    "</div></body>";

constexpr int kWidth = 640, kHeight = 360;
// A few stray pixels an encoder may leave near a colour's edge; one row of
// the element left uncovered is some 180.
constexpr int kSpecks = 40;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kMagenta{255, 0, 255};

// One decoded frame, rgb24 at kWidth x kHeight.
struct Frame {
  std::string_view rgb;
  Rgb at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * kWidth + std::size_t(x)) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

// Calls `each(index, frame)` for every frame of `video` in turn (a long
// session's frames would not fit in memory at once).
void for_each_frame(const fs::path& video, const std::function<void(std::size_t, const Frame&)>& each) {
  SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-v", "error", "-i", "file:" + video.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  o.out = Stdio::pipe;
  auto decoder = spawn(o);
  ASSERT_TRUE(decoder) << video;
  std::string frame(std::size_t{kWidth} * kHeight * 3, '\0');
  std::size_t filled = 0, index = 0;
  for (;;) {
    const ssize_t n = ::read(decoder->stdout_fd(), frame.data() + filled, frame.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += std::size_t(n);
    if (filled == frame.size()) {
      each(index++, Frame{frame});
      filled = 0;
    }
  }
  const auto status = decoder->wait();
  ASSERT_TRUE(status && status->exited && status->code == 0) << video;
}

// Within `tolerance` of `c` in every channel: the encoder's 4:2:0 blurs a
// colour's edges, a block's inside stays within a few levels.
bool near(Rgb p, Rgb c, int tolerance = 64) {
  return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance;
}

// How many pixels of each frame of `video` are near `colour`.
std::vector<int> colour_per_frame(const fs::path& video, Rgb colour) {
  std::vector<int> counts;
  for_each_frame(video, [&](std::size_t, const Frame& frame) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) n += near(frame.at(x, y), colour);
    }
    counts.push_back(n);
  });
  return counts;
}

std::vector<int> magenta_per_frame(const fs::path& video) { return colour_per_frame(video, kMagenta); }

// How many blocks of `colour`, each at least 20 pixels tall, the column of
// the last frame of `video` that crosses the most of them holds; -1 for a
// video without frames.
int blocks_in_last_frame(const fs::path& video, Rgb colour) {
  constexpr int kMinRun = 20;
  int last = -1;
  for_each_frame(video, [&](std::size_t, const Frame& frame) {
    int most = 0;
    for (int x = 0; x < kWidth; ++x) {
      int blocks = 0, run = 0;
      for (int y = 0; y <= kHeight; ++y) {
        if (y < kHeight && near(frame.at(x, y), colour)) {
          ++run;
          continue;
        }
        blocks += run >= kMinRun;
        run = 0;
      }
      most = std::max(most, blocks);
    }
    last = most;
  });
  return last;
}

// The video frame from which each mask of the session shows, in the order
// the masks were made: its first keyframe's (a mask is made invisible and
// shown by a keyframe, whose time may round to the frame after its
// creation's), with the paused stretches the video leaves out taken away (a
// mask made before the script did anything else leaves out the frames
// before the page hid its element).
std::vector<std::uint64_t> mask_frames(const fs::path& session) {
  static const std::regex kShown(R"re("type":"mask_keyframe","frame":(\d+),"id":"([^"]+)")re");
  static const std::regex kPause(R"re("type":"pause_(start|stop)","frame":(\d+))re");
  std::vector<std::uint64_t> frames;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts;
  std::optional<std::uint64_t> paused;
  std::set<std::string> seen;
  std::istringstream records(testing::read_file(session / "metadata.jsonl"));
  std::smatch m;
  for (std::string line; std::getline(records, line);) {
    if (std::regex_search(line, m, kShown) && seen.insert(m[2]).second) frames.push_back(std::stoull(m[1]));
    if (std::regex_search(line, m, kPause)) {
      const std::uint64_t at = std::stoull(m[2]);
      if (m[1] == "start" && !paused) paused = at;
      if (m[1] == "stop" && paused) cuts.emplace_back(*std::exchange(paused, std::nullopt), at);
    }
  }
  for (auto& f : frames) {
    std::uint64_t left_out = 0;
    for (const auto& [from, to] : cuts) {
      if (f >= from && f < to) f = to;
      if (to <= f) left_out += to - from;
    }
    f -= left_out;
  }
  return frames;
}

std::uint64_t mask_frame(const fs::path& session) {
  const auto frames = mask_frames(session);
  return frames.empty() ? ~std::uint64_t{0} : frames.front();
}

// " frame:pixels" for each frame from `from` on with more than `allowed`.
std::string frames_over(const std::vector<int>& counts, std::uint64_t from, int allowed) {
  std::string shown;
  for (std::size_t f = from; f < counts.size(); ++f) {
    if (counts[f] > allowed) shown += fmt::format(" {}:{}", f, counts[f]);
  }
  return shown;
}

// An opaque mask over a magenta element, then the element moved by the
// wheel, by other helpers' scrolls into view, inside a scrolling container
// and by the page's own script: from the frame of the mask on, no frame
// shows more than a few magenta pixels. The element of the last session
// starts out of view, so no frame of its video may show it: the mask, made
// after the script acted (a first line's scroll is not in the video), is at
// full strength before the scroll that brings the element in, though it
// would fade in.
TEST(RecordMaskFollow, AMaskedElementShowsInNoFrameWhateverMovesIt) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "tall.html", kTallPage);
  testing::write_file(tmp / "list.html", kListPage);
  testing::write_file(tmp / "flow.html", kFlowPage);
  testing::write_file(tmp / "below.html", kBelowPage);
  testing::write_file(tmp / "masks.mjs", R"(
const at = (file) => new URL(file, import.meta.url).href;
const options = (file) => ({ url: at(file), viewport: { width: 640, height: 400 }, config: {
  output: { width: 640, height: 360 }, chrome: { style: 'none' }, cursor: { visible: false },
  background: { type: 'solid', color: '#808080' } } });
const opaque = { color: '#000000ff', blur: 0, transitionMs: 0 };
export default async function ({ session }) {
  await session('wheel', options('tall.html'), async (s) => {
    await s.mask('#top', opaque);
    await s.scroll(300);
    await s.scroll(-250);
    await s.wait(200);
  });
  await session('reveal', options('tall.html'), async (s) => {
    await s.mask('#top', opaque);
    await s.click('#far');
    await s.click('#back');
    await s.wait(200);
  });
  await session('container', options('list.html'), async (s) => {
    await s.mask('#item', opaque);
    await s.moveTo('#list');
    await s.scroll(100);
    await s.scroll(-100);
    await s.click('#end');
    await s.wait(200);
  });
  await session('script', options('flow.html'), async (s) => {
    await s.mask('#top', opaque);
    await s.page.evaluate(() => setTimeout(() => { document.querySelector('#news').style.height = '150px'; }, 100));
    await s.wait(400);
    await s.page.evaluate(() => { document.querySelector('#top').style.transform = 'translateX(250px)'; });
    await s.wait(600);
    await s.page.evaluate(() => window.scrollTo(0, 200));
    await s.wait(200);
    await s.page.evaluate(() => window.scrollTo({ top: 0, behavior: 'smooth' }));
    await s.wait(800);
  });
  await session('below', options('below.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#apikey', { color: '#000000ff', blur: 0 });
    await s.wait(200);
  });
}
)");
  const auto run = testing::record_kept(tmp.path(), "masks.mjs", xvfb.display());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  for (const std::string name : {"wheel", "reveal", "container", "script", "below"}) {
    SCOPED_TRACE(name);
    const std::vector<int> magenta = magenta_per_frame(tmp / "videos" / (name + ".mp4"));
    const std::uint64_t masked = name == "below" ? 0 : mask_frame(tmp / "sessions" / name);
    ASSERT_LT(masked + 10, magenta.size());
    // The element shows before the mask: the count finds it.
    if (masked > 0) {
      EXPECT_GT(magenta[0], 1000);
    }
    EXPECT_EQ(frames_over(magenta, masked, kSpecks), "")
        << "frames (frame:pixels) after the mask at frame " << masked << " that show magenta";
  }
}

// The pages of the sessions below: a secret drawn in magenta on white, the
// page 3000 px tall so it can scroll.
const std::vector<std::pair<std::string, std::string>> kSecretPages = {
    {"secret.html",
     "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
     "<div id='secret' style='position:absolute;left:60px;top:300px;width:120px;height:80px;background:#f0f'>"
     "</div></body>"},
    // The same selector at another place, for a navigation.
    {"moved.html",
     "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
     "<div id='secret' style='position:absolute;left:400px;top:100px;width:120px;height:80px;background:#f0f'>"
     "</div></body>"},
    // A green block under the secret, seen once the secret leaves.
    {"under.html",
     "<!doctype html><body style='margin:0;background:#fff'>"
     "<div style='position:absolute;left:60px;top:200px;width:120px;height:80px;background:#0f0'></div>"
     "<div id='secret' style='position:absolute;left:60px;top:200px;width:120px;height:80px;background:#f0f'>"
     "</div></body>"},
    // A one-time code the page replaces every 0.6 s, as a framework's
    // re-render does, with a code of another length every other time.
    {"otp.html",
     "<!doctype html><body style='margin:0;background:#fff'>"
     "<div id='otp' style='position:absolute;left:60px;top:200px;width:120px;height:80px;background:#f0f'>"
     "</div><script>let n = 0; setInterval(() => { const next = document.createElement('div');"
     "next.id = 'otp'; next.style.cssText = document.querySelector('#otp').style.cssText;"
     "next.style.width = ++n % 2 ? '200px' : '120px'; document.querySelector('#otp').replaceWith(next); }, 600);"
     "</script></body>"},
    {"frame.html",
     "<!doctype html><body style='margin:0;height:2000px;background:#fff'><iframe id='fr' src='inner.html' "
     "style='position:absolute;left:150px;top:120px;width:300px;height:200px;border:0'></iframe></body>"},
    {"inner.html",
     "<!doctype html><body style='margin:0;background:#fff'>"
     "<div id='isec' style='position:absolute;left:30px;top:40px;width:120px;height:80px;background:#f0f'>"
     "</div></body>"},
    // Frames whose scripts never run (sandboxed), each holding a secret: one
    // there at the load, and one that insert() adds beside it.
    {"sandboxed.html",
     "<!doctype html><body style='margin:0;background:#fff'><script>function frame(left) {"
     "document.body.insertAdjacentHTML('beforeend', `<iframe class='sb' sandbox srcdoc=\"<body "
     "style='margin:0;background:#fff'><div id='isec' style='position:absolute;left:30px;top:40px;width:120px;"
     "height:80px;background:#f0f'></div></body>\" style='position:absolute;left:${left}px;top:120px;"
     "width:300px;height:200px;border:0'></iframe>`); } frame(150); const insert = () => frame(500);"
     "</script></body>"},
    // A frame in a frame: the inner one from srcdoc.
    {"nested.html",
     "<!doctype html><body style='margin:0;height:2000px;background:#fff'><iframe id='outer' src='middle.html' "
     "style='position:absolute;left:100px;top:100px;width:420px;height:260px;border:0'></iframe></body>"},
    {"middle.html",
     "<!doctype html><body style='margin:0;background:#fff'><iframe id='inner' "
     "style='position:absolute;left:50px;top:40px;width:300px;height:180px;border:0' srcdoc=\""
     "<body style='margin:0;background:#fff'><div id='isec' style='position:absolute;left:30px;top:40px;"
     "width:120px;height:80px;background:#f0f'></div></body>\"></iframe></body>"},
    // The secret inside a closed dialog on green, and the button that opens it.
    {"dialog.html",
     "<!doctype html><body style='margin:0;background:#fff'><button id='open' style='position:absolute;"
     "left:400px;top:40px;color:#888' onclick=\"document.querySelector('#box').showModal()\">Open</button>"
     "<dialog id='box' style='margin:0;left:60px;top:180px;padding:20px;border:0;background:#0f0'>"
     "<div id='secret' style='width:120px;height:80px;background:#f0f'></div></dialog></body>"},
    // The same under a parent with content-visibility: hidden, which the
    // button makes visible.
    {"shelf.html",
     "<!doctype html><body style='margin:0;background:#fff'><button id='open' style='position:absolute;"
     "left:400px;top:40px;color:#888' onclick=\"document.querySelector('#shelf').style.contentVisibility = "
     "'visible'\">Open</button><div id='shelf' style='content-visibility:hidden;position:absolute;left:60px;"
     "top:180px'><div style='padding:20px;background:#0f0'><div id='secret' style='width:120px;height:80px;"
     "background:#f0f'></div></div></div></body>"},
    // A card with a number on it.
    {"card.html",
     "<!doctype html><body style='margin:0;background:#fff'><div id='card' style='position:absolute;left:100px;"
     "top:120px;width:300px;height:100px;background:#f0f;font:bold 40px sans-serif;line-height:100px;"
     "text-align:center'>4242 4242</div></body>"},
    // 500 small blocks, 25 by 20, 4 px apart.
    {"grid.html",
     "<!doctype html><body style='margin:0;background:#fff'><script>for (let i = 0; i < 500; i++) {"
     "const d = document.createElement('div'); d.id = 'm' + i; d.style.cssText = 'position:absolute;width:20px;"
     "height:14px;background:#f0f;left:' + (10 + 24 * (i % 25)) + 'px;top:' + (10 + 18 * Math.floor(i / 25)) + "
     "'px'; document.body.append(d); }</script></body>"},
};

// What the sessions of one script share: a 640x400 page in a 640x360 video
// on grey, no window chrome, no cursor, and an opaque black mask.
constexpr const char* kSecretCommon = R"(
export const at = (file) => new URL(file, import.meta.url).href;
export const options = (file, more = {}) => ({ url: at(file), viewport: { width: 640, height: 400 }, config: {
  output: { width: 640, height: 360 }, chrome: { style: 'none' }, cursor: { visible: false },
  background: { type: 'solid', color: '#808080' } }, ...more });
export const opaque = { color: '#000000ff', blur: 0, transitionMs: 0 };
)";

// The sessions, in four scripts a run records at once.
constexpr const char* kPageScript = R"(
import { at, options, opaque } from './common.mjs';
export default async function ({ session }) {
  await session('replace-same', options('secret.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.page.evaluate(() => setTimeout(() => {
      const old = document.querySelector('#secret'); old.replaceWith(old.cloneNode(true)); }, 200));
    await s.wait(800);
  });
  await session('replace-elsewhere', options('secret.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.page.evaluate(() => setTimeout(() => {
      const old = document.querySelector('#secret'), next = old.cloneNode(true);
      next.style.left = '460px'; old.replaceWith(next); }, 200));
    await s.wait(800);
  });
  await session('replace-every-0.6s', options('otp.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#otp', opaque);
    await s.wait(3000);
  });
  await session('remove-reinsert', options('under.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.wait(300);
    await s.page.evaluate(() => { window.kept = document.querySelector('#secret'); window.kept.remove(); });
    await s.wait(1500);
    await s.page.evaluate(() => document.body.append(window.kept));
    await s.wait(800);
  });
  await session('goto', options('secret.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.wait(300);
    await s.goto(at('moved.html'));
    await s.wait(800);
  });
  // Each secret shows some 2 s after its mask: a layer drawn from the mask
  // on would come earlier than a busy machine's lead allows.
  await session('dialog', options('dialog.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.wait(2000);
    await s.click('#open');
    await s.wait(800);
  });
  await session('content-hidden', options('shelf.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.wait(2000);
    await s.click('#open');
    await s.wait(800);
  });
}
)";

constexpr const char* kFrameScript = R"(
import { options, opaque } from './common.mjs';
export default async function ({ session }) {
  await session('iframe', options('frame.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#fr >> internal:control=enter-frame >> #isec', opaque);
    await s.scroll(150);
    await s.wait(300);
  });
  await session('nested-iframe', options('nested.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#outer >> internal:control=enter-frame >> #inner >> internal:control=enter-frame >> #isec', opaque);
    await s.scroll(150);
    await s.wait(300);
  });
  await session('sandboxed-later', options('sandboxed.html'), async (s) => {
    await s.mask('.sb >> internal:control=enter-frame >> #isec', opaque);
    await s.page.evaluate(() => insert());
    await s.wait(800);
  });
  await session('first-line', options('secret.html', { fps: 60 }), async (s) => {
    await s.mask('#secret', opaque);
    await s.wait(500);
  });
  await session('first-line-replaced', options('otp.html', { fps: 60 }), async (s) => {
    await s.mask('#otp', opaque);
    await s.wait(1500);
  });
}
)";

constexpr const char* kClockScript = R"(
import { options, opaque } from './common.mjs';
export default async function ({ session }) {
  await session('clock-fixed', options('secret.html'), async (s) => {
    await s.page.clock.setFixedTime(new Date('2024-05-01T09:00:00Z'));
    await s.mask('#secret', opaque);
    await s.scroll(250);
    await s.wait(500);
  });
  await session('clock-install', options('secret.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.page.clock.install({ time: new Date('2024-05-01T09:00:00Z') });
    await s.scroll(250);
    await s.wait(500);
  });
  await session('look', options('card.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#card', { color: '#2050c0ff', blur: 0, transitionMs: 0 });
    await s.wait(500);
  });
  await session('self-scroll', options('secret.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.page.evaluate(() => {
      const start = performance.now();
      const step = (t) => {
        window.scrollTo(0, 150 - 150 * Math.cos((t - start) / 1000 * Math.PI));
        if (t - start < 10000) requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    await s.wait(10000);
  });
}
)";

constexpr const char* kManyScript = R"(
import { options, opaque } from './common.mjs';
export default async function ({ session }) {
  await session('500-masks', options('grid.html'), async (s) => {
    for (let i = 0; i < 500; i++) await s.mask(`#m${i}`, opaque);
    await s.wait(1000);
  });
}
)";

// The frames of a session's video in `dir` that show any of the magenta
// secret, as " frame:pixels", from its first mask's frame on (from the first
// frame with `from_start`); what is missing when there is nothing to count.
std::string frames_showing_secret(const fs::path& dir, const std::string& session, bool from_start) {
  const fs::path video = dir / "videos" / (session + ".mp4");
  if (!fs::exists(video)) return "no video";
  const auto masks = mask_frames(dir / "sessions" / session);
  if (masks.empty()) return "no mask";
  const std::uint64_t from = from_start ? 0 : masks.front();
  const std::vector<int> magenta = magenta_per_frame(video);
  if (from + 10 >= magenta.size()) return fmt::format("{} frames, the mask's at {}", magenta.size(), from);
  return frames_over(magenta, from, 0);
}

// How early a layer may come before its element first shows on a busy
// machine: the README's second, at the 30 frames a second of record_kept.
constexpr std::size_t kLayerLeadFrames = 30;

// The video of a secret masked while the page did not render it, in a
// holder drawn green around it (a closed dialog, a parent with
// content-visibility: hidden): no layer is drawn while the holder does not
// show, but over the frames before it does (a layer looks ahead, and a busy
// machine shows the page's frame later than the page drew it), and the
// opaque black layer covers the secret's place in every frame that shows
// the green. The layer: the secret's 120x80 page pixels and 2 around them
// at the video's scale of 0.8, less the encoder's softened edges. Gives
// what is wrong, as frames (frame:pixels).
std::string layer_faults_around_shown_secret(const fs::path& video) {
  if (!fs::exists(video)) return "no video";
  const std::vector<int> holder = colour_per_frame(video, {0, 255, 0});
  const std::vector<int> layer = colour_per_frame(video, {0, 0, 0});
  const auto shown = std::ranges::find_if(holder, [](int n) { return n > 3000; });
  if (shown == holder.end()) return "the secret's holder shows in no frame";
  const std::size_t shown_at = std::size_t(shown - holder.begin());
  std::string early, uncovered;
  for (std::size_t f = 0; f < holder.size() && f < layer.size(); ++f) {
    if (f + kLayerLeadFrames < shown_at && layer[f] > kSpecks) early += fmt::format(" {}:{}", f, layer[f]);
    if (holder[f] > 3000 && layer[f] < 99 * 67 * 9 / 10) uncovered += fmt::format(" {}:{}", f, layer[f]);
  }
  std::string faults;
  if (!early.empty()) faults += fmt::format("the layer long before the holder shows at {}:{}; ", shown_at, early);
  if (!uncovered.empty()) faults += "the layer not whole while the holder shows:" + uncovered;
  return faults;
}

void write_secret_pages(const TempDir& tmp) {
  for (const auto& [name, html] : kSecretPages) testing::write_file(tmp / name, html);
  testing::write_file(tmp / "common.mjs", kSecretCommon);
}

// Every way a page, a script or a clock can change what a selector matches
// or where: from the frame the mask shows (the first frame for masks made
// before the body acts on the page) no frame shows a single pixel of the
// magenta secret. The element is hidden in the page and covered by black,
// neither of which makes magenta at an edge, so no speck is allowed.
TEST(RecordMaskFollow, WhatASelectorMatchesShowsInNoFrameWhateverThePageDoes) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  write_secret_pages(tmp);
  testing::write_file(tmp / "pages.mjs", kPageScript);
  testing::write_file(tmp / "frames.mjs", kFrameScript);
  testing::write_file(tmp / "clocks.mjs", kClockScript);
  testing::write_file(tmp / "many.mjs", kManyScript);
  const auto run =
      testing::record_kept(tmp.path(), {"pages.mjs", "frames.mjs", "clocks.mjs", "many.mjs"}, xvfb.display());
  EXPECT_EQ(run.status, 0) << run.out << run.err;

  enum class From { mask, first_frame };
  const struct {
    const char* session;
    From from;
  } kCases[] = {
      {"replace-same", From::mask},
      {"replace-elsewhere", From::mask},
      {"replace-every-0.6s", From::mask},
      {"remove-reinsert", From::mask},
      {"goto", From::mask},
      // Masked while the page did not render it, before it shows.
      {"dialog", From::first_frame},
      {"content-hidden", From::first_frame},
      {"iframe", From::mask},
      {"nested-iframe", From::mask},
      {"sandboxed-later", From::mask},
      {"first-line", From::first_frame},
      // A page that changes on its own before the body's first line.
      {"first-line-replaced", From::first_frame},
      {"clock-fixed", From::mask},
      {"clock-install", From::mask},
      {"self-scroll", From::mask},
      {"500-masks", From::first_frame},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(frames_showing_secret(tmp.path(), c.session, c.from == From::first_frame), "")
        << c.session << ": frames (frame:pixels) from the mask's that show the secret";
  }

  // Once the secret has left the page the mask covers nothing: the green
  // block under it shows whole again within 0.3 s of the 1.5 s it is bare.
  // Whole: 9/10 of its 120x80 page pixels at the video's scale of 0.8 (the
  // encoder softens its edges).
  constexpr int kWhole = 96 * 64 * 9 / 10;
  const std::vector<int> green = colour_per_frame(tmp / "videos" / "remove-reinsert.mp4", {0, 255, 0});
  int run_of_whole = 0, longest = 0;
  for (const int n : green) {
    run_of_whole = n >= kWhole ? run_of_whole + 1 : 0;
    longest = std::max(longest, run_of_whole);
  }
  EXPECT_GE(longest, 36) << "frames in a row that show the green block whole";

  for (const char* session : {"dialog", "content-hidden"}) {
    EXPECT_EQ(layer_faults_around_shown_secret(tmp / "videos" / (std::string(session) + ".mp4")), "") << session;
  }

  // An opaque mask over an element at rest looks as it always has: its
  // rectangle on the video (as it was drawn before the element was also
  // hidden in the page) is the fill colour, and from 3 px beyond it on the
  // frame is the page as the frame before the mask shows it. The encoder's
  // 4:2:0 mixes the colours of the 2 px at the rectangle's edge, and keeps a
  // flat colour within a few levels (4 seen inside, 7 outside). Its 8x8
  // blocks carry the change at the edge up to a block either side, more on a
  // busy machine (11 levels seen 3 to 6 px out, 13 once; one pixel inside
  // more than 10 once): there a pixel may differ by twice as much, still far
  // from any colour a mask would draw or the page would show.
  const auto look_masks = mask_frames(tmp / "sessions" / "look");
  ASSERT_FALSE(look_masks.empty());
  ASSERT_GT(look_masks.front(), 0u);
  std::string first, last;
  for_each_frame(tmp / "videos" / "look.mp4", [&](std::size_t index, const Frame& frame) {
    (index + 1 == look_masks.front() ? first : last).assign(frame.rgb);
  });
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(last.empty());
  constexpr int kLeft = 142, kTop = 116, kRight = 383, kBottom = 195;
  constexpr Rgb kFill{0x20, 0x50, 0xc0};
  int off_fill = 0, off_page = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int beyond = std::max({kLeft - x, x - kRight, kTop - y, y - kBottom});
      if (beyond < 0) {
        off_fill += !near(Frame{last}.at(x, y), kFill, beyond > -8 ? 20 : 10);
      } else if (beyond >= 3) {
        off_page += !near(Frame{last}.at(x, y), Frame{first}.at(x, y), beyond < 8 ? 24 : 12);
      }
    }
  }
  EXPECT_EQ(off_fill, 0) << "pixels inside the mask that are not its colour";
  EXPECT_EQ(off_page, 0) << "pixels outside the mask that are not the page's";
}

// Pages whose own styles, script or shadow roots would show the magenta
// secret again once a mask hides it.
const std::vector<std::pair<std::string, std::string>> kStubbornPages = {
    // A transition outranks important styles.
    {"transition.html",
     "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
     "<div id='secret' style='position:absolute;left:60px;top:300px;width:120px;height:80px;background:#f0f;"
     "transition:opacity 20s'></div></body>"},
    // The page puts its inline important opacity back at every change.
    {"kept.html",
     "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
     "<div id='secret' style='position:absolute;left:60px;top:300px;width:120px;height:80px;background:#f0f'>"
     "</div><script>const keep = () => { const e = document.querySelector('#secret');"
     "if (e.style.getPropertyValue('opacity') !== '1') e.style.setProperty('opacity', '1', 'important'); };"
     "new MutationObserver(keep).observe(document.body, { attributes: true, subtree: true }); keep();"
     "</script></body>"},
    // A second secret the page puts into an open shadow root later.
    {"shadow.html",
     "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
     "<div class='secret' style='position:absolute;left:400px;top:40px;width:40px;height:30px;background:#f0f'>"
     "</div><div id='host' style='position:absolute;left:60px;top:200px'></div><script>"
     "const root = document.querySelector('#host').attachShadow({ mode: 'open' }); window.later = () => {"
     "root.innerHTML = \"<div class='secret' style='width:120px;height:80px;background:#f0f'></div>\"; };"
     "</script></body>"},
    // A secret in a closed shadow root that a web component attaches from its script.
    {"closed.html",
     "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
     "<x-key style='position:absolute;left:60px;top:200px'></x-key><script>"
     "customElements.define('x-key', class extends HTMLElement { constructor() { super();"
     "this.attachShadow({ mode: 'closed' }).innerHTML ="
     "\"<div id='secret' style='width:120px;height:80px;background:#f0f'></div>\"; } });</script></body>"},
    // Secrets in closed shadow roots that no script of ours sees made, beside a
    // small one outside: one attached with the built-in of a fresh frame (as
    // components wary of patched built-ins do), one the HTML declares.
    {"realm.html",
     "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
     "<div class='secret' style='position:absolute;left:400px;top:40px;width:40px;height:30px;background:#f0f'>"
     "</div><x-key style='position:absolute;left:60px;top:200px'></x-key><script>"
     "const f = document.createElement('iframe'); f.style.display = 'none'; document.body.append(f);"
     "const attach = f.contentWindow.Element.prototype.attachShadow;"
     "customElements.define('x-key', class extends HTMLElement { constructor() { super();"
     "attach.call(this, { mode: 'closed' }).innerHTML ="
     "\"<div class='secret' style='width:120px;height:80px;background:#f0f'></div>\"; } });</script></body>"},
    {"declared.html",
     "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
     "<div class='secret' style='position:absolute;left:400px;top:40px;width:40px;height:30px;background:#f0f'>"
     "</div><div style='position:absolute;left:60px;top:200px'><template shadowrootmode='closed'>"
     "<div class='secret' style='width:120px;height:80px;background:#f0f'></div></template></div></body>"},
    // The page undoes every way a mask hides its element.
    {"undone.html",
     "<!doctype html><body style='margin:0;background:#fff'>"
     "<div id='secret' style='position:absolute;left:60px;top:200px;width:120px;height:80px;background:#f0f'>"
     "</div><script>const keep = () => { const e = document.querySelector('#secret');"
     "for (const [p, v] of [['opacity', '1'], ['mask-image', 'none']]) {"
     "if (e.style.getPropertyValue(p) !== v) e.style.setProperty(p, v, 'important'); } };"
     "new MutationObserver(keep).observe(document.body, { attributes: true, subtree: true }); keep();"
     "</script></body>"},
};

// The frames of `video` from `from` on in which the opaque black layer does
// not cover the secret at 60, 200 on the page whole, as " frame:pixels" not
// black. The 640x400 page is drawn at 0.8 from 64, 20 of the video, so the
// secret's 120x80 at 112, 180; 2 px in from its edge, the encoder softens
// the layer's edge 2 px out.
std::string frames_uncovering_secret(const fs::path& video, std::uint64_t from) {
  if (!fs::exists(video)) return "no video";
  constexpr int kLeft = 112 + 2, kTop = 180 + 2, kRight = 112 + 96 - 2, kBottom = 180 + 64 - 2;
  std::string faults;
  for_each_frame(video, [&](std::size_t index, const Frame& frame) {
    if (index < from) return;
    int bare = 0;
    for (int y = kTop; y < kBottom; ++y) {
      for (int x = kLeft; x < kRight; ++x) bare += !near(frame.at(x, y), {0, 0, 0});
    }
    if (bare > 0) faults += fmt::format(" {}:{}", index, bare);
  });
  return faults;
}

// Whatever the page's own styles, transitions, script or shadow roots do,
// no frame from the mask's on shows a pixel of the secret; a blur-only mask
// shows it gone, not blurred. A page that undoes every way of hiding fails
// its session at once, naming the selector and why, and leaves no video.
TEST(RecordMaskFollow, WhatAMaskHidesShowsInNoFrameWhateverThePageStylesDo) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  write_secret_pages(tmp);
  for (const auto& [name, html] : kStubbornPages) testing::write_file(tmp / name, html);
  testing::write_file(tmp / "stubborn.mjs", R"(
import { options, opaque } from './common.mjs';
export default async function ({ session }) {
  await session('transition', options('transition.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret');
    await s.scroll(250);
    await s.wait(800);
  });
  await session('kept-visible', options('kept.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret');
    await s.wait(800);
  });
  await session('shadow-later', options('shadow.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('.secret', opaque);
    await s.page.evaluate(() => setTimeout(later, 200));
    await s.wait(800);
  });
  await session('closed-first-line', options('closed.html'), async (s) => {
    await s.mask('#secret', opaque);
    await s.wait(800);
  });
  await session('closed-later', options('closed.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.wait(800);
  });
  await session('realm-first-line', options('realm.html'), async (s) => {
    await s.mask('.secret', opaque);
    await s.wait(800);
  });
  await session('declared-first-line', options('declared.html'), async (s) => {
    await s.mask('.secret', opaque);
    await s.wait(800);
  });
}
)");
  testing::write_file(tmp / "undone.mjs", R"(
import { options, opaque } from './common.mjs';
export default async function ({ session }) {
  await session('undone', options('undone.html'), async (s) => {
    await s.moveTo(20, 20);
    await s.mask('#secret', opaque);
    await s.wait(800);
  });
}
)");
  const auto run =
      testing::record_kept(tmp.path(), std::vector<fs::path>{"stubborn.mjs", "undone.mjs"}, xvfb.display());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  for (const char* session : {"transition", "kept-visible", "shadow-later", "closed-later"}) {
    EXPECT_EQ(frames_showing_secret(tmp.path(), session, false), "")
        << session << ": frames (frame:pixels) from the mask's that show the secret";
  }
  // The layer over a secret in a closed shadow root, however the page made
  // it, from the video's first frame for a mask on the body's first line.
  for (const char* session : {"closed-first-line", "realm-first-line", "declared-first-line"}) {
    EXPECT_EQ(frames_showing_secret(tmp.path(), session, true), "")
        << session << ": frames (frame:pixels) that show the secret";
    EXPECT_EQ(frames_uncovering_secret(tmp / "videos" / (std::string(session) + ".mp4"), 0), "")
        << session << ": frames (frame:pixels) whose layer leaves part of the secret's place bare";
  }
  EXPECT_EQ(frames_uncovering_secret(tmp / "videos" / "closed-later.mp4", mask_frame(tmp / "sessions" / "closed-later")),
            "")
      << "closed-later: frames (frame:pixels) from the mask's whose layer leaves part of the secret's place bare";
  EXPECT_NE(run.err.find("the page shows an element that \"#secret\" matches although the mask hides it: its own "
                         "styles or script show it (opacity 1, mask-image none)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(tmp / "videos" / "undone.mp4"));
}

// A selector the mask cannot hide in the page fails the session, naming it.
TEST(RecordMaskFollow, AMaskOfATextSelectorFailsTheSessionNamingIt) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  write_secret_pages(tmp);
  testing::write_file(tmp / "text.html", "<!doctype html><body><p>Your key: abc123</p></body>");
  testing::write_file(tmp / "refused.mjs", R"(
import { options, opaque } from './common.mjs';
export default async function ({ session }) {
  await session('refused', options('text.html'), async (s) => {
    await s.mask('text=Your key', opaque);
    await s.wait(300);
  });
}
)");
  const auto run = testing::record_kept(tmp.path(), "refused.mjs", xvfb.display());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("text=Your key"), std::string::npos) << run.err;
}

// A mask and a wheel scroll while every core spins and three more
// recordings run at once: no frame from the mask's shows the secret.
TEST(RecordMaskFollow, AMaskedElementShowsInNoFrameOnABusyMachine) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  write_secret_pages(tmp);
  const std::vector<fs::path> scripts = {"busy-1.mjs", "busy-2.mjs", "busy-3.mjs", "busy-4.mjs"};
  for (const auto& script : scripts) {
    testing::write_file(tmp / script, R"(
import { options, opaque } from './common.mjs';
export default async function ({ session }) {
  await session(import.meta.url.split('/').pop().slice(0, -4), options('secret.html'), async (s) => {
    await s.mask('#secret', opaque);
    await s.scroll(300);
    await s.scroll(-300);
    await s.wait(300);
  });
}
)");
  }
  testing::ProgramRun run;
  {
    const testing::BusyCores busy(19);
    ASSERT_EQ(busy.size(), std::max(1u, std::thread::hardware_concurrency()));
    run = testing::record_kept(tmp.path(), scripts, xvfb.display(), "--concurrency 4");
  }
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const auto& script : scripts) {
    EXPECT_EQ(frames_showing_secret(tmp.path(), script.stem().string(), false), "")
        << script.stem() << ": frames (frame:pixels) from the mask's that show the secret";
  }
}

// A list of magenta tokens, 120x40 page pixels each, one to start with;
// `addToken()` appends another below the last. The growing list adds three
// by itself, 150 ms apart, from 0.8 s after a mask hid its first: after the
// mask has been made.
constexpr const char* kTokensScript =
    "<script>const list = document.querySelector('#list'); window.addToken = () => {"
    "const d = document.createElement('div'); d.className = 'tok';"
    "d.style.cssText = 'width:120px;height:40px;margin:20px 60px;background:#f0f'; list.append(d); }; addToken();"
    "</script>";
const std::vector<std::pair<std::string, std::string>> kLaterPages = {
    {"tokens.html", std::string("<!doctype html><body style='margin:0;background:#fff'><div id='list'></div>") +
                        kTokensScript + "</body>"},
    {"growing.html",
     std::string("<!doctype html><body style='margin:0;background:#fff'><div id='list'></div>") + kTokensScript +
         "<script>const grow = setInterval(() => { if (getComputedStyle(list.firstChild).opacity !== '0') return;"
         "clearInterval(grow); let n = 0; setTimeout(() => { const more = setInterval(() => { addToken();"
         "if (++n === 3) clearInterval(more); }, 150); }, 800); }, 20);</script></body>"},
    // Two tokens in a frame whose document comes 0.8 s after a mask hid the
    // page's flag.
    {"late-frame.html",
     "<!doctype html><body style='margin:0;background:#fff'><div id='flag' style='width:4px;height:4px;"
     "background:#f0f'></div><iframe id='fr' style='position:absolute;left:150px;top:40px;width:300px;"
     "height:260px;border:0'></iframe><script>const wait = setInterval(() => {"
     "if (getComputedStyle(document.querySelector('#flag')).opacity !== '0') return; clearInterval(wait);"
     "setTimeout(() => { document.querySelector('#fr').src = 'pair.html'; }, 800); }, 20);</script></body>"},
    {"pair.html",
     "<!doctype html><body style='margin:0;background:#fff'>"
     "<div class='tok' style='width:120px;height:40px;margin:20px 60px;background:#f0f'></div>"
     "<div class='tok' style='width:120px;height:40px;margin:20px 60px;background:#f0f'></div></body>"},
};

// Elements the selector of a mask matches only after the mask was made, added
// by a step of the script, by the page's own timer, or in a frame whose
// document arrives late: each gets a layer of the mask's look, so the last
// frame shows the mask's blue over every token. (The page hides them all
// the same: a missing layer shows as nothing where the token stands.)
TEST(RecordMaskFollow, AnElementTheSelectorMatchesAfterTheMaskGetsItsOwnLayer) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  write_secret_pages(tmp);
  for (const auto& [name, html] : kLaterPages) testing::write_file(tmp / name, html);
  testing::write_file(tmp / "later.mjs", R"(
import { options } from './common.mjs';
const look = { color: '#0000ffff', blur: 0 };
export default async function ({ session }) {
  await session('script-step', options('tokens.html'), async (s) => {
    await s.mask('.tok', look);
    await s.page.evaluate(() => addToken());
    await s.wait(300);
    await s.page.evaluate(() => addToken());
    await s.wait(600);
  });
  // Each session goes on until the page has all its tokens, however late a
  // loaded machine makes its timer, and then for a few frames.
  await session('page-timer', options('growing.html'), async (s) => {
    await s.mask('.tok', look);
    await s.page.waitForFunction(() => document.querySelectorAll('.tok').length === 4, null, { timeout: 60000 });
    await s.wait(600);
  });
  await session('late-frame', options('late-frame.html'), async (s) => {
    await s.mask('#flag', look);
    await s.mask('#fr >> internal:control=enter-frame >> .tok', look);
    await s.page.frameLocator('#fr').locator('.tok').nth(1).waitFor({ state: 'attached', timeout: 60000 });
    await s.wait(600);
  });
}
)");
  const auto run = testing::record_kept(tmp.path(), "later.mjs", xvfb.display());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // The tokens stand in a column, 20 page pixels apart: each covered one
  // is a block of the mask's blue of its own down the column through them
  // (the flag's layer is too short to count).
  for (const auto& [session, tokens] : {std::pair{"script-step", 3}, {"page-timer", 4}, {"late-frame", 2}}) {
    EXPECT_EQ(blocks_in_last_frame(tmp / "videos" / (std::string(session) + ".mp4"), {0, 0, 255}), tokens)
        << session << ": tokens covered in the last frame";
  }
}

// Six magenta keys on a blue page.
constexpr const char* kKeysPage =
    "<!doctype html><body style='margin:0;background:#00f'><script>for (let i = 1; i <= 6; i++) {"
    "const d = document.createElement('div'); d.id = 'k' + i; d.style.cssText = 'position:absolute;width:60px;"
    "height:40px;background:#f0f;left:' + (40 + 90 * (i - 1)) + 'px;top:' + (60 + 40 * (i % 3)) + 'px';"
    "document.body.append(d); }</script></body>";

// Masks made one after another before the body does anything else give the
// video one mask over all their selectors gives: the session's frame rate,
// the length of its wait, the page cut out of the browser's window where the
// session's geometry says (the tab strip and address bar left out), and no
// frame that shows a key.
TEST(RecordMaskFollow, MasksOneAfterAnotherOnTheFirstLinesGiveTheVideoOneMaskGives) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  write_secret_pages(tmp);
  testing::write_file(tmp / "keys.html", kKeysPage);
  testing::write_file(tmp / "leading.mjs", R"(
import { options, opaque } from './common.mjs';
const keys = [1, 2, 3, 4, 5, 6].map((i) => `#k${i}`);
export default async function ({ session }) {
  await session('one', options('keys.html', { fps: 60 }), async (s) => {
    await s.mask(keys.join(', '), opaque);
    await s.wait(2000);
  });
  await session('two', options('keys.html', { fps: 60 }), async (s) => {
    await s.mask(keys.slice(0, 3).join(', '), opaque);
    await s.mask(keys.slice(3).join(', '), opaque);
    await s.wait(2000);
  });
  await session('six', options('keys.html', { fps: 60 }), async (s) => {
    for (const key of keys) await s.mask(key, opaque);
    await s.wait(2000);
  });
}
)");
  const auto run = testing::record_kept(tmp.path(), "leading.mjs", xvfb.display());
  EXPECT_EQ(run.status, 0) << run.out << run.err;

  // The page's blue in the last frame: all of the page when the browser's
  // window is cut as the geometry says, some 80 rows less when it is not.
  std::optional<int> one_blue;
  for (const std::string name : {"one", "two", "six"}) {
    SCOPED_TRACE(name);
    const fs::path video = tmp / "videos" / (name + ".mp4");
    EXPECT_EQ(testing::run_shell("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" +
                                 video.string() + "'"),
              "60/1\n");
    const std::vector<int> blue = colour_per_frame(video, {0, 0, 255});
    // The 2 s wait at 60 frames a second, less a few frames the encoder may
    // round away.
    ASSERT_GE(blue.size(), 110u);
    if (!one_blue) one_blue = blue.back();
    EXPECT_NEAR(blue.back(), *one_blue, *one_blue / 100) << "pixels of the page's blue in the last frame";
    EXPECT_EQ(frames_showing_secret(tmp.path(), name, true), "") << "frames (frame:pixels) that show a key";
  }
}

}  // namespace
}  // namespace tapeloom
