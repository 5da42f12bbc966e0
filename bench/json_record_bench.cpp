// Reading and writing a camera-move line, as the render pipeline reads every
// line of metadata.jsonl and the IPC reader every message.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <variant>

#include "core/easing.hpp"
#include "core/geometry.hpp"
#include "core/tagged.hpp"

namespace tapeloom {
namespace {

// Times one sample record in three ways: JSON text to a typed Line, the same text to a generic
// JsonValue, and the record back to text. The traits specialisations below tie each struct's
// fields and tag to their JSON names, and all three benchmarks share kMove.
struct Move {
  std::uint64_t frame = 0;
  NormalizedRect rect;
  Framing framing = Framing::wide;
  std::uint64_t transition_ms = 0;
  std::optional<Easing> easing;
  std::optional<WindowCropInsets> insets;
};
struct Marker {
  std::uint64_t frame = 0;
};
using Line = std::variant<Marker, Move>;

}  // namespace

// An explicit specialisation cannot be declared inside the unnamed namespace, so that namespace is
// closed here and reopened afterwards.
template <>
struct RecordTraits<Move> {
  static const RecordSpec<Move>& spec() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const RecordSpec<Move> s{"Move",
                                    {
                                        member("frame", &Move::frame),
                                        member("rect", &Move::rect),
                                        member("framing", &Move::framing),
                                        member("transition_ms", &Move::transition_ms),
                                        member("easing", &Move::easing, Sort::optional_default_unset),
                                        member("insets", &Move::insets, Sort::optional_default_unset),
                                    }};
    return s;
  }
};
template <>
struct RecordTraits<Marker> {
  static const RecordSpec<Marker>& spec() {
    static const RecordSpec<Marker> s{"Marker", {member("frame", &Marker::frame)}};
    return s;
  }
};
template <>
struct TaggedTraits<Line> {
  static constexpr std::string_view name = "Line";
  // Keep these in the order of Line's alternatives: index 0 is Marker, index 1 is Move.
  static constexpr std::array<std::string_view, 2> tags{"marker", "move"};
};

namespace {

// Both optional members are set, so their values are part of the measured work.
const Line kMove = Move{1234, {0.125, 0.25, 0.5, 0.5}, Framing::close_up, 300, Easing::ease_in_out(),
                        WindowCropInsets{10, 0, 0, 0}};

void BM_ReadLine(benchmark::State& state) {
  const std::string line = to_json_line(kMove);
  for (auto _ : state) {
    Result<Line> r = read_json_text<Line>(line);
    benchmark::DoNotOptimize(r);
  }
  // Bytes handled are iterations times line length, which yields a throughput figure.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadLine);

// Stops at the JsonValue; comparing it with BM_ReadLine suggests what producing a typed Line adds.
void BM_ParseLine(benchmark::State& state) {
  const std::string line = to_json_line(kMove);
  for (auto _ : state) {
    Result<JsonValue> r = parse_json(line);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseLine);

void BM_WriteLine(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    // Without this the text of every iteration would pile up in the reused string.
    out.clear();
    append_json(out, kMove);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteLine);

}  // namespace
}  // namespace tapeloom

BENCHMARK_MAIN();
