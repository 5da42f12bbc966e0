#pragma once
// Separable convolution resampling of RGBA images, and pasting an enlarged
// image of which only a part lands on the canvas.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "render/draw/canvas.hpp"
#include "render/draw/row_bands.hpp"
#include "render/draw/row_versions.hpp"
#include "render/draw/shapes.hpp"

namespace tapeloom {

// Kernels with their support radius: Box 0.5, Bilinear 1, Hamming 1,
// Catmull-Rom 2, Mitchell 2, Gaussian 3, Lanczos3 3. When shrinking, the
// support widens by the shrink factor.
enum class ResampleFilter : std::uint8_t { box, bilinear, hamming, catmull_rom, mitchell, gaussian, lanczos3 };

// alpha_weighted: colour channels are multiplied by alpha before filtering
// and divided by the filtered alpha afterwards, so transparent pixels lend no
// colour. straight: all four channels are filtered alike. Both give the same
// result on opaque images.
enum class AlphaHandling : std::uint8_t { alpha_weighted, straight };

// Where the samples of one axis of a resampled image fall on the source:
// target sample o (counted from 0) is centred on source position
// (o + 0.5) × scale + offset, in source pixels (pixel i spans [i, i + 1)). A
// fractional offset places the picture between whole pixels.
struct AxisMap {
  double scale = 1;   // source pixels per target pixel
  double offset = 0;  // source position of the target's left (top) edge
  bool operator==(const AxisMap&) const = default;
};

// A resampler that keeps its filter tables and scratch buffers between calls,
// so that resizing frames of the same sizes again allocates nothing. One per
// thread; not shareable.
class Resizer {
 public:
  // Resamples `source` into all of `dest` (dest's width and height are the
  // target size). Returns whether every source pixel was opaque (then so is
  // every result pixel). An empty source or target leaves dest transparent.
  // With `bands`, rows are resampled in bands on its threads (same result).
  bool resize(ImageView source, Canvas& dest, ResampleFilter filter,
              AlphaHandling alpha = AlphaHandling::alpha_weighted, RowBands* bands = nullptr);

  // The window (x, y, dest.width, dest.height) of `source` resampled to
  // full_width x full_height: the same pixels as resizing to the full size and
  // cropping, at a cost that follows the window and the source pixels under
  // it, not the full size. The window must lie inside the full size.
  bool resize_window(ImageView source, std::uint32_t full_width, std::uint32_t full_height, std::uint32_t x,
                     std::uint32_t y, Canvas& dest, ResampleFilter filter,
                     AlphaHandling alpha = AlphaHandling::alpha_weighted, RowBands* bands = nullptr);

  // `source` sampled into all of `dest` where `x` and `y` place each target
  // sample; the filter widens when a map shrinks. Taps beyond the source's
  // edges are left out and the rest weighted up, as at any resize's edge.
  // The cost follows `dest` and the source pixels under it.
  bool resize_mapped(ImageView source, Canvas& dest, AxisMap x, AxisMap y, ResampleFilter filter,
                     AlphaHandling alpha = AlphaHandling::alpha_weighted, RowBands* bands = nullptr);

 private:
  // Contributions of the source samples to each target sample along one axis.
  struct Taps {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    std::uint32_t begin = 0;             // first target sample held; `first` has one entry per held sample
    ResampleFilter filter = ResampleFilter::box;
    double scale = 0, offset = 0;        // sample o is centred on (o + begin + 0.5) × scale + offset
    std::uint32_t stride = 0;            // coefficients per target sample, even
    std::vector<std::uint32_t> first;    // first source sample of each target sample
    std::vector<std::uint32_t> count;    // number of source samples
    std::vector<std::int16_t> coeffs;    // out * stride, fixed point
    // The same for the row kernel, which takes target samples in pairs
    // (2p, 2p + 1) and taps in groups of four, `groups` of them for every
    // pair, and with `tail` two more: per pair and group, 32 coefficients,
    // the multipliers of taps 4g and 4g + 1 (each pair of them four times
    // over, first sample then second), then those of taps 4g + 2 and 4g + 3
    // alike; the tail has the first 16 of these only.
    // Made for a table's first row pass on a processor with AVX2, hence
    // mutable; compute starts it again.
    mutable std::uint32_t groups = 0;
    mutable bool tail = false;
    mutable std::vector<std::int16_t> paired;
    mutable bool paired_ready = false;
  };
  // The tables for one axis, from a small cache: a frame of a zoomed camera
  // resizes three pictures, each to its own size, both ways.
  // Windows hold the target samples [begin, begin + count) only.
  const Taps& taps_for(std::uint32_t in, std::uint32_t out, ResampleFilter filter, std::uint32_t begin = 0,
                       std::uint32_t count = 0);
  // `count` target samples placed by `map` on a source axis of `in` samples.
  const Taps& taps_mapped(std::uint32_t in, std::uint32_t count, AxisMap map, ResampleFilter filter);
  const Taps& lookup(std::span<Taps> tables, std::span<std::uint64_t> used, std::uint32_t in, std::uint32_t out,
                     ResampleFilter filter, std::uint32_t begin, std::uint32_t count, double scale, double offset);
  void compute(Taps& taps, std::uint32_t in, std::uint32_t out, std::uint32_t begin, std::uint32_t count,
               double scale, double offset, ResampleFilter filter);
  // The source rows and columns that h and v reach, resampled into dest.
  bool resize_taps(ImageView source, const Taps& h, const Taps& v, Canvas& dest, AlphaHandling alpha,
                   RowBands* bands);
  friend class FrameResizer;

  static constexpr std::size_t kCachedTables = 8;
  std::array<Taps, kCachedTables> tables_;
  std::array<std::uint64_t, kCachedTables> last_used_{};
  // Mapped tables apart: a gliding camera needs new ones every frame, and
  // with their own two slots (each resize asks for its rows, then its
  // columns) each slot keeps its role and its buffers stop growing.
  static constexpr std::size_t kMappedTables = 2;
  std::array<Taps, kMappedTables> mapped_;
  std::array<std::uint64_t, kMappedTables> mapped_used_{};
  std::uint64_t clock_ = 0;
  std::vector<double> weights_;             // scratch of compute
  std::vector<std::uint8_t> weighted_;      // alpha-premultiplied copy of the source
  std::vector<std::uint8_t> intermediate_;  // after the horizontal pass
  std::vector<std::uint32_t> window_first_; // a window's first source columns, relative to its crop
};

// Resizes the successive frames of one moving picture (a captured page) to
// the same size with the same filter, redoing only what changed: a source
// row equal to the previous frame's keeps its horizontal pass, and an output
// row none of whose source rows within the filter's reach changed keeps its
// value in `dest`. Browser frames are mostly still, so most rows are kept.
// The result is byte for byte the one Resizer::resize gives (alpha
// weighted). `dest` must hold the previous call's result untouched; another
// buffer, size or filter starts afresh. One per picture and thread.
class FrameResizer {
 public:
  // Same contract as Resizer::resize; the opacity of unchanged rows is
  // remembered, not scanned again. With `versions` (one per source row, of
  // a picture kept across frames) the rows that changed are known and not
  // compared.
  bool resize(ImageView source, Canvas& dest, ResampleFilter filter, RowBands* bands = nullptr,
              RowVersions versions = {});
  // The same with each target sample placed by `x` and `y` (Resizer::
  // resize_mapped); rows are kept only while the maps stay the same.
  bool resize(ImageView source, Canvas& dest, AxisMap x, AxisMap y, ResampleFilter filter,
              RowBands* bands = nullptr, RowVersions versions = {});
  // The next call recomputes every row.
  void forget() { valid_ = false; }

 private:
  Resizer resizer_;                    // the filter tables
  std::vector<std::uint8_t> previous_;  // the previous source, rows without gaps; not kept with versions
  std::vector<std::uint8_t> weighted_;  // the source rows, alpha premultiplied where not opaque
  std::vector<std::uint8_t> rows_;      // after the horizontal pass
  std::vector<std::uint8_t> changed_;   // per source row: differs from the previous frame
  std::vector<std::uint8_t> opaque_;    // per source row: every alpha is 255
  std::uint32_t in_w_ = 0, in_h_ = 0, out_w_ = 0, out_h_ = 0;
  ResampleFilter filter_ = ResampleFilter::box;
  std::optional<std::pair<AxisMap, AxisMap>> maps_;  // of the previous call; none: the plain resize
  const std::uint8_t* dest_ = nullptr;
  bool valid_ = false;
  bool versioned_ = false;     // the previous call had versions (previous_ is stale)
  std::uint64_t seen_ = 0;     // their serial
  // Where the previous source lay: versions name rows of one picture, so
  // another place (a crop that moved) starts afresh.
  const std::uint8_t* source_ = nullptr;
  std::size_t source_stride_ = 0;

  bool run(ImageView source, Canvas& dest, const std::optional<std::pair<AxisMap, AxisMap>>& maps,
           ResampleFilter filter, RowBands* bands, RowVersions versions);
};

// The resampled image of width x height. Never fails: a size that cannot be
// allocated gives an empty image; an empty source or target gives a
// transparent image of the requested size.
Canvas resize_rgba(ImageView source, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                   AlphaHandling alpha = AlphaHandling::alpha_weighted);

// Draws `source` scaled to width x height with its top-left corner at canvas
// position (x, y), source-over blended and clipped. When the scaled image
// reaches beyond the canvas only the visible part (plus a two-pixel margin) is
// resampled. `resizer` and `scratch` are the caller's reusable buffers.
void paste_scaled_clipped(ImageView source, std::uint32_t width, std::uint32_t height, std::int64_t x,
                          std::int64_t y, Canvas& canvas, ResampleFilter filter, Resizer& resizer,
                          Canvas& scratch, RowBands* bands = nullptr);

// paste_scaled_clipped in two steps, for the successive frames of one
// picture and a caller that wants to know what the paste will cover before
// it draws what lies under it:
//
//   const ScaledPiece piece = resample_scaled_clipped(source, w, h, x, y, canvas.width, canvas.height,
//                                                     filter, resizer, scratch);
//   ... draw under it; with piece.opaque, whatever lies in
//   ... (piece.x, piece.y, scratch.width, scratch.height) is overwritten
//   place_scaled_piece(canvas, scratch, piece);
//
// gives the pixels paste_scaled_clipped gives.
struct ScaledPiece {
  std::int64_t x = 0, y = 0;  // where the resampled piece's top-left corner lands on the canvas
  bool drawn = false;         // false: nothing lands on the canvas (or scratch could not be allocated)
  bool opaque = false;        // every pixel of the piece is opaque: it is copied, not blended
};
// Resamples into `scratch` the part of `source` scaled to width x height at
// (x, y) that lands on a canvas of canvas_width x canvas_height. While the
// camera holds still, rows whose source did not change keep their resampled
// value, so `scratch` must be kept for this use alone.
ScaledPiece resample_scaled_clipped(ImageView source, std::uint32_t width, std::uint32_t height, std::int64_t x,
                                    std::int64_t y, std::uint32_t canvas_width, std::uint32_t canvas_height,
                                    ResampleFilter filter, FrameResizer& resizer, Canvas& scratch,
                                    RowBands* bands = nullptr, RowVersions versions = {});
// The same with a plain Resizer, every row resampled afresh (for a picture
// the caller blends itself).
ScaledPiece resample_scaled_clipped(ImageView source, std::uint32_t width, std::uint32_t height, std::int64_t x,
                                    std::int64_t y, std::uint32_t canvas_width, std::uint32_t canvas_height,
                                    ResampleFilter filter, Resizer& resizer, Canvas& scratch,
                                    RowBands* bands = nullptr);
// Copies (opaque) or blends the resampled piece onto the canvas, clipped.
void place_scaled_piece(Canvas& canvas, ImageView piece, const ScaledPiece& where);

// A picture's exact place on the canvas, in canvas pixels, fractions
// allowed: a camera gliding across the page moves it by a little every frame.
struct PlacedRect {
  double x = 0, y = 0, width = 0, height = 0;
};
// resample_scaled_clipped for a picture at a fractional place: the pixels of
// `area` (whole canvas pixels; the part on the canvas is drawn) take the
// picture where their centres fall on it. Rows are kept, as there, while the
// place holds still.
ScaledPiece resample_placed(ImageView source, const PlacedRect& place, const PixelRect& area,
                            std::uint32_t canvas_width, std::uint32_t canvas_height, ResampleFilter filter,
                            FrameResizer& resizer, Canvas& scratch, RowBands* bands = nullptr,
                            RowVersions versions = {});
// paste_scaled_clipped for a picture at a fractional place (see above).
void paste_placed(ImageView source, const PlacedRect& place, const PixelRect& area, Canvas& canvas,
                  ResampleFilter filter, Resizer& resizer, Canvas& scratch, RowBands* bands = nullptr);

}  // namespace tapeloom
