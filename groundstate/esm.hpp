// The effective screening medium: the planned transforms along the surface normal and the
// operations the set-up, the potentials, the Ewald sum, the forces and the SCF cycle call when
// esm::esm_active is set. The settings and the in-plane maps are in structure/esm_settings.hpp.
// The operations are not built yet: called, each checks the boundary condition and then stops
// with "<name>: not yet available".
#pragma once

#include <complex>
#include <span>

#include "fft/fft_scalar.hpp"
#include "platform/farray.hpp"
#include "structure/esm_settings.hpp"

namespace sorvane::esm_cft {
inline int cft_ready = 0;                              // 1 once both plans are made
inline fft_scalar::plan_handle cft_plan_fw = nullptr;  // exponent sign -1
inline fft_scalar::plan_handle cft_plan_bw = nullptr;  // exponent sign +1
}  // namespace sorvane::esm_cft

namespace sorvane::esm {

// In-plane maps and the transforms along the normal; after the G vectors are generated.
void esm_init();
// The medium's block of the run summary.
void esm_summary();
// Planar averages of the density and potentials to "<prefix>.esm1" after a converged cycle.
void esm_printpot();
// Hartree energy and potential (into aux, the dense-grid reciprocal array) of the density rhog.
void esm_hartree(fview<const std::complex<double>, 2> rhog, double& ehart,
                 std::span<std::complex<double>> aux);
// Adds the long-range local potential of the slab to aux (dense-grid reciprocal array).
void esm_local(std::span<std::complex<double>> aux);
// Ewald energy of the ions (Ry), summed over the band group.
double esm_ewald();
// Adds this process's share of the local-potential forces of the density in aux.
void esm_force_lc(std::span<const std::complex<double>> aux, fview<double, 2> forcelc);
// Ewald forces on the ions, summed over the band group.
void esm_force_ew(fview<double, 2> forceion);

}  // namespace sorvane::esm
