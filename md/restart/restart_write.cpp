// The restart-directory writer of swirl: cp_writefile, write_gk and the multiplier moves
// (restart.hpp).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datafile/svxml_bands_info.hpp"
#include "datafile/svxml_cell_ions.hpp"
#include "datafile/svxml_eigenvalues.hpp"
#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "datafile/svxml_occupations.hpp"
#include "datafile/svxml_symmetry.hpp"
#include "datafile/svxml_xc.hpp"
#include "datafile/xml_io_base.hpp"
#include "datafile/xml_io_records.hpp"
#include "fft/fft_base.hpp"
#include "input/input_parameters.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "md/driver/input_transfer.hpp"
#include "md/energy/energies.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "md/restart/restart.hpp"
#include "md/restart/restart_common.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/matrix_inversion.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/scaled_coordinates.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_link.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"
#include "xc/funct.hpp"
#include "xc/kernel_table.hpp"
#include "xc/london.hpp"

namespace sorvane::cp_restart {

namespace cf = control_flags;
namespace eb = electrons_base;
namespace ib = ions_base;
namespace svx = svxml_module;

std::string restart_directory(int slot) {
  // Trailing blanks are cut first, because padding in the directory or prefix would otherwise
  // become part of the path.
  return svx::svxml_restart_dirname(trim_trailing(io_files::tmp_dir),
                                    trim_trailing(io_files::prefix), slot);
}

void collect_lambda(fview<double, 2> full, fview<const double, 2> block,
                    const la_descriptor& desc) {
  // The zero fill matters because grid members add their separate blocks with mp_sum, and a
  // leftover value would enter that sum. A local entry is shifted by the block's global offset:
  // with first_row 5 and first_col 1, block(2, 3) goes to full(6, 3). Inactive processes skip to
  // the closing broadcast, which the whole image has to join.
  std::fill(full.data(), full.data() + full.size(), 0.0);
  if (desc.active > 0) {
    for (int c = 1; c <= desc.nc; ++c)
      for (int r = 1; r <= desc.nr; ++r)
        full(desc.first_row + r - 1, desc.first_col + c - 1) = block(r, c);
    if (desc.grid_comm != MPI_COMM_NULL) mp::mp_sum(full, desc.grid_comm);
  }
  // The first member of the grid is the image's first process: it shares the matrix.
  mp::mp_bcast(full, 0, mp_images::image_comm);
}

void distribute_lambda(fview<const double, 2> full, fview<double, 2> block,
                       const la_descriptor& desc) {
  // The inverse of collect_lambda, without communication: a process cuts its own part out of a
  // full matrix it already holds. An inactive process leaves block untouched, and entries beyond
  // nr by nc are not written either.
  if (desc.active <= 0) return;
  for (int c = 1; c <= desc.nc; ++c)
    for (int r = 1; r <= desc.nr; ++r)
      block(r, c) = full(desc.first_row + r - 1, desc.first_col + c - 1);
}

void write_gk(int iun, [[maybe_unused]] int ik, std::string_view filename) {
  // The whole image must enter, since its processes take part in the sums or the closing
  // broadcast, although the image's I/O process alone writes the file.
  const MPI_Comm comm = mp_bands::bgrp_comm;
  const int ngm_g = gvect::ngm_g, ngw_g = gvecw::ngw_g, ngw = gvecw::ngw;
  // A process fills the columns of its own vectors and leaves the others at zero, so the sum
  // assembles the global table of Miller indices. The table takes 3 * ngm_g integers on each
  // process, however few vectors that process holds.
  farray<int, 2> mill_g(3, std::max(ngm_g, 1));
  mill_g.fill(0);
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int k = 1; k <= 3; ++k) mill_g(k, gvect::ig_l2g(ig)) = gvect::mill(k, ig);
  mp::mp_sum(mill_g, comm);
  std::vector<int> itmp1(static_cast<std::size_t>(std::max(ngw_g, 1)), 0);
  // A process marks position g with the value g for its own wavefunction vectors. After the sum,
  // position g holds g when exactly one process owns it: owners of {1, 4} and {2, 3} give 1, 2, 3,
  // 4, while a position without an owner stays 0. The test below keeps the matching positions in
  // ascending order.
  for (int ig = 1; ig <= ngw; ++ig) itmp1[gvect::ig_l2g(ig) - 1] = gvect::ig_l2g(ig);
  mp::mp_sum(itmp1, comm);
  std::vector<int> index;
  for (int i = 1; i <= ngw_g; ++i)
    if (itmp1[i - 1] == i) index.push_back(i);
  const int n = static_cast<int>(index.size());
  // The code is set by the open on the I/O process and stays 0 elsewhere; the broadcast at the end
  // lets the image learn of a failed open together.
  int ierr = 0;
  if (io_roles.image_io) {
    // The arrays keep at least one column when n is 0, while the views written below have the true
    // length n.
    farray<int, 1> idx(std::max(n, 1));
    farray<int, 2> grid(3, std::max(n, 1));
    for (int j = 1; j <= n; ++j) {
      idx(j) = index[j - 1];
      for (int k = 1; k <= 3; ++k) grid(k, j) = mill_g(k, index[j - 1]);
    }
    strata_open_write(iun, filename,
                      {.binary = true, .root = std::string_view("GK-VECTORS"), .ierr = &ierr});
    if (ierr == 0) {
      strata_write_dat(iun, "NUMBER_OF_GK-VECTORS", ngw_g);
      strata_write_dat(iun, "MAX_NUMBER_OF_GK-VECTORS", ngw_g);
      strata_write_dat(iun, "GAMMA_ONLY", true);
      std::string attr;
      strata_write_attr(attr, "UNITS", std::string_view("2 pi / a"), {.first = true});
      const farray<double, 1> kzero(3);
      strata_write_dat(iun, "K-POINT_COORDS", kzero.view(), {.attr = attr});
      strata_write_dat(iun, "INDEX", fview<const int, 1>(idx.data(), n));
      strata_write_dat(iun, "GRID", fview<const int, 2>(grid.data(), 3, n), {.columns = 3});
      strata_close_write(iun);
    }
  }
  mp::mp_bcast(ierr, io_roles.image_io_rank, mp_images::image_comm);
  errore("write_gk", "cannot open " + std::string(filename) + " for writing", ierr);
}

namespace {

std::span<const double, 3> row3(const std::array<double, 9>& m, int i) {
  // The three vectors lie one after another, so vector 2 is elements 3 to 5 of the array.
  return std::span<const double, 3>(m.data() + 3 * (i - 1), 3);
}

void write_3x3(int u, std::string_view name, fview<const double, 2> m) {
  // The view is rebuilt as 3 by 3 from the bare pointer, so m must point to nine contiguous
  // numbers.
  strata_write_dat(u, name, fview<const double, 2>(m.data(), 3, 3));
}

// The atomic wavefunctions of all atoms (0 before the species' tables are read).
int atomic_wavefunctions() {
  if (static_cast<int>(uspp_param::upf.size()) < ib::nsp) return 0;
  return uspp_param::n_atom_wfc(ib::nat, std::as_const(ib::ityp).view());
}

void write_timesteps(int u, const restart_data& d) {
  const int nat = ib::nat;
  // The chain variables go out as one flat list: nhpcl 4 and nhpdim 2 give 8 numbers, which must
  // lie without gaps in memory.
  const int nch = d.nhpcl * d.nhpdim;
  std::string attr;
  // Tags nest, so begin and end calls must pair up in reverse order. The attribute nt = 2 counts
  // the two blocks that follow, STEP0 and STEPM.
  strata_write_attr(attr, "nt", 2, {.first = true});
  strata_write_begin(u, "TIMESTEPS", attr);
  strata_write_begin(u, "STEP0");
  strata_write_dat(u, "ACCUMULATORS", fview<const double, 1>(d.acc.data(), d.acc.size()));
  strata_write_begin(u, "IONS_POSITIONS");
  // Takes the first nat columns from the bare pointer and so relies on three numbers per atom
  // without gaps.
  const auto pos = [&](std::string_view name, fview<double, 2> a) {
    strata_write_dat(u, name, fview<const double, 2>(a.data(), 3, nat), {.columns = 3});
  };
  pos("stau", d.stau0);
  pos("svel", d.svel0);
  pos("taui", d.taui);
  strata_write_dat(u, "cdmi", fview<const double, 1>(d.cdmi.data(), 3), {.columns = 3});
  pos("force", d.force);
  strata_write_end(u, "IONS_POSITIONS");
  const auto nose = [&](fview<double, 2> x, fview<double, 2> v) {
    strata_write_begin(u, "IONS_NOSE");
    strata_write_dat(u, "nhpcl", d.nhpcl);
    strata_write_dat(u, "nhpdim", d.nhpdim);
    strata_write_dat(u, "xnhp", fview<const double, 1>(x.data(), nch));
    // STEPM passes a null view here, so its IONS_NOSE has the chain positions but no velocities.
    if (v.data() != nullptr) strata_write_dat(u, "vnhp", fview<const double, 1>(v.data(), nch));
    strata_write_end(u, "IONS_NOSE");
  };
  nose(d.xnhp0, d.vnhp);
  strata_write_dat(u, "ekincm", d.ekincm);
  strata_write_begin(u, "ELECTRONS_NOSE");
  strata_write_dat(u, "xnhe", d.xnhe0);
  strata_write_dat(u, "vnhe", d.vnhe);
  strata_write_end(u, "ELECTRONS_NOSE");
  strata_write_begin(u, "CELL_PARAMETERS");
  write_3x3(u, "ht", d.ht);
  write_3x3(u, "htvel", d.htvel);
  write_3x3(u, "gvel", d.gvel);
  strata_write_end(u, "CELL_PARAMETERS");
  strata_write_begin(u, "CELL_NOSE");
  write_3x3(u, "xnhh", d.xnhh0);
  write_3x3(u, "vnhh", d.vnhh);
  strata_write_end(u, "CELL_NOSE");
  strata_write_end(u, "STEP0");

  // The block of the previous step is smaller than STEP0. The ions have positions and velocities,
  // while the electron thermostat, the cell and the cell thermostat have just xnhe, ht and xnhh.
  // Forces, accumulators, taui and cdmi are in STEP0 alone.
  strata_write_begin(u, "STEPM");
  strata_write_begin(u, "IONS_POSITIONS");
  pos("stau", d.staum);
  pos("svel", d.svelm);
  strata_write_end(u, "IONS_POSITIONS");
  nose(d.xnhpm, fview<double, 2>());
  strata_write_begin(u, "ELECTRONS_NOSE");
  strata_write_dat(u, "xnhe", d.xnhem);
  strata_write_end(u, "ELECTRONS_NOSE");
  strata_write_begin(u, "CELL_PARAMETERS");
  write_3x3(u, "ht", d.htm);
  strata_write_end(u, "CELL_PARAMETERS");
  strata_write_begin(u, "CELL_NOSE");
  write_3x3(u, "xnhh", d.xnhhm);
  strata_write_end(u, "CELL_NOSE");
  strata_write_end(u, "STEPM");
  strata_write_end(u, "TIMESTEPS");
}

// Sections 1 to 11 of the data file.
void write_sections(const restart_data& d, const std::string& dirname, int nbnd_tot,
                    fview<const double, 2> tau_input, const farray<double, 2>& occ_table,
                    int kunit) {
  namespace cb = cell_base;
  // The caller enters here on the I/O process alone, with the data file already open. A collective
  // call added to this routine would wait for processes that do not arrive.
  const int nsp = ib::nsp, nat = ib::nat, nspin = eb::nspin;
  svx::svxml_write_header("SWIRL", trim_trailing(environment::suite_version));
  svx::svxml_write_control({.pp_check_flag = true});
  {
    namespace en = energies;
    svx::svxml_status_values st;
    st.istep = d.nfi;
    st.time = d.simtime;
    st.time_units = "pico-seconds";
    // The cut to 75 characters comes before the trim, so blanks that the cut leaves at the end
    // disappear too.
    st.title = std::string(trim_trailing(input_parameters::title.substr(
        0, std::min<std::size_t>(75, input_parameters::title.size()))));
    st.ekin = en::ekin;
    st.eht = en::eht;
    st.esr = en::esr;
    st.eself = en::eself;
    st.epseu = en::epseu;
    st.enl = en::enl;
    st.exc = en::exc;
    st.vave = en::vave;
    // The enthalpy adds pressure times cell volume to the total energy, so at zero pressure it
    // equals etot.
    st.enthal = en::etot + cell_base::press * cb::omega;
    st.energy_units = "Hartree";
    svx::svxml_write_status_swirl(st);
  }
  {
    // Dividing the rows of ht by alat gives lattice vectors in units of alat, so the reciprocal
    // vectors from recips come out in 2 pi / alat, as the label passed with them says. With alat
    // 10, a vector of 10 Bohr is held as length 1.
    std::array<double, 9> a{}, b{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) a[3 * (i - 1) + j - 1] = d.ht(i, j) / cb::alat;
    recips(row3(a, 1), row3(a, 2), row3(a, 3), std::span<double, 3>(b.data(), 3),
           std::span<double, 3>(b.data() + 3, 3), std::span<double, 3>(b.data() + 6, 3));
    svx::svxml_write_cell(cb::ibrav, cb::celldm, cb::alat, row3(a, 1), row3(a, 2), row3(a, 3),
                          row3(b, 1), row3(b, 2), row3(b, 3), "Bohr", "Bohr", "2 pi / a",
                          cf::do_makov_payne, false, false);
  }
  {
    std::vector<std::string> psfile(static_cast<std::size_t>(std::max(nsp, 1)));
    for (int is = 0; is < nsp; ++is)
      psfile[static_cast<std::size_t>(is)] = std::string(trim_trailing(io_files::species_file[is]));
    // Without a mask in ions_base, ones are written for the three directions of each atom.
    farray<int, 2> if_pos(3, std::max(nat, 1));
    if_pos.fill(1);
    if (ib::if_pos.allocated())
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) if_pos(k, a) = ib::if_pos(k, a);
    svx::svxml_write_ions(nsp, nat, std::span<const std::string>(ib::atm.data(), nsp),
                          std::span<const int>(ib::ityp.data(), nat),
                          std::span<const std::string>(psfile.data(), nsp),
                          trim_trailing(io_files::pseudo_dir), "a.m.u.",
                          std::span<const double>(ib::amass.data(), nsp), "Bohr", tau_input,
                          fview<const int, 2>(if_pos.data(), 3, nat), dirname, 1.0);
  }
  {
    const auto& dn = fft_base::dfft_dense;
    const auto& sm = fft_base::dffts;
    const auto& bx = smallbox_grid_dim::dfftb;
    // The cutoffs are halved to match the Hartree label: gvecw::ecutwfc 60 with dual 4 gives 30
    // for the wavefunctions and 120 for the density.
    svx::svxml_write_planewaves({.ecutwfc = gvecw::ecutwfc * 0.5,
                                 .ecutrho = gvecw::ecutwfc * gvecs::dual * 0.5,
                                 .npwx = gvecw::ngw_g,
                                 .gamma_only = cf::gamma_only,
                                 .nr1 = dn.nr1,
                                 .nr2 = dn.nr2,
                                 .nr3 = dn.nr3,
                                 .ngm = gvect::ngm_g,
                                 .nr1s = sm.nr1,
                                 .nr2s = sm.nr2,
                                 .nr3s = sm.nr3,
                                 .ngms = gvecs::ngms_g,
                                 .nr1b = bx.nr1,
                                 .nr2b = bx.nr2,
                                 .nr3b = bx.nr3,
                                 .lgvec = false,
                                 .cutoff_units = "Hartree"});
  }
  svx::svxml_write_spin(
      {.lsda = nspin == 2, .noncolin = false, .npol = 1, .lspinorb = false, .domag = true});
  {
    const std::string dft = fixed_text(funct::get_dft_name(), 25);
    // The Hubbard switch with its per-species data (U in Hartree, as the run holds it).
    const bool hub = ldau_cp::lda_plus_u;
    // With the Hubbard switch off, the per-species fields are passed as empty, so the tables of
    // ldau_cp are not read.
    svx::svxml_write_xc(
        {.dft = dft,
         .nsp = nsp,
         .lda_plus_u = hub,
         .hubbard_lmax = hub ? std::optional<int>(ldau_cp::hubbard_lmax) : std::nullopt,
         .hubbard_l =
             hub ? fview<const int, 1>(ldau_cp::Hubbard_l.data(), nsp) : fview<const int, 1>(),
         .hubbard_u = hub ? fview<const double, 1>(ldau_cp::Hubbard_U.data(), nsp)
                          : fview<const double, 1>(),
         .inlc = funct::get_inlc(),
         .vdw_table_name = std::string_view(kernel_table::vdw_table_name),
         .pseudo_dir = std::string_view(io_files::pseudo_dir),
         .dirname = std::string_view(dirname),
         .llondon = cf::dftd2_on,
         .london_s6 = london_module::london_s6,
         .london_rcut = london_module::london_rcut,
         .lxdm = false,
         .ts_vdw = cf::tsvdw_on,
         .ts_vdw_isolated = cp_dispersion::ts_vdw_isolated});
  }
  // The occupations are declared fixed, with neither smearing nor tetrahedra, so the explicit
  // table in input_occ has to carry them.
  svx::svxml_write_occ({.lgauss = false,
                        .ltetra = false,
                        .tfixed_occ = true,
                        .lsda = nspin == 2,
                        .nstates_up = d.nupdwn_tot[0],
                        .nstates_down = d.nupdwn_tot[1],
                        .input_occ = occ_table.view()});
  svx::svxml_write_bz({.nks = d.nk,
                       .xk = fview<const double, 2>(d.xk.data(), 3, d.nk),
                       .wk = fview<const double, 1>(d.wk.data(), d.nk),
                       .units = "2 pi / a"});
  // The image's process count is given for the pool as well: no division into pools is recorded.
  svx::svxml_write_para({.kunit = kunit,
                         .nproc = mp_world::nproc,
                         .nproc_pool = mp_images::nproc_image,
                         .nproc_image = mp_images::nproc_image,
                         .ntask_groups = mp_bands::ntask_groups,
                         .nproc_bgrp = mp_bands::nproc_bgrp,
                         .nproc_ortho = mp_diag::nproc_ortho});
  (void)nbnd_tot;
}

}  // namespace

void cp_writefile(int ndw, bool /*ascii*/, const restart_data& d) {
  // Several steps below communicate, so the processes of the image must come through here together
  // and in the same order. ionode guards the writes to the data file; calls that gather data stay
  // outside that guard.
  const bool ionode = io_roles.image_io;
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  const int nspin = eb::nspin, nat = ib::nat, nk = d.nk;
  // Starts count from 1. The first check below is for the spin-2 files, which take nupdwn(1)
  // columns from iupdwn(2) on: 5 and 3 states with start 6 need 10 columns in c02. Force pairing
  // takes the spin-1 columns for both spins and needs no such room.
  const auto& iupdwn = d.iupdwn;
  const auto& nupdwn = d.nupdwn;

  // 1. The blocks the files take must be there.
  if (nspin > 1 && !cf::force_pairing && iupdwn[1] + nupdwn[0] - 1 > d.c02.extent(2))
    errore("cp_writefile", " wrong wave functions dimension ", 1);
  if (d.nupdwn_tot[0] < nupdwn[0]) errore(" writefile ", " wrong number of states ", 1);
  const int nbnd_tot = std::max(d.nupdwn_tot[0], nupdwn[0]);

  // 2. Units.
  int iunout = 0, ierr = 0;
  // The I/O process alone asks for a unit, so iunout stays 0 elsewhere. Later steps use this
  // number in turn for the occupations, the G vectors and the wavefunctions, so one file must be
  // closed before the next is opened.
  if (ionode) strata_free_unit(iunout, &ierr);
  mp::mp_bcast(ierr, root, comm);
  errore("cp_writefile", "no free units to write wavefunctions", ierr);
  const int iunpun = restart_unit;

  // 3. Directories.
  const std::string dirname = restart_directory(ndw);
  // Runs on the whole image, outside the ionode guard, and has to come before the first file
  // inside the directory is opened.
  xml_io_base::create_directory(dirname);
  for (int ik = 1; ik <= nk; ++ik)
    xml_io_base::create_directory(svx::svxml_kpoint_dirname(dirname, ik));

  // 4. Granularity and the scale of the wavefunction files.
  const int kunit = nspin == 2 ? 2 : 1;
  double det = 0.0;
  {
    // The inverse is dropped: the call is made for the determinant, which is the cell volume up to
    // its sign.
    farray<double, 2> ht(3, 3), htinv(3, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) ht(i, j) = d.ht(i, j);
    matrix_inversion::invmat_r(3, ht.view(), htinv.view(), &det);
  }
  // The absolute value keeps the root real for a left-handed cell, whose determinant is negative.
  // A volume of 400 gives 1 / 20 = 0.05. The cell must have a nonzero volume.
  const double scalef = 1.0 / std::sqrt(std::abs(det));

  // 5. Cartesian positions in input order, and the integer occupations of OCCUPATIONS.
  farray<double, 2> tau_srt(3, std::max(nat, 1)), tau_input(3, std::max(nat, 1));
  {
    // Transposing once more turns the rows of ht back into the column form in which the run holds
    // the cell.
    farray<double, 2> h(3, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) h(i, j) = d.ht(j, i);
    cell_base::s_to_r3(fview<const double, 2>(d.stau0.data(), 3, nat), tau_srt.view(), ib::na,
                       ib::nsp, h.view());
    // ind_srt(a) is the input place of sorted atom a: if ind_srt(1) is 3, the first sorted atom
    // lands in column 3. tau_input is a separate array because an in-place move would overwrite
    // positions not yet moved.
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) tau_input(k, ib::ind_srt(a)) = tau_srt(k, a);
  }
  // occ0 holds both spins in one list, so state i of spin s sits at iupdwn(s) + i - 1: the second
  // state of a spin that starts at 6 is entry 7. trunc cuts toward zero, so 1.9 becomes 1, and
  // rows beyond a spin's own count stay 0.
  farray<double, 2> occ_table(std::max(nbnd_tot, 1), nspin);
  occ_table.fill(0.0);
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= nupdwn[s - 1]; ++i)
      occ_table(i, s) = std::trunc(d.occ0(iupdwn[s - 1] + i - 1));

  // 6. The data file.
  if (ionode) {
    edit::writef(io_roles.out_unit, "(/,3X,\"writing restart file: \",A)", dirname);
    svx::svxml_init(iunpun);
    svx::svxml_openfile(dirname + "/" + std::string(svx::data_file_name), "write", ierr);
  }
  // The I/O process alone knows whether the open worked. Sharing the code before errore keeps the
  // others from running on into communication that it would not join.
  mp::mp_bcast(ierr, root, comm);
  errore("cp_writefile ", "cannot open restart file for writing", ierr);
  // The time reported at the end starts here, after the data file is open.
  const double t0 = cclock();

  // 7. Sections 1 to 11.
  if (ionode)
    write_sections(d, dirname, nbnd_tot, fview<const double, 2>(tau_input.data(), 3, nat),
                   occ_table, kunit);

  // 8. The density.
  if (cf::saverho && (nspin == 1 || nspin == 2)) {
    const auto& dn = fft_base::dfft_dense;
    // nnr is the length of this process's own part of the grid. aux has that length and is
    // refilled for each component.
    const long nnr = d.rho.extent(1);
    std::vector<double> aux(static_cast<std::size_t>(std::max<long>(nnr, 1)));
    const auto write_component = [&](std::string_view name, double sign) {
      // With two spins, sign 1 gives the sum and sign -1 the difference: 0.6 and 0.4 become 1.0
      // and 0.2. With one spin the density is copied as it is.
      for (long r = 1; r <= nnr; ++r)
        aux[static_cast<std::size_t>(r - 1)] =
            nspin == 1 ? d.rho(r, 1) : d.rho(r, 1) + sign * d.rho(r, 2);
      if (ionode)
        strata_link(iunpun, name == "charge-density" ? "CHARGE-DENSITY" : "SPIN-POLARIZATION",
                    std::string(name), {.binary = true});
      // Called on the whole image, because the density is spread over the processes; the link
      // above is the part for the I/O process alone.
      xml_io_base::write_rho_xml(dirname + "/" + std::string(name),
                                 fview<const double, 1>(aux.data(), nnr), dn.nr1, dn.nr2, dn.nr3,
                                 dn.nr1x, dn.nr2x, dn.plane_offset.span(), dn.npp.span(), ionode,
                                 mp_bands::bgrp_comm, mp_bands::bgrp_cross_comm);
    };
    write_component("charge-density", 1.0);
    if (nspin == 2) write_component("spin-polarization", -1.0);
  }

  // 9. The Hubbard occupations beside the directory: its name without ".save", then "occup".
  if (ldau_cp::lda_plus_u) {
    int ios = 0;
    // Cutting four characters removes "save" but keeps the dot, so a directory name.save gives the
    // file name.occup. The length test keeps the subtraction from wrapping around on a shorter
    // name.
    if (ionode) {
      const std::string file =
          dirname.substr(0, dirname.size() >= 4 ? dirname.size() - 4 : 0) + "occup";
      ios = file_units::open(iunout, {.file = file, .status = "unknown", .form = "formatted"});
      if (ios == 0) ios = listio::writel(iunout, ldau_cp::ns);
    }
    // The I/O status is shared before it is tested, so the image takes the same branch. A nonzero
    // status of either sign is reported to errore as 1.
    mp::mp_bcast(ios, root, comm);
    if (ios != 0) errore("cp_writefile", "Writing ldaU ns", 1);
    if (ionode) file_units::close(iunout, "keep");
  }

  // 10, 11. TIMESTEPS, bands and eigenvalues.
  if (ionode) {
    // iunpun is written in sequence, so the order of these calls is the order of the sections in
    // the file.
    write_timesteps(iunpun, d);
    svx::svxml_write_bands_info({.nks = nk,
                                 .natomwfc = atomic_wavefunctions(),
                                 .nbnd = nbnd_tot,
                                 .nbnd_up = d.nupdwn_tot[0],
                                 .nbnd_down = d.nupdwn_tot[1],
                                 .nspin = nspin,
                                 .nelec = static_cast<double>(eb::nel_total),
                                 .nel_up = eb::nel_updwn[0],
                                 .nel_down = eb::nel_updwn[1],
                                 .energy_units = "Hartree",
                                 .k_units = "2 pi / a"});
    farray<int, 1> iup(2), nup(2);
    iup(1) = iupdwn[0];
    iup(2) = iupdwn[1];
    nup(1) = nupdwn[0];
    nup(2) = nupdwn[1];
    svx::svxml_write_bands_swirl(
        nbnd_tot, nk, nspin, iup.view(), nup.view(), fview<const double, 2>(d.xk.data(), 3, nk),
        fview<const double, 1>(d.wk.data(), nk),
        fview<const double, 2>(d.et.data(), d.et.extent(1), nspin), cf::disk_io_high,
        fview<const double, 1>(d.occ0.data(), d.occ0.size()),
        fview<const double, 1>(d.occm.data(), d.occm.size()), "Hartree", "2 pi / a", iunout,
        dirname);
    // This section stays open across the k-point loop and is closed after it, so the links and
    // multipliers written in between belong to it.
    strata_write_begin(iunpun, "EIGENVECTORS");
    strata_write_dat(iunpun, "MAX_NUMBER_OF_GK-VECTORS", gvecw::ngw_g);
  }

  // 12, 13. Per k point and spin: links, wavefunction files and multipliers.
  const int nudx = eb::nudx;
  // One scratch matrix serves the three kinds of multiplier blocks. It holds whichever was
  // collected last, and the cp_lambda.dat dump relies on that.
  farray<double, 2> mrepl(std::max(nudx, 1), std::max(nudx, 1));
  const fview<const int, 1> igl(gvect::ig_l2g.data(), gvecw::ngw);
  const auto write_states = [&](fview<const cplx, 2> c, int first, int count, int ik_eff, int s,
                                const std::string& file) {
    // With count 0 or no plane waves on this process, c(1, first) may not exist. The bare pointer
    // with an empty extent stands in for it, so that the process can still take part in write_wfc.
    const fview<const cplx, 2> block(count > 0 && c.extent(1) > 0 ? &c(1, first) : c.data(),
                                     c.extent(1), count);
    xml_io_base::write_wfc(iunout, ik_eff, nk * nspin, kunit, s, nspin, block, gvecw::ngw_g, true,
                           count, igl, gvecw::ngw, file, scalef, ionode, mp_bands::bgrp_root,
                           mp_bands::bgrp_comm, mp_bands::bgrp_cross_comm, comm);
  };
  for (int ik = 1; ik <= nk; ++ik) {
    if (ionode) {
      strata_write_begin(iunpun, "K-POINT" + indexed_name("", ik));
      strata_write_dat(iunpun, "NUMBER_OF_GK-VECTORS", gvecw::ngw_g);
      strata_link(iunpun, "GK-VECTORS", svx::svxml_wfc_filename(".", "gkvectors", ik),
                  {.binary = true});
    }
    // Outside the ionode guard because write_gk sums over processes and broadcasts its error code.
    if (!cf::small_memory) write_gk(iunout, ik, svx::svxml_wfc_filename(dirname, "gkvectors", ik));
    for (int s = 1; s <= nspin; ++s) {
      // Spin and k point form one list of nk * nspin entries: with nk = 3, spin 2 at k point 1 is
      // entry 4.
      const int ik_eff = (s - 1) * nk + ik;
      // sw picks the columns and s names the file, so under force pairing both spins' files are
      // filled from the spin-1 columns.
      const int sw = cf::force_pairing ? 1 : s;
      // With one spin the wavefunction file names carry no spin number. The multiplier files below
      // are given s in either case.
      const std::optional<int> comp = nspin == 2 ? std::optional<int>(s) : std::nullopt;
      if (cf::disk_io_high) {
        // Links are built on "." while the files themselves are written under dirname, so the data
        // file refers to its neighbours by relative names and the directory can be moved as a
        // whole.
        if (ionode)
          strata_link(iunpun, nspin == 2 ? indexed_name("WFC", s) : std::string("WFC"),
                      svx::svxml_wfc_filename(".", "evc", ik, {.component = comp}),
                      {.binary = true});
        // nbnd_tot states for every spin (the spin-2 block ends in zero states).
        write_states(d.ctot, d.iupdwn_tot[sw - 1], nbnd_tot, ik_eff, s,
                     svx::svxml_wfc_filename(dirname, "evc", ik, {.component = comp}));
      }
      // Here the states are gathered into common files. Without wf_collect, c02 and cm2 go to
      // per-process files in the last writing step, and there band group 0 is enough because
      // writefile_x hands in states already expanded over the groups.
      if (cf::wf_collect) {
        if (ionode)
          strata_link(iunpun, indexed_name("WFC0", s),
                      svx::svxml_wfc_filename(".", "evc0", ik, {.component = comp}),
                      {.binary = true});
        // Both spins write nupdwn(1) states (the reader takes the first nupdwn(s) of them).
        write_states(d.c02, iupdwn[sw - 1], nupdwn[0], ik_eff, s,
                     svx::svxml_wfc_filename(dirname, "evc0", ik, {.component = comp}));
        if (ionode)
          strata_link(iunpun, indexed_name("WFCM", s),
                      svx::svxml_wfc_filename(".", "evcm", ik, {.component = comp}),
                      {.binary = true});
        write_states(d.cm2, iupdwn[sw - 1], nupdwn[0], ik_eff, s,
                     svx::svxml_wfc_filename(dirname, "evcm", ik, {.component = comp}));
      }
      // The multiplier blocks, or (cyclic) the rows of the ensemble-DFT z matrix.
      const auto multipliers = [&](fview<double, 3> blocks, std::string_view tag,
                                   std::string_view file_tag, bool cyclic = false) {
        // Cuts the block of spin s out of the distributed array; the descriptor of the same spin
        // says where it lies in the full matrix.
        const fview<const double, 2> block(&blocks(1, 1, s), blocks.extent(1), blocks.extent(2));
        // The collection runs on the whole image, and just the write that follows is left to the
        // I/O process.
        if (cyclic)
          collect_zmat_x(mrepl.view(), block, d.descla[s - 1]);
        else
          collect_lambda(mrepl.view(), block, d.descla[s - 1]);
        if (ionode) {
          const std::string name = std::string(tag) + cspin(s);
          strata_link(iunpun, name, svx::svxml_wfc_filename(".", file_tag, ik, {.component = s}),
                      {.binary = true, .create = true});
          strata_write_dat(iunpun, name, mrepl.view());
        }
      };
      multipliers(d.lambda0, "LAMBDA0", "lambda0");
      // mrepl still holds LAMBDA0 at this point; placed after the next multipliers call, the dump
      // would contain LAMBDAM instead. A dump file that cannot be opened is left out and the save
      // goes on.
      if (ionode && (cf::wannier_nscf || cf::wannier_hybrid_nscf)) {
        // The multipliers of the last spin and k point, for the Wannier options, in the
        // working directory.
        const std::string dump = "cp_lambda.dat";
        const int u = find_free_unit();
        file_units::open_spec spec;
        spec.file = dump;
        spec.status = "unknown";
        spec.form = "formatted";
        if (file_units::open(u, spec) == file_units::ios_ok) {
          for (int i = 1; i <= nudx; ++i) {
            // A matrix row starts on a new line and runs eight numbers to a line, so nudx = 10
            // takes two lines per row.
            std::vector<double> row(static_cast<std::size_t>(nudx));
            for (int j = 1; j <= nudx; ++j) row[static_cast<std::size_t>(j - 1)] = mrepl(i, j);
            edit::writef(u, "(8f15.8)", row);
          }
          file_units::close(u, "keep");
        }
      }
      multipliers(d.lambdam, "LAMBDAM", "lambdam");
      // The z matrix is optional, and a null view skips it on the whole image alike. The last
      // argument selects the cyclic row layout in place of the block layout.
      if (d.mat_z.data() != nullptr) multipliers(d.mat_z, "MAT_Z", "mat_z", true);
    }
    if (ionode) strata_write_end(iunpun, "K-POINT" + indexed_name("", ik));
  }
  if (ionode) strata_write_end(iunpun, "EIGENVECTORS");

  // 15. Wannier centres, folded into the cell.
  if (ionode && cf::wannier_on && d.wfc.data() != nullptr) {
    strata_write_begin(iunpun, "WANNIER_CENTERS");
    for (int s = 1; s <= nspin; ++s) {
      farray<double, 2> w(3, std::max(nupdwn[s - 1], 1));
      for (int i = 1; i <= nupdwn[s - 1]; ++i) {
        // r and sc are copies, so the run's own centres in d.wfc stay unfolded.
        double r[3], sc[3];
        for (int k = 1; k <= 3; ++k) r[k - 1] = d.wfc(k, iupdwn[s - 1] + i - 1);
        for (int k = 1; k <= 3; ++k) {
          sc[k - 1] = 0.0;
          for (int j = 1; j <= 3; ++j) sc[k - 1] += cell_base::ainv(k, j) * r[j - 1];
          // floor brings a scaled coordinate into the range from 0 up to 1: -0.25 becomes 0.75 and
          // 1.2 becomes 0.2. The loop below returns to Cartesian coordinates, with row j of ht as
          // lattice vector j.
          sc[k - 1] -= std::floor(sc[k - 1]);
        }
        for (int k = 1; k <= 3; ++k) {
          w(k, i) = 0.0;
          for (int j = 1; j <= 3; ++j) w(k, i) += sc[j - 1] * d.ht(j, k);
        }
      }
      strata_write_dat(iunpun, indexed_name("wanniercentres", s),
                       fview<const double, 2>(w.data(), 3, nupdwn[s - 1]), {.columns = 3});
    }
    strata_write_end(iunpun, "WANNIER_CENTERS");
  }

  // 16. Close; the image waits for the data file.
  if (ionode) svx::svxml_closefile("write", ierr);
  // A failed close is shared in the same way as a failed open, before any process reports it.
  mp::mp_bcast(ierr, root, comm);
  errore("cp_writefile ", "cannot close restart file", ierr);
  // Holds the image until the data file is closed, so that no process returns to the step loop
  // ahead of that.
  MPI_Barrier(comm);

  // 17. The per-process files of band group 0.
  if (!cf::wf_collect && mp_bands::bgrp_index == 0) write_process_file(dirname, d.c02, d.cm2);

  // 18.
  if (ionode)
    edit::writef(io_roles.out_unit, "(3X,\"restart file written in \",F8.3,\" sec.\",/)",
                 cclock() - t0);
}

}  // namespace sorvane::cp_restart
