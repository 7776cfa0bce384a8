/*
 * Stores fixed-length records of complex numbers under an integer unit, either in memory or in a
 * direct-access file. The memory side is a linked list behind a sentinel, one node per unit, whose
 * index points to records allocated at their first write. open_buffer picks the side from
 * io_level; afterwards save_buffer, get_buffer and close_buffer choose it by asking whether the
 * unit has a positive record length in the list. A record absent from memory is fetched from the
 * unit's file and then kept, and closing with "keep" writes the held records out. The map files
 * tracks which file records may be read.
 */
#include "groundstate/density/buffers.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "groundstate/driver/run_names.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::buiol {

namespace {

// Walks the list after the sentinel; returns the node before the one holding unit, or null.
index_of_list* find_prev_unit(int unit) {
  if (!is_init) errore("find_prev_unit", "You must init before find_prev_unit", 1);
  // Starting at the sentinel gives even the first unit a predecessor, so buiol_close_unit can
  // unlink it without a special case for the head.
  for (index_of_list* p = list_head.get(); p && p->next; p = p->next.get())
    if (p->next->unit == unit) return p;
  return nullptr;
}

// Grows the index of node so that record nrec fits, geometrically.
void increase_nrec(index_of_list& node, int nrec) {
  // From 1024 entries, record 1025 gives max(1536, 1230) = 1536 and record 5000 gives max(1536,
  // 6000) = 6000. The 1.5 keeps sequential writes from resizing at each record.
  const long wanted = std::lround(std::max(1.5 * node.nrec, 1.2 * nrec));
  if (wanted < node.nrec) errore("increase_nrec", "wrong new nrec", 1);
  if (wanted > INT32_MAX) errore("increase_nrec", "wrong new nrec", 1);
  node.index.resize(static_cast<std::size_t>(wanted));
  node.nrec = static_cast<std::int32_t>(wanted);
}

// Counts the records really allocated; node.nrec is the size of the index, empty entries included.
long held_records(const index_of_list& node) {
  return std::count_if(node.index.begin(), node.index.end(),
                       [](const data_in_the_list& e) { return e.data != nullptr; });
}

}  // namespace

void init_buiol() {
  if (is_init) return;
  list_head = std::make_unique<index_of_list>();
  is_init = true;
}

void stop_buiol() {
  if (!is_init) return;
  if (!list_head) errore("stop_buiol", "ENTRY was lost.", 1);
  // Unlinked one by one, so a long list does not free itself recursively.
  std::unique_ptr<index_of_list> node = std::move(list_head);
  while (node) {
    dealloc_buffer(*node);
    // The next node is detached before the current one is destroyed, so the rest of the list
    // survives each step.
    node = std::move(node->next);
  }
  is_init = false;
}

void buiol_report_buffer(const index_of_list& node, long* total) {
  const long entries = held_records(node);
  // 16 bytes per complex number: 10 records of length 1000 count as 160000. The index itself is
  // not included.
  const long bytes = static_cast<long>(node.recl) * entries * 16;
  edit::writef(io_roles.out_unit,
               "(2x,'[BUIOL] ','unit:',i8,'   | recl:',i8,'   | nrec (idx/alloc):',2i8,"
               "'   | memory used:',i12)",
               node.unit, node.recl, node.nrec, entries, bytes);
  if (total) *total += bytes;
}

void report_buiol() {
  const int out = io_roles.out_unit;
  if (!is_init) {
    file_units::write_formatted(out, "  [BUIOL] not even initialized");
    return;
  }
  const std::string dashes = "  " + std::string(106, '-');
  file_units::write_formatted(out, dashes);
  long total = 0;
  // Starts at the sentinel, which therefore gets a row too; it holds no records and adds nothing
  // to the total.
  for (const index_of_list* p = list_head.get(); p; p = p->next.get())
    buiol_report_buffer(*p, &total);
  file_units::write_formatted(out, dashes);
  // Integer division rounds down: 5000000 bytes print as 4882 KB and 4 MB.
  edit::writef(out, "(2x,'[BUIOL] total memory used B/KB/MB',3i14)", total, total / 1024,
               total / 1048576);
  file_units::write_formatted(out, dashes);
}

void buiol_report_unit(int unit) {
  if (const index_of_list* node = find_unit(unit)) buiol_report_buffer(*node);
}

// The returned pointer belongs to the list and is valid until the unit is closed or the list is
// stopped.
index_of_list* find_unit(int unit) {
  if (!is_init) errore("find_unit", "You must init before find_unit", 1);
  for (index_of_list* p = list_head->next.get(); p; p = p->next.get())
    if (p->unit == unit) return p;
  return nullptr;
}

// Frees the records and the index but leaves the node linked; unlinking is up to the caller.
void dealloc_buffer(index_of_list& node) {
  node.index.clear();
  node.index.shrink_to_fit();
  node.nrec = 0;
}

// Returns 0 on success, 1 for a length that does not fit 32 bits and -1 for a unit already open,
// which is left unchanged. open_buffer stops on the positive code and merely reports the negative
// one.
int buiol_open_unit(int unit, long recl, std::string_view extension, std::string_view save_dir) {
  if (!is_init) errore("buiol_open_unit", "You must init before open", 1);
  if (recl < 0 || recl > INT32_MAX) return 1;
  if (find_unit(unit)) return -1;
  auto node = std::make_unique<index_of_list>();
  // nrec must equal the size of index, because reads and writes check their bounds against nrec.
  node->nrec = 1024;
  node->index.resize(1024);
  node->unit = unit;
  node->recl = static_cast<std::int32_t>(recl);
  node->extension = fixed_text(extension, 256);
  node->save_dir = fixed_text(save_dir, 256);
  // The new node takes over the rest of the list before the sentinel is pointed at it; in the
  // reverse order the older units would be lost.
  node->next = std::move(list_head->next);
  list_head->next = std::move(node);
  return 0;
}

int buiol_close_unit(int unit) {
  index_of_list* prev = find_prev_unit(unit);
  if (!prev) return -1;
  std::unique_ptr<index_of_list> node = std::move(prev->next);
  prev->next = std::move(node->next);
  dealloc_buffer(*node);
  return 0;
}

int buiol_check_unit(int unit) {
  // Unlike find_unit, this answers -1 instead of stopping when the list does not exist, so file
  // buffers work without it.
  if (!is_init) return -1;
  const index_of_list* node = find_unit(unit);
  return node ? node->recl : -1;
}

int buiol_read_record(int unit, long nword, int nrec, std::span<std::complex<double>> vect) {
  index_of_list* node = find_unit(unit);
  // The sign of the status matters to get_buffer: positive is a wrong unit, length or span, while
  // negative means the record is not in memory and may still be in the file.
  if (!node || nword != node->recl || static_cast<long>(vect.size()) < nword) return 1;
  if (nrec < 1 || nrec > node->nrec) return -1;
  const data_in_the_list& e = node->index[static_cast<std::size_t>(nrec - 1)];
  if (!e.data) return -1;
  std::copy_n(e.data.get(), nword, vect.data());
  return 0;
}

int buiol_write_record(int unit, long nword, int nrec, std::span<const std::complex<double>> vect) {
  index_of_list* node = find_unit(unit);
  if (!node) return 1;
  if (nword != node->recl || static_cast<long>(vect.size()) < nword) return 2;
  if (nrec < 1) return 2;
  if (nrec > node->nrec) increase_nrec(*node, nrec);
  data_in_the_list& e = node->index[static_cast<std::size_t>(nrec - 1)];
  // Allocated at the first write and reused by later ones, which is sound because each write must
  // have the unit's record length.
  if (!e.data) e.data.reset(new std::complex<double>[static_cast<std::size_t>(nword)]);
  std::copy_n(vect.data(), nword, e.data.get());
  return 0;
}

std::string buiol_get_dir(int unit) {
  const index_of_list* node = find_unit(unit);
  return node ? node->save_dir : std::string(256, ' ');
}

std::string buiol_get_ext(int unit) {
  const index_of_list* node = find_unit(unit);
  // An unknown unit yields 256 blanks, the same width as the stored text.
  return node ? node->extension : std::string(256, ' ');
}

}  // namespace sorvane::buiol

namespace sorvane::buffers {

namespace {

// What is known of a buffer's file while it is connected: its record length and which records
// may be read (those already in the file when it was connected, and those written since).
struct file_state {
  // Length in complex numbers, 16 bytes each.
  long nword = 0;
  long records_at_connect = 0;
  std::vector<bool> written;  // entry i - 1: record i written since the connection
};
// An entry lives from connect_file to close_buffer. Units without one skip the gap check and the
// marking of writes.
std::map<int, file_state> files;

// The record length in 8-byte words of the file interface; nword must leave it an int.
int file_words(std::string_view routine, long nword, int unit) {
  // Two words per complex number: the largest accepted nword, 1073741823, gives 2147483646, which
  // still fits an int.
  if (nword > INT_MAX / 2) errore(routine, "record length too large", std::abs(unit));
  return static_cast<int>(2 * nword);
}

// Opens the buffer's file on unit and records what it already holds.
void connect_file(std::string_view routine, int unit, std::string_view extension, long nword,
                  std::string_view dir, bool& existed) {
  io_files::diropn(unit, trim_trailing(extension), file_words(routine, nword, unit), existed,
                   trim_trailing(dir));
  file_state fs;
  fs.nword = nword;
  // With nword = 1000 a file of 48000 bytes holds 3 records; a trailing partial record is not
  // counted. The test on nword avoids dividing by zero, and a failed size query leaves the count
  // at 0.
  if (existed && nword > 0) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_units::inquire(unit).name, ec);
    if (!ec)
      fs.records_at_connect = static_cast<long>(size / (16 * static_cast<unsigned long>(nword)));
  }
  files[unit] = std::move(fs);
}

// A record inside the file on unit that was neither there at the connection nor written since
// lies in a gap, which would read as zeros: refused. A record past the file's end is left to
// the file operation, as is the record length (at least 1, no longer than the file's records).
void check_file_read(int unit, int nrec) {
  const auto it = files.find(unit);
  if (it == files.end() || nrec < 1) return;
  const file_state& fs = it->second;
  const auto n = static_cast<std::size_t>(nrec);
  // With 3 records at the connection and then a write of record 6, written has 6 entries: reading
  // 5 is refused, 2 and 6 pass, and 7 is left to davcio.
  const bool in_gap = nrec > fs.records_at_connect && n <= fs.written.size() && !fs.written[n - 1];
  if (in_gap) errore("get_buffer", "record never written", std::abs(unit));
}

void mark_written(int unit, int nrec) {
  const auto it = files.find(unit);
  if (it == files.end() || nrec < 1) return;
  auto& w = it->second.written;
  // Growing with false marks the skipped records as gaps, which check_file_read depends on.
  if (w.size() < static_cast<std::size_t>(nrec)) w.resize(static_cast<std::size_t>(nrec), false);
  w[static_cast<std::size_t>(nrec - 1)] = true;
}

void write_file_record(std::span<const std::complex<double>> vect, long nword, int unit, int nrec,
                       std::string_view routine) {
  const int words = file_words(routine, nword, unit);
  if (static_cast<long>(vect.size()) < nword)
    errore(routine, "cannot write record", std::abs(unit));
  // davcio moves bytes both ways; the record is only read from here.
  auto* p = const_cast<std::complex<double>*>(vect.data());
  io_files::davcio(std::span<std::complex<double>>(p, static_cast<std::size_t>(nword)), words, unit,
                   nrec, 1);
  mark_written(unit, nrec);
}

}  // namespace

bool open_buffer(int unit, std::string_view extension, long nword, int io_level, bool* file_existed,
                 std::optional<std::string_view> directory) {
  // The list is created on the first open, whichever side the buffer goes to.
  if (open_buffer_count == 0 && !buiol::is_init) buiol::init_buiol();
  if (trim_trailing(extension).empty()) errore("open_buffer", "filename extension not given", 1);
  if (directory && trim_trailing(*directory).size() > 256)
    errore("open_buffer", "directory longer than 256 characters", 1);
  const std::string dir = directory ? fixed_text(*directory, 256) : io_files::wfc_dir;
  bool existed = false;
  if (io_level > 0) {
    connect_file("open_buffer", unit, extension, nword, dir, existed);
    if (file_existed) *file_existed = existed;
    ++open_buffer_count;
    // For a file buffer the result tells whether the file existed; for a memory buffer it is true
    // just when the unit was already open, and file_existed carries the answer about the file.
    return existed;
  }
  io_files::diropn(unit, trim_trailing(extension), -1, existed, trim_trailing(dir));
  if (file_existed) *file_existed = existed;
  const int status = buiol::buiol_open_unit(unit, nword, extension, dir);
  if (status > 0) errore("open_buffer", " cannot open unit", 2);
  if (status < 0) {
    // The counter is not raised here, since the earlier open already counted this unit.
    infomsg("open_buffer", "unit already opened");
    return true;
  }
  ++open_buffer_count;
  return false;
}

void save_buffer(std::span<const std::complex<double>> vect, long nword, int unit, int nrec) {
  // A memory record reaches the file only when the buffer is closed with "keep".
  if (buiol::buiol_check_unit(unit) > 0) {
    if (nrec < 1) errore("save_buffer", "wrong record number", std::abs(unit));
    if (buiol::buiol_write_record(unit, nword, nrec, vect) > 0)
      errore("save_buffer", "cannot write record", std::abs(unit));
    return;
  }
  write_file_record(vect, nword, unit, nrec, "save_buffer");
}

void get_buffer(std::span<std::complex<double>> vect, long nword, int unit, int nrec) {
  const auto read_file = [&] {
    check_file_read(unit, nrec);
    // Must precede vect.first, which requires a span of at least nword elements.
    if (static_cast<long>(vect.size()) < nword)
      errore("get_buffer", "cannot read record", std::abs(unit));
    io_files::davcio(vect.first(static_cast<std::size_t>(nword)),
                     file_words("get_buffer", nword, unit), unit, nrec, -1);
  };
  if (buiol::buiol_check_unit(unit) <= 0) {
    read_file();
    return;
  }
  if (nrec < 1) errore("get_buffer", "wrong record number", std::abs(unit));
  const int status = buiol::buiol_read_record(unit, nword, nrec, vect);
  if (status == 0) return;
  // A length other than the unit's would leave vect as it was: refused like a failed read.
  if (status > 0) errore("get_buffer", "cannot read record", std::abs(unit));
  // Not in memory: the record can only come from the buffer's file, written by an earlier run.
  if (!file_units::is_connected(unit)) {
    // The extension and directory given at open_buffer were stored with the unit so that the file
    // can be found at this late point.
    const std::string ext = buiol::buiol_get_ext(unit), dir = buiol::buiol_get_dir(unit);
    bool exists = false;
    connect_file("get_buffer", unit, ext, nword, dir, exists);
  }
  read_file();
  // Kept so that the next read of this record comes from memory.
  if (buiol::buiol_write_record(unit, nword, nrec, vect) != 0)
    errore("get_buffer", "cannot store record in memory", std::abs(unit));
}

void close_buffer(int unit, std::string_view status) {
  const std::string st = lower_case(trim_trailing(status));
  if (buiol::buiol_check_unit(unit) > 0) {
    buiol::index_of_list* node = buiol::find_unit(unit);
    if (st == "keep") {
      // get_buffer may have connected the file already; connecting again would also discard its
      // record of what was written.
      if (!file_units::is_connected(unit)) {
        bool existed = false;
        connect_file("close_buffer", unit, node->extension, node->recl, node->save_dir, existed);
      }
      // Every record held goes to the file, gaps in the numbering included.
      for (std::int32_t i = 1; i <= node->nrec; ++i) {
        const auto& e = node->index[static_cast<std::size_t>(i - 1)];
        if (!e.data) continue;
        write_file_record(std::span<const std::complex<double>>(
                              e.data.get(), static_cast<std::size_t>(node->recl)),
                          node->recl, unit, i, "close_buffer");
      }
    }
    // Closing frees the records, so it has to come after they are written out. With a status other
    // than "keep" they are simply dropped.
    if (buiol::buiol_close_unit(unit) < 0) errore("close_buffer", "error closing", std::abs(unit));
  }
  if (file_units::is_connected(unit)) {
    if (file_units::close(unit, st) != file_units::ios_ok)
      errore("close_buffer", "error closing", std::abs(unit));
  }
  // Forgotten so that a later connection on this unit starts with fresh records.
  files.erase(unit);
  // Lowered on each call that gets here, so closes must pair with counted opens.
  --open_buffer_count;
}

}  // namespace sorvane::buffers
