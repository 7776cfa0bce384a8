/*
 * Composes the names of a process's scratch files and opens, transfers, probes and deletes files
 * through file_units. seqopn and diropn follow one path: check the unit, build the name from the
 * shared prefix, tmp_dir and proc_suffix, note whether the file exists, then open it. davcio
 * afterwards knows the file by its unit number alone, so the open must come first. The name
 * settings are read anew at every open, so changing them in between leads to different files.
 * Failures go to errore, except in check_writable, which returns the status.
 */
#include "runtime/io_files.hpp"

#include <cstdlib>
#include <string>

#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"

namespace sorvane::io_files {

namespace {

// The suffix the first process of an image holds, however it is written.
bool first_of_image(std::string_view suffix) {
  suffix = trim_trailing(suffix);
  // "1" and "000001" pass; "000011" fails because its first nonzero digit is not its last. The
  // start-up value "000000" fails too, so a sequential file opened before the number is set
  // carries that suffix.
  if (suffix.empty() || suffix.size() > 6 || suffix.back() != '1') return false;
  return suffix.find_first_not_of('0') == suffix.size() - 1;
}

std::string compose_name(std::string_view routine, std::string_view extension, bool suffixed,
                         std::optional<std::string_view> dir) {
  std::string base(trim_trailing(prefix));
  base += '.';
  base += extension;
  // The suffix follows without a separator: prefix "os", extension "wfc" and suffix "1" give
  // "os.wfc1".
  if (suffixed) base += trim_trailing(proc_suffix);
  std::string name =
      path_inside(trim_trailing(dir ? *dir : std::string_view(tmp_dir)), base, routine);
  if (name.size() > name_length)
    errore(routine, "file name longer than 256 characters: " + name, static_cast<int>(name.size()));
  return name;
}

void check_unit(std::string_view routine, int unit) {
  if (unit < 1) errore(routine, "wrong unit", 1);
  if (file_units::is_connected(unit))
    errore(routine, "can't open a connected unit", std::abs(unit));
}

void open_or_stop(std::string_view routine, int unit, const file_units::open_spec& spec) {
  if (file_units::open(unit, spec) != file_units::ios_ok)
    errore(routine, "error opening " + std::string(trim_trailing(spec.file)), unit);
}

}  // namespace

void seqopn(int unit, std::string_view extension, std::string_view form, bool& exists,
            std::optional<std::string_view> dir) {
  check_unit("seqopn", unit);
  if (trim_trailing(extension).empty()) errore("seqopn", "filename extension  not given", 2);
  const std::string name = compose_name("seqopn", extension, !first_of_image(proc_suffix), dir);
  // Asked before the open, because status "unknown" creates an absent file and the answer would
  // then be true either way.
  exists = file_units::inquire_file(name).exists;
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "unknown";
  spec.position = "rewind";
  spec.form = std::string(form);
  spec.access = "sequential";
  open_or_stop("seqopn", unit, spec);
}

void diropn(int unit, std::string_view extension, int recl, bool& exists,
            std::optional<std::string_view> dir) {
  check_unit("diropn", unit);
  if (trim_trailing(extension).empty()) errore("diropn", "filename extension not given", 2);
  const std::string name = compose_name("diropn", extension, true, dir);
  exists = file_units::inquire_file(name).exists;
  // The checks above have already run, so even a mere inquiry needs a valid, unconnected unit and
  // an extension.
  if (recl == -1) return;
  // The product is formed in long: where that has 64 bits, 300000000 words give 2400000000 bytes,
  // which an int could not hold.
  const long record_bytes = 8L * recl;
  if (record_bytes <= 0) errore("diropn", "wrong record length", 3);
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "unknown";
  spec.form = "unformatted";
  spec.access = "direct";
  spec.recl = record_bytes;
  open_or_stop("diropn", unit, spec);
}

void davcio(std::span<std::byte> buffer, int nword, int unit, int nrec, int io) {
  start_clock("davcio");
  if (unit < 1) errore("davcio", "wrong unit", 1);
  if (nrec < 1) errore("davcio", "wrong record number", 2);
  if (nword < 1) errore("davcio", "wrong record length", 3);
  const std::size_t bytes = 8 * static_cast<std::size_t>(nword);
  // A longer buffer is accepted; the transfer touches its first nword words and leaves the tail
  // alone.
  if (buffer.size() < bytes) errore("davcio", "buffer shorter than the record length", 3);
  if (io == 0) infomsg("davcio", "nothing to do?");
  const file_units::unit_info info = file_units::inquire(unit);
  if (!info.opened) errore("davcio", "unit is not opened", unit);
  const std::string quoted = " \"" + std::string(trim_trailing(info.name)) + "\"";
  if (io < 0) {
    const std::span<std::byte> item[] = {buffer.first(bytes)};
    if (file_units::read_direct(unit, nrec, item) != file_units::ios_ok)
      errore("davcio", "error while reading from file" + quoted, unit);
  } else if (io > 0) {
    const std::span<const std::byte> item[] = {buffer.first(bytes)};
    if (file_units::write_direct(unit, nrec, item) != file_units::ios_ok)
      errore("davcio", "error while writing from file" + quoted, unit);
  }
  stop_clock("davcio");
}

int check_writable(std::string_view path, std::optional<int> process_id) {
  std::string probe(trim_trailing(path));
  probe += "test";
  if (process_id) probe += trim_trailing(int_to_char(*process_id));
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.status = "new";
  spec.form = "unformatted";
  // The probe is created exclusively: a file of that name, whoever made it, is left alone and
  // the next name is tried.
  int status = file_units::err_file_exists;
  // Tries "test", "test_1" up to "test_999" after the path. Success or an error other than a taken
  // name ends the loop at once; when every name is taken, the nonzero err_file_exists is returned.
  for (int attempt = 0; attempt < 1000 && status == file_units::err_file_exists; ++attempt) {
    spec.file = attempt == 0 ? probe : probe + "_" + std::to_string(attempt);
    status = file_units::open(unit, spec);
  }
  // Status "new" guarantees that the file deleted here is the one this call created.
  if (status == file_units::ios_ok) file_units::close(unit, "delete");
  return status;
}

void delete_if_present(std::string_view filename, bool warn) {
  if (!io_roles.image_io) return;
  const std::string name(trim_trailing(filename));
  if (!file_units::inquire_file(name).exists) return;
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.action = "read";
  if (file_units::open(unit, spec) != file_units::ios_ok)
    errore("delete_if_present", "error opening " + name, unit);
  if (file_units::close(unit, "delete") != file_units::ios_ok)
    errore("delete_if_present", "cannot delete " + name, unit);
  if (warn) {
    std::string line = "\n     WARNING: ";
    line += filename;
    line += " file was present; old file deleted";
    file_units::write_formatted(io_roles.out_unit, line);
  }
}

}  // namespace sorvane::io_files
