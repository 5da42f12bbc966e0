#include "render/audio/sound_probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <set>
#include <vector>

#include "core/child_process.hpp"
#include "core/output_tail.hpp"
#include "core/text.hpp"
#include "render/audio/audio_plan.hpp"
#include "render/audio/sfx.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::size_t kProbesAtOnce = 8;

std::string named(const std::string& path) { return "sound file '" + path + "'"; }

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
    if (key == "duration") out.seconds = parse_seconds(value);
  }
  return out;
}

std::string probe_failure_reason(std::string_view text) {
  text = trim_ascii_space(text);
  auto nl = text.rfind('\n');
  std::string_view line = trim_ascii_space(nl == std::string_view::npos ? text : text.substr(nl + 1));
  // "file:/abs/path: Invalid data found when processing input"
  if (line.starts_with("file:")) {
    auto sep = line.rfind(": ");
    if (sep != std::string_view::npos) line = line.substr(sep + 2);
  }
  return line.empty() ? std::string("ffprobe gave no reason") : std::string(line);
}

Result<SoundFile> probe_sound_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(named(path) + " is missing");
    return fail(named(path) + " cannot be read: " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(named(path) + " is not a regular file");
  if (st.st_size == 0) return fail(named(path) + " is empty");

  auto ffprobe = find_ffprobe();
  if (!ffprobe) return fail(std::move(ffprobe.error()));
  SpawnOptions o{.program = *ffprobe,
                 .args = {"-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of",
                          "default=noprint_wrappers=1", ffmpeg_file_arg(path)}};
  o.out = Stdio::pipe;
  o.err = Stdio::pipe;
  auto child = spawn(o);
  if (!child) return fail(std::move(child.error()).context("failed to run ffprobe on " + named(path)));
  OutputTail err(child->take_stderr());
  auto out = read_all(child->take_stdout());
  auto status = child->wait();
  std::string err_text = err.join();
  if (!out) return fail(std::move(out.error()).context("failed to read ffprobe's answer on " + named(path)));
  if (!status) return fail(std::move(status.error()).context("failed to wait for ffprobe on " + named(path)));
  if (!status->success()) return fail(named(path) + " cannot be read: " + probe_failure_reason(err_text));
  SoundProbeText probe = parse_sound_probe(*out);
  if (!probe.has_audio) return fail(named(path) + " has no audio stream");
  return SoundFile{.seconds = probe.seconds};
}

Status probe_sound_files(AudioInputs& in, std::span<const MetadataEvent> events) {
  std::vector<std::string> paths;
  for (const AudioClip& c : in.voice_clips) paths.push_back(c.path);
  for (const MusicCue& m : in.music)
    if (m.kind == MusicCueKind::start) paths.push_back(m.path);
  for (const MetadataEvent& e : events)
    if (const auto* s = std::get_if<events::Sfx>(&e)) paths.push_back(s->path);
  std::set<std::string> verbs;
  for (const SfxManifestEntry& entry : in.sfx_entries)
    if (verbs.insert(entry.verb).second && has_sfx_actions(std::span(&entry, 1), events)) paths.push_back(entry.path);

  std::vector<std::string> unprobed;
  for (std::string& path : paths)
    if (!in.sound_files.contains(path) && std::ranges::find(unprobed, path) == unprobed.end())
      unprobed.push_back(std::move(path));
  // A probe is mostly ffprobe starting up, so they run side by side, a few at
  // a time; the first file in the list that fails is the one reported.
  for (std::size_t begin = 0; begin < unprobed.size(); begin += kProbesAtOnce) {
    const std::size_t end = std::min(unprobed.size(), begin + kProbesAtOnce);
    std::vector<std::future<Result<SoundFile>>> probes;
    for (std::size_t i = begin; i < end; ++i)
      probes.push_back(std::async(std::launch::async, [&path = unprobed[i]] { return probe_sound_file(path); }));
    for (std::size_t i = begin; i < end; ++i) {
      auto probed = probes[i - begin].get();
      if (!probed) return fail(std::move(probed.error()));
      in.sound_files.emplace(unprobed[i], *probed);
    }
  }
  return {};
}

}  // namespace tapeloom
