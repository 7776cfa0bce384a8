// Bands aligned to atomic states: band selection by atomic character, rotation of degenerate
// shells onto atomic wavefunctions, and the final order by atomic wavefunction.
#include "groundstate/density/new_evc.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/hpsort.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

constexpr double degeneracy_tol = 1.0e-4;  // Ry: bands closer than this form one shell

// proj(a, b) = <swfc(:, a) | evc(:, b)> over this process's npw plane waves (both spinor
// components, the second at row npwx + 1), summed over the band group. At Gamma the stored half
// sphere stands for the whole one: 2 Re of the sum, minus the G = 0 term once.
void projections(int npw, int natw, int nbnd, const farray<cplx, 2>& swfc,
                 const farray<cplx, 2>& evc, farray<cplx, 2>& proj) {
  const cplx one = 1.0, zero = 0.0;
  const int npol = noncollin_module::noncolin ? noncollin_module::npol : 1;
  const long npwx = kpoint_basis::npwx;
  const int lds = static_cast<int>(swfc.extent(1)), lde = static_cast<int>(evc.extent(1));
  proj.fill(cplx{});
  for (int c = 0; c < npol; ++c)
    if (npw > 0)
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, natw, nbnd, npw, &one,
                  swfc.data() + c * npwx, lds, evc.data() + c * npwx, lde, c == 0 ? &zero : &one,
                  proj.data(), static_cast<int>(proj.extent(1)));
  if (control_flags::gamma_only) {
    const bool has_g0 = gvect::first_nonzero_g == 2 && npw > 0;
    for (int b = 1; b <= nbnd; ++b)
      for (int a = 1; a <= natw; ++a) {
        const cplx p0 = has_g0 ? std::conj(swfc(1, a)) * evc(1, b) : cplx{};
        proj(a, b) = cplx(2.0 * proj(a, b).real() - p0.real(), -p0.imag());
      }
  }
  mp::mp_sum(proj, mp_bands::bgrp_comm);
}

void swap_columns(farray<cplx, 2>& m, int i, int j) {
  std::swap_ranges(&m(1, i), &m(1, i) + m.extent(1), &m(1, j));
}

// Indices 1..n ordered by decreasing key (ties in index order).
void order_decreasing(int n, farray<double, 1>& key, farray<int, 1>& ind) {
  for (int i = 1; i <= n; ++i) key(i) = -key(i);
  ind(1) = 0;
  hpsort(n, key.view(), ind.view());
}

void print_projections(int nbnd, int natw, int ik, const farray<cplx, 2>& proj) {
  const int out = io_roles.out_unit;
  std::vector<double> moduli(static_cast<std::size_t>(natw));
  for (int b = 1; b <= nbnd; ++b) {
    listio::writel(out, "bands ", b, band_set::et(b, ik) * rytoev);
    for (int a = 1; a <= natw; ++a) moduli[static_cast<std::size_t>(a - 1)] = std::abs(proj(a, b));
    edit::writef(out, "(8f9.4)", std::span<const double>(moduli));
  }
}

// Makes the first natw band positions hold the natw bands of largest atomic character,
// swapping each band that lies beyond them with one of the first natw that is less atomic.
void select_atomic_bands(int ik, int nbnd, int natw, farray<cplx, 2>& evc, farray<cplx, 2>& proj,
                         farray<double, 1>& key, farray<int, 1>& ind) {
  for (int b = 1; b <= nbnd; ++b) {
    double s = 0.0;
    for (int a = 1; a <= natw; ++a) s += std::abs(proj(a, b));
    key(b) = s;
  }
  order_decreasing(nbnd, key, ind);
  int j = natw;
  for (int i = 1; i <= natw; ++i) {
    if (ind(i) <= natw) continue;
    do ++j;
    while (j <= nbnd && ind(j) > natw);
    if (j > nbnd) break;
    const int b1 = ind(i), b2 = ind(j);
    swap_columns(evc, b1, b2);
    swap_columns(proj, b1, b2);
    std::swap(band_set::et(b1, ik), band_set::et(b2, ik));
  }
}

// The bands s..s+n-1 replaced by the combinations X of them that match the assigned atomic
// wavefunctions: A(i, j) = proj(a_i, s + j - 1), X = A^-1 with orthonormalized columns.
void rotate_group(int s, int n, const farray<int, 1>& assigned, farray<cplx, 2>& evc,
                  farray<cplx, 2>& proj, farray<cplx, 2>& Astore, farray<cplx, 2>& Xstore,
                  farray<lapack_int, 1>& ipiv, farray<cplx, 2>& work) {
  // n x n blocks at the start of the natw x natw work arrays.
  fview<cplx, 2> A(Astore.data(), n, n), X(Xstore.data(), n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      A(i, j) = proj(assigned(i), s + j - 1);
      X(i, j) = i == j ? 1.0 : 0.0;
    }
  auto* a = reinterpret_cast<lapack_complex_double*>(A.data());
  // An exactly zero pivot would turn the bands into infinities and NaN.
  lapack_int info = LAPACKE_zgetrf(LAPACK_COL_MAJOR, n, n, a, n, ipiv.data());
  if (info != 0)
    errore("new_evc", "projections of degenerate bands on their atomic wavefunctions are singular",
           s);
  info = LAPACKE_zgetrs(LAPACK_COL_MAJOR, 'N', n, n, a, n, ipiv.data(),
                        reinterpret_cast<lapack_complex_double*>(X.data()), n);
  if (info != 0) errore("new_evc", "cannot solve for the rotation of degenerate bands", s);
  orthogonalize_vects(n, X);

  const cplx one = 1.0, zero = 0.0;
  const long rows = evc.extent(1);
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), n, n, &one,
              &evc(1, s), static_cast<int>(rows), X.data(), n, &zero, work.data(),
              static_cast<int>(rows));
  std::copy_n(work.data(), rows * n, &evc(1, s));
  const int natw = static_cast<int>(proj.extent(1));
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, natw, n, n, &one, &proj(1, s), natw,
              X.data(), n, &zero, work.data(), natw);
  std::copy_n(work.data(), long(natw) * n, &proj(1, s));
}

}  // namespace

void orthogonalize_vects(int n, fview<cplx, 2> v) {
  const long rows = v.extent(1);
  auto norm2 = [&](int j) {
    double s = 0.0;
    for (long r = 1; r <= rows; ++r) s += std::norm(v(r, j));
    return s;
  };
  // Column j divided by its norm; a zero norm would give NaN.
  auto normalize = [&](int j) {
    const double s = norm2(j);
    if (!(s > 0.0)) errore("orthogonalize_vects", "linearly dependent vectors", j);
    const double inv = 1.0 / std::sqrt(s);
    for (long r = 1; r <= rows; ++r) v(r, j) *= inv;
  };
  if (n < 1) return;
  normalize(1);
  for (int j = 2; j <= n; ++j) {
    for (int i = j - 1; i >= 1; --i) {
      cplx c = 0.0;
      for (long r = 1; r <= rows; ++r) c += std::conj(v(r, i)) * v(r, j);
      for (long r = 1; r <= rows; ++r) v(r, j) -= c * v(r, i);
    }
    normalize(j);
  }
}

void new_evc() {
  const int nbnd = band_set::nbnd, natw = band_set::natomwfc, nks = kpoint_set::nks;
  if (nbnd < natw) {
    edit::writef(io_roles.out_unit, "(5x,\"natomwfc=\", i5, \" nbnd=\",i5)", natw, nbnd);
    errore("new_evc", "increase nbnd", 1);
  }
  if (natw < 1) return;
  start_clock("new_evc");
  const long rows = long(kpoint_basis::npwx) * noncollin_module::npol;
  auto& evc = wavefunctions_module::evc;
  if (evc.extent(1) < rows || evc.extent(2) < nbnd)
    errore("new_evc", "the bands are smaller than the plane-wave basis", 1);
  auto& swfc = basis::swfcatom;
  if (swfc.extent(1) != rows || swfc.extent(2) != natw) swfc.allocate(rows, natw);
  const auto& sat = work_buffers::satwfc;
  const auto& wfc = work_buffers::wfc;

  farray<cplx, 2> proj(natw, nbnd);
  farray<double, 1> key(nbnd), et_new(natw);
  farray<int, 1> ind(nbnd), group_start(nbnd), group_size(nbnd), assigned(natw);
  std::vector<bool> taken(static_cast<std::size_t>(natw));
  farray<cplx, 2> A(natw, natw), X(natw, natw), work(std::max(evc.extent(1), long(natw)), natw);
  farray<cplx, 2> reordered(evc.extent(1), natw);
  farray<lapack_int, 1> ipiv(natw);

  for (int ik = 1; ik <= nks; ++ik) {
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
    const int npw = kpoint_set::ngk(ik);
    if (nks > 1)
      buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), wfc.nword, wfc.unit, ik);
    buffers::get_buffer(std::span<cplx>(swfc.data(), swfc.size()), sat.nword, sat.unit, ik);

    projections(npw, natw, nbnd, swfc, evc, proj);
    if (control_flags::verbose_level > 0) print_projections(nbnd, natw, ik, proj);
    if (nbnd > natw) select_atomic_bands(ik, nbnd, natw, evc, proj, key, ind);

    // Shells among the first natw bands: neighbours within the degeneracy tolerance.
    int ngroup = 0;
    for (int b = 1; b <= natw; ++b) {
      if (b > 1 && std::abs(band_set::et(b - 1, ik) - band_set::et(b, ik)) <= degeneracy_tol) {
        ++group_size(ngroup);
      } else {
        ++ngroup;
        group_start(ngroup) = b;
        group_size(ngroup) = 1;
      }
    }

    // Each shell takes the atomic wavefunctions it projects on most; a taken one counts 0.
    std::fill(taken.begin(), taken.end(), false);
    for (int g = 1; g <= ngroup; ++g) {
      const int s = group_start(g), n = group_size(g);
      for (int a = 1; a <= natw; ++a) {
        double k = 0.0;
        if (!taken[static_cast<std::size_t>(a - 1)])
          for (int b = s; b < s + n; ++b) k += std::abs(proj(a, b));
        key(a) = k;
      }
      order_decreasing(natw, key, ind);
      for (int i = 1; i <= n; ++i) {
        const int a = ind(i);
        if (taken[static_cast<std::size_t>(a - 1)])
          errore("new_evc", "this atomic wfc already used", a);
        taken[static_cast<std::size_t>(a - 1)] = true;
        assigned(i) = a;
      }
      if (n > 1) rotate_group(s, n, assigned, evc, proj, A, X, ipiv, work);
    }

    // Band b goes to the position of the free atomic wavefunction it projects on most (the
    // first free one when it projects on none).
    std::fill(taken.begin(), taken.end(), false);
    for (int b = 1; b <= natw; ++b) {
      int best = 0;
      double largest = 0.0;
      for (int a = 1; a <= natw; ++a) {
        if (taken[static_cast<std::size_t>(a - 1)]) continue;
        if (best == 0) best = a;
        if (std::abs(proj(a, b)) > largest) {
          largest = std::abs(proj(a, b));
          best = a;
        }
      }
      taken[static_cast<std::size_t>(best - 1)] = true;
      std::copy_n(&evc(1, b), evc.extent(1), &reordered(1, best));
      et_new(best) = band_set::et(b, ik);
    }
    std::copy_n(reordered.data(), reordered.size(), evc.data());
    for (int a = 1; a <= natw; ++a) band_set::et(a, ik) = et_new(a);

    if (nks > 1)
      buffers::save_buffer(std::span<const cplx>(evc.data(), evc.size()), wfc.nword, wfc.unit, ik);
  }
  stop_clock("new_evc");
}

}  // namespace sorvane
