// Optional physics of a ground-state run as the input transfer sets it: DFT+U, exact exchange,
// Wannier projections, the sawtooth field, the effective screening medium, Berry phase and
// finite field, the fictitious charge particle, dispersion corrections, isolated systems,
// and the plain switches of symmetry, FFT grids, kinetic functional and real-space terms.
#pragma once

#include <array>
#include <string>

#include "groundstate/fields/martyna_tuckerman.hpp"
#include "platform/farray.hpp"
#include "pseudo/ldau.hpp"
#include "structure/bp.hpp"
#include "structure/esm_settings.hpp"
#include "xc/dispersion_settings.hpp"

namespace sorvane::exx_settings {
inline bool x_gamma_extrapolation = true;
inline int nqx1 = 1, nqx2 = 1, nqx3 = 1;
inline std::string exxdiv_treatment = std::string(32, ' ');
inline double yukawa = 0.0, ecutvcut = 0.0;
inline double ecutfock = 0.0;  // Ry
inline bool use_wannier = false, use_energy_int = false, print_wannier_coeff = false;
inline int nwan = 0;
}  // namespace sorvane::exx_settings

// The sawtooth electric field and its dipole correction (settings from the input, results of
// add_efield).
namespace sorvane::sawtooth_field {
inline bool tefield = false;        // the field is on
inline bool dipfield = false;       // dipole correction (with tefield)
inline int edir = 1;                // the field acts along bg(:, edir); 1, 2 or 3
inline double emaxpos = 0.5;        // maximum of the sawtooth, fraction of the cell along edir
inline double eopreg = 0.1;         // width of the inverse region, fraction of the cell; in (0, 1)
inline double eamp = 0.0;           // amplitude (Hartree atomic units)
inline double efield_energy = 0.0;  // field energy (Ry) of the static call
inline farray<double, 2> forcefield;   // (3, nat) force of the field on each ion (Ry/bohr)
inline bool efield_first_call = true;  // cleared by the first add_efield past its guard
}  // namespace sorvane::sawtooth_field

namespace sorvane {
namespace extfield = sawtooth_field;  // the name the input transfer and the potentials use
}  // namespace sorvane

namespace sorvane::berry_settings {
inline bool lberry = false, lelfield = false, lorbm = false, lcalc_z2 = false;
inline double z2_z_threshold = 0.0, z2_m_threshold = 0.0;
inline int gdir = 0, nppstr = 0, nberrycyc = 1;
inline double efield = 0.0;
// The field vector lives with the string maps, where the finite-field k grid reads it.
inline std::array<double, 3>& efield_cart = bp::efield_cart;
inline int efield_phase_kind = 0;  // 0 none, 1 write, 2 read
}  // namespace sorvane::berry_settings

namespace sorvane::fcp {
inline bool lfcpopt = false, lfcpdyn = false;
inline double fcp_mu = 0.0, fcp_mass = 0.0, fcp_tempw = 0.0, fcp_relax_step = 0.0,
              fcp_relax_crit = 0.0;
}  // namespace sorvane::fcp

namespace sorvane::isolated_systems {
inline bool makov_payne_on = false;
inline bool& martyna_tuckerman_on = martyna_tuckerman::mt_correction_on;
}  // namespace sorvane::isolated_systems

namespace sorvane::run_switches {
inline bool nosym = false, noinv = false;
inline bool skip_reduction = false;  // k grid kept whole (set-up, lecrpa runs)
inline int nr1 = 0, nr2 = 0, nr3 = 0, nr1s = 0, nr2s = 0, nr3s = 0;
inline double ecfixed = 0.0, qcutz = 0.0, q2sigma = 0.0;  // modified kinetic functional
inline bool tqr = false, real_space = false;
inline bool lkpoint_dir = true, spline_ps = false, la2f = false, lecrpa = false;
inline int iprint = 0;
inline bool constraints_on = false;
}  // namespace sorvane::run_switches
