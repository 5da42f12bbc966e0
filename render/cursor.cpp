/*
 * Defines draw_cursor with an empty body, so the canvas stays unchanged.
 */
#include "render/cursor.hpp"

namespace tapeloom {

void draw_cursor(Canvas&, const CursorFrame&, const FramePlacement&, const CursorConfig&, double) {}

}  // namespace tapeloom
