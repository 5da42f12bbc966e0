/*
 * Ties JSON member names to the fields of the three geometry structs. Each spec() holds its table
 * in a function-local static, so the table is built once, on the first call, even when threads
 * race for it, and later calls get a reference to the same object.
 */
#include "core/geometry.hpp"

namespace tapeloom {

const RecordSpec<NormalizedRect>& RecordTraits<NormalizedRect>::spec() {
  static const RecordSpec<NormalizedRect> s{"NormalizedRect",
                                            {
                                                member("x", &NormalizedRect::x),
                                                member("y", &NormalizedRect::y),
                                                member("w", &NormalizedRect::w),
                                                member("h", &NormalizedRect::h),
                                            }};
  return s;
}

const RecordSpec<Vec2>& RecordTraits<Vec2>::spec() {
  static const RecordSpec<Vec2> s{"Vec2",
                                  {
                                      member("x", &Vec2::x),
                                      member("y", &Vec2::y),
                                  }};
  return s;
}

const RecordSpec<WindowCropInsets>& RecordTraits<WindowCropInsets>::spec() {
  // Keep this order in step with the struct, whose comment gives it as the array form too: there
  // [1,2,3,4] means top 1, left 2, bottom 3, right 4.
  static const RecordSpec<WindowCropInsets> s{"WindowCropInsets",
                                              {
                                                  member("top", &WindowCropInsets::top),
                                                  member("left", &WindowCropInsets::left),
                                                  member("bottom", &WindowCropInsets::bottom),
                                                  member("right", &WindowCropInsets::right),
                                              }};
  return s;
}

}  // namespace tapeloom
