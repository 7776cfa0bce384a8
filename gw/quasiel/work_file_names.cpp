/*
 * Builds the names of the work files, opens them and checks their records. A header is read on the
 * root alone, where a failure becomes a message instead of a stop. That message is then broadcast,
 * so that all processes stop or go on together, and the integers are shared only afterwards.
 */
#include "gw/quasiel/work_file_names.hpp"

#include <cstdlib>

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel {

work_unit::work_unit() : unit_(find_free_unit()) {}

work_unit::~work_unit() { file_units::close(unit_); }

int work_unit::open(const std::string& path, const char* status, bool formatted, long recl) {
  file_units::open_spec s;
  s.file = path;
  s.status = status;
  s.form = formatted ? "formatted" : "unformatted";
  if (recl > 0) {
    s.access = "direct";
    s.recl = recl;
  }
  return file_units::open(unit_, s);
}

std::string io_failure(const char* what, const std::string& path, int ios) {
  return std::string(what) + " \"" + path + "\": " + file_units::iostat_message(ios);
}

// Asks for the length of each record before reading it, so a record of another size gives an error
// status rather than a wrong number. The loop ends at the first failure and leaves the later
// entries of h as they were.
int read_int_records(int unit, int* h, int count) {
  int ios = 0;
  for (int k = 0; k < count && !ios; ++k) {
    std::int64_t bytes = 0;
    ios = file_units::next_record_length(unit, bytes);
    if (!ios && bytes != 4) ios = file_units::err_record_overrun;
    if (!ios) ios = file_units::read_items(unit, h[k]);
  }
  return ios;
}

int expect_complex_record(int unit, long count) {
  std::int64_t bytes = 0;
  int ios = file_units::next_record_length(unit, bytes);
  // A complex value takes 16 bytes, so 100 values need a record of 1600. The product is formed in
  // 64 bits.
  if (!ios && bytes != static_cast<std::int64_t>(count) * 16) ios = file_units::err_record_overrun;
  return ios;
}

bool on_work_root() { return mp_world::world_rank == mp_world::world_root; }

std::string open_work_header(work_unit& f, const std::string& path, int* h, int count,
                             const std::string& missing) {
  int ios = f.open(path, "old");
  // The caller's text stands in only for a failed open; a header that opens but cannot be read
  // still reports its path and status.
  if (ios && !missing.empty()) return missing;
  if (!ios) ios = read_int_records(f.unit(), h, count);
  return ios ? io_failure("cannot read", path, ios) : std::string();
}

void share_work_header(int* h, int count) {
  mp::detail::bcast_flat(h, static_cast<std::size_t>(count), mp_world::world_root,
                         mp_world::run_comm);
}

std::string five_digits(int d) {
  if (d < 0 || d > max_work_label)
    errore("five_digits",
           "label " + std::to_string(d) + " does not fit five digits (0.." +
               std::to_string(max_work_label) + ")",
           1);
  std::string s(5, '0');
  // Fills from the right, leaving zeros in front: 305 puts down 5, 0 and 3, giving "00305".
  for (int k = 4; k >= 0; --k, d /= 10) s[k] = static_cast<char>('0' + d % 10);
  return s;
}

std::string work_file_name(std::string_view suffix) {
  std::string name = std::string(trim_trailing(io_files::tmp_dir)) +
                     std::string(trim_trailing(io_files::prefix)) + "-" + std::string(suffix);
  // The limit counts the directory and prefix as well as the suffix.
  if (name.size() > io_files::name_length)
    errore(
        "work_file_name",
        "file name longer than " + std::to_string(io_files::name_length) + " characters: " + name,
        1);
  return name;
}

std::string work_file_name(std::string_view stem, int label, bool minus) {
  if (label < -max_work_label || label > max_work_label)
    errore("work_file_name",
           "label " + std::to_string(label) + " of \"" + std::string(stem) + "\" outside -" +
               std::to_string(max_work_label) + ".." + std::to_string(max_work_label),
           1);
  // The digits hold only |label|, so without the sign -7 would name the same file as 7. In the
  // minus form it ends in "-00007".
  if (label < 0 && !minus)
    errore("work_file_name",
           "negative label " + std::to_string(label) + " of \"" + std::string(stem) +
               "\" has only the negative form",
           1);
  return work_file_name(std::string(stem) + (minus ? "-" : "") + five_digits(std::abs(label)));
}

void root_verdict(const char* routine, const std::string& message_on_root) {
  // The broadcast replaces the text of the other processes with the root's. Every process has to
  // make this call, also when its own text is empty, since the broadcast is collective.
  std::string m = message_on_root;
  mp::mp_bcast(m, mp_world::world_root, mp_world::run_comm);
  if (!m.empty()) errore(routine, m, 1);
}

}  // namespace sorvane::quasiel
