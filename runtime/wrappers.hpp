// Operating-system services: directories, copying a file, the clocks and the heap size.
//
// The routines in namespace sorvane take NUL-terminated names and report through their result
// (and, for the directory checks, a message on standard error); none of them stops the run. The
// front-ends in sorvane::wrappers take blank-padded texts: trailing blanks are removed (an
// all-blank text becomes the empty name) before the system is called.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane {

// 0: an existing directory the process may read, write and search; -1: a directory without
// those permissions; -2: the path exists but is no directory; -3: its status cannot be read
// (as a rule it does not exist; silent).
int check_writable_dir(const char* path);
// -1: the directory existed already and is usable; 0: created (mode 0777 less the umask);
// 1: failure. A creation that loses a race with another process counts as "existed".
int c_mkdir_safe(const char* path);
// 0: copied; -1: source cannot be opened for reading; -2: destination cannot be opened for
// writing (also when it is the source itself, which opening it would empty); -3: a write wrote
// nothing; -4: a write wrote fewer bytes than asked; -5: a read of the source failed.
int copy(const char* source, const char* destination);
// Wall-clock time in seconds since the epoch, microsecond resolution.
double cclock();
// User CPU time of this process in seconds, microsecond resolution.
double scnds();
// Heap size in kilobytes: the main heap obtained from the system plus the separately mapped
// blocks, truncated.
void memstat(int& kilobytes);

namespace detail {
// Bytes to whole kilobytes (1024 bytes), truncated; saturates at the largest int.
int kilobytes_of(std::size_t bytes);
}  // namespace detail

}  // namespace sorvane

namespace sorvane::wrappers {

int f_mkdir_safe(std::string_view dirname);
int f_copy(std::string_view source, std::string_view destination);
// The current directory, blank-padded to text.size(). When the name does not fit, the text is
// all blanks.
void f_getcwd(std::string& text);
// Removes an empty directory: 0, or -1 on failure.
int f_rmdir(std::string_view dirname);
// Creates a directory with the permission bits `mode` (less the umask): 0, or -1.
int f_mkdir(std::string_view dirname, int mode);
// Changes the working directory: 0, or -1.
int f_chdir(std::string_view dirname);
// Removes a file or an empty directory: 0, or -1.
int f_remove(std::string_view filename);

}  // namespace sorvane::wrappers
