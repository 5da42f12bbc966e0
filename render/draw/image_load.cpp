/*
 * Decodes an image file or memory buffer into an RGBA canvas through libwebp, libtiff or
 * stb_image. The loader vets the file, reads it whole and passes the bytes on to be matched by
 * signature to a decoder. Each decoder takes the dimensions from the header and checks them before
 * allocating the canvas, so a tiny file that claims a huge picture fails early. Failures travel
 * back as results whose message carries the image's name.
 */
#include "render/draw/image_load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

namespace tapeloom {
namespace {

// Files bigger than this cannot hold a picture within the pixel limit in any
// format we read (an uncompressed 2^27-pixel BMP is 512 MiB).
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{600} << 20;

// Takes 64-bit values so that the product of two 32-bit sides cannot wrap. A negative int cast by
// a caller turns into a huge number and fails the side limit.
Status check_dimensions(std::uint64_t w, std::uint64_t h, const std::string& name) {
  if (w == 0 || h == 0) return fail(fmt::format("{}: image has no pixels", name));
  if (w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels) {
    return fail(fmt::format("{}: image of {}x{} pixels is too large (at most {} pixels a side and {} pixels)", name, w,
                            h, kMaxImageSide, kMaxImagePixels));
  }
  return {};
}

bool is_webp(const std::uint8_t* d, std::size_t n) {
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are not compared.
  return n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0;
}
bool is_tiff(const std::uint8_t* d, std::size_t n) {
  // The first two letters give the file's byte order, and the number 42 follows in that order: 2A
  // 00 after II, 00 2A after MM.
  return n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                    (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

Result<Canvas> decode_webp(const std::uint8_t* data, std::size_t size, const std::string& name) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data, size, &w, &h)) return fail(fmt::format("{}: corrupt WebP image", name));
  if (auto st = check_dimensions(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), name); !st)
    return fail(std::move(st.error()));
  auto out = Canvas::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  if (!out) return out;
  // Decodes straight into the canvas; libwebp gets the buffer size and stride, and returns null on
  // failure.
  if (!WebPDecodeRGBAInto(data, size, out->pixels.data(), out->pixels.size(), static_cast<int>(out->stride())))
    return fail(fmt::format("{}: corrupt WebP image", name));
  return out;
}

// libtiff reads from memory through these callbacks.
struct TiffMemory {
  // Borrowed from the caller of decode_tiff, hence the close and unmap callbacks that release
  // nothing.
  const std::uint8_t* data;
  toff_t size;
  // May lie beyond size after a seek; tiff_read then returns 0.
  toff_t pos;
};
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  if (n < 0 || m->pos >= m->size) return 0;
  // Clamped to what is left: with size 100 and pos 90, a request for 20 copies 10, and the short
  // count tells libtiff the data ended.
  const toff_t take = std::min<toff_t>(static_cast<toff_t>(n), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, take);
  m->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  // toff_t is unsigned, so a backward seek arrives as a wrapped value and the addition wraps it
  // back: SEEK_END with -10 on 100 bytes gives 90.
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
// Returning 0 declines memory mapping, so libtiff goes through tiff_read.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

void tiff_quiet(const char*, const char*, va_list) {}

Result<Canvas> decode_tiff(const std::uint8_t* data, std::size_t size, const std::string& name) {
  // libtiff reports through process-wide handlers; keep it from printing.
  TIFFSetErrorHandler(tiff_quiet);
  TIFFSetWarningHandler(tiff_quiet);
  // Declared before the TIFF handle so that it is destroyed after it; TIFFClose may still call
  // back with this pointer.
  TiffMemory mem{data, size, 0};
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpen(name.c_str(), "rm", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                     tiff_unmap),
      TIFFClose);
  if (!tif) return fail(fmt::format("{}: corrupt TIFF image", name));
  // Zero to start with, so a file lacking either tag is refused below as having no pixels.
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  if (auto st = check_dimensions(w, h, name); !st) return fail(std::move(st.error()));
  auto out = Canvas::create(w, h);
  if (!out) return out;
  // ABGR words in host order are the bytes R, G, B, A on little-endian hosts.
  auto* raster = reinterpret_cast<std::uint32_t*>(out->pixels.data());
  // Asks for the top row first, since libtiff's plain RGBA read puts the bottom row first. The
  // final 0 tells it to carry on after a read error instead of stopping.
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster, ORIENTATION_TOPLEFT, 0))
    return fail(fmt::format("{}: corrupt TIFF image", name));
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      // The conversion is in place, so the word is copied out before its four bytes are
      // overwritten.
      const std::uint32_t v = raster[i];
      write_pixel(out->pixels.data() + i * 4, rgba_word(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v), TIFFGetA(v)));
    }
  }
  return out;
}

Result<Canvas> decode_stb(const std::uint8_t* data, std::size_t size, const std::string& name) {
  // stb_image takes the length as an int.
  if (size > static_cast<std::size_t>(INT32_MAX)) return fail(fmt::format("{}: file too large", name));
  const int len = static_cast<int>(size);
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &channels))
    return fail(fmt::format("{}: unsupported or corrupt image ({})", name, stbi_failure_reason()));
  if (auto st = check_dimensions(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), name); !st)
    return fail(std::move(st.error()));
  // The 4 forces RGBA output, while channels receives the file's own count. The buffer belongs to
  // stb_image, and the deleter frees it on the early returns too.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, len, &w, &h, &channels, 4),
                                                   stbi_image_free);
  if (!pixels) return fail(fmt::format("{}: corrupt image ({})", name, stbi_failure_reason()));
  auto out = Canvas::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  if (!out) return out;
  std::memcpy(out->pixels.data(), pixels.get(), out->pixels.size());
  return out;
}

}  // namespace

// Anything without a WebP or TIFF signature, including a buffer too short to hold one, goes to
// stb_image, which does its own format detection and supplies the error text.
Result<Canvas> decode_image_rgba(const std::uint8_t* data, std::size_t size, const std::string& name) {
  if (is_webp(data, size)) return decode_webp(data, size, name);
  if (is_tiff(data, size)) return decode_tiff(data, size, name);
  return decode_stb(data, size, name);
}

Result<Canvas> load_image_rgba(const std::filesystem::path& path) {
  const std::string name = path.string();
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(Error::sys(fmt::format("cannot open {}", name), errno));
  // Closes the descriptor on each return path below.
  std::unique_ptr<int, void (*)(int*)> guard(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  // Queries the open descriptor, not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(Error::sys(fmt::format("cannot stat {}", name), errno));
  // Also needed for the size: st_size is a byte count to rely on for a regular file, not for a
  // pipe or device.
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", name));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    return fail(fmt::format("{}: file of {} bytes is too large for an image", name, st.st_size));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read may deliver less than asked, so it repeats until the buffer is full. Bytes appended after
  // the fstat are ignored.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    // A signal interrupted the call before data arrived; retry it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::sys(fmt::format("cannot read {}", name), errno));
    // The file shrank after the fstat; the resize below drops the unread tail so that decoders do
    // not see its zeros.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (bytes.empty()) return fail(fmt::format("{}: empty file", name));
  return decode_image_rgba(bytes.data(), bytes.size(), name);
}

}  // namespace tapeloom
