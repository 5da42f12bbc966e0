#version 450
// One background pixel per invocation: a solid colour or a linear or radial
// gradient, mixed in linear light, ordered-dithered, packed as RGBA8 into a
// buffer of tight rows. The blocks' layouts match GpuUniforms and GpuStop in
// render/background/gpu_bg.cpp.
layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, set = 0, binding = 0) uniform Uniforms {
  vec2 out_size;     // canvas width and height in pixels
  vec2 dir;          // linear: (sin a, -cos a)
  vec2 proj_origin;  // linear: (smallest corner projection, 0); radial: the centre
  float proj_range;  // linear: projection range; radial: half-diagonal
  uint kind;         // 0 solid, 1 linear, 2 radial
  uint stop_count;
  uint pad0;
  vec2 pad1;
} u;

struct Stop {
  vec4 color;  // sRGB-encoded, 0..1
  float position;
  float linear_r;  // color.rgb in linear light, converted once on the CPU
  float linear_g;
  float linear_b;
};
layout(std140, set = 0, binding = 1) uniform Stops {
  Stop stops[8];
} s;

layout(std430, set = 0, binding = 2) writeonly buffer Pixels {
  uint pixels[];  // R | G << 8 | B << 16 | A << 24, rows top to bottom
} o;

float linear_to_srgb(float l) {
  return l <= 0.0031308 ? 12.92 * l : 1.055 * pow(l, 1.0 / 2.4) - 0.055;
}

vec3 linear_rgb(Stop stop) { return vec3(stop.linear_r, stop.linear_g, stop.linear_b); }

// Red, green and blue mixed in linear light, alpha straight.
vec4 mix_stops(Stop a, Stop b, float f) {
  vec3 la = linear_rgb(a);
  vec3 l = la + (linear_rgb(b) - la) * f;
  return vec4(linear_to_srgb(l.r), linear_to_srgb(l.g), linear_to_srgb(l.b), a.color.a + (b.color.a - a.color.a) * f);
}

vec4 sample_stops(float t) {
  uint n = min(u.stop_count, 8u);
  if (n == 0u) return vec4(0.0, 0.0, 0.0, 1.0);
  if (n == 1u) return s.stops[0].color;
  t = clamp(t, 0.0, 1.0);
  if (t <= s.stops[0].position) return s.stops[0].color;
  if (t >= s.stops[n - 1u].position) return s.stops[n - 1u].color;
  for (uint i = 0u; i + 1u < n; ++i) {
    float p0 = s.stops[i].position;
    float p1 = s.stops[i + 1u].position;
    if (p0 <= t && t <= p1) return mix_stops(s.stops[i], s.stops[i + 1u], (t - p0) / max(p1 - p0, 1e-6));
  }
  return s.stops[n - 1u].color;
}

uint m2(uint x, uint y) { return ((x ^ y) << 1) | y; }

// The 4x4 Bayer matrix entry of the pixel, as an offset of -0.5 .. 0.4375 steps.
float bayer4(uvec2 p) {
  uint e = 4u * m2(p.x & 1u, p.y & 1u) + m2((p.x >> 1) & 1u, (p.y >> 1) & 1u);
  return float(e) / 16.0 - 0.5;
}

void main() {
  uvec2 id = gl_GlobalInvocationID.xy;
  uint width = uint(u.out_size.x);
  uint height = uint(u.out_size.y);
  if (id.x >= width || id.y >= height) return;
  // The pixel's index, not its centre: where the CPU rasteriser samples.
  vec2 p = vec2(id);
  vec4 c;
  if (u.kind == 0u) {
    c = s.stops[0].color;
  } else if (u.kind == 1u) {
    c = sample_stops((dot(p, u.dir) - u.proj_origin.x) / max(u.proj_range, 1e-6));
  } else if (u.kind == 2u) {
    c = sample_stops(distance(p, u.proj_origin) / max(u.proj_range, 1e-6));
  } else {
    c = vec4(0.0, 0.0, 0.0, 1.0);
  }
  c.rgb = clamp(c.rgb + bayer4(id) / 255.0, 0.0, 1.0);
  o.pixels[id.y * width + id.x] = packUnorm4x8(c);
}
