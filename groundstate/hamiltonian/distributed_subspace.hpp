// Subspace matrices in square blocks on the diagonalization grid, shared by the distributed
// Davidson solvers and the distributed subspace rotation: the layout of an n x n matrix with
// the tables of its blocks, the block products reduced onto their owners, the identity, and
// wavefunctions rotated by a distributed matrix whose blocks travel to every process.
//
// Every routine that communicates is collective over the grid's parent communicator.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "groundstate/hamiltonian/subspace_kinds.hpp"
#include "linalg/distools.hpp"
#include "linalg/ptoolkit.hpp"
#include "platform/farray.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/grid2d.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"

namespace sorvane::subspace {

struct grid_layout {
  la_descriptor desc;
  int nx = 1;            // leading dimension of every local block
  std::vector<int> irc;  // first global row (= column) of block k (from 0)
  std::vector<int> nrc;  // its size
  farray<int, 2> rank;   // (grid rows, grid columns): owner's rank in the parent communicator
  bool la_proc = false;  // this process holds a block
  int rows() const { return desc.grid_rows; }
  int cols() const { return desc.grid_cols; }
  bool owns(int ir, int jc) const {  // block (ir, jc), from 1
    return la_proc && desc.my_row == ir - 1 && desc.my_col == jc - 1;
  }
};

// Column j (from 1) of a block of columns kdmx apart; an empty block's index may be 0.
inline const cplx* column(const cplx* a, int j, int kdmx) {
  return a + static_cast<std::size_t>(std::max(j, 1) - 1) * kdmx;
}
inline cplx* column(cplx* a, int j, int kdmx) {
  return a + static_cast<std::size_t>(std::max(j, 1) - 1) * kdmx;
}

inline MPI_Comm grid_parent() { return mp_diag::grid_parent_comm; }

// Sums of blocks over a parent communicator other than the band group's count every band
// group: the blocks are divided by their number.
inline bool divide_by_band_groups() {
  return grid_parent() != mp_bands::bgrp_comm && mp_bands::nbgrp > 1;
}

// An nx x nx work block of routine; a failed allocation stops the run.
template <class T>
farray<T, 2> work_block(const char* routine, int nx) {
  try {
    return farray<T, 2>(nx, nx);
  } catch (const std::bad_alloc&) {
    errore(routine, "Allocation would exceed memory limit", 1);
    throw;
  }
}

// The layout of an n x n matrix on the grid of mp_diag; the tables keep their storage when the
// grid is the same.
inline void desc_init(int n, grid_layout& g) {
  g.desc = la_descriptor{};
  descla_init(g.desc, n, n, mp_diag::grid_dims, mp_diag::grid_coords, mp_diag::grid_comm,
              mp_diag::grid_context, mp_diag::in_grid);
  g.nx = g.desc.nrcx;
  const int rows = g.desc.grid_rows, cols = g.desc.grid_cols;
  g.irc.assign(cols, 0);
  g.nrc.assign(cols, 0);
  if (!g.rank.allocated() || g.rank.extent(1) != rows || g.rank.extent(2) != cols)
    g.rank = farray<int, 2>(rows, cols);
  for (int j = 0; j < cols; ++j) {
    descla_local_dims(g.irc[j], g.nrc[j], n, g.desc.nx, rows, j);
    for (int i = 0; i < rows; ++i)
      g.rank(i + 1, j + 1) = grid2d_rank('R', rows, cols, i, j) * mp_diag::grid_stride;
  }
  g.la_proc = g.desc.active > 0;
}

// A local block of the layout: nx x nx on the grid, a 1 x 1 placeholder elsewhere.
template <class T>
farray<T, 2> local_block(const grid_layout& g) {
  return g.la_proc ? farray<T, 2>(g.nx, g.nx) : farray<T, 2>(1, 1);
}

template <class T>
void set_to_identity(farray<T, 2>& a, const grid_layout& g) {
  a.fill(T(0));
  if (g.la_proc && g.desc.my_row == g.desc.my_col)
    for (int i = 1; i <= g.desc.nc; ++i) a(i, i) = T(1);
}

inline void complete(int n, cplx* a, int lda, const la_descriptor& d) {
  parallel_toolkit::zsqmher(n, a, lda, d);
}
inline void complete(int n, double* a, int lda, const la_descriptor& d) {
  parallel_toolkit::dsqmsym(n, a, lda, d);
}

// b (layout gb) = a (layout ga) in its leading na x na part, zero beyond; grid processes only.
inline void redistribute(int na, const farray<cplx, 2>& a, const grid_layout& ga, int nb,
                         farray<cplx, 2>& b, const grid_layout& gb) {
  parallel_toolkit::zsqmred(na, a.data(), ga.nx, ga.desc, nb, b.data(), gb.nx, gb.desc);
}
inline void redistribute(int na, const farray<double, 2>& a, const grid_layout& ga, int nb,
                         farray<double, 2>& b, const grid_layout& gb) {
  parallel_toolkit::dsqmred(na, a.data(), ga.nx, ga.desc, nb, b.data(), gb.nx, gb.desc);
}

// The whole n x n matrix dm = <v_i|w_j> (n = g.desc.n): the blocks on and above the block
// diagonal computed and reduced onto their owners, the others by Hermitian completion.
template <class K>
void compute_distmat(const K& kind, const grid_layout& g, farray<typename K::scalar, 2>& dm,
                     const cplx* v, const cplx* w) {
  using T = typename K::scalar;
  const int nx = g.nx;
  farray<T, 2> work = work_block<T>("compute_distmat", nx),
               sink = work_block<T>("compute_distmat", nx);
  for (int jc = 1; jc <= g.cols(); ++jc) {
    for (int ir = 1; ir <= jc; ++ir) {
      work.fill(T(0));
      kind.overlap(g.nrc[ir - 1], g.nrc[jc - 1], column(v, g.irc[ir - 1], kind.kdmx),
                   column(w, g.irc[jc - 1], kind.kdmx), work.data(), nx);
      mp::mp_root_sum(work, g.owns(ir, jc) ? dm : sink, g.rank(ir, jc), grid_parent());
    }
  }
  if (g.la_proc && divide_by_band_groups())
    for (T& x : dm) x /= static_cast<double>(mp_bands::nbgrp);
  complete(g.desc.n, dm.data(), nx, g.desc);
}

// The columns f..n of dm = <v_i|w_j> (n = g.desc.n); the leading (f-1) x (f-1) part is kept.
template <class K>
void update_distmat(const K& kind, const grid_layout& g, farray<typename K::scalar, 2>& dm,
                    const cplx* v, const cplx* w, int f) {
  using T = typename K::scalar;
  const int nx = g.nx;
  farray<T, 2> work = work_block<T>("update_distmat", nx),
               sum = work_block<T>("update_distmat", nx);
  for (int jc = 1; jc <= g.cols(); ++jc) {
    const int c0 = g.irc[jc - 1], nc = g.nrc[jc - 1];
    if (nc <= 0 || c0 + nc - 1 < f) continue;
    const int k = std::min(nc, c0 + nc - f);
    const int first = std::max(c0, f);
    const int lcol = first - c0 + 1;
    for (int ir = 1; ir <= jc; ++ir) {
      work.fill(T(0));
      kind.overlap(g.nrc[ir - 1], k, column(v, g.irc[ir - 1], kind.kdmx),
                   column(w, first, kind.kdmx), work.data(), nx);
      if (divide_by_band_groups())
        for (T& x : work) x /= static_cast<double>(mp_bands::nbgrp);
      mp::mp_root_sum(work, sum, g.rank(ir, jc), grid_parent());
      if (g.owns(ir, jc))
        for (int j = 1; j <= k; ++j)
          for (int i = 1; i <= nx; ++i) dm(i, lcol + j - 1) = sum(i, j);
    }
  }
  complete(g.desc.n, dm.data(), nx, g.desc);
}

// dst(:, 1..nout) = src(:, 1..n) vl(1..n, 1..nout), n = g.desc.n: the eigenvector blocks of
// each block column that starts at or before nout are broadcast by their owners in turn.
template <class K>
void rotate_by_blocks(const K& kind, const grid_layout& g, const farray<typename K::scalar, 2>& vl,
                      const cplx* src, int nout, cplx* dst) {
  using T = typename K::scalar;
  const int nx = g.nx;
  farray<T, 2> buf = work_block<T>("rotate_by_blocks", nx);
  for (int jc = 1; jc <= g.cols(); ++jc) {
    const int c0 = g.irc[jc - 1];
    if (g.nrc[jc - 1] <= 0 || c0 > nout) continue;
    const int nc = std::min(g.nrc[jc - 1], nout - c0 + 1);
    for (int ir = 1; ir <= g.rows(); ++ir) {
      if (g.owns(ir, jc))
        std::copy(vl.data(), vl.data() + static_cast<std::size_t>(nx) * nc, buf.data());
      mp::mp_bcast(std::span<T>(buf.data(), static_cast<std::size_t>(nx) * nc), g.rank(ir, jc),
                   grid_parent());
      kind.rotate(nc, g.nrc[ir - 1], column(src, g.irc[ir - 1], kind.kdmx), buf.data(), nx,
                  ir == 1 ? 0.0 : 1.0, column(dst, c0, kind.kdmx));
    }
  }
}

}  // namespace sorvane::subspace
