#pragma once
// Files a script shows being dragged onto the page and dropped.
#include <string>

#include "core/record.hpp"

namespace tapeloom {

// How the drop card shows the file.
enum class DropFileKind {
  image,  // the picture loaded from `path` (the document face when it does not load)
  doc,    // the document face
};

// How a drop is animated.
enum class DropFileStyle {
  materialize,  // the card appears; the cursor is not moved to the start point
  lift,         // the card is lifted from the start point, where the cursor is placed
};

struct DropFileToken {
  DropFileKind kind = DropFileKind::doc;
  std::string ext;   // without a leading dot; may be empty
  std::string path;  // as the script gave it; never checked here
  bool operator==(const DropFileToken&) const = default;
};


template <>
struct EnumTraits<DropFileKind> {
  static constexpr std::array<std::string_view, 2> names{"image", "doc"};
};
template <>
struct EnumTraits<DropFileStyle> {
  static constexpr std::array<std::string_view, 2> names{"materialize", "lift"};
};
template <>
struct RecordTraits<DropFileToken> {
  static const RecordSpec<DropFileToken>& spec();
};

}  // namespace tapeloom
