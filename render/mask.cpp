/*
 * Leaves the canvas and the scratch buffers exactly as given.
 */
#include "render/mask.hpp"

namespace tapeloom {

void apply_mask(Canvas&, const MaskFrame&, const FramePlacement&, MaskScratch&) {}

}  // namespace tapeloom
