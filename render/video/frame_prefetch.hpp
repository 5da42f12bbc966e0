#pragma once
// Decoding ahead: a thread of its own reads the decoder's frames into a
// small ring of buffers while the render thread composes, so the ffmpeg
// decoding child never waits for the renderer. Frames come out in decoder
// order, as they come over (VideoDecoder::read_wire).
#include <cstddef>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "render/video/decoder.hpp"

namespace tapeloom {

class FramePrefetch {
 public:
  // `decoder` must outlive this object and not be used by anyone else
  // meanwhile. Allocates `depth` frame buffers, once.
  static Result<std::unique_ptr<FramePrefetch>> start(VideoDecoder& decoder, std::size_t depth = 2);
  // Stops reading and joins the thread.
  ~FramePrefetch();
  FramePrefetch(const FramePrefetch&) = delete;
  FramePrefetch& operator=(const FramePrefetch&) = delete;

  // The next frame's wire_bytes(), valid until the following call; empty at
  // the end of the video; the decoder's error when a read failed.
  Result<std::span<std::uint8_t>> next();

 private:
  FramePrefetch(VideoDecoder& decoder, std::size_t depth);
  void run();  // the reading thread

  VideoDecoder& decoder_;  // used only by the reading thread once started
  std::vector<std::vector<std::uint8_t>> slots_;
  Channel<std::size_t> free_;             // slots the reader may fill
  Channel<Result<std::size_t>> filled_;   // filled slots in frame order, or the read error; closed at the end
  std::optional<std::size_t> held_;       // the slot the caller is looking at
  std::thread thread_;
};

}  // namespace tapeloom
