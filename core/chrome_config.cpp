/*
 * Describes the window chrome settings and their padding to the JSON record code, as one table per
 * record that pairs each JSON name with a field. The tables are built on first use and then
 * shared.
 */
#include "core/chrome_config.hpp"

namespace tapeloom {

const RecordSpec<Padding>& RecordTraits<Padding>::spec() {
  // The compiler does not compare a name with the field beside it, so a mismatched pair would
  // still build and move a value to the wrong side.
  static const RecordSpec<Padding> s{"Padding",
                                     {
                                         member("top", &Padding::top),
                                         member("right", &Padding::right),
                                         member("bottom", &Padding::bottom),
                                         member("left", &Padding::left),
                                     }};
  return s;
}

const RecordSpec<ChromeConfig>& RecordTraits<ChromeConfig>::spec() {
  using C = ChromeConfig;
  // The first six members are listed without a Sort, the same form as a gradient's angle, which is
  // required. The last four name one explicitly; image alone uses optional_default_unset.
  static const RecordSpec<C> s{"ChromeConfig",
                               {
                                   member("style", &C::style),
                                   member("theme", &C::theme),
                                   member("title", &C::title),
                                   member("corner_radius", &C::corner_radius),
                                   member("shadow", &C::shadow),
                                   member("padding", &C::padding),
                                   member("image", &C::image, Sort::optional_default_unset),
                                   member("native_corner_radius", &C::native_corner_radius, Sort::defaulted),
                                   member("status_bar", &C::status_bar, Sort::defaulted),
                                   member("status_bar_bg", &C::status_bar_bg, Sort::defaulted),
                               }};
  return s;
}

}  // namespace tapeloom
