/*
 * Binds the JSON member names of a sound-effect entry to its struct fields, and reads a whole list
 * of entries through that table.
 */
#include "core/sfx_manifest.hpp"

namespace tapeloom {

const RecordSpec<SfxManifestEntry>& RecordTraits<SfxManifestEntry>::spec() {
  using E = SfxManifestEntry;
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const RecordSpec<E> s{"SfxManifestEntry",
                               {
                                   member("verb", &E::verb),
                                   member("path", &E::path),
                                   member("duration_ms", &E::duration_ms),
                                   member("volume", &E::volume),
                                   member("variation_pitch", &E::variation_pitch),
                                   member("variation_gain", &E::variation_gain),
                                   member("type_ms_per_char", &E::type_ms_per_char, Sort::optional_default_unset),
                               }};
  return s;
}

Result<std::vector<SfxManifestEntry>> deserialize_sfx_manifest_entry_content(const JsonValue& value) {
  // Collected mode, the same mode in which the tagged reader reads a kind's own members.
  return read_json<std::vector<SfxManifestEntry>>(value, ReadMode::collected);
}

}  // namespace tapeloom
