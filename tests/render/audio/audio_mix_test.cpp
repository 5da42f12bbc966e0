#include "render/audio/audio_mix.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <limits>
#include <set>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/ctrl_c_paths.hpp"
#include "render/audio/audio_time.hpp"
#include "render/test_media.hpp"
#include "support/audio_probe.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::PathPrepend;
using testing::TempDir;
using testing::write_script;

using Args = std::vector<std::string>;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::string kStereo = "aformat=sample_rates=48000:channel_layouts=stereo";

const std::string kIn1 = "[1:a]" + kStereo + "[s1_0];";
// The chain of clip 0 read straight from input 1, or through a resampler.
std::string plain(const std::string& chain) { return "[s1_0]" + chain + "[a0];"; }
std::string pitched(int rate, const std::string& chain) {
  return fmt::format("[s1_0]asetrate={},aresample=48000[r0_0];[r0_0]", rate) + chain + "[a0];";
}
// The graph's tail for one lane holding sound `label`, cut at `end`.
std::string one_lane(const std::string& label, const std::string& lane, const std::string& end) {
  return label + lane + "[l0];[l0]amix=inputs=1:normalize=0,atrim=end=" + end + "[aout]";
}

TEST(AudioFilterGraph, ClipChainsFollowTheirFieldsInOrder) {
  struct Case {
    const char* name;
    AudioClip clip;
    std::string chain;  // from its split of the input to its own label
    std::string lane;
  } cases[] = {
      {"plain, placed by its lane", {.path = "/s/a.wav", .delay_ms = 1500}, plain("anull"),
       "adelay=delays=72000S:all=1"},
      {"at the start", {.path = "/s/a.wav"}, plain("anull"), "anull"},
      {"fades on the clip's own time, the fade-out never before its start",
       {.path = "/s/a.wav", .delay_ms = 1000, .duration_ms = 2000, .fade_in_ms = 100, .fade_out_ms = 4000},
       plain("afade=t=in:st=0.000:d=0.100,afade=t=out:st=0.000:d=4.000"), "adelay=delays=48000S:all=1"},
      {"fade-out before the end, gain",
       {.path = "/s/a.wav", .duration_ms = 1000, .fade_out_ms = 300, .gain_db = -6.0f},
       plain("afade=t=out:st=0.700:d=0.300,volume=-6dB"), "anull"},
      {"fractional gain in shortest form", {.path = "/s/a.wav", .gain_db = 1.5f}, plain("volume=1.5dB"), "anull"},
      {"pitch 1.5 plays at 72000", {.path = "/s/a.wav", .pitch = 1.5f}, pitched(72000, "anull"), "anull"},
      {"pitch in steps of a thousandth", {.path = "/s/a.wav", .gain_db = -2.0f, .pitch = 0.95149f},
       pitched(45648, "volume=-2dB"), "anull"},
      {"pitch within a millionth of 1 does not resample", {.path = "/s/a.wav", .pitch = 1.0000005f},
       plain("anull"), "anull"},
      {"nor one that rounds to 1", {.path = "/s/a.wav", .pitch = 1.0004f}, plain("anull"), "anull"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_filter_graph(std::span(&c.clip, 1), {}, 5000),
              kIn1 + c.chain + one_lane("[a0]", c.lane, "5.000"))
        << c.name;
  }
}

TEST(AudioFilterGraph, OneInputPerFileSplitAmongItsSoundsLaidOnLanes) {
  // Clicks of 50 ms from one file at 0, 100, 200 and 120 ms, a voice-over
  // line, the same music file once and looped: four inputs, the first split
  // four ways, the sounds on two lanes.
  std::vector<AudioClip> clips;
  for (std::uint64_t at : {0, 100, 200, 120})
    clips.push_back({.path = "/s/click.wav", .delay_ms = at, .source_seconds = 0.05});
  clips.push_back({.path = "/s/voice.wav", .delay_ms = 300, .source_seconds = 2.0});
  // A music segment from 2500 ms on the first lane after the voice-over line;
  // the same file looped is a further input.
  MusicSegment m{.path = "/m/x.mp3", .envelope = {{0, 0.25f}}, .start_ms = 2500, .len_ms = 3000, .offset_ms = 500,
                 .fade_in_ms = 1000, .fade_out_ms = 500};
  MusicSegment looped = m;
  looped.looped = true;
  looped.start_ms = 0;
  looped.len_ms = 100;
  std::vector<MusicSegment> segments{m, looped};
  EXPECT_EQ(mix_inputs(clips, segments),
            (std::vector<MixInput>{{"/s/click.wav", false}, {"/s/voice.wav", false}, {"/m/x.mp3", false},
                                   {"/m/x.mp3", true}}));
  const std::string m_chain =
      "apad,atrim=start=0.500:end=3.500,asetpts=N/SR/TB,volume=0.2500,afade=t=in:st=0.000:d=1.000:curve=qsin,"
      "afade=t=out:st=2.500:d=0.500:curve=qsin";
  // The graph follows the sounds in start order, each input split where it
  // is first read. Each click sounds 3424 samples (50 ms and some slack).
  // Lane 0: the clicks at 0, 100 and 200 ms, then the music at 2500 ms; lane
  // 1: the looped segment at 0 ms, the click at 120 ms, then the voice at 300
  // ms. Each is padded to the next start on its lane.
  EXPECT_EQ(audio_filter_graph(clips, segments, 6000),
            "[1:a]" + kStereo + ",asplit=4[s1_0][s1_1][s1_2][s1_3];"
            "[s1_0]apad=whole_len=4800,atrim=end_sample=4800[a0];"
            "[4:a]" + kStereo + "[s4_0];"
            "[s4_0]atrim=start=0.500:end=0.600,asetpts=N/SR/TB,volume=0.2500,"
            "afade=t=in:st=0.000:d=1.000:curve=qsin,"
            "afade=t=out:st=0.000:d=0.500:curve=qsin,apad=whole_len=5760,atrim=end_sample=5760[m1];"
            "[s1_1]apad=whole_len=4800,atrim=end_sample=4800[a1];"
            "[s1_2]apad=whole_len=8640,atrim=end_sample=8640[a3];"
            "[s1_3]apad=whole_len=110400,atrim=end_sample=110400[a2];"
            "[2:a]" + kStereo + "[s2_0];[s2_0]anull[a4];"
            "[3:a]" + kStereo + "[s3_0];[s3_0]" + m_chain + "[m0];"
            "[a0][a1][a2][m0]concat=n=4:v=0:a=1[l0];[m1][a3][a4]concat=n=3:v=0:a=1[l1];"
            "[l0][l1]amix=inputs=2:normalize=0,atrim=end=6.000[aout]");
  // Clips of one file at one pitch (to a thousandth) share a resampler.
  std::vector<AudioClip> varied{{.path = "/s/a.wav", .delay_ms = 0, .pitch = 1.0504f},
                                {.path = "/s/a.wav", .delay_ms = 0, .pitch = 0.951f},
                                {.path = "/s/a.wav", .delay_ms = 0, .pitch = 1.0496f},
                                {.path = "/s/a.wav", .delay_ms = 0}};
  EXPECT_EQ(audio_filter_graph(varied, {}, 1000),
            "[1:a]" + kStereo + ",asplit=3[s1_0][s1_1][s1_2];[s1_0]asetrate=50400,aresample=48000,asplit=2[r0_0]"
            "[r0_1];[r0_0]anull[a0];[s1_1]asetrate=45648,aresample=48000[r1_0];[r1_0]anull[a1];[r0_1]anull[a2];"
            "[s1_2]anull[a3];[a0]anull[l0];[a1]anull[l1];[a2]anull[l2];[a3]anull[l3];"
            "[l0][l1][l2][l3]amix=inputs=4:normalize=0,atrim=end=1.000[aout]");
  // A cue that says its sound lasts longer than the file's container does
  // keeps the next sound off its lane.
  std::vector<AudioClip> long_cue{{.path = "/s/a.wav", .delay_ms = 0, .duration_ms = 500, .source_seconds = 0.05},
                                  {.path = "/s/a.wav", .delay_ms = 200, .source_seconds = 0.05}};
  EXPECT_NE(audio_filter_graph(long_cue, {}, 1000).find("[l0][l1]amix=inputs=2"), std::string::npos);
  // A clip whose file's length is unknown ends its lane: the next click
  // starts a lane of its own.
  std::vector<AudioClip> unknown{{.path = "/s/a.wav", .delay_ms = 0}, {.path = "/s/a.wav", .delay_ms = 500}};
  EXPECT_EQ(audio_filter_graph(unknown, {}, 1000),
            "[1:a]" + kStereo + ",asplit=2[s1_0][s1_1];[s1_0]anull[a0];[s1_1]anull[a1];[a0]anull[l0];"
            "[a1]adelay=delays=24000S:all=1[l1];[l0][l1]amix=inputs=2:normalize=0,atrim=end=1.000[aout]");
}

// One level of escaping taken off: "\\x" is "x".
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) out += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
  return out;
}

// Up to the first of `ends` not escaped.
std::string_view until(std::string_view text, std::string_view ends) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (ends.find(text[i]) != std::string_view::npos) return text.substr(0, i);
  }
  return text;
}

// One statement of a graph text: the labels it reads and writes, and the
// value of its first filter's first option when that filter is amovie.
struct Statement {
  std::vector<std::string> in, out;
  std::optional<std::string> movie;
  bool resamples = false;
};
std::vector<Statement> statements(std::string_view graph) {
  std::vector<Statement> all;
  while (!graph.empty()) {
    const std::string_view text = until(graph, ";");
    graph.remove_prefix(std::min(graph.size(), text.size() + 1));
    Statement st;
    std::size_t i = 0;
    while (i < text.size() && text[i] == '[') {
      const std::size_t close = text.find(']', i);
      st.in.emplace_back(text.substr(i, close + 1 - i));
      i = close + 1;
    }
    std::size_t j = text.size();
    while (j > i && text[j - 1] == ']' && text[j - 2] != '\\') {
      const std::size_t open = text.rfind('[', j - 1);
      st.out.emplace(st.out.begin(), text.substr(open, j - open));
      j = open;
    }
    constexpr std::string_view kMovie = "amovie=filename=";
    if (text.substr(i).starts_with(kMovie)) {
      // The graph's parser takes one level off the filter's options, the
      // options' parser the next.
      const std::string options = unescape(until(text.substr(i + kMovie.size()), ",[];"));
      st.movie = unescape(until(options, ":"));
    }
    st.resamples = !st.movie && text.find("asetrate=") != std::string_view::npos;
    all.push_back(std::move(st));
  }
  return all;
}

// How a graph and the graphs it reads with amovie are built: no statement
// reads or writes more than kMaxMixFanOut labels, each label is written
// before it is read and read once, and the most labels waiting at once, the
// most filter statements and the most resamplers of one graph.
struct Shape {
  std::size_t chains = 0, graphs = 0, most_waiting = 0, most_statements = 0, most_resamplers = 0;
};
void check_shape(std::string_view graph, std::string_view last, Shape& shape) {
  ++shape.graphs;
  std::set<std::string> waiting;
  const std::vector<Statement> all = statements(graph);
  shape.most_statements = std::max(shape.most_statements, all.size());
  std::size_t resamplers = 0;
  for (const Statement& st : all) {
    ASSERT_LE(st.in.size(), kMaxMixFanOut) << st.in.front();
    ASSERT_LE(st.out.size(), kMaxMixFanOut) << st.out.front();
    for (const std::string& label : st.in) {
      if (label != "[1:a]") {
        ASSERT_EQ(waiting.erase(label), 1u) << label << " read before it is written";
      }
    }
    for (const std::string& label : st.out) ASSERT_TRUE(waiting.insert(label).second) << label << " twice";
    shape.most_waiting = std::max(shape.most_waiting, waiting.size());
    shape.chains += st.out.size() == 1 && st.out.front().starts_with("[a") && st.out.front() != "[aout]";
    if (st.movie && st.movie->ends_with("[out0]")) check_shape(*st.movie, "[out0]", shape);
    resamplers += st.resamples;
  }
  shape.most_resamplers = std::max(shape.most_resamplers, resamplers);
  EXPECT_EQ(waiting, std::set<std::string>{std::string(last)});
}

// `count` clicks of 50 ms from one file over 300 s, varied in pitch and level
// as a manifest varies them, with a burst of 100 at once in the middle and
// ten of another file, at another pitch.
std::vector<AudioClip> many_clicks(std::size_t count) {
  std::vector<AudioClip> clips;
  for (std::size_t i = 0; i < count; ++i)
    clips.push_back({.path = "/s/click.wav", .delay_ms = i * 300'000 / count,
                     .gain_db = static_cast<float>(i % 7) - 3.0f,
                     .pitch = 0.95f + 0.001f * static_cast<float>(i * 37 % 101), .source_seconds = 0.05});
  for (std::size_t i = 0; i < 100; ++i) clips.push_back({.path = "/s/click.wav", .delay_ms = 150'000});
  for (std::uint64_t i = 0; i < 10; ++i)
    clips.push_back({.path = "/s/rare.wav", .delay_ms = i * 1000, .pitch = 1.5f, .source_seconds = 0.05});
  return clips;
}

TEST(AudioFilterGraph, ThousandsOfSoundsAreMixedByGraphsOfBoundedSize) {
  // ffmpeg looks through every filter of a graph for each step it runs,
  // hands every frame of a split to each of its outputs and looks each label
  // up among those not yet read: one graph of 20,000 clicks, with a split, a
  // join and labels waiting for every click, took minutes. No graph, filter
  // or wait may grow with the number of sounds, and the text grows with the
  // sounds alone.
  std::size_t size_before = 0;
  for (std::size_t count : {10'000, 20'000}) {
    const std::vector<AudioClip> clips = many_clicks(count);
    const std::string graph = audio_filter_graph(clips, {}, 301'000);
    Shape shape;
    check_shape(graph, "[aout]", shape);
    EXPECT_EQ(shape.chains, clips.size());
    // A graph of its own for each pitch (each played about 100 or 200
    // times), more for those played more than a group holds, and one for
    // the clips of the file played rarely.
    EXPECT_EQ(shape.graphs, count == 10'000 ? 103u : 104u);
    EXPECT_EQ(shape.most_resamplers, 1u);
    // A chain per clip and the splits, joins and mixers of a group's trees.
    EXPECT_LT(shape.most_statements, 2 * kMaxGroupSounds) << count << " clicks";
    EXPECT_LT(shape.most_waiting, 2 * kMaxGroupSounds) << count << " clicks";
    if (size_before != 0) {
      EXPECT_LT(static_cast<double>(graph.size()), 2.1 * static_cast<double>(size_before));
    }
    size_before = graph.size();
  }
  // Up to a group's worth the clips share the one graph.
  std::vector<AudioClip> group = many_clicks(kMaxGroupSounds - 110);
  ASSERT_EQ(group.size(), kMaxGroupSounds);
  EXPECT_EQ(audio_filter_graph(group, {}, 301'000).find("amovie"), std::string::npos);
}

TEST(AudioFilterGraph, AFileNameReachesAGroupsGraphAsItIs) {
  // Every character that means something to a graph's parser, in a name that
  // reaches the graph of a group of clips, read back as it was.
  const std::string path = "/s/it's [a], b; c=d:e\\f\tg .wav ";
  std::vector<AudioClip> clips(kMaxGroupSounds + 1, AudioClip{.path = path, .source_seconds = 0.05});
  std::vector<std::string> files;
  for (const Statement& st : statements(audio_filter_graph(clips, {}, 1000)))
    if (st.movie)
      for (const Statement& inner : statements(*st.movie))
        if (inner.movie) files.push_back(*inner.movie);
  EXPECT_EQ(files, (std::vector<std::string>{"file:" + path, "file:" + path}));
}

// The mix opens each input of its command line after the picture, and each
// group's graph its own files again: the count the open-file check makes
// against what the command line and the graph really read.
TEST(MixOpenFiles, CountsTheInputsAndEveryFileEachGroupReadsAgain) {
  auto clips_of = [](std::size_t count, std::size_t files) {
    std::vector<AudioClip> clips;
    for (std::size_t i = 0; i < count; ++i)
      clips.push_back({.path = fmt::format("/s/{}.wav", i % files), .delay_ms = i * 10, .source_seconds = 0.05});
    return clips;
  };
  const std::vector<MusicSegment> looped{{.path = "/s/0.wav", .envelope = {{0, 1.0f}}, .len_ms = 1000, .looped = true}};
  struct Case {
    const char* name;
    std::vector<AudioClip> clips;
    std::vector<MusicSegment> segments;
    std::size_t files;
  } cases[] = {
      {"three clips of two files", clips_of(3, 2), {}, 2},
      {"and a clip's file looped", clips_of(3, 2), looped, 3},
      {"a group's worth of files in the main graph", clips_of(kMaxGroupSounds, kMaxGroupSounds), {}, 256},
      {"400 clips of 400 files", clips_of(400, 400), {}, 800},
      {"300 clips of 150 files, each in both groups", clips_of(300, 150), {}, 150 + 150 + 44},
      {"300 clips of one file, in groups of its own", clips_of(300, 1), {}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mix_open_files(c.clips, c.segments), c.files) << c.name;
    const std::vector<std::string> args = build_audio_graph("file:/v.mp4", c.clips, c.segments, "file:/o.mp4", false,
                                                            "file:/g");
    std::size_t opened = static_cast<std::size_t>(std::count(args.begin(), args.end(), "-i")) - 1;
    for (const Statement& st : statements(audio_filter_graph(c.clips, c.segments, 10'000)))
      if (st.movie)
        for (const Statement& inner : statements(*st.movie)) opened += inner.movie ? 1 : 0;
    EXPECT_EQ(opened, c.files) << c.name;
  }
}

TEST(AudioFilterGraph, GroupsOfClipsPlaceEverySoundToTheSampleInFfmpeg) {
  // Clicks of a constant 0.25 for 10 ms (480 samples): every 25 ms for 10 s
  // on one lane (in two groups, each a join of joins from a split of
  // splits), at -6 dB every third, and 40 at once at 5 s (a mix of mixes).
  // ffmpeg's own mix must hold each at its sample.
  // The file's name means something to a graph's parser.
  TempDir dir;
  const std::filesystem::path click = dir / "click [1], b; c=d:e\\f .wav";
  testing::make_sound(click, "aevalsrc=0.25|0.25", 0.01);
  std::vector<AudioClip> clips;
  for (std::uint64_t ms = 0; ms < 10'000; ms += 25)
    clips.push_back({.path = click.string(), .delay_ms = ms, .gain_db = ms % 75 == 0 ? -6.0f : 0.0f,
                     .source_seconds = 0.01});
  for (int i = 0; i < 40; ++i)
    clips.push_back({.path = click.string(), .delay_ms = 5'010, .source_seconds = 0.01});
  const std::string graph = audio_filter_graph(clips, {}, 10'000);
  ASSERT_GT(clips.size(), kMaxGroupSounds);
  EXPECT_NE(graph.find(":f=lavfi"), std::string::npos);
  testing::write_file(dir / "graph", graph);
  int status = 0;
  std::string out = testing::run_shell(
      fmt::format("ffmpeg -v error -y -i '{0}' -i '{0}' -filter_complex_script '{1}' -map '[aout]' -f f32le -c:a "
                  "pcm_f32le '{2}' 2>&1",
                  click.string(), (dir / "graph").string(), (dir / "mix.raw").string()),
      &status);
  ASSERT_EQ(status, 0) << out;
  const std::string raw = testing::read_file(dir / "mix.raw");
  // The sound ends with the last click, at 9985 ms.
  constexpr std::size_t kSamples = 479'280;
  ASSERT_EQ(raw.size(), kSamples * 2 * sizeof(float));
  std::vector<double> expected(kSamples, 0.0);
  for (const AudioClip& c : clips)
    for (std::size_t s = c.delay_ms * 48; s < c.delay_ms * 48 + 480; ++s)
      expected[s] += 0.25 * std::pow(10.0, static_cast<double>(c.gain_db) / 20.0);
  std::size_t wrong = 0;
  for (std::size_t s = 0; s < kSamples; ++s) {
    float left = 0, right = 0;
    std::memcpy(&left, raw.data() + s * 8, 4);
    std::memcpy(&right, raw.data() + s * 8 + 4, 4);
    if (std::fabs(left - expected[s]) > 1e-3 || std::fabs(right - expected[s]) > 1e-3) {
      if (wrong++ < 5) ADD_FAILURE() << "sample " << s << ": " << left << " where " << expected[s] << " belongs";
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(AudioFilterGraph, EnvelopesInterpolateBetweenBreakpoints) {
  struct Case {
    const char* name;
    std::vector<EnvelopePoint> envelope;
    std::string volume;
  } cases[] = {
      {"one point", {{0, 0.3f}}, "volume=0.3000"},
      {"two points",
       {{0, 0.5f}, {1700, 0.1f}},
       "volume=eval=frame:volume='if(lt(t,0.000),0.5000,if(lt(t,1.700),0.5000+(0.1000-0.5000)*(t-0.000)/"
       "(1.700-0.000),0.1000))'"},
      {"equal times are a step instead of a division by zero",
       {{1000, 0.3f}, {1000, 0.1f}, {2500, 0.5f}},
       "volume=eval=frame:volume='if(lt(t,1.000),0.3000,if(lt(t,1.000),0.1000,if(lt(t,2.500),0.1000+(0.5000-0.1000)"
       "*(t-1.000)/(2.500-1.000),0.5000)))'"},
  };
  for (const Case& c : cases) {
    MusicSegment s{.path = "/m/x.mp3", .envelope = c.envelope, .start_ms = 0, .len_ms = 4000};
    EXPECT_EQ(music_filter_chain(s, "[7:a]", 7),
              "[7:a]apad,atrim=start=0.000:end=4.000,asetpts=N/SR/TB," + c.volume + "[m7]")
        << c.name;
  }
}

TEST(AudioFilterGraph, AbsurdGainsLevelsAndRatesNeverReachTheGraph) {
  struct ClipCase {
    float gain_db, pitch;
    std::string chain;
  } clips[] = {
      {kNaN, 1.0f, plain("anull")},
      {kInf, 1.0f, plain("volume=40dB")},
      {-kInf, 1.0f, plain("volume=-100dB")},
      {3e38f, 1.0f, plain("volume=40dB")},
      {0.0f, kNaN, plain("anull")},
      {0.0f, kInf, pitched(192000, "anull")},
      {0.0f, -0.5f, pitched(12000, "anull")},
      {0.0f, 0.0f, pitched(12000, "anull")},
  };
  for (const ClipCase& c : clips) {
    AudioClip clip{.path = "/s/a.wav", .gain_db = c.gain_db, .pitch = c.pitch, .source_seconds = 1e300};
    EXPECT_EQ(audio_filter_graph(std::span(&clip, 1), {}, 1000),
              kIn1 + c.chain + one_lane("[a0]", "anull", "1.000"))
        << c.gain_db << " dB, pitch " << c.pitch;
  }
  // Times ffmpeg could not hold in microseconds are written as about 31 years.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  AudioClip late{.path = "/s/a.wav", .delay_ms = kMax, .fade_in_ms = kMax};
  EXPECT_EQ(audio_filter_graph(std::span(&late, 1), {}, kMax),
            kIn1 + plain("afade=t=in:st=0.000:d=1000000000.000") +
                one_lane("[a0]", "adelay=delays=48000000000000S:all=1", "1000000000.000"));
  MusicSegment far{.path = "/m/x.mp3", .envelope = {{0, 1.0f}}, .start_ms = kMax, .len_ms = 5, .offset_ms = kMax};
  EXPECT_EQ(music_filter_chain(far, "[1:a]", 1),
            "[1:a]apad,atrim=start=1000000000.000:end=1000000000.000,asetpts=N/SR/TB,volume=1.0000[m1]");
  struct LevelCase {
    float level;
    const char* text;
  } levels[] = {{kNaN, "0.0000"}, {kInf, "100.0000"}, {-kInf, "0.0000"}, {-1.0f, "0.0000"}, {1e20f, "100.0000"}};
  for (const LevelCase& c : levels) {
    MusicSegment s{.path = "/m/x.mp3", .envelope = {{0, c.level}}, .len_ms = 1000};
    EXPECT_NE(music_filter_chain(s, "[1:a]", 1).find(std::string(",volume=") + c.text), std::string::npos) << c.level;
  }
}

TEST(AudioMuxArgs, OneInputPerFileGraphFromAFileMapsCodecsAndComment) {
  std::vector<AudioClip> clips{{.path = "/s/a.wav", .delay_ms = 100}, {.path = "/s/a.wav", .delay_ms = 900}};
  std::vector<MusicSegment> segments{
      {.path = "/m/loop.mp3", .envelope = {{0, 1.0f}}, .len_ms = 9000, .offset_ms = 1000, .looped = true},
      {.path = "/m/once.mp3", .envelope = {{0, 1.0f}}, .len_ms = 1000},
      {.path = "/m/loop.mp3", .envelope = {{0, 1.0f}}, .start_ms = 9000, .len_ms = 100, .looped = true},
  };
  Args args = build_audio_graph("file:/s/video_only.mp4", clips, segments, "file:/o/demo.mp4", true,
                                "file:/s/video_only.mp4.filtergraph");
  Args expected{"-hide_banner", "-v", "error", "-y", "-i", "file:/s/video_only.mp4", "-i", "file:/s/a.wav",
                "-stream_loop", "-1", "-i", "file:/m/loop.mp3", "-i", "file:/m/once.mp3", "-filter_complex_script",
                "file:/s/video_only.mp4.filtergraph", "-map", "0:v:0", "-map", "[aout]", "-c:v", "copy", "-c:a",
                "aac", "-b:a", "192k", "-metadata",
                "comment=Recorded with Tapeloom - https://github.com/tapeloom/tapeloom", "file:/o/demo.mp4"};
  EXPECT_EQ(args, expected);
  Args plain = build_audio_graph("v", clips, {}, "o", false, "g");
  EXPECT_EQ(Args(plain.end() - 2, plain.end()), (Args{"192k", "o"}));
}

TEST(AudioMuxArgs, MediaPathsAreAbsoluteFileUrls) {
  EXPECT_EQ(ffmpeg_file_arg("/a/b c.wav"), "file:/a/b c.wav");
  EXPECT_EQ(ffmpeg_file_arg("-x.wav"), "file:" + (std::filesystem::current_path() / "-x.wav").string());
  EXPECT_EQ(ffmpeg_file_arg("concat:a|b"), "file:" + (std::filesystem::current_path() / "concat:a|b").string());
}

// Names in `dir` that a mix may leave behind: its graph files.
std::vector<std::string> leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with("video_only.mp4.filtergraph"))
      names.push_back(e.path().filename().string());
  return names;
}

TEST(MuxTracks, RunsFfmpegWithoutTheTerminalAndQuotesItsFailure) {
  TempDir dir;
  // Records where its standard input comes from and its arguments, then fails
  // as ffmpeg does on a bad input.
  write_script(dir.path(), "ffmpeg",
               "d=$(dirname \"$0\"); readlink /proc/self/fd/0 > \"$d/stdin\"; printf '%s\\n' \"$@\" > \"$d/args\"; "
               "prev=; for a; do [ \"$prev\" = -filter_complex_script ] && cp \"${a#file:}\" \"$d/graph\"; prev=$a; done; "
               "echo 'frame=  1 size=0kB' >&2; echo 'file:/nope.wav: No such file or directory' >&2; exit 1");
  PathPrepend path(dir.path());
  AudioClip clip{.path = "/nope.wav"};
  auto mixed = mux_tracks(dir / "video_only.mp4", std::span(&clip, 1), {}, dir / "out.mp4", false, 1000);
  ASSERT_FALSE(mixed);
  // The cause line alone, not what ffmpeg printed before it.
  EXPECT_EQ(mixed.error().chain(),
            "ffmpeg audio mux exited with status: exit status: 1: file:/nope.wav: No such file or directory");
  EXPECT_EQ(testing::read_file(dir / "stdin"), "/dev/null\n");
  std::string args = testing::read_file(dir / "args");
  EXPECT_NE(args.find("file:" + (dir / "video_only.mp4").string() + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("file:" + (dir / "out.mp4").string() + "\n"), std::string::npos) << args;
  // The graph went through a file beside the picture, removed afterwards.
  EXPECT_NE(args.find("-filter_complex_script\nfile:" + (dir / "video_only.mp4.filtergraph-").string()),
            std::string::npos)
      << args;
  EXPECT_EQ(testing::read_file(dir / "graph"), audio_filter_graph(std::span(&clip, 1), {}, 1000));
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

TEST(MuxTracks, TheGraphTakesAFreshNameAndNeitherItNorAPartialOutputOutlivesTheMix) {
  // Each fake writes part of the output before it ends: as ffmpeg does when it
  // fails, is killed, or says a write failed and still exits with status 0.
  const std::string write_partial = "for a; do out=\"$a\"; done; printf 'part' > \"${out#file:}\"; ";
  // The fakes that end by themselves start later than the hanging one's
  // deadline, as ffmpeg may on a loaded machine: only the case about the
  // deadline is given a short one.
  const std::string late = "sleep 0.6; ";
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // empty: the mix succeeds
    std::chrono::milliseconds deadline = testing::kHangDeadline;
  } cases[] = {
      {"fails", late + write_partial + "echo 'Error while filtering: Invalid argument' >&2; exit 1",
       "ffmpeg audio mux exited with status: exit status: 1: Error while filtering: Invalid argument"},
      {"killed", late + write_partial + "kill -9 $$", "ffmpeg audio mux exited with status: signal: 9 (SIGKILL)"},
      {"says the trailer was not written",
       late + write_partial + "echo \"Error writing trailer of $out: No space left on device\" >&2; "
                              "echo \"Error closing file $out: No space left on device\" >&2; exit 0",
       "ffmpeg audio mux did not write a whole file: Error writing trailer of file:{out}: No space left on device"},
      {"hangs", write_partial + "exec sleep 60", "ffmpeg audio mux did not finish within 0.5 s and was stopped",
       std::chrono::milliseconds(500)},
      {"succeeds", late + write_partial + "exit 0", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_script(dir.path(), "ffmpeg", c.script);
    PathPrepend path(dir.path());
    // A link where the graph once went is neither followed nor removed.
    testing::write_file(dir / "victim", "kept");
    std::filesystem::create_symlink(dir / "victim", dir / "video_only.mp4.filtergraph");
    AudioClip clip{.path = "/s/a.wav"};
    const auto out = dir / "out.mp4";
    auto mixed = mux_tracks(dir / "video_only.mp4", std::span(&clip, 1), {}, out, false, 1000, c.deadline);
    std::string error = c.error;
    if (auto at = error.find("{out}"); at != std::string::npos) error.replace(at, 5, out.string());
    if (error.empty()) {
      ASSERT_TRUE(mixed) << c.name << ": " << mixed.error().chain();
      EXPECT_EQ(testing::read_file(out), "part") << c.name;
    } else {
      ASSERT_FALSE(mixed) << c.name;
      EXPECT_EQ(mixed.error().chain(), error) << c.name;
      EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
    EXPECT_EQ(testing::read_file(dir / "victim"), "kept") << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "video_only.mp4.filtergraph")) << c.name;
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{"video_only.mp4.filtergraph"}) << c.name;
    EXPECT_TRUE(paths_removed_on_ctrl_c().empty()) << c.name;
  }
}

TEST(MuxTracks, WhileItRunsCtrlCWouldRemoveTheGraphAndTheOutput) {
  TempDir dir;
  // Starts the output, says so, and ends once told to.
  write_script(dir.path(), "ffmpeg",
               "d=$(dirname \"$0\"); for a; do out=\"$a\"; done; : > \"${out#file:}\"; touch \"$d/started\"; "
               "while [ ! -e \"$d/go\" ]; do sleep 0.01; done; exit 0");
  PathPrepend path(dir.path());
  AudioClip clip{.path = "/s/a.wav"};
  Status mixed;
  std::thread mix([&] { mixed = mux_tracks(dir / "video_only.mp4", std::span(&clip, 1), {}, dir / "out.mp4", false, 1000); });
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(dir / "started"); }));
  const std::vector<std::filesystem::path> listed = paths_removed_on_ctrl_c();
  testing::write_file(dir / "go", "");
  mix.join();
  ASSERT_TRUE(mixed) << mixed.error().chain();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].filename().string().starts_with("video_only.mp4.filtergraph-")) << listed[0];
  EXPECT_EQ(listed[1], dir / "out.mp4");
  EXPECT_TRUE(paths_removed_on_ctrl_c().empty());
}

TEST(MuxTracks, ASoundFileSwappedForAPipeIsStoppedAtTheDeadline) {
  // The probe saw a sound file; by the mix a pipe nobody writes stands there,
  // and ffmpeg waits to open it for ever.
  TempDir dir;
  testing::make_video(dir / "video_only.mp4", 64, 48, 30, 1.0, "testsrc2", "libx264");
  const auto sound = dir / "click.wav";
  ASSERT_EQ(::mkfifo(sound.c_str(), 0600), 0);
  AudioClip clip{.path = sound.string(), .delay_ms = 100, .duration_ms = 100};
  const auto started = std::chrono::steady_clock::now();
  auto mixed = mux_tracks(dir / "video_only.mp4", std::span(&clip, 1), {}, dir / "out.mp4", false, 1000,
                          std::chrono::milliseconds(1000));
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().chain(), "ffmpeg audio mux did not finish within 1 s and was stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kHangDeadline);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4"));
  EXPECT_TRUE(std::filesystem::exists(dir / "video_only.mp4"));
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

TEST(MuxTracks, TheDeadlineGrowsWithThePictureAndTheSounds) {
  EXPECT_EQ(mix_deadline(0, 0), std::chrono::minutes(5));
  EXPECT_EQ(mix_deadline(60'000, 0), std::chrono::minutes(7));
  EXPECT_EQ(mix_deadline(60'000, 3000), std::chrono::minutes(8));
  EXPECT_GT(mix_deadline(kMaxMs, SIZE_MAX), std::chrono::hours(24 * 365));
}

TEST(MuxTracks, RefusesBeforeStartingFfmpeg) {
  TempDir dir;
  write_script(dir.path(), "ffmpeg", "touch \"$(dirname \"$0\")/ran\"; exit 0");
  PathPrepend path(dir.path());
  AudioClip clip{.path = "/s/a.wav"};
  struct Case {
    std::span<const AudioClip> clips;
    std::filesystem::path video, output;
    std::string error;
  } cases[] = {
      {{}, "v.mp4", "o.mp4", "mux_tracks called with no clips"},
      {std::span(&clip, 1), "v\xff.mp4", "o.mp4", "non-utf8 video path"},
      {std::span(&clip, 1), "v.mp4", "o\xc3.mp4", "non-utf8 output path"},
  };
  for (const Case& c : cases) {
    auto mixed = mux_tracks(c.video, c.clips, {}, c.output, false, 1000);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().chain(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  ASSERT_TRUE(mux_tracks("v.mp4", std::span(&clip, 1), {}, "o.mp4", false, 1000));
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));

  testing::ScopedEnv no_path("PATH", dir.path().string() + "/none");
  auto missing = mux_tracks("v.mp4", std::span(&clip, 1), {}, "o.mp4", false, 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "ffmpeg not found in PATH");
}

}  // namespace
}  // namespace tapeloom
