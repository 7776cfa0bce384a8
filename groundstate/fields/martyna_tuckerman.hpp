// The Martyna-Tuckerman correction of an isolated system: the switch, the kernel wg_corr on the
// local dense-grid G vectors (the Wigner-Seitz-cut minus the periodic long-range Coulomb term)
// with its state, and the four terms it corrects (Hartree, local potential, Ewald, forces).
// The callers test mt_correction_on first; each term builds the kernel when it is out of date.
#pragma once

#include <complex>
#include <span>

#include "numeric/ws_base.hpp"
#include "platform/farray.hpp"

namespace sorvane::martyna_tuckerman {

inline bool mt_correction_on = false;  // assume_isolated = "martyna-tuckerman", "m-t" or "mt"

// Kernel: not built (not allocated), valid (wg_corr_up_to_date) or obsolete (tagged).
inline farray<double, 1> wg_corr;  // (ngm)
inline bool wg_corr_up_to_date = false;
inline double mt_alpha = 0.0;       // Gaussian parameter of the range split (1/bohr^2)
inline double mt_beta = 0.0;        // 0.5 / mt_alpha
inline bool mt_gamma_only = false;  // copies taken when the kernel is built
inline int mt_first_g = 1;
inline ws_base::ws_type mt_ws;  // the Wigner-Seitz cell of at (units of alat)

// Builds the kernel on the dense grid (the cut-off gvect::ecutrho chooses mt_alpha; no
// acceptable value is fatal); collective over the band group.
void init_wg_corr();

// v (ngm): correction to the Hartree potential of density rho (spin-summed); eh_corr: this
// process's share of the energy correction (Ry).
void wg_corr_h(double omega, int ngm, fview<const std::complex<double>, 1> rho,
               fview<std::complex<double>, 1> v, double& eh_corr);
// v (ngm): correction to the local pseudopotential of the ions.
void wg_corr_loc(double omega, int ntyp, int ngm, std::span<const double> zv,
                 fview<const std::complex<double>, 2> strf, fview<std::complex<double>, 1> v);
// This process's share of the correction to the Ewald energy (Ry).
double wg_corr_ewald(double omega, int ntyp, int ngm, std::span<const double> zv,
                     fview<const std::complex<double>, 2> strf);
// force (3, nat): correction to the forces (Ry/bohr), summed over the band group.
void wg_corr_force(bool with_nuclei, double omega, int nat, int ntyp, fview<const int, 1> ityp,
                   int ngm, fview<const double, 2> g, fview<const double, 2> tau,
                   std::span<const double> zv, fview<const std::complex<double>, 2> strf, int nspin,
                   fview<const std::complex<double>, 2> rho, fview<double, 2> force);

// Marks the kernel out of date (after the ions or the cell moved); it is rebuilt at next use.
void tag_wg_corr_as_obsolete();

}  // namespace sorvane::martyna_tuckerman
