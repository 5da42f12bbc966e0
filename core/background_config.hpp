#pragma once
// What fills the output canvas behind the captured window: a solid colour, a
// linear or radial gradient, or an image stretched over the canvas. Colours
// and the image path are kept exactly as given; they are interpreted only when
// the background is drawn.
#include <string>
#include <variant>
#include <vector>

namespace tapeloom {

enum class GradientKind { linear, radial };

struct GradientStop {
  std::string color;
  // Linear: 0 at the start, 1 at the end. Radial: 0 at the canvas centre, 1 at
  // the distance from the centre to a corner.
  double position = 0.0;
  bool operator==(const GradientStop&) const = default;
};

struct GradientConfig {
  GradientKind type = GradientKind::linear;
  // Degrees, clockwise; 0 runs from bottom to top, 90 from left to right.
  // Unused (but still required) for radial gradients.
  double angle = 0.0;
  std::vector<GradientStop> stops;  // in the order given, any count
  bool operator==(const GradientConfig&) const = default;
};

struct BackgroundConfig {
  struct Solid {
    std::string color;
    bool operator==(const Solid&) const = default;
  };
  struct Gradient {
    GradientConfig gradient;
    bool operator==(const Gradient&) const = default;
  };
  struct Image {
    std::string path;
    bool operator==(const Image&) const = default;
  };
  std::variant<Solid, Gradient, Image> kind;

  bool operator==(const BackgroundConfig&) const = default;
};

}  // namespace tapeloom
