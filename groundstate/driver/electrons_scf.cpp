// The SCF cycle at fixed ions, its restart record and the band-energy correction.
#include <algorithm>
#include <cmath>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/mix_rho.hpp"
#include "groundstate/density/print_ks_energies.hpp"
#include "groundstate/density/remove_atomic_rho.hpp"
#include "groundstate/density/report_mag.hpp"
#include "groundstate/density/scf.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/sum_band.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/c_phase_field.hpp"
#include "groundstate/fields/makov_payne.hpp"
#include "groundstate/fields/xdm_module.hpp"
#include "groundstate/hamiltonian/c_bands.hpp"
#include "groundstate/hubbard/hubbard_ns.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_symmetry.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/ewald.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/esm_settings.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/london.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane {

namespace {

namespace cf = control_flags;
namespace ea = electronic_algorithms;
namespace es = scf_state;
namespace lp = local_potential;
using scf::scf_type;

constexpr int iunmix = 15;  // mixing-history buffer

// Threshold of the diagonalization against the estimated error dr2 of the density: from the
// second iteration on, ethr = min(ethr, 0.1 dr2 / nelec), so that the bands of each iteration are
// made at least as accurately as the density they feed.
constexpr double ethr_per_dr2 = 0.1;
// Floor applied after the dr2 rule, so that a nearly converged density does not ask for an
// unreachable accuracy: dr2 = 1e-12 with 8 electrons gives 1.25e-14, which is raised to 1e-13.
constexpr double ethr_lowest = 1.0e-13;

int out() { return io_roles.out_unit; }

// The grid sum of a density against a potential: -(omega/N) sum rho v over points and spin
// components (the kinetic-energy density against its potential with a meta-GGA), summed over
// the band group, with the DFT+U term and, in PAW runs, the one-centre term -sum ddd_paw becsum
// (the run's one-centre D coefficients against the projector sums of rho).
double density_in_potential(const scf_type& rho, const scf_type& v) {
  const auto& d = fft_base::dfft_dense;
  const int nnr = d.nnr, nspin = spin_layout::nspin_mag;
  double s = 0.0;
  for (int is = 1; is <= nspin; ++is)
    for (int r = 1; r <= nnr; ++r) s += rho.r_space(r, is) * v.r_space(r, is);
  if (funct::dft_is_meta())
    for (int is = 1; is <= nspin; ++is)
      for (int r = 1; r <= nnr; ++r) s += rho.kin_r_space(r, is) * v.kin_r_space(r, is);
  // The cast comes first so that the product of the three grid dimensions is formed in floating
  // point. The grid points are spread over the band group, hence the reduction; the DFT+U and PAW
  // terms follow it because adding them before would count them once per process.
  s *= -cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
  mp::mp_sum(s, mp_bands::bgrp_comm);
  if (ldaU::lda_plus_u) {
    double h = 0.0;
    if (noncollin_module::noncolin) {
      for (std::size_t i = 0; i < rho.ns_nc.size(); ++i)
        h -= (rho.ns_nc.data()[i] * v.ns_nc.data()[i]).real();
    } else {
      for (std::size_t i = 0; i < rho.ns.size(); ++i) h -= rho.ns.data()[i] * v.ns.data()[i];
      // Without spin polarization ns holds one spin's occupations, and the factor 2 accounts for
      // the other one.
      if (spin_layout::nspin == 1) h *= 2.0;
    }
    s += h;
  }
  // One linear index runs over both arrays, so ddd_paw must have the layout of becsum. The
  // coefficients are those of the last potential_of call, or of the set-up before the first one.
  if (paw_variables::paw_enabled)
    for (std::size_t i = 0; i < rho.becsum.size(); ++i)
      s -= paw_variables::ddd_paw.data()[i] * rho.becsum.data()[i];
  return s;
}

// Magnetization of the output density (collinear or noncollinear runs).
void compute_magnetization() {
  namespace sl = spin_layout;
  const auto& d = fft_base::dfft_dense;
  const auto& r = es::rho.r_space;
  const double f = cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
  if (sl::lsda) {
    double tot = 0.0, abs = 0.0;
    for (int i = 1; i <= d.nnr; ++i) {
      // Columns 1 and 2 are spin up and spin down here. Opposite regions cancel in tot but not in
      // abs: points with m = 0.3 and -0.3 add 0 to the first and 0.6 to the second.
      const double m = r(i, 1) - r(i, 2);
      tot += m;
      abs += std::abs(m);
    }
    sl::magtot = tot * f;
    sl::absmag = abs * f;
    mp::mp_sum(sl::magtot, mp_bands::bgrp_comm);
    mp::mp_sum(sl::absmag, mp_bands::bgrp_comm);
    // With two Fermi energies the imposed magnetization acts like a field along z of half their
    // difference: 0.50 and 0.46 Ry give 0.02 Ry. print_energies shows it when i_cons is 3 or 4.
    if (band_set::two_fermi && band_set::smearing_on)
      magnetic_settings::ext_bfield[2] =
          0.5 * (es::energy_terms.fermi_up - es::energy_terms.fermi_down);
  } else if (noncollin_module::noncolin) {
    std::array<double, 3> tot{};
    double abs = 0.0;
    for (int i = 1; i <= d.nnr; ++i) {
      double m2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        // Columns 2 to 4 hold the magnetization vector and column 1 the charge, so k = 0..2 maps
        // to 2 + k.
        tot[k] += r(i, 2 + k);
        m2 += r(i, 2 + k) * r(i, 2 + k);
      }
      abs += std::sqrt(m2);
    }
    for (int k = 0; k < 3; ++k) sl::magtot_nc[k] = tot[k] * f;
    sl::absmag = abs * f;
    mp::mp_sum(sl::magtot_nc, mp_bands::bgrp_comm);
    mp::mp_sum(sl::absmag, mp_bands::bgrp_comm);
  }
}

// Energy of the finite homogeneous field from the Berry-phase polarization, along gdir or, with
// strings along all three directions, from the dipoles on the three lattice directions turned
// into Cartesian components; the quantum jumps of the polarization are followed from iteration
// to iteration.
void berry_field_energy() {
  namespace bs = berry_settings;
  // These survive between calls, so the branch of the polarization is followed across iterations
  // and also from one SCF cycle to the next. The first call has nothing to compare with and starts
  // with zero jumps.
  static bool have_old = false;
  static std::array<double, 3> pol_old{}, jumps{};
  const double pi = std::acos(-1.0);
  // The dipole is fac times a phase, so a phase that wraps shifts it by 2 pi fac. With fac = 2, an
  // old value of 6.0 and a new one of -6.0, s is -6, below -pi; the jump grows by 12.57 and the
  // followed dipole is 6.57, close to the old one. Each call corrects one quantum at most, and it
  // must run before pol_old is overwritten.
  auto follow = [&](int d, double el, double fac) {
    const double s = (el - pol_old[d - 1]) / fac;
    if (s < -pi)
      jumps[d - 1] += 2.0 * pi * fac;
    else if (s > pi)
      jumps[d - 1] -= 2.0 * pi * fac;
  };
  auto measure = [&](int d) {
    c_phase_field(bp::pol_electronic[d - 1], bp::pol_ionic[d - 1], bp::pol_quantum[d - 1], d);
  };
  if (!bp::strings_3d) {
    const int d = bs::gdir;
    measure(d);
    const double el = bp::pol_electronic[d - 1];
    if (!have_old) {
      have_old = true;
      jumps[d - 1] = 0.0;
    } else {
      follow(d, el, bp::pol_quantum[d - 1]);
    }
    pol_old[d - 1] = el;
    es::energy_terms.berry_field = -bs::efield * (el + bp::pol_ionic[d - 1] + jumps[d - 1]);
    return;
  }
  for (int d = 1; d <= 3; ++d) measure(d);
  if (!have_old) {
    have_old = true;
    jumps = {};
  } else {
    for (int d = 1; d <= 3; ++d) follow(d, bp::pol_electronic[d - 1], bp::pol_quantum[d - 1]);
  }
  pol_old = bp::pol_electronic;
  // The electronic dipoles of the lattice directions are the coefficients of the unit lattice
  // vectors; the ionic ones are Cartesian components already.
  const auto& at = cell_base::at;
  // Each lattice direction adds its dipole along its unit vector: a dipole of 3 along (1, 1, 0)
  // gives 2.12 on x and on y. The jumps belong to the same directions and need the same turn;
  // without it they could not be added to the Cartesian ionic part.
  std::array<double, 3> el{}, ion{}, jump{};
  for (int d = 1; d <= 3; ++d) {
    const double len = std::sqrt(at(1, d) * at(1, d) + at(2, d) * at(2, d) + at(3, d) * at(3, d));
    ion[d - 1] = bp::pol_ionic[d - 1];
    for (int i = 1; i <= 3; ++i) {
      el[i - 1] += at(i, d) / len * bp::pol_electronic[d - 1];
      jump[i - 1] += at(i, d) / len * jumps[d - 1];
    }
  }
  const int out = io_roles.out_unit;
  edit::writef(out, "( \"Electronic Dipole on Cartesian axes\" )");
  for (int i = 1; i <= 3; ++i) listio::writel(out, i, el[i - 1]);
  edit::writef(out, "( \"Ionic Dipole on Cartesian axes\" )");
  for (int i = 1; i <= 3; ++i) listio::writel(out, i, ion[i - 1]);
  double e = 0.0;
  for (int i = 1; i <= 3; ++i) e -= bp::efield_cart[i - 1] * (el[i - 1] + ion[i - 1] + jump[i - 1]);
  es::energy_terms.berry_field = e;
}

// The energy of the external forces on the atoms, Ry: minus the forces times the positions.
double external_force_energy() {
  double e = 0.0;
  for (int i = 1; i <= ions_base::nat; ++i)
    for (int k = 1; k <= 3; ++k) e -= ions_base::extfor(k, i) * ions_base::tau(k, i);
  // The positions are in units of alat, so the factor turns the sum into an energy.
  return cell_base::alat * e;
}

// Rebuilds e.total from its terms but only adds to e.harris_foulkes, which the SCF loop sets
// afresh after sum_band. It must therefore run once per iteration: a second call would count the
// terms passed to both twice in the Harris-Foulkes estimate. The potential, the Berry-phase energy
// and the plugin energy must be up to date before it.
void sum_energies() {
  auto& e = es::energy_terms;
  // Without the dipole correction the field enters once per ionic configuration, in setlocal.
  if (extfield::tefield && !extfield::dipfield) e.sawtooth_field = extfield::efield_energy;
  e.total = e.band + (e.xc - e.xc_core) + e.ewald_energy + e.hartree + e.band_correction +
            e.smearing + e.scf_correction;
  if (paw_variables::paw_enabled) e.total += e.paw;
  if (ldaU::lda_plus_u) e.total += e.hubbard;
  if (berry_settings::lelfield) e.total += e.berry_field;
  const auto both = [&e](double term) {
    e.total += term;
    e.harris_foulkes += term;
  };
  if (ions_mover::ext_forces_on) {
    e.external_forces = external_force_energy();
    both(e.external_forces);
  }
  if (dispersion::vdw_london) both(e.dispersion_d2);
  // The XDM energy is evaluated at convergence only, so the totals of earlier iterations do not
  // contain it.
  if (dispersion::vdw_xdm && es::conv_elec) {
    e.dispersion_xdm = xdm_module::energy_xdm();
    both(e.dispersion_xdm);
  }
  if (dispersion::vdw_ts) both(2.0 * tsvdw_module::etsvdw);  // hartree to Rydberg
  if (extfield::tefield) both(e.sawtooth_field);
  if (fcp::lfcpopt || fcp::lfcpdyn) both(e.fermi * band_set::tot_charge);
  e.total += e.plugin;
}

void print_energies(int printout, int iter, double dr2) {
  if (printout == 0) return;
  const auto& e = es::energy_terms;
  const int iprint = run_switches::iprint;
  // The decomposition needs printout 2 and either convergence or a multiple of iprint: with iprint
  // 10, iteration 20 prints it and iteration 21 does not. Testing iprint against 0 first avoids a
  // division by zero in the remainder.
  const bool full = printout == 2 && (es::conv_elec || (iprint != 0 && iter % iprint == 0));
  const bool marked = full || (es::conv_elec && printout == 1);
  // Eight decimals would show a dr2 of 3e-9 as zero, so from 1e-8 down the accuracy is printed
  // with an exponent. The format string is left open in head and closed once this choice is made.
  const bool precise = dr2 > 1.0e-8;
  const char* mark = marked ? "!" : " ";
  const std::string head = std::string("(/'") + mark +
                           "    total energy              =',0PF17.8,' Ry'"
                           "/'     Harris-Foulkes estimate   =',0PF17.8,' Ry'"
                           "/'     estimated scf accuracy    <',";
  edit::writef(out(), head + (precise ? "0PF17.8" : "1PE17.1") + ",' Ry' )", e.total,
               e.harris_foulkes, dr2);
  if (full) {
    // With every atom PAW, the datasets' core energies complete the all-electron total.
    if (paw_variables::paw_enabled && paw_variables::all_atoms_paw)
      edit::writef(out(), "(/'     total all-electron energy =',0PF17.6,' Ry' )",
                   e.total + paw_variables::paw_core_energy);
    edit::writef(out(),
                 "(/'     The total energy is the sum of the following terms:',/,"
                 "/'     one-electron contribution =',F17.8,' Ry'"
                 "/'     hartree contribution      =',F17.8,' Ry'"
                 "/'     xc contribution           =',F17.8,' Ry'"
                 "/'     ewald contribution        =',F17.8,' Ry' )",
                 e.band + e.band_correction, e.hartree, e.xc - e.xc_core, e.ewald_energy);
    if (dispersion::vdw_london)
      edit::writef(out(), "( '     Dispersion Correction     =',F17.8,' Ry' )", e.dispersion_d2);
    if (dispersion::vdw_xdm)
      edit::writef(out(), "( '     Dispersion XDM Correction =',F17.8,' Ry' )", e.dispersion_xdm);
    if (dispersion::vdw_ts)
      edit::writef(out(), "( '     Dispersion T-S Correction =',F17.8,' Ry' )",
                   2.0 * tsvdw_module::etsvdw);
    if (ions_mover::ext_forces_on)
      edit::writef(out(), "( '     External forces energy    =',F17.8,' Ry' )", e.external_forces);
    if (extfield::tefield)
      edit::writef(out(), "( '     electric field correction =',F17.8,' Ry' )", e.sawtooth_field);
    if (ldaU::lda_plus_u)
      edit::writef(out(), "( '     Hubbard energy            =',F17.8,' Ry' )", e.hubbard);
    if (std::abs(e.scf_correction) > 1.0e-8)
      edit::writef(out(), "( '     scf correction            =',F17.8,' Ry' )", e.scf_correction);
    if (paw_variables::paw_enabled)
      edit::writef(out(), "( '     one-center paw contrib.   =',F17.8,' Ry' )", e.paw);
    if (band_set::smearing_on)
      edit::writef(out(), "( '     smearing contrib. (-TS)   =',F17.8,' Ry' )", e.smearing);
    if (fcp::lfcpopt || fcp::lfcpdyn)
      edit::writef(out(), "( '     pot.stat. contrib. (-muN) =',F17.8,' Ry' )",
                   e.fermi * band_set::tot_charge);
  }
  plugin_print_energies();
  namespace sl = spin_layout;
  namespace ms = magnetic_settings;
  if (sl::lsda) {
    edit::writef(out(),
                 "(/'     total magnetization       =', F9.2,' Bohr mag/cell',"
                 "/'     absolute magnetization    =', F9.2,' Bohr mag/cell' )",
                 sl::magtot, sl::absmag);
  } else if (noncollin_module::noncolin && noncollin_module::domag) {
    edit::writef(out(),
                 "(/'     total magnetization       =',3F9.2,' Bohr mag/cell'"
                 ",/'     absolute magnetization    =', F9.2,' Bohr mag/cell' )",
                 sl::magtot_nc[0], sl::magtot_nc[1], sl::magtot_nc[2], sl::absmag);
  }
  if (ms::i_cons == 3 || ms::i_cons == 4)
    edit::writef(out(), "( '     Magnetic field            =',3F12.7,' Ry' )", ms::ext_bfield[0],
                 ms::ext_bfield[1], ms::ext_bfield[2]);
  if (ms::i_cons >= 1 && ms::i_cons <= 3)
    edit::writef(out(), "( '     lambda                    =',F11.2,' Ry' )", ms::lambda);
  file_units::flush(out());
}

void print_cpu_time() {
  edit::writef(out(), "(/'     total cpu time spent up to now is ',F10.1,' secs' )",
               get_clock("TARVEL"));
}

void print_occupations() {
  if (noncollin_module::noncolin)
    write_ns_nc();
  else
    write_ns();
}

// The potential of dens (Hartree, xc, Hubbard, field) into v with its energies; the charge.
double potential_of(const scf_type& dens) {
  // Overwrites es::v, ddd_paw and the Hartree, xc, Hubbard and one-centre energies in the shared
  // records, so whatever needs the previous potential or its energies must be computed or copied
  // before the call.
  auto& e = es::energy_terms;
  double charge = 0.0;
  v_of_rho(dens, lp::rho_core.view(), lp::rhog_core.view(), e.hartree, e.xc, e.vxc_rho, e.hubbard,
           e.sawtooth_field, charge, es::v);
  if (paw_variables::paw_enabled) {
    paw_onecenter::paw_potential(dens.becsum.view(), paw_variables::ddd_paw.view(), &e.paw);
    paw_symmetry::paw_symmetrize_ddd(paw_variables::ddd_paw);
  }
  return charge;
}

}  // namespace

// Uses whatever density and potential the records hold at the time. The SCF loop calls it twice
// per iteration with the same potential: before sum_band for the input density and after it for
// the output density.
double delta_e() { return density_in_potential(es::rho, es::v); }

// Writes two records, the scalars and then the eigenvalues of this pool's nks columns, in the
// order restart_in_electrons reads them. iter must count finished iterations only, because the
// resumed loop starts with the next one.
void save_in_electrons(int iter, double dr2, double ethr, fview<const double, 2> et) {
  edit::writef(out(), "(5x,\"Calculation stopped in scf loop at iteration #\",i6)", iter);
  const int unit = find_free_unit();
  bool exists = false;
  io_files::seqopn(unit, "restart_scf", "formatted", exists);
  listio::writel(unit, iter, dr2, ethr);
  listio::writel(unit, et.columns(1, kpoint_set::nks));
  file_units::close(unit, "keep");
}

void restart_in_electrons(int& iter, double& dr2, double& ethr, fview<double, 2> et) {
  const int unit = find_free_unit();
  bool exists = false;
  io_files::seqopn(unit, "restart_scf", "formatted", exists);
  iter = 0;
  if (exists) {
    int saved = 0;
    // Everything is read into local copies first, so that a record cut short in the eigenvalues
    // leaves the caller's values untouched and iter at 0.
    double dr2_saved = 0.0, ethr_saved = 0.0;
    if (listio::readl(unit, saved, dr2_saved, ethr_saved) == 0 && saved >= 1) {
      farray<double, 2> et_saved(band_set::nbnd, kpoint_set::nks);
      if (listio::readl(unit, et_saved) == 0) {
        iter = saved;
        edit::writef(out(), "(5x,\"Calculation restarted from scf iteration #\",i6)", iter);
        dr2 = dr2_saved;
        ethr = ethr_saved;
        for (int ik = 1; ik <= kpoint_set::nks; ++ik)
          for (int ib = 1; ib <= band_set::nbnd; ++ib) et(ib, ik) = et_saved(ib, ik);
      }
    }
  }
  // Deleted whether or not it could be used, so that a later SCF cycle of the same run does not
  // resume from a stale record.
  file_units::close(unit, "delete");
}

// Each iteration diagonalizes in the current potential, sums the output density into es::rho, and
// mixes it with the input density rhoin. The new potential then comes from the output density at
// convergence or from the mixed one otherwise, and the mixed density becomes the next input.
// es::rho thus changes its role within an iteration: input density at the top, output density
// after sum_band, and, unless converged, mixed density at the end. Stops, convergence and the
// iteration limit all leave through the common closing steps after the loop.
void electrons_scf(int printout) {
  auto& e = es::energy_terms;
  auto& et = band_set::et;
  double& ethr = cf::ethr;
  // The floor of 1 keeps the divisions of dr2 by nel1 finite for a system without electrons, and
  // the thresholds moderate for one with less than one.
  const double nelec = kpoint_set::nelec, nel1 = std::max(1.0, nelec);
  const int nnr = fft_base::dfft_dense.nnr, nspin = spin_layout::nspin;

  int iter = 0;
  double dr2 = 0.0;
  if (cf::restart_on) restart_in_electrons(iter, dr2, ethr, et.view());

  print_cpu_time();
  int kb = 0;
  memstat(kb);
  if (kb > 0)
    edit::writef(out(), "(/'     per-process dynamical memory: ',f7.1,' Mb' )",
                 static_cast<float>(kb / 1000.0f));
  start_clock("electrons");
  file_units::flush(out());

  // The Ewald and D2 energies depend on the ions and the cell alone, which are fixed during the
  // cycle, so they are computed once before the loop.
  if (esm::esm_on) {
    e.ewald_energy = esm::esm_ewald();
  } else {
    e.ewald_energy =
        ewald(cell_base::alat, ions_base::nat, ions_base::nsp, ions_base::ityp.view(),
              ions_base::zv, cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view(),
              cell_base::omega, gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::gcutm,
              gvect::first_nonzero_g, cf::gamma_only, lp::strf.view());
  }
  e.dispersion_d2 = dispersion::vdw_london
                        ? london_module::energy_london(cell_base::alat, ions_base::nat,
                                                       ions_base::ityp.view(), cell_base::at.view(),
                                                       cell_base::bg.view(), ions_base::tau.view())
                        : 0.0;

  scf_type rhoin;
  scf::create_scf_type(rhoin);
  edit::writef(out(), "(/'     Self-consistent Calculation' )");
  file_units::flush(out());
  bool mix_exists = false;
  scf::open_mix_file(iunmix, "mix", mix_exists);

  es::conv_elec = false;
  bool forced_end = false;  // last allowed iteration taken as converged (scf_must_converge off)
  bool stopped = false;
  // The limit counts the iterations of this call, whereas iter goes on from the restart record: a
  // run resumed after iteration 12 with a limit of 100 may reach iteration 112.
  for (int idone = 1; idone <= ea::scf_maxiter; ++idone) {
    if (check_stop::check_stop_now()) {
      es::conv_elec = false;
      save_in_electrons(iter, dr2, ethr, et.view());
      stopped = true;
      break;
    }
    ++iter;
    edit::writef(out(), "(/'     iteration #',I3,'     ecut=', F9.2,' Ry',5X,'beta=',F4.2 )", iter,
                 gvecw::ecutwfc, ea::mixing_beta);
    file_units::flush(out());
    // The first iteration's threshold says nothing about the later ones, so it is replaced by a
    // loose value that the dr2 rule then lowers. With dr2 = 0.4 and 8 electrons ethr becomes
    // 0.005; from iteration 3 on it can only fall, down to the floor.
    if (iter == 2) ethr = 1.0e-2;
    if (iter >= 2) {
      ethr = std::min(ethr, ethr_per_dr2 * dr2 / nel1);
      ethr = std::max(ethr, ethr_lowest);
    }

    // Taken while es::rho is still the input density, because sum_band replaces it below. The
    // Harris-Foulkes estimate needs this value, and rhoin keeps the density itself for the mixing.
    const double deband_hf = delta_e();
    scf::scf_type_copy(es::rho, rhoin);
    double tr2_min = 0.0;
    bool first = iter == 1;
    // The smallest dr2 that the first threshold can resolve: ethr = 0.01 with 8 electrons gives
    // 0.08. In later iterations it is zero, which switches the check off.
    if (first) tr2_min = ethr * nel1;

    // Runs once, or twice when the first iteration must be repeated with a tighter threshold;
    // first is cleared before the repeat, so there is no third pass.
    for (;;) {
      es::ethr = ethr;
      if (berry_settings::lelfield)
        c_bands_efield(iter);
      else
        c_bands(iter);
      // The bands are incomplete, so this iteration is not counted and iter - 1 is saved. Leaving
      // before sum_band also avoids building a density from them.
      if (check_stop::stop_decided) {
        es::conv_elec = false;
        save_in_electrons(iter - 1, dr2, ethr, et.view());
        stopped = true;
        break;
      }
      poolrecover(et.view(), band_set::nbnd, kpoint_set::nkstot, kpoint_set::nks);
      sum_band();

      // Combines the new band energy with the correction, Hartree and xc terms of the input
      // density. Those terms are still the ones of the last potential, as potential_of has not yet
      // run in this iteration.
      e.harris_foulkes =
          e.band + deband_hf + (e.xc - e.xc_core) + e.ewald_energy + e.hartree + e.smearing;
      if (paw_variables::paw_enabled) e.harris_foulkes += e.paw;
      if (ldaU::lda_plus_u) {
        e.harris_foulkes += e.hubbard;
        if (cf::verbose_level > 0 || first) print_occupations();
        // After the adjustment the input occupations are set equal to the output ones, so that the
        // mixing sees no difference between them and keeps the adjusted values. A repeated first
        // iteration skips this, since first is then false.
        if (first && trim_trailing(ldaU::u_projection) == "atomic") {
          ns_adj();
          rhoin.ns = es::rho.ns;
          rhoin.ns_nc = es::rho.ns_nc;
        }
        // Giving the output density the input occupations makes their difference zero, which holds
        // them fixed through the mixing of these iterations.
        if (iter <= ea::mixing_fixed_ns) {
          edit::writef(out(), "(/,5X,\"RESET ns to initial values (iter <= mixing_fixed_ns)\",/)");
          es::rho.ns = rhoin.ns;
          es::rho.ns_nc = rhoin.ns_nc;
        }
      }
      // Must precede the copy of the mixed density into es::rho, which would otherwise be measured
      // instead of the output density.
      compute_magnetization();
      // es::v is still the potential that produced the bands. Adding this term to e.band removes
      // that potential's energy in the output density, which the Hartree and xc terms of the total
      // bring in separately.
      e.band_correction = delta_e();

      mix_rho(es::rho, rhoin, ea::mixing_beta, dr2, tr2_min, iter, ea::mixing_ndim, iunmix,
              es::conv_elec);
      // The pools must go on with the same density and the same decision. If conv_elec or dr2
      // differed between them, they would take different branches below and their collective calls
      // would no longer match.
      scf::bcast_scf_type(rhoin, mp_pools::pool_root, mp_pools::pool_cross_comm);
      mp::mp_bcast(dr2, mp_pools::pool_root, mp_pools::pool_cross_comm);
      mp::mp_bcast(es::conv_elec, mp_pools::pool_root, mp_pools::pool_cross_comm);

      forced_end = false;
      // From here on a forced end is handled like real convergence, including the flag given to
      // the driver and the deletion of the mixing file; forced_end only selects the closing
      // message.
      if (!ea::scf_must_converge && idone == ea::scf_maxiter && !es::conv_elec) {
        es::conv_elec = true;
        forced_end = true;
      }

      // The error found is below what the diagonalization could resolve, so dr2 cannot be trusted.
      // With tr2_min = 0.08, dr2 = 0.02 and 8 electrons the bands are computed again with ethr =
      // 0.00025.
      if (first && ions_base::nat > 0 && dr2 < tr2_min) {
        edit::writef(out(),
                     "(/,5X,\"Threshold (ethr) on eigenvalues was \",     \"too large:\",/,5X,"
                     "                       \"Diagonalizing with lowered threshold\",/)");
        ethr = ethr_per_dr2 * dr2 / nel1;
        first = false;
        tr2_min = 0.0;
        continue;
      }
      break;
    }
    if (stopped) break;

    double charge = 0.0;
    if (es::conv_elec) {
      // vnew first keeps the input potential, because potential_of overwrites es::v, and then
      // becomes the output potential minus the input one. es::rho stays the output density and
      // needs no correction for mixing.
      auto& vnew = es::vnew.r_space;
      for (int is = 1; is <= nspin; ++is)
        for (int r = 1; r <= nnr; ++r) vnew(r, is) = es::v.r_space(r, is);
      charge = potential_of(es::rho);
      for (int is = 1; is <= nspin; ++is)
        for (int r = 1; r <= nnr; ++r) vnew(r, is) = es::v.r_space(r, is) - vnew(r, is);
      e.scf_correction = 0.0;
    } else {
      charge = potential_of(rhoin);
      // The Hartree and xc energies now belong to the mixed density, the band terms to the output
      // one. This adds minus the integral of (mixed - output) times the new potential: integrals
      // of 10.2 and 10.0 give -0.2. It must come before the copy, after which both densities are
      // equal and the difference vanishes.
      e.scf_correction = density_in_potential(rhoin, es::v) - density_in_potential(es::rho, es::v);
      scf::scf_type_copy(rhoin, es::rho);
    }

    // Cleared in each iteration, so that nothing is carried over from the previous one.
    e.plugin = 0.0;
    plugin_scf_energy(e.plugin, rhoin.r_space.view());
    plugin_scf_potential(rhoin.r_space.view(), es::conv_elec, dr2);

    // Both branches above have changed es::v, so the total local potential is formed again and
    // then brought to the smooth grid, in this order, since the interpolation works on the sum
    // left in vrs.
    sum_vrs(nnr, nspin, lp::vltot.view(), es::v.r_space.view(), lp::vrs.view());
    interpolate_vrs(nnr, nspin, gvecs::smooth_differs, lp::kedtau.view(), es::v.kin_r_space.view(),
                    lp::vrs.view());
    newd();

    if (berry_settings::lelfield) berry_field_energy();

    namespace ms = magnetic_settings;
    const bool report_due =
        (ms::report != 0 && iter % ms::report == 0) || (ms::report != 0 && es::conv_elec);
    if (report_due && ((noncollin_module::noncolin && noncollin_module::domag) || ms::i_cons == 1 ||
                       spin_layout::nspin == 2))
      report_mag();

    print_cpu_time();
    if (es::conv_elec) edit::writef(out(), "(/'     End of self-consistent calculation' )");
    const int iprint = run_switches::iprint;
    // With verbose_level 0 the occupations are printed here, at convergence or every iprint
    // iterations; with a higher level they were already printed right after sum_band.
    if (es::conv_elec || (iprint != 0 && iter % iprint == 0)) {
      if (ldaU::lda_plus_u && cf::verbose_level == 0) print_occupations();
      print_ks_energies();
    }

    // The tolerances are relative: with 8 electrons a deviation above about 8e-7 gives the
    // warning, and one above about 8e-3 stops the run.
    if (std::abs(charge - nelec) / charge > 1.0e-7) {
      edit::writef(out(), "(/'     WARNING: integrated charge=',F15.8,', expected=',F15.8 )",
                   charge, nelec);
      if (std::abs(charge - nelec) / charge > 1.0e-3)
        errore("electrons",
               band_set::smearing_on ? "charge is wrong" : "charge is wrong: smearing is needed",
               1);
    }

    sum_energies();
    print_energies(printout, iter, dr2);

    if (es::conv_elec) {
      // With printout 0 the exact-exchange loop in electrons is the caller, and it applies this
      // correction itself once the exchange has converged.
      if (isolated_systems::makov_payne_on && printout != 0) makov_payne(e.total);
      if (esm::esm_on) esm::esm_printpot();
      if (forced_end) {
        // Not converged: the run goes on with this density only because it was asked to.
        edit::writef(out(),
                     "(/'     convergence NOT achieved after ',i3,' iterations: going on, "
                     "as scf_must_converge = .false. asks' )",
                     iter);
      } else {
        edit::writef(out(), "(/'     convergence has been achieved in ',i3,' iterations' )", iter);
      }
      break;
    }
    if (idone == ea::scf_maxiter) {
      edit::writef(out(), "(/'     End of self-consistent calculation' )");
      edit::writef(out(), "(/'     convergence NOT achieved after ',i3,' iterations: stopping' )",
                   iter);
      es::conv_elec = false;
    }
  }

  file_units::flush(out());
  // Reached after a stop or a failed convergence too, so the density is written in those cases as
  // well. The mixing history is then kept, and deleted only when the cycle has converged.
  if (cf::disk_level != -1) io_rho_xml::write_rho_general(es::rho, spin_layout::nspin);
  scf::close_mix_file(iunmix, es::conv_elec ? "delete" : "keep");
  if (!trim_trailing(io_files::output_drho).empty()) remove_atomic_rho();
  scf::destroy_scf_type(rhoin);
  es::ethr = ethr;
  cf::scf_converged = es::conv_elec;
  stop_clock("electrons");
}

}  // namespace sorvane
