// The data-directory writer: punch and pw_writefile (pw_restart.hpp).
#include "groundstate/restart/pw_restart.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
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
#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/restart/a2f.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "groundstate/restart/pw_restart_kpoints.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/pseudo_files.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/esm_settings.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_link.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"
#include "xc/funct.hpp"

namespace sorvane {

// Writes the state of a run to its data directory: first, where needed, the wavefunctions that
// exist only in memory, then the data file with its eigenvectors, and last the density. punch is
// the entry point and hands the work to pw_writefile, which has to be called by all processes of
// the image. The descriptive sections are written by the I/O process alone from global modules,
// while the k-point maps, eigenvectors and density are handled by calls that all processes make.
// Units iunpun and iunout are shared state: they must be set before the first section, and the
// order of the writes fixes the layout of the data file.
void punch(std::string_view what) {
  namespace cf = control_flags;
  // A negative disk level suppresses all output, including the a2F file and the in-memory
  // wavefunctions.
  if (cf::disk_level < 0) return;
  edit::writef(io_roles.out_unit, "(/,5X,\"Writing output data file \",A)",
               std::string(trim_trailing(io_files::prefix)) + ".save");
  // Uncollected wavefunctions of a one-k-point pool live only in evc: keep them as record 1 of
  // the "wfc" file. A buffer kept in that file receives the record and stays open, since the
  // run may go on; a buffer kept in memory leaves the unit free for the file.
  auto& wb = work_buffers::wfc;
  auto& evc = wavefunctions_module::evc;
  // The size test guards the span below, which covers nword complex words of evc. If evc is
  // smaller, or the buffer has no record length yet, the wavefunctions are skipped and the data
  // file is still written.
  if (!cf::collect_wfc && kpoint_set::nks == 1 && wb.nword > 0 &&
      evc.size() >= static_cast<std::size_t>(wb.nword)) {
    const std::span<std::complex<double>> words(evc.data(), static_cast<std::size_t>(wb.nword));
    if (cf::disk_level > 0 && wb.opened) {
      buffers::save_buffer(words, wb.nword, wb.unit, 1);
    } else {
      bool exists = false;
      // Direct-access records are counted in real numbers, two for each complex word, so nword =
      // 1000 gives a length of 2000. The open and the transfer must use the same length.
      // save_buffer above takes the count in complex words instead.
      io_files::diropn(wb.unit, wb.extension, static_cast<int>(2 * wb.nword), exists);
      io_files::davcio(words, static_cast<int>(2 * wb.nword), wb.unit, 1, +1);
      file_units::close(wb.unit, "keep");
    }
  }
  // Has to be set before pw_writefile, which opens the data file on this unit and sends its
  // sections there.
  pw_restart::iunpun = 4;
  pw_restart::pw_writefile(trim_trailing(what));
  if (run_switches::la2f) a2f::a2fsave();
}

}  // namespace sorvane

namespace sorvane::pw_restart {

namespace {

// Angles are kept in radians in memory and written in degrees: pi / 2 becomes 90.
constexpr double rad_to_deg = 180.0 / std::numbers::pi;

// The process that does the file work is also the one whose error code counts, so its rank is the
// root of the ierr broadcasts.
int bcast_root() { return io_roles.image_io_rank; }

// A view of column j, not a copy: it relies on the first index being contiguous in memory, and the
// array must outlive the span.
std::span<const double, 3> column3(const farray<double, 2>& a, int j) {
  return std::span<const double, 3>(&a(1, j), 3);
}

// Runs on the I/O process only, between the opening of the data file and the EIGENVECTORS section,
// so nothing in it may wait for another process. Energies are held in Rydberg and written in
// Hartree, hence the repeated division by 2; an energy added here needs the same conversion and a
// matching unit label. The maps in m must have been built already, since the plane-wave section
// takes its global counts and Miller indices from them.
void write_sections(const kpoint_maps& m, bool save_wfc, const std::string& dirname,
                    int nk_written) {
  namespace cb = cell_base;
  namespace ib = ions_base;
  namespace sb = symm_base;
  namespace svx = svxml_module;
  const int nsp = ib::nsp, nat = ib::nat;
  const int nkstot = kpoint_set::nkstot;

  svx::svxml_write_header("TARVEL", trim_trailing(environment::suite_version));
  svx::svxml_write_control({.pp_check_flag = scf_state::conv_elec,
                            .lkpoint_dir = run_switches::lkpoint_dir,
                            .q_real_space = run_switches::tqr,
                            .beta_real_space = run_switches::real_space});
  svx::svxml_write_cell(
      cb::ibrav, cb::celldm, cb::alat, column3(cb::at, 1), column3(cb::at, 2), column3(cb::at, 3),
      column3(cb::bg, 1), column3(cb::bg, 2), column3(cb::bg, 3), "Bohr", "Bohr", "2 pi / a",
      isolated_systems::makov_payne_on, isolated_systems::martyna_tuckerman_on, esm::esm_on);
  if (control_flags::variable_cell) svx::svxml_write_moving_cell(true, vcsmd::cell_factor);
  svx::svxml_write_ions(nsp, nat, std::span<const std::string>(ib::atm.data(), nsp),
                        std::span<const int>(ib::ityp.data(), nat),
                        std::span<const std::string>(io_files::species_file.data(), nsp),
                        io_files::pseudo_dir, "a.m.u.",
                        std::span<const double>(ib::amass.data(), nsp), "Bohr", ib::tau.view(),
                        ib::if_pos.view(), dirname, cb::alat);
  {
    // Time reversal is lost in two cases: a noncollinear run with an active magnetization, or
    // noinv. A noncollinear run without domag keeps it.
    const bool time_reversal =
        !(noncollin_module::noncolin && noncollin_module::domag) && !run_switches::noinv;
    // The map is dimensioned for max_sym operations although only rows 1..nsym are filled. The
    // remaining rows stay zero, as does the whole array when no atom map has been allocated.
    farray<int, 2> irt(sb::max_sym, std::max(nat, 1));
    irt = 0;
    if (sb::atom_map.allocated())
      for (int a = 1; a <= nat; ++a)
        for (int i = 1; i <= sb::nsym; ++i) irt(i, a) = sb::atom_map(i, a);
    svx::svxml_write_symmetry(
        {.ibrav = cb::ibrav,
         .nrot = sb::nrot,
         .nsym = sb::nsym,
         .invsym = sb::invsym,
         .noinv = run_switches::noinv,
         .time_reversal = time_reversal,
         .no_t_rev = sb::no_t_rev,
         .ft = sb::frac_tr.view(),
         .s = sb::s.view(),
         .sname = std::span<const std::string>(sb::op_name.data(), sb::max_sym),
         .s_units = "Crystal",
         .irt = irt.view(),
         .nat = nat,
         .t_rev = sb::t_rev.view()});
  }
  svx::svxml_write_efield({.tefield = sawtooth_field::tefield,
                           .dipfield = sawtooth_field::dipfield,
                           .edir = sawtooth_field::edir,
                           .emaxpos = sawtooth_field::emaxpos,
                           .eopreg = sawtooth_field::eopreg,
                           .eamp = sawtooth_field::eamp});
  {
    const auto& d = fft_base::dfft_dense;
    const auto& s = fft_base::dffts;
    // Both cutoffs are converted to Hartree, the density one being dual times the wavefunction
    // one: ecutwfc = 30 and dual = 4 give 15 and 60. The box grid nr1b..nr3b simply repeats the
    // dense grid. lgvec follows save_wfc, so a "config" write has it false.
    svx::svxml_write_planewaves({.ecutwfc = gvecw::ecutwfc / 2.0,
                                 .ecutrho = gvecw::ecutwfc * gvecs::dual / 2.0,
                                 .npwx = m.max_npw_global,
                                 .gamma_only = control_flags::gamma_only,
                                 .nr1 = d.nr1,
                                 .nr2 = d.nr2,
                                 .nr3 = d.nr3,
                                 .ngm = m.ngm_global,
                                 .nr1s = s.nr1,
                                 .nr2s = s.nr2,
                                 .nr3s = s.nr3,
                                 .ngms = gvecs::ngms_g,
                                 .nr1b = d.nr1,
                                 .nr2b = d.nr2,
                                 .nr3b = d.nr3,
                                 .igv = m.mill_g.view(),
                                 .lgvec = save_wfc,
                                 .cutoff_units = "Hartree"});
  }
  svx::svxml_write_spin({.lsda = spin_layout::lsda,
                         .noncolin = noncollin_module::noncolin,
                         .npol = noncollin_module::npol,
                         .lspinorb = noncollin_module::lspinorb,
                         .domag = noncollin_module::domag});
  {
    namespace ms = magnetic_settings;
    // Converted copies leave the module's angles in radians for the rest of the run. The views
    // below point into these arrays, so they have to live until the call returns; only the first
    // nsp entries are passed on.
    std::array<double, ms::ntypx> a1{}, a2{};
    for (int i = 0; i < ms::ntypx; ++i)
      a1[i] = ms::angle1[i] * rad_to_deg, a2[i] = ms::angle2[i] * rad_to_deg;
    const auto& en = scf_state::energy_terms;
    svx::svxml_write_magnetization(
        {.starting_magnetization = fview<const double, 1>(ms::starting_magnetization.data(), nsp),
         .angle1 = fview<const double, 1>(a1.data(), nsp),
         .angle2 = fview<const double, 1>(a2.data(), nsp),
         .nsp = nsp,
         .two_fermi_energies = band_set::two_fermi,
         .i_cons = ms::i_cons,
         .mcons = fview<const double, 2>(ms::cons_targets.data(), 3, nsp),
         .bfield = fview<const double, 1>(ms::ext_bfield.data(), 3),
         .ef_up = en.fermi_up / 2.0,
         .ef_dw = en.fermi_down / 2.0,
         .nelup = kpoint_set::nelup,
         .neldw = kpoint_set::neldw,
         .lambda = ms::lambda,
         .energy_units = "Hartree"});
  }
  {
    namespace du = ldaU;
    namespace dp = dispersion;
    const std::string dft = fixed_text(funct::get_dft_name(), 20);
    svx::svxml_write_xc({.dft = dft,
                         .nsp = nsp,
                         .lda_plus_u = du::lda_plus_u,
                         .lda_plus_u_kind = du::lda_plus_u_kind,
                         .u_projection = std::string_view(du::u_projection),
                         .hubbard_lmax = du::hubbard_lmax,
                         .hubbard_l = fview<const int, 1>(du::hubbard_l.data(), nsp),
                         .hubbard_u = fview<const double, 1>(du::hubbard_u.data(), nsp),
                         .hubbard_j = fview<const double, 2>(du::hubbard_j.data(), 3, nsp),
                         .hubbard_j0 = fview<const double, 1>(du::hubbard_j0.data(), nsp),
                         .hubbard_beta = fview<const double, 1>(du::hubbard_beta.data(), nsp),
                         .hubbard_alpha = fview<const double, 1>(du::hubbard_alpha.data(), nsp),
                         .inlc = funct::get_inlc(),
                         .vdw_table_name = std::string_view(dp::vdw_table_name),
                         .pseudo_dir = std::string_view(io_files::pseudo_dir),
                         .llondon_acfdt = false,
                         .dirname = std::string_view(dirname),
                         .llondon = dp::vdw_london,
                         .london_s6 = dp::london_s6,
                         .london_rcut = dp::london_rcut,
                         .lxdm = dp::vdw_xdm,
                         .ts_vdw = dp::vdw_ts,
                         .ts_vdw_isolated = dp::ts_vdw_isolated});
  }
  if (funct::dft_is_hybrid()) {
    namespace ex = exx_settings;
    // The exchange fraction, the screening parameters and the active flag come from funct and so
    // reflect its state at the moment of writing; the q grid and cutoffs come from exx_settings.
    svx::svxml_write_exx({.x_gamma_extrapolation = ex::x_gamma_extrapolation,
                          .nqx1 = ex::nqx1,
                          .nqx2 = ex::nqx2,
                          .nqx3 = ex::nqx3,
                          .exxdiv_treatment = fixed_text(ex::exxdiv_treatment, 32),
                          .yukawa = ex::yukawa,
                          .ecutvcut = ex::ecutvcut,
                          .exx_fraction = funct::get_exx_fraction(),
                          .screening_parameter = funct::get_screening_parameter(),
                          .gau_parameter = funct::get_gau_parameter(),
                          .exx_is_active = funct::exx_is_active(),
                          .ecutfock = ex::ecutfock});
  }
  svx::svxml_write_esm(esm::esm_nfit, esm::esm_efield, esm::esm_w, esm::esm_a,
                       fixed_text(esm::esm_bc, 3));
  {
    namespace bs = band_set;
    // The three occupation flags are tested one by one below, not as exclusive cases, and the
    // details of a scheme are filled in only when its flag is set. The other fields keep the
    // defaults of svxml_occ_in. Both spin counts are nbnd, as up and down have the same number of
    // bands.
    svx::svxml_occ_in occ{.lgauss = bs::smearing_on,
                          .ltetra = bs::tetrahedra_on,
                          .tfixed_occ = bs::fixed_occupations,
                          .lsda = spin_layout::lsda,
                          .nstates_up = bs::nbnd,
                          .nstates_down = bs::nbnd};
    if (bs::smearing_on) {
      occ.ngauss = bs::smearing_kind;
      occ.degauss = bs::degauss / 2.0;
      occ.degauss_units = "Hartree";
    }
    if (bs::tetrahedra_on) {
      occ.ntetra = ktetra::ntetra;
      occ.tetra = ktetra::tetra.view();
    }
    if (bs::fixed_occupations) occ.input_occ = bs::f_inp.view();
    svx::svxml_write_occ(occ);
  }
  {
    namespace sk = start_k;
    // nks is the number of points to be written, which in an LSDA run is half of nkstot, while xk
    // and wk are handed over in full.
    svx::svxml_bz_in bz{.nks = nk_written,
                        .xk = kpoint_set::xk.view(),
                        .wk = kpoint_set::wk.view(),
                        .k1 = sk::k1,
                        .k2 = sk::k2,
                        .k3 = sk::k3,
                        .nk1 = sk::nk1,
                        .nk2 = sk::nk2,
                        .nk3 = sk::nk3,
                        .units = "2 pi / a",
                        .qnorm = interpolation_tables::qnorm};
    // The starting list is optional: without a positive count and an allocated array the start
    // fields keep their defaults, and the views are never taken from unallocated storage.
    if (sk::start_nks > 0 && sk::start_xk.allocated()) {
      bz.nks_start = sk::start_nks;
      bz.xk_start = sk::start_xk.view();
      bz.wk_start = sk::start_wk.view();
    }
    svx::svxml_write_bz(bz);
  }
  svx::svxml_write_para({.kunit = mp_pools::kunit,
                         .nproc = mp_world::nproc,
                         .nproc_pool = mp_pools::nproc_pool,
                         .nproc_image = mp_images::nproc_image,
                         .ntask_groups = mp_bands::ntask_groups,
                         .nproc_bgrp = mp_bands::nproc_bgrp,
                         .nproc_ortho = mp_diag::nproc_ortho});
  // The link is relative to the data directory, so the directory can be moved as a whole. The name
  // must stay equal to the one write_rho_only produces for the charge when no extension is given.
  // The link is written in every case, even when this call saves no density.
  strata_link(iunpun, "CHARGE-DENSITY", "./charge-density.dat", {.binary = true});
  {
    const auto& en = scf_state::energy_terms;
    // The spin-resolved electron counts are stored as integers and rounded to the nearest: nelup =
    // 4.9999 gives 5, where a plain cast would give 4. nelec itself is passed unrounded.
    svx::svxml_write_bands_info({.nks = nk_written,
                                 .natomwfc = band_set::natomwfc,
                                 .nbnd = band_set::nbnd,
                                 .nbnd_up = band_set::nbnd,
                                 .nbnd_down = band_set::nbnd,
                                 .nspin = spin_layout::nspin,
                                 .nelec = kpoint_set::nelec,
                                 .nel_up = static_cast<int>(std::lround(kpoint_set::nelup)),
                                 .nel_down = static_cast<int>(std::lround(kpoint_set::neldw)),
                                 .energy_units = "Hartree",
                                 .k_units = "2 pi / a",
                                 .ef = en.fermi / 2.0,
                                 .two_fermi_energies = band_set::two_fermi,
                                 .ef_up = en.fermi_up / 2.0,
                                 .ef_dw = en.fermi_down / 2.0,
                                 .noncolin = noncollin_module::noncolin});
  }
  {
    const int nbnd = band_set::nbnd;
    // A scaled copy keeps band_set::et in Rydberg for the running calculation. It spans all nkstot
    // points, not just nk_written, because in an LSDA run the writer is given half the count
    // together with the eigenvalues of both spins.
    farray<double, 2> et_half(nbnd, std::max(nkstot, 1));
    for (int ik = 1; ik <= nkstot; ++ik)
      for (int ib = 1; ib <= nbnd; ++ib) et_half(ib, ik) = band_set::et(ib, ik) / 2.0;
    // iunout is open at this point only when lkpoint_dir is false; the flag is passed along so
    // that the writer can tell the two layouts apart.
    svx::svxml_write_bands_tarvel(nbnd, nk_written, spin_layout::nspin, kpoint_set::xk.view(),
                                  kpoint_set::wk.view(), band_set::wg.view(), et_half.view(),
                                  "Hartree", run_switches::lkpoint_dir, iunout, dirname);
  }
}

}  // namespace

// Works in stages: choose what to save, prepare directories and maps, open the files, write the
// sections and eigenvectors, close, then write the density. File operations happen on the I/O
// process, and after each critical stage its ierr is broadcast before it is tested, so that the
// whole image stops together and no process is left waiting.
void pw_writefile(std::string_view what) {
  const std::string w(trim_trailing(what));
  bool save_wfc = false, save_rho = false;
  // "all" may add wavefunctions and density, depending on the run; "config" leaves both flags
  // false, so the data file is written without them. Any other word is fatal.
  if (w == "all") {
    save_wfc = control_flags::collect_wfc;
    // The density is saved after a self-consistent run, or in other runs when lforcet asks for it.
    save_rho = control_flags::scf_run || magnetic_settings::lforcet;
  } else if (w != "config") {
    errore("pw_writefile", "unexpected case: " + w, 1);
  }
  const bool ionode = io_roles.image_io;
  MPI_Comm comm = mp_images::image_comm;
  int ierr = 0;
  if (ionode) strata_free_unit(iunout, &ierr);
  mp::mp_bcast(ierr, bcast_root(), comm);
  if (ierr != 0) errore("pw_writefile", "no free units to write wavefunctions", ierr);

  const std::string dirname = io_rho_xml::save_directory();
  // The directory has to exist before the k-point directories and the files inside it are created.
  xml_io_base::create_directory(dirname);
  const int nkstot = kpoint_set::nkstot;
  // An LSDA run keeps each k point twice, once for each spin, so nkstot = 8 means 4 points to
  // write and, with lkpoint_dir, 4 directories.
  const int nk_written = spin_layout::lsda ? nkstot / 2 : nkstot;
  if (run_switches::lkpoint_dir)
    for (int ik = 1; ik <= nk_written; ++ik)
      xml_io_base::create_directory(svxml_module::svxml_kpoint_dirname(dirname, ik));

  // The bands of every k point are needed on the I/O process for the eigenvalue records.
  kpoint_maps m;
  // Called by all processes, and before write_sections, which reads max_npw_global, ngm_global and
  // mill_g from the result.
  build_maps(m, nkstot, kpoint_set::nks, kpoint_basis::npwx, true);

  const std::string datafile = dirname + "/" + std::string(svxml_module::data_file_name);
  if (ionode) {
    svxml_module::svxml_init(iunpun);
    // A failure here skips the opening of the ".eig" file, so ierr still holds the first error
    // when it is broadcast.
    svxml_module::svxml_openfile(datafile, "write", ierr);
    if (ierr == 0 && !run_switches::lkpoint_dir)
      strata_open_write(iunout, datafile + ".eig", {.ierr = &ierr});
  }
  mp::mp_bcast(ierr, bcast_root(), comm);
  if (ierr != 0) errore("pw_writefile", "cannot open restart file for writing", ierr);

  if (ionode) {
    write_sections(m, save_wfc, dirname, nk_written);
    if (!run_switches::lkpoint_dir) strata_close_write(iunout);
    // The section is opened here and closed further down, with write_eigenvectors filling it in
    // between; nothing else may be written to iunpun outside that nesting.
    strata_write_begin(iunpun, "EIGENVECTORS");
    strata_write_dat(iunpun, "MAX_NUMBER_OF_GK-VECTORS", m.max_npw_global);
  }
  // Stands outside the I/O branch on purpose: every process has to enter it, while the section
  // tags around it belong to the I/O process alone.
  write_eigenvectors(m, save_wfc, dirname, kpoint_set::xk.view());
  if (ionode) {
    strata_write_end(iunpun, "EIGENVECTORS");
    svxml_module::svxml_closefile("write", ierr);
    io_files::delete_if_present(datafile + ".bck");
  }
  // Assigning empty arrays releases the two index maps before the density is written; they are not
  // used after the eigenvectors, but m itself lives until the end of the function.
  m.igk_l2g = farray<int, 2>();
  m.igk_l2g_kdip = farray<int, 2>();
  // No extension is passed, so the charge lands in the file the CHARGE-DENSITY link names.
  if (save_rho) io_rho_xml::write_rho_general(scf_state::rho, spin_layout::nspin);
  // ierr still carries the status of closing the data file, known only to the I/O process; the
  // density routines do their own checking and do not touch it.
  mp::mp_bcast(ierr, bcast_root(), comm);
  if (ierr != 0) errore("pw_writefile", "cannot save history", ierr);
}

}  // namespace sorvane::pw_restart
