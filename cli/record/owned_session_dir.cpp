#include "cli/record/owned_session_dir.hpp"

#include <system_error>

namespace tapeloom {
namespace {

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

Result<OwnedSessionDir> create_owned_session_dir(const std::filesystem::path& run_dir, std::string_view name) {
  OwnedSessionDir owned;
  const std::filesystem::path path = run_dir / std::string(name);
  const bool valid = is_valid_session_name(name);
  owned.created_dir = !(valid && path_exists(path));
  owned.created_chrome = !(valid && path_exists(path / kChromeDirName));
  owned.created_output = !(valid && path_exists(path / kOutputDirName));
  auto dir = SessionDir::create(run_dir, name);
  if (!dir) return fail(std::move(dir.error()));
  owned.dir = std::move(*dir);
  return owned;
}

void remove_session_files(const OwnedSessionDir& session) {
  std::error_code ec;
  const SessionDir& d = session.dir;
  if (session.created_dir) {
    std::filesystem::remove_all(d.path, ec);
    return;
  }
  for (const auto& file : {d.metadata_path(), d.intermediate_path(), d.video_only_path(), d.output_video_path(),
                           d.subtitles_path()}) {
    std::filesystem::remove(file, ec);
  }
  if (session.created_chrome) std::filesystem::remove_all(d.chrome_dir(), ec);
  if (session.created_output) std::filesystem::remove_all(d.output_dir(), ec);
}

}  // namespace tapeloom
