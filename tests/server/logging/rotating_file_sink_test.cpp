/*
 * Exercises the size-limited log sink on sparse files in a temporary logs folder. Before each
 * piece is written, the sink checks whether the current file plus the piece would pass 5,242,880
 * bytes. If so, the numbered old files shift up by one, the one that would become number 6 is
 * gone, and the current file becomes number 1. A failed shift leaves the sink appending to the
 * full file, and it tries again at the next write. The sink keeps its own byte count, which the
 * tests compare with the size on disk.
 */
#include "logging/rotating_file_sink.hpp"

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <spdlog/logger.h>

#include "support/temp_home_fixture.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class RotatingFileSinkTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    fs::create_directories(logs());
  }

  // tarnwick.log is the file being written; old(n) names its nth rotated copy, with 1 the newest.
  fs::path current() const { return logs() / "tarnwick.log"; }
  fs::path old(int n) const { return logs() / ("tarnwick.log." + std::to_string(n)); }

  // When opening fails, this records a test failure and returns null, so callers assert before
  // use.
  std::shared_ptr<RotatingFileSink> open_sink() {
    auto sink = RotatingFileSink::open(current());
    EXPECT_TRUE(sink) << sink.error();
    return sink ? *sink : nullptr;
  }

  // A current file of `bytes` (sparse, so a full file costs nothing).
  void make_current(std::uint64_t bytes) {
    testing::write_text_file(current(), "");
    fs::resize_file(current(), bytes);
  }
};

// Worked numbers: 5,242,800 + 80 = 5,242,880 is exactly the limit, so it stays in place. 5,242,801
// + 80 passes the limit by one byte, so it rotates. An empty file never rotates, even for a
// 6,000,000-byte piece, but a single existing byte sends that piece to a fresh file.
TEST_F(RotatingFileSinkTest, RotatesOnlyWhenAPieceWouldExceedTheLimit) {
  struct Case {
    std::uint64_t existing;
    std::uint64_t piece;
    bool rotates;
  };
  const Case cases[] = {
      {5'242'800, 80, false},  // reaches the limit exactly
      {5'242'801, 80, true},
      {5'242'880, 1, true},  // a full file takes no further byte
      {0, 1, false},
      {0, 6'000'000, false},  // larger than the limit: written whole into the empty file
      {1, 6'000'000, true},   // ... or into a fresh one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.existing << " + " << c.piece);
    // Each case starts from an empty logs folder, so an old file left by the previous case cannot
    // pass for a rotation.
    fs::remove_all(logs());
    fs::create_directories(logs());
    make_current(c.existing);
    auto sink = open_sink();
    ASSERT_TRUE(sink);
    sink->write(std::string(c.piece, 'x'));
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(old(1)), c.existing);
      EXPECT_EQ(fs::file_size(current()), c.piece);
      EXPECT_EQ(sink->size(), c.piece);
    } else {
      EXPECT_FALSE(fs::exists(old(1)));
      EXPECT_EQ(fs::file_size(current()), c.existing + c.piece);
      EXPECT_EQ(sink->size(), c.existing + c.piece);
    }
  }
}

// All five old files exist. Each moves up one number, old 5 disappears, and the full current file
// becomes number 1.
TEST_F(RotatingFileSinkTest, RotationShiftsOldLogsAndDropsTheOldest) {
  for (int n = 1; n <= 5; ++n) {
    testing::write_text_file(old(n), "old " + std::to_string(n));
  }
  make_current(5'242'880);
  auto sink = open_sink();
  sink->write("next\n");

  EXPECT_EQ(testing::read_text_file(current()), "next\n");
  EXPECT_EQ(fs::file_size(old(1)), 5'242'880u);
  for (int n = 2; n <= 5; ++n) {
    EXPECT_EQ(testing::read_text_file(old(n)), "old " + std::to_string(n - 1));
  }
  EXPECT_FALSE(fs::exists(old(6)));
}

// After the failed rotation, the 5-byte record lands in the full file: 5,242,880 + 5 = 5,242,885.
// Once the blockers are gone, the next write rotates that whole file. The sink's count then
// restarts at the 6 bytes of "fresh\n".
TEST_F(RotatingFileSinkTest, FailedRotationKeepsWritingAndRetriesAtTheNextWrite) {
  // Non-empty directories in the way make every rename fail.
  for (int n = 1; n <= 5; ++n) {
    testing::write_text_file(old(n) / "blocker", "");
  }
  make_current(5'242'880);
  auto sink = open_sink();
  sink->write("kept\n");
  EXPECT_EQ(fs::file_size(current()), 5'242'885u);
  EXPECT_EQ(sink->size(), 5'242'885u);
  EXPECT_TRUE(fs::is_directory(old(1)));

  for (int n = 1; n <= 5; ++n) {
    fs::remove_all(old(n));
  }
  sink->write("fresh\n");
  EXPECT_EQ(fs::file_size(old(1)), 5'242'885u);
  EXPECT_EQ(testing::read_text_file(current()), "fresh\n");
  EXPECT_EQ(sink->size(), 6u);
}

// When the folder does not exist, the error is the bare system message, with no path.
TEST_F(RotatingFileSinkTest, OpenFailsWithTheSystemMessage) {
  auto sink = RotatingFileSink::open(logs() / "missing" / "tarnwick.log");
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error(), "No such file or directory");
}

// Four threads each log 300 records of over 100 bytes through their own logger on the shared sink.
// Every line must match the full record shape, which fails if two records are mixed. The sink's
// count must also equal the bytes in the file.
TEST_F(RotatingFileSinkTest, RecordsFromManyThreadsNeverInterleave) {
  auto sink = open_sink();
  constexpr int threads = 4;
  constexpr int records = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // The regex below expects the tag radio from this logger name.
      spdlog::logger logger("tarnwick::activity::radio", sink);
      for (int i = 0; i < records; ++i) {
        logger.info("thread {} record {} {}", t, i, std::string(100, 'z'));
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  const auto text = testing::read_text_file(current());
  const std::regex shape(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[INFO\] \[radio\] thread \d record \d+ z{100})");
  std::istringstream in(text);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(count, threads * records);
  EXPECT_EQ(sink->size(), text.size());
}

}  // namespace
}  // namespace tarnwick
