/*
 * Pairs the JSON names `at` and `cursor` with the fields of CursorStop, in one table built on
 * first use and then shared.
 */
#include "core/drag_cursor.hpp"

namespace tapeloom {

const RecordSpec<CursorStop>& RecordTraits<CursorStop>::spec() {
  static const RecordSpec<CursorStop> s{"CursorStop",
                                        {
                                            member("at", &CursorStop::at),
                                            member("cursor", &CursorStop::cursor),
                                        }};
  return s;
}

}  // namespace tapeloom
