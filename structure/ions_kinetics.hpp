// Used by the Car-Parrinello program swirl, which is not built yet.
// Bookkeeping of a Verlet scheme on positions at three time levels, in the species-sorted order
// of ions_base (na(is) atoms of species is, one running atom index): centre of mass and its
// removal, shift of the time levels, velocities, kinetic energy, temperatures (kelvin, hartree
// energies), thermal stress, velocity rescaling or random velocities, random displacements,
// mean-square displacements and the energy of the external forces.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane::ions_base {

// tausp(k, a) += iforce(k, a) (cdm0(k) - cdm(k)).
void ions_cofmsub(fview<double, 2> tausp, fview<const int, 2> iforce, int nat_,
                  const std::array<double, 3>& cdm, const std::array<double, 3>& cdm0);
// previous = current, then current = next.
void ions_shiftvar(fview<const double, 2> next, fview<double, 2> current,
                   fview<double, 2> previous);
// vel = (taup - taum) / (2 dt).
void ions_vel2(fview<double, 2> vel_, fview<const double, 2> taup, fview<const double, 2> taum,
               int nat_, double dt);
void ions_vel3(fview<double, 2> vel_, fview<const double, 2> taup, fview<const double, 2> taum,
               std::span<const int> na_, int nsp_, double dt);
// Sum of pmass / 2 |h v|^2.
void ions_kinene(double& ekinp, fview<const double, 2> vels, std::span<const int> na_, int nsp_,
                 fview<const double, 2> h, std::span<const double> pmass);
// Temperature (over ndega degrees of freedom), per-species temperatures and kinetic energies
// with the centre-of-mass velocity removed; ekin2nhp per thermostat atm2nhp(a).
void ions_temp(double& tempp, std::span<double> temps, double& ekinpr, fview<const double, 2> vels,
               std::span<const int> na_, int nsp_, fview<const double, 2> h,
               std::span<const double> pmass, int ndega, int nhpdim, std::span<const int> atm2nhp,
               std::span<double> ekin2nhp);
void ions_thermal_stress(fview<double, 2> stress, fview<double, 2> thstress,
                         std::span<const double> pmass, double omega, fview<const double, 2> h,
                         fview<const double, 2> vels, int nsp_, std::span<const int> na_);
// Next positions with velocities rescaled to tempw (tcap false) or drawn at random (tcap true).
void ions_vrescal(bool tcap, double tempw, double tempp, fview<double, 2> taup,
                  fview<const double, 2> tau0, fview<const double, 2> taum,
                  std::span<const int> na_, int nsp_, fview<const double, 2> fion,
                  fview<const int, 2> iforce_, std::span<const double> pmass, double delt);
// Random displacements (amplitude amprp(is), Cartesian, converted with hinv) of the species
// with tranp(is), reported on unit 6.
void randpos(fview<double, 2> tau_, std::span<const int> na_, int nsp_, std::span<const bool> tranp,
             std::span<const double> amprp, fview<const double, 2> hinv, fview<const int, 2> ifor);
// com_init and taui from tau.
void ions_reference_positions(fview<const double, 2> tau_);
// Mean-square displacement per species from taui.
void ions_displacement(std::span<double> dis, fview<const double, 2> tau_);
// -sum extfor . tau0 (the module tau when tau0 is absent).
double compute_eextfor(std::optional<fview<const double, 2>> tau0 = std::nullopt);

}  // namespace sorvane::ions_base
