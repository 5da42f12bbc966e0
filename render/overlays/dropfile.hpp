#pragma once
// Drop-file cards: a file dropped onto the page by the script is shown as a
// small card (a thumbnail or document face, an extension badge, stacked cards
// and a count bubble for several files) that travels from a start point to
// the drop target carried by the cursor, settles, and fades out.
//
// Cards are drawn once per session; per frame the active gesture gives one
// relative overlay record, drawn above every overlay layer and under the
// cursor, and a cursor override that the cursor plan applies.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/dropfile_token.hpp"
#include "core/easing.hpp"
#include "core/geometry.hpp"
#include "core/metadata_event.hpp"
#include "render/draw/canvas.hpp"
#include "render/cursor/cursor_track.hpp"
#include "render/draw/font.hpp"
#include "render/overlays/overlay.hpp"

namespace tapeloom {

inline constexpr std::uint32_t kDropCardWidth = 176;
inline constexpr std::uint32_t kDropCardHeight = 210;
// Card width in fractions of the content width.
inline constexpr double kDropCardWidthFraction = 0.085;
// The cursor style that carries the card (the drag hand).
inline constexpr std::uint8_t kDropCursorStyle = 3;

// The opaque badge colour of a file extension (compared ASCII lower-cased):
// blue for text documents, greens for sheets and csv, red for pdf, grey for
// everything else.
std::uint32_t extension_badge_color(std::string_view ext);

// Anti-aliased disc of radius r centred at (146, 30) of the card, blended in
// the RGB of `colour` (its alpha is not used).
void fill_count_bubble(Canvas& card, double r, std::uint32_t colour);

// The 176 x 210 card picture of one drop's files: transparent without files.
// Only the first file's kind, picture and extension are shown; the others
// stack up to two cards behind it and count in the bubble. An image that
// cannot be decoded gets the document face, silently.
Canvas build_dropfile_cards(std::span<const DropFileToken> files, Font& font);

// One drop's motion, built once per session (pure data).
struct DropFileGesture {
  std::optional<Easing> easing;
  std::vector<DropFileToken> files;  // what the card shows
  std::uint64_t start_frame = 0;
  std::uint64_t travel_end = 0;  // start + max(1, frames(duration))
  std::uint64_t settle_end = 0;  // travel end + frames(settle)
  std::uint64_t arrival = 0;     // settle end + frames(200 ms); the card is gone from here on
  Vec2 start;                    // fractions of the content
  Vec2 target;                   // the drop area's centre
  double card_w = 0, card_h = 0; // fractions of the content
  bool materialize = false;      // fades in over the first quarter of the travel
};

// One gesture's card picture and its resampling cache, drawn once per
// session (a per-session asset); gestures that drop the same files share
// both.
struct DropFileCard {
  std::shared_ptr<const Canvas> picture;
  std::shared_ptr<OverlayScaler> scaler;
};

// The card of every gesture, in gesture order; each distinct list of files
// is drawn (its picture decoded) once.
std::vector<DropFileCard> build_dropfile_card_pictures(std::span<const DropFileGesture> gestures, Font& font);

// Where a gesture sends the cursor, for the cursor track: the start point of
// a lift at its frame, and the drop target's centre at the arrival.
struct DropFileWaypoint {
  std::uint64_t frame = 0;
  Vec2 at;
  friend bool operator==(const DropFileWaypoint&, const DropFileWaypoint&) = default;
};

// The session's gestures, in record order, built once.
struct DropFileTrack {
  std::vector<DropFileGesture> gestures;
  std::vector<DropFileWaypoint> waypoints;  // in record order; the cursor track merges and sorts them
};

// One gesture per drop_file record; `fps` is the session's frame rate and
// the output size gives the card its aspect ratio. A record whose start or
// target is not finite or out of range is dropped with a warning.
DropFileTrack build_dropfile_track(std::span<const MetadataEvent> events, std::uint32_t fps,
                                   std::uint32_t output_width, std::uint32_t output_height);

// What the cursor shows while a card is carried: the position in fractions
// of the content, style kDropCursorStyle, visible even when hidden by a cue.
struct DropFileCursor {
  Vec2 position;
  std::uint8_t style = kDropCursorStyle;
};

// The active gesture's card and cursor at output frame `f`.
struct DropFileFrame {
  OverlayDrawRecord card;
  DropFileCursor cursor;
};

// The first gesture in list order with start frame <= f < arrival, as its
// card record (relative, z the largest finite double, rectangle centred on
// the carried point; `cards[i]` is gesture i's picture, none drawn without
// one) and cursor override; none when no card is on screen.
std::optional<DropFileFrame> dropfile_frame(std::span<const DropFileGesture> gestures, std::span<DropFileCard> cards,
                                            std::uint64_t f);

// Puts the cursor where the card is carried, in the drag style and visible
// (even inside a stretch hidden by a cue).
void apply_dropfile_cursor(CursorFrame& cursor, const DropFileCursor& drop);

// The gestures' waypoints in the cursor track's form.
std::vector<CursorWaypoint> dropfile_cursor_waypoints(const DropFileTrack& track);

}  // namespace tapeloom
