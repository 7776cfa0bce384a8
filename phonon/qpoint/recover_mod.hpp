// The recover record of a self-consistent response cycle and the resumption of a q point.
//
// The record file is this process's sequential unformatted file "recover" on unit 99 in the
// scratch directory (io_files::seqopn names it). Records, in order:
//   1 iteration (int32; 0 with reduce_io or when converged), dr2 (double), converged (int32)
//   2 units_ph::this_pcxpsi_is_on_file
//   3 efield_mod::zstareu0, efield_mod::zstarue0
//   4 dvscfin, the npe perturbations of the representation (nnr dense, nspin_mag, npe)
//   5 drhoscfh over the same dimensions: converged, given, and some species with a core charge
//   6 eqv::drhoscfs: converged and allocated
//   7 dbecsum (nhm (nhm+1)/2, nat, nspin_mag, npe): given
//   8 phus::int1, int2, int3: ultrasoft or PAW species
// write_rec writes the whole record under a temporary name and renames it over the previous
// one, so that a stop while writing keeps the last complete record.
#pragma once

#include <complex>
#include <optional>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::recover_mod {

using cplx = std::complex<double>;

// Saves the run status with stopped_in = where (10 characters) and, for "done_drhod", the
// partial dynamical matrix of irr; then the record. recover_code is 0 afterwards. Timer
// "write_rec".
void write_rec(std::string_view where, int irr, double dr2, int iter, bool convt, int npe,
               fview<const cplx, 3> dvscfin, std::optional<fview<const cplx, 3>> drhoscfh = {},
               std::optional<fview<const cplx, 4>> dbecsum = {});

// Reads the record back: dr2, iter0, control_ph::scf_converged and the arrays write_rec saved
// under the same conditions; dvscfins (smooth grid) from dvscfin when the grids differ (else
// left untouched). A missing or damaged record is fatal. Clears recover_file_found. Timer
// "read_rec".
void read_rec(double& dr2, int& iter0, int npe, fview<cplx, 3> dvscfin, fview<cplx, 3> dvscfins,
              std::optional<fview<cplx, 3>> drhoscfh = {},
              std::optional<fview<cplx, 4>> dbecsum = {});

// Removes this process's record file.
void clean_recover();

}  // namespace sorvane::recover_mod

namespace sorvane {

// With recover: the electric-field results at Gamma, the partial dynamical matrices and
// electron-phonon elements of the representations already done, and the line that says where
// the run resumes. In every run: control_ph::q_all_done. Collective over the image.
void phq_recover();

}  // namespace sorvane
