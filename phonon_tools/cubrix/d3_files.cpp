/*
 * Opens, reopens and closes the scratch files of a run, saves and restores its progress, and ends
 * the program. openfild3 has to run first: it sets the record lengths and the unit numbers that
 * the other routines use. When q is zero, several units are made aliases of one another, and the
 * opening, closing and reopening code all test dc::lgamma to respect that. Files held by the I/O
 * root alone are read there and their contents broadcast, so the routines that do this must be
 * called by every process of the image.
 */
#include "phonon_tools/cubrix/d3_files.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

namespace ud = units_d3;
namespace dc = d3com;
using cplx = std::complex<double>;

// Names are kept as blank-padded text, so the padding is cut before anything is appended to them.
std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

bool metal() { return band_set::degauss != 0.0; }

// Units that this process did not open, such as the density files away from the I/O root or the
// "pv" files of an insulator, are passed over.
void close_if_open(int unit, std::string_view status = "keep") {
  if (file_units::is_connected(unit)) file_units::close(unit, status);
}

// This process's direct-access file of extension ext on unit.
void open_direct(int unit, std::string_view ext, int recl) {
  bool exists = false;
  io_files::diropn(unit, ext, recl, exists);
}

void open_efs() {
  bool exists = false;
  io_files::seqopn(ud::iuef, "efs", "unformatted", exists);
}

// Closes the work files of the run; igk with igk_status.
void close_work_files(std::string_view igk_status) {
  close_if_open(ud::iuwfc);
  close_if_open(ud::iubar);
  close_if_open(ud::iudwf);
  close_if_open(ud::iudrho);
  close_if_open(ud::iudrho_cc);
  // With q zero these units equal ones that are already closed above, so only the general case has
  // more to close.
  if (!dc::lgamma) {
    close_if_open(ud::iud0rho);
    close_if_open(ud::iud0rho_cc);
  }
  close_if_open(ud::iuigk, igk_status);
  if (!dc::lgamma) {
    close_if_open(ud::iud0qwf);
    close_if_open(ud::iudqwf);
  }
  close_if_open(ud::iupdqvp);
  if (!dc::lgamma) close_if_open(ud::iupd0vp);
  close_if_open(ud::iudpdvp_1);
  if (!dc::lgamma) {
    close_if_open(ud::iudpdvp_2);
    close_if_open(ud::iudpdvp_3);
  }
  close_if_open(ud::iuef);
  if (ud::tensor_open) {
    file_units::close(ud::tensor_unit, "keep");
    ud::tensor_open = false;
  }
}

}  // namespace

void openfild3() {
  if (trim_trailing(io_files::prefix).empty()) errore("openfild3", "wrong prefix", 1);
  // The bands of the loaded run stay on disk: a later run with recv needs them.
  control_flags::collect_wfc = false;
  const int nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx;
  // Lengths count real numbers, two for each complex coefficient: 8 bands of at most 500 plane
  // waves give 2 * 8 * 500 = 8000.
  ud::lrwfc = ud::lrbar = ud::lrdwf = 2 * nbnd * npwx;
  {
    bool exists = false;
    // This first call serves only to fill exists; a run without bands stops before the unit is
    // opened with its real record length.
    io_files::diropn(ud::iuwfc, "wfc", -1, exists);
    if (!exists) errore("openfild3", "file " + tr(io_files::prefix) + ".wfc not found", 1);
    io_files::diropn(ud::iuwfc, "wfc", ud::lrwfc, exists);
  }
  open_direct(ud::iubar, "bar", ud::lrbar);
  open_direct(ud::iudwf, "dwf", ud::lrdwf);
  {
    bool exists = false;
    io_files::seqopn(ud::iuigk, "igk", "unformatted", exists);
  }

  // The flag becomes true only where the open succeeded, which is how close_work_files knows
  // whether this process holds the tensor file.
  ud::tensor_open = false;
  if (io_roles.image_io) {
    const int ios = file_units::open(
        ud::tensor_unit, {.file = tr(dc::fildyn), .status = "unknown", .form = "formatted"});
    if (ios != file_units::ios_ok) errore("openfild3", "opening file" + dc::fildyn, std::abs(ios));
    file_units::rewind(ud::tensor_unit);
    ud::tensor_open = true;
  }

  // The response densities of vibrax, read and rewritten on the I/O root only (davcio_drho2).
  const auto& dense = fft_base::dfft_dense;
  // A record spans the whole dense grid with its padded dimensions, not the nnr points of one
  // process, because the root handles the gathered planes.
  ud::lrdrho = 2 * dense.nr1x * dense.nr2x * dense.nr3x * spin_layout::nspin;
  if (io_roles.image_io) {
    // tmp_dir is shared by every later open, so it is changed only while the density files are
    // opened and then put back. With q zero, "./out/" becomes "./out/_ph0/" for that time.
    const std::string saved = io_files::tmp_dir;
    if (dc::lgamma) {
      const std::string dir = tr(io_files::tmp_dir) + "_ph0/";
      if (dir.size() > io_files::name_length)
        errore("openfild3", "the scratch directory " + dir + " is longer than 256 characters", 1);
      io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    }
    // The "_cc" files are this program's own (the core-corrected densities it makes).
    open_direct(ud::iudrho, tr(dc::fildrho), ud::lrdrho);
    if (dc::any_nlcc) open_direct(ud::iudrho_cc, tr(dc::fildrho) + "_cc", ud::lrdrho);
    if (!dc::lgamma) {
      // The literal units 33 and 1033 are used before iud0rho and iud0rho_cc are set below; both
      // places must keep the same numbers.
      open_direct(33, tr(dc::fild0rho), ud::lrdrho);
      if (dc::any_nlcc) open_direct(1033, tr(dc::fild0rho) + "_cc", ud::lrdrho);
    }
    io_files::tmp_dir = saved;
  }
  // Set on every process, although only the I/O root has the files open, since all processes pass
  // these units to the collective reads.
  ud::iud0rho = dc::lgamma ? ud::iudrho : 33;
  ud::iud0rho_cc = dc::lgamma ? ud::iudrho_cc : 1033;

  if (!dc::lgamma) {
    ud::iud0qwf = 34, ud::iudqwf = 35;
    open_direct(ud::iud0qwf, "d0wf", ud::lrdwf);
    open_direct(ud::iudqwf, "dqwf", ud::lrdwf);
  } else {
    // With q zero the responses at k and at k+q are the same functions, so all three units lead to
    // the one "dwf" file.
    ud::iud0qwf = ud::iudqwf = ud::iudwf;
  }
  // One record is a complex matrix between bands: 8 bands give 2 * 8 * 8 = 128 real numbers.
  ud::lrpdqvp = 2 * nbnd * nbnd;
  open_direct(ud::iupdqvp, "pdp", ud::lrpdqvp);
  if (!dc::lgamma) {
    ud::iupd0vp = 37;
    open_direct(ud::iupd0vp, "p0p", ud::lrpdqvp);
  } else {
    ud::iupd0vp = ud::iupdqvp;
  }
  if (metal()) {
    ud::lrdpdvp = 2 * nbnd * nbnd;
    open_direct(ud::iudpdvp_1, "pv1", ud::lrdpdvp);
    if (!dc::lgamma) {
      ud::iudpdvp_2 = 39, ud::iudpdvp_3 = 40;
      open_direct(ud::iudpdvp_2, "pv2", ud::lrdpdvp);
      open_direct(ud::iudpdvp_3, "pv3", ud::lrdpdvp);
    } else {
      ud::iudpdvp_2 = ud::iudpdvp_3 = ud::iudpdvp_1;
    }
    // The Fermi-energy shifts are on the root only; read_ef hands them to the others.
    if (io_roles.image_io) open_efs();
  }
}

void close_open(int isw) {
  if (trim_trailing(io_files::prefix).empty()) errore("close_open", "wrong prefix", 1);
  // The extension and length must be those that openfild3 gave the unit, otherwise the unit would
  // come back attached to another file. The close is unconditional, so the unit has to be open.
  auto reopen = [](int unit, std::string_view ext, int recl) {
    file_units::close(unit, "keep");
    open_direct(unit, ext, recl);
  };
  if (isw == 1) {
    // With q zero, iudqwf is the unit of "dwf"; reopening it under the name "dqwf" would switch it
    // to a different file.
    if (dc::lgamma) errore(" close_open ", " isw=1 ; lgamma", 1);
    reopen(ud::iupdqvp, "pdp", ud::lrpdqvp);
    reopen(ud::iudqwf, "dqwf", ud::lrdwf);
  } else if (isw == 2) {
    if (dc::lgamma) errore(" close_open ", " isw=2 ; lgamma", 1);
    reopen(ud::iud0qwf, "d0wf", ud::lrdwf);
  } else if (isw == 3) {
    if (metal() && io_roles.image_io) {
      file_units::close(ud::iuef, "keep");
      open_efs();
    }
    // The extension follows the alias: with q zero this unit is the one opened as "pdp".
    reopen(ud::iupd0vp, dc::lgamma ? "pdp" : "p0p", ud::lrpdqvp);
    reopen(ud::iudwf, "dwf", ud::lrdwf);
  } else if (isw == 4) {
    if (metal()) {
      reopen(ud::iudpdvp_1, "pv1", ud::lrdpdvp);
      if (!dc::lgamma) {
        reopen(ud::iudpdvp_2, "pv2", ud::lrdpdvp);
        reopen(ud::iudpdvp_3, "pv3", ud::lrdpdvp);
      }
    }
  }
}

void d3_recover(int& ilab, int isw) {
  if (isw != 1 && isw != -1) return;
  const bool with_tensor_size = dc::d3dyn.allocated();
  if (isw == 1) {
    // Writing involves no broadcast, so the other processes can leave at once.
    if (!io_roles.image_io) return;
    if (ilab > 4 && !with_tensor_size) errore("d3_recover", "the tensor is not allocated", 1);
    // The new record goes to a file of its own, then replaces the old one in one step: a run
    // stopped while writing leaves the previous label and tensor intact.
    bool existed = false;
    io_files::seqopn(ud::iunrec, "recv_d3_new", "unformatted", existed);
    const std::string temp_name = file_units::inquire(ud::iunrec).name;
    const auto label = static_cast<std::int32_t>(ilab);
    // Labels up to 4 are stored alone. Above 4, label and tensor form a single record, so its
    // length shows on reading whether both are there.
    int ios = ilab > 4 ? file_units::write_items(ud::iunrec, label, dc::d3dyn)
                       : file_units::write_items(ud::iunrec, label);
    // The close is checked as well, since buffered data may fail to reach the disk only then, and
    // it comes before the rename so that the file is complete when it takes the final name.
    if (ios == file_units::ios_ok) ios = file_units::close(ud::iunrec, "keep");
    if (ios != file_units::ios_ok)
      errore("d3_recover", "error writing " + temp_name, std::abs(ios));
    std::string final_name = temp_name;
    const std::string tag = ".recv_d3_new";
    // Searching from the end leaves a directory or prefix that contains the same text alone, and
    // what follows the tag is kept: "si.recv_d3_new1" becomes "si.recv_d31".
    const std::size_t at = final_name.rfind(tag);
    if (at == std::string::npos) errore("d3_recover", "unexpected name " + temp_name, 1);
    final_name.replace(at, tag.size(), ".recv_d3");
    if (std::rename(temp_name.c_str(), final_name.c_str()) != 0)
      errore("d3_recover", "cannot rename " + temp_name + " to " + final_name, 1);
    return;
  }
  // Read back. Label 0 (nothing done) when the file is missing or holds no complete record.
  std::int32_t label = 0;
  if (io_roles.image_io) {
    bool existed = false;
    io_files::seqopn(ud::iunrec, "recv_d3", "unformatted", existed);
    if (!existed) {
      // Opening a missing file leaves the unit connected, so it is closed with "delete" to keep an
      // empty restart file from staying behind.
      file_units::close(ud::iunrec, "delete");
    } else {
      std::int64_t bytes = 0;
      // With 6 modes the tensor takes 216 * 16 = 3456 bytes and the record 3460. Without an
      // allocated tensor the value -1 makes the expected length 3, which no record of at least 4
      // bytes can match, so such a record is turned down.
      const long tensor_bytes =
          with_tensor_size ? static_cast<long>(dc::d3dyn.size() * sizeof(cplx)) : -1;
      int ios = file_units::next_record_length(ud::iunrec, bytes);
      if (ios == file_units::ios_ok && bytes >= 4) ios = file_units::read_items(ud::iunrec, label);
      if (ios != file_units::ios_ok || bytes < 4) {
        label = 0;
      } else if (label > 4) {
        // Label and tensor of one record: read again from its start.
        if (bytes != 4 + tensor_bytes) {
          label = 0;
        } else {
          file_units::rewind(ud::iunrec);
          if (file_units::read_items(ud::iunrec, label, dc::d3dyn) != file_units::ios_ok) label = 0;
        }
      }
      file_units::close(ud::iunrec, "keep");
      if (label == 0)
        edit::writef(io_roles.out_unit, "(5x,a)",
                     "The restart file recv_d3 holds no complete record: starting from the "
                     "beginning");
    }
  }
  const MPI_Comm image = mp_images::image_comm;
  if (image != MPI_COMM_NULL) {
    // The label goes first because the other processes decide from it whether to join the
    // broadcast of the tensor.
    mp::mp_bcast(label, mp_images::image_root, image);
    if (label > 4) mp::mp_bcast(dc::d3dyn, mp_images::image_root, image);
  }
  ilab = label;
}

// Each record holds the count followed by the full list of npwx entries, whatever the count is. A
// pair gives two records, k then k+q, or one when q is zero; every reader has to consume the same
// number per pair to stay in step.
void write_igk() {
  namespace ks = kpoint_set;
  const int npwx = kpoint_basis::npwx;
  file_units::rewind(ud::iuigk);
  for (int i = 1; i <= dc::nkpair; ++i) {
    for (int ik : {qpoint::ikks(i), qpoint::ikqs(i)}) {
      const auto npw = static_cast<std::int32_t>(ks::ngk(ik));
      const std::span<const int> list(&ks::igk_k(1, ik), static_cast<std::size_t>(npwx));
      const int ios = file_units::write_items(ud::iuigk, npw, list);
      if (ios != file_units::ios_ok) errore("write_igk", "writing igk", std::abs(ios));
      if (dc::lgamma) break;
    }
  }
  file_units::flush(ud::iuigk);
}

void davcio_drho2(std::span<cplx> drho, int lrec, int iunit, int nrec, int isw) {
  if (isw != 1 && isw >= 0) return;
  // The caller's buffer is wrapped, not copied, as a grid with a single spin column.
  fview<cplx, 2> f(drho.data(), static_cast<long>(drho.size()), 1);
  davcio_drho(f, lrec, iunit, nrec, isw);
}

void read_ef() {
  if (!metal()) return;
  int ios = 0;
  if (io_roles.image_io) {
    file_units::rewind(ud::iuef);
    ios = file_units::read_items(ud::iuef, dc::ef_sh);
  }
  const MPI_Comm image = mp_images::image_comm;
  // The status is shared before the data, so a failed read stops every process instead of leaving
  // some of them waiting for the second broadcast.
  if (image != MPI_COMM_NULL) mp::mp_bcast(ios, mp_images::image_root, image);
  if (ios != 0) errore("d3_valence", "reading iuef", std::abs(ios));
  if (image != MPI_COMM_NULL) mp::mp_bcast(dc::ef_sh, mp_images::image_root, image);
}

void print_clock_d3() {
  const int o = io_roles.out_unit;
  edit::writef(o, "()");
  // Timers come in groups. A name that ends up heading a later group, such as "cgsolve" or
  // "ch_psi", was already listed in an earlier one and is followed there by its parts.
  for (const char* c : {"CUBRIX", "d3_setup", "phq_init"}) print_clock(c);
  edit::writef(o, "()");
  for (const char* c :
       {"solve_linter", "ortho", "cgsolve", "incdrhoscf", "dv_of_drho", "psymdvscf", "psymd0rho"})
    print_clock(c);
  edit::writef(o, "()");
  for (const char* c : {"cgsolve", "ch_psi"}) print_clock(c);
  edit::writef(o, "()");
  for (const char* c : {"ch_psi", "h_psiq", "last"}) print_clock(c);
  edit::writef(o, "()");
  for (const char* c : {"h_psiq", "firstfft", "product", "secondfft"}) print_clock(c);
  edit::writef(o, "(a)", "     General routines");
  for (const char* c : {"calbec", "fft", "ffts", "fftw", "cinterpolate", "davcio"}) print_clock(c);
  edit::writef(o, "(a)", "     Parallel routines");
  print_clock("reduce");
}

void stop_d3(bool /*flag*/) {
  // std::exit does not unwind the stack, so files, timers, output and MPI are all finished by hand
  // before it.
  close_work_files("delete");
  print_clock_d3();
  file_units::flush(6);
  mp_global::mp_global_end();
  std::exit(0);
}

// A plain stop: no message, status 0; the work files and the restart file stay for a run with
// recv.
void stop_d3_at_request(int /*istop*/) {
  // Unlike stop_d3, this keeps "igk" along with the other files.
  close_work_files("keep");
  file_units::flush(6);
  mp_global::mp_global_end();
  std::exit(0);
}

}  // namespace sorvane
