// A real-space grid of its own for exact exchange (cutoff between the wave-function and the
// density cutoffs): its distributed layout, its G vectors ordered by |G|^2 with Miller indices
// and FFT positions, the grid-size rule and the redistribution of wavefunctions between two
// G-vector distributions.
#pragma once

#include <mpi.h>

#include <complex>

#include "fft/fft_types.hpp"
#include "platform/farray.hpp"

namespace sorvane::fft_custom {

// One record serves every user of a custom grid. The preparation program's grid names its fields
// ecut = ecut_custom, dual = dual_custom, gcut = gcut_custom, layout = grid_desc,
// ng_local = ng_map = ngm_custom, ng_global = ngm_custom_g, fft_plus = fftpos_custom,
// fft_minus = fftpos_custom_minus, g2 = gsq_custom, gvec = g_custom, g_l2g = ig_l2g_custom,
// first_g = first_nonzero_custom, mill1..3 = mill1..3_custom, npw = npw_custom,
// npwx = npwx_custom; the exchange grid of the response programs names them ecutt = ecut_custom,
// dual_t = dual_custom, npwt = npw_custom, gstart_t = first_nonzero_custom, nrxxt = nlocal,
// nlt = fftpos_custom, nltm = fftpos_custom_minus.
struct fft_cus {
  fft_types::fft_dlay_descriptor grid_desc;  // layout: nr1..nr3, nr1x, nr3x, isind are read
  double ecut_custom = 0.0;                  // wave-function cutoff of the grid (Ry)
  double dual_custom = 0.0;                  // grid cutoff / ecut_custom
  double gcut_custom = 0.0;                  // cutoff on |G|^2 (tpiba2)
  int nr1t = 0, nr2t = 0, nr3t = 0;          // sizes chosen by set_custom_grid
  int ngm_custom = 0;                        // G vectors held here
  int ngm_custom_max = 0, ngm_custom_g = 0;  // largest and summed ngm_custom over the group
  farray<int, 1> fftpos_custom;              // (ngm_custom) position of G in the local array
  farray<int, 1> fftpos_custom_minus;        // (ngm_custom) position of -G (gamma-only runs)
  farray<double, 1> gsq_custom;              // (ngm_custom) |G|^2 (tpiba2), ascending
  farray<double, 2> g_custom;                // (3, ngm_custom) Cartesian G (2 pi/alat)
  farray<int, 1> ig_l2g_custom;              // (ngm_custom) position in the global ordered list
  int first_nonzero_custom = 1;              // 2 when the first local vector is G = 0
  farray<int, 1> mill1_custom, mill2_custom, mill3_custom;  // (ngm_custom) Miller indices
  int npw_custom = 0, npwx_custom = 0;  // gamma-only: local vectors with |G|^2 <= ecut/tpiba2
  bool initialized = false;
  // Filled by a grid set up with its own sticks (gw/preparation/fft_custom_grid.hpp).
  int ldx1t = 0, ldx2t = 0, ldx3t = 0;  // leading dimensions of the layout
  int nlocal = 0;                       // complex values of this process's part of a grid array
  double alat = 0.0, omega = 0.0, tpiba = 0.0, tpiba2 = 0.0;  // the grid's copy of the cell
  farray<double, 2> at{3, 3}, bg{3, 3};  // direct (alat) and reciprocal (2 pi/alat) vectors
};

// ngm_custom = count, ngm_custom_max and ngm_custom_g over comm; creates the per-vector arrays.
// Collective over comm.
void gvec_init(fft_cus& fc, int count, MPI_Comm comm);

// The routine names of ggent's fatal stops that differ between its users: the exact-exchange
// grid names them all "ggent" (and the -G map "index_minusg_custom"); the GW preparation's grid
// names the short count of the whole sphere and the surplus of the local pass "ggen", and the -G
// map "ggent meno".
struct ggent_names {
  const char* sphere_missing = "ggent";
  const char* local_excess = "ggent";
  const char* minus_g = "index_minusg_custom";
};

// The G vectors of the grid's sphere |G|^2 <= gcut_custom in the global-sort order of ggen, kept
// where the layout holds their column. at, bg: lattice and reciprocal vectors by columns;
// tpiba2 = (2 pi/alat)^2 (for npw_custom). No communication.
void ggent(fft_cus& fc, fview<const double, 2> at, fview<const double, 2> bg, double tpiba2,
           bool gamma_only, const ggent_names& names = {});

// fftpos_custom_minus from the Miller indices; an index beyond the grid stops under `routine`.
void index_minusg_custom(fft_cus& fc, const char* routine = "index_minusg_custom");

// nr1t, nr2t, nr3t: the smallest sizes with factors 2, 3, 5 from 2 sqrt(gcut_custom) |a_d| + 1.
void set_custom_grid(fft_cus& fc, fview<const double, 2> at);

// Frees the tables and the layout of a built record; nothing when it was not built.
void deallocate_fft_custom(fft_cus& fc);

// Moves nbands bands from distribution 1 (c1(1:count1, b) here, global index map1(i) of local
// coefficient i) to distribution 2 (c2(1:count2, b), map2) over a global list of `total`
// entries. local1, local2: entries of map1 and map2. rank is not used. Collective over comm.
void reorderwfp_col(int nbands, int count1, int count2, fview<const std::complex<double>, 2> c1,
                    fview<std::complex<double>, 2> c2, int local1, int local2,
                    fview<const int, 1> map1, fview<const int, 1> map2, int total, int rank,
                    int processes, MPI_Comm comm);

}  // namespace sorvane::fft_custom
