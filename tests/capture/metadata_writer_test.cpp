/*
 * Drives the metadata writer through its path from record to disk and checks the bytes at each
 * stage. write_metadata_line turns an event into one JSON line and holds it in a buffer;
 * flush_metadata, a full buffer, a long record or the writer's end moves the bytes to the file.
 * Tests compare buffered() with the file itself, so a line that is lost, doubled or out of order
 * shows up. The failure cases check that a refused record or a failed flush leaves earlier
 * buffered lines in place.
 */
#include "capture/metadata_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "core/metadata_reader.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// 34 bytes with the line feed; the size checks below count on this being exactly the line for
// PauseStart at frame 42.
const std::string kPauseLine = "{\"type\":\"pause_start\",\"frame\":42}\n";

MetadataWriter open_writer(const fs::path& path) {
  auto w = MetadataWriter::open(path);
  EXPECT_TRUE(w) << w.error().chain();
  return std::move(*w);
}

// A say record whose line is exactly `size` bytes with its line feed.
events::Say say_of_line_size(std::size_t size) {
  // Measures the line with an empty text, then fills the rest: an 'x' needs no JSON escape, so
  // each one adds one byte, and the extra 1 is the line feed. `size` must be at least the empty
  // record's line plus one, or the unsigned subtraction wraps round.
  events::Say say{.frame = 1, .index = 0, .text = "", .audio_path = "a", .duration_ms = 1};
  std::string line;
  EXPECT_TRUE(serialize_metadata_event(say, line));
  say.text.assign(size - line.size() - 1, 'x');
  return say;
}

TEST(MetadataWriter, WritesNothingUntilFlushed) {
  TempDir tmp;
  auto path = tmp / "metadata.jsonl";
  MetadataWriter w = open_writer(path);
  ASSERT_TRUE(fs::exists(path));
  ASSERT_TRUE(write_metadata_line(w, events::PauseStart{.frame = 42}));
  ASSERT_TRUE(write_metadata_line(w, events::PauseStop{.frame = 43}));
  EXPECT_EQ(read_file(path), "");
  ASSERT_TRUE(flush_metadata(w));
  EXPECT_EQ(read_file(path), kPauseLine + "{\"type\":\"pause_stop\",\"frame\":43}\n");
  EXPECT_EQ(w.buffered(), 0u);
  ASSERT_TRUE(flush_metadata(w));  // nothing left: no change
  EXPECT_EQ(read_file(path), kPauseLine + "{\"type\":\"pause_stop\",\"frame\":43}\n");
}

TEST(MetadataWriter, DroppingWritesOutTheRest) {
  TempDir tmp;
  auto path = tmp / "metadata.jsonl";
  testing::write_file(path, "earlier\n");  // appended to, never truncated
  {
    // The inner scope ends both writers before the file is read. `moved` is destroyed first and
    // `w` after it, so a second pause line would appear if the moved-from writer still held the
    // bytes.
    MetadataWriter w = open_writer(path);
    ASSERT_TRUE(write_metadata_line(w, events::PauseStart{.frame = 42}));
    MetadataWriter moved = std::move(w);  // the moved-from writer writes nothing
  }
  EXPECT_EQ(read_file(path), "earlier\n" + kPauseLine);
}

TEST(MetadataWriter, FullBufferGoesOutInOneBlock) {
  TempDir tmp;
  auto path = tmp / "metadata.jsonl";
  MetadataWriter w = open_writer(path);
  // Two lines of 4096 bytes fill the buffer exactly; nothing is written yet.
  auto half = say_of_line_size(4096);
  ASSERT_TRUE(write_metadata_line(w, half));
  ASSERT_TRUE(write_metadata_line(w, half));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(w.buffered(), 8192u);
  // The next line does not fit: the full buffer is written, the line stays.
  ASSERT_TRUE(write_metadata_line(w, events::PauseStart{.frame = 42}));
  EXPECT_EQ(fs::file_size(path), 8192u);
  // 8192 + 34 bytes exceed the buffer, so only the 34 of the new line remain in it.
  EXPECT_EQ(w.buffered(), kPauseLine.size());
}

TEST(MetadataWriter, LongRecordGoesStraightToTheFileInOrder) {
  TempDir tmp;
  auto path = tmp / "metadata.jsonl";
  MetadataWriter w = open_writer(path);
  ASSERT_TRUE(write_metadata_line(w, events::PauseStart{.frame = 42}));
  ASSERT_TRUE(write_metadata_line(w, say_of_line_size(10000)));
  // The buffered line went first, then the long record with its line feed,
  // unbuffered.
  EXPECT_EQ(fs::file_size(path), kPauseLine.size() + 10000);
  EXPECT_EQ(w.buffered(), 0u);
  ASSERT_TRUE(write_metadata_line(w, events::PauseStop{.frame = 7}));
  ASSERT_TRUE(flush_metadata(w));
  // The size alone (34 + 10000) would not reveal swapped lines, so the file is parsed back and the
  // events are checked by position.
  auto file = read_metadata_file(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->skipped.empty());
  ASSERT_EQ(file->events.size(), 3u);
  EXPECT_EQ(file->events[0], MetadataEvent(events::PauseStart{.frame = 42}));
  EXPECT_EQ(std::get<events::Say>(file->events[1]).text.size(), say_of_line_size(10000).text.size());
  EXPECT_EQ(file->events[2], MetadataEvent(events::PauseStop{.frame = 7}));
}

TEST(MetadataWriter, UnserialisableConfigWritesNothingAndWriterStaysUsable) {
  TempDir tmp;
  auto path = tmp / "metadata.jsonl";
  MetadataWriter w = open_writer(path);
  ASSERT_TRUE(write_metadata_line(w, events::PauseStart{.frame = 42}));
  auto st = write_metadata_line(w, events::Config{JsonValue(true)});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().chain(), "can only flatten structs and maps (got a boolean)");
  EXPECT_EQ(w.buffered(), kPauseLine.size());
  // A default JsonValue is accepted and adds no fields, which leaves a line with the type alone.
  // Writing it after the refusal shows that the failed record left no partial bytes behind.
  ASSERT_TRUE(write_metadata_line(w, events::Config{JsonValue()}));
  ASSERT_TRUE(flush_metadata(w));
  EXPECT_EQ(read_file(path), kPauseLine + "{\"type\":\"config\"}\n");
}

TEST(MetadataWriter, ARecordThatWouldNotReadBackIsRefusedAndNothingIsWritten) {
  TempDir tmp;
  auto path = tmp / "metadata.jsonl";
  MetadataWriter w = open_writer(path);
  ASSERT_TRUE(write_metadata_line(w, events::PauseStart{.frame = 42}));
  // A value the reader refuses (written as null) must not cost the render
  // the whole line later.
  auto st = write_metadata_line(w, events::ScrollGesture{.frame = 1, .speed = std::numeric_limits<double>::infinity()});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().chain().starts_with("record does not read back: ")) << st.error().chain();
  EXPECT_EQ(w.buffered(), kPauseLine.size());
  ASSERT_TRUE(flush_metadata(w));
  EXPECT_EQ(read_file(path), kPauseLine);
}

TEST(MetadataWriter, IoErrorsAreTheSystemsTextAndKeepTheBuffer) {
  // Linux lets /dev/full be opened for writing but fails writes to it with ENOSPC, which gives a
  // real I/O error without filling a disk.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  MetadataWriter w(fd);
  ASSERT_TRUE(write_metadata_line(w, events::PauseStart{.frame = 42}));
  auto st = flush_metadata(w);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().chain(), "No space left on device");
  EXPECT_EQ(w.buffered(), kPauseLine.size());
  // A record too long to buffer fails the same way.
  auto long_write = write_metadata_line(w, say_of_line_size(9000));
  // 9000 bytes exceed the 8192-byte buffer, so this call has to write at once. The 34 bytes kept
  // from the failed flush come before the record, and the error text is the same whichever of the
  // two writes fails.
  ASSERT_FALSE(long_write);
  EXPECT_EQ(long_write.error().chain(), "No space left on device");
}

TEST(MetadataWriter, OpenFailureIsTheSystemsText) {
  TempDir tmp;
  // The directory "missing" is never created: open makes the file when it is absent, but not its
  // parent.
  auto w = MetadataWriter::open(tmp / "missing" / "metadata.jsonl");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().chain(), "No such file or directory");
}

}  // namespace
}  // namespace tapeloom
