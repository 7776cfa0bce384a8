// A cell, its dense and smooth FFT layouts and G vectors over a communicator, set up the way a
// run sets them up (cell_base, grid sizes from the cut-off, sticks, ggen), with the band group
// equal to that communicator; and helpers for fields on the local grid points.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "groundstate/density/scf.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/farray.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace potgrid {

using namespace sorvane;
using cplx = std::complex<double>;
using vec3 = std::array<double, 3>;
using cell_vectors = std::array<vec3, 3>;  // a1, a2, a3 in units of alat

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

// The functional of the run, set from a name in a fresh registry.
inline void use_functional(const std::string& name) {
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
  funct::exx_fraction = funct::screening_parameter = funct::gau_parameter = 0.0;
  funct::exx_started = false;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
  funct::set_dft_from_name(name);
}

// cell_base from alat (bohr) and the lattice vectors (alat).
inline void set_cell(double alat, const cell_vectors& a) {
  cell_base::alat = alat;
  for (int v = 1; v <= 3; ++v)
    for (int i = 1; i <= 3; ++i) cell_base::at(i, v) = a[v - 1][i - 1];
  auto A = [&](int i, int j) { return cell_base::at(i, j); };
  const double det = A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) -
                     A(1, 2) * (A(2, 1) * A(3, 3) - A(3, 1) * A(2, 3)) +
                     A(1, 3) * (A(2, 1) * A(3, 2) - A(3, 1) * A(2, 2));
  for (int j = 1; j <= 3; ++j) {
    const int k = j % 3 + 1, m = k % 3 + 1;
    cell_base::bg(1, j) = (A(2, k) * A(3, m) - A(3, k) * A(2, m)) / det;
    cell_base::bg(2, j) = (A(3, k) * A(1, m) - A(1, k) * A(3, m)) / det;
    cell_base::bg(3, j) = (A(1, k) * A(2, m) - A(2, k) * A(1, m)) / det;
  }
  cell_base::omega = std::abs(det) * alat * alat * alat;
  cell_base::tpiba = 2.0 * std::numbers::pi / alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
}

// The grid of one test: built on construction, released on destruction.
struct grid {
  MPI_Comm comm;
  grid(double alat, const cell_vectors& a, double ecutrho, bool gamma, MPI_Comm comm_)
      : comm(comm_) {
    release();
    set_cell(alat, a);
    control_flags::gamma_only = gamma;
    mp_images::image_comm = comm;
    mp_images::nproc_image = size_of(comm);
    mp_images::image_rank = rank_of(comm);
    mp_bands::bgrp_comm = comm;
    const double gcutm = ecutrho / cell_base::tpiba2;
    auto& dense = fft_base::dfft_dense;
    auto& smooth = fft_base::dffts;
    dense = {};
    smooth = {};
    realspace_grid_init(dense, cell_base::at.view(), cell_base::bg.view(), gcutm);
    realspace_grid_init(smooth, cell_base::at.view(), cell_base::bg.view(), gcutm);
    int ngw = 0, ngm = 0, ngs = 0;
    stick_set::pstickset(gamma, cell_base::bg, gcutm, gcutm / 4, gcutm, dense, smooth, ngw, ngm,
                         ngs, rank_of(comm), 0, size_of(comm), comm, 1, false, 6);
    gvect::gcutm = gcutm;
    gvecs::gcut_smooth = gcutm;
    gvect::gvect_init(ngm, comm);
    gvecs::gvecs_init(ngs, comm);
    ggen(gamma, cell_base::at.view(), cell_base::bg.view());
  }
  ~grid() {
    release();
    control_flags::gamma_only = false;
  }
  grid(const grid&) = delete;
  grid& operator=(const grid&) = delete;

  static void release() {
    gvect::deallocate_gvect();
    gvecs::deallocate_gvecs();
    gvect::gshell_sq_own.deallocate();
    gvect::gshell_sq = {};
    fft_types::fft_dlay_deallocate(fft_base::dfft_dense);
    fft_types::fft_dlay_deallocate(fft_base::dffts);
    stick_base::sticks_deallocate();
  }

  static const fft_types::fft_dlay_descriptor& d() { return fft_base::dfft_dense; }
  static int nnr() { return d().nnr; }
  // Points of this process that lie on the grid (the rest of nnr is padding).
  static int npoints() { return d().plane_size * d().my_npp; }
  static double dv() { return cell_base::omega / (double(d().nr1) * d().nr2 * d().nr3); }

  // Cartesian position (bohr) of local point r (1-based, r <= npoints()).
  static vec3 position(int r) {
    const auto& f = d();
    const int i = (r - 1) % f.nr1x, j = ((r - 1) / f.nr1x) % f.nr2x;
    const int k = (r - 1) / f.plane_size + f.plane_offset(f.my_rank + 1);
    const double s[3] = {double(i) / f.nr1, double(j) / f.nr2, double(k) / f.nr3};
    vec3 x{};
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 3; ++v) x[c] += cell_base::at(c + 1, v + 1) * s[v] * cell_base::alat;
    return x;
  }

  // A real field of the points (zero on the padding).
  static farray<double, 1> field(const std::function<double(const vec3&)>& f) {
    farray<double, 1> a(nnr());
    for (int r = 1; r <= npoints(); ++r) a(r) = f(position(r));
    return a;
  }

  // Sum over the points of all processes, times the volume of one point.
  double integral(const std::function<double(int)>& f) const {
    double s = 0;
    for (int r = 1; r <= npoints(); ++r) s += f(r);
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, comm);
    return s * dv();
  }

  // Fourier coefficients at this process's G vectors of a real field.
  static void to_g(fview<const double, 1> a, fview<cplx, 1> ag) {
    std::vector<cplx> aux(static_cast<std::size_t>(nnr()));
    for (int r = 1; r <= nnr(); ++r) aux[r - 1] = a(r);
    fwfft_x("Dense", std::span<cplx>(aux), d());
    for (int ig = 1; ig <= gvect::ngm; ++ig) ag(ig) = aux[gvect::nl(ig) - 1];
  }

  // A density record of nspin components from real fields, g_space consistent with r_space.
  static scf::scf_type density(const std::vector<farray<double, 1>>& comps,
                               const std::vector<farray<double, 1>>& kin = {}) {
    const int ns = static_cast<int>(comps.size());
    scf::scf_type rho;
    rho.r_space.allocate(nnr(), ns);
    rho.g_space.allocate(std::max(gvect::ngm, 1), ns);
    rho.kin_r_space.allocate(kin.empty() ? 1 : nnr(), kin.empty() ? 1 : ns);
    rho.kin_g_space.allocate(1, 1);
    for (int is = 1; is <= ns; ++is) {
      for (int r = 1; r <= nnr(); ++r) rho.r_space(r, is) = comps[is - 1](r);
      to_g(rho.r_space.column(is), rho.g_space.column(is));
      if (!kin.empty())
        for (int r = 1; r <= nnr(); ++r) rho.kin_r_space(r, is) = kin[is - 1](r);
    }
    return rho;
  }
};

}  // namespace potgrid
