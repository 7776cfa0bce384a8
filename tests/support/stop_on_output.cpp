// Preloaded into a program by the whole-run checks of the soft stop: makes the file named by
// SORVANE_STOP_FILE at the moment the program writes, to its standard output, the
// SORVANE_STOP_COUNT-th piece of text (default the first) that holds SORVANE_STOP_AFTER. The stop
// file thus appears at a fixed point of the run, whatever the machine's load; the program sees
// it at its next check.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using fwrite_fn = size_t (*)(const void*, size_t, size_t, FILE*);

int seen = 0;
bool made = false;

void watch(const void* p, size_t bytes) {
  const char* pattern = std::getenv("SORVANE_STOP_AFTER");
  const char* file = std::getenv("SORVANE_STOP_FILE");
  if (!pattern || !file || !*pattern) return;
  if (!memmem(p, bytes, pattern, std::strlen(pattern))) return;
  const char* count = std::getenv("SORVANE_STOP_COUNT");
  if (++seen < (count ? std::atoi(count) : 1)) return;
  const int fd = open(file, O_WRONLY | O_CREAT, 0644);
  if (fd >= 0) close(fd);
  made = true;
}

}  // namespace

extern "C" size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  static const auto real = reinterpret_cast<fwrite_fn>(dlsym(RTLD_NEXT, "fwrite"));
  if (!made && f == stdout) watch(p, size * n);
  return real(p, size, n, f);
}
