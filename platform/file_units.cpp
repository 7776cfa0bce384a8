// Units: numbered connections to files with the record semantics of the Fortran run-time.
//
// Every unit is a FILE* (the C streams themselves for units 0, 5 and 6) with a large buffer.
// Sequential units remember whether they sit at the end of the file: the first write elsewhere
// truncates the file there, so that the written record is the last one, as in Fortran.
#include "platform/file_units.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace sorvane::file_units {
namespace {

constexpr std::size_t buffer_bytes = std::size_t(1) << 17;
constexpr std::int32_t default_max_subrecord = INT32_MAX - 8;  // gfortran's
std::int32_t max_subrecord = default_max_subrecord;

enum class acc : char { sequential, direct, stream };
enum class last_op : char { none, reading, writing };
enum class kind : char { formatted, unformatted, direct, stream };

struct unit {
  std::FILE* fp = nullptr;
  bool standard = false;  // a C standard stream: flushed, never closed
  std::unique_ptr<char[]> buffer;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  bool regular = false;
  bool formatted = true;
  acc access = acc::sequential;
  bool can_read = true, can_write = true;
  bool blank_zero = false, pad = true, scratch = false;
  long recl = 0, nextrec = 1;
  last_op last = last_op::none;
  bool at_end = true;          // at the end of the file: a sequential write need not truncate
  bool appending = false;      // opened at the end for writing: O_APPEND, so writers never collide
  bool after_endfile = false;  // a read met the end of the file
  bool line_open = false;      // a non-advancing write left its line open
  std::int64_t pos = -1;       // direct and stream: the file offset, when known
  std::int64_t size = 0;       // direct: the file size as far as known
  // Formatted input: the current record, line[at, len) still to read, raw bytes taken.
  bool have_record = false;
  char* line = nullptr;
  std::size_t cap = 0, len = 0, raw = 0, at = 0;

  unit() = default;
  unit(const unit&) = delete;
  unit& operator=(const unit&) = delete;
  ~unit() { std::free(line); }
};

struct unit_table {
  std::unordered_map<int, unit> map;
  int cached_num = -1;
  unit* cached = nullptr;
};

void set_standard(unit& u, int n) {
  u.fp = n == 0 ? stderr : n == 5 ? stdin : stdout;
  u.standard = true;
  u.can_read = n == 5;
  u.can_write = n != 5;
}

// Ends the line a non-advancing write left open.
bool end_line(unit& u) {
  if (!u.line_open) return true;
  u.line_open = false;
  return std::fputc('\n', u.fp) != EOF;
}

unit_table& table();

// At exit: every file is closed, its open line ended (standard streams are only flushed and
// keep an open line open, as with gfortran).
void close_all() {
  unit_table& t = table();
  for (auto it = t.map.begin(); it != t.map.end();) {
    if (it->second.standard) {
      std::fflush(it->second.fp);
      ++it;
    } else {
      end_line(it->second);
      std::fclose(it->second.fp);
      it = t.map.erase(it);
    }
  }
  t.cached_num = -1;
}

unit_table& table() {
  static unit_table* t = [] {
    auto* p = new unit_table;  // never destroyed: units stay usable until the very end
    for (int n : {0, 5, 6}) set_standard(p->map.try_emplace(n).first->second, n);
    std::atexit(close_all);
    return p;
  }();
  return *t;
}

unit* find(int n) {
  unit_table& t = table();
  if (n == t.cached_num) return t.cached;
  auto it = t.map.find(n);
  if (it == t.map.end()) return nullptr;
  t.cached_num = n;
  t.cached = &it->second;
  return t.cached;
}

int get(int n, unit*& u) {
  if (n < 0) return err_bad_unit;
  u = find(n);
  return u ? ios_ok : err_not_connected;
}

// Direction changes of a sequential unit go through a seek, as C requires.
void turn(unit& u, last_op to) {
  if (u.last != to && u.last != last_op::none && !u.standard) fseeko(u.fp, 0, SEEK_CUR);
  u.last = to;
  u.pos = -1;
}

// Several processes may append to one file at once (each its own record of a fatal stop): while a
// write-only sequential unit opened at the end has not moved, the system puts every write at the
// end of the file. A repositioned unit writes where it stands again.
bool stop_appending(unit& u) {
  if (!u.appending) return true;
  u.appending = false;
  if (std::fflush(u.fp) != 0) return false;
  const int fd = fileno(u.fp);
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_APPEND) == 0;
}

int truncate_here(unit& u) {
  u.at_end = true;
  if (!u.regular) return ios_ok;
  const off_t off = ftello(u.fp);
  if (off < 0 || std::fflush(u.fp) != 0 || ftruncate(fileno(u.fp), off) != 0) return err_system;
  return ios_ok;
}

// The unit for a transfer of kind k, ready for it; or the status that forbids it.
int begin(int n, unit*& u, kind k, bool writing) {
  if (int s = get(n, u)) return s;
  switch (k) {
    case kind::formatted:
      if (!u->formatted) return err_wrong_form;
      if (u->access == acc::direct) return err_wrong_access;
      break;
    case kind::unformatted:
      if (u->formatted) return err_wrong_form;
      if (u->access != acc::sequential) return err_wrong_access;
      break;
    case kind::direct:
      if (u->access != acc::direct) return err_wrong_access;
      break;
    case kind::stream:
      if (u->access != acc::stream) return err_wrong_access;
      break;
  }
  if (writing && !u->can_write) return err_read_only;
  if (!writing && !u->can_read) return err_write_only;
  if (k == kind::direct || k == kind::stream) return ios_ok;
  if (!writing) {
    if (!end_line(*u)) return err_system;
    turn(*u, last_op::reading);
    return ios_ok;
  }
  u->have_record = false;
  u->after_endfile = false;
  turn(*u, last_op::writing);
  return u->at_end || u->access != acc::sequential ? ios_ok : truncate_here(*u);
}

// Direct and stream: to offset `off` for a transfer in direction `to`.
int seek(unit& u, std::int64_t off, last_op to) {
  if ((off != u.pos || u.last != to) && fseeko(u.fp, off, SEEK_SET) != 0) return err_system;
  u.last = to;
  u.pos = off;
  return ios_ok;
}

bool put(std::FILE* f, const void* p, std::size_t n) { return std::fwrite(p, 1, n, f) == n; }
bool take(std::FILE* f, void* p, std::size_t n) { return std::fread(p, 1, n, f) == n; }

constexpr std::size_t small = 4096;  // records up to this size move with one call to stdio

// Passes n bytes of input: read through when they are few (a seek costs a system call).
bool skip(std::FILE* f, std::int64_t n) {
  if (n > std::int64_t(16 * small)) return fseeko(f, n, SEEK_CUR) == 0;
  char buf[small];
  for (std::size_t k; n > 0; n -= std::int64_t(k))
    if (!take(f, buf, k = std::size_t(std::min<std::int64_t>(n, small)))) return false;
  return true;
}

// Output gathered into few calls to stdio.
class gather {
 public:
  explicit gather(std::FILE* f) : f_(f) {}
  void add(const void* p, std::size_t n) {
    if (used_ + n > small) {
      flush();
      if (n >= small) {
        ok_ = ok_ && put(f_, p, n);
        return;
      }
    }
    if (n > 0) std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  bool done() {
    flush();
    return ok_;
  }

 private:
  void flush() {
    if (used_ > 0) ok_ = ok_ && put(f_, buf_, used_);
    used_ = 0;
  }
  std::FILE* f_;
  bool ok_ = true;
  std::size_t used_ = 0;
  char buf_[small];
};

// Input spread over the items, in order.
struct scatter {
  std::span<const std::span<std::byte>> items;
  std::size_t item = 0, off = 0;
  // Up to n bytes, from `src` or else from the file: the count moved, or -1 on a short read.
  std::int64_t move(std::FILE* f, const char* src, std::int64_t n) {
    std::int64_t done = 0;
    while (done < n && item < items.size()) {
      const auto& it = items[item];
      const auto k = static_cast<std::size_t>(std::min<std::int64_t>(n - done, it.size() - off));
      if (k > 0 && src) std::memcpy(it.data() + off, src + done, k);
      if (k > 0 && !src && !take(f, it.data() + off, k)) return -1;
      done += std::int64_t(k);
      off += k;
      if (off == it.size()) ++item, off = 0;
    }
    return done;
  }
  bool full() {
    while (item < items.size() && items[item].size() == off) ++item, off = 0;
    return item == items.size();
  }
};

// Reads the next line as the current record.
int load(unit& u) {
  const ssize_t got = getline(&u.line, &u.cap, u.fp);
  if (got < 0) {
    if (std::ferror(u.fp)) {
      std::clearerr(u.fp);
      return err_system;
    }
    u.after_endfile = true;
    return ios_end;
  }
  u.raw = u.len = static_cast<std::size_t>(got);
  if (u.len > 0 && u.line[u.len - 1] == '\n') {
    --u.len;
    if (u.len > 0 && u.line[u.len - 1] == '\r') --u.len;
  }
  u.at = 0;
  u.have_record = true;
  return ios_ok;
}

// Formatted: the start of the line that ends just before offset p.
int line_start_before(unit& u, std::int64_t p, std::int64_t& start) {
  char buf[small];
  bool first = true;  // the byte at p - 1: the line feed of that line, if any
  for (std::int64_t hi = p; hi > 0;) {
    const std::int64_t lo = std::max<std::int64_t>(0, hi - std::int64_t(sizeof buf));
    const auto n = static_cast<std::size_t>(hi - lo);
    if (fseeko(u.fp, lo, SEEK_SET) != 0 || !take(u.fp, buf, n)) return err_system;
    for (std::size_t i = n; i-- > 0;) {
      if (buf[i] == '\n' && !first) {
        start = lo + std::int64_t(i) + 1;
        return ios_ok;
      }
      first = false;
    }
    hi = lo;
  }
  start = 0;
  return ios_ok;
}

// Unformatted: the start of the record (all its subrecords) that ends just before offset p.
int record_start_before(unit& u, std::int64_t p, std::int64_t& start) {
  std::int32_t tail = -1, head = 0;
  while (tail < 0) {  // a negative trailing marker: the subrecord continues an earlier one
    if (p < 8 || fseeko(u.fp, p - 4, SEEK_SET) != 0 || !take(u.fp, &tail, 4) || tail == INT32_MIN)
      return err_corrupt_record;
    p -= std::int64_t(std::abs(tail)) + 8;
    if (p < 0 || fseeko(u.fp, p, SEEK_SET) != 0 || !take(u.fp, &head, 4) || head == INT32_MIN ||
        std::abs(head) != std::abs(tail))
      return err_corrupt_record;
  }
  start = p;
  return ios_ok;
}

std::string normalized(std::string_view v) {
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  std::string s(v);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The index of `v` in `choices`, or -1.
int choice(std::string_view v, std::initializer_list<std::string_view> choices) {
  const std::string s = normalized(v);
  int i = 0;
  for (std::string_view c : choices) {
    if (s == c) return i;
    ++i;
  }
  return -1;
}

std::int64_t sum_sizes(auto items) {
  std::int64_t total = 0;
  for (const auto& it : items) total += std::int64_t(it.size());
  return total;
}

}  // namespace

namespace detail {
void set_max_subrecord(std::int32_t bytes) {
  max_subrecord = bytes > 0 ? bytes : default_max_subrecord;
}
}  // namespace detail

std::string iostat_message(int iostat) {
  static const char* const errors[] = {
      "no error",
      "unit number out of range",
      "unit not connected",
      "cannot open the file",
      "the file already exists",
      "the file does not exist",
      "bad specifier value or combination",
      "formatted transfer on an unformatted unit or the reverse",
      "transfer of the wrong access for the unit",
      "write on a unit opened for reading",
      "read on a unit opened for writing",
      "transfer past the end of the record",
      "record number out of range or record never written",
      "corrupt unformatted record (markers disagree or truncated)",
      "input/output error from the operating system",
      "bad format",
      "bad value on input",
      "item of the wrong type for the edit descriptor",
      "namelist input error",
  };
  if (iostat == ios_end) return "end of file";
  if (iostat == ios_eor) return "end of record";
  if (iostat < 0) return "end condition";
  return iostat < int(std::size(errors)) ? errors[iostat] : "unknown input/output error";
}

int open(int n, const open_spec& spec) {
  if (n < 0) return err_bad_unit;
  enum { old, new_, unknown, replace, scratch };
  const int status = choice(spec.status, {"old", "new", "unknown", "replace", "scratch"});
  const int position = choice(spec.position, {"asis", "rewind", "append"});
  const int action = choice(spec.action, {"read", "write", "readwrite"});
  const int access = choice(spec.access, {"sequential", "direct", "stream"});
  const int form =
      spec.form.empty() ? (access == 0 ? 0 : 1) : choice(spec.form, {"formatted", "unformatted"});
  const int blank = choice(spec.blank, {"null", "zero"});
  const int pad = choice(spec.pad, {"yes", "no"});
  std::string_view file = spec.file;
  while (!file.empty() && file.back() == ' ') file.remove_suffix(1);
  if (status < 0 || position < 0 || action < 0 || access < 0 || form < 0 || blank < 0 || pad < 0 ||
      (access == 1 && (spec.recl <= 0 || position != 0)) || (status == scratch && !file.empty()) ||
      (action == 0 && (status == new_ || status == replace || status == scratch)))
    return err_bad_specifier;

  std::FILE* standard = file == "/dev/stdout"   ? stdout
                        : file == "/dev/stderr" ? stderr
                        : file == "/dev/stdin"  ? stdin
                                                : nullptr;
  // No name on a connected unit: the same file (a standard stream stays connected).
  if (const unit* now = find(n); now && file.empty() && status != scratch) {
    if (now->standard)
      standard = now->fp;
    else
      file = now->name;
  }
  std::string name =
      file.empty() && status != scratch ? "fort." + std::to_string(n) : std::string(file);
  struct stat st {};
  int fd = -1;
  if (!standard) {
    if (status == scratch) {
      const char* dir = std::getenv("TMPDIR");
      std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/sorvane_scratch_XXXXXX";
      fd = mkstemp(tmpl.data());
      if (fd < 0) return err_open_failed;
      unlink(tmpl.c_str());  // gone from the directory already; deleted for good at close
    } else {
      const bool exists = ::stat(name.c_str(), &st) == 0;
      if (exists && status == new_) return err_file_exists;
      if (!exists && (status == old || action == 0)) return err_file_missing;
      if (exists && S_ISREG(st.st_mode)) {
        for (auto& [num, other] : table().map)
          if (num != n && other.regular && !other.standard && other.dev == st.st_dev &&
              other.ino == st.st_ino)
            return err_bad_specifier;  // the file is connected to another unit
      }
    }
  }
  if (int s = close(n)) return s;

  unit_table& t = table();
  unit& u = t.map.try_emplace(n).first->second;
  u.name = std::move(name);
  u.formatted = form == 0;
  u.access = static_cast<acc>(access);
  u.can_read = action != 1;
  u.can_write = action != 0;
  u.blank_zero = blank == 1;
  u.pad = pad == 0;
  u.scratch = status == scratch;
  u.recl = spec.recl;
  auto fail = [&](int s) {
    if (fd >= 0) ::close(fd);
    t.map.erase(n);
    t.cached_num = -1;
    return s;
  };
  if (standard) {
    u.fp = standard;
    u.standard = true;
    u.can_read = u.can_read && standard == stdin;
    u.can_write = u.can_write && standard != stdin;
    return ios_ok;
  }
  if (fd < 0) {
    int flags = (action == 0 ? O_RDONLY : action == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
    if (status != old) flags |= O_CREAT;
    if (status == new_) flags |= O_EXCL;
    if (status == replace) flags |= O_TRUNC;
    u.appending = position == 2 && action == 1 && access == 0;
    if (u.appending) flags |= O_APPEND;
    fd = ::open(u.name.c_str(), flags, 0666);
    if (fd < 0)
      return fail(errno == EEXIST                    ? err_file_exists
                  : errno == ENOENT && status == old ? err_file_missing
                                                     : err_open_failed);
  }
  if (fstat(fd, &st) != 0) return fail(err_open_failed);
  u.fp = fdopen(fd, action == 0 ? "r" : action == 1 ? "w" : "r+");
  if (!u.fp) return fail(err_open_failed);
  fd = -1;  // the stream owns it now
  u.buffer = std::make_unique_for_overwrite<char[]>(buffer_bytes);
  std::setvbuf(u.fp, u.buffer.get(), _IOFBF, buffer_bytes);
  u.dev = st.st_dev;
  u.ino = st.st_ino;
  u.regular = S_ISREG(st.st_mode);
  u.size = st.st_size;
  u.at_end = st.st_size == 0 || position == 2;
  if (position == 2 && fseeko(u.fp, 0, SEEK_END) != 0) {
    std::fclose(u.fp);
    return fail(err_system);
  }
  return ios_ok;
}

int close(int n, std::string_view status) {
  if (n < 0) return err_bad_unit;
  const int st = choice(status, {"keep", "delete"});
  if (st < 0) return err_bad_specifier;
  unit* u = find(n);
  if (!u) return ios_ok;
  bool ok = end_line(*u);
  if (u->standard) {
    ok = std::fflush(u->fp) == 0 && ok;
  } else {
    ok = std::fclose(u->fp) == 0 && ok;
    if (st == 1 && !u->scratch) ok = unlink(u->name.c_str()) == 0 && ok;
  }
  unit_table& t = table();
  t.map.erase(n);
  t.cached_num = -1;
  return ok ? ios_ok : err_system;
}

int reconnect_standard(int n) {
  if (n != 0 && n != 5 && n != 6) return n < 0 ? err_bad_unit : err_bad_specifier;
  if (int s = close(n)) return s;
  set_standard(table().map.try_emplace(n).first->second, n);
  return ios_ok;
}

int flush(int n) {
  unit* u;
  if (int s = get(n, u)) return s;
  if (!u->can_write) return ios_ok;
  return std::fflush(u->fp) == 0 ? ios_ok : err_system;
}

int rewind(int n) {
  unit* u;
  if (int s = get(n, u)) return s;
  if (u->access == acc::direct) return err_wrong_access;
  if (!end_line(*u)) return err_system;
  u->have_record = false;
  u->after_endfile = false;
  // Standard input is repositioned when it comes from a file (a pipe or a terminal cannot be);
  // the standard output streams are left as they are.
  if (u->standard && u->fp != stdin) return ios_ok;
  if (!stop_appending(*u) || fseeko(u->fp, 0, SEEK_SET) != 0) return err_system;
  u->last = last_op::none;
  u->pos = 0;
  u->at_end = false;
  return ios_ok;
}

int backspace(int n) {
  unit* u;
  if (int s = get(n, u)) return s;
  if (u->access != acc::sequential) return err_wrong_access;
  if (!end_line(*u)) return err_system;
  if (u->standard) return ios_ok;
  if (!stop_appending(*u)) return err_system;
  if (u->after_endfile) {  // back before the end of file: the position does not change
    u->after_endfile = false;
    u->have_record = false;
    return ios_ok;
  }
  std::int64_t p = ftello(u->fp), start = 0;
  if (p < 0) return err_system;
  int s = ios_ok;
  if (u->have_record) {  // inside a record: back to its start
    start = p - std::int64_t(u->raw);
    u->have_record = false;
  } else if (p > 0) {
    s = u->formatted ? line_start_before(*u, p, start) : record_start_before(*u, p, start);
  }
  u->last = last_op::none;
  u->at_end = false;
  if (fseeko(u->fp, s == ios_ok ? start : p, SEEK_SET) != 0) return err_system;
  return s;
}

int endfile(int n) {
  unit* u;
  if (int s = get(n, u)) return s;
  if (u->access == acc::direct) return err_wrong_access;
  if (!u->can_write) return err_read_only;
  if (!end_line(*u)) return err_system;
  u->have_record = false;
  if (u->standard) return ios_ok;
  turn(*u, last_op::writing);
  u->after_endfile = true;
  return truncate_here(*u);
}

unit_info inquire(int n) {
  unit_info info;
  info.exists = n >= 0;
  info.form = info.access = info.action = info.blank = info.pad = "UNDEFINED";
  unit* u = n >= 0 ? find(n) : nullptr;
  if (!u) return info;
  info.opened = true;
  info.name = u->name;
  info.form = u->formatted ? "FORMATTED" : "UNFORMATTED";
  info.access = u->access == acc::sequential ? "SEQUENTIAL"
                : u->access == acc::direct   ? "DIRECT"
                                             : "STREAM";
  info.action = u->can_read && u->can_write ? "READWRITE" : u->can_read ? "READ" : "WRITE";
  if (u->formatted) {
    info.blank = u->blank_zero ? "ZERO" : "NULL";
    info.pad = u->pad ? "YES" : "NO";
  }
  info.recl = u->recl;
  info.nextrec = u->access == acc::direct ? u->nextrec : 0;
  info.is_scratch = u->scratch;
  return info;
}

file_info inquire_file(std::string_view name) {
  file_info info;
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  struct stat st {};
  if (name.empty() || ::stat(std::string(name).c_str(), &st) != 0) return info;
  info.exists = true;
  for (auto& [num, u] : table().map)
    if (u.regular && !u.standard && u.dev == st.st_dev && u.ino == st.st_ino) {
      info.opened = true;
      info.unit = num;
      break;
    }
  return info;
}

bool is_connected(int n) { return n >= 0 && find(n) != nullptr; }

// ---- formatted sequential ----

int write_formatted(int n, std::string_view text, bool advance) {
  unit* u;
  if (int s = begin(n, u, kind::formatted, true)) return s;
  if (!text.empty() && !put(u->fp, text.data(), text.size())) return err_system;
  if (advance && std::fputc('\n', u->fp) == EOF) return err_system;
  u->line_open = !advance;
  return ios_ok;
}

int current_record(int n, std::string_view& rest) {
  rest = {};
  unit* u;
  if (int s = begin(n, u, kind::formatted, false)) return s;
  if (!u->have_record)
    if (int s = load(*u)) return s;
  rest = std::string_view(u->line + u->at, u->len - u->at);
  return ios_ok;
}

void advance_in_record(int n, std::size_t k) {
  unit* u = n >= 0 ? find(n) : nullptr;
  if (u && u->have_record) u->at = std::min(u->len, u->at + k);
}

int end_input_record(int n) {
  unit* u;
  if (int s = get(n, u)) return s;
  u->have_record = false;
  return ios_ok;
}

int read_line(int n, std::string& line) {
  std::string_view rest;
  if (int s = current_record(n, rest)) {
    line.clear();
    return s;
  }
  line.assign(rest);
  return end_input_record(n);
}

int read_chars(int n, std::size_t k, std::string& out) {
  std::string_view rest;
  if (int s = current_record(n, rest)) {
    out.clear();
    return s;
  }
  if (rest.size() >= k) {
    out.assign(rest.substr(0, k));
    advance_in_record(n, k);
    return ios_ok;
  }
  out.assign(rest);
  end_input_record(n);
  return ios_eor;
}

// ---- unformatted sequential ----

int write_record(int n, std::span<const std::span<const std::byte>> items) {
  unit* u;
  if (int s = begin(n, u, kind::unformatted, true)) return s;
  gather out(u->fp);
  std::int64_t left = sum_sizes(items);
  std::size_t item = 0, off = 0;
  bool continued = false;
  do {  // one subrecord
    const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(left, max_subrecord));
    left -= part;
    const std::int32_t head = left > 0 ? -part : part, tail = continued ? -part : part;
    out.add(&head, 4);
    for (std::int64_t todo = part; todo > 0;) {
      const auto& it = items[item];
      const auto k = static_cast<std::size_t>(std::min<std::int64_t>(todo, it.size() - off));
      out.add(it.data() + off, k);
      todo -= std::int64_t(k);
      off += k;
      if (off == it.size()) ++item, off = 0;
    }
    out.add(&tail, 4);
    continued = true;
  } while (left > 0);
  return out.done() ? ios_ok : err_system;
}

int read_record(int n, std::span<const std::span<std::byte>> items) {
  unit* u;
  if (int s = begin(n, u, kind::unformatted, false)) return s;
  scatter in{items};
  for (bool first = true, more = true; more; first = false) {  // one subrecord
    std::int32_t head, tail;
    const std::size_t got = std::fread(&head, 1, 4, u->fp);
    if (got == 0 && first && !std::ferror(u->fp)) {
      u->after_endfile = true;
      return ios_end;
    }
    if (got != 4 || head == INT32_MIN) return err_corrupt_record;
    more = head < 0;
    const std::int64_t part = std::abs(head);
    if (part + 4 <= std::int64_t(small)) {
      char buf[small];
      if (!take(u->fp, buf, std::size_t(part) + 4)) return err_corrupt_record;
      in.move(u->fp, buf, part);
      std::memcpy(&tail, buf + part, 4);
    } else {
      const std::int64_t moved = in.move(u->fp, nullptr, part);
      if (moved < 0 || !skip(u->fp, part - moved) || !take(u->fp, &tail, 4))
        return err_corrupt_record;
    }
    if (tail == INT32_MIN || std::abs(tail) != part) return err_corrupt_record;
  }
  return in.full() ? ios_ok : err_record_overrun;
}

int next_record_length(int n, std::int64_t& bytes) {
  bytes = 0;
  unit* u;
  if (int s = begin(n, u, kind::unformatted, false)) return s;
  const off_t start = ftello(u->fp);
  if (start < 0) return err_system;
  int s = ios_ok;
  for (bool first = true, more = true; more; first = false) {
    std::int32_t head, tail;
    const std::size_t got = std::fread(&head, 1, 4, u->fp);
    if (got == 0 && first && !std::ferror(u->fp)) {
      s = ios_end;
      break;
    }
    if (got != 4 || head == INT32_MIN || fseeko(u->fp, std::abs(head), SEEK_CUR) != 0 ||
        !take(u->fp, &tail, 4) || std::abs(tail) != std::abs(head)) {
      s = err_corrupt_record;
      break;
    }
    more = head < 0;
    bytes += std::abs(head);
  }
  if (fseeko(u->fp, start, SEEK_SET) != 0) return err_system;
  return s;
}

int skip_record(int n) { return read_record(n, {}); }

// ---- direct access ----

int write_direct(int n, long rec, std::span<const std::span<const std::byte>> items) {
  unit* u;
  if (int s = begin(n, u, kind::direct, true)) return s;
  if (rec < 1) return err_bad_record;
  const std::int64_t total = sum_sizes(items);
  if (total > u->recl) return err_record_overrun;
  const std::int64_t off = std::int64_t(rec - 1) * u->recl;
  if (int s = seek(*u, off, last_op::writing)) return s;
  gather out(u->fp);
  for (const auto& it : items) out.add(it.data(), it.size());
  static const std::string zeros(512, '\0'), blanks(512, ' ');  // the rest of the record
  const std::string& fill = u->formatted ? blanks : zeros;
  for (std::int64_t left = u->recl - total, k; left > 0; left -= k)
    out.add(fill.data(), std::size_t(k = std::min<std::int64_t>(left, 512)));
  u->pos = -1;
  if (!out.done()) return err_system;
  u->pos = off + u->recl;
  u->size = std::max(u->size, u->pos);
  u->nextrec = rec + 1;
  return ios_ok;
}

int read_direct(int n, long rec, std::span<const std::span<std::byte>> items) {
  unit* u;
  if (int s = begin(n, u, kind::direct, false)) return s;
  if (rec < 1) return err_bad_record;
  if (sum_sizes(items) > u->recl) return err_record_overrun;
  const std::int64_t off = std::int64_t(rec - 1) * u->recl;
  if (off + u->recl > u->size) {  // perhaps written since by another process
    struct stat st {};
    if (fstat(fileno(u->fp), &st) == 0) u->size = std::max<std::int64_t>(u->size, st.st_size);
    if (off + u->recl > u->size) return err_bad_record;
  }
  if (int s = seek(*u, off, last_op::reading)) return s;
  scatter in{items};
  bool ok;
  if (u->recl <= long(small)) {
    char buf[small];
    ok = take(u->fp, buf, std::size_t(u->recl));
    if (ok) in.move(u->fp, buf, u->recl);
  } else {
    const std::int64_t moved = in.move(u->fp, nullptr, u->recl);
    ok = moved >= 0 && skip(u->fp, u->recl - moved);
  }
  u->pos = ok ? off + u->recl : -1;
  u->nextrec = rec + 1;
  return ok ? ios_ok : err_system;
}

// ---- stream access ----

namespace {
int stream_at(unit& u, long pos, last_op to) {
  if (pos < 0) return err_bad_record;
  std::int64_t off = pos > 0 ? pos - 1 : u.pos >= 0 ? u.pos : ftello(u.fp);
  return off < 0 ? err_system : seek(u, off, to);
}
}  // namespace

int write_stream(int n, std::span<const std::byte> bytes, long pos) {
  unit* u;
  if (int s = begin(n, u, kind::stream, true)) return s;
  if (int s = stream_at(*u, pos, last_op::writing)) return s;
  if (!bytes.empty() && !put(u->fp, bytes.data(), bytes.size())) {
    u->pos = -1;
    return err_system;
  }
  u->pos += std::int64_t(bytes.size());
  u->line_open = false;
  return ios_ok;
}

int read_stream(int n, std::span<std::byte> bytes, long pos) {
  unit* u;
  if (int s = begin(n, u, kind::stream, false)) return s;
  if (!end_line(*u)) return err_system;
  if (int s = stream_at(*u, pos, last_op::reading)) return s;
  const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), u->fp);
  u->pos += std::int64_t(got);
  if (got == bytes.size()) return ios_ok;
  if (std::ferror(u->fp)) {
    std::clearerr(u->fp);
    u->pos = -1;
    return err_system;
  }
  return ios_end;
}

}  // namespace sorvane::file_units
