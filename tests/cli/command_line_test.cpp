/*
 * Turns argument lists into parsed commands or early exits and checks both outcomes, first in
 * process and then through the built executable. In process, parse hands a list without the
 * program name to parse_command_line and gets back a variant: a Cli when the program should go on,
 * or a ParseExit with the text, status and stream to end with. Help requests and usage errors both
 * come back as ParseExit and differ in status and stream. The last test runs the executable with
 * run_program, to see that the same decisions reach the real streams and exit status.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include "cli/run_program.hpp"

namespace tapeloom {
namespace {

using testing::run_program;
using testing::tapeloom_bin;

// Fixes the parameter type as a vector of strings, so that the tests can pass a braced list.
std::variant<Cli, ParseExit> parse(std::vector<std::string> args) { return parse_command_line(args); }

// Serves the tests whose arguments must parse as a record command. It peels two variants: the
// outer one says that parsing succeeded, the inner one says which subcommand was chosen.
RecordArgs parse_record(std::vector<std::string> args) {
  auto r = parse(std::move(args));
  // The text after << is evaluated only when the check fails, so std::get<ParseExit> runs just
  // when r holds one.
  EXPECT_TRUE(std::holds_alternative<Cli>(r)) << std::get<ParseExit>(r).text;
  // A failed check above does not return. In that case std::get throws std::bad_variant_access
  // here, which ends the test instead of handing back made-up arguments.
  return std::get<RecordArgs>(std::get<Cli>(r));
}

// The frame rate has a concrete default of 60, while the directories and the concurrency stay
// empty. Later code can thus tell an option that was left out from one that was given, even for a
// concurrency of 0.
TEST(CommandLine, RecordDefaults) {
  auto r = parse_record({"record", "a.mjs"});
  EXPECT_EQ(r.scripts, std::vector<std::string>{"a.mjs"});
  EXPECT_EQ(r.fps, 60u);
  EXPECT_FALSE(r.sessions_dir);
  EXPECT_FALSE(r.out_dir);
  EXPECT_FALSE(r.concurrency);
  EXPECT_FALSE(r.keep_intermediate);
  EXPECT_FALSE(r.debug);
  EXPECT_TRUE(r.only.empty());
  EXPECT_TRUE(r.skip.empty());
}

// One command line mixes the accepted spellings: values after a space or after an equals sign, a
// number with a plus sign, the short -d, and scripts placed between options. A repeated --only
// adds to the list in the order given. After the bare -- even an argument that begins with dashes
// is a script, so --weird.mjs ends up last in scripts.
TEST(CommandLine, RecordEveryOption) {
  auto r = parse_record({"record", "a.mjs", "--fps", "30", "--sessions-dir=s", "--out-dir", "o", "b.mjs",
                         "--concurrency", "+8", "--keep-intermediate", "-d", "--only", "login", "--only=checkout",
                         "--skip", "slow*", "c.mjs", "--", "--weird.mjs"});
  EXPECT_EQ(r.scripts, (std::vector<std::string>{"a.mjs", "b.mjs", "c.mjs", "--weird.mjs"}));
  EXPECT_EQ(r.fps, 30u);
  EXPECT_EQ(r.sessions_dir, "s");
  EXPECT_EQ(r.out_dir, "o");
  EXPECT_EQ(r.concurrency, 8u);
  EXPECT_TRUE(r.keep_intermediate);
  EXPECT_TRUE(r.debug);
  EXPECT_EQ(r.only, (std::vector<std::string>{"login", "checkout"}));
  EXPECT_EQ(r.skip, std::vector<std::string>{"slow*"});
}

// Both ends of the range 1 to 120 are allowed for the frame rate. The concurrency accepts 0 and
// goes up to 18446744073709551615, which is 2^64 - 1; the usage errors below show that one more is
// refused.
TEST(CommandLine, NumberLimits) {
  EXPECT_EQ(parse_record({"record", "--fps", "1", "a"}).fps, 1u);
  EXPECT_EQ(parse_record({"record", "--fps", "120", "a"}).fps, 120u);
  EXPECT_EQ(parse_record({"record", "--fps", "+7", "a"}).fps, 7u);
  EXPECT_EQ(parse_record({"record", "--concurrency", "0", "a"}).concurrency, 0u);
  EXPECT_EQ(parse_record({"record", "--concurrency", "18446744073709551615", "a"}).concurrency,
            18446744073709551615ull);
}

// std::get<OpenIssueArgs> also proves which subcommand was recognised, since it throws for any
// other alternative.
TEST(CommandLine, OpenIssue) {
  auto r = parse({"open-issue", "--feature"});
  EXPECT_TRUE(std::get<OpenIssueArgs>(std::get<Cli>(r)).feature);
  r = parse({"open-issue"});
  EXPECT_FALSE(std::get<OpenIssueArgs>(std::get<Cli>(r)).feature);
}

// The first line is compared exactly. The shared ending is checked for all cases together, and
// whatever stands between the two is left open.
struct UsageCase {
  std::vector<std::string> args;
  std::string first_line;  // of the message on standard error
};

// A separate argument that begins with a dash does not count as a value, so "--concurrency -1"
// reports that none was supplied. With an equals sign the text does reach the number parser, and
// "--concurrency=-1" fails there on the minus sign. For --fps the same -1 is read as a number and
// then refused by the range.
TEST(CommandLine, UsageErrorsExitWithStatusTwo) {
  // The number cases pin the order of checks. 4294967296 is 2^32 and is reported with its full
  // value as out of range, so it must not wrap to 0 in 32 bits first. Twenty nines do not fit in
  // 64 bits and fail before any range check. Blanks around a number are not trimmed, and a
  // hexadecimal prefix is not understood.
  const UsageCase cases[] = {
      {{"record"}, "error: the following required arguments were not provided:"},
      {{"record", "a", "--nope"}, "error: unexpected argument '--nope' found"},
      {{"record", "a", "-x"}, "error: unexpected argument '-x' found"},
      {{"record", "a", "--version"}, "error: unexpected argument '--version' found"},
      {{"record", "a", "--fps", "4294967296"}, "error: invalid value '4294967296' for '--fps <FPS>': 4294967296 is not in 1..=120"},
      {{"record", "a", "--fps=-1"}, "error: invalid value '-1' for '--fps <FPS>': -1 is not in 1..=120"},
      {{"record", "a", "--fps", "0"}, "error: invalid value '0' for '--fps <FPS>': 0 is not in 1..=120"},
      {{"record", "a", "--fps", "121"}, "error: invalid value '121' for '--fps <FPS>': 121 is not in 1..=120"},
      {{"record", "a", "--fps", "1000000"}, "error: invalid value '1000000' for '--fps <FPS>': 1000000 is not in 1..=120"},
      {{"record", "a", "--fps", "0x1E"}, "error: invalid value '0x1E' for '--fps <FPS>': invalid digit found in string"},
      {{"record", "a", "--fps", " 30"}, "error: invalid value ' 30' for '--fps <FPS>': invalid digit found in string"},
      {{"record", "a", "--fps", "99999999999999999999"}, "error: invalid value '99999999999999999999' for '--fps <FPS>': number too large to fit in target type"},
      {{"record", "a", "--fps="}, "error: invalid value '' for '--fps <FPS>': cannot parse integer from empty string"},
      {{"record", "a", "--concurrency", "-1"}, "error: a value is required for '--concurrency <CONCURRENCY>' but none was supplied"},
      {{"record", "a", "--concurrency=-1"}, "error: invalid value '-1' for '--concurrency <CONCURRENCY>': invalid digit found in string"},
      {{"record", "a", "--concurrency", "18446744073709551616"}, "error: invalid value '18446744073709551616' for '--concurrency <CONCURRENCY>': number too large to fit in target type"},
      {{"record", "a", "--concurrency", "8 "}, "error: invalid value '8 ' for '--concurrency <CONCURRENCY>': invalid digit found in string"},
      {{"record", "a", "--fps"}, "error: a value is required for '--fps <FPS>' but none was supplied"},
      {{"record", "a", "--only"}, "error: a value is required for '--only <ONLY>' but none was supplied"},
      {{"record", "a", "--fps", "1", "--fps", "2"}, "error: the argument '--fps <FPS>' cannot be used multiple times"},
      {{"record", "a", "--debug", "-d"}, "error: the argument '--debug' cannot be used multiple times"},
      {{"record", "a", "--debug=yes"}, "error: unexpected value 'yes' for '--debug' found; no more were expected"},
      {{"record", "a", "--keep-intermediate=true"}, "error: unexpected value 'true' for '--keep-intermediate' found; no more were expected"},
      {{"open-issue", "--feature=1"}, "error: unexpected value '1' for '--feature' found; no more were expected"},
      {{"open-issue", "extra"}, "error: unexpected argument 'extra' found"},
      {{"bogus"}, "error: unrecognized subcommand 'bogus'"},
      {{"--nope"}, "error: unexpected argument '--nope' found"},
      {{"--"}, "error: a subcommand is required but one was not provided"},
      {{"help", "bogus"}, "error: unrecognized subcommand 'bogus'"},
      {{"record", "a\xff.mjs"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    // Has to stop the test on failure, because the std::get below needs a ParseExit. The checks
    // after it let the remaining cases run.
    ASSERT_TRUE(std::holds_alternative<ParseExit>(r)) << c.first_line;
    const auto& exit = std::get<ParseExit>(r);
    EXPECT_EQ(exit.status, 2) << c.first_line;
    EXPECT_TRUE(exit.to_stderr) << c.first_line;
    // Without a line break find gives npos, and substr then compares the whole text.
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.first_line);
    EXPECT_TRUE(exit.text.ends_with("\n\nFor more information, try '--help'.\n")) << exit.text;
  }
}

// Three ways to ask for the same help. The second names no script and the third names one: a help
// request wins over both the missing argument and the recording, and it goes to standard output
// with status 0.
TEST(CommandLine, HelpListsRecordArgumentsInOrder) {
  for (auto args : {std::vector<std::string>{"help", "record"}, std::vector<std::string>{"record", "--help"},
                    std::vector<std::string>{"record", "a.mjs", "-h"}}) {
    auto r = parse(args);
    const auto& exit = std::get<ParseExit>(r);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.to_stderr);
    EXPECT_TRUE(exit.text.starts_with("Record one or more scripts (supports glob patterns)\n\nUsage: tapeloom record"));
    std::size_t last = 0;
    for (const char* name : {"<SCRIPTS>...", "--fps <FPS>", "--sessions-dir <SESSIONS_DIR>", "--out-dir <OUT_DIR>",
                             "--concurrency <CONCURRENCY>", "--keep-intermediate", "-d, --debug", "--only <ONLY>",
                             "--skip <SKIP>", "-h, --help"}) {
      auto at = exit.text.find(name);
      ASSERT_NE(at, std::string::npos) << name;
      // find returns the first occurrence, so a name that is mentioned in the description of an
      // earlier option fails here even when the list itself is in order.
      EXPECT_GT(at, last) << name;
      last = at;
    }
    EXPECT_NE(exit.text.find("Frames per second [default: 60]"), std::string::npos);
    // What the options say is what they do: --out-dir is taken from the
    // current directory, a session's outDir overrides it, and nothing named
    // here that does not exist.
    EXPECT_NE(exit.text.find("absolute or relative to the current directory. Defaults to the script's directory. A "
                             "session's outDir option (relative to the script's directory) overrides it"),
              std::string::npos)
        << exit.text;
    for (const char* gone : {"startRecording", "project.json", "relative to script dir"}) {
      EXPECT_EQ(exit.text.find(gone), std::string::npos) << gone;
    }
  }
}

// The arguments are one string, appended to the path of the executable, so spaces separate them.
// Only the start of the output is compared, which leaves the rest of the help text free to change.
struct ProcessCase {
  std::string args;
  int status;
  bool on_stdout;  // otherwise on standard error
  std::string starts_with;
};

// Running without arguments prints the help as a usage error, on standard error with status 2,
// whereas --help prints it on standard output with status 0.
TEST(CommandLine, ExecutableStreamsAndStatuses) {
  const ProcessCase cases[] = {
      {"", 2, false, "Tapeloom — screen recording & editing tool\n\nUsage: tapeloom <COMMAND>\n\nCommands:\n  record "},
      {"--help", 0, true, "Tapeloom — screen recording & editing tool\n"},
      {"-V", 0, true, "tapeloom 1.3.0-rc.1\n"},
      {"--version", 0, true, "tapeloom 1.3.0-rc.1\n"},
      {"help record", 0, true, "Record one or more scripts"},
      {"open-issue --help", 0, true, "Open a new GitHub issue with environment fields prefilled\n"},
      {"record --fps x a.mjs", 2, false, "error: invalid value 'x' for '--fps <FPS>'"},
      {"record", 2, false, "error: the following required arguments were not provided:\n  <SCRIPTS>...\n"},
  };
  for (const auto& c : cases) {
    auto run = run_program(tapeloom_bin() + " " + c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    const std::string& shown = c.on_stdout ? run.out : run.err;
    const std::string& other = c.on_stdout ? run.err : run.out;
    EXPECT_TRUE(shown.starts_with(c.starts_with)) << c.args << "\n" << shown;
    // The other stream must stay empty, so that error text cannot end up in output that a caller
    // reads.
    EXPECT_EQ(other, "") << c.args;
  }
}

}  // namespace
}  // namespace tapeloom
