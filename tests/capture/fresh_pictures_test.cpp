#include "capture/fresh_pictures.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tapeloom {
namespace {

using Clock = FreshPictures::Clock;
using std::chrono::milliseconds;

// New pictures at 60 fps with a stall: frames 0 to 9 grabbed on time, the
// grab for frame 10 began 600 ms late (frames 10 to 45 are copies), then on
// time again from frame 46.
struct Picture {
  std::uint64_t frame;
  int began_ms;
};
const std::vector<Picture> kStalled = [] {
  std::vector<Picture> p;
  for (int f = 0; f < 10; ++f) p.push_back({std::uint64_t(f), f * 1000 / 60});
  for (int f = 46; f < 60; ++f) p.push_back({std::uint64_t(f), f * 1000 / 60});
  return p;
}();

TEST(FreshPictures, TheFirstFrameTakenAfterAMomentSkipsTheCopiesOfAStall) {
  const Clock::time_point zero = Clock::now();
  FreshPictures pictures;
  for (const Picture& p : kStalled) pictures.add(p.frame, zero + milliseconds(p.began_ms));
  struct Case {
    int moment_ms;
    std::uint64_t frame;
  };
  for (const Case& c : {Case{0, 0}, Case{16, 1}, Case{17, 2}, Case{150, 9}, Case{151, 46}, Case{400, 46}, Case{766, 46},
                        Case{767, 47}, Case{-1000, 0}}) {
    EXPECT_EQ(pictures.first_taken_after(zero + milliseconds(c.moment_ms), Clock::now()), c.frame) << c.moment_ms;
  }
}

TEST(FreshPictures, WaitsForAPictureOrTheEndAndGivesUpInTime) {
  const Clock::time_point zero = Clock::now();
  {
    // None yet: gives up at its time.
    FreshPictures pictures;
    pictures.add(3, zero);
    EXPECT_EQ(pictures.first_taken_after(zero + milliseconds(1), Clock::now() + milliseconds(20)), std::nullopt);
  }
  {
    // One that comes later is waited for.
    FreshPictures pictures;
    std::thread grabber([&] {
      std::this_thread::sleep_for(milliseconds(30));
      pictures.add(7, Clock::now());
    });
    EXPECT_EQ(pictures.first_taken_after(zero, Clock::now() + std::chrono::seconds(60)), 7u);
    grabber.join();
  }
  {
    // A capture that ended without one: no frame shows the window after
    // the moment, so all of them are before it.
    FreshPictures pictures;
    pictures.add(3, zero);
    std::thread grabber([&] { pictures.end(12); });
    EXPECT_EQ(pictures.first_taken_after(zero + milliseconds(1), Clock::now() + std::chrono::seconds(60)), 12u);
    grabber.join();
  }
}

// A resume is placed when its cue is handled, which may be long after its
// moment (the session loop starts another session's capture meanwhile): the
// pictures taken since then must not push it past frames taken after it.
TEST(FreshPictures, AMomentHandledLongAfterItStillGivesTheFirstPictureTakenAfterIt) {
  struct Case {
    const char* name;
    int fps;
    int late_s;           // how long after the moment it is looked for
    int stall_frames;     // copies across the moment; 0: none
    std::int64_t expect;  // frames after the moment's own frame
  };
  for (const Case& c : {Case{"10 s late", 60, 10, 0, 0}, Case{"10 s late, a stall across it", 60, 10, 36, 18},
                        Case{"30 s late at 120 fps", 120, 30, 0, 0},
                        Case{"30 s late at 120 fps, a stall across it", 120, 30, 50, 25}}) {
    const Clock::time_point zero = Clock::now();
    const auto tick = [&](std::int64_t f) { return zero + std::chrono::nanoseconds(f * 1'000'000'000 / c.fps); };
    // The moment is frame 600's tick; a stall of `stall_frames` copies of
    // the last picture before it is centred on it.
    const std::int64_t moment_frame = 600, after = std::int64_t{c.late_s} * c.fps;
    const std::int64_t stall_begin = moment_frame - c.stall_frames / 2, stall_end = stall_begin + c.stall_frames;
    FreshPictures pictures;
    for (std::int64_t f = 0; f < moment_frame + after; ++f) {
      if (f >= stall_begin && f < stall_end) continue;
      pictures.add(static_cast<std::uint64_t>(f), tick(f));
    }
    EXPECT_EQ(pictures.first_taken_after(tick(moment_frame), Clock::now()),
              static_cast<std::uint64_t>(moment_frame + c.expect))
        << c.name;
  }
}

}  // namespace
}  // namespace tapeloom
