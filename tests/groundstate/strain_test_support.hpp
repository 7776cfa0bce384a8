// Strain finite differences for the stress tests: a cell strained as a'_v = (1 + e) a_v with a
// single entry e(i, j) = eps (rotations do not change an energy, so this measures the symmetric
// stress), dense grids that keep the FFT sizes of the unstrained cell, fields given in crystal
// coordinates, and the derivative -dE/de(i, j)/omega by a fourth-order central difference.
#pragma once

#include <mpi.h>

#include <array>
#include <cmath>
#include <functional>

#include "fft/fft_base.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "potentials_test_grid.hpp"

namespace straintest {

using namespace sorvane;
using potgrid::cell_vectors;
using potgrid::vec3;

// a strained by e(i, j) = eps (i, j from 1).
inline cell_vectors strained(const cell_vectors& a, int i, int j, double eps) {
  cell_vectors s = a;
  for (int v = 0; v < 3; ++v) s[v][i - 1] += eps * a[v][j - 1];
  return s;
}

// Dense (and equal smooth) layout and G vectors of the cell over comm, with the FFT sizes nr
// when they are given (all nonzero); shells by gshells.
struct fixed_grid {
  std::array<int, 3> nr{};
  fixed_grid(double alat, const cell_vectors& a, double ecutrho, bool gamma, MPI_Comm comm,
             std::array<int, 3> sizes = {0, 0, 0}) {
    potgrid::grid::release();
    potgrid::set_cell(alat, a);
    control_flags::gamma_only = gamma;
    mp_images::image_comm = comm;
    mp_images::nproc_image = potgrid::size_of(comm);
    mp_images::image_rank = potgrid::rank_of(comm);
    mp_bands::bgrp_comm = comm;
    mp_bands::bgrp_rank = potgrid::rank_of(comm);
    const double gcutm = ecutrho / cell_base::tpiba2;
    auto& dense = fft_base::dfft_dense;
    auto& smooth = fft_base::dffts;
    dense = {};
    smooth = {};
    dense.nr1 = smooth.nr1 = sizes[0];
    dense.nr2 = smooth.nr2 = sizes[1];
    dense.nr3 = smooth.nr3 = sizes[2];
    realspace_grid_init(dense, cell_base::at.view(), cell_base::bg.view(), gcutm);
    realspace_grid_init(smooth, cell_base::at.view(), cell_base::bg.view(), gcutm);
    int ngw = 0, ngm = 0, ngs = 0;
    stick_set::pstickset(gamma, cell_base::bg, gcutm, gcutm / 4, gcutm, dense, smooth, ngw, ngm,
                         ngs, potgrid::rank_of(comm), 0, potgrid::size_of(comm), comm, 1, false, 6);
    gvect::gcutm = gcutm;
    gvecs::gcut_smooth = gcutm;
    gvect::gvect_init(ngm, comm);
    gvecs::gvecs_init(ngs, comm);
    ggen(gamma, cell_base::at.view(), cell_base::bg.view());
    gvect::gshells(false);
    nr = {dense.nr1, dense.nr2, dense.nr3};
  }
  ~fixed_grid() {
    potgrid::grid::release();
    control_flags::gamma_only = false;
  }
  fixed_grid(const fixed_grid&) = delete;
  fixed_grid& operator=(const fixed_grid&) = delete;

  // Crystal coordinates of local point r (1-based).
  static vec3 crystal(int r) {
    const auto& f = fft_base::dfft_dense;
    const int i = (r - 1) % f.nr1x, j = ((r - 1) / f.nr1x) % f.nr2x;
    const int k = (r - 1) / f.plane_size + f.plane_offset(f.my_rank + 1);
    return {double(i) / f.nr1, double(j) / f.nr2, double(k) / f.nr3};
  }
  static int npoints() { return potgrid::grid::npoints(); }
};

// -(1/omega0) dE/de(i, j) at e = 0, with energy(a) the energy of the cell a; h the step.
inline double fd_stress(const cell_vectors& a0, double omega0, int i, int j, double h,
                        const std::function<double(const cell_vectors&)>& energy) {
  const double ep1 = energy(strained(a0, i, j, h)), em1 = energy(strained(a0, i, j, -h));
  const double ep2 = energy(strained(a0, i, j, 2 * h)), em2 = energy(strained(a0, i, j, -2 * h));
  const double dedh = (8.0 * (ep1 - em1) - (ep2 - em2)) / (12.0 * h);
  return -dedh / omega0;
}

}  // namespace straintest
