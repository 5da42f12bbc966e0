#include "cli/record/cue_records.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/status_bar_bg.hpp"
#include "core/text.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kTarget = "tapeloom::parallel";

// NaN (a position over a page of no size) becomes 0.
double clamp01(double v) {
  if (!(v > 0.0)) return 0.0;
  return v < 1.0 ? v : 1.0;
}
Vec2 clamped(Vec2 v) { return {clamp01(v.x), clamp01(v.y)}; }

struct Conversion {
  const CueSession& s;
  std::uint64_t frame(std::uint64_t timestamp_ms) const { return frame_for_ms(timestamp_ms, s.fps); }
  double page_x(double x) const { return clamp01(x / s.page_width); }
  double page_y(double y) const { return clamp01(y / s.page_height); }

  // A cue that carries its record: the record, stamped with its frame.
  template <class Record>
  MetadataEvent operator()(const client::Cue<Record>& c) const {
    Record r = c.record;
    if constexpr (FramedRecord<Record>) r.frame = frame(c.timestamp_ms);
    return r;
  }

  // The real conversions.
  MetadataEvent operator()(const client::Action& c) const {
    events::Action r{.frame = frame(c.timestamp_ms), .action = c.action, .selector = c.selector, .value = c.value};
    if (c.x) r.x = page_x(*c.x);
    if (c.y) r.y = page_y(*c.y);
    r.cursor_style = c.cursor_style;
    return r;
  }
  MetadataEvent operator()(const client::StatusBarColor& c) const {
    events::StatusBarColor r{.frame = frame(c.timestamp_ms)};
    // "auto", "off" and unreadable texts leave the colour out.
    if (auto bg = parse_status_bar_bg(c.value); bg && bg->kind == StatusBarBg::Kind::color) {
      r.color = events::Rgba8{bg->r, bg->g, bg->b, bg->a};
    }
    return r;
  }
  MetadataEvent operator()(const client::CaretMove& c) const {
    // Already fractions of the page: clamped, not scaled.
    return events::CaretMove{frame(c.timestamp_ms), clamp01(c.x), clamp01(c.y), c.timestamp_ms};
  }
  MetadataEvent operator()(const client::ScrollGesture& c) const {
    // Scaled by the larger component first, so deltas near the largest
    // double give a finite direction; the speed saturates there.
    const double larger = std::max(std::abs(c.dx), std::abs(c.dy));
    const double ux = larger > 0 ? c.dx / larger : 0.0;
    const double uy = larger > 0 ? c.dy / larger : 0.0;
    const double unit = std::sqrt(ux * ux + uy * uy);
    const double speed = std::min(larger * unit, std::numeric_limits<double>::max());
    const bool still = speed < 0.000001;
    return events::ScrollGesture{.frame = frame(c.timestamp_ms),
                                 .x = page_x(c.x),
                                 .y = page_y(c.y),
                                 .dir_x = still ? 0.0 : ux / unit,
                                 .dir_y = still ? 1.0 : uy / unit,
                                 .speed = speed,
                                 .wall_ms = c.timestamp_ms};
  }
  MetadataEvent operator()(const client::Drag& c) const {
    return events::Drag{frame(c.timestamp_ms), clamped(c.from), clamped(c.to), c.duration_ms,
                        c.easing,              c.cursor,        c.cursor_stops, c.timestamp_ms};
  }
  MetadataEvent operator()(const client::DropFile& c) const {
    return events::DropFile{frame(c.timestamp_ms), c.start,     c.target,   c.style,       c.files,
                            c.duration_ms,         c.easing,    c.settle_ms, c.timestamp_ms};
  }
};

template <class T>
constexpr bool is_session_control =
    std::is_same_v<T, client::Start> || std::is_same_v<T, client::Stop> || std::is_same_v<T, client::Abort>;

// Kinds whose cues for a session that is not open are dropped without a line:
// they come in bursts while the page is used.
bool is_silent_when_unknown(std::string_view tag) {
  for (std::string_view t : {"caret_move", "cursor_hidden", "cursor_visible", "scroll_gesture", "drag", "drop_file"}) {
    if (t == tag) return true;
  }
  return false;
}

// "follow_cursor_start" -> "FollowCursorStart".
std::string camel_case(std::string_view tag) {
  std::string out;
  bool upper = true;
  for (char c : tag) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

std::string_view framing_name(Framing f) {
  switch (f) {
    case Framing::super_close_up: return "SuperCloseUp";
    case Framing::close_up: return "CloseUp";
    case Framing::medium: return "Medium";
    case Framing::wide: return "Wide";
    case Framing::cover: return "Cover";
    case Framing::contain: return "Contain";
  }
  return "Wide";
}

template <class Camera>
void log_camera_move(std::string_view verb, const std::string& name, std::string_view id, const Camera& r) {
  log_info(kTarget, "Session {} (id={}): {} frame={} framing={} rect=({:.3f},{:.3f},{:.3f},{:.3f})", name, id, verb,
           r.frame, framing_name(r.framing), r.rect.x, r.rect.y, r.rect.w, r.rect.h);
}

void log_conversion(const ActiveSession& session, std::string_view id, const MetadataEvent& record) {
  if (auto* f = std::get_if<events::Frame>(&record)) log_camera_move("frame", session.name(), id, *f);
  else if (auto* z = std::get_if<events::Zoom>(&record)) log_camera_move("zoom", session.name(), id, *z);
  else if (auto* p = std::get_if<events::PauseStart>(&record))
    log_info(kTarget, "Session {} (id={}): pause at frame {}", session.name(), id, p->frame);
  else if (auto* r = std::get_if<events::PauseStop>(&record))
    log_info(kTarget, "Session {} (id={}): resume at frame {}", session.name(), id, r->frame);
}

// How long a resume waits for the capture's first picture taken after it. A
// capture stalled for longer has failed (its start allows 5 s for the first
// frame); the resume then keeps the frame of its time.
constexpr std::chrono::seconds kResumePictureWait{5};
// Cue times beyond this (some 35 years) are no moment of a recording.
constexpr std::uint64_t kLatestMomentMs = std::uint64_t{1} << 40;

// A recording goes on at a resume from the first frame that shows the window
// as it was then. The frames after a stall of the capture are copies of its
// last picture, taken before the stall: timed after the resume, they would
// still show what the paused stretch left out (the element a mask made while
// paused hides from the resume on, as it was before).
std::uint64_t resume_frame(const ActiveSession& session, std::uint64_t timestamp_ms, std::uint64_t frame) {
  const auto zero = session.capture->frame_zero_at();
  if (!zero) return frame;
  const auto moment = *zero + std::chrono::milliseconds(std::min(timestamp_ms, kLatestMomentMs));
  const auto taken =
      session.capture->first_frame_taken_after(moment, std::chrono::steady_clock::now() + kResumePictureWait);
  if (!taken) {
    log_warn(kTarget, "Session {}: no new picture of the window after the resume at frame {}", session.name(), frame);
    return frame;
  }
  return std::max(frame, *taken);
}

const std::string& session_id_of(const ClientMessage& m) {
  return std::visit([](const auto& c) -> const std::string& { return c.session_id; }, m);
}

}  // namespace

std::optional<MetadataEvent> cue_record(const ClientMessage& cue, const CueSession& session) {
  return std::visit(
      [&](const auto& c) -> std::optional<MetadataEvent> {
        if constexpr (is_session_control<std::decay_t<decltype(c)>>) {
          return std::nullopt;
        } else {
          return Conversion{session}(c);
        }
      },
      cue);
}

Error metadata_write_error(const ActiveSession& session, Error cause) {
  return std::move(cause).context("failed to write " + session.dir.dir.metadata_path().string());
}

Status handle_cue(SessionMap& sessions, const ClientMessage& cue) {
  const std::string& id = session_id_of(cue);
  auto it = sessions.find(id);
  if (it == sessions.end()) {
    const std::string_view tag = client_message_tag(cue);
    if (!is_silent_when_unknown(tag))
      log_warn(kTarget, "{} for unknown session_id={} — ignoring", camel_case(tag), quote_value(id));
    return {};
  }
  ActiveSession& session = it->second;
  auto record = cue_record(cue, CueSession{session.fps, session.page_width, session.page_height});
  if (!record) return {};
  if (auto* resume = std::get_if<events::PauseStop>(&*record); resume && session.capture)
    resume->frame = resume_frame(session, std::get<client::Resume>(cue).timestamp_ms, resume->frame);
  log_conversion(session, id, *record);
  if (session.metadata_error) return {};
  auto line = metadata_line(*record);
  if (!line) {
    log_warn(kTarget, "{} for session_id={} cannot be recorded — ignoring: {}", camel_case(client_message_tag(cue)),
             id, line.error().chain());
    return {};
  }
  if (auto s = session.writer.append(*line); !s) {
    session.metadata_error = metadata_write_error(session, std::move(s.error()));
  }
  return {};
}

}  // namespace tapeloom
