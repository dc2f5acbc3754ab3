#include "platform/files.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

std::string os_error(int error) {
  return std::generic_category().message(error);
}

// Closes a descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Closes now and reports a failure, which for some file systems is the
  // first sign that the data did not reach the disk.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A name in the target's directory that no other writer, in this process or
// another, uses at the same time.
fs::path temporary_sibling(const fs::path& target) {
  static std::atomic<unsigned long> counter{0};
  std::string name(".");
  name.append(target.filename().string());
  name.append(".tmp-");
  name.append(std::to_string(::getpid()));
  name.append("-");
  name.append(std::to_string(counter.fetch_add(1)));
  return target.parent_path() / name;
}

// A rename is only durable once the directory that holds it is flushed; a
// directory that cannot be opened or flushed leaves the rename in place, only
// less certain to survive a power cut, so failures here are not reported.
void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Whole-file writes under way, and whether new ones are held back.
struct WriteGate {
  std::mutex mutex;
  std::condition_variable changed;
  int active = 0;
  bool held = false;
};

WriteGate& write_gate() {
  static WriteGate gate;
  return gate;
}

class WriteTicket {
 public:
  WriteTicket() {
    auto& gate = write_gate();
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return !gate.held; });
    ++gate.active;
  }
  WriteTicket(const WriteTicket&) = delete;
  WriteTicket& operator=(const WriteTicket&) = delete;
  ~WriteTicket() {
    auto& gate = write_gate();
    std::lock_guard lock(gate.mutex);
    --gate.active;
    gate.changed.notify_all();
  }
};

}  // namespace

bool hold_file_writes(std::chrono::milliseconds timeout) {
  auto& gate = write_gate();
  std::unique_lock lock(gate.mutex);
  gate.held = true;
  return gate.changed.wait_for(lock, timeout, [&] { return gate.active == 0; });
}

Result<std::string> read_file(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return fail(os_error(errno));
  }
  Descriptor file(fd);
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(os_error(errno));
    }
    if (n == 0) {
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  WriteTicket ticket;
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) {
      return fail(ec.message());
    }
    target = resolved;
  }
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      return fail(ec.message());
    }
  }

  // The replacement keeps the permissions of the file it replaces.
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0;
  const mode_t mode = replaces ? existing.st_mode & 07777 : 0666;

  fs::path temporary = temporary_sibling(target);
  int fd;
  do {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return fail(os_error(errno));
  }
  Descriptor file(fd);
  auto abandon = [&](int error) {
    file.close();
    ::unlink(temporary.c_str());
    return fail(os_error(error));
  };
  if (replaces && ::fchmod(file.get(), mode) != 0) {
    return abandon(errno);
  }
  if (int error = write_all(file.get(), bytes); error != 0) {
    return abandon(error);
  }
  if (::fsync(file.get()) != 0) {
    return abandon(errno);
  }
  if (int error = file.close(); error != 0) {
    ::unlink(temporary.c_str());
    return fail(os_error(error));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(os_error(error));
  }
  sync_directory(target.parent_path());
  return {};
}

}  // namespace tarnwick::platform
