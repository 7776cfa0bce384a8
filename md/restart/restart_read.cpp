// The restart-directory readers of swirl: cp_readfile, read_cell, cp_read_cell, cp_read_wfc and
// cp_read_wfc_single (restart.hpp).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/svxml_bands_info.hpp"
#include "datafile/svxml_cell_ions.hpp"
#include "datafile/svxml_eigenvalues.hpp"
#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "datafile/svxml_occupations.hpp"
#include "datafile/xml_io_base.hpp"
#include "datafile/xml_io_records.hpp"
#include "input/parser.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "md/restart/restart.hpp"
#include "md/restart/restart_common.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/matrix_inversion.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/pseudo_files.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/scaled_coordinates.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"

namespace sorvane::cp_restart {

namespace cf = control_flags;
namespace eb = electrons_base;
namespace ib = ions_base;
namespace svx = svxml_module;

namespace {

int io_root() { return io_roles.image_io_rank; }
MPI_Comm image() { return mp_images::image_comm; }

// An absent array is a null view and takes no part. The broadcast is collective, so an optional
// array must be null on every process of the image or on none; otherwise some processes would wait
// for a call the others never make.
void bcast_view(fview<double, 2> a) {
  if (a.data() != nullptr) mp::mp_bcast(a, io_root(), image());
}
void bcast_view(fview<double, 1> a) {
  if (a.data() != nullptr) mp::mp_bcast(a, io_root(), image());
}

// A status and message of the I/O process on every process, then the stop when not zero.
void shared_stop(std::string_view routine, std::string message, int status) {
  // On a good run only the status travels. The message, filled on the I/O process alone, follows
  // when the status is not zero, so all processes stop with the same text. Every process of the
  // image has to reach this call.
  mp::mp_bcast(status, io_root(), image());
  if (status == 0) return;
  mp::mp_bcast(message, io_root(), image());
  errore(routine, message, status);
}

// A 3 x 3 element that must be there: a missing one is the toolkit's own fatal error.
void need_3x3(int u, std::string_view name, fview<double, 2> m) {
  // The view is rebuilt as 3 x 3 over the same memory, so the array must hold nine contiguous
  // values. No found flag is passed, which is what makes the element compulsory.
  strata_scan_dat(u, name, fview<double, 2>(m.data(), 3, 3));
}

void zero(fview<double, 2> a) {
  if (a.data() != nullptr) std::fill(a.data(), a.data() + a.size(), 0.0);
}

// Both views must hold nine contiguous values; unlike zero(), this does not test for a null view.
void copy3x3(fview<double, 2> to, fview<const double, 2> from) {
  std::copy(from.data(), from.data() + 9, to.data());
}

// The rank in the image of the first process of the I/O process's band group, and that group.
// Enters the TIMESTEPS section when the file has one (found) and gives its step count; a count
// below 1 is status 40 with the section's attributes as the message.
int open_timesteps(int u, bool& found, int& status, std::string& message) {
  std::string attr;
  found = false;
  strata_scan_begin(u, "TIMESTEPS", {.attr = &attr, .found = &found});
  int nt = 0;
  // A file without the section is no error: the count is 0 and status stays as it was. Callers
  // must therefore branch on found and not on the count.
  if (!found) return nt;
  // A missing nt takes the default 0 and ends as status 40 like a written 0. This runs on the I/O
  // process alone, so the stop is left to the caller's shared_stop, which all processes reach.
  strata_scan_attr(attr, "nt", nt, {.default_ = 0});
  if (nt <= 0) {
    status = 40;
    message = attr;
  }
  return nt;
}

int io_band_group() {
  // Only the I/O process puts in its group index, the others add 0, so the sum is that index on
  // every process. With the I/O process in group 2 the sum is 0 + ... + 2 = 2.
  int g = io_roles.image_io ? mp_bands::bgrp_index : 0;
  mp::mp_sum(g, image());
  return g;
}

// States read by the I/O process's band group, to the other band groups.
void share_over_band_groups(fview<cplx, 2> c, int from_group) {
  // from_group is the root's rank in the communicator across the band groups and must be the same
  // on all processes, as the value from io_band_group is. With a single group there is nobody to
  // send to.
  if (mp_bands::nbgrp > 1 && c.data() != nullptr)
    mp::mp_bcast(c, from_group, mp_bands::bgrp_cross_comm);
}

}  // namespace

// Reads the CELL section in one pass on the process that has the unit open. Nothing is sent to the
// other processes here; the callers broadcast what they keep. Each section opened is closed again
// in reverse order, so the caller can go on with the next section at the same level.
void read_cell(int iunpun, int& ibrav, std::span<double, 6> celldm, double& alat,
               std::span<double, 3> a1, std::span<double, 3> a2, std::span<double, 3> a3,
               std::span<double, 3> b1, std::span<double, 3> b2, std::span<double, 3> b3) {
  static const char* names[15] = {"free",
                                  "cubic P (sc)",
                                  "cubic F (fcc)",
                                  "cubic I (bcc)",
                                  "Hexagonal and Trigonal P",
                                  "Trigonal R",
                                  "Tetragonal P (st)",
                                  "Tetragonal I (bct)",
                                  "Orthorhombic P",
                                  "Orthorhombic base-centered(bco)",
                                  "Orthorhombic face-centered",
                                  "Orthorhombic body-centered",
                                  "Monoclinic P",
                                  "Monoclinic base-centered",
                                  "Triclinic P"};
  strata_scan_begin(iunpun, "CELL");
  std::string lattice;
  strata_scan_dat(iunpun, "BRAVAIS_LATTICE", lattice);
  const std::string_view l = trim_trailing(lattice);
  // The place in the table is the lattice index: "cubic F (fcc)" gives 2, "Triclinic P" gives 14.
  // A name that matches no entry leaves ibrav as the caller set it, so callers must initialise it.
  for (int i = 0; i < 15; ++i)
    if (l == names[i]) ibrav = i;
  strata_scan_dat(iunpun, "LATTICE_PARAMETER", alat);
  strata_scan_dat(iunpun, "CELL_DIMENSIONS", fview<double, 1>(celldm.data(), 6));
  strata_scan_begin(iunpun, "DIRECT_LATTICE_VECTORS");
  strata_scan_dat(iunpun, "a1", fview<double, 1>(a1.data(), 3));
  strata_scan_dat(iunpun, "a2", fview<double, 1>(a2.data(), 3));
  strata_scan_dat(iunpun, "a3", fview<double, 1>(a3.data(), 3));
  strata_scan_end(iunpun, "DIRECT_LATTICE_VECTORS");
  strata_scan_begin(iunpun, "RECIPROCAL_LATTICE_VECTORS");
  strata_scan_dat(iunpun, "b1", fview<double, 1>(b1.data(), 3));
  strata_scan_dat(iunpun, "b2", fview<double, 1>(b2.data(), 3));
  strata_scan_dat(iunpun, "b3", fview<double, 1>(b3.data(), 3));
  strata_scan_end(iunpun, "RECIPROCAL_LATTICE_VECTORS");
  strata_scan_end(iunpun, "CELL");
}

// Reads only the cell and its thermostat: from TIMESTEPS when the file has that section, else from
// the CELL section with everything that describes motion set to zero. The I/O process does all the
// reading and the results are broadcast at the end, so all processes of the image must call this
// together.
void cp_read_cell(int ndr, std::string_view tmp_dir, bool /*ascii*/, fview<double, 2> ht,
                  fview<double, 2> htm, fview<double, 2> htvel, fview<double, 2> gvel,
                  fview<double, 2> xnhh0, fview<double, 2> xnhhm, fview<double, 2> vnhh) {
  const bool ionode = io_roles.image_io;
  const std::string dirname =
      svx::svxml_restart_dirname(trim_trailing(tmp_dir), trim_trailing(io_files::prefix), ndr);
  const std::string file = dirname + "/" + std::string(svx::data_file_name);
  const int u = restart_unit;
  int ierr = 0;
  if (ionode) strata_open_read(u, file, {.ierr = &ierr});
  // The open status is known on the I/O process alone. It is shared before errore, so that either
  // all processes stop or all go on; errore lets a zero pass.
  mp::mp_bcast(ierr, io_root(), image());
  errore("cp_read_cell", "cannot open restart file for reading: " + file, ierr);

  int status = 0;
  std::string message;
  if (ionode) {
    bool found = false;
    const int nt = open_timesteps(u, found, status, message);
    if (found) {
      if (nt > 0) {
        strata_scan_begin(u, "STEP0");
        strata_scan_begin(u, "CELL_PARAMETERS");
        need_3x3(u, "ht", ht);
        need_3x3(u, "htvel", htvel);
        bool has_gvel = false;
        // gvel is the one optional item of this block: a file without it gives a zero gvel instead
        // of a stop.
        strata_scan_dat(u, "gvel", fview<double, 2>(gvel.data(), 3, 3), {.found = &has_gvel});
        if (!has_gvel) zero(gvel);
        strata_scan_end(u, "CELL_PARAMETERS");
        strata_scan_begin(u, "CELL_NOSE");
        need_3x3(u, "xnhh", xnhh0);
        need_3x3(u, "vnhh", vnhh);
        strata_scan_end(u, "CELL_NOSE");
        strata_scan_end(u, "STEP0");
        // STEPM is read only for a count above 1. With nt = 1, htm and xnhhm keep what the I/O
        // process held on entry, and the broadcast below hands out those values.
        if (nt != 1) {
          strata_scan_begin(u, "STEPM");
          strata_scan_begin(u, "CELL_PARAMETERS");
          need_3x3(u, "ht", htm);
          strata_scan_end(u, "CELL_PARAMETERS");
          strata_scan_begin(u, "CELL_NOSE");
          need_3x3(u, "xnhh", xnhhm);
          strata_scan_end(u, "CELL_NOSE");
          strata_scan_end(u, "STEPM");
        }
      }
      strata_scan_end(u, "TIMESTEPS");
    } else {
      int ibrav = 0;
      std::array<double, 6> celldm{};
      double alat = 0.0;
      std::array<double, 9> a{}, b{};
      read_cell(u, ibrav, celldm, alat, std::span<double, 3>(a.data(), 3),
                std::span<double, 3>(a.data() + 3, 3), std::span<double, 3>(a.data() + 6, 3),
                std::span<double, 3>(b.data(), 3), std::span<double, 3>(b.data() + 3, 3),
                std::span<double, 3>(b.data() + 6, 3));
      // Row i of ht is lattice vector i, while a holds the three vectors one after another. ht(2,
      // 3) is a[3 * 1 + 2] = a[5], the third component of a2.
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) ht(i, j) = a[3 * (i - 1) + j - 1];
      // The previous cell equals the current one, which agrees with the zero cell velocity set
      // next.
      copy3x3(htm, ht);
      zero(htvel);
      zero(gvel);
      zero(xnhh0);
      zero(vnhh);
      zero(xnhhm);
    }
  }
  // Must come before the broadcasts: with a step count below 1 nothing was read into the arrays.
  shared_stop("cp_read_cell ", message, status);
  for (auto m : {ht, htm, htvel, gvel, xnhh0, xnhhm, vnhh}) bcast_view(m);
  if (ionode) strata_close_read(u);
}

namespace {

// Common body of the two readers of separate wavefunction files. whole = false fills the columns
// of spin iss and then shares c2 over the band groups; whole = true fills all columns of c2 from
// the first one and does not share them here. The calls inside are collective over the image.
void read_one_wfc(int ndr, std::string_view tmp_dir, int ik, int nk, int iss, int nspin,
                  fview<cplx, 2> c2, std::string_view tag, bool whole) {
  const std::string dirname =
      svx::svxml_restart_dirname(trim_trailing(tmp_dir), trim_trailing(io_files::prefix), ndr);
  // The k points of spin 2 are numbered after all those of spin 1: with nk = 4, ik = 3 and iss = 2
  // this is 1 * 4 + 3 = 7. The file name below uses the plain ik, with the spin as a separate
  // component.
  const int ik_eff = (iss - 1) * nk + ik;
  // Only the first letter of the tag counts: 'm' selects the previous step, anything else, an
  // empty tag included, the current one.
  const std::string name = !tag.empty() && tag[0] == 'm' ? "evcm" : "evc0";
  const std::string file = svx::svxml_wfc_filename(
      dirname, name, ik, {.component = nspin == 2 ? std::optional<int>(iss) : std::nullopt});
  int iunout = 0, ierr = 0;
  // The unit number matters only on the I/O process and stays 0 elsewhere; just the error status
  // is broadcast.
  if (io_roles.image_io) strata_free_unit(iunout, &ierr);
  mp::mp_bcast(ierr, io_root(), image());
  errore("cp_read_wfc", "no free units to read wavefunctions", ierr);
  const int first = whole ? 1 : eb::first_updwn[iss - 1];
  const int count = whole ? static_cast<int>(c2.extent(2)) : eb::nupdwn[iss - 1];
  // The address of column first is formed only when there is a row and a column to point at. For
  // an empty block it could lie outside the array, so the start of c2 is used with a count of 0.
  fview<cplx, 2> block(count > 0 && c2.extent(1) > 0 ? &c2(1, first) : c2.data(), c2.extent(1),
                       count);
  int ispin = 0, nspin_ = 0, ngw_ = 0, nbnd_ = 0;
  double scalef = 0.0;
  const fview<const int, 1> igl(gvect::ig_l2g.data(), gvecw::ngw);
  // All k points of both spins, as the writer numbers them: the band group holding the I/O
  // process reads every one of them.
  xml_io_base::read_wfc(iunout, ik_eff, nk * nspin, nspin == 2 ? 2 : 1, ispin, nspin_, block, ngw_,
                        nbnd_, igl, gvecw::ngw, file, scalef, io_roles.image_io,
                        mp_bands::bgrp_root, mp_bands::bgrp_comm, mp_bands::bgrp_cross_comm,
                        image());
  // io_band_group is itself collective over the image, so it has to be called by every process,
  // also by those with nothing to send.
  if (!whole) share_over_band_groups(c2, io_band_group());
}

}  // namespace

void cp_read_wfc(int ndr, std::string_view tmp_dir, int ik, int nk, int iss, int nspin,
                 fview<cplx, 2> c2, std::string_view tag) {
  read_one_wfc(ndr, tmp_dir, ik, nk, iss, nspin, c2, tag, false);
}

// Unlike cp_read_wfc, the block starts at column 1 and is as wide as c2, whatever iss is. iss
// still enters the k-point number and, for two spins, the file name.
void cp_read_wfc_single(int ndr, std::string_view tmp_dir, int ik, int nk, int iss, int nspin,
                        fview<cplx, 2> c2, std::string_view tag) {
  listio::writel(6, std::string_view("before read_wfc me"));
  read_one_wfc(ndr, tmp_dir, ik, nk, iss, nspin, c2, tag, true);
}

namespace {

// TIMESTEPS/STEP0 or STEPM into d (I/O process). Every item is required: a missing or
// unreadable one is the toolkit's own fatal error at that item.
void read_step(int u, bool current, restart_data& d) {
  const int nat = ib::nat;
  // The caller's memory is read as exactly 3 x nat values. cp_readfile has stopped before this
  // point when the file has another number of atoms or species, so the saved and the expected
  // sizes agree.
  const auto pos = [&](std::string_view name, fview<double, 2> a) {
    strata_scan_dat(u, name, fview<double, 2>(a.data(), 3, nat));
  };
  strata_scan_begin(u, current ? "STEP0" : "STEPM");
  if (current) strata_scan_dat(u, "ACCUMULATORS", fview<double, 1>(d.acc.data(), d.acc.size()));
  strata_scan_begin(u, "IONS_POSITIONS");
  pos("stau", current ? d.stau0 : d.staum);
  pos("svel", current ? d.svel0 : d.svelm);
  if (current) {
    pos("taui", d.taui);
    strata_scan_dat(u, "cdmi", fview<double, 1>(d.cdmi.data(), 3));
    pos("force", d.force);
  }
  strata_scan_end(u, "IONS_POSITIONS");
  strata_scan_begin(u, "IONS_NOSE");
  int nhpcl = 0, nhpdim = 0;
  strata_scan_dat(u, "nhpcl", nhpcl);
  strata_scan_dat(u, "nhpdim", nhpdim);
  // The length is that of the run's chains, not of the saved ones, because it is the size of the
  // memory to fill.
  const int nch = d.nhpcl * d.nhpdim;
  // Both numbers are compared, not their product: saved chains of 2 x 3 and run chains of 3 x 2
  // both hold 6 values but in another arrangement. When they differ the thermostat starts from
  // zero instead of from misplaced values.
  const bool same = nhpcl == d.nhpcl && nhpdim == d.nhpdim;
  const auto chain = [&](std::string_view name, fview<double, 2> a) {
    // The chain arrays are optional; a null one is skipped even if the file holds its values.
    if (a.data() == nullptr) return;
    if (same)
      strata_scan_dat(u, name, fview<double, 1>(a.data(), nch));
    else
      std::fill(a.data(), a.data() + nch, 0.0);
  };
  chain("xnhp", current ? d.xnhp0 : d.xnhpm);
  if (current) chain("vnhp", d.vnhp);
  strata_scan_end(u, "IONS_NOSE");
  if (current) strata_scan_dat(u, "ekincm", d.ekincm);
  strata_scan_begin(u, "ELECTRONS_NOSE");
  strata_scan_dat(u, "xnhe", current ? d.xnhe0 : d.xnhem);
  if (current) strata_scan_dat(u, "vnhe", d.vnhe);
  strata_scan_end(u, "ELECTRONS_NOSE");
  strata_scan_begin(u, "CELL_PARAMETERS");
  need_3x3(u, "ht", current ? d.ht : d.htm);
  if (current) {
    need_3x3(u, "htvel", d.htvel);
    bool has_gvel = false;
    // Optional, as in cp_read_cell: a missing gvel becomes zero, while ht and htvel must be
    // present.
    strata_scan_dat(u, "gvel", fview<double, 2>(d.gvel.data(), 3, 3), {.found = &has_gvel});
    if (!has_gvel) zero(d.gvel);
  }
  strata_scan_end(u, "CELL_PARAMETERS");
  strata_scan_begin(u, "CELL_NOSE");
  need_3x3(u, "xnhh", current ? d.xnhh0 : d.xnhhm);
  if (current) need_3x3(u, "vnhh", d.vnhh);
  strata_scan_end(u, "CELL_NOSE");
  strata_scan_end(u, current ? "STEP0" : "STEPM");
}

}  // namespace

// Restores a whole run in the numbered steps below. The I/O process reads the data file section by
// section and compares it with the run; each status is broadcast before the next step, so all
// processes stop together or go on together. Wavefunctions and multipliers are distributed as they
// are read, the other quantities are broadcast in step 14, and step 15 turns to the per-process
// files when the data file held no states. Every process of the image must call it, with the same
// arrays null or present.
void cp_readfile(int ndr, bool /*ascii*/, restart_data& d) {
  const bool ionode = io_roles.image_io;
  const MPI_Comm comm = image();
  const int root = io_root();
  const int nspin = eb::nspin, nat = ib::nat, nsp = ib::nsp, nk = d.nk;
  const int u = restart_unit;

  // 1.
  int iunout = 0, ierr = 0;
  if (ionode) strata_free_unit(iunout, &ierr);
  mp::mp_bcast(ierr, root, comm);
  errore("cp_readfile", "no free units to read wavefunctions", ierr);

  // 2.
  const std::string dirname = restart_directory(ndr);
  const std::string datafile = dirname + "/" + std::string(svx::data_file_name);
  if (ionode) {
    edit::writef(io_roles.out_unit, "(/,3X,\"reading restart file: \",A)", dirname);
    svx::svxml_init(u);
    svx::svxml_openfile(datafile, "read", ierr);
  }
  mp::mp_bcast(ierr, root, comm);
  errore("cp_readfile", "cannot open restart file for reading", ierr);
  const double t0 = cclock();

  // 3. The version, for later readers.
  bool older = false;
  std::string version;
  if (ionode) {
    svx::svxml_read_header({.format_version = &version}, ierr);
    older = trim_trailing(parser::version_compare(trim_trailing(version), "1.4.0")) == "older";
  }
  mp::mp_bcast(ierr, root, comm);
  errore("cp_readfile", "error reading the header", ierr);
  mp::mp_bcast(version, root, comm);
  mp::mp_bcast(older, root, comm);
  // Set on all processes, not just where the file is open, and before the other sections are read,
  // so that code which depends on the format version decides alike everywhere.
  svx::file_format_version = version;
  svx::older_than_1_4_0 = older;

  // 4. STATUS.
  std::string title;
  if (ionode) {
    svx::svxml_status_values st;
    bool found = false;
    svx::svxml_read_status_swirl(&st, found, ierr);
    // Three cases: a good section gives the step and the time, an absent one starts both at zero,
    // and a section with an error changes nothing and stops the run just below. Both values reach
    // the other processes only in step 14.
    if (found && ierr == 0) {
      d.nfi = st.istep;
      d.simtime = st.time;
      title = st.title;
    } else if (!found) {
      d.nfi = 0;
      d.simtime = 0.0;
    }
  }
  mp::mp_bcast(ierr, root, comm);
  errore("cp_readfile", "error reading CP status", ierr);

  // 5. Cell and ions.
  int ibrav = cell_base::ibrav;
  std::array<double, 6> celldm{};
  double alat = cell_base::alat;
  std::array<double, 9> a{}, b{};
  farray<double, 2> tau_read(3, std::max(nat, 1));
  std::vector<double> amass_read(static_cast<std::size_t>(std::max(nsp, 1)), 0.0);
  std::string tau_units;
  int status = 0;
  if (ionode) {
    read_cell(u, ibrav, celldm, alat, std::span<double, 3>(a.data(), 3),
              std::span<double, 3>(a.data() + 3, 3), std::span<double, 3>(a.data() + 6, 3),
              std::span<double, 3>(b.data(), 3), std::span<double, 3>(b.data() + 3, 3),
              std::span<double, 3>(b.data() + 6, 3));
    // The reciprocal vectors just read are overwritten by ones computed from a1, a2 and a3. These
    // are the ones that step 14 returns in b1, b2 and b3, so they match the direct vectors.
    recips(std::span<const double, 3>(a.data(), 3), std::span<const double, 3>(a.data() + 3, 3),
           std::span<const double, 3>(a.data() + 6, 3), std::span<double, 3>(b.data(), 3),
           std::span<double, 3>(b.data() + 3, 3), std::span<double, 3>(b.data() + 6, 3));
    int nsp_ = 0, nat_ = 0;
    // The first call fetches only the two counts. The arrays of the second call are sized from the
    // run, so they may be filled only after the counts have been found equal.
    svx::svxml_read_ions({.nsp = &nsp_, .nat = &nat_}, status);
    // The saved positions, velocities and thermostats belong to the saved atoms, in their
    // species order: other counts are status 2, another species of an atom status 3.
    if (status == 0 && (nat_ != nat || nsp_ != nsp)) status = 2;
    if (status == 0) {
      farray<int, 1> ityp_read(std::max(nat, 1));
      std::vector<std::string> atm_read(static_cast<std::size_t>(std::max(nsp, 1)));
      svx::svxml_read_ions({.atm = std::span<std::string>(atm_read.data(), nsp),
                            .ityp = std::span<int>(ityp_read.data(), nat),
                            .amass = std::span<double>(amass_read.data(), nsp),
                            .tau = fview<double, 2>(tau_read.data(), 3, nat),
                            .tau_units = &tau_units},
                           status);
      // The loop ends at the first atom whose species differs, or at once when the read itself
      // failed.
      for (int ia = 1; status == 0 && ia <= nat; ++ia)
        if (ityp_read(ia) != ib::ityp(ia)) status = 3;
    }
  }
  mp::mp_bcast(status, root, comm);
  errore("cp_readfile", "cannot read positions from restart file", status);

  // 6. Spins.
  bool lsda = nspin == 2;
  if (ionode) {
    svx::svxml_spin_values sp;
    // On an error lsda keeps the run's own value, but the broadcast status stops the run before it
    // is used.
    svx::svxml_read_spin(&sp, ierr);
    if (ierr == 0) lsda = sp.lsda;
  }
  mp::mp_bcast(ierr, root, comm);
  errore("cp_readfile", "cannot read spins from restart file", ierr);
  mp::mp_bcast(lsda, root, comm);
  // The opposite case, a spinless file for a run with two spins, is not stopped here but by the
  // comparison of nspin in step 10.
  if (lsda && nspin == 1) errore("cp_readfile", "LSDA restart file with a spinless run", 1);

  // 7. States per spin.
  std::array<int, 2> counts = eb::nupdwn;
  if (ionode) svx::svxml_read_occ({.nstates_up = &counts[0], .nstates_down = &counts[1]}, ierr);
  mp::mp_bcast(ierr, root, comm);
  errore("cp_readfile", "cannot read occupations from restart file", ierr);
  mp::mp_bcast(counts, root, comm);
  if (lsda && (counts[0] != eb::nupdwn[0] || counts[1] != eb::nupdwn[1]))
    errore("cp_readfile", "inconsistent number of spin states", 1);

  // 8, 9. TIMESTEPS, or a start from the positions and the cell.
  std::string message;
  status = 0;
  if (ionode) {
    bool found = false;
    const int nt = open_timesteps(u, found, status, message);
    if (found) {
      if (nt > 0) {
        // STEP0 comes first, then STEPM when two or more steps are saved. A count below 1 skips
        // both, along with the end of the section, because shared_stop ends the run right after
        // this block.
        read_step(u, true, d);
        if (nt >= 2) read_step(u, false, d);
        strata_scan_end(u, "TIMESTEPS");
      }
    } else {
      std::fill(d.acc.data(), d.acc.data() + d.acc.size(), 0.0);
      const std::string_view units = trim_trailing(tau_units);
      // The positions are brought to bohr: Angstrom values are multiplied by angstrom_au, "alat"
      // values by the lattice parameter read from the file, and those in other units stay as they
      // are.
      const double scale = units == "Angstrom" ? angstrom_au : (units == "alat" ? alat : 1.0);
      for (std::size_t i = 0; i < tau_read.size(); ++i) tau_read.data()[i] *= scale;
      farray<int, 1> isrt(std::max(nat, 1));
      farray<int, 1> ityp(std::max(nat, 1));
      for (int ia = 1; ia <= nat; ++ia) ityp(ia) = ib::ityp(ia);
      // Sorting by species comes before the scaling and the centre of mass, since both walk
      // through the atoms species by species with the counts ib::na.
      ib::sort_tau(fview<double, 2>(d.taui.data(), 3, nat), isrt.view(),
                   fview<const double, 2>(tau_read.data(), 3, nat), ityp.view(), nat, nsp);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) d.ht(i, j) = a[3 * (i - 1) + j - 1];
      farray<double, 2> hinv(3, 3);
      {
        farray<double, 2> h(3, 3);
        // ht keeps the lattice vectors as rows, and h is its transpose with the vectors as
        // columns. The inverse of h therefore turns a Cartesian position into the scaled
        // coordinates that r_to_s3 stores in stau0.
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) h(i, j) = d.ht(j, i);
        matrix_inversion::invmat_r(3, h.view(), hinv.view());
      }
      cell_base::r_to_s3(fview<const double, 2>(d.taui.data(), 3, nat),
                         fview<double, 2>(d.stau0.data(), 3, nat), ib::na, nsp, hinv.view());
      std::array<double, 3> cdm{};
      ib::ions_cofmass(fview<const double, 2>(d.taui.data(), 3, nat), amass_read, ib::na, nsp, cdm);
      for (int k = 1; k <= 3; ++k) d.cdmi(k) = cdm[k - 1];
      // Previous positions equal to the current ones, with zero velocities and forces, make the
      // ions start at rest. The cell and the thermostats are treated the same way below.
      std::copy(d.stau0.data(), d.stau0.data() + 3 * nat, d.staum.data());
      for (auto m : {d.svel0, d.svelm, d.force}) std::fill(m.data(), m.data() + 3 * nat, 0.0);
      copy3x3(d.htm, d.ht);
      for (auto m : {d.htvel, d.gvel, d.xnhh0, d.xnhhm, d.vnhh}) zero(m);
      d.xnhe0 = d.xnhem = d.vnhe = d.ekincm = 0.0;
      for (auto m : {d.xnhp0, d.xnhpm, d.vnhp}) zero(m);
    }
  }
  shared_stop("cp_readfile ", message, status);

  // 10. Bands against the run.
  status = 0;
  // message still belongs to the TIMESTEPS check, so it is emptied before this new use.
  message.clear();
  int nbnd_file = 0;
  if (ionode) {
    svx::svxml_bands_info_values bi;
    svx::svxml_read_bands_info(&bi, ierr);
    nbnd_file = bi.nbnd;
    // The first failed test decides the code, and a read error goes before all comparisons because
    // bi may not be filled then. Electron counts are compared after rounding the total, so
    // 7.9999998 matches 8. A file may have more bands than the run's first spin needs, but not
    // fewer.
    if (ierr != 0) {
      status = ierr;
      message = "error reading bands info";
    } else if (bi.nspin != nspin) {
      status = 31;
      message = "spin do not match";
    } else if ((nspin == 2 && (bi.nel_up != eb::nel_updwn[0] || bi.nel_down != eb::nel_updwn[1])) ||
               std::lround(bi.nelec) != eb::nel_total) {
      status = 33;
      message = "electrons do not match";
    } else if (bi.nbnd < eb::nupdwn[0]) {
      status = 32;
      message = "nbnd do not match";
    }
  }
  shared_stop("cp_readfile ", message, status);

  // 11. Occupations.
  if (ionode) {
    // The reader gets the first column and the number of states of each spin, so it can place both
    // spins in one list of occupations.
    farray<int, 1> iup(2), nup(2);
    for (int s = 1; s <= 2; ++s) iup(s) = eb::first_updwn[s - 1], nup(s) = eb::nupdwn[s - 1];
    svx::svxml_read_bands_swirl(nk, nbnd_file, eb::nudx, nspin, iup.view(), nup.view(), d.occ0,
                                d.occm, ierr);
  }
  mp::mp_bcast(ierr, root, comm);
  errore("cp_readfile", "cannot read bands from restart file", ierr);

  // 12. EIGENVECTORS.
  bool any_wfc = false;
  const int nudx = eb::nudx;
  // One full nudx x nudx matrix, reused for each spin and kind of multiplier. The upper bound of
  // at least 1 keeps the allocation valid for a run without states.
  farray<double, 2> mrepl(std::max(nudx, 1), std::max(nudx, 1));
  const fview<const int, 1> igl(gvect::ig_l2g.data(), gvecw::ngw);
  const int kunit = nspin == 2 ? 2 : 1;  // as written: every band group reads alike
  const auto read_states = [&](fview<cplx, 2> c, int s, int ik_eff) {
    const int first = eb::first_updwn[s - 1], count = eb::nupdwn[s - 1];
    // As in read_one_wfc, an empty block takes the start of the array, so no element outside it is
    // addressed.
    fview<cplx, 2> block(count > 0 && c.extent(1) > 0 ? &c(1, first) : c.data(), c.extent(1),
                         count);
    int ispin = 0, nspin_ = 0, ngw_ = 0, nbnd_ = 0;
    double scalef = 0.0;
    xml_io_base::read_wfc(u, ik_eff, nk * nspin, kunit, ispin, nspin_, block, ngw_, nbnd_, igl,
                          gvecw::ngw, "", scalef, ionode, mp_bands::bgrp_root, mp_bands::bgrp_comm,
                          mp_bands::bgrp_cross_comm, comm, true);
  };
  // A directory saved without wf_collect holds per-process files: its current and previous
  // states are read from them, not from the Kohn-Sham states of disk_io "high".
  bool process_files = false;
  if (ionode) {
    strata_scan_begin(u, "EIGENVECTORS");
    std::error_code ec;
    // The file of rank 0, the one ending in ".wfc1", stands for the whole set. It is looked up by
    // the I/O process only and the answer is broadcast, so that all processes take the same
    // branch.
    process_files = std::filesystem::exists(process_file_name(dirname, 0), ec);
  }
  mp::mp_bcast(process_files, root, comm);
  for (int ik = 1; ik <= nk; ++ik) {
    if (ionode) strata_scan_begin(u, "K-POINT" + indexed_name("", ik));
    bool spin1_found = false;
    for (int s = 1; s <= nspin; ++s) {
      const int ik_eff = (s - 1) * nk + ik;
      // 12.1 The current step; the Kohn-Sham states of another program's directory when the
      // directory holds neither these nor per-process files.
      std::string tag;
      bool found = false;
      if (ionode) {
        // The tag is kept because the same name has to close the section after the read, whichever
        // of the two names was found.
        tag = indexed_name("WFC0", s);
        strata_scan_begin(u, tag, {.found = &found});
        // The plain names are tried only without per-process files. If those exist, found stays
        // false, the states are skipped here and step 15 reads them. With two spins the name is
        // "WFC.1" or "WFC.2", with one just "WFC".
        if (!found && !process_files) {
          tag = nspin == 2 ? indexed_name("WFC", s) : std::string("WFC");
          strata_scan_begin(u, tag, {.found = &found});
        }
      }
      mp::mp_bcast(found, root, comm);
      if (s == 1) {
        // Without the first spin there are no states at this k point. Leaving the loop keeps
        // any_wfc unchanged, so step 15 runs if no k point had any; the multipliers below are
        // still read.
        if (!found) break;
        spin1_found = true;
        any_wfc = true;
        read_states(d.c02, s, ik_eff);
      } else {
        // Once spin 1 has been read a missing spin 2 is fatal, since half a set of states cannot
        // be completed from the per-process files.
        if (!found) errore(" readfile ", " second spin component of wave functions not found! ", 1);
        if (!cf::force_pairing) read_states(d.c02, s, ik_eff);
      }
      if (ionode) strata_scan_end(u, tag);
      // 12.4 The previous step.
      bool found_m = false;
      if (ionode) strata_scan_begin(u, indexed_name("WFCM", s), {.found = &found_m});
      mp::mp_bcast(found_m, root, comm);
      if (!found_m) {
        // Without a saved previous step it is set equal to the current one, so the states start
        // with no change between the two steps. The copy covers only this spin's columns and needs
        // c02 to have been read first.
        const int first = eb::first_updwn[s - 1], count = eb::nupdwn[s - 1];
        for (int j = first; j < first + count; ++j)
          for (long g = 1; g <= d.c02.extent(1); ++g) d.cm2(g, j) = d.c02(g, j);
      } else {
        if (s == 1 || !cf::force_pairing) read_states(d.cm2, s, ik_eff);
        if (ionode) strata_scan_end(u, indexed_name("WFCM", s));
      }
    }
    // 12.5 To the other band groups.
    if (spin1_found) {
      // Done once, after both spins and both steps. The copy from c02 to cm2 above also runs in
      // band groups that do not yet hold the states; this broadcast then replaces what it left
      // there.
      const int g = io_band_group();
      share_over_band_groups(d.c02, g);
      share_over_band_groups(d.cm2, g);
    }
    // 12.6 The multipliers.
    for (int s = 1; s <= nspin; ++s) {
      // The multiplier blocks, or (cyclic) the rows of the ensemble-DFT z matrix.
      const auto multipliers = [&](fview<double, 3> blocks, std::string_view tag,
                                   std::string_view warning, bool cyclic = false) {
        // Returns before the broadcast, so a multiplier array must be null on all processes or on
        // none.
        if (blocks.data() == nullptr) return;
        if (ionode) {
          bool f = false;
          // The element name carries the spin suffix, for example "LAMBDA0.2" for the second spin.
          strata_scan_dat(u, std::string(tag) + cspin(s), mrepl.view(), {.found = &f});
          if (!f) {
            listio::writel(io_roles.out_unit, std::string(warning));
            // Needed because mrepl still holds the matrix of the previous call; without it a
            // missing element would silently take over those values.
            mrepl.fill(0.0);
          }
        }
        // Every process receives the full matrix and then takes out its own part according to the
        // descriptor of this spin.
        mp::mp_bcast(mrepl, root, comm);
        const fview<double, 2> block(&blocks(1, 1, s), blocks.extent(1), blocks.extent(2));
        if (cyclic)
          distribute_zmat_x(mrepl.view(), block, d.descla[s - 1]);
        else
          distribute_lambda(mrepl.view(), block, d.descla[s - 1]);
      };
      multipliers(d.lambda0, "LAMBDA0", "WARNING lambda0 not read from restart file");
      multipliers(d.lambdam, "LAMBDAM", "WARNING lambdam not read from restart file");
      multipliers(d.mat_z, "MAT_Z", "WARNING mat_z not read from restart file", true);
    }
    if (ionode) strata_scan_end(u, "K-POINT" + indexed_name("", ik));
  }

  // 13. The end of EIGENVECTORS; Wannier centres.
  if (ionode) {
    strata_scan_end(u, "EIGENVECTORS");
    // Missing centres give a warning and leave wfc as it was on entry; they never stop the run.
    if (cf::wannier_on && d.wfc.data() != nullptr) {
      bool found = false;
      strata_scan_begin(u, "WANNIER_CENTERS", {.found = &found});
      if (!found) {
        listio::writel(io_roles.out_unit,
                       std::string("WARNING wannier centers not read from restart file:"));
      } else {
        // Each spin has its own element, read straight into its columns of wfc, starting at that
        // spin's first state.
        for (int s = 1; s <= nspin; ++s)
          strata_scan_dat(
              u, indexed_name("wanniercentres", s),
              fview<double, 2>(&d.wfc(1, eb::first_updwn[s - 1]), 3, eb::nupdwn[s - 1]));
        strata_scan_end(u, "WANNIER_CENTERS");
      }
    }
  }

  // 14. Everything the I/O process read, to every process.
  mp::mp_bcast(d.nfi, root, comm);
  mp::mp_bcast(d.simtime, root, comm);
  mp::mp_bcast(title, root, comm);
  bcast_view(d.acc);
  // Here the other processes get what only the I/O process has filled so far. Null views are
  // skipped by bcast_view, so optional arrays need no test.
  for (auto m : {d.ht, d.htm, d.htvel, d.gvel, d.xnhh0, d.xnhhm, d.vnhh}) bcast_view(m);
  for (auto m : {d.stau0, d.svel0, d.staum, d.svelm, d.taui, d.force}) bcast_view(m);
  bcast_view(d.cdmi);
  for (auto m : {d.xnhp0, d.xnhpm, d.vnhp}) bcast_view(m);
  for (double* x : {&d.xnhe0, &d.xnhem, &d.vnhe, &d.ekincm}) mp::mp_bcast(*x, root, comm);
  bcast_view(d.occ0);
  bcast_view(d.occm);
  if (cf::wannier_on) bcast_view(d.wfc);
  std::array<double, 9> bb = b;
  mp::mp_bcast(bb, root, comm);
  // bb holds the three vectors one after another: b2(1) is bb[3] and b3(3) is bb[8]. Each output
  // is optional and filled only when present.
  for (int k = 1; k <= 3; ++k) {
    if (d.b1.data()) d.b1(k) = bb[k - 1];
    if (d.b2.data()) d.b2(k) = bb[3 + k - 1];
    if (d.b3.data()) d.b3(k) = bb[6 + k - 1];
  }
  if (ionode) svx::svxml_closefile("read", ierr);

  // 15. Without wavefunctions in the data file: the per-process files of band group 0.
  if (!any_wfc) {
    // Stays 0 in the other band groups, which do not read and so cannot trigger a stop. The file
    // names depend only on the rank within a group, so all groups would name the same files.
    int got = 0;
    if (mp_bands::bgrp_index == 0) got = static_cast<int>(read_process_file(dirname, d.c02, d.cm2));
    // The maximum picks the most specific reason: if one process finds no file (1) and another a
    // file of the wrong size (2), all get 2 and the message about the layout. A 0 means that every
    // reader succeeded.
    mp::mp_max(got, comm);
    if (got == static_cast<int>(process_read::other_layout))
      errore(" readfile ",
             "the per-process wave function files were saved on another process layout: restart "
             "on the same processes, or save with wf_collect",
             1);
    errore(" readfile ", " no wave function found! ", got);
    // Group 0 is the source here, whichever group holds the I/O process, because its processes
    // read the files themselves.
    share_over_band_groups(d.c02, 0);
    share_over_band_groups(d.cm2, 0);
  }

  // 16.
  if (ionode)
    edit::writef(io_roles.out_unit, "(3X,\"restart file read in \",F8.3,\" sec.\",/)",
                 cclock() - t0);
  // The value -2 asks for the counter stored with the restart; any other value is kept. All
  // processes make the call, not only the I/O process.
  if (cf::nprint_nfi == -2) {
    xml_io_base::read_print_counter(cf::nprint_nfi, io_files::tmp_dir, ndr);
    if (cf::iverbosity > 1 && ionode)
      listio::writel(io_roles.out_unit, "nprint_nfi= ", cf::nprint_nfi);
  }
}

}  // namespace sorvane::cp_restart
