/*
 * Copies a saved run into another directory, with the density written anew in the other file
 * format. dataswap_main reads the namelist on the I/O process, broadcasts it and refuses a target
 * that coincides with the run's own directory. It then loads the run while io_files::tmp_dir still
 * points at the source, and redirects tmp_dir to the target before the density is written. The
 * data file and the pseudopotential files follow as plain copies. That switch of tmp_dir is shared
 * state, so the order of reading, redirecting and writing must stay as it is.
 */
#include "postproc/exporters/dataswap.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "datafile/xml_io_base.hpp"
#include "datafile/xml_io_records.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "platform/text_basics.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/pseudo_files.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::dataswap {

namespace {
constexpr const char* routine = "dataswap";
}

// Trailing blanks are dropped before the comparison but leading ones are kept, so "export  "
// becomes "EXPORT" while " export" is fatal.
std::string checked_direction(std::string_view direction) {
  std::string d(trim_trailing(direction));
  for (char& c : d) c = capital(c);
  if (d != "EXPORT" && d != "IMPORT")
    errore(routine, "wrong direction (must be either IMPORT or EXPORT)", 1);
  return d;
}

// The direction must already be in capitals, as checked_direction returns it: with a blank
// newoutdir, "export" in small letters would select "./import/".
std::string target_directory(std::string_view newoutdir, std::string_view direction) {
  if (blank(newoutdir)) return direction == "EXPORT" ? "./export/" : "./import/";
  return std::string(trim_trailing(trimcheck(newoutdir)));
}

bool same_directory(std::string_view a, std::string_view b) {
  namespace fs = std::filesystem;
  std::error_code ea, eb;
  // Both paths are made absolute first, so a relative "./run" and its full path compare equal.
  const fs::path pa = fs::weakly_canonical(fs::absolute(fs::path(std::string(trim_spaces(a)))), ea);
  const fs::path pb = fs::weakly_canonical(fs::absolute(fs::path(std::string(trim_spaces(b)))), eb);
  // When either path cannot be resolved, the names are compared as text without their surrounding
  // blanks.
  if (ea || eb) return trim_spaces(a) == trim_spaces(b);
  // "dir/" and "dir" are the same directory.
  const auto plain = [](const fs::path& p) {
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return plain(pa) == plain(pb);
}

void dataswap_main() {
  mp_global::mp_startup();
  environment::environment_start("DATASWAP");
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;

  input in;
  in.outdir = tool_outdir();
  int ios = 0;
  if (io) {
    input_from_file();
    namelist::group g("inputpp");
    g.add("outdir", in.outdir).add("prefix", in.prefix).add("newoutdir", in.newoutdir);
    g.add("direction", in.direction);
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(out, "(5x,a)", r.message);
    if (ios == 0) io_files::tmp_dir = fixed_text(trimcheck(in.outdir), io_files::name_length);
  }
  // The status is broadcast before it is tested, so that all processes stop together when the I/O
  // process fails to read the namelist.
  mp::mp_bcast(ios, root, comm);
  errore(routine, "reading inputpp namelist", std::abs(ios));
  mp::mp_bcast(io_files::tmp_dir, root, comm);
  mp::mp_bcast(in.newoutdir, root, comm);
  mp::mp_bcast(in.prefix, root, comm);
  mp::mp_bcast(in.direction, root, comm);
  io_files::prefix = fixed_text(trim_trailing(in.prefix), io_files::name_length);
  // The source is kept in a copy of its own because tmp_dir is overwritten with the target further
  // down.
  const std::string source(trim_trailing(io_files::tmp_dir));

  const std::string direction = checked_direction(in.direction);
  const std::string target = target_directory(in.newoutdir, direction);
  // Copying a directory onto itself would overwrite the run being read.
  int same = 0;
  if (io) same = same_directory(source, target) ? 1 : 0;
  mp::mp_bcast(same, root, comm);
  if (same != 0)
    errore(routine, "newoutdir " + target + " is the directory of the run (outdir)", 1);
  // Nor may the copy's data directory lead into the run's, through a link or by nesting.
  refuse_output_in_save(target + std::string(trim_trailing(in.prefix)) + ".save", routine);

  // The run must be read before the next line redirects tmp_dir, or the reader would look in the
  // target directory.
  read_xml_file_nobs();
  io_files::tmp_dir = fixed_text(target, io_files::name_length);
  xml_io_base::create_directory(target);
  // The format flag is set after the source density has been read, so it governs the writing that
  // follows.
  xml_io_base::density_binary = direction == "IMPORT";

  io_rho_xml::write_rho_general(scf_state::rho, spin_layout::nspin);

  const std::string prefix(trim_trailing(in.prefix));
  const std::string from = source + prefix + ".save/";
  const std::string to = target + prefix + ".save/";
  int status = 0;
  // One process copies and broadcasts the result; the others enter the broadcast with status 0 and
  // leave it with the real one.
  if (io) status = wrappers::f_copy(from + "data-file.xml", to + "data-file.xml");
  mp::mp_bcast(status, root, comm);
  errore(routine, "copying the data-file.xml file", std::abs(status));
  // Species are numbered from 1 but species_file is indexed from 0. Two species that share a file
  // simply cause it to be copied twice.
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const std::string name(trim_trailing(io_files::species_file[nt - 1]));
    if (io) status = wrappers::f_copy(from + name, to + name);
    mp::mp_bcast(status, root, comm);
    errore(routine, "copying the " + name + " pseudo", std::abs(status));
  }
  if (io)
    edit::writef(out, "(3X,A)", "NOTE! The band structure (files eigenval.xml) are not copied!");

  environment::environment_end("DATASWAP");
  stop_pp();
}

}  // namespace sorvane::dataswap
