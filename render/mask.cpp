#include "render/mask.hpp"

namespace tapeloom {

void apply_mask(Canvas&, const MaskState&, bool, std::int64_t, std::int64_t, std::uint32_t, std::uint32_t) {}

}  // namespace tapeloom
