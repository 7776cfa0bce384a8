/*
 * Wraps system calls for directories, file copying, time and heap size, and turns their outcome
 * into small result codes or numbers. c_mkdir_safe relies on check_writable_dir both before and
 * after its mkdir call, and copy moves data through read_some and write_some. The second namespace
 * turns blank-padded names into NUL-terminated ones with c_name before it calls the system or the
 * routines above.
 */
#include "runtime/wrappers.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sorvane {

int check_writable_dir(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return -3;
  if (S_ISDIR(st.st_mode)) {
    if (access(path, R_OK | W_OK | X_OK) == 0) return 0;
    std::fprintf(stderr, "\ncheck_writable_dir fail: insufficient permissions to access '%s'\n",
                 path);
    return -1;
  }
  std::fprintf(stderr, "\ncheck_writable_dir fail: file '%s' exists but is NOT a directory\n",
               path);
  return -2;
}

// The last check overrides what mkdir reported. For an existing plain file mkdir gives EEXIST and
// so -1, then check_writable_dir returns -2 and the result becomes 1.
int c_mkdir_safe(const char* path) {
  if (check_writable_dir(path) == 0) return -1;
  int result = 0;
  if (mkdir(path, 0777) != 0) {
    // errno is saved first, since fprintf may change it.
    const int err = errno;
    if (err == EEXIST) {
      result = -1;
    } else {
      std::fprintf(stderr, "\nmkdir fail: [%d] %s\n", err, std::strerror(err));
      result = 1;
    }
  }
  if (check_writable_dir(path) < 0) result = 1;
  return result;
}

namespace {

// Reads up to n bytes, retrying an interrupted call; -1 on a read error.
ssize_t read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

ssize_t write_some(int fd, const char* buf, std::size_t n) {
  for (;;) {
    const ssize_t put = ::write(fd, buf, n);
    // A count smaller than n is returned as it is; only an interrupted call that wrote nothing is
    // repeated.
    if (put >= 0 || errno != EINTR) return put;
  }
}

}  // namespace

int copy(const char* source, const char* destination) {
  const int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat src {
  }, dst{};
  // Opening the source itself as the destination would empty it before it is read.
  if (fstat(in, &src) == 0 && stat(destination, &dst) == 0 && src.st_dev == dst.st_dev &&
      src.st_ino == dst.st_ino) {
    ::close(in);
    return -2;
  }
  const int out = ::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return -2;
  }
  constexpr std::size_t chunk = 8192;
  char buf[chunk];
  int result = 0;
  // A 10000-byte file passes as 8192 and 1808 bytes, then a read of 0 ends the loop. After a
  // failure the destination keeps what was already written.
  for (;;) {
    const ssize_t got = read_some(in, buf, chunk);
    if (got == 0) break;
    if (got < 0) {
      result = -5;
      break;
    }
    const ssize_t put = write_some(out, buf, static_cast<std::size_t>(got));
    if (put <= 0) {
      result = -3;
      break;
    }
    if (put < got) {
      result = -4;
      break;
    }
  }
  ::close(in);
  ::close(out);
  return result;
}

double cclock() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

double scnds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec) / 1000000.0;
}

namespace detail {
int kilobytes_of(std::size_t bytes) {
  const std::size_t kb = bytes / 1024;
  // The comparison is made in size_t, before the cast could lose bits; 2047 bytes give 1.
  return kb > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(kb);
}
}  // namespace detail

void memstat(int& kilobytes) {
  const struct mallinfo2 m = mallinfo2();
  // Space that was freed but is still held by the allocator counts too, so this is not the amount
  // in use.
  kilobytes = detail::kilobytes_of(m.arena + m.hblkhd);
}

}  // namespace sorvane

namespace sorvane::wrappers {

namespace {
std::string c_name(std::string_view text) {
  const std::size_t n = text.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string() : std::string(text.substr(0, n + 1));
}
}  // namespace

// The c_name temporary lives until the call has returned, so its c_str pointer stays valid.
int f_mkdir_safe(std::string_view dirname) { return c_mkdir_safe(c_name(dirname).c_str()); }

int f_copy(std::string_view source, std::string_view destination) {
  return copy(c_name(source).c_str(), c_name(destination).c_str());
}

void f_getcwd(std::string& text) {
  // One more byte than the text holds, for the NUL: a text of 10 takes a path of 10 characters.
  std::vector<char> buf(text.size() + 1, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) {
    text.assign(text.size(), ' ');
    return;
  }
  const std::size_t n = std::strlen(buf.data());
  text.assign(buf.data(), n);
  // text has just been set to the bare path, so its former length is taken from buf.
  text.resize(buf.size() - 1, ' ');
}

int f_rmdir(std::string_view dirname) { return rmdir(c_name(dirname).c_str()) == 0 ? 0 : -1; }

int f_mkdir(std::string_view dirname, int mode) {
  return mkdir(c_name(dirname).c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int f_chdir(std::string_view dirname) { return chdir(c_name(dirname).c_str()) == 0 ? 0 : -1; }

int f_remove(std::string_view filename) {
  return std::remove(c_name(filename).c_str()) == 0 ? 0 : -1;
}

}  // namespace sorvane::wrappers
