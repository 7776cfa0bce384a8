// The set-up of a ground-state calculation and the choice of the subspace diagonalization.
#include "groundstate/driver/setup.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/compute_ux.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/iosys_internal.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/bp.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/d_matrix.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "xc/funct.hpp"

namespace sorvane {

// The default operation forwards to pw_restart::pw_readfile and turns its output argument into a
// return value, zero meaning no error.
setup_operations::setup_operations()
    : pw_readfile([](std::string_view what) {
        int ierr = 0;
        pw_restart::pw_readfile(what, ierr);
        return ierr;
      }) {}

// setup() reads the data directory through this object, so replacing its member redirects those
// reads.
setup_operations setup_seam;

// Decides once whether the subspace matrices are distributed and keeps the answer in
// check_para_diag_state. Later calls return it without looking at nbnd again, so the first call
// must come with the final number of bands and the process grid already built.
bool check_para_diag(int nbnd) {
  namespace st = check_para_diag_state;
  if (!st::first_call) return st::distributed;
  st::first_call = false;
  const int rows = mp_diag::grid_dims[0], cols = mp_diag::grid_dims[1];
  if (nbnd < rows) errore("check_para_diag", "Too few bands for required ndiag", nbnd);
  const int u = io_roles.out_unit;
  const char* heading =
      "(/,5X,'Subspace diagonalization in iterative solution ','of the eigenvalue problem:')";
  // Both dimensions must be at least 2: a 2 by 2 grid is distributed, while 1 by 4 runs the serial
  // algorithm.
  st::distributed = rows >= 2 && cols >= 2;
  if (!st::distributed) {
    if (io_roles.image_io) {
      edit::writef(u, heading);
      edit::writef(u, "(5X,'a serial algorithm will be used',/)");
    }
    return false;
  }
  // Every process checks the parent group, so a bad layout stops all of them alike.
  const bool by_pool = mp_diag::grid_parent_comm == mp_pools::pool_comm;
  // Tested after the pool, so when pool and band group share a communicator the report speaks of
  // the pool.
  const bool by_band_group = !by_pool && mp_diag::grid_parent_comm == mp_bands::bgrp_comm;
  if (io_roles.image_io) edit::writef(u, heading);
  if (!by_pool && !by_band_group) errore("setup", "Unexpected sub-group communicator ", 1);
  if (io_roles.image_io) {
    edit::writef(u, by_pool ? "(5X,'one sub-group per k-point group (pool) will be used')"
                            : "(5X,'one sub-group per band group will be used')");
    edit::writef(u,
                 "(5X,'scalapack distributed-memory algorithm ','(size of sub-group: ',I2,'*',"
                 "I3,' procs)',/)",
                 rows, cols);
  }
  return true;
}

namespace {

namespace cf = control_flags;
namespace bs = band_set;
namespace ms = magnetic_settings;
namespace kps = kpoint_set;
namespace ncm = noncollin_module;
using iosys_detail::tr;

// Rounds halves away from zero: 7 electrons give 3.5 pairs and so 4 bands.
long nint(double x) { return std::lround(x); }

// The callers go on without a return after it, so they count on errore not coming back for a
// positive code.
void fatal(std::string_view message, int code = 1) { errore("setup", message, code); }

// Guards arrays that belong to one run: a second set-up without a clean-up in between stops here
// instead of replacing them.
template <class A>
void refuse_if_allocated(const A& a, std::string_view name) {
  if (a.allocated())
    fatal("Attempting to allocate already allocated variable '" + std::string(name) + "'");
}

int ntyp() { return ions_base::nsp; }
const pseudo_types::pseudo_upf& upf(int nt) { return uspp_param::upf(nt); }

// True as soon as one species satisfies p; false when there are no species.
template <class P>
bool any_species(P p) {
  for (int nt = 1; nt <= ntyp(); ++nt)
    if (p(upf(nt))) return true;
  return false;
}

// Sets okvan and paw_enabled from the species, then refuses the features that do not work with
// either. hybrid_functionals and cutoffs read both flags, so this runs before them.
void pseudopotential_kinds() {
  uspp::okvan = any_species([](const auto& u) { return u.is_ultrasoft; });
  paw_variables::paw_enabled = any_species([](const auto& u) { return u.is_paw; });
  if (!uspp::okvan && !paw_variables::paw_enabled) return;
  if (funct::dft_is_meta()) fatal("Meta-GGA not implemented with USPP/PAW");
  if (ncm::noncolin && berry_settings::lberry)
    fatal("Noncolinear Berry Phase/electric not implemented with USPP/PAW");
  if (dispersion::vdw_ts) fatal("Tkatchenko-Scheffler not implemented with USPP/PAW");
  if (berry_settings::lorbm) fatal("Orbital Magnetization not implemented with USPP/PAW");
}

void hybrid_functionals() {
  if (!funct::dft_is_hybrid()) return;
  if (symm_base::use_all_frac) fatal("option use_all_frac incompatible with hybrid XC");
  if (!cf::scf_run) fatal("hybrid XC not allowed in non-scf calculations");
  if (any_species([](const auto& u) { return u.core_correction; }))
    infomsg("setup", "BEWARE: nonlinear core correction is not consistent with hybrid XC");
  if (paw_variables::paw_enabled) fatal("PAW and hybrid XC not tested");
  if (uspp::okvan) {
    if (exx_settings::ecutfock != 4.0 * gvecw::ecutwfc)
      infomsg("setup", "Warning: US/PAW use ecutfock=4*ecutwfc, ecutfock ignored");
    if (ncm::noncolin) fatal("Noncolinear hybrid XC for USPP not implemented");
  }
  // Must be set before crystal_symmetry, whose search would otherwise be free to use operations
  // with time reversal.
  if (ncm::noncolin) symm_base::no_t_rev = true;
}

// Sets the number of spinor components, the starting moments and the three spin counts. domag and
// nspin_channels decided here steer the later steps: occupations, k-point reduction and symmetry
// search.
void magnetic_layout() {
  const int nat = ions_base::nat;
  refuse_if_allocated(ncm::m_loc, "m_loc");
  ncm::m_loc = farray<double, 2>(3, nat);
  ncm::m_loc.fill(0.0);
  symm_base::t_rev.fill(0);
  const int nspin = spin_layout::nspin;
  auto species_of = [](int na) { return ions_base::ityp(na) - 1; };
  if (!ncm::noncolin) {
    if (ms::lspinorb) fatal("spin orbit requires a non collinear calculation");
    ncm::npol = 1;
    ncm::domag = false;
    // Collinear moments are a single signed number, kept in the first component. Constraint 1
    // needs a spin-polarized run, and any other nonzero constraint is refused.
    if (ms::i_cons == 1) {
      for (int na = 1; na <= nat; ++na)
        ncm::m_loc(1, na) = ms::starting_magnetization[species_of(na)];
      if (nspin == 1) fatal("this i_cons requires a magnetic calculation ");
    } else if (ms::i_cons != 0) {
      if (nspin == 1) fatal("this i_cons requires a magnetic calculation ");
      fatal("this i_cons requires a non colinear run");
    }
    spin_layout::nspin_mag = spin_layout::nspin_channels = spin_layout::nspin_grad = nspin;
    return;
  }
  if (cf::gamma_only) fatal("gamma_only and noncolin not allowed");
  ncm::npol = 2;
  // Without spin-orbit a noncollinear run is always treated as magnetic. With it, some species
  // must have a starting magnetization above 1e-6 in size; otherwise the run is nonmagnetic and
  // may keep time reversal.
  ncm::domag = !ms::lspinorb;
  if (ms::lspinorb)
    for (int nt = 1; nt <= ntyp(); ++nt)
      if (std::abs(ms::starting_magnetization[nt - 1]) > 1.0e-6) ncm::domag = true;
  for (int na = 1; na <= nat; ++na) {
    const int s = species_of(na);
    const double m = ms::starting_magnetization[s], theta = ms::angle1[s], phi = ms::angle2[s];
    // Spherical to Cartesian, angles in radians: m = 0.5, theta = pi/2 and phi = 0 give (0.5, 0,
    // 0).
    ncm::m_loc(1, na) = m * std::sin(theta) * std::cos(phi);
    ncm::m_loc(2, na) = m * std::sin(theta) * std::sin(phi);
    ncm::m_loc(3, na) = m * std::cos(theta);
  }
  ncm::ux = {0.0, 0.0, 0.0};
  if (funct::dft_is_gradient()) compute_ux(ncm::m_loc.view(), ncm::ux, nat);
  spin_layout::nspin_mag = spin_layout::nspin_channels = spin_layout::nspin_grad = nspin;
  // nspin = 4 stands for charge plus three magnetization components, not four spin channels:
  // occupations see one channel, gradient corrections two spin densities if magnetic, and without
  // magnetization only the charge remains.
  if (nspin == 4) {
    spin_layout::nspin_channels = 1;
    if (ncm::domag) {
      spin_layout::nspin_grad = 2;
    } else {
      spin_layout::nspin_mag = spin_layout::nspin_grad = 1;
    }
  }
}

// Checks occupations given band by band. It runs before bands() can choose nbnd, so nbnd has to
// come from the input: with nbnd = 0 the sum stays zero and disagrees with nelec.
void input_occupations() {
  if (!bs::fixed_occupations) return;
  const int channels = spin_layout::nspin_channels;
  if (bs::f_inp.extent(1) < bs::nbnd || bs::f_inp.extent(2) < channels)
    fatal("wrong fixed occupations");
  double sum = 0.0;
  for (int is = 1; is <= channels; ++is)
    for (int ib = 1; ib <= bs::nbnd; ++ib) {
      const double f = bs::f_inp(ib, is);
      // One channel allows up to 2 electrons per band, two channels up to 1. The negated form also
      // rejects a NaN, for which both comparisons are false.
      if (!(f >= 0.0 && f <= 2.0 / channels)) fatal("wrong fixed occupations", is);
      sum += f;
    }
  if (std::abs(sum - kps::nelec) > 1.0e-5)
    fatal("strange occupations: number of electrons from occupations is wrong.");
}

void insulators_and_metals() {
  if (!cf::scf_run) return;
  const bool any_kind = bs::smearing_on || bs::tetrahedra_on || bs::fixed_occupations;
  const double half = kps::nelec / 2.0;
  // An odd or fractional electron count cannot fill doubly occupied bands: 7 electrons give half =
  // 3.5 and the message, 8 give none.
  if (std::abs(half - std::round(half)) > 1.0e-8 && !any_kind)
    infomsg("setup", "the system is metallic, specify occupations");
  if (spin_layout::lsda && !any_kind && !bs::two_fermi)
    fatal("spin-polarized system, specify occupations");
}

// Chooses nbnd when the input left it zero, and otherwise checks that it can hold the electrons.
// It needs nelup and neldw, so it follows set_nelup_neldw.
void bands() {
  const double nelec = kps::nelec, nelup = kps::nelup, neldw = kps::neldw;
  if (bs::nbnd == 0) {
    if (ions_base::nat == 0) fatal("free electrons: nbnd required in input");
    // For 20 electrons, 10 of each spin, an insulator gets 10 bands. Smearing or tetrahedra raise
    // this to max(12, 12, 12, 14) = 14, where the four extra bands matter for small systems.
    // Spinor bands hold one electron each, so a noncollinear run doubles the result to 28.
    long n = std::max({nint(nelec / 2.0), nint(nelup), nint(neldw)});
    if (bs::smearing_on || bs::tetrahedra_on)
      n = std::max({nint(1.2 * nelec / 2.0), nint(1.2 * nelup), nint(1.2 * neldw), n + 4});
    if (ncm::noncolin) n *= 2;
    bs::nbnd = static_cast<int>(n);
    return;
  }
  // Band runs at fixed potential may ask for fewer bands than the electrons fill, so the minimum
  // is enforced for self-consistent runs.
  if (!cf::scf_run) return;
  if (bs::nbnd < nint(nelec / 2.0)) fatal("too few bands");
  if (bs::nbnd < nint(nelup)) fatal("too few spin up bands");
  if (bs::nbnd < nint(neldw)) fatal("too few spin dw bands");
  if (ncm::noncolin && bs::nbnd < nint(nelec)) fatal("too few bands");
}

// An ethr given in the input is kept, except for free electrons (nat = 0), where it is
// overwritten.
void diagonalization_threshold() {
  namespace ea = electronic_algorithms;
  if (ions_base::nat == 0) {
    cf::ethr = 1.0e-8;
  } else if (cf::ethr == 0.0) {
    // A potential read from file is a better start than a guess and earns a tighter first
    // threshold. At fixed potential no later cycle refines the bands, so the threshold follows the
    // target accuracy: scf_thr = 1e-6 with 10 electrons gives 0.1 * 1e-7 = 1e-8.
    if (cf::scf_run)
      cf::ethr = tr(cf::pot_start) == "file" ? 1.0e-5 : 1.0e-2;
    else
      cf::ethr = 0.1 * std::min(1.0e-2, ea::scf_thr / kps::nelec);
  }
  // With a fixed potential there is nothing to iterate.
  if (!cf::scf_run) ea::scf_maxiter = 1;
}

void cutoffs() {
  const double ecutwfc = gvecw::ecutwfc, ratio = gvecs::dual;
  // Products of two wavefunctions reach four times the wavefunction cutoff, so a second, smooth
  // grid pays off just when the density cutoff is above that. For ecutwfc = 30 and dual = 8 the
  // dense cutoff is 240 and the smooth one 120, both then divided by tpiba2.
  gvecs::smooth_differs = ratio > 4.0;
  cell_base::tpiba = 2.0 * std::numbers::pi / cell_base::alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  if (gvecs::smooth_differs && !uspp::okvan && !paw_variables::paw_enabled)
    infomsg("setup", "no reason to have ecutrho>4*ecutwfc");
  gvecw::gcut_wave = ecutwfc / cell_base::tpiba2;
  gvect::gcutm = ratio * ecutwfc / cell_base::tpiba2;
  gvecs::gcut_smooth = gvecs::smooth_differs ? 4.0 * ecutwfc / cell_base::tpiba2 : gvect::gcutm;
}

void grid_sizes() {
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  const auto at = cell_base::at.view(), bg = cell_base::bg.view();
  dense.nr1 = run_switches::nr1;
  dense.nr2 = run_switches::nr2;
  dense.nr3 = run_switches::nr3;
  realspace_grid_init(dense, at, bg, gvect::gcutm);
  // Exact comparison is sound here: without a separate smooth grid, cutoffs() copies gcutm into
  // gcut_smooth. The sizes are then copied, padded dimensions included, so that both grids match
  // point for point.
  if (gvecs::gcut_smooth == gvect::gcutm) {
    smooth.nr1 = dense.nr1;
    smooth.nr2 = dense.nr2;
    smooth.nr3 = dense.nr3;
    smooth.nr1x = dense.nr1x;
    smooth.nr2x = dense.nr2x;
    smooth.nr3x = dense.nr3x;
  } else {
    smooth.nr1 = run_switches::nr1s;
    smooth.nr2 = run_switches::nr2s;
    smooth.nr3 = run_switches::nr3s;
    realspace_grid_init(smooth, at, bg, gvecs::gcut_smooth);
  }
}

// k points given one by one; with a finite field, their strings along gdir.
void listed_kpoints() {
  const int n = start_k::start_nks;
  if (n > kps::npk) fatal("too many k points", n);
  kps::nkstot = n;
  for (int ik = 1; ik <= n; ++ik) {
    for (int i = 1; i <= 3; ++i) kps::xk(i, ik) = start_k::start_xk(i, ik);
    kps::wk(ik) = start_k::start_wk(ik);
  }
  if (!berry_settings::lelfield) return;
  namespace bps = berry_settings;
  refuse_if_allocated(bp::nx_el, "nx_el");
  // A row for each k point and collinear spin; spinor bands have no separate spin lists.
  const int rows = ncm::noncolin ? n : n * spin_layout::nspin;
  if (bps::gdir < 1 || bps::gdir > 3)
    fatal("invalid gdir value' (valid values: 1=x, 2=y, 3=z)", 10);
  bp::nx_el = farray<int, 2>(rows, 3);
  bp::nx_el.fill(0);
  for (int ik = 1; ik <= n; ++ik) bp::nx_el(ik, bps::gdir) = ik;
  if (bps::nppstr == 0)
    fatal("When lefield is true and kpoint are 'specified manually you MUST set nppstr");
  // The second spin uses the same strings, shifted by n: with n = 4, entry 1 of the first spin
  // matches entry 5 of the second.
  if (spin_layout::nspin == 2)
    for (int d = 1; d <= 3; ++d)
      for (int ik = 1; ik <= n; ++ik) bp::nx_el(ik + n, d) = bp::nx_el(ik, d) + n;
  bp::strings_3d = false;
  // Symmetry would merge or reweight points and break the strings, so one operation is left.
  symm_base::nrot = 1;
  run_switches::nosym = true;
  bp::string_points[bps::gdir - 1] = bps::nppstr;
  symm_base::nsym = 1;
}

// Three ways to build the list: field or orbital magnetization runs, strings for Berry phase and
// Z2 runs, and the ordinary grid. The first two also switch symmetry off, because their
// neighbouring points must stay in the list.
void automatic_kpoints(bool time_reversal, bool magnetic) {
  namespace bps = berry_settings;
  using namespace start_k;
  const auto at = cell_base::at.view(), bg = cell_base::bg.view();
  if (bps::lelfield || bps::lorbm) {
    kpoint_grid_efield(at, bg, kps::npk, k1, k2, k3, nk1, nk2, nk3, kps::nkstot, kps::xk.view(),
                       kps::wk.view(), spin_layout::nspin);
    run_switches::nosym = true;
    symm_base::nrot = symm_base::nsym = 1;
  } else if (bps::lberry || bps::lcalc_z2) {
    // The base points are reduced by time reversal only, and not in magnetic noncollinear runs,
    // where it is no symmetry: a lattice operation that is not one of the crystal's (or that
    // turns the string direction) maps a string onto one of another phase.
    const bool magnetic = ncm::noncolin && ncm::domag;
    kp_strings(bps::nppstr, bps::gdir, 1, symm_base::s.view(), bg, kps::npk, k1, k2, k3, nk1, nk2,
               nk3, kps::nkstot, kps::xk.view(), kps::wk.view(), !magnetic);
    symm_base::nrot = 1;
    run_switches::nosym = true;
    symm_base::nsym = 1;
  } else {
    kpoint_grid(symm_base::nrot, time_reversal, run_switches::skip_reduction, symm_base::s.view(),
                symm_base::t_rev.view(), bg, kps::npk, k1, k2, k3, nk1, nk2, nk3, kps::nkstot,
                kps::xk.view(), kps::wk.view());
  }
}

void crystal_symmetry(bool magnetic, bool time_reversal) {
  namespace sb = symm_base;
  const int nat = ions_base::nat;
  if (nat == 0) {
    sb::invsym = true;
    // With no atoms nothing lowers the symmetry of the lattice, so the whole lattice group is kept
    // and the tables find_sym would have made are built directly.
    sb::nsym = sb::nrot;
    sb::inverse_s();
    sb::s_axis_to_cart();
  } else {
    const auto& d = fft_base::dfft_dense;
    sb::find_sym(nat, ions_base::tau.view(), ions_base::ityp.view(), d.nr1, d.nr2, d.nr3, magnetic,
                 ncm::m_loc.view());
  }
  if (cf::bands_run) {
    // Band structures keep their points as given, with weights normalized.
    double sum = 0.0;
    // Weights 1, 1, 2 become 0.25, 0.25, 0.5; a zero sum leaves them alone to avoid dividing by
    // it.
    for (int ik = 1; ik <= kps::nkstot; ++ik) sum += kps::wk(ik);
    if (sum > 0.0)
      for (int ik = 1; ik <= kps::nkstot; ++ik) kps::wk(ik) /= sum;
  } else {
    // The list so far was reduced with the nrot lattice operations. Where the crystal keeps fewer,
    // nsym, points that are no longer equivalent have to be added, so nkstot can grow here.
    irreducible_bz(sb::nrot, sb::s.view(), sb::nsym, time_reversal, magnetic, cell_base::at.view(),
                   cell_base::bg.view(), kps::npk, kps::nkstot, kps::xk.view(), kps::wk.view(),
                   sb::t_rev.view());
  }
}

// A band run needs the Fermi energy of the earlier run; a tetrahedron run needs the corners of its
// tetrahedra. It comes before kpoint_spins, so the corner indices refer to the list without spin.
void bands_run_and_tetrahedra(bool time_reversal) {
  ktetra::ntetra = 0;
  if (cf::bands_run) {
    setup_seam.pw_readfile("reset");
    // A positive status stops the run; the reset before it makes the reader start afresh.
    const int status = setup_seam.pw_readfile("ef");
    if (status > 0)
      fatal(
          "problem reading ef from file " + tr(io_files::tmp_dir) + tr(io_files::prefix) + ".save",
          status);
  } else if (bs::tetrahedra_on) {
    using namespace start_k;
    refuse_if_allocated(ktetra::tetra, "tetra");
    // Each cell of the grid is cut into six tetrahedra of four corners: a 4 by 4 by 4 grid gives
    // 384.
    ktetra::ntetra = 6 * nk1 * nk2 * nk3;
    ktetra::tetra = farray<int, 2>(4, ktetra::ntetra);
    tetrahedra(symm_base::nsym, symm_base::s.view(), time_reversal, symm_base::t_rev.view(),
               cell_base::at.view(), cell_base::bg.view(), kps::npk, k1, k2, k3, nk1, nk2, nk3,
               kps::nkstot, kps::xk.view(), kps::wk.view(), ktetra::ntetra, ktetra::tetra.view());
  }
}

// Gives the k points their spin labels and checks that nspin agrees with the kind of run: 2 for
// lsda, 4 for noncollinear, 1 otherwise.
void kpoint_spins() {
  const int nspin = spin_layout::nspin;
  auto& isk = spin_layout::kpoint_spin;
  if (spin_layout::lsda) {
    if (nspin != 2) fatal("nspin should be 2; check iosys");
    set_kup_and_kdw(kps::xk.view(), kps::wk.view(), isk.view(), kps::nkstot, kps::npk);
  } else if (ncm::noncolin) {
    if (nspin != 4) fatal("nspin should be 4; check iosys");
    spin_layout::active_spin = 1;
    isk.fill(1);
  } else {
    // Without spin polarization each band holds two electrons, which the weights account for.
    // Calling this twice on one list would double them again.
    for (int ik = 1; ik <= kps::nkstot; ++ik) kps::wk(ik) *= 2.0;
    spin_layout::active_spin = 1;
    isk.fill(1);
    if (nspin != 1) fatal("nspin should be 1; check iosys");
  }
}

// Bands past the last atomic wavefunction have no atomic state to be filled from, so a nonzero
// occupation there is refused. f_inp may have fewer rows than nbnd, hence the bound on ib.
// natomwfc must already be set.
void one_atom_occupations() {
  if (!bs::one_atom_occupations) return;
  for (int is = 1; is <= bs::f_inp.extent(2); ++is)
    for (int ib = bs::natomwfc + 1; ib <= bs::nbnd; ++ib)
      if (ib <= bs::f_inp.extent(1) && bs::f_inp(ib, is) != 0.0)
        fatal("no atomic wavefunction for some band");
}

}  // namespace

// Turns the transferred input into the dimensions, switches, symmetry and k points of the run. The
// steps depend on one another: charges before bands, bands before the basis size, cutoffs before
// grids, grids before the symmetry search, and the complete k-point list before its division among
// pools.
void setup() {
  namespace sb = symm_base;
  const int nat = ions_base::nat;
  if (!uspp_param::upf.allocated() || uspp_param::upf.extent(1) < ntyp())
    fatal("pseudopotentials of the species not read");

  // Kinds of pseudopotentials and functional.
  pseudopotential_kinds();
  hybrid_functionals();

  // Charges.
  double ionic_charge = 0.0;
  for (int nt = 1; nt <= ntyp(); ++nt) ions_base::zv[nt - 1] = upf(nt).z_valence;
  for (int na = 1; na <= nat; ++na) ionic_charge += ions_base::zv[ions_base::ityp(na) - 1];
  // A positive tot_charge removes electrons: ions of charge 8 with tot_charge 1 leave 7.
  kps::nelec = ionic_charge - bs::tot_charge;

  // A restarted fictitious-charge run takes its electron count from the data directory.
  if (cf::restart_on && (fcp::lfcpopt || fcp::lfcpdyn)) {
    setup_seam.pw_readfile(fcp::lfcpopt ? "fcpopt" : "fcpdyn");
    // Keeps the relation above after nelec has been read: ions of charge 8 and 8.3 electrons give
    // tot_charge = -0.3.
    bs::tot_charge = ionic_charge - kps::nelec;
  }

  magnetic_layout();

  // Spin-orbit pseudopotentials.
  if (ms::lspinorb) {
    if (!any_species([](const auto& u) { return u.has_so; }))
      infomsg("setup", "At least one non s.o. pseudo");
  } else {
    spin_orbit::average_pp(ntyp());
  }

  input_occupations();
  insulators_and_metals();
  // The split checks the magnetization against the spin count of the module: it is the run's.
  electrons_base::nspin = spin_layout::nspin;
  electrons_base::set_nelup_neldw(bs::tot_magnetization, kps::nelec, kps::nelup, kps::neldw);
  bands();
  diagonalization_threshold();

  bs::natomwfc = uspp_param::n_atom_wfc(nat, ions_base::ityp.view(), ncm::noncolin);
  // Davidson may expand its space to david_ndim vectors per band: 4 for 10 bands make a basis of
  // 40. Conjugate gradient works with the bands themselves.
  electronic_algorithms::nbnd_basis = electronic_algorithms::diag_kind == 0
                                          ? electronic_algorithms::david_ndim * bs::nbnd
                                          : bs::nbnd;
  electronic_algorithms::parallel_diag = check_para_diag(bs::nbnd);

  cutoffs();
  check_atoms(nat, ions_base::tau.view(), cell_base::bg.view());
  grid_sizes();

  // Symmetry of the lattice and k points.
  sb::set_sym_bl();
  if (run_switches::lecrpa) run_switches::nosym = run_switches::skip_reduction = true;
  // After set_sym_bl, which would otherwise bring back the lattice operations, and before the k
  // points are generated and reduced with nrot.
  if (run_switches::nosym) sb::nrot = 1;
  const bool magnetic = ncm::noncolin && ncm::domag;
  // Time reversal flips a magnetization, so k and -k are not equivalent in a magnetic noncollinear
  // run; noinv gives the equivalence up by request.
  const bool time_reversal = !magnetic && !run_switches::noinv;
  sb::use_time_rev = time_reversal;
  if (start_k::start_nks > 0)
    listed_kpoints();
  else
    automatic_kpoints(time_reversal, magnetic);

  crystal_symmetry(magnetic, time_reversal);

  // The identity alone, or with inversion, passes silently; a larger group, or a pair without
  // inversion, draws the message unless the dynamics code is one of the two exceptions.
  if (cf::md_run && (sb::nsym > 2 || (sb::nsym == 2 && !sb::invsym))) {
    const std::string kind = tr(cf::calc_kind);
    if (kind != "mm" && kind != "nm") infomsg("setup", "Dynamics, you should have no symmetries");
  }

  bands_run_and_tetrahedra(time_reversal);
  kpoint_spins();
  // Checked again because the symmetry and spin steps can lengthen the list after it was
  // generated.
  if (kps::nkstot > kps::npk) fatal("too many k points", kps::nkstot);

  mp_pools::kunit = 1;
  // From here nks is the share of this pool and nkstot the total, so steps that need the complete
  // list belong above.
  divide_et_impera(kps::xk.view(), kps::wk.view(), spin_layout::kpoint_spin.view(),
                   spin_layout::lsda, kps::nkstot, kps::nks);

  if (funct::dft_is_hybrid()) {
    exx::exx_grid_init();
    exx::exx_div_check();
  }
  // Placed after bands() and the count of atomic wavefunctions, both of which it compares.
  one_atom_occupations();
  {
    // The Hubbard shells come from the element of each species' pseudopotential.
    std::vector<std::string> elements;
    for (int nt = 1; nt <= ntyp(); ++nt) elements.push_back(uspp_param::upf(nt).element);
    init_lda_plus_u(elements, ncm::noncolin);
  }
  if (ldaU::lda_plus_u || paw_variables::paw_enabled)
    d_matrix(sb::d1.view(), sb::d2.view(), sb::d3.view());
}

}  // namespace sorvane
