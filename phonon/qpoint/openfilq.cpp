/*
 * Opens, closes and accesses the files that hold the bands, responses and potentials of one q
 * point. openfilq computes the record lengths, stores them with the units in units_ph and opens
 * what the run flags ask for; close_phq reads the same flags and units to undo this, deleting or
 * keeping the buffers. The flags in units_ph::opened tie the two together for buffers, while other
 * files are tested by their connection state. davcio_drho moves one density or potential record
 * between the distributed grid and a file that only the image's I/O process touches.
 */
#include "phonon/qpoint/openfilq.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/output/dfile_autoname.hpp"
#include "phonon/qpoint/recover_mod.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

namespace cp = control_ph;
namespace up = units_ph;
constexpr std::string_view routine = "openfilq";

std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

// Decides on the "ebar" buffer alone, and together with ultrasoft species on "com" and "dvkb3".
bool field_response() { return cp::epsil || cp::zue; }

// The dynamical-matrix file is needed on the image's I/O process for a run that adds
// representations or the electron-phonon coupling, elsewhere only when the electron-phonon code
// reads the modes without computing them.
bool dyn_file_needed() {
  // The I/O process needs the file for a run with trans unless start_irr and last_irr are both 0,
  // and for any electron-phonon run. Other processes need it only with elph set and trans unset.
  if (io_roles.image_io)
    return (cp::trans && (cp::start_irr != 0 || cp::last_irr != 0)) || el_phon::elph;
  return el_phon::elph && !cp::trans;
}

// Opens a buffer of the q point; on a resumed run its file must be there.
void open_work_buffer(int unit, std::string_view ext, long nword, int io_level, bool& flag) {
  bool file_existed = false;
  const bool held = buffers::open_buffer(unit, ext, nword, io_level, &file_existed,
                                         trim_trailing(io_files::tmp_dir));
  // Set before the check below, so the flag already matches the open unit. A fresh run starts from
  // an empty buffer, which is normal; on a resumed run an absent one would mean that the recovered
  // state has lost its data, hence the fatal error.
  flag = true;
  if (cp::recover_file_found && !held && !file_existed)
    errore(routine, "file " + tr(io_files::prefix) + "." + std::string(ext) + " not found", 1);
}

void close_if_open(int unit, std::string_view status) {
  // The test makes the call harmless for units this run or this process never opened, so close_phq
  // need not repeat the conditions of openfilq.
  if (file_units::is_connected(unit)) file_units::close(unit, status);
}

}  // namespace

void openfilq() {
  if (trim_trailing(io_files::prefix).empty()) errore(routine, "wrong prefix", 1);
  const int io_level = cp::reduce_io ? 0 : 1;
  // The cast comes first so that the product is formed in long.
  const long npwx_npol = static_cast<long>(kpoint_basis::npwx) * noncollin_module::npol;
  const int nbnd = band_set::nbnd;
  const int ndc = spin_layout::nspin_mag;
  const auto& dense = fft_base::dfft_dense;

  // The bands: those of the saved ground state at Gamma without a k grid of the phonon input.
  io_files::tmp_dir = cp::q_dir;
  // Applies to opening the wavefunctions only; tmp_dir goes back to the directory of the q point
  // before any response buffer is opened.
  if (qpoint::lgamma && cp::modenum == 0 && cp::nk1 == 0 && cp::nk2 == 0 && cp::nk3 == 0)
    io_files::tmp_dir = cp::saved_tmp_dir;
  up::iuwfc = work_buffers::wfc.unit;
  up::lrwfc = static_cast<int>(nbnd * npwx_npol);
  {
    bool file_existed = false;
    const bool held = buffers::open_buffer(up::iuwfc, "wfc", up::lrwfc, io_level, &file_existed,
                                           trim_trailing(io_files::tmp_dir));
    // The open state is kept in two places, here for this program and in work_buffers for the
    // ground-state code. close_phq clears both, and they must change together.
    up::opened.wfc = true;
    work_buffers::wfc.opened = true;
    work_buffers::wfc.nword = up::lrwfc;
    // Unlike the response buffers, the bands must exist on a fresh run too, because they are
    // input. Only a q point with nothing left to do may lack them.
    if (!held && !file_existed && !cp::q_all_done)
      errore(routine, "file " + tr(io_files::prefix) + ".wfc not found", 1);
  }

  if (el_phon::elph_wannier) {
    // Counted in 8-byte words, two for each complex value: a 10 x 10 x 10 smooth grid with npol 1
    // gives 2000 words, which is a record of 16000 bytes in the direct open below.
    up::lrwfcr = 2 * fft_base::dffts.nr1x * fft_base::dffts.nr2x * fft_base::dffts.nr3x *
                 noncollin_module::npol;
    std::string wfc_r_name;
    if (io_roles.image_io) {
      // Looked for first (record length -1 only inquires): a missing file is not created.
      bool exists = false;
      io_files::diropn(up::iunwfcwann, "wfc_r", -1, exists,
                       trim_trailing(dfile_star::dvscf_star.dir));
      if (!exists)
        errore(routine, "file " + tr(io_files::prefix) + ".wfc_r not found in Rotated_DVSCF", 1);
      io_files::diropn(up::iunwfcwann, "wfc_r", up::lrwfcr, exists,
                       trim_trailing(dfile_star::dvscf_star.dir));
      wfc_r_name = file_units::inquire(up::iunwfcwann).name;
    }
    // The root of every pool reads the bands of its own k points from the same file.
    if (mp_pools::npool > 1 && mp_images::image_comm != MPI_COMM_NULL) {
      // Every process of the image has to reach this broadcast, so it stands outside the test for
      // pool roots. The I/O process took the name from its own connection, which gives the others
      // exactly the file it opened.
      mp::mp_bcast(wfc_r_name, io_roles.image_io_rank, mp_images::image_comm);
      // The connection test leaves out the I/O process, which already holds the unit. The other
      // pool roots open the file read-only and with status "old", so none of them can create or
      // change it.
      if (mp_pools::pool_rank == mp_pools::pool_root && !file_units::is_connected(up::iunwfcwann)) {
        file_units::open_spec how;
        how.file = wfc_r_name;
        how.status = "old";
        how.action = "read";
        how.form = "unformatted";
        how.access = "direct";
        how.recl = 8L * up::lrwfcr;
        const int ios = file_units::open(up::iunwfcwann, how);
        if (ios != file_units::ios_ok)
          errore(routine, "error opening " + wfc_r_name, std::abs(ios));
      }
    }
  }

  // Ends the possible switch to the saved directory; all files below without a directory of their
  // own belong to the q point.
  io_files::tmp_dir = cp::q_dir;
  up::lrbar = up::lrdwf = up::lrwfc;
  open_work_buffer(up::iubar, "bar", up::lrbar, io_level, up::opened.bar);
  open_work_buffer(up::iudwf, "dwf", up::lrdwf, io_level, up::opened.dwf);
  if (uspp::okvan) {
    // Complex words, as for every buffer, and the local dense-grid size nnr, since each process
    // keeps its own part.
    up::lrdrhous = dense.nnr * ndc;
    open_work_buffer(up::iudrhous, "prd", up::lrdrhous, io_level, up::opened.prd);
  }

  up::iudrho = 23;
  // The whole dense grid in 8-byte words, hence the factor 2: 20 x 20 x 20 points with 4
  // components give 64000. davcio_drho gathers the full grid to match this length.
  up::lrdrho = 2 * dense.nr1x * dense.nr2x * dense.nr3x * ndc;
  up::iuigkq = 24;
  // With a single k point the plane-wave lists stay in memory. phq_init uses the same test before
  // it rewinds or writes this unit, so the conditions must stay equal.
  if (qpoint::nksq > 1) {
    bool exists = false;
    io_files::seqopn(up::iuigkq, "igk", "unformatted", exists);
  }

  up::iudyn = 26;
  if (dyn_file_needed() && !output::dyn_xml) {
    file_units::open_spec spec;
    spec.file = tr(output::fildyn);
    spec.status = "unknown";
    spec.form = "formatted";
    const int ios = file_units::open(up::iudyn, spec);
    if (ios != file_units::ios_ok) errore(routine, "opening file" + output::fildyn, std::abs(ios));
    // Status "unknown" accepts an existing file, and the rewind puts the position at its start.
    file_units::rewind(up::iudyn);
  }

  if (!trim_trailing(output::fildvscf).empty()) {
    up::iudvscf = 27;
    // The Wannier mode reads the rotated potential of this q from the star directory: its name
    // comes from the index on the I/O process and is shared over the image, since every band
    // group opens the file.
    const bool from_star =
        el_phon::elph_wannier && !trim_trailing(dfile_star::dvscf_star.ext).empty();
    std::string star_dir, star_name;
    if (from_star) {
      star_dir = tr(trimcheck(tr(dfile_star::dvscf_star.dir)));
      star_name = dfile_autoname::dfile_name(qpoint::xq, cell_base::at.view(),
                                             tr(dfile_star::dvscf_star.ext),
                                             star_dir + tr(io_files::prefix), false, -1, false);
      if (mp_images::image_comm != MPI_COMM_NULL)
        mp::mp_bcast(star_name, io_roles.image_io_rank, mp_images::image_comm);
    }
    // One process of each band group opens the potential file; the name was shared above, outside
    // this branch, because the broadcast needs the whole image.
    if (mp_bands::bgrp_rank == 0) {
      bool exists = false;
      if (from_star) {
        edit::writef(io_roles.out_unit, "(5x,5a)", "Opening dvscf file '", star_name,
                     "' (for reading) in directory '", star_dir, "'");
        io_files::diropn(up::iudvscf, star_name, up::lrdrho, exists, star_dir);
      } else {
        io_files::diropn(up::iudvscf, tr(output::fildvscf), up::lrdrho, exists);
      }
      if (paw_variables::paw_enabled) {
        up::iuint3paw = 34;
        // In 8-byte words: nh_max 8, two atoms and one component give 2 * 64 * 2 = 256.
        up::lint3paw = 2 * uspp_param::nh_max * uspp_param::nh_max * ions_base::nat * ndc;
        io_files::diropn(up::iuint3paw, tr(output::fildvscf) + "_paw", up::lint3paw, exists);
      }
    }
  }

  if (uspp::okvan && field_response()) {
    up::lrcom = up::lrwfc;
    open_work_buffer(up::iucom, "com", up::lrcom, io_level, up::opened.com);
    // The max keeps the record length above zero when there are no projectors. With npwx 1000 and
    // nkb 8 a record has 48000 words of 8 bytes.
    up::lrdvkb3 = static_cast<int>(2 * 3 * kpoint_basis::npwx * std::max(uspp::nkb, 1));
    bool exists = false;
    io_files::diropn(up::iudvkb3, "dvkb3", up::lrdvkb3, exists);
    if (cp::recover_file_found && !exists)
      errore(routine, "file " + tr(io_files::prefix) + ".dvkb3 not found", 1);
  }
  if (field_response()) {
    up::lrebar = up::lrwfc;
    open_work_buffer(up::iuebar, "ebar", up::lrebar, io_level, up::opened.ebar);
  }
  if (ramanm::lraman || ramanm::elop) {
    // lrwfc counts complex words, while these direct-access files count 8-byte words, hence the
    // doubling.
    up::lrchf = up::lrd2w = up::lrba2 = 2 * up::lrwfc;
    bool exists = false;
    io_files::diropn(up::iuchf, "cwf", up::lrchf, exists);
    io_files::diropn(up::iud2w, "d2w", up::lrd2w, exists);
    io_files::diropn(up::iuba2, "ba2", up::lrba2, exists);
  }
}

void close_phq(bool flag) {
  if (cp::only_wfc) return;
  const std::string_view status = flag ? "DELETE" : "KEEP";
  if (up::opened.wfc) {
    // The fate of the wavefunction buffer depends on collect_wfc, not on flag: it is deleted when
    // the bands were also saved in collected form, and kept otherwise.
    buffers::close_buffer(up::iuwfc, control_flags::collect_wfc ? "DELETE" : "KEEP");
    up::opened.wfc = false;
    work_buffers::wfc.opened = false;
  }
  // Clearing the flag after the close makes a second call of close_phq skip the buffer.
  auto close_buffer = [&](bool& open, int unit) {
    if (!open) return;
    buffers::close_buffer(unit, status);
    open = false;
  };
  close_buffer(up::opened.dwf, up::iudwf);
  close_buffer(up::opened.bar, up::iubar);
  close_buffer(up::opened.prd, up::iudrhous);
  close_buffer(up::opened.ebar, up::iuebar);
  close_buffer(up::opened.com, up::iucom);
  close_if_open(up::iudvkb3, status);
  if (io_roles.image_io && !trim_trailing(output::fildrho).empty())
    close_if_open(up::iudrho, "KEEP");
  if (flag) recover_mod::clean_recover();
  if (!trim_trailing(output::fildvscf).empty()) {
    // Potentials are kept even when flag asks for deletion, as are the density and
    // dynamical-matrix files: they outlast the q point.
    close_if_open(up::iudvscf, "KEEP");
    close_if_open(up::iuint3paw, "KEEP");
  }
  if (ramanm::lraman || ramanm::elop)
    for (int unit : {up::iuchf, up::iud2w, up::iuba2}) close_if_open(unit, "KEEP");
  // phq_init writes the lists anew for each q point it prepares, so nothing is lost by deleting
  // them.
  close_if_open(up::iuigkq, "DELETE");
  if (el_phon::elph_wannier) close_if_open(up::iunwfcwann, "KEEP");
  if (io_roles.image_io) close_if_open(up::iudyn, "KEEP");
}

void davcio_drho(fview<std::complex<double>, 2> drho, int lrec, int unit, int nrec, int isw) {
  const MPI_Comm image = mp_images::image_comm;
  bool open = io_roles.image_io && file_units::is_connected(unit);
  // Only the I/O process knows whether the unit is connected. Sharing the answer makes all
  // processes return or go on together; otherwise some would wait in the collective calls below.
  mp::mp_bcast(open, mp_images::image_root, image);
  if (!open) return;
  const auto& dense = fft_base::dfft_dense;
  const long whole = static_cast<long>(dense.nr1x) * dense.nr2x * dense.nr3x;
  const int ndc = static_cast<int>(drho.extent(2));
  // Every process allocates the whole grid for all components, also those that only pass on their
  // own part. lrec has to agree with it: 2 * whole * ndc words of 8 bytes, the value openfilq
  // stores in lrdrho when ndc is nspin_mag.
  farray<std::complex<double>, 2> all(whole, ndc);
  const auto nnr = static_cast<std::size_t>(dense.nnr);
  // Writing needs exactly 1, while any negative value reads; 0 and other positive values fall
  // through both branches and leave drho as it is.
  if (isw == 1) {
    for (int is = 1; is <= ndc; ++is)
      scatter_mod::gather_complex_grid(dense,
                                       std::span<const std::complex<double>>(&drho(1, is), nnr),
                                       std::span<std::complex<double>>(&all(1, is), whole));
    mp::mp_barrier(image);
    if (io_roles.image_io) io_files::davcio(all, lrec, unit, nrec, +1);
  } else if (isw < 0) {
    if (io_roles.image_io) io_files::davcio(all, lrec, unit, nrec, -1);
    // The record is read by one process, so it must cross to the other pools before each pool
    // scatters it over its own planes.
    if (mp_pools::pool_cross_comm != MPI_COMM_NULL)
      mp::mp_bcast(all, mp_pools::pool_root, mp_pools::pool_cross_comm);
    for (int is = 1; is <= ndc; ++is)
      scatter_mod::scatter_complex_grid(dense,
                                        std::span<const std::complex<double>>(&all(1, is), whole),
                                        std::span<std::complex<double>>(&drho(1, is), nnr));
  }
}

}  // namespace sorvane
