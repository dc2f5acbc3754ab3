/*
 * Tests write_file_atomic and read_file in a temporary home directory. A write creates missing
 * parent directories, replaces the whole file, writes through a symbolic link and keeps the
 * target's mode. A write that fails partway leaves the old file whole. Errors come back as the
 * system's text. Concurrent writers never leave a mixed file. After each write, names_in checks
 * that only the expected names remain in the directory, so no temporary file is left behind.
 */
#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_home_fixture.hpp"

namespace tarnwick::platform {
namespace {

using Files = testing::TempHomeTest;

// Lists only the direct entries' names, without recursing, so any leftover beside the target shows
// up.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

TEST_F(Files, WriteCreatesDirectoriesAndReplacesTheWholeFile) {
  auto path = root() / "a" / "b" / "file.json";
  ASSERT_TRUE(write_file_atomic(path, "first, longer content"));
  EXPECT_EQ(read_file(path).value(), "first, longer content");
  // Seven bytes with an embedded NUL check that content is written by length. Being shorter than
  // the first write, they also show no tail of the old content remains.
  ASSERT_TRUE(write_file_atomic(path, std::string("se\0cond", 7)));
  EXPECT_EQ(read_file(path).value(), std::string("se\0cond", 7));
  // Empty content leaves an empty file, which still reads back successfully.
  ASSERT_TRUE(write_file_atomic(path, ""));
  EXPECT_EQ(read_file(path).value(), "");
  EXPECT_EQ(names_in(root() / "a" / "b"), std::set<std::string>{"file.json"});
}

TEST_F(Files, ReplacementKeepsPermissionsAndSymbolicLinks) {
  auto real = root() / "real.json";
  ASSERT_TRUE(write_file_atomic(real, "old"));
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  auto link = root() / "link.json";
  std::filesystem::create_symlink(real, link);

  // Writing through the link updates the real file, keeps the link and keeps the 0600 mode.
  ASSERT_TRUE(write_file_atomic(link, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real).value(), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // Masks out the file-type bits, leaving permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A write that fails half-way (here the file-size limit stands in for a full
// disk) leaves the previous file whole and no temporary file behind.
TEST_F(Files, FailedWriteLeavesThePreviousFileIntact) {
  auto path = root() / "settings.json";
  ASSERT_TRUE(write_file_atomic(path, "previous content"));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, exceeding the size limit makes the write fail with EFBIG instead of
  // ending the process.
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // A 64-byte limit lets the 4096-byte write start and then fail partway through.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_file_atomic(path, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::generic_category().message(EFBIG));
  EXPECT_EQ(read_file(path).value(), "previous content");
  // Only settings.json is left, so the failed write also removed its temporary file.
  EXPECT_EQ(names_in(root()), std::set<std::string>{"settings.json"});
}

TEST_F(Files, ErrorsAreTheSystemsText) {
  auto missing = read_file(root() / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::generic_category().message(ENOENT));
  auto directory = read_file(root());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), std::generic_category().message(EISDIR));

  ASSERT_TRUE(write_file_atomic(root() / "plain", "x"));
  // A regular file used as a parent directory gives ENOTDIR.
  auto under_file = write_file_atomic(root() / "plain" / "child.json", "x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), std::generic_category().message(ENOTDIR));
  std::filesystem::create_directory(root() / "dir.json");
  // A directory at the target path gives EISDIR, and the directory itself is left in place.
  auto over_directory = write_file_atomic(root() / "dir.json", "x");
  ASSERT_FALSE(over_directory);
  EXPECT_EQ(over_directory.error(), std::generic_category().message(EISDIR));
  EXPECT_EQ(names_in(root()), (std::set<std::string>{"dir.json", "plain"}));
}

// Writers racing on one file each replace it whole: a reader meanwhile and
// the final file see one of the contents written, never a torn or mixed one.
TEST_F(Files, ConcurrentWritersNeverMixTheirBytes) {
  auto path = root() / "shared.json";
  std::vector<std::string> contents;
  // Four contents of 200000 identical bytes each, so any mix or truncation matches none of them.
  for (char c : std::string("abcd")) {
    contents.emplace_back(200000, c);
  }
  ASSERT_TRUE(write_file_atomic(path, contents[0]));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::atomic<int> torn_reads{0};
  // Counts any failed read, or content equal to none of the four, as torn, until every writer has
  // finished.
  std::thread reader([&] {
    while (!done) {
      auto text = read_file(path);
      if (!text || std::find(contents.begin(), contents.end(), *text) == contents.end()) {
        ++torn_reads;
      }
    }
  });
  for (const auto& content : contents) {
    // content is captured by value, so each writer thread owns its own copy.
    writers.emplace_back([&, content] {
      for (int i = 0; i < 20; ++i) {
        if (!write_file_atomic(path, content)) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : writers) {
    t.join();
  }
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn_reads, 0);
  auto final_text = read_file(path).value();
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_text), contents.end());
  // Eighty racing writes still leave only the target file, with no temporary files behind.
  EXPECT_EQ(names_in(root()), std::set<std::string>{"shared.json"});
}

}  // namespace
}  // namespace tarnwick::platform
