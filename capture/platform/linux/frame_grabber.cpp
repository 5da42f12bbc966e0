#include "capture/platform/linux/frame_grabber.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "capture/platform/linux/pixel_format.hpp"

namespace tapeloom {
namespace {

// The image data of one grab: in a shared-memory segment or in a reply.
struct ImageReply {
  std::uint8_t depth = 0;
  std::span<const std::uint8_t> data;
  XcbPtr<xcb_get_image_reply_t> core;  // keeps `data` alive on the GetImage path
};

}  // namespace

FrameGrabber::FrameGrabber(const X11Connection& conn, xcb_window_t window, bool allow_shm)
    : conn_(conn), window_(window) {
  xcb_connection_t* c = conn_.get();
  // Replaces this client's event selection on the window; the capture
  // thread's own connection selects nothing else there. A window that does
  // not exist answers with an error that the first naming reports.
  const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, window_, XCB_CW_EVENT_MASK, &events);
  if (!allow_shm) return;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
  if (!ext || !ext->present) return;
  XcbPtr<xcb_shm_query_version_reply_t> version(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  shm_ = version != nullptr;
}

FrameGrabber::~FrameGrabber() {
  release_pixmap();
  for (auto& s : slots_) release_segment(s->shm);
  xcb_flush(conn_.get());
}

std::shared_ptr<FrameGrabber::Slot> FrameGrabber::free_slot() {
  for (auto& s : slots_) {
    if (s.use_count() == 1) {
      // Pairs with the release of the last frame copy on another thread: its
      // reads of the pixels are done before we write into them.
      std::atomic_thread_fence(std::memory_order_acquire);
      return s;
    }
  }
  return slots_.emplace_back(std::make_shared<Slot>());
}

void FrameGrabber::release_segment(ShmSegment& shm) {
  if (!shm.addr) return;
  xcb_shm_detach(conn_.get(), shm.seg);
  ::shmdt(shm.addr);
  shm = ShmSegment{};
}

Status FrameGrabber::ensure_segment(ShmSegment& shm, std::size_t size) {
  if (shm.addr && shm.size >= size) return {};
  release_segment(shm);
  int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return fail(Error::sys("shmget", errno));
  void* addr = ::shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    int e = errno;
    ::shmctl(id, IPC_RMID, nullptr);
    return fail(Error::sys("shmat", e));
  }
  auto seg = conn_.new_id();
  if (!seg) {
    ::shmdt(addr);
    ::shmctl(id, IPC_RMID, nullptr);
    return fail(std::move(seg.error()));
  }
  XcbPtr<xcb_generic_error_t> err(xcb_request_check(conn_.get(), xcb_shm_attach_checked(conn_.get(), *seg, id, 0)));
  // Marked for removal at once: the segment lives until both sides detach,
  // and nothing is left behind if we die.
  ::shmctl(id, IPC_RMID, nullptr);
  if (err) {
    ::shmdt(addr);
    return fail(x11_error_text(*err));
  }
  shm = ShmSegment{*seg, id, static_cast<std::uint8_t*>(addr), size};
  return {};
}

// Events already received, without waiting: any change of the window's
// structure may have given it a new pixmap.
void FrameGrabber::note_window_changes() {
  while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(conn_.get())}) {
    switch (event->response_type & 0x7f) {
      case XCB_CONFIGURE_NOTIFY:
      case XCB_MAP_NOTIFY:
      case XCB_UNMAP_NOTIFY:
      case XCB_REPARENT_NOTIFY:
      case XCB_DESTROY_NOTIFY:
        release_pixmap();
        break;
      default:  // errors of requests sent without waiting; the next naming meets their cause
        break;
    }
  }
}

void FrameGrabber::release_pixmap() {
  if (pixmap_ == 0) return;
  xcb_free_pixmap(conn_.get(), pixmap_);
  pixmap_ = 0;
}

// Names the window's current pixmap and reads its size (and, the first time,
// the window's visual) in one round trip.
Status FrameGrabber::name_pixmap() {
  xcb_connection_t* c = conn_.get();
  auto pixmap = conn_.new_id();
  if (!pixmap) return fail(std::move(pixmap.error()));
  auto name_cookie = xcb_composite_name_window_pixmap_checked(c, window_, *pixmap);
  xcb_flush(c);
  auto geo_cookie = xcb_get_geometry(c, *pixmap);
  std::optional<xcb_get_window_attributes_cookie_t> attr_cookie;
  if (!visual_) attr_cookie = xcb_get_window_attributes(c, window_);
  if (XcbPtr<xcb_generic_error_t> err{xcb_request_check(c, name_cookie)}) {
    xcb_discard_reply(c, geo_cookie.sequence);
    if (attr_cookie) xcb_discard_reply(c, attr_cookie->sequence);
    return fail(x11_error_text(*err));
  }
  xcb_generic_error_t* raw_err = nullptr;
  XcbPtr<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookie, &raw_err));
  XcbPtr<xcb_generic_error_t> geo_err(raw_err);
  raw_err = nullptr;
  XcbPtr<xcb_get_window_attributes_reply_t> attrs(
      attr_cookie ? xcb_get_window_attributes_reply(c, *attr_cookie, &raw_err) : nullptr);
  XcbPtr<xcb_generic_error_t> attr_err(raw_err);
  if (!geo) {
    xcb_free_pixmap(c, *pixmap);
    return fail(x11_reply_error(conn_, geo_err.get()));
  }
  const std::uint32_t width = geo->width & ~1u;
  const std::uint32_t height = geo->height & ~1u;
  if (width == 0 || height == 0) {
    XcbPtr<xcb_generic_error_t> ignored(xcb_request_check(c, xcb_free_pixmap_checked(c, *pixmap)));
    return fail("empty pixmap from composite");
  }
  if (attr_cookie) {
    if (!attrs) {
      xcb_free_pixmap(c, *pixmap);
      return fail(x11_reply_error(conn_, attr_err.get()));
    }
    visual_ = find_visual(conn_.screen(), attrs->visual);
    if (!visual_) {
      xcb_free_pixmap(c, *pixmap);
      return fail(fmt::format("could not find X11 visual {}", attrs->visual));
    }
  }
  pixmap_ = *pixmap;
  width_ = width;
  height_ = height;
  return {};
}

Result<CapturedFrame> FrameGrabber::grab_frame() {
  xcb_connection_t* c = conn_.get();
  note_window_changes();
  if (pixmap_ == 0) {
    if (auto named = name_pixmap(); !named) return fail(std::move(named.error()));
  }
  const std::uint32_t width = width_;
  const std::uint32_t height = height_;

  std::shared_ptr<Slot> held = free_slot();
  Slot& slot = *held;
  const std::size_t capacity = std::size_t{width} * height * 4;  // no pixmap format is wider than 32 bits
  if (shm_ && !ensure_segment(slot.shm, capacity)) {
    // The server cannot map our segments (remote, or another IPC namespace):
    // GetImage from now on. Other slots' segments may hold frames still in
    // use, so they stay mapped until the grabber goes.
    shm_ = false;
  }

  xcb_shm_get_image_cookie_t shm_cookie{};
  xcb_get_image_cookie_t core_cookie{};
  if (shm_) {
    shm_cookie = xcb_shm_get_image(c, pixmap_, 0, 0, width, height, 0xFFFFFFFF, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                   slot.shm.seg, 0);
  } else {
    core_cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, 0, 0, width, height, 0xFFFFFFFF);
  }

  ImageReply image;
  xcb_generic_error_t* raw_err = nullptr;
  if (shm_) {
    XcbPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, shm_cookie, &raw_err));
    if (reply) {
      image.depth = reply->depth;
      image.data = {slot.shm.addr, std::min<std::size_t>(reply->size, slot.shm.size)};
    }
  } else {
    image.core.reset(xcb_get_image_reply(c, core_cookie, &raw_err));
    if (image.core) {
      image.depth = image.core->depth;
      image.data = {xcb_get_image_data(image.core.get()),
                    static_cast<std::size_t>(xcb_get_image_data_length(image.core.get()))};
    }
  }
  XcbPtr<xcb_generic_error_t> image_err(raw_err);
  if (image.data.data() == nullptr) {
    release_pixmap();  // named afresh by the next grab
    return fail("get_image: " + x11_reply_error(conn_, image_err.get()).text());
  }

  auto format = image_format(conn_.setup(), image.depth, *visual_);
  if (!format) return fail(std::move(format.error()));

  // The common layout is the frame as it stands: in the shared segment, or
  // copied out of the reply. The others are converted.
  std::span<const std::uint8_t> pixels;
  if (format->is_bgrx()) {
    if (image.data.size() < capacity) {
      return fail(fmt::format("X11 image data too short: have {} bytes, need {}", image.data.size(), capacity));
    }
    pixels = image.data.first(capacity);
  }
  if (!shm_ || !format->is_bgrx()) {
    slot.pixels.resize(capacity);
    if (format->is_bgrx()) {
      std::memcpy(slot.pixels.data(), pixels.data(), capacity);
    } else if (auto ok = convert_to_bgra(image.data, *format, width, height, slot.pixels); !ok) {
      return fail(std::move(ok.error()));
    }
    pixels = slot.pixels;
  }
  return CapturedFrame{pixels, width, height, std::size_t{width} * 4, std::move(held), ++grabbed_};
}

}  // namespace tapeloom
