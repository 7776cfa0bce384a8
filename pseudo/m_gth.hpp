// Analytic pseudopotentials of the Goedecker-Teter-Hutter form (GTH, also HGH): the parameter
// file reader and the local potential, projector form factors and their derivatives computed
// directly in reciprocal space.
//
// A GTH species keeps its few parameters in `gth_p`; its record (`pseudo_upf`) gets the
// identification, a logarithmic mesh with a Gaussian starting charge and the projector
// bookkeeping (`lll`, `dij`), but no tabulated `vloc` or `beta`: the callers compute those here.
// Energies in Rydberg (the file's parameters are in Hartree), lengths in bohr.
#pragma once

#include <array>
#include <vector>

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"
#include "pseudo/shared_array.hpp"

namespace sorvane::m_gth {

// Copying an entry shares its arrays.
struct gth_parameters {
  int itype = 0;                       // species index of this entry
  int lloc = 0;                        // local channel read from the file
  int lmax = 0;                        // largest angular momentum read from the file
  double r_local = 0.0;                // radius of the local part (bohr)
  std::array<double, 4> local_coef{};  // c1..c4 of the local part (Hartree), 0 beyond those read
  shared_array<int, 1> lll;            // (number of projectors) angular momentum
  shared_array<int, 1> proj_index;     // (number of projectors) index 1..3 within its l
  shared_array<double, 1> r_proj;      // (0:lmax) projector radius of each l (bohr)
};

// One entry per GTH species read, in reading order; lookups take the first entry of a species.
inline std::vector<gth_parameters> gth_p;

// Most projectors per angular momentum for which form factors exist (l = 0..3).
inline constexpr int max_proj_per_l[4] = {3, 3, 2, 1};

// Reads the parameter file open on `unit` (rewound) into a new `gth_p` entry for species nt and
// into the species' record.
void readgth(int unit, int nt, pseudo_types::pseudo_upf& upf);

// Local potential (Ry) on the G shells gl (units of tpiba2), for a cell of volume omega.
void vloc_gth(int itype, double zion, double tpiba2, int ngl, fview<const double, 1> gl,
              double omega, fview<double, 1> vloc);
// Its derivative with respect to G^2 (G in bohr^-1); 0 on the G = 0 shell.
void dvloc_gth(int itype, double zion, double tpiba2, int ngl, fview<const double, 1> gl,
               double omega, fview<double, 1> dvloc);
// Form factor of projector ibeta at the moduli q (bohr^-1); the cell volume comes from cell_base.
void mk_ffnl_gth(int itype, int ibeta, int nq, fview<const double, 1> q, fview<double, 1> vq);
// Its derivative with respect to q, at q = sqrt(q2) tpiba (q2 in units of tpiba2, tpiba from
// cell_base).
void mk_dffnl_gth(int itype, int ibeta, int nq, fview<const double, 1> q2, fview<double, 1> dvq);

// Frees the table.
void deallocate_gth();

}  // namespace sorvane::m_gth
