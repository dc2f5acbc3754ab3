/*
 * A spdlog sink that appends to one file descriptor and renames the file aside when it grows too
 * big. open creates the sink knowing the file's existing size. spdlog's sink_it_, called under
 * base_sink's mutex, and the public write, which takes mutex_ itself, both go through
 * write_locked. write_locked decides on rotation and counts written bytes in size_. rotate shifts
 * the numbered files and swaps the descriptor only once the fresh file is open.
 */
#include "logging/rotating_file_sink.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/line_format.hpp"

namespace tarnwick {

namespace {

int open_for_append(const std::filesystem::path& path) {
  // O_APPEND puts each write at the current end of the file. 0644 is the mode of a newly created
  // file, before the umask.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

std::string system_message(int error) {
  return std::generic_category().message(error);
}

}  // namespace

Result<std::shared_ptr<RotatingFileSink>> RotatingFileSink::open(std::filesystem::path path) {
  const int fd = open_for_append(path);
  if (fd < 0) {
    return fail(system_message(errno));
  }
  // st_size seeds size_, so text already in the file counts toward the limit right away.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(system_message(error));
  }
  return std::shared_ptr<RotatingFileSink>(
      new RotatingFileSink(std::move(path), fd, static_cast<std::uint64_t>(st.st_size)));
}

RotatingFileSink::RotatingFileSink(std::filesystem::path path, int fd, std::uint64_t size)
    : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LineFormatter>()),
      path_(std::move(path)),
      fd_(fd),
      size_(size) {}

RotatingFileSink::~RotatingFileSink() {
  ::close(fd_);
}

void RotatingFileSink::write(std::string_view piece) {
  std::lock_guard lock(mutex_);
  write_locked(piece);
}

std::uint64_t RotatingFileSink::size() {
  std::lock_guard lock(mutex_);
  return size_;
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  write_locked(std::string_view(line.data(), line.size()));
}

void RotatingFileSink::write_locked(std::string_view piece) {
  // With size_ 5,242,800 and a 100-byte piece, 5,242,900 is over the limit, so rotation comes
  // first. An empty file never rotates, even for a piece larger than the limit.
  if (size_ > 0 && size_ + piece.size() > log_rotation_bytes) {
    rotate();
  }
  // A failed write loses the rest of the record; there is nowhere to report it.
  while (!piece.empty()) {
    // Partial writes loop on the rest, and size_ counts only the bytes actually written.
    const ssize_t n = ::write(fd_, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    size_ += static_cast<std::uint64_t>(n);
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
}

void RotatingFileSink::rotate() {
  std::error_code ignored;
  // Goes from highest to lowest (.4 to .5, ..., .1 to .2), so each file moves before its name is
  // reused. Missing files make the renames fail, and those errors are ignored.
  for (int n = kept_old_logs - 1; n >= 1; --n) {
    std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
  }
  std::error_code ec;
  std::filesystem::rename(path_, numbered(1), ec);
  if (ec) {
    return;
  }
  const int fd = open_for_append(path_);
  if (fd < 0) {
    return;
  }
  ::close(fd_);
  fd_ = fd;
  size_ = 0;
}

// For "tarnwick.log", numbered(3) is "tarnwick.log.3".
std::filesystem::path RotatingFileSink::numbered(int n) const {
  auto p = path_;
  p += '.';
  p += std::to_string(n);
  return p;
}

}  // namespace tarnwick
