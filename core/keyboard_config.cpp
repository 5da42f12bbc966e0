/*
 * Pairs each keyboard setting's member name with its struct field, with scale and theme marked as
 * defaulted.
 */
#include "core/keyboard_config.hpp"

namespace tapeloom {

const RecordSpec<KeyboardConfig>& RecordTraits<KeyboardConfig>::spec() {
  using K = KeyboardConfig;
  // Built on the first call; later calls return the same object.
  static const RecordSpec<K> s{"KeyboardConfig",
                               {
                                   member("enabled", &K::enabled),
                                   member("fade_duration_frames", &K::fade_duration_frames),
                                   member("scale", &K::scale, Sort::defaulted),
                                   member("theme", &K::theme, Sort::defaulted),
                               }};
  return s;
}

}  // namespace tapeloom
