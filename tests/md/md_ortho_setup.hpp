// Shared by the constraint tests: the ortho grid of p x p processes in every band group, the
// descriptors of each spin's multiplier blocks on it, every global state on every process, and
// the S-overlap <c_i|S|c_j> of all states summed directly over the half sphere (weight 1 at
// G = 0, 2 elsewhere) with projections formed from vkb here.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <vector>

#include "linalg/distools.hpp"
#include "md/ortho/ortho_probes.hpp"
#include "runtime/mp_diag.hpp"
#include "tests/md/md_electron_setup.hpp"

namespace mdortho {

using namespace mdel;

// A p x p grid inside every band group (p = 0: the largest square).
inline void ortho_grid(int p) {
  static bool started = false;
  if (!started) {
    mp_diag::mp_start_diag(1, mp_bands::bgrp_comm, mp_bands::nbgrp, mp_bands::bgrp_index);
    started = true;
  }
  int np = 1;
  MPI_Comm_size(mp_bands::bgrp_comm, &np);
  if (p <= 0) p = int(std::sqrt(np + 0.1));
  mp_diag::init_ortho_group(p * p, mp_bands::bgrp_comm, mp_bands::nbgrp, mp_bands::bgrp_index);
  orthogonalize_base::ortho_diag_parallel = true;
}

inline std::vector<la_descriptor> descriptors() {
  std::vector<la_descriptor> d(std::size_t(eb::nspin));
  for (int s = 0; s < eb::nspin; ++s)
    descla_init(d[std::size_t(s)], eb::nupdwn[s], eb::nudx, mp_diag::grid_dims,
                mp_diag::grid_coords, mp_diag::grid_comm, mp_diag::grid_context, mp_diag::in_grid);
  return d;
}

inline int nblk_of(const std::vector<la_descriptor>& d) {
  int n = 1;
  for (const auto& x : d)
    if (x.active > 0) n = std::max(n, x.nrcx);
  return n;
}

// Columns 1 .. nbsp: every global state, from the band group that holds it.
inline farray<cplx, 2> global_states(const farray<cplx, 2>& c) {
  const int ngw = gvecw::ngw;
  farray<cplx, 2> g(std::max(ngw, 1), std::max(eb::nbsp, 1));
  for (int j = 1; j <= eb::nbsp; ++j) {
    const int l = eb::ibgrp_g2l(j);
    if (l > 0)
      for (int k = 1; k <= ngw; ++k) g(k, j) = c(k, l);
  }
  if (mp_bands::nbgrp > 1)
    MPI_Allreduce(MPI_IN_PLACE, g.data(), int(2 * g.size()), MPI_DOUBLE, MPI_SUM,
                  mp_bands::bgrp_cross_comm);
  return g;
}

// <beta_row|c_j> of all global states.
inline farray<double, 2> direct_projections(const erun& r, const farray<cplx, 2>& cg) {
  const int ngw = gvecw::ngw;
  farray<double, 2> b(std::max(uspp::nkb, 1), std::max(eb::nbsp, 1));
  for (int j = 1; j <= eb::nbsp; ++j)
    for (int row = 1; row <= uspp::nkb; ++row) {
      double s = 0.0;
      for (int g = 1; g <= ngw; ++g)
        s +=
            (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(r.vkb(g, row)) * cg(g, j)).real();
      b(row, j) = s;
    }
  MPI_Allreduce(MPI_IN_PLACE, b.data(), int(b.size()), MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  return b;
}

// <c_i|S|c_j> of all global states (nbsp x nbsp), every species' qq included.
inline farray<double, 2> s_overlap(const erun& r, const farray<cplx, 2>& cg) {
  const int ngw = gvecw::ngw, n = eb::nbsp;
  farray<double, 2> o(std::max(n, 1), std::max(n, 1));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      double s = 0.0;
      for (int g = 1; g <= ngw; ++g)
        s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(cg(g, i)) * cg(g, j)).real();
      o(i, j) = s;
    }
  MPI_Allreduce(MPI_IN_PLACE, o.data(), int(o.size()), MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  const auto b = direct_projections(r, cg);
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
          const double q = uspp::qq(iv, jv, is);
          if (q == 0.0) continue;
          const int ri = cp_uspp::proj_row(is, iv, ia), rj = cp_uspp::proj_row(is, jv, ia);
          for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) o(i, j) += q * b(ri, i) * b(rj, j);
        }
  return o;
}

// max |<c_i|S|c_j> - delta_ij| over the pairs of the same spin.
inline double orthonormality_error(const farray<double, 2>& o) {
  double e = 0.0;
  for (int j = 1; j <= eb::nbsp; ++j)
    for (int i = 1; i <= eb::nbsp; ++i)
      if (eb::ispin(i) == eb::ispin(j)) e = std::max(e, std::abs(o(i, j) - (i == j ? 1.0 : 0.0)));
  return e;
}

// A perturbation of state j at a plane wave (real at G = 0), the same on every layout.
inline cplx perturbation(int j, int g) {
  return coefficient(j + 50, gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g), 0.0);
}

}  // namespace mdortho
