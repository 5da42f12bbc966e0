/*
 * Turns a session name into a directory tree on disk and into the paths of its output files. The
 * name is checked before anything is joined or created, so a rejected name leaves the disk
 * untouched. Both output paths are rebuilt from the stored name on each call.
 */
#include "core/session_dir.hpp"

#include <system_error>

namespace tapeloom {

bool is_valid_session_name(std::string_view name) {
  if (name.empty() || name == ".") return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  // Matches anywhere, so "a..b" is refused as well as "..".
  if (name.find("..") != std::string_view::npos) return false;
  // Unsigned, so UTF-8 bytes from 0x80 up don't turn negative and fail the control-character test.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

namespace {

// mkdir -p with mode 0777 (less the umask); an existing directory is fine.
std::error_code make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec && !std::filesystem::is_directory(dir, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  return ec;
}

// Appends instead of replacing an extension: "take.1" becomes "take.1.mp4", not "take.mp4".
std::string with_stem(std::string_view name, std::string_view extension) {
  std::string file(name);
  file += extension;
  return file;
}

}  // namespace

Result<SessionDir> SessionDir::create(const std::filesystem::path& sessions_dir, std::string_view name) {
  if (!is_valid_session_name(name)) return fail(std::string(kInvalidSessionNameText));
  SessionDir dir{.name = std::string(name), .path = sessions_dir / std::string(name)};
  if (auto ec = make_dirs(dir.path)) {
    return fail(Error::sys("failed to create session dir: " + dir.path.string(), ec.value()));
  }
  for (auto sub : {kChromeDirName, kOutputDirName}) {
    if (auto ec = make_dirs(dir.path / sub)) return fail(Error::msg(ec.message()));
  }
  return dir;
}

std::filesystem::path SessionDir::output_video_path() const {
  return output_dir() / with_stem(name, kVideoExtension);
}

std::filesystem::path SessionDir::subtitles_path() const {
  return output_dir() / with_stem(name, kSubtitlesExtension);
}

}  // namespace tapeloom
