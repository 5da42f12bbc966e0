#include "render/camera/caret_path.hpp"

#include <algorithm>

#include "render/remap.hpp"

namespace tapeloom {
namespace {

bool is_follow_cue(const MetadataEvent& e) {
  return std::holds_alternative<events::FollowTypeStart>(e) || std::holds_alternative<events::FollowTypeStop>(e) ||
         std::holds_alternative<events::FollowCursorStart>(e) || std::holds_alternative<events::FollowCursorStop>(e);
}

// One stretch of typing: the frame of the follow cue before it (or none) and
// its samples.
struct Stretch {
  std::optional<std::uint64_t> cue;
  std::vector<CaretSample> samples;
};

}  // namespace

std::vector<CaretSample> follow_caret_path(std::span<const MetadataEvent> events) {
  std::vector<Stretch> stretches(1);
  for (const MetadataEvent& e : events) {
    if (const auto* c = std::get_if<events::CaretMove>(&e)) {
      stretches.back().samples.push_back({c->frame, c->x, c->y});
    } else if (is_follow_cue(e)) {
      if (!stretches.back().samples.empty()) stretches.emplace_back();
      stretches.back().cue = event_frame(e).value_or(0);
    }
  }
  std::vector<CaretSample> path;
  for (const Stretch& s : stretches) {
    if (s.samples.empty()) continue;
    const std::vector<CaretSample> smooth = smooth_path(s.samples, 5);
    if (!path.empty() && s.cue) {
      // Between two stretches the caret jumps at the cue that begins the
      // later one: the earlier rests at its last place until the frame
      // before, the later starts at its first place from the cue's frame.
      const CaretSample rest = path.back();
      const std::uint64_t from = std::max(*s.cue, rest.frame);
      if (from > 0 && from - 1 > rest.frame) path.push_back({from - 1, rest.x, rest.y});
      if (from < smooth.front().frame) path.push_back({from, smooth.front().x, smooth.front().y});
    }
    path.insert(path.end(), smooth.begin(), smooth.end());
  }
  return path;
}

}  // namespace tapeloom
