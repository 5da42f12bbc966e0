// `tapeloom record` as users run it: the built runner, Debian's chromium on a
// private Xvfb, the X11 capture, the render, and the files left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

// Splits text into its newline-terminated lines, without the newlines. Empty lines are kept, but
// text after the last newline is dropped because the loop ends as soon as no further newline is
// found: "a\n\nb" gives "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  return lines;
}

TEST(RecordEndToEnd, KeptSessionHoldsTheCaptureAndItsRecordsAndTheVideoIsPlayable) {
  // GTEST_SKIP returns from the function it stands in, so this check has to be in the test body
  // itself to end the test.
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  // Stops the test here, since an empty name would otherwise be handed on as the display to
  // record.
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "page.html",
                      "<!doctype html><body style='margin:0;height:2000px'>"
                      "<button id='b' style='margin:40px;font-size:24px'>Go</button></body>");
  // The page is found relative to the script's own URL, so both files must be in the same
  // directory. The frame rate is set explicitly because the config record is compared with it
  // below.
  testing::write_file(tmp / "clip.mjs", R"(
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('clip', { url: page, viewport: { width: 640, height: 400 }, config: { output: { fps: 30 } } },
    async (s) => {
      await s.wait(300);
      await s.click('#b');
      await s.wait(300);
    });
}
)");
  auto run = testing::record_kept(tmp.path(), "clip.mjs", xvfb.display());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("✓ clip.mp4 · "));

  // The session's name, not the script's file name, picks both this directory and the name of the
  // video.
  const fs::path session = tmp / "sessions/clip";
  EXPECT_GT(fs::file_size(session / "intermediate.mov"), 0u);
  const auto records = lines_of(testing::read_file(session / "metadata.jsonl"));
  // This has to be an ASSERT: the checks below index the first three records, which would be out
  // of bounds in a shorter file.
  ASSERT_GE(records.size(), 3u);
  // The order of the records is part of the check: geometry, then config, then a record that
  // carries a frame. The text is matched literally, so a change in key order or spacing fails too.
  EXPECT_THAT(records[0], HasSubstr(R"({"type":"geometry","frame":0,)"));
  EXPECT_THAT(records[0], HasSubstr(R"("playwright_inner_width_px":640,"playwright_inner_height_px":400)"));
  // Both closing braces are in the expected text, so the record may hold nothing beyond the one
  // option the script set.
  EXPECT_THAT(records[1], HasSubstr(R"({"type":"config","output":{"fps":30}})"));
  EXPECT_THAT(records[2], HasSubstr(R"("frame":)"));

  // The csv=p=0 format leaves out the section name, so the output is just the codec and a newline.
  const std::string probe = testing::run_shell(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
      (tmp / "videos/clip.mp4").string());
  EXPECT_EQ(probe, "h264\n");
}

// Keys written as their glyphs or short names are pressed as the keys they
// stand for and recorded as written.
TEST(RecordEndToEnd, KeyGlyphsAndShortNamesArePressedAndShownAsWritten) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "page.html", "<!doctype html><body style='margin:0'><input id='t'></body>");
  // The click comes first to put the focus in the input. The presses cover both forms a script can
  // use, a list of keys and one string joined with plus signs.
  testing::write_file(tmp / "keys.mjs", R"(
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('keys', { url: page, viewport: { width: 640, height: 400 } },
    async (s) => {
      await s.click('#t');
      await s.press(['⌘', 'K']);
      await s.press(['⇧', '↵']);
      await s.press('Ctrl+a');
      await s.press(['Esc']);
    });
}
)");
  auto run = testing::record_kept(tmp.path(), "keys.mjs", xvfb.display());
  // The Shift and Enter glyphs and Esc are covered by this status: a press that failed the script
  // would show here.
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("✓ keys.mp4 · "));
  const std::string records = testing::read_file(tmp / "sessions/keys/metadata.jsonl");
  EXPECT_THAT(records, HasSubstr(R"("keys":["⌘","K"])"));
  // The single string 'Ctrl+a' is recorded as two keys, and the short name stays as the script
  // wrote it.
  EXPECT_THAT(records, HasSubstr(R"("keys":["Ctrl","a"])"));
  EXPECT_TRUE(fs::exists(tmp / "videos/keys.mp4"));
}

// The redrawn cursor follows the pointer when a script moves it without
// clicking, so a scroll or a drop that follows starts where the video shows it.
TEST(RecordEndToEnd, MoveToPutsAPointWithoutClickOnTheCursorPath) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "page.html", "<!doctype html><body style='margin:0;height:2000px'></body>");
  testing::write_file(tmp / "move.mjs", R"(
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('move', { url: page, viewport: { width: 640, height: 400 } }, async (s) => {
    await s.moveTo(160, 300);
    await s.scroll(200);
  });
}
)");
  auto run = testing::record_kept(tmp.path(), "move.mjs", xvfb.display());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string records = testing::read_file(tmp / "sessions/move/metadata.jsonl");
  // The point is stored as a fraction of the 640x400 viewport: 160 / 640 = 0.25 and 300 / 400 =
  // 0.75. The selector is empty because the script gave coordinates.
  EXPECT_THAT(records, HasSubstr(R"("action":"hover","selector":"","x":0.25,"y":0.75)"));
  EXPECT_THAT(records, HasSubstr(R"("type":"scroll_gesture")"));
  // The scroll starts at the point the move left, and a positive distance of 200 gives a direction
  // of straight down, (0, 1).
  EXPECT_THAT(records, HasSubstr(R"("x":0.25,"y":0.75,"dir_x":0.0,"dir_y":1.0)"));
}

// Typing moves the camera only when the script asks for it: a follow that
// nobody asked for holds its close view afterwards, and the clicks that
// come next happen outside the picture.
TEST(RecordEndToEnd, TypingFollowsTheCaretOnlyWithAZoom) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "page.html", "<!doctype html><body><input id='a'><input id='b'></body>");
  // The two sessions type the same text at the same delay, so the zoom option is the difference
  // under test. Each session writes its own directory.
  testing::write_file(tmp / "typing.mjs", R"(
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('plain', { url: page, viewport: { width: 640, height: 400 } }, (s) => s.type('#a', 'hi', { delay: 0 }));
  await session('follow', { url: page, viewport: { width: 640, height: 400 } },
    (s) => s.type('#b', 'hi', { delay: 0, zoom: 'medium' }));
}
)");
  auto run = testing::record_kept(tmp.path(), "typing.mjs", xvfb.display());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string plain = testing::read_file(tmp / "sessions/plain/metadata.jsonl");
  // Shows that the typing was recorded at all; without this, the next check would also pass on a
  // file that lacks the typing.
  EXPECT_THAT(plain, HasSubstr(R"("type":"caret_move")"));
  // Matching the bare prefix rules out the follow_type_stop record expected of the other session,
  // along with any other record name that contains it.
  EXPECT_THAT(plain, ::testing::Not(HasSubstr("follow_type")));
  const std::string follow = testing::read_file(tmp / "sessions/follow/metadata.jsonl");
  EXPECT_THAT(follow, HasSubstr(R"("zoom":"medium")"));
  EXPECT_THAT(follow, HasSubstr(R"("type":"follow_type_stop")"));
}

// A script that does not compile names the line of the mistake.
TEST(RecordEndToEnd, AScriptWithASyntaxErrorNamesItsLine) {
  // Chromium is not asked for: a module that does not parse never runs, so no session starts.
  if (!testing::runner_built()) GTEST_SKIP() << "runner not built";
  testing::XvfbServer xvfb("640x480x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  // The call on the third line lacks its closing parenthesis, though a parser can only notice that
  // at the brace on the fourth.
  testing::write_file(tmp / "broken.mjs", "export default async function ({ session }) {\n"
                                          "  await session('b', {}, async (s) => {\n"
                                          "    await s.click('#go'\n"
                                          "  });\n"
                                          "}\n");
  // NO_COLOR asks for plain output, as colour codes inside the message would break the substring
  // match.
  auto run = testing::run_program(testing::tapeloom_bin() + " record " + (tmp / "broken.mjs").string(),
                                  "NO_COLOR=1 DISPLAY=" + xvfb.display());
  EXPECT_EQ(run.status, 1);
  // The last parenthesis in the expected text closes the one before the file name; it is not part
  // of the quoted source line. Both streams are joined, so it does not matter which one carries
  // the message.
  EXPECT_THAT(run.out + run.err, HasSubstr("SyntaxError: missing ) after argument list (broken.mjs line 3: "
                                           "await s.click('#go')"));
}

// Session options of the wrong type are refused by name before a browser
// opens; tapeloom could not read such a start and would never answer it.
TEST(RecordEndToEnd, SessionOptionsOfTheWrongTypeFailTheirSessionAtOnce) {
  if (!testing::runner_built()) GTEST_SKIP() << "runner not built";
  testing::XvfbServer xvfb("640x480x24");
  ASSERT_FALSE(xvfb.display().empty());
  // One refused session: its name, its options as JavaScript source, and the text its error must
  // contain.
  struct Case {
    const char* session;
    const char* options;
    const char* error;
  };
  // Each message starts with the session's name, which ties it to its case. Text values appear in
  // quotes and numbers bare, so "x" and -5 can be told apart.
  const Case cases[] = {
      {"fps-text", "{ fps: 'x' }", R"(fps-text: fps must be a whole number of frames per second, got "x")"},
      {"fps-negative", "{ fps: -5 }", "fps-negative: fps must be a whole number of frames per second, got -5"},
      {"out-dir", "{ outDir: 5 }", "out-dir: outDir must be a directory path, got 5"},
      {"config-text", "{ config: 'big' }", R"(config-text: config must be an object such as)"},
      {"viewport", "{ viewport: { width: 'a', height: 300 } }",
       R"(viewport: viewport must be { width, height } in whole pixels (1 to 16384), got {"width":"a","height":300})"},
      {"subtitles", "{ subtitles: 'no' }", R"(subtitles: subtitles must be true or false, got "no")"},
  };
  // All cases share one script without any try block, so a session() call that threw would end it
  // and the later messages would be missing. The test therefore also requires that a refused
  // session lets the next one run.
  std::string script = "export default async function ({ session }) {\n";
  for (const Case& c : cases) {
    // The options are pasted in as code, so they must be valid JavaScript. The first case becomes:
    // await session('fps-text', { fps: 'x' }, async () => {});
    script += "  await session('" + std::string(c.session) + "', " + c.options + ", async () => {});\n";
  }
  // The name is a number here, so this session has no usable name to prefix its error and is
  // checked apart from the table.
  script += "  await session(42, {}, async () => {});\n}\n";
  TempDir tmp;
  testing::write_file(tmp / "options.mjs", script);
  auto run = testing::run_program(testing::tapeloom_bin() + " record " + (tmp / "options.mjs").string(),
                                  "NO_COLOR=1 DISPLAY=" + xvfb.display());
  EXPECT_EQ(run.status, 1);
  for (const Case& c : cases) EXPECT_THAT(run.out + run.err, HasSubstr(c.error)) << c.session;
  EXPECT_THAT(run.out + run.err, HasSubstr("a session name must be a non-empty text, got 42"));
}

}  // namespace
}  // namespace tapeloom
