// Shared by the response-density tests: the Hamiltonian model of tests/support with its
// k point loaded as the response k point 1 (k+q = k), packed pair indices, bands at k, their
// projections, and helpers that evaluate bands and projections by explicit sums over every
// process's plane waves, and that gather a grid field of the communicator into one global
// array (index i + nr1 (j + nr2 k)) so that runs on different layouts can be compared.
#pragma once

#include <mpi.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "tests/support/hamiltonian_model.hpp"

namespace rdtest {

using namespace sorvane;
using hamtest::cplx;

// The model on comm (one band group), nb bands of which nocc are occupied.
inline void load(const hamtest::model_options& o, int nb, int nocc) {
  hamtest::single_band_group(o.comm);
  hamtest::build_model(o);
  eqv::igkq = &kpoint_basis::igk;
  eqv::npw_kq = kpoint_basis::npw;
  band_set::nbnd = nb;
  qpoint::ikks.allocate(1);
  qpoint::ikks(1) = 1;
  control_lr::nbnd_occ(1) = nocc;
  const int nhm = std::max(uspp_param::nh_max, 1);
  uspp::ijtoh.allocate(nhm, nhm, 2);
  for (int nt = 1; nt <= 2; ++nt) {
    int p = 0;
    for (int i = 1; i <= uspp_param::nh(nt); ++i)
      for (int j = i; j <= uspp_param::nh(nt); ++j)
        uspp::ijtoh(i, j, nt) = uspp::ijtoh(j, i, nt) = ++p;
  }
  wavefunctions_module::evc = hamtest::make_bands(nb);
  phus::becp1.allocate(1);
  becmod::allocate_bec_type(uspp::nkb, nb, phus::becp1(1));
  becmod::calbec(kpoint_basis::npw, uspp::vkb.view(), wavefunctions_module::evc.view(),
                 phus::becp1(1), nb);
}

inline void unload() {
  if (phus::becp1.allocated()) {
    becmod::deallocate_bec_type(phus::becp1(1));
    phus::becp1.deallocate();
  }
  qpoint::ikks.deallocate();
  uspp::ijtoh.deallocate();
  wavefunctions_module::evc.deallocate();
  eqv::igkq = nullptr;
  eqv::npw_kq = 0;
  hamtest::release();
}

// Global grid indices (i, j, k from 0) of local point r of the smooth grid, or false on the
// padding.
inline bool grid_index(int r, int& i, int& j, int& k) {
  const auto& d = fft_base::dffts;
  if (r > d.plane_size * d.my_npp) return false;
  i = (r - 1) % d.nr1x;
  j = ((r - 1) / d.nr1x) % d.nr2x;
  k = (r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1);
  return i < d.nr1 && j < d.nr2;
}

// Component c (0-based) of band b of psi at grid point (i, j, k): the sum over the plane waves
// of every process of comm; those of k (kpoint_basis::igk, npw) or of another list.
inline std::vector<cplx> band_values(const farray<cplx, 2>& psi, int b, int c,
                                     const std::vector<std::array<int, 3>>& points, MPI_Comm comm,
                                     const farray<int, 1>* list = nullptr, int count = 0) {
  const auto& d = fft_base::dffts;
  const farray<int, 1>& l = list ? *list : kpoint_basis::igk;
  const int n = list ? count : kpoint_basis::npw;
  std::vector<cplx> v(points.size());
  for (std::size_t p = 0; p < points.size(); ++p) {
    cplx s = 0;
    for (int g = 1; g <= n; ++g) {
      const int ng = l(g);
      const std::array<int, 3> m = {gvect::mill(1, ng), gvect::mill(2, ng), gvect::mill(3, ng)};
      const double ph = 2 * std::numbers::pi *
                        (double(m[0]) * points[p][0] / d.nr1 + double(m[1]) * points[p][1] / d.nr2 +
                         double(m[2]) * points[p][2] / d.nr3);
      s += psi(g + c * kpoint_basis::npwx, b) * cplx(std::cos(ph), std::sin(ph));
    }
    v[p] = s;
  }
  MPI_Allreduce(MPI_IN_PLACE, v.data(), static_cast<int>(v.size()), MPI_C_DOUBLE_COMPLEX, MPI_SUM,
                comm);
  return v;
}

// <beta_i | psi_b component c> by an explicit sum over every process's plane waves.
inline cplx projection(const farray<cplx, 2>& psi, int i, int b, int c, MPI_Comm comm) {
  cplx s = 0;
  for (int g = 1; g <= kpoint_basis::npw; ++g)
    s += std::conj(uspp::vkb(g, i)) * psi(g + c * kpoint_basis::npwx, b);
  MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_C_DOUBLE_COMPLEX, MPI_SUM, comm);
  return s;
}

// Column of a smooth-grid field of comm as one global array (zero where no process has it).
inline std::vector<cplx> gather(const cplx* f, MPI_Comm comm) {
  const auto& d = fft_base::dffts;
  std::vector<cplx> all(static_cast<std::size_t>(d.nr1) * d.nr2 * d.nr3);
  int i, j, k;
  for (int r = 1; r <= d.nnr; ++r)
    if (grid_index(r, i, j, k))
      all[i + std::size_t(d.nr1) * (j + std::size_t(d.nr2) * k)] = f[r - 1];
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_C_DOUBLE_COMPLEX,
                MPI_SUM, comm);
  return all;
}

}  // namespace rdtest
