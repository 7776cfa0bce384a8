// Terms of the effective potential and of the ionic energy owned by subsystems not built yet:
// the magnetic constraint and external magnetic field, the sawtooth electric field, the
// effective screening medium, the Martyna-Tuckerman isolated-system correction, the non-local
// van der Waals correlation, the Tkatchenko-Scheffler dispersion and the Hubbard interaction
// matrix. Each takes its "off" path where the option is off; with the option on it stops with
// "<name>: not yet available".
#pragma once

#include <array>
#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// Returns at once for nspin = 1 or without a magnetic constraint (magnetic_settings::i_cons).
void add_bfield(fview<double, 2> v, fview<const double, 2> rho);
// Returns at once without the sawtooth field (extfield::tefield).
void add_efield(fview<double, 1> vpoten, double& etotefield, fview<const double, 2> rho,
                bool iflag);
// On-site interaction matrix u(m1, m2, m3, m4) of one species (DFT+U, full form).
void hubbard_matrix(int lmax, int l, double U, std::span<const double, 3> J, farray<double, 4>& u);

}  // namespace sorvane

namespace sorvane::esm {
void esm_hartree(fview<const std::complex<double>, 2> rhog, double& ehart,
                 std::span<std::complex<double>> aux);
}

namespace sorvane::martyna_tuckerman {
void wg_corr_h(double omega, int ngm, fview<const std::complex<double>, 1> rho,
               fview<std::complex<double>, 1> v, double& eh_corr);
double wg_corr_ewald(double omega, int ntyp, int ngm, std::span<const double> zv,
                     fview<const std::complex<double>, 2> strf);
}  // namespace sorvane::martyna_tuckerman

namespace sorvane::funct {
void nlc(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin,
         double& etxc, double& vtxc, fview<double, 2> v);
}

namespace sorvane::tsvdw_module {
inline farray<double, 1> UtsvdW;  // (nnr dense) dispersion potential, hartree
void tsvdw_calculate(fview<const double, 2> tau, fview<const double, 2> rho);
}  // namespace sorvane::tsvdw_module
