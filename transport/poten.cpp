/*
 * Turns the ground state's local potential into in-plane Fourier components that are constant
 * inside each slab. poten builds one real potential component per pass from the planes this
 * process owns, gathers and broadcasts the whole grid, strips its padding and hands it to
 * slab_values. There a three-dimensional transform supplies the right-hand sides, and a linear
 * system built from the slab boundaries alone returns the slab values in place. In noncollinear
 * runs the four components first sit in the four spin slots and are combined into the 2 x 2 matrix
 * after the last pass.
 */
#include "transport/poten.hpp"

#include <lapacke.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_scalar.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/scf_state.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_poten {

using cplx = std::complex<double>;

namespace {

// FFT frequency of the 1-based index i on an axis of n points.
int frequency(int i, int n) { return i - 1 <= n / 2 ? i - 1 : i - 1 - n; }

}  // namespace

// Solves A x = b, where b holds the z coefficients of the true potential for one in-plane
// component. A depends on neither ix nor iy, so one factorization serves all nrx*nry columns. The
// solution overwrites b in out, whose storage must therefore be contiguous with nrz rows. allv
// must hold at least nr1*nr2*nr3 values.
void slab_values(std::span<const double> allv, const dense_grid& grid, int nrx, int nry, int nrz,
                 fview<const double, 1> z, double length, double bg33, fview<cplx, 2> out) {
  constexpr double tpi = 2.0 * std::numbers::pi;
  const int nr1 = grid.nr1, nr2 = grid.nr2, nr3 = grid.nr3;
  // A(k, i): the k-th z frequency of slab i's indicator function, over the cell length.
  std::vector<cplx> a(static_cast<std::size_t>(nrz) * nrz);
  for (int k = 1; k <= nrz; ++k) {
    const double gz = frequency(k, nrz) * bg33;
    for (int i = 1; i <= nrz; ++i) {
      cplx& aki = a[(k - 1) + static_cast<std::size_t>(i - 1) * nrz];
      // The zero frequency needs the limit of the other branch, which would divide by zero. With
      // boundaries 0, 0.5, 1, length 1 and bg33 = 1, row k = 1 is (0.5, 0.5) and row k = 2 is
      // (-i/pi, i/pi).
      if (std::abs(gz) <= 1.0e-8) {
        aki = (z(i + 1) - z(i)) / length;
      } else {
        const double theta = tpi * gz * (z(i + 1) - z(i));
        const double phi = tpi * gz * z(i);
        aki = std::exp(cplx(0.0, -phi)) * cplx(std::sin(theta), std::cos(theta) - 1.0) /
              (tpi * gz * length);
      }
    }
  }
  std::vector<cplx> aux(allv.begin(), allv.begin() + static_cast<long>(nr1) * nr2 * nr3);
  fft_scalar::cfft3d(aux, nr1, nr2, nr3, nr1, nr2, nr3, -1);
  out.fill(cplx{});
  for (int iy = 1; iy <= nry; ++iy) {
    // Negative frequencies sit at the end of both axes, so they shift by the difference in size:
    // with nry = 4 and nr2 = 10, iy = 3 stays 3 while iy = 4 (frequency -1) reads jd = 10.
    const int jd = iy - 1 <= nry / 2 ? iy : iy + nr2 - nry;
    for (int ix = 1; ix <= nrx; ++ix) {
      const int id = ix - 1 <= nrx / 2 ? ix : ix + nr1 - nrx;
      const int ixy = ix + (iy - 1) * nrx;
      for (int k = 1; k <= nrz; ++k) {
        const int m = frequency(k, nrz);
        // With more slabs than dense planes, some frequencies do not exist on the dense grid and
        // keep the zero right-hand side set above. For nr3 = 8 the range kept is -3..4.
        if (m < -(nr3 - 1) / 2 || m > nr3 / 2) continue;
        const int kd = m >= 0 ? m + 1 : m + 1 + nr3;
        out(k, ixy) = aux[(id - 1) + static_cast<std::size_t>(jd - 1) * nr1 +
                          static_cast<std::size_t>(kd - 1) * nr1 * nr2];
      }
    }
  }
  std::vector<lapack_int> ipiv(nrz);
  const int info = LAPACKE_zgesv(
      LAPACK_COL_MAJOR, nrz, nrx * nry, reinterpret_cast<lapack_complex_double*>(a.data()), nrz,
      ipiv.data(), reinterpret_cast<lapack_complex_double*>(out.data()), nrz);
  errore("poten", "info different from zero", std::abs(info));
}

void poten(farray<cplx, 4>& vppot, int nrz, fview<const double, 1> z) {
  start_clock("poten");
  namespace cs = cond_state;
  const auto& dense = fft_base::dfft_dense;
  const int nrx = cs::nrx, nry = cs::nry, npol = noncollin_module::npol;
  const bool noncolin = noncollin_module::noncolin;
  const int nnr = dense.nnr;
  const std::size_t whole = static_cast<std::size_t>(dense.plane_size) * dense.nr3;
  std::vector<double> auxr(std::max(nnr, 1)), allv(std::max<std::size_t>(whole, 1));
  std::vector<double> unpadded(static_cast<std::size_t>(dense.nr1) * dense.nr2 * dense.nr3);
  const auto& vltot = local_potential::vltot;
  const auto& vr = scf_state::v.r_space;
  vppot.fill(cplx{});
  const int ncomp = noncolin ? 4 : 1;
  // Spin slots used as scratch space for the potential (1,1) and the three field components (1,2),
  // (2,1), (2,2) until the matrix is formed. A collinear run uses the first slot alone.
  const int place[4][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  for (int ip = 1; ip <= ncomp; ++ip) {
    for (int ir = 1; ir <= nnr; ++ir) {
      if (!noncolin)
        auxr[ir - 1] = vltot(ir) + vr(ir, cs::iofspin);
      else
        auxr[ir - 1] = ip == 1 ? vltot(ir) + vr(ir, 1) : vr(ir, ip);
    }
    scatter_mod::gather_real_grid(dense, auxr, allv);
    mp::mp_bcast(allv, dense.root_rank, dense.layout_comm);
    // The gathered planes carry the leading dimensions: keep the nr1 x nr2 points of each.
    for (int k = 0; k < dense.nr3; ++k)
      for (int j = 0; j < dense.nr2; ++j)
        for (int i = 0; i < dense.nr1; ++i)
          unpadded[i + static_cast<std::size_t>(j) * dense.nr1 +
                   static_cast<std::size_t>(k) * dense.nr1 * dense.nr2] =
              allv[i + static_cast<std::size_t>(j) * dense.nr1x +
                   static_cast<std::size_t>(k) * dense.plane_size];
    const int is = place[ip - 1][0], js = place[ip - 1][1];
    slab_values(unpadded, {dense.nr1, dense.nr2, dense.nr3}, nrx, nry, nrz, z, cell_base::at(3, 3),
                cell_base::bg(3, 3), fview<cplx, 2>(&vppot(1, 1, is, js), nrz, nrx * nry));
  }
  if (noncolin) {
    // The copy is needed because the results overwrite their own inputs: writing slot (1,1) would
    // destroy the v that slot (2,2) still needs.
    const farray<cplx, 4> vppot0 = vppot;
    const cplx im(0.0, 1.0);
    for (int ixy = 1; ixy <= nrx * nry; ++ixy)
      for (int k = 1; k <= nrz; ++k) {
        const cplx v = vppot0(k, ixy, 1, 1), bx = vppot0(k, ixy, 1, 2);
        const cplx by = vppot0(k, ixy, 2, 1), bz = vppot0(k, ixy, 2, 2);
        vppot(k, ixy, 1, 1) = v + bz;
        vppot(k, ixy, 1, 2) = bx - im * by;
        vppot(k, ixy, 2, 1) = bx + im * by;
        vppot(k, ixy, 2, 2) = v - bz;
      }
  }
  (void)npol;
  stop_clock("poten");
}

}  // namespace sorvane::cond_poten
