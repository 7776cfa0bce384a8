// The uniform field of the Wannier picture (option wf_efield): the current field E = (efx,
// efy, efz), set every step from the input (E0 at the start of an adiabatic switch-on over
// sw_len steps, E1 after it, or E1 throughout), the force zv E on the ions, and the electric
// enthalpy of the ions and the Wannier centres, each taken by the minimum image in bohr. The
// field acts on the ions and enters the enthalpy; it does not enter the electronic forces.
// Also the density output in G space of the option writev, and its companion field tuning.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::efcalc {

inline double efx = 0.0, efy = 0.0, efz = 0.0;  // the current field (a.u.)
// The two enthalpy terms of the last ef_enthalpy: E . D_el and E . D_ion (Hartree).
inline double enthalpy_electronic = 0.0, enthalpy_ionic = 0.0;

// The switch-on weight t^5 (126 - 420 t + 540 t^2 - 315 t^3 + 70 t^4) of t in [0, 1].
double switch_weight(double t);
// efx, efy, efz for step nfi: with field tuning on, the tuned field; else with wf_switch,
// E0 + w(nfi / sw_len) (E1 - E0) up to step sw_len, E1 from then on; without it E1. Zero with
// wf_efield off.
void ef_field_update(int nfi);
// The field update with its action on the electrons, which nothing in the program calls (the
// step sets the field by ef_field_update alone, and the field does not act on the electrons):
// ef_field_update(nfi), then with wf_efield on, for every state i (all nbsp in c, one band
// group, no task groups) force(:, i) -= f_i (V_i psi_i)(G) with the potential of the field
// measured from the state's Wannier centre, V_i(r) = E . pbc(r - wfc(:, i)) (bohr, the smooth
// grid's points from grid_map). Timer "ef_potential".
void ef_potential(int nfi, fview<const std::complex<double>, 2> c,
                  fview<std::complex<double>, 2> force);
// Frees the grid coordinates xdist, ydist, zdist when they exist. Nothing calls it.
void deallocate_efcalc();
// The straight line y = slope x + intercept through n >= 2 points by least squares: slope =
// (n sum xy - sum x sum y) / (n sum x^2 - (sum x)^2), intercept = (sum y - slope sum x) / n.
// Equal abscissae stop. Nothing calls it.
void least_square(int n, std::span<const double> x, std::span<const double> y, double& slope,
                  double& intercept);
// fion(:, atom) += zv(species) E with wf_efield on (atoms in species order).
void ef_force(fview<double, 2> fion);
// With wf_efield on: D_el = sum f_i pbc(wfc_i), D_ion = sum zv pbc(tau0), both in bohr; the
// I/O process writes efx, efy, efz, E . D_el, -E . D_ion to unit 28 ("fort.28");
// enthal += E . D_el - E . D_ion. Off: both terms zero, enthal unchanged.
void ef_enthalpy(double& enthal, fview<const double, 2> tau0);
// With wf_efield and wf_switch: the "ADIABATIC SWITCHING OF THE FIELD" banner and nbeg = 0.
void clear_nbeg(int& nbeg);

// With writev: write_rho_g, then the run ends (stop_run). Off: nothing.
void write_charge_and_exit(fview<const std::complex<double>, 2> rhog);
// The half sphere of the density (ngm local vectors, one column per spin) gathered on rank 0 of
// the band group into "CH_DEN_G_PARA.1" (".2"), one value a line in the gathered order, and the
// G vectors (units 2 pi / alat) into "G_PARA". Collective over the band group.
void write_rho_g(fview<const std::complex<double>, 2> rhog);
// Field tuning: with `on`, the field of ef_field_update is `field`, which ef_tune sets from the
// slope of the macroscopic average of the electrostatic potential along lattice vector
// `direction` (1 to 3). No setting of this program switches it on: all stay zero or off.
struct field_tuning_settings {
  bool on = false;
  int direction = 0;        // lattice vector of the profile
  int npoints = 0;          // points of the profile along the cell length
  double window = 0.0;      // width of the averaging window (bohr)
  int shift_mode = 0;       // 0: less half the sum of the end values; else less the reference
  int shift_reference = 0;  // point of the profile taken as zero when shift_mode is not 0
  int slope_first = 0, slope_last = 0;  // points between which the slope is taken
  std::array<double, 3> field{};        // the tuned field (Hartree atomic units)
};
inline field_tuning_settings field_tuning;

// With field tuning on: rhogdum = rhog (allocated, or reallocated to rhog's shape), then
// macroscopic_average(rhogdum, tau0, the tuned field). Off: nothing.
void ef_tune(fview<const std::complex<double>, 2> rhog, fview<const double, 2> tau0);
// The density rhog (ngm local vectors of the half sphere, one column per spin) and Gaussian ion
// charges zv exp(-0.25 G^2) at tau0 (bohr, species order), gathered over the band group and
// completed to the full sphere; of the G along lattice direction field_tuning.direction the
// potential 4 pi rho(G) / G^2 (ions positive, electrons negative), averaged over the window with
// sin(x)/x, x = G window / 2, gives a profile of npoints along the cell length, shifted; the
// component direction of field is minus its slope between slope_first and slope_last. Fewer
// than two points: no profile, field unchanged. Collective over the band group.
void macroscopic_average(fview<const std::complex<double>, 2> rhog, fview<const double, 2> tau0,
                         std::array<double, 3>& field);

}  // namespace sorvane::efcalc
