// gleaner's bonding indicators: the electron localization function, the reduced density
// gradient and the density signed by the second eigenvalue of its Hessian.
#include <lapacke.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/gradutils.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "postproc/gleaner/gleaner.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::gleaner {

namespace {

using cplx = std::complex<double>;

// Adds the second channel of a two-channel run's density into the first: real space always,
// reciprocal space when with_g.
void total_density_in_first(bool with_g) {
  // With one or four components column 1 is already the total charge. For two channels the sum
  // replaces column 1 in the shared density while column 2 stays, so a second call would count
  // column 2 twice.
  if (spin_layout::nspin != 2) return;
  auto& rho = scf_state::rho;
  for (int i = 1; i <= fft_base::dfft_dense.nnr; ++i) rho.r_space(i, 1) += rho.r_space(i, 2);
  if (with_g)
    for (int ig = 1; ig <= gvect::ngm; ++ig) rho.g_space(ig, 1) += rho.g_space(ig, 2);
}

}  // namespace

// Compares the kinetic energy density, less its gradient part, with a term in rho^(5/3), and maps
// the ratio d into the range 0 to 1: d = 0 gives 1, d = 1 gives 0.5 and a large d tends to 0.
double elf_value(double rho, double kkin, double grad2) {
  // The negated test also catches NaN, besides zero and negative densities, for which the division
  // or the fractional power would fail.
  if (!(rho > 1e-30)) return 0.0;
  const double d = (kkin - 0.25 * grad2 / rho) * 0.1741411532348907 / std::pow(rho, 5.0 / 3.0);
  return 1.0 / (1.0 + d * d);
}

// The reduced gradient grows as the density falls. Above a density of 0.05 the true gradient is
// replaced by 100, which lifts those points far out of the low range: a density of 0.1 gives about
// 348. The modulus in the power keeps slightly negative densities from giving NaN.
double rdg_value(double rho, double grad_modulus) {
  if (rho == 0.0) return 0.0;
  const double g = rho > 0.05 ? 100.0 : grad_modulus;
  return 0.1616204596739955 * g / std::pow(std::abs(rho), 4.0 / 3.0);
}

// Returns the density with the sign of the middle Hessian eigenvalue. Eigenvalues -0.5, -0.2 and
// 0.9 with a density of 0.03 give -0.03. The point number serves only the error message.
double sl2rho_value(double rho, const std::array<double, 9>& h, int point) {
  // Column-major: h[(i-1) + 3 (j-1)] = H_ij. The spectral derivatives give a symmetric matrix up
  // to rounding: the pairs are averaged, and only a difference well above rounding is refused.
  double big = 0.0;
  for (double v : h) big = std::max(big, std::abs(v));
  // The tolerance scales with the largest element: 2.0 allows a difference of 2e-8. A zero matrix
  // has zero tolerance but still passes, because the test is strict.
  const double tol = 1e-8 * big;
  // The solver overwrites its input matrix, so it works on this copy.
  std::array<double, 9> a = h;
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      const double hij = h[i + 3 * j], hji = h[j + 3 * i];
      if (std::abs(hij - hji) > tol) errore("do_sl2rho", "hessian not symmetric", point);
      a[i + 3 * j] = a[j + 3 * i] = 0.5 * (hij + hji);
    }
  std::array<double, 3> w{};
  std::array<double, 9> z{};
  // DSYEVX needs at least 8n reals and 5n integers of workspace: 24 and 15 for n = 3.
  std::array<double, 24> work{};
  std::array<lapack_int, 15> iwork{};
  std::array<lapack_int, 3> ifail{};
  lapack_int m = 0;
  const lapack_int info =
      LAPACKE_dsyevx_work(LAPACK_COL_MAJOR, 'V', 'I', 'U', 3, a.data(), 3, 0.0, 0.0, 1, 3, 0.0, &m,
                          w.data(), z.data(), 3, work.data(), 24, iwork.data(), ifail.data());
  // A positive info means that eigenvectors failed to converge, a negative one gives the position
  // of a bad argument.
  if (info > 0) errore("do_sl2rho", "failed to diagonlize", static_cast<int>(info));
  if (info < 0) errore("do_sl2rho", "illegal arguments in DSYEVX", static_cast<int>(-info));
  // Eigenvalues come in ascending order, so w[1] is the second of the three.
  return std::signbit(w[1]) ? -rho : rho;
}

// Builds the kinetic energy density from the wavefunctions of all k points, then combines it with
// the total density and its gradient in elf_value. It needs the wavefunction file to be open and
// leaves the shared density summed over spin.
void do_elf(std::vector<double>& elf) {
  infomsg("do_elf", "elf + US not fully implemented");
  const auto& dense = fft_base::dfft_dense;
  const auto& dffts = fft_base::dffts;
  const int nnr = dense.nnr, nbnd = band_set::nbnd, nks = kpoint_set::nks;
  const bool gamma = control_flags::gamma_only;
  // The array has the dense size although the loop fills only the smooth part, because the
  // interpolation below works in place.
  std::vector<double> kkin(static_cast<std::size_t>(std::max(nnr, 1)), 0.0);
  std::vector<cplx> psic(std::max(dffts.nnr, 1));
  auto& evc = wavefunctions_module::evc;
  const double tpiba = cell_base::tpiba, omega = cell_base::omega;
  const cplx iu(0.0, 1.0);
  for (int ik = 1; ik <= nks; ++ik) {
    band_operators::load_kpoint(ik);
    io_files::davcio(std::span<cplx>(evc.data(), evc.size()),
                     static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
    const int npw = kpoint_set::ngk(ik);
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      const double w1 = band_set::wg(ibnd, ik) / omega;
      // Empty bands add nothing, so their three transforms are skipped.
      if (w1 == 0.0) continue;
      for (int j = 1; j <= 3; ++j) {
        std::fill(psic.begin(), psic.end(), cplx{});
        for (int ig = 1; ig <= npw; ++ig) {
          const int g = kpoint_set::igk_k(ig, ik);
          // In reciprocal space the derivative along axis j is a product with i(k+G)_j. tpiba
          // brings the vectors from units of 2 pi/a to inverse length.
          const cplx d = iu * (kpoint_set::xk(j, ik) + gvect::g(j, g)) * tpiba * evc(ig, ibnd);
          psic[gvecs::nls(g) - 1] = d;
          // At gamma only half of the G vectors are stored, and the -G coefficient is the
          // conjugate. At G = 0 both writes hit the same element, but d is zero there.
          if (gamma) psic[gvecs::nlsm(g) - 1] = std::conj(d);
        }
        invfft_x("Wave", std::span<cplx>(psic.data(), dffts.nnr), dffts);
        for (int i = 0; i < dffts.nnr; ++i) kkin[i] += w1 * std::norm(psic[i]);
      }
    }
  }
  // Each pool has summed only its own k points, so the totals must be joined before the field is
  // interpolated and symmetrized.
  mp::mp_sum(std::span<double>(kkin.data(), nnr), mp_pools::pool_cross_comm);
  if (gvecs::smooth_differs)
    interpolate(fview<double, 1>(kkin.data(), nnr), fview<double, 1>(kkin.data(), dffts.nnr), 1);
  if (!gamma) symmetrize_field(kkin);

  // kkin covers both spin channels, so the density must be the total as well. The gradient is
  // taken from the real-space field, which is why the reciprocal part can stay as it is.
  total_density_in_first(false);
  auto& rho = scf_state::rho.r_space;
  farray<double, 2> grad(3, std::max(nnr, 1));
  grad.fill(0.0);
  external_gradient(fview<const double, 1>(&rho(1, 1), nnr), grad.view());
  elf.assign(static_cast<std::size_t>(std::max(nnr, 1)), 0.0);
  for (int i = 1; i <= nnr; ++i) {
    const double g2 = grad(1, i) * grad(1, i) + grad(2, i) * grad(2, i) + grad(3, i) * grad(3, i);
    elf[i - 1] = elf_value(rho(i, 1), kkin[i - 1], g2);
  }
}

// The gradient starts from the reciprocal-space coefficients and the formula uses the real-space
// density, so both must be folded over spin to describe the same charge.
void do_rdg(std::vector<double>& rdg) {
  total_density_in_first(true);
  const int nnr = fft_base::dfft_dense.nnr;
  auto& rho = scf_state::rho;
  farray<double, 2> grad(3, std::max(nnr, 1));
  grad.fill(0.0);
  gradrho(nnr, fview<const cplx, 1>(&rho.g_space(1, 1), gvect::ngm), gvect::ngm, gvect::g.view(),
          gvect::nl.view(), grad.view());
  rdg.assign(static_cast<std::size_t>(std::max(nnr, 1)), 0.0);
  for (int i = 1; i <= nnr; ++i) {
    const double gm =
        std::sqrt(grad(1, i) * grad(1, i) + grad(2, i) * grad(2, i) + grad(3, i) * grad(3, i));
    rdg[i - 1] = rdg_value(rho.r_space(i, 1), gm);
  }
}

// Takes all second derivatives of the total density in one call, then treats each grid point of
// this rank separately.
void do_sl2rho(std::vector<double>& sl2rho) {
  total_density_in_first(true);
  const int nnr = fft_base::dfft_dense.nnr;
  auto& rho = scf_state::rho.r_space;
  farray<double, 2> grad(3, std::max(nnr, 1));
  farray<double, 3> hess(3, 3, std::max(nnr, 1));
  grad.fill(0.0);
  hess.fill(0.0);
  external_hessian(fview<const double, 1>(&rho(1, 1), nnr), grad.view(), hess.view());
  sl2rho.assign(static_cast<std::size_t>(std::max(nnr, 1)), 0.0);
  std::array<double, 9> h{};
  for (int i = 1; i <= nnr; ++i) {
    // Packs the matrix in the column-major order that sl2rho_value expects: H_23 goes to h[7].
    for (int b = 1; b <= 3; ++b)
      for (int a = 1; a <= 3; ++a) h[(a - 1) + 3 * (b - 1)] = hess(a, b, i);
    sl2rho[i - 1] = sl2rho_value(rho(i, 1), h, i);
  }
}

}  // namespace sorvane::gleaner
