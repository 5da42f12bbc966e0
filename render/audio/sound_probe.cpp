/*
 * Checks the sound files before the mix relies on them and records their lengths. Paths are
 * gathered from the voice-over, the music starts, the sfx records and the manifest entries that
 * sound, then reduced to distinct files not probed before. Their number is held against the
 * open-file limit before ffprobe is run on them in small parallel batches. Results go into the
 * inputs' sound_files, where the mix plan looks up the lengths. The first failure in list order
 * ends the work.
 */
#include "render/audio/sound_probe.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/text.hpp"
#include "render/audio/audio_plan.hpp"
#include "render/audio/sfx.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::size_t kProbesAtOnce = 8;
// Descriptors the mix's ffmpeg holds beside its sound files: its standard
// streams, the picture, the graph script, the output, and room for what its
// libraries open.
constexpr std::size_t kMixOwnFiles = 32;

std::string named(const std::string& path) { return "sound file '" + path + "'"; }

// " (SIGKILL)" for 9; empty for a number without a name.
std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev ? std::string(" (SIG") + abbrev + ")" : std::string();
}

// The whole text has to be a number, so ffprobe's "N/A" for an unknown length gives no value. The
// finite test is needed because from_chars also accepts "inf" and "nan".
std::optional<double> parse_seconds(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

}  // namespace

SoundProbeText parse_sound_probe(std::string_view text) {
  SoundProbeText out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim_ascii_space(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_type" && value == "audio") out.has_audio = true;
    // A later duration line replaces an earlier one, even when it does not parse. An absent length
    // is not an error; the file only needs an audio stream.
    if (key == "duration") out.seconds = parse_seconds(value);
  }
  return out;
}

std::string probe_failure_reason(std::string_view text) {
  // Only the last line is used as the reason, so the outer trim must come first: a trailing
  // newline would otherwise leave that line empty.
  text = trim_ascii_space(text);
  auto nl = text.rfind('\n');
  std::string_view line = trim_ascii_space(nl == std::string_view::npos ? text : text.substr(nl + 1));
  // "file:/abs/path: Invalid data found when processing input"
  if (line.starts_with("file:")) {
    // Searching from the back gets past a path that itself contains a colon and a space.
    auto sep = line.rfind(": ");
    if (sep != std::string_view::npos) line = line.substr(sep + 2);
  }
  return line.empty() ? std::string("ffprobe gave no reason") : std::string(line);
}

// The cheap checks come first, so a missing or empty file gets a plain message without starting
// ffprobe. The deadline covers only the ffprobe run.
Result<SoundFile> probe_sound_file(const std::string& path, std::chrono::milliseconds deadline) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist there
    // either.
    if (errno == ENOENT || errno == ENOTDIR) return fail(named(path) + " is missing");
    return fail(named(path) + " cannot be read: " + std::strerror(errno));
  }
  // A named pipe would otherwise keep ffprobe waiting for data until the deadline.
  if (!S_ISREG(st.st_mode)) return fail(named(path) + " is not a regular file");
  if (st.st_size == 0) return fail(named(path) + " is empty");

  auto ffprobe = find_ffprobe();
  if (!ffprobe) return fail(std::move(ffprobe.error()));
  SpawnOptions o{.program = *ffprobe,
                 .args = {"-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of",
                          "default=noprint_wrappers=1", ffmpeg_file_arg(path)}};
  o.out = Stdio::pipe;
  o.err = Stdio::pipe;
  auto run = run_child(o, deadline);
  if (!run) return fail(std::move(run.error()).context("failed to run ffprobe on " + named(path)));
  // A missing status means that the deadline passed, so it has to be tested before the status is
  // read. A death by signal comes next, since ffprobe's own error text is used only after a normal
  // exit with a failure code.
  if (!run->status)
    return fail(fmt::format("ffprobe did not answer within {} s on {} and was stopped",
                            static_cast<double>(deadline.count()) / 1000.0, named(path)));
  if (!run->status->exited)
    return fail(fmt::format("failed to probe {}: ffprobe was killed by signal {}{}", named(path),
                            run->status->signal, signal_name(run->status->signal)));
  if (!run->status->success()) return fail(named(path) + " cannot be read: " + probe_failure_reason(run->err));
  SoundProbeText probe = parse_sound_probe(run->out);
  if (!probe.has_audio) return fail(named(path) + " has no audio stream");
  return SoundFile{.seconds = probe.seconds};
}

// No value stands both for an unlimited setting and for a limit that could not be read; either way
// the number of files is then not restricted.
std::optional<std::uint64_t> open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::size_t sound_file_limit() {
  const std::optional<std::uint64_t> open_files = open_file_limit();
  if (!open_files) return SIZE_MAX;
  // A limit of 1024 leaves 992 sound files. At 32 or below the result is 0, where the plain
  // subtraction would wrap to a huge number.
  return *open_files > kMixOwnFiles ? static_cast<std::size_t>(*open_files - kMixOwnFiles) : 0;
}

Status probe_sound_files(AudioInputs& in, std::span<const MetadataEvent> events,
                         std::chrono::milliseconds deadline) {
  std::vector<std::string> paths;
  for (const AudioClip& c : in.voice_clips) paths.push_back(c.path);
  for (const MusicCue& m : in.music)
    if (m.kind == MusicCueKind::start) paths.push_back(m.path);
  for (const MetadataEvent& e : events)
    if (const auto* s = std::get_if<events::Sfx>(&e)) paths.push_back(s->path);
  // Only the first entry of a verb is considered, matching the one build_sfx_cues plays. The verb
  // is noted before asking whether it sounds, so a later duplicate is skipped in either case.
  // Entries that never sound are not probed, and a broken file there does no harm.
  std::set<std::string> verbs;
  for (const SfxManifestEntry& entry : in.sfx_entries)
    if (verbs.insert(entry.verb).second && has_sfx_actions(std::span(&entry, 1), events)) paths.push_back(entry.path);

  std::vector<std::string> unprobed;
  // Views into paths, which must stay unchanged while this set is in use.
  std::set<std::string_view> listed;
  for (const std::string& path : paths)
    if (!in.sound_files.contains(path) && listed.insert(path).second) unprobed.push_back(path);
  // Found out now, not after every file has been probed and the picture
  // encoded: the mix would fail with "Too many open files".
  if (const std::size_t limit = sound_file_limit(); unprobed.size() + in.sound_files.size() > limit)
    return fail(fmt::format("the session plays {} distinct sound files, more than the {} the mix can open at once "
                            "(open-file limit {}): use fewer distinct files, or raise the limit (ulimit -n)",
                            unprobed.size() + in.sound_files.size(), limit, open_file_limit().value_or(0)));
  // A probe is mostly ffprobe starting up, so they run side by side, a few at
  // a time; the first file in the list that fails is the one reported.
  for (std::size_t begin = 0; begin < unprobed.size(); begin += kProbesAtOnce) {
    const std::size_t end = std::min(unprobed.size(), begin + kProbesAtOnce);
    // Each task holds a reference into unprobed, which is not changed while they run. Returning
    // early on a failure still waits for the rest of the batch, because a future from std::async
    // blocks when destroyed, so no task outlives the strings.
    std::vector<std::future<Result<SoundFile>>> probes;
    for (std::size_t i = begin; i < end; ++i)
      probes.push_back(
          std::async(std::launch::async, [&path = unprobed[i], deadline] { return probe_sound_file(path, deadline); }));
    for (std::size_t i = begin; i < end; ++i) {
      auto probed = probes[i - begin].get();
      if (!probed) return fail(std::move(probed.error()));
      // Only the calling thread writes to the map, so it needs no lock. Files stored before a
      // failure stay there, and another call skips them.
      in.sound_files.emplace(unprobed[i], *probed);
    }
  }
  return {};
}

}  // namespace tapeloom
