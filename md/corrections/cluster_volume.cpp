/*
 * Smooths the total density, rebuilt from its coefficients, into a cluster membership between 0
 * and 1, and derives from it a potential and three integrals. vol_clu drives the work: step_table
 * supplies the tabulated step, gradrho the derivatives when abisur is on, and to_dense the
 * density. The potential covers the whole local array, while the integrals run over the unpadded
 * points and are then summed over the band group. The table outlives a call until rho_thr changes
 * or deallocate_cluster runs.
 */
#include "md/corrections/cluster_volume.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/corrections/sic_pres_settings.hpp"
#include "numeric/gvect.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::pres_ai_mod {

namespace {

using cplx = std::complex<double>;
constexpr double sqrt_2pi = 2.5066282746310002;
// Below this gradient the surface potential of a point (which divides by |grad rho|) is left out.
constexpr double tiny_gradient = 1e-10;

cluster_step table;
bool table_built = false;
double table_rho_thr = 0.0;

// rho(G) of every spin into psi as one real field (nspin 2: the two spins as real and imaginary
// parts), inverse-transformed on the dense grid.
void to_dense(std::vector<cplx>& psi, fview<const cplx, 2> a, int nspin) {
  const cplx I(0.0, 1.0);
  std::fill(psi.begin(), psi.end(), cplx{});
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    const cplx a1 = a(ig, 1), a2 = nspin == 2 ? a(ig, 2) : cplx{};
    psi[gvect::nlm(ig) - 1] = std::conj(a1) + I * std::conj(a2);
    psi[gvect::nl(ig) - 1] = a1 + I * a2;
  }
  invfft_x("Dense", psi, fft_base::dfft_dense);
}

void sum_bgrp(double* x, int n) {
  if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, x, n, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
}

}  // namespace

// The table spans -L to L in 120 steps of s. With rho_thr = 0.006, sigma is 0.002, L is 0.01 and s
// about 0.000167; T[60] at x = 0 is then close to 0.5.
void cluster_step::build(double rho_thr) {
  sigma = rho_thr / 3.0;
  L = 5.0 * sigma;
  s = L / 60.0;
  // Midpoint rule, 40 points per table interval.
  const double h = s / 40.0;
  T[0] = 0.0;
  for (int k = 1; k <= 120; ++k) {
    const double xk = -L + (k - 1) * s;
    double sum = 0.0;
    for (int j = 1; j <= 40; ++j) sum += h * gauss(xk + (j - 0.5) * h);
    T[k] = T[k - 1] + sum;
  }
}

double cluster_step::gauss(double x) const {
  return std::exp(-x * x / (2.0 * sigma * sigma)) / (sigma * sqrt_2pi);
}

double cluster_step::theta(double x) const {
  // Not at or below the table's upper end (a NaN density or threshold included): 1.
  if (!(x <= L)) return 1.0;
  if (x + L < 0.0) return 0.0;  // below the table: outside the cluster
  // Linear interpolation between neighbours: x = 0.5 s gives (x + L) / s = 60.5, so k = 60 and the
  // result lies midway between T[60] and T[61]. At x = L, k is 120 and has no upper neighbour,
  // hence the bound and the final 1.
  const int k = int((x + L) / s);
  if (k + 1 < 121) return T[k] + (T[k + 1] - T[k]) * (x + L - k * s) / s;
  return 1.0;
}

const cluster_step& step_table() {
  if (!table_built || table_rho_thr != rho_thr) {
    if (rho_thr == 0.0) errore("vol_clu", "rho_thr must not be 0 with abivol or abisur", 1);
    table.build(rho_thr);
    table_built = true;
    table_rho_thr = rho_thr;
  }
  return table;
}

// Nine derivative fields are needed per spin; two go into one transform, so five transforms do,
// the last with an empty second slot. The output arrays are cleared first since the results of the
// spins are added up.
void gradrho(int nspin, fview<const cplx, 2> rhog, fview<double, 2> drho, fview<double, 2> d2rho,
             fview<double, 1> dxy, fview<double, 1> dxz, fview<double, 1> dyz) {
  const auto& d = fft_base::dfft_dense;
  const int nnr = d.nnr, ngm = gvect::ngm;
  const double tpiba = cell_base::tpiba, tpiba2 = cell_base::tpiba2;
  for (int r = 1; r <= nnr; ++r) {
    for (int k = 1; k <= 3; ++k) drho(k, r) = d2rho(k, r) = 0.0;
    dxy(r) = dxz(r) = dyz(r) = 0.0;
  }
  std::vector<cplx> psi(static_cast<std::size_t>(std::max(nnr, 1)));
  // Two real fields in one transform: coefficients a(G) rho(G) and b(G) rho(G) (a, b those of
  // real fields, a(-G) = conj(a(G))), their values added to out_a and out_b.
  auto transform = [&](int s, auto a, auto b, auto out_a, auto out_b) {
    const cplx I(0.0, 1.0);
    std::fill(psi.begin(), psi.end(), cplx{});
    for (int ig = 1; ig <= ngm; ++ig) {
      const cplx va = a(ig) * rhog(ig, s), vb = b(ig) * rhog(ig, s);
      psi[std::size_t(gvect::nlm(ig) - 1)] = std::conj(va) + I * std::conj(vb);
      psi[std::size_t(gvect::nl(ig) - 1)] = va + I * vb;
    }
    invfft_x("Dense", psi, d);
    for (int r = 1; r <= nnr; ++r) {
      out_a(r, psi[std::size_t(r - 1)].real());
      out_b(r, psi[std::size_t(r - 1)].imag());
    }
  };
  const auto& g = gvect::g;
  // k and l are captured by value because the returned lambdas outlive the arguments of first and
  // second. One derivative multiplies a coefficient by i G, two by -G_k G_l.
  auto first = [&](int k) { return [&, k](int ig) { return cplx(0.0, tpiba * g(k, ig)); }; };
  auto second = [&](int k, int l) {
    return [&, k, l](int ig) { return cplx(-tpiba2 * g(k, ig) * g(l, ig)); };
  };
  for (int s = 1; s <= nspin; ++s) {
    transform(
        s, first(1), first(2), [&](int r, double x) { drho(1, r) += x; },
        [&](int r, double x) { drho(2, r) += x; });
    transform(
        s, first(3), second(1, 1), [&](int r, double x) { drho(3, r) += x; },
        [&](int r, double x) { d2rho(1, r) += x; });
    transform(
        s, second(2, 2), second(3, 3), [&](int r, double x) { d2rho(2, r) += x; },
        [&](int r, double x) { d2rho(3, r) += x; });
    transform(
        s, second(1, 2), second(1, 3), [&](int r, double x) { dxy(r) += x; },
        [&](int r, double x) { dxz(r) += x; });
    transform(
        s, second(2, 3), [](int) { return cplx{}; }, [&](int r, double x) { dyz(r) += x; },
        [](int, double) {});
  }
}

void vol_clu(fview<const double, 2> rhor, fview<const cplx, 2> rhog, int nfi) {
  (void)nfi;
  start_clock("vol_clu");
  const auto& d = fft_base::dfft_dense;
  const int nnr = d.nnr, nspin = int(rhor.extent(2));
  if (nspin != 1 && nspin != 2) errore("vol_clu", "the density needs one or two spins", nspin);
  if (rhor.extent(1) < nnr || rhog.extent(1) < gvect::ngm || rhog.extent(2) < nspin)
    errore("vol_clu", "density arrays smaller than the grid", 1);
  const cluster_step& st = step_table();
  // rho_gaus stands for both arrays in this size test, so the two must be allocated and freed
  // together.
  if (rho_gaus.extent(1) != std::max(nnr, 1)) {
    rho_gaus.deallocate();
    v_vol.deallocate();
    rho_gaus.allocate(std::max(nnr, 1));
    v_vol.allocate(std::max(nnr, 1));
  }

  farray<double, 2> drho, d2rho;
  farray<double, 1> dxy, dxz, dyz;
  if (abisur) {
    drho.allocate(3, std::max(nnr, 1));
    d2rho.allocate(3, std::max(nnr, 1));
    dxy.allocate(std::max(nnr, 1));
    dxz.allocate(std::max(nnr, 1));
    dyz.allocate(std::max(nnr, 1));
    gradrho(nspin, rhog, drho.view(), d2rho.view(), dxy.view(), dxz.view(), dyz.view());
  }
  std::vector<cplx> psi(static_cast<std::size_t>(std::max(nnr, 1)));
  to_dense(psi, rhog, nspin);
  for (int r = 1; r <= nnr; ++r)
    rho_gaus(r) = nspin == 1 ? psi[r - 1].real() : psi[r - 1].real() + psi[r - 1].imag();

  double sums[3] = {0.0, 0.0, 0.0};  // volume, electrons, surface
  const long planes = long(d.nr1x) * d.nr2x * d.my_npp;
  for (int r = 1; r <= nnr; ++r) {
    const double rg = rho_gaus(r), x = rg - rho_thr;
    // P_ext times the derivative of theta with respect to the density, that is the functional
    // derivative of P_ext times the volume.
    v_vol(r) = P_ext * st.gauss(x);
    if (!abisur) continue;
    const double th = st.theta(x), th2 = st.theta(x - dthr);
    const double gx = drho(1, r), gy = drho(2, r), gz = drho(3, r);
    const double g = std::sqrt(gx * gx + gy * gy + gz * gz);
    if (g < tiny_gradient) continue;
    const double lap = d2rho(1, r) + d2rho(2, r) + d2rho(3, r);
    const double q = gx * gx * d2rho(1, r) + gy * gy * d2rho(2, r) + gz * gz * d2rho(3, r) +
                     2.0 * (gx * gy * dxy(r) + gx * gz * dxz(r) + gy * gz * dyz(r));
    // The bracket is the divergence of grad rho / |grad rho|; the terms with the derivative of the
    // shell weight cancel in the functional derivative. For a density falling off spherically it
    // is -2 / r, so at r = 10 it is -0.2 and the term raises v_vol when surf_t and dthr are
    // positive.
    v_vol(r) -= surf_t / dthr * (th - th2) * (lap / g - q / (g * g * g));
  }
  // The sums over the grid points proper (the padding of the leading sizes left out).
  for (int k = 0; k < d.my_npp; ++k)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i) {
        // Padded leading sizes give the stride: with nr1x = 5 and nr2x = 4, the point i = 2, j =
        // 1, k = 1 has r = 1 + 2 + 5 + 20 = 28.
        const long r = 1 + i + long(j) * d.nr1x + long(k) * d.nr1x * d.nr2x;
        if (r > planes || r > nnr) continue;
        const double rg = rho_gaus(r), x = rg - rho_thr;
        const double th = st.theta(x);
        const double rho = rhor(r, 1) + (nspin == 2 ? rhor(r, 2) : 0.0);
        sums[0] += th;
        sums[1] += th * rho;
        if (abisur) {
          const double gx = drho(1, r), gy = drho(2, r), gz = drho(3, r);
          sums[2] += (th - st.theta(x - dthr)) * std::sqrt(gx * gx + gy * gy + gz * gz);
        }
      }
  sum_bgrp(sums, 3);
  // The weight divides by the point count of the full grid, not of the local planes, so it belongs
  // to sums already taken over the band group.
  const double w = cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
  cluster_volume = w * sums[0];
  cluster_electrons = w * sums[1];
  cluster_surface = abisur ? w * sums[2] / dthr : 0.0;
  stop_clock("vol_clu");
}

void deallocate_cluster() {
  rho_gaus.deallocate();
  v_vol.deallocate();
  table_built = false;
  cluster_volume = cluster_surface = cluster_electrons = 0.0;
}

}  // namespace sorvane::pres_ai_mod
