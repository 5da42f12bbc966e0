/*
 * Turns the argument list into a filled RecordArgs or OpenIssueArgs, or into a ParseExit, with
 * constant option tables that serve both the parser and the help texts. parse_command_line checks
 * the encoding, picks the subcommand from the first argument and hands the rest to that
 * subcommand's function. For record and open-issue a fresh SubcommandParser walks the arguments
 * once from left to right, looks options up in its table and passes values to lambdas that fill
 * the argument struct. The first error or help request met ends the walk and becomes the answer.
 * Checks that need the whole line, such as a missing script, run after the walk.
 */
#include "cli/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/output_config.hpp"
#include "core/text.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kRootAbout = "Tapeloom — screen recording & editing tool";
constexpr std::string_view kRecordAbout = "Record one or more scripts (supports glob patterns)";
constexpr std::string_view kOpenIssueAbout = "Open a new GitHub issue with environment fields prefilled";
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view kScriptsHelp =
    "Script(s) to record. Accepts multiple paths and/or shell globs. Unquoted shell globs are expanded by the "
    "shell; quoted or literal glob patterns (containing `*`, `?`, `[`) are expanded by the CLI, except a path that "
    "names an existing file, which is that file. Multiple scripts are recorded in parallel";

constexpr std::string_view kRootUsage = "tapeloom <COMMAND>";
constexpr std::string_view kRecordUsage = "tapeloom record [OPTIONS] <SCRIPTS>...";
constexpr std::string_view kOpenIssueUsage = "tapeloom open-issue [OPTIONS]";

// SubcommandParser uses these values as indexes into seen_, so they must run from zero without
// gaps and stay below its 16 slots. The last one, help, is 9.
enum class OptId { fps, sessions_dir, out_dir, concurrency, keep_intermediate, debug, only, skip, feature, help };

// One row of an option table, read by the parser to recognise an option and by options_listing to
// describe it. An empty value_name means that no following argument is consumed, and repeatable
// lets occurrence accept the option more than once.
struct OptSpec {
  OptId id;
  std::string_view long_name;
  char short_name;              // 0: none
  std::string_view value_name;  // empty: a flag that takes no value
  bool repeatable;
  std::string_view help;
  std::string_view default_text;  // shown in the help when not empty
};

// Shared by both tables. The parser answers help by its id before it counts occurrences, so
// `repeatable` plays no part for this row.
constexpr OptSpec kHelpOpt{OptId::help, "help", 'h', "", true, "Print help", ""};

// The help lists the rows in this order. default_text is only printed: the 60 for fps must be kept
// equal to the initial value of RecordArgs::fps, which is what applies when the option is absent.
constexpr OptSpec kRecordOpts[] = {
    {OptId::fps, "fps", 0, "FPS", false, "Frames per second", "60"},
    {OptId::sessions_dir, "sessions-dir", 0, "SESSIONS_DIR", false,
     "Directory for intermediate session files (captures and their metadata). Defaults to a unique "
     "subdirectory of the OS cache dir, auto-removed after render. Pass an explicit path to keep sessions "
     "alongside your project",
     ""},
    {OptId::out_dir, "out-dir", 0, "OUT_DIR", false,
     "Output directory for final MP4 (and SRT) files, absolute or relative to the current directory. Defaults to "
     "the script's directory. A session's outDir option (relative to the script's directory) overrides it",
     ""},
    {OptId::concurrency, "concurrency", 0, "CONCURRENCY", false,
     "Max parallel sessions for recording and rendering. When multiple scripts are passed, this caps how many "
     "run at once. Defaults to available CPU cores",
     ""},
    {OptId::keep_intermediate, "keep-intermediate", 0, "", false,
     "Keep the intermediate session files after render (intermediate.mov, metadata.jsonl). The "
     "kept path is printed at the end of the run",
     ""},
    {OptId::debug, "debug", 'd', "", false, "Print verbose debug logs (IPC, frame progress, FFmpeg config)", ""},
    {OptId::only, "only", 0, "ONLY", true, "Only run matching videos (repeatable, glob: *, ?, [abc])", ""},
    {OptId::skip, "skip", 0, "SKIP", true, "Skip matching videos (repeatable, glob)", ""},
    kHelpOpt,
};

constexpr OptSpec kOpenIssueOpts[] = {
    {OptId::feature, "feature", 0, "", false, "File a feature request instead of a bug report", ""},
    kHelpOpt,
};

// Gives "--fps <FPS>" for an option with a value and "--debug" for a flag. Help rows and error
// messages both use it, so they name an option alike.
std::string opt_display(const OptSpec& o) {
  std::string s = fmt::format("--{}", o.long_name);
  if (!o.value_name.empty()) s += fmt::format(" <{}>", o.value_name);
  return s;
}

// Two-column listing: "  <left><pad>  <help>".
std::string listing(const std::vector<std::pair<std::string, std::string>>& rows) {
  // The widest left cell sets the column for all rows: with "record" and "open-issue" the width is
  // 10, so "record" gets four spaces of padding before the two-space gap.
  std::size_t width = 0;
  for (const auto& [l, h] : rows) width = std::max(width, l.size());
  std::string out;
  for (const auto& [l, h] : rows) out += fmt::format("  {:<{}}  {}\n", l, width, h);
  return out;
}

std::string options_listing(std::span<const OptSpec> opts, bool with_version) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& o : opts) {
    // Four spaces stand in for "-d, ", so that long names line up whether or not a row has a short
    // one.
    std::string left = o.short_name ? fmt::format("-{}, ", o.short_name) : "    ";
    std::string help(o.help);
    if (!o.default_text.empty()) help += fmt::format(" [default: {}]", o.default_text);
    rows.emplace_back(left + opt_display(o), help);
  }
  if (with_version) rows.emplace_back("-V, --version", "Print version");
  return listing(rows);
}

std::string root_help() {
  // listing ends each row with a newline, so the one newline before "Options:" is enough to leave
  // a blank line between the blocks.
  return fmt::format("{}\n\nUsage: {}\n\nCommands:\n{}\nOptions:\n{}", kRootAbout, kRootUsage,
                     listing({{"record", std::string(kRecordAbout)},
                              {"open-issue", std::string(kOpenIssueAbout)},
                              {"help", std::string(kHelpAbout)}}),
                     listing({{"-h, --help", "Print help"}, {"-V, --version", "Print version"}}));
}

std::string record_help() {
  return fmt::format("{}\n\nUsage: {}\n\nArguments:\n{}\nOptions:\n{}", kRecordAbout, kRecordUsage,
                     listing({{"<SCRIPTS>...", std::string(kScriptsHelp)}}), options_listing(kRecordOpts, false));
}

std::string open_issue_help() {
  return fmt::format("{}\n\nUsage: {}\n\nOptions:\n{}", kOpenIssueAbout, kOpenIssueUsage,
                     options_listing(kOpenIssueOpts, false));
}

ParseExit print(std::string text) { return ParseExit{0, false, std::move(text)}; }

ParseExit usage_error(std::string_view message, std::string_view usage) {
  return ParseExit{2, true,
                   fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage)};
}

// Refusing the empty string matters to the number readers: they strip a sign first, and a lone "+"
// leaves nothing behind it.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Optional "+", then one or more ASCII digits, nothing else; the reason when
// the text is refused.
std::optional<std::string> read_unsigned(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return "cannot parse integer from empty string";
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (!all_digits(digits)) return "invalid digit found in string";
  // With only digits left, overflow is the one way from_chars can fail here: 18446744073709551615
  // is accepted and one more is refused.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc()) return "number too large to fit in target type";
  return std::nullopt;
}

// The fps value is read as a signed 64-bit number and then checked against
// the rates a session can be recorded and rendered at, so "-1" and "0" are
// refused as out of range.
std::optional<std::string> read_fps(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return "cannot parse integer from empty string";
  // The sign is taken off by hand because from_chars does not accept a leading "+". The digits are
  // read as a magnitude and negated afterwards, so "-1" becomes 1, then -1, and is refused by the
  // range check instead of as a bad digit.
  bool negative = text.starts_with('-');
  std::string_view digits = (negative || text.starts_with('+')) ? text.substr(1) : text;
  if (!all_digits(digits)) return "invalid digit found in string";
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc()) {
    return negative ? "number too small to fit in target type" : "number too large to fit in target type";
  }
  if (negative) v = -v;
  // This has to come before the cast, which would turn a negative number into a large positive
  // one. A refused value leaves `out` untouched.
  if (v < 1 || v > std::int64_t{kMaxFps}) return fmt::format("{} is not in 1..={}", v, kMaxFps);
  out = static_cast<std::uint32_t>(v);
  return std::nullopt;
}

// Walks the arguments of one subcommand against its option table. Each walk needs a new parser,
// since run does not reset the counts in seen_. The table and the usage text are held as views and
// must outlive the parser, as the constants above do.
class SubcommandParser {
 public:
  SubcommandParser(std::span<const OptSpec> opts, std::string_view usage) : opts_(opts), usage_(usage) {}

  // Calls on_value(spec, value) for every option occurrence and
  // on_positional(text) for every positional; stops at the first error or help.
  template <class OnValue, class OnPositional>
  std::optional<ParseExit> run(std::span<const std::string> args, std::string (*help)(), OnValue on_value,
                               OnPositional on_positional) {
    bool positional_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // A lone "-" and an empty string count as positionals, and the empty test also keeps front()
      // off an empty string. Once "--" has been seen this branch takes everything, so a second
      // "--" is itself a positional.
      if (positional_only || a == "-" || a.empty() || a.front() != '-') {
        on_positional(a);
        continue;
      }
      if (a == "--") {
        positional_only = true;
        continue;
      }
      if (a.starts_with("--")) {
        std::string_view body = std::string_view(a).substr(2);
        std::optional<std::string> inline_value;
        // Splits at the first "=", so "--only=a=b" gives the name "only" and the value "a=b". The
        // value is copied out before body is cut down to the name, because eq + 1 lies past the
        // end of the shortened view.
        if (auto eq = body.find('='); eq != std::string_view::npos) {
          inline_value = std::string(body.substr(eq + 1));
          body = body.substr(0, eq);
        }
        const OptSpec* spec = find_long(body);
        if (!spec) return usage_error(fmt::format("unexpected argument '{}' found", a), usage_);
        // Help ends the walk at once: what follows it is not examined, but an error earlier on the
        // line has already won.
        if (spec->id == OptId::help) {
          if (inline_value) return flag_value_error(*spec, *inline_value);
          return print(help());
        }
        // Counted before the value is looked for, so a second "--fps" is reported as a repeat even
        // when its value is missing.
        if (auto e = occurrence(*spec)) return e;
        if (spec->value_name.empty()) {
          if (inline_value) return flag_value_error(*spec, *inline_value);
          if (auto e = on_value(*spec, std::string_view())) return e;
          continue;
        }
        std::string value;
        // An inline value is taken as it stands, even when empty or starting with "-". A separate
        // one must not look like an option: "--fps=-1" reaches read_fps and gets the range
        // message, while "--fps -1" is reported as a missing value.
        if (inline_value) {
          value = *inline_value;
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
          // Advancing i uses up the value, so the loop does not meet it again as a positional.
          value = args[++i];
        } else {
          return usage_error(
              fmt::format("a value is required for '{}' but none was supplied", opt_display(*spec)), usage_);
        }
        if (auto e = on_value(*spec, value)) return e;
        continue;
      }
      // A cluster of short flags: -d, -h, -dh.
      for (std::size_t k = 1; k < a.size(); ++k) {
        // Letters in a cluster are given no value, so only flags may have a short name in the
        // tables. In "-dh" the d is handled first and then h prints the help; "-dd" is refused as
        // a repeat.
        const OptSpec* spec = find_short(a[k]);
        if (!spec) return usage_error(fmt::format("unexpected argument '-{}' found", a.substr(k, 1)), usage_);
        if (spec->id == OptId::help) return print(help());
        if (auto e = occurrence(*spec)) return e;
        if (auto e = on_value(*spec, std::string_view())) return e;
      }
    }
    return std::nullopt;
  }

  // For the on_value callbacks, which know why a value was refused but leave the option's display
  // form and the usage line to the parser.
  ParseExit invalid_value(const OptSpec& spec, std::string_view value, std::string_view why) const {
    return usage_error(fmt::format("invalid value '{}' for '{}': {}", value, opt_display(spec), why), usage_);
  }

  std::string_view usage() const { return usage_; }

 private:
  // A lone "-" does not count, so it can be given as a separate value, as in "--out-dir -".
  static bool looks_like_option(const std::string& a) { return a.size() > 1 && a.front() == '-'; }

  // Names must match in full: "--sessions" is not taken for "--sessions-dir".
  const OptSpec* find_long(std::string_view name) const {
    for (const auto& o : opts_)
      if (o.long_name == name) return &o;
    return nullptr;
  }
  const OptSpec* find_short(char c) const {
    for (const auto& o : opts_)
      if (o.short_name == c) return &o;
    return nullptr;
  }

  // The post-increment lets the first sighting through and leaves the count at 1, so the next one
  // gives the error. Repeatable options such as --only return before they are counted.
  std::optional<ParseExit> occurrence(const OptSpec& spec) {
    if (spec.repeatable) return std::nullopt;
    auto& n = seen_[static_cast<std::size_t>(spec.id)];
    if (n++ == 0) return std::nullopt;
    return usage_error(fmt::format("the argument '{}' cannot be used multiple times", opt_display(spec)), usage_);
  }

  ParseExit flag_value_error(const OptSpec& spec, std::string_view value) const {
    return usage_error(
        fmt::format("unexpected value '{}' for '--{}' found; no more were expected", value, spec.long_name), usage_);
  }

  std::span<const OptSpec> opts_;
  std::string_view usage_;
  int seen_[16] = {};
};

std::variant<Cli, ParseExit> parse_record(std::span<const std::string> args) {
  RecordArgs r;
  SubcommandParser p(kRecordOpts, kRecordUsage);
  // Fills r while the walk goes on. A returned ParseExit stops the walk and is passed on in place
  // of r, so a half-filled RecordArgs does not leave this function.
  auto on_value = [&](const OptSpec& spec, std::string_view v) -> std::optional<ParseExit> {
    switch (spec.id) {
      case OptId::fps:
        if (auto why = read_fps(v, r.fps)) return p.invalid_value(spec, v, *why);
        break;
      case OptId::concurrency: {
        std::uint64_t n = 0;
        // Any unsigned 64-bit number is accepted, zero included; unlike fps there is no range
        // check here. The option stays absent unless a number was read.
        if (auto why = read_unsigned(v, n)) return p.invalid_value(spec, v, *why);
        r.concurrency = n;
        break;
      }
      case OptId::sessions_dir: r.sessions_dir = std::string(v); break;
      case OptId::out_dir: r.out_dir = std::string(v); break;
      case OptId::keep_intermediate: r.keep_intermediate = true; break;
      case OptId::debug: r.debug = true; break;
      case OptId::only: r.only.emplace_back(v); break;
      case OptId::skip: r.skip.emplace_back(v); break;
      default: break;
    }
    return std::nullopt;
  };
  if (auto e = p.run(args, record_help, on_value, [&](const std::string& s) { r.scripts.push_back(s); })) return *e;
  // Tested only after the walk, so "record --help" prints the help although no script is named.
  if (r.scripts.empty()) {
    return usage_error("the following required arguments were not provided:\n  <SCRIPTS>...", kRecordUsage);
  }
  return Cli{std::move(r)};
}

std::variant<Cli, ParseExit> parse_open_issue(std::span<const std::string> args) {
  OpenIssueArgs o;
  SubcommandParser p(kOpenIssueOpts, kOpenIssueUsage);
  // The first positional is kept and reported only after the walk, so in "open-issue x --help" the
  // help still wins, and an option error on the same line is reported in its place.
  std::optional<std::string> stray;
  auto on_value = [&](const OptSpec& spec, std::string_view) -> std::optional<ParseExit> {
    if (spec.id == OptId::feature) o.feature = true;
    return std::nullopt;
  };
  auto on_positional = [&](const std::string& s) {
    if (!stray) stray = s;
  };
  if (auto e = p.run(args, open_issue_help, on_value, on_positional)) return *e;
  if (stray) return usage_error(fmt::format("unexpected argument '{}' found", *stray), kOpenIssueUsage);
  return Cli{o};
}

std::variant<Cli, ParseExit> parse_help(std::span<const std::string> args) {
  if (args.empty()) return print(root_help());
  const std::string& name = args.front();
  // The name is settled before an extra argument is considered: "help foo bar" complains about
  // 'foo', "help record bar" about 'bar'.
  ParseExit answer;
  if (name == "record") answer = print(record_help());
  else if (name == "open-issue") answer = print(open_issue_help());
  else if (name == "help") answer = print(root_help());
  else return usage_error(fmt::format("unrecognized subcommand '{}'", name), kRootUsage);
  if (args.size() > 1) return usage_error(fmt::format("unexpected argument '{}' found", args[1]), kRootUsage);
  return answer;
}

}  // namespace

std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string> args) {
  // Covers the whole line before the first argument is interpreted, so even "--help" gives this
  // error when a later argument is not valid UTF-8.
  for (const auto& a : args) {
    if (!is_valid_utf8(a)) return usage_error("invalid UTF-8 was detected in one or more arguments", kRootUsage);
  }
  // A bare command gets the same text as "--help", but as an error. Returning here also makes
  // front() and subspan(1) valid below.
  if (args.empty()) return ParseExit{2, true, root_help()};
  const std::string& first = args.front();
  auto rest = args.subspan(1);
  if (first == "record") return parse_record(rest);
  if (first == "open-issue") return parse_open_issue(rest);
  if (first == "help") return parse_help(rest);
  // Arguments after a root help or version option are not looked at.
  if (first == "-h" || first == "--help") return print(root_help());
  if (first == "-V" || first == "--version") return print(fmt::format("tapeloom {}\n", kVersion));
  // Has to precede the test for a leading dash, which would call "--" an unexpected argument. A
  // lone "-" is too short for that test and ends as an unrecognized subcommand.
  if (first == "--") return usage_error("a subcommand is required but one was not provided", kRootUsage);
  if (first.size() > 1 && first.front() == '-') {
    return usage_error(fmt::format("unexpected argument '{}' found", first), kRootUsage);
  }
  return usage_error(fmt::format("unrecognized subcommand '{}'", first), kRootUsage);
}

}  // namespace tapeloom
