// Shared by the plane-wave basis tests: a basis built the way a run builds it (grid sizes from
// the cutoff, the stick layouts, the counts, ggen) over a communicator, and the G vectors of a
// sphere listed by brute force.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/sphere_cutoff.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/farray.hpp"
#include "runtime/mp_images.hpp"

namespace basistest {

using namespace sorvane;
using triple = std::array<int, 3>;

inline int rank_of(MPI_Comm c) {
  int r = 0;
  MPI_Comm_rank(c, &r);
  return r;
}
inline int size_of(MPI_Comm c) {
  int n = 1;
  MPI_Comm_size(c, &n);
  return n;
}

// Lattice vectors (columns, alat units) and their reciprocal vectors bg = at^-T.
struct lattice {
  farray<double, 2> at{3, 3}, bg{3, 3};
};

inline lattice lattice_of(const std::array<std::array<double, 3>, 3>& a) {
  lattice l;
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) l.at(i + 1, v + 1) = a[v][i];
  auto A = [&](int i, int j) { return l.at(i, j); };
  const double det = A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) -
                     A(1, 2) * (A(2, 1) * A(3, 3) - A(3, 1) * A(2, 3)) +
                     A(1, 3) * (A(2, 1) * A(3, 2) - A(3, 1) * A(2, 2));
  // bg(:, j) = (a_k x a_l) / det, (j, k, l) cyclic.
  for (int j = 1; j <= 3; ++j) {
    const int k = j % 3 + 1, m = k % 3 + 1;
    l.bg(1, j) = (A(2, k) * A(3, m) - A(3, k) * A(2, m)) / det;
    l.bg(2, j) = (A(3, k) * A(1, m) - A(1, k) * A(3, m)) / det;
    l.bg(3, j) = (A(1, k) * A(2, m) - A(2, k) * A(1, m)) / det;
  }
  return l;
}

inline double squared_length(const farray<double, 2>& bg, const triple& m) {
  double s = 0;
  for (int c = 1; c <= 3; ++c) {
    const double t = m[0] * bg(c, 1) + m[1] * bg(c, 2) + m[2] * bg(c, 3);
    s += t * t;
  }
  return s;
}

struct gvector {
  triple m;
  double g2;
};

// Every G with |G|^2 <= gcut (within the shared allowance of fft_support::inside_cutoff, so
// that symmetry partners on the sphere are all in), by brute force over a box that surely holds the
// sphere, ordered by |G|^2 with lengths closer than 1e-8 in scan order (i, then j, then k
// ascending), those inside the smooth sphere gcuts (when given) first; gamma keeps the half space i
// > 0, or i = 0 and j > 0, or i = j = 0 and k >= 0.
inline std::vector<gvector> sphere(const lattice& l, double gcut, bool gamma = false,
                                   double gcuts = -1.0) {
  int box[3];
  for (int d = 1; d <= 3; ++d) {
    const double len =
        std::sqrt(l.at(1, d) * l.at(1, d) + l.at(2, d) * l.at(2, d) + l.at(3, d) * l.at(3, d));
    box[d - 1] = static_cast<int>(std::ceil(std::sqrt(gcut) * len)) + 2;
  }
  std::vector<gvector> v;
  for (int i = -box[0]; i <= box[0]; ++i)
    for (int j = -box[1]; j <= box[1]; ++j)
      for (int k = -box[2]; k <= box[2]; ++k) {
        if (gamma && (i < 0 || (i == 0 && (j < 0 || (j == 0 && k < 0))))) continue;
        const double g2 = squared_length(l.bg, {i, j, k});
        if (fft_support::inside_cutoff(g2, gcut)) v.push_back({{i, j, k}, g2});
      }
  std::stable_sort(v.begin(), v.end(),
                   [](const gvector& a, const gvector& b) { return a.g2 < b.g2 - 1e-8; });
  if (gcuts >= 0)
    std::stable_partition(v.begin(), v.end(), [&](const gvector& a) {
      return fft_support::inside_cutoff(a.g2, gcuts);
    });
  return v;
}

// A basis over comm: grid sizes from the cutoffs, layouts, counts and ggen (global sort, or the
// local sort over comm). Everything is released at the end.
struct basis {
  int ngw = 0, ngm = 0, ngs = 0;
  // dense_sizes: the dense grid as given in an input (zeros: computed from the cutoff).
  basis(const lattice& l, double gcutm, double gcuts, bool gamma, MPI_Comm comm,
        bool local_sort = false, std::array<int, 3> dense_sizes = {0, 0, 0}) {
    release();  // what a failed construction left behind
    mp_images::image_comm = comm;
    mp_images::nproc_image = size_of(comm);
    mp_images::image_rank = rank_of(comm);
    auto& dense = fft_base::dfft_dense;
    auto& smooth = fft_base::dffts;
    dense = {};
    smooth = {};
    dense.nr1 = dense_sizes[0];
    dense.nr2 = dense_sizes[1];
    dense.nr3 = dense_sizes[2];
    realspace_grid_init(dense, l.at.view(), l.bg.view(), gcutm);
    realspace_grid_init(smooth, l.at.view(), l.bg.view(), gcuts);
    stick_set::pstickset(gamma, l.bg, gcutm, gcuts / 4, gcuts, dense, smooth, ngw, ngm, ngs,
                         rank_of(comm), 0, size_of(comm), comm, 1, false, 6);
    gvect::gcutm = gcutm;
    gvecs::gcut_smooth = gcuts;
    gvect::gvect_init(ngm, comm);
    gvecs::gvecs_init(ngs, comm);
    if (local_sort)
      ggen(gamma, l.at.view(), l.bg.view(), comm, true);
    else
      ggen(gamma, l.at.view(), l.bg.view());
  }
  ~basis() { release(); }
  static void release() {
    gvect::deallocate_gvect();
    gvecs::deallocate_gvecs();
    gvect::gshell_sq_own.deallocate();
    gvect::gshell_sq = {};
    fft_types::fft_dlay_deallocate(fft_base::dfft_dense);
    fft_types::fft_dlay_deallocate(fft_base::dffts);
    stick_base::sticks_deallocate();
  }
  basis(const basis&) = delete;
  basis& operator=(const basis&) = delete;
};

}  // namespace basistest
