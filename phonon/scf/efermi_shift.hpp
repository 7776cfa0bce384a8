// The Fermi-energy shift of a metal at q = 0: the local density of states at the Fermi energy
// (smooth and dense grids, projector sums, the density of states itself) computed once per
// representation, and the shift of each pattern that keeps the electron count fixed, added to
// the response density (every iteration) and to the response bands (after convergence).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

namespace efermi_shift {
// (max_irrep_dim): the Fermi-energy shift (Ry) of each pattern of the current representation,
// set by the per-iteration call and read by the final call and the response-potential file.
inline farray<std::complex<double>, 1> fermi_shift;
}  // namespace efermi_shift

// ldos_dense (dense points, nspin_mag), ldos_smooth (smooth points, nspin_mag), ldos_becsum
// (packed pairs, nat, nspin_mag) and states_at_ef: all outputs, summed over the pools.
void localdos_paw(fview<std::complex<double>, 2> ldos_dense,
                  fview<std::complex<double>, 2> ldos_smooth, fview<double, 3> ldos_becsum,
                  double& states_at_ef);
// The same without the projector sums returned.
void localdos(fview<std::complex<double>, 2> ldos_dense, fview<std::complex<double>, 2> ldos_smooth,
              double& states_at_ef);
// ldos_dense += the augmentation charge of the projector sums ldos_becsum.
void addusldos(fview<std::complex<double>, 2> ldos_dense, fview<const double, 3> ldos_becsum);

// flag false: drhoscf (dense points, nspin_mag, npat) is the dense response density; the shift
// of every pattern is computed, printed and its density added. flag true: drhoscf is the
// pool-summed smooth response density; the shift set before corrects it and the response bands
// of the "dwf" work file. A density of states of zero at the Fermi energy is fatal.
void ef_shift(fview<std::complex<double>, 3> drhoscf,
              fview<const std::complex<double>, 2> ldos_dense,
              fview<const std::complex<double>, 2> ldos_smooth, double states_at_ef, int irr,
              int npat, bool flag);
// ef_shift that also corrects the projector-sum change dbecsum (packed pairs, nat, nspin_mag,
// npat) of a PAW run in the per-iteration call.
void ef_shift_paw(fview<std::complex<double>, 3> drhoscf, fview<std::complex<double>, 4> dbecsum,
                  fview<const std::complex<double>, 2> ldos_dense,
                  fview<const std::complex<double>, 2> ldos_smooth,
                  fview<const double, 3> ldos_becsum, double states_at_ef, int irr, int npat,
                  bool flag);

}  // namespace sorvane
