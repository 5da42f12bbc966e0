/*
 * Writes small JSON-lines files into a temporary directory and checks what read_metadata_file
 * makes of them. A line that parses becomes an event, one that does not becomes a skipped entry
 * with its number and reason, and a blank line leaves neither. A problem with the path itself
 * comes back as an error in place of a result. Each test builds its own directory, so they share
 * no state.
 */
#include "core/metadata_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::TempDir;

TEST(MetadataFile, SkipsBlankLinesAndReportsUnreadableOnes) {
  TempDir tmp;
  auto path = tmp / "metadata.jsonl";
  testing::write_file(path,
                      "{\"type\":\"geometry\",\"frame\":0,\"width\":1,\"height\":1,\"scale_factor\":1.0,\"wall_ms\":0}\n"
                      "\n"
                      "   \r\n"
                      "{\"type\":\"config\",\"output\":{\"fps\":30}\n"  // cut short
                      "{\"type\":\"pause_start\",\"frame\":1}\r\n"
                      "{\"type\":\"zoom\",\"frame\":2}\n"
                      "{\"type\":\"pause_stop\",\"frame\":3}");  // last line without line feed
  auto file = read_metadata_file(path);
  ASSERT_TRUE(file) << file.error().chain();
  ASSERT_EQ(file->events.size(), 3u);
  // Geometry sits at index 1 of the event variant, so reordering the alternatives breaks this
  // check.
  EXPECT_EQ(file->events[0].index(), 1u);
  EXPECT_EQ(file->events[1], MetadataEvent(events::PauseStart{.frame = 1}));
  EXPECT_EQ(file->events[2], MetadataEvent(events::PauseStop{.frame = 3}));
  ASSERT_EQ(file->skipped.size(), 2u);
  EXPECT_EQ(file->skipped[0].line_number, 4u);
  EXPECT_FALSE(file->skipped[0].error.empty());
  EXPECT_EQ(file->skipped[1], (SkippedMetadataLine{6, "missing field `rect`"}));
}

TEST(MetadataFile, MissingFileIsAnError) {
  TempDir tmp;
  auto file = read_metadata_file(tmp / "metadata.jsonl");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().chain(), "failed to open " + (tmp / "metadata.jsonl").string() + ": No such file or directory");
}

TEST(MetadataFile, BadBytesAndOverlongLinesCostOnlyTheirLine) {
  TempDir tmp;
  auto path = tmp / "metadata.jsonl";
  const std::string pause = "{\"type\":\"pause_start\",\"frame\":1}";
  testing::write_file(path, pause + "\n" +                                    // 1
                                "{\"type\":\"navigated\",\"frame\":\xff}\n" +  // 2: not UTF-8
                                "\f " + pause + " \v\n" +                       // 3: ASCII space trims
                                std::string(200, ' ') + "\n" +                 // 4: blank but too long
                                "\t\n" +                                        // 5: blank
                                pause);                                         // 6
  auto file = read_metadata_file(path, 100);
  ASSERT_TRUE(file) << file.error().chain();
  EXPECT_EQ(file->events.size(), 3u);
  EXPECT_EQ(file->skipped, (std::vector<SkippedMetadataLine>{{2, "stream did not contain valid UTF-8"},
                                                             {4, "line longer than 100 bytes"}}));
}

TEST(MetadataFile, OnlyARegularFileIsRead) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  // Nobody writes the FIFO: a reader that opened it for reading would wait.
  for (const std::filesystem::path& path : {tmp / "fifo", std::filesystem::path("/dev/zero"), tmp.path()}) {
    // The refusal has to rest on the file type and come before any read, since /dev/zero would
    // supply bytes without end.
    auto file = read_metadata_file(path);
    ASSERT_FALSE(file) << path;
    EXPECT_EQ(file.error().chain(), path.string() + " is not a regular file");
  }
}

}  // namespace
}  // namespace tapeloom
