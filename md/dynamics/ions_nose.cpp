/*
 * Turns the namelist values into the arrays that the chain steps read: the atom map, the targets
 * and the masses. ions_nose_init fixes the chain length and the number of thermostats, sizes the
 * arrays with them, then fills targets and last masses, as each stage uses the one before. With
 * the thermostat off it ends after the sizing, with no targets set. ions_nose_info only prints the
 * result, so it comes after.
 */
#include "md/dynamics/ions_nose.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::ions_nose {

namespace {

// Angular frequency (atomic units) of a frequency in THz.
double omega_of(double thz) { return 2.0 * std::numbers::pi * thz * au_ps; }

// Species of each atom in sorted order (species 1 first).
std::vector<int> sorted_species() {
  std::vector<int> s;
  s.reserve(ions_base::nat);
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int k = 0; k < ions_base::na[is - 1]; ++k) s.push_back(is);
  return s;
}

// An array that already has the wanted shape keeps its contents, so a caller that needs zeros must
// fill it.
template <class T>
void sized(farray<T, 1>& a, int n) {
  if (!a.allocated() || static_cast<int>(a.size()) != n) {
    a.deallocate();
    a.allocate(n);
  }
}
void sized(farray<double, 2>& a, int n1, int n2) {
  if (!a.allocated() || a.extent(1) != n1 || a.extent(2) != n2) {
    a.deallocate();
    a.allocate(n1, n2);
  }
}

}  // namespace

// Numbers the thermostats in this order: 1 for the atoms without one (if a group is negative), the
// used groups by rising number, then one per atom of group 0. Groups {2, -1, 0} with 1, 1 and 2
// atoms give skip 1, the map {2, 1, 3, 4} and dim 4; the unused group 1 takes no number.
void set_atmnhp(std::span<const int> nhgrp_in, farray<int, 1>& atom_map, int& dim, int& skip) {
  const int nsp = ions_base::nsp;
  int gmax = 1, gmin = 0;
  for (int is = 0; is < nsp; ++is) {
    gmax = std::max(gmax, nhgrp_in[is]);
    gmin = std::min(gmin, nhgrp_in[is]);
  }
  std::vector<int> renumbered(gmax + 1, 0);  // 0: group not used
  for (int is = 0; is < nsp; ++is)
    if (nhgrp_in[is] > 0) renumbered[nhgrp_in[is]] = 1;
  skip = gmin < 0 ? 1 : 0;
  int d = skip;
  for (int g = 1; g <= gmax; ++g)
    if (renumbered[g]) renumbered[g] = ++d;
  const std::vector<int> species = sorted_species();
  for (int ia = 1; ia <= ions_base::nat; ++ia) {
    const int g = nhgrp_in[species[ia - 1] - 1];
    atom_map(ia) = g > 0 ? renumbered[g] : (g < 0 ? 1 : ++d);
  }
  dim = d;
}

void ions_nose_allocate() {
  sized(vnhp, nhpcl, nhpdim);
  sized(xnhp0, nhpcl, nhpdim);
  sized(xnhpm, nhpcl, nhpdim);
  sized(xnhpp, nhpcl, nhpdim);
  sized(nhp_ekin, nhpdim);
  sized(nhp_gkt, nhpdim);
  sized(nhp_scale, nhpdim);
  sized(nhp_ndof, nhpdim);
  sized(nhp_mass, nhpcl, nhpdim);
  sized(nhp_mass_ref, nhpcl);
  sized(fnosep, nhpcl);
  // The chain state is zeroed even when the shapes fit, so saved positions and velocities must be
  // loaded after this.
  for (auto* a : {&vnhp, &xnhp0, &xnhpm, &xnhpp, &nhp_mass}) a->fill(0.0);
  nhp_mass_ref.fill(0.0);
}

void ions_nose_deallocate() {
  for (auto* a : {&vnhp, &xnhp0, &xnhpm, &xnhpp, &nhp_mass}) a->deallocate();
  for (auto* a : {&nhp_ekin, &nhp_gkt, &nhp_scale, &nhp_mass_ref, &fnosep}) a->deallocate();
  nhp_ndof.deallocate();
  nhp_of_atom.deallocate();
}

void ions_nose_init(double tempw_in, std::span<const double> fnosep_in, int nhpcl_in, int nhptyp_in,
                    int ndega_in, std::span<const int> nhgrp_in,
                    std::span<const double> fnhscl_in) {
  namespace ib = ions_base;
  constexpr const char* routine = " ions_nose_init ";
  if (!ib::ions_initialized) errore(routine, " you should call ions_base_init first ", 1);
  const int nat = ib::nat, nsp = ib::nsp;
  tempw = tempw_in;
  nhp_of_atom.deallocate();
  nhp_of_atom.allocate(std::max(nat, 1));
  nhp_of_atom.fill(1);

  const bool on = control_flags::tnosep;
  if (on) {
    nhpcl = std::max(nhpcl_in, 1);
    const int kind = std::abs(nhptyp_in);
    if (kind == 1) {
      nhptyp = 1;
      nhpdim = nsp;
      const std::vector<int> species = sorted_species();
      for (int ia = 1; ia <= nat; ++ia) nhp_of_atom(ia) = species[ia - 1];
    } else if (kind == 2) {
      nhptyp = 2;
      nhpdim = nat;
      for (int ia = 1; ia <= nat; ++ia) nhp_of_atom(ia) = ia;
    } else if (kind == 3) {
      nhptyp = 3;
      set_atmnhp(nhgrp_in, nhp_of_atom, nhpdim, nhp_skip);
    }
    // A positive type adds a global thermostat as the last index: two species give nhpdim 3 for
    // type 1, but 2 for type -1.
    if (kind >= 1 && kind <= 3 && nhptyp_in > 0) nhp_global = 1;
    nhpdim += nhp_global;
  }

  ions_nose_allocate();
  // A positive input replaces the count, any other corrects it: -3 with 12 free degrees gives 9.
  ndega = ndega_in > 0 ? ndega_in : ndega_in + ib::ndof_free;
  if (!on) return;

  if (static_cast<int>(fnosep_in.size()) < nhpcl) errore(routine, " fnosep size too small ", nhpcl);
  // A first member without frequency gets a zero mass, which the chain update divides by: with
  // moving ions ions_nose_info stops such a run before any step; with fixed ions (the chain
  // still runs) it is refused here. No degree of freedom or a zero temperature divides the masses
  // by gkt_ions = 0.
  if (fnosep_in[0] <= 0.0 && !control_flags::ions_in_motion)
    errore(routine, " fnosep(1) must be positive ", 1);
  if (ndega == 0) errore(routine, " no active ionic degrees of freedom (ndega) ", 1);
  if (tempw == 0.0) errore(routine, " tempw must be positive with a Nose thermostat ", 1);

  nhp_ndof.fill(0);
  double scale_max = nsp > 0 ? fnhscl_in[0] : -1.0;
  for (int is = 1; is < nsp; ++is) scale_max = std::max(scale_max, fnhscl_in[is]);
  // Without a scale from any species, a common factor makes the atoms' targets add up to ndega kB
  // tempw: 4 atoms with ndega 9 give 9 / 12 = 0.75. Otherwise -1 marks an open scale, which the
  // first atom with a nonnegative species value settles for its thermostat.
  if (nsp == 0 || scale_max < 0.0) {
    nhp_scale.fill(static_cast<double>(ndega) / (3.0 * nat));
  } else {
    nhp_scale.fill(-1.0);
  }
  const std::vector<int> species = sorted_species();
  for (int ia = 1; ia <= nat; ++ia) {
    const int j = nhp_of_atom(ia);
    nhp_ndof(j) += 3;
    if (nhp_scale(j) < 0.0) nhp_scale(j) = fnhscl_in[species[ia - 1] - 1];
  }
  // One degree of freedom for the last member of each integrated chain: nhpdim 4 with nhp_skip 1
  // gives 2.
  if (nhp_global == 1) nhp_ndof(nhpdim) = nhpdim - nhp_skip - 1;

  const double kb = k_boltzmann_au;
  for (int j = 1; j <= nhpdim; ++j) nhp_gkt(j) = nhp_ndof(j) * kb * tempw;
  gkt_ions = ndega * kb * tempw;
  if (nhpdim > 1) {
    // The loop stops before the global thermostat, whose target stays unscaled.
    for (int j = 1; j <= nhpdim - nhp_global; ++j) {
      if (nhp_scale(j) < 0.0) nhp_scale(j) = 1.0;
      nhp_gkt(j) *= nhp_scale(j);
    }
  } else {
    // A lone thermostat counts ndega, not 3 per atom, and ignores the scales.
    nhp_gkt(1) = gkt_ions;
  }
  kt_ions = kb * tempw;

  fnosep(1) = fnosep_in[0];
  nhp_mass_ref(1) = fnosep(1) > 0.0 ? 2.0 * gkt_ions / std::pow(omega_of(fnosep(1)), 2) : 0.0;
  for (int k = 2; k <= nhpcl; ++k) {
    fnosep(k) = fnosep_in[k - 1];
    // Without its own frequency a member takes that of member 1: gkt_ions / ndega is kt_ions, so
    // the quotient is 2 kt_ions / omega^2 with the first omega.
    nhp_mass_ref(k) = fnosep(k) > 0.0 ? 2.0 * kt_ions / std::pow(omega_of(fnosep(k)), 2)
                                      : nhp_mass_ref(1) / ndega;
  }

  // The ratio nhp_gkt(j) / gkt_ions makes the first mass a times 2 nhp_gkt(j) / omega^2, so chains
  // with different targets keep the same frequency for equal a.
  auto set_chain = [&](int j, double a) {
    nhp_mass(1, j) = a * nhp_mass_ref(1) * nhp_gkt(j) / gkt_ions;
    for (int k = 2; k <= nhpcl; ++k) nhp_mass(k, j) = a * nhp_mass_ref(k);
  };
  // Thermostat j is species j in type 1 and sorted atom j in type 2. The global one takes the mean
  // mass over atoms, not over species.
  if (nhptyp == 1 || nhptyp == 2) {
    for (int j = 1; j <= nhpdim - nhp_global; ++j)
      set_chain(j, nhptyp == 1 ? ib::amass[j - 1] : ib::amass[species[j - 1] - 1]);
    if (nhp_global == 1) {
      double mean = 0.0;
      for (int ia = 1; ia <= nat; ++ia) mean += ib::amass[species[ia - 1] - 1];
      set_chain(nhpdim, mean / nat);
    }
  } else {
    for (int j = 1; j <= nhpdim; ++j) set_chain(j, 1.0);
  }
}

void ions_nose_info(double dt) {
  if (!control_flags::tnosep) return;
  constexpr const char* routine = " ions_nose_info ";
  if (fnosep(1) <= 0.0) errore(routine, " fnosep less than zero ", 1);
  if (dt <= 0.0) errore(routine, " delt less than zero ", 1);
  const int u = io_roles.out_unit;
  // Oscillation period over dt, cut to a whole number: a period of 1000 with dt 3 gives 333. Both
  // divisors are checked first.
  const int steps = static_cast<int>(2.0 * std::numbers::pi / (omega_of(fnosep(1)) * dt));
  edit::writef(u,
               "( //,        3X,'ion dynamics with nose` temperature control:', /,        "
               "3X,'temperature required      = ', f10.5, ' (kelvin) ', /,        "
               "3X,'NH chain length           = ', i3, /,        "
               "3X,'active degrees of freedom = ', i6, /,        "
               "3X,'time steps per nose osc.  = ', i6 )",
               tempw, nhpcl, ndega, steps);
  edit::writef(u, "( //,        3X,'nose` frequency(es)       = ', 20(1X,f10.3) )", fnosep);
  edit::writef(u,
               "( //,        3X,'the requested type of NH chains is ',I5, /,        "
               "3X,'total number of thermostats used ',I5,1X,I1,1X,I1, /,        "
               "3X,'ionic degrees of freedom for each chain ',20(1X,I3))",
               nhptyp, nhpdim - nhp_global, nhp_global, nhp_skip, nhp_ndof);
  if (nhptyp == 1 || nhptyp == 2)
    edit::writef(u, "(/,/,a)",
                 std::string_view("*** default NH masses are multiplied by atomic masses ***"));
  for (int j = 1; j <= nhpdim; ++j) {
    // The member index runs fastest, so the masses of one chain are contiguous and fit a span.
    const std::span<const double> masses(&nhp_mass(1, j), nhpcl);
    edit::writef(u, "( //,        3X,'nose` mass(es) for chain ',i4,' = ', 20(1X,f10.3))", j,
                 masses);
  }
  edit::writef(u, "( //,        3X,'atom i (in sorted order) is assigned to this thermostat :')");
  if (ions_base::nat > 0) edit::writef(u, "(20(1X,I3))", nhp_of_atom);
}

}  // namespace sorvane::ions_nose
