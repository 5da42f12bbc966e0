#pragma once
// One tick's grab of a redirected window: reads the window's off-screen
// pixmap (through MIT-SHM when the server offers it, else with GetImage) and
// gives its rows as blue, green, red and one more byte. A buffer is reused
// only once no copy of the frame that was read into it is left, so frames
// queued for the encoder stay intact while the next ones are read.
//
// The pixmap is named once and kept while the window keeps it: the server
// gives a window a new pixmap when it is resized, unmapped or mapped again,
// so the grabber watches the window's structure events and names the pixmap
// afresh after any of them, or after a read that failed. A grab is then one
// request and one round trip. The grabber reads its connection's events: one
// grabber per connection.
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "capture/platform/linux/x11_connection.hpp"
#include "core/error.hpp"

namespace tapeloom {

// One grabbed frame: blue, green, red and a fourth byte per pixel, rows top
// to bottom without gaps. The fourth byte carries nothing: it is what the
// server left there for the common 24-bit layout, and 255 for the others.
// Width and height are even and at least 2; stride is 4 x width. The pixels
// belong to the grabber: they stay valid while any copy of the frame is
// alive, and no longer than the grabber.
struct CapturedFrame {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::shared_ptr<const void> hold;  // keeps the grabber from reading into `pixels` again
  std::uint64_t serial = 0;          // the grabber's count of frames, from 1: copies share it
};

class FrameGrabber {
 public:
  // `conn` must outlive the grabber. MIT-SHM is used when `allow_shm` is
  // set and the server offers it and accepts our segments.
  FrameGrabber(const X11Connection& conn, xcb_window_t window, bool allow_shm = true);
  ~FrameGrabber();
  FrameGrabber(const FrameGrabber&) = delete;
  FrameGrabber& operator=(const FrameGrabber&) = delete;

  // The window's current contents, its odd last column and row left out.
  Result<CapturedFrame> grab_frame();
  bool uses_shm() const { return shm_; }

 private:
  struct ShmSegment {
    xcb_shm_seg_t seg = 0;
    int shmid = -1;
    std::uint8_t* addr = nullptr;
    std::size_t size = 0;
  };
  struct Slot {
    ShmSegment shm;
    std::vector<std::uint8_t> pixels;
  };

  void note_window_changes();
  Status name_pixmap();
  void release_pixmap();
  Status ensure_segment(ShmSegment& shm, std::size_t size);
  void release_segment(ShmSegment& shm);
  std::shared_ptr<Slot> free_slot();

  const X11Connection& conn_;
  xcb_window_t window_;
  bool shm_ = false;
  xcb_pixmap_t pixmap_ = 0;  // the window's named pixmap; 0 when it must be named afresh
  std::uint32_t width_ = 0;  // the pixmap's size rounded down to even, while named
  std::uint32_t height_ = 0;
  const xcb_visualtype_t* visual_ = nullptr;  // the window's visual, looked up once; owned by the setup
  std::uint64_t grabbed_ = 0;
  // A slot is free when only this list holds it. Frames may be released on
  // another thread; as many slots are made as frames are held at once.
  std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace tapeloom
