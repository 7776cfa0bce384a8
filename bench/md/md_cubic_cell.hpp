// The cubic cell of the molecular-dynamics benches: cell records, the dense and smooth grids
// (the same cut-off), sticks over MPI_COMM_WORLD with ntg task groups, the G vectors, and the
// wave set (gvecw::ngw and its kinetic factors g2kin, in tpiba^2). Returns the local ngw.
#pragma once

#include <mpi.h>

#include <algorithm>

#include "fft/fft_base.hpp"
#include "fft/stick_set.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "structure/cell_base.hpp"

namespace bench {

inline int md_cubic_cell(double alat, double ecutwfc, double ecutrho, int ntg) {
  using namespace sorvane;
  int rank = 0, nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  const double tpiba = 2 * 3.141592653589793 / alat, tpiba2 = tpiba * tpiba;
  cell_base::alat = alat;
  cell_base::tpiba = tpiba;
  cell_base::tpiba2 = tpiba2;
  cell_base::omega = alat * alat * alat;
  farray<double, 2> at(3, 3), bg(3, 3);
  for (int i = 1; i <= 3; ++i) at(i, i) = bg(i, i) = 1.0;
  const double gcutm = ecutrho / tpiba2, gcutw = ecutwfc / tpiba2;
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  dense = {};
  smooth = {};
  realspace_grid_init(dense, at.view(), bg.view(), gcutm);
  realspace_grid_init(smooth, at.view(), bg.view(), gcutm);
  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset(true, bg, gcutm, gcutw, gcutm, dense, smooth, ngw, ngm, ngs, rank, 0, nproc,
                       MPI_COMM_WORLD, ntg, false, 6);
  gvect::gcutm = gcutm;
  gvecs::gcut_smooth = gcutm;
  gvect::gvect_init(ngm, MPI_COMM_WORLD);
  gvecs::gvecs_init(ngs, MPI_COMM_WORLD);
  ggen(true, at.view(), bg.view());
  ngw = 0;
  while (ngw < gvect::ngm && gvect::gg(ngw + 1) <= gcutw * (1 + 1e-10)) ++ngw;
  gvecw::ngw = ngw;
  gvecw::g2kin.deallocate();
  gvecw::g2kin.allocate(std::max(ngw, 1));
  for (int g = 1; g <= ngw; ++g) gvecw::g2kin(g) = gvect::gg(g);
  return ngw;
}

}  // namespace bench
