#include "render/cursor.hpp"

namespace tapeloom {

void draw_cursor(Canvas&, const CursorFrame&, const CursorPlacement&, const CursorConfig&) {}

}  // namespace tapeloom
