// The response operators of vibragrad on a saved Gamma-only ground state, after vibragrad's own
// input and set-up (cg_readin, cg_setup on the -i input): prints CHECK lines for the script.
//   odd-even: a_h on the bands (an odd count here) equals a_h on one band more whose band and
//     perturbation are zero, and a_h on the first bands but one equals a_h on all of them with
//     the last perturbation zero (each band is packed alone or in a pair, the same result);
//   symmetric: sum_v <h1_v|A h2_v> = sum_v <A h1_v|h2_v> for random perturbations;
//   positive: sum_v <h_v|A h_v> > 0 for a random perturbation orthogonal to the bands;
//   bands: (H - e_v) psi_v = 0 for the saved bands (h_h);
//   solution: cgsolve's solution of A x = P b is orthogonal to the bands and its residual,
//     computed again with a_h, lies in the span of the bands;
//   kernels: the gradient-correction kernels exist exactly when the functional is
//     gradient-corrected (a local functional sets up and calls nothing);
//   density: the ground-state density (both representations) is the same before and after the
//     gradient set-up runs again (the core charge added for the kernels and taken out);
//   gradient: gradient1 of the density's G coefficients equals the ground state's gradrho;
//   laplacian: grad_dot1 of that gradient equals -|G|^2 rho(G) brought to real space;
//   dgradcor1: the gradient-corrected potential change of a density change equals the q = 0
//     response of the wave-vector phonon code (dgradcorr, core share in the density); with a
//     local functional nothing is added.
#include <lapacke.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/gradutils.hpp"
#include "numeric/gamma_vectors.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon_tools/vibragrad/vibragrad_cgsolve.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "pseudo/becmod.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using namespace sorvane::vibragrad;
using cplx = std::complex<double>;

namespace {

void check(const char* name, bool ok, double value) {
  if (mp_world::world_rank == 0)
    std::printf("CHECK %-10s %.3e %s\n", name, value, ok ? "PASS" : "FAIL");
}

// Random perturbations (real functions: G = 0 coefficient real), seeded per process.
farray<cplx, 2> random_bands(int nb, unsigned seed) {
  const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw;
  std::mt19937 gen(seed + 131u * static_cast<unsigned>(mp_world::world_rank));
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  farray<cplx, 2> a(npwx, nb);
  a.fill(cplx{});
  for (int b = 1; b <= nb; ++b)
    for (int j = 1; j <= npw; ++j) {
      // Smooth in G, like a response: large |G| damped.
      const double w = 1.0 / (1.0 + kpoint_basis::g2kin(j));
      a(j, b) = w * cplx(d(gen), (gvect::first_nonzero_g == 2 && j == 1) ? 0.0 : d(gen));
    }
  return a;
}

double band_sum(const farray<cplx, 2>& a, const farray<cplx, 2>& b, int nb) {
  std::vector<double> c(nb);
  pw_dot('Y', kpoint_basis::npw, nb, a.view().columns(1, nb), b.view().columns(1, nb),
         fview<double, 1>(c.data(), nb));
  double s = 0.0;
  for (double x : c) s += x;
  return s;
}

double max_diff(const farray<cplx, 2>& a, const farray<cplx, 2>& b, int nb, double& size) {
  double d = 0.0;
  size = 0.0;
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= kpoint_basis::npw; ++i) {
      d = std::max(d, std::abs(a(i, j) - b(i, j)));
      size = std::max(size, std::abs(a(i, j)));
    }
  mp::mp_max(d, mp_pools::pool_comm);
  mp::mp_max(size, mp_pools::pool_comm);
  return d;
}

}  // namespace

int main() {
  mp_global::mp_startup();
  environment::environment_start("PROBE");
  cg_readin();
  cg_setup();
  const int nb = band_set::nbnd, npwx = kpoint_basis::npwx;
  const auto& evc = wavefunctions_module::evc;
  farray<double, 1> e(nb + 1);
  for (int i = 1; i <= nb; ++i) e(i) = band_set::et(i, 1);
  e(nb + 1) = 0.0;

  // odd-even.
  {
    farray<cplx, 2> h = random_bands(nb, 1u), ah(npwx, nb);
    farray<cplx, 2> psi1(npwx, nb + 1), h1(npwx, nb + 1), ah1(npwx, nb + 1);
    psi1.fill(cplx{});
    h1.fill(cplx{});
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= npwx; ++i) psi1(i, j) = evc(i, j), h1(i, j) = h(i, j);
    a_h_bands(nb, evc.view(), e.view(), h.view(), ah.view());
    a_h_bands(nb + 1, psi1.view(), e.view(), h1.view(), ah1.view());
    double size = 0.0;
    const double d1 = max_diff(ah, ah1, nb, size);
    // The first nb - 1 bands against all nb with the last perturbation zero.
    farray<cplx, 2> hs(npwx, nb - 1), ahs(npwx, nb - 1), h0 = h, ah0(npwx, nb);
    for (int j = 1; j < nb; ++j)
      for (int i = 1; i <= npwx; ++i) hs(i, j) = h(i, j);
    for (int i = 1; i <= npwx; ++i) h0(i, nb) = cplx{};
    a_h_bands(nb - 1, evc.view().columns(1, nb - 1), e.view(), hs.view(), ahs.view());
    a_h_bands(nb, evc.view(), e.view(), h0.view(), ah0.view());
    double size2 = 0.0;
    const double d2 = max_diff(ahs, ah0, nb - 1, size2);
    const double r = std::max(d1 / size, d2 / size2);
    check("odd-even", r < 1.0e-12 && size > 0.0, r);
  }
  // symmetric.
  {
    farray<cplx, 2> h1 = random_bands(nb, 2u), h2 = random_bands(nb, 3u);
    farray<cplx, 2> a1(npwx, nb), a2(npwx, nb);
    a_h(e.view().columns(1, nb), h1.view(), a1.view());
    a_h(e.view().columns(1, nb), h2.view(), a2.view());
    const double s12 = band_sum(h1, a2, nb), s21 = band_sum(a1, h2, nb);
    const double r = std::abs(s12 - s21) / std::max(std::abs(s12), 1e-300);
    check("symmetric", r < 1.0e-10, r);
  }
  // positive and solution: P b with P the projector on the complement of the bands.
  {
    const int npw = kpoint_basis::npw;
    farray<double, 1> precond(npwx);
    farray<double, 2> overlap(nb, nb);
    cg_preconditioner("probe", npw, kpoint_basis::g2kin.view(), evc.view(), nb, precond.view(),
                      overlap.view());
    farray<cplx, 2> b = random_bands(nb, 4u), pu(npwx, nb);
    farray<double, 1> unit(npwx);
    unit.fill(1.0);
    farray<double, 2> s(nb, nb);
    becmod::calbec_gamma(npw, evc.view(), evc.view(), s.view(), nb, mp_pools::pool_comm);
    farray<double, 2> chol = s;
    LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', nb, chol.data(), nb);
    cg_project(npw, evc.view(), nb, chol.view(), false, false, unit.view(), b.view(), pu.view());
    farray<cplx, 2> ab(npwx, nb), bcopy = b;
    a_h(e.view().columns(1, nb), bcopy.view(), ab.view());
    const double q = band_sum(b, ab, nb);
    check("positive", q > 0.0, q);
    farray<cplx, 2> rhs = b, g(npwx, nb), hh(npwx, nb), x(npwx, nb);
    x.fill(cplx{});
    int iter = 0;
    cgsolve(a_h, npw, evc.view(), npwx, nb, overlap.view(), nb, false, true, precond.view(), true,
            e.view().columns(1, nb), rhs.view(), g.view(), hh.view(), rhs.view(), pu.view(), 200,
            1.0e-22, iter, x.view());
    farray<double, 2> ov(nb, nb);
    becmod::calbec_gamma(npw, evc.view(), x.view(), ov.view(), nb, mp_pools::pool_comm);
    double orth = 0.0, xn = std::sqrt(band_sum(x, x, nb));
    for (long i = 0; i < ov.size(); ++i) orth = std::max(orth, std::abs(ov.data()[i]));
    // Residual A x - b, projected on the complement: zero.
    farray<cplx, 2> ax(npwx, nb);
    a_h(e.view().columns(1, nb), x.view(), ax.view());
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= npwx; ++i) ax(i, j) -= b(i, j);
    cg_project(npw, evc.view(), nb, chol.view(), false, false, unit.view(), ax.view(), pu.view());
    const double res = std::sqrt(band_sum(ax, ax, nb) / band_sum(b, b, nb));
    check("solution", orth < 1.0e-10 * xn && res < 1.0e-8 && iter > 1, std::max(orth / xn, res));
  }
  // bands.
  {
    farray<cplx, 2> psi = evc, hp(npwx, nb);
    h_h(e.view().columns(1, nb), psi.view(), hp.view());
    const double r = std::sqrt(band_sum(hp, hp, nb) / nb);
    check("bands", r < 1.0e-5, r);
  }
  // kernels.
  {
    const bool gga = funct::dft_is_gradient();
    const bool have = gc_lr::dvxc_rr.allocated();
    check("kernels", gga == have, gga ? 1.0 : 0.0);
  }
  // density.
  {
    const farray<double, 2> r0 = scf_state::rho.r_space;
    const farray<cplx, 2> g0 = scf_state::rho.g_space;
    cg_setupdgc();
    double d = 0.0, size = 0.0;
    for (long i = 0; i < r0.size(); ++i) {
      d = std::max(d, std::abs(r0.data()[i] - scf_state::rho.r_space.data()[i]));
      size = std::max(size, std::abs(r0.data()[i]));
    }
    for (long i = 0; i < g0.size(); ++i)
      d = std::max(d, std::abs(g0.data()[i] - scf_state::rho.g_space.data()[i]));
    check("density", d <= 1.0e-14 * size && size > 0.0, d);
  }
  // gradient, laplacian, dgradcor1.
  {
    const int nrxx = fft_base::dfft_dense.nnr, ngm = gvect::ngm;
    const auto& rg = scf_state::rho.g_space;
    farray<cplx, 1> f(nrxx), rho_g(std::max(ngm, 1));
    f.fill(cplx{});
    for (int ig = 1; ig <= ngm; ++ig) f(gvect::nl(ig)) = rho_g(ig) = rg(ig, 1);
    farray<double, 2> g1(3, nrxx), g2(3, nrxx);
    gradient1(nrxx, std::as_const(f).view(), ngm, gvect::g.view(), gvect::nl.view(),
              gvect::nlm.view(), cell_base::alat, g1.view());
    gradrho(nrxx, std::as_const(rho_g).view(), ngm, gvect::g.view(), gvect::nl.view(), g2.view());
    double d = 0.0, size = 0.0;
    for (int r = 1; r <= nrxx; ++r)
      for (int x = 1; x <= 3; ++x) {
        d = std::max(d, std::abs(g1(x, r) - g2(x, r)));
        size = std::max(size, std::abs(g2(x, r)));
      }
    mp::mp_max(d, mp_pools::pool_comm);
    mp::mp_max(size, mp_pools::pool_comm);
    check("gradient", d <= 1.0e-12 * size && size > 0.0, d / size);

    farray<cplx, 1> div(nrxx), lap(nrxx);
    grad_dot1(nrxx, std::as_const(g1).view(), ngm, gvect::g.view(), gvect::nl.view(),
              gvect::nlm.view(), cell_base::alat, div.view());
    lap.fill(cplx{});
    for (int ig = 1; ig <= ngm; ++ig) {
      const cplx v = -cell_base::tpiba2 * gvect::gg(ig) * rg(ig, 1);
      lap(gvect::nl(ig)) = v;
      lap(gvect::nlm(ig)) = std::conj(v);
    }
    invfft_x("Dense", std::span<cplx>(lap.data(), lap.size()), fft_base::dfft_dense);
    d = size = 0.0;
    for (int r = 1; r <= nrxx; ++r) {
      d = std::max(d, std::abs(div(r) - lap(r)));
      size = std::max(size, std::abs(lap(r)));
    }
    mp::mp_max(d, mp_pools::pool_comm);
    mp::mp_max(size, mp_pools::pool_comm);
    check("laplacian", d <= 1.0e-11 * size && size > 0.0, d / size);

    // A smooth density change: the ground-state density times a plane wave along z.
    farray<double, 1> drho(nrxx);
    farray<cplx, 1> drho_g(nrxx), mine(nrxx);
    farray<cplx, 2> drho2(nrxx, 1), theirs(nrxx, 1);
    const auto& rr = scf_state::rho.r_space;
    const auto& d3 = fft_base::dfft_dense;
    for (int r = 1; r <= nrxx; ++r) {
      const int plane = (r - 1) / d3.plane_size;  // local z plane, from 0
      const int k = plane + d3.plane_offset(d3.my_rank + 1);
      drho(r) = plane < d3.my_npp ? rr(r, 1) * std::cos(2.0 * std::numbers::pi * k / d3.nr3) : 0.0;
      drho_g(r) = drho(r);
      drho2(r, 1) = drho(r);
    }
    fwfft_x("Dense", std::span<cplx>(drho_g.data(), drho_g.size()), fft_base::dfft_dense);
    mine.fill(cplx{});
    theirs.fill(cplx{});
    gradient_response(std::as_const(drho).view(), std::as_const(drho_g).view(), mine.view());
    if (funct::dft_is_gradient()) {
      core_share_in_density share(1, 1.0);
      using namespace gc_lr;
      dgradcorr(scf_state::rho.r_space.view(), grho.view(), dvxc_rr.view(), dvxc_sr.view(),
                dvxc_ss.view(), dvxc_s.view(), {0.0, 0.0, 0.0}, std::as_const(drho2).view(), nrxx,
                1, 1, gvect::nl.view(), ngm, gvect::g.view(), cell_base::alat, theirs.view());
    }
    d = size = 0.0;
    for (int r = 1; r <= nrxx; ++r) {
      d = std::max(d, std::abs(mine(r).real() - theirs(r, 1).real()));
      size = std::max(size, std::abs(theirs(r, 1).real()));
    }
    mp::mp_max(d, mp_pools::pool_comm);
    mp::mp_max(size, mp_pools::pool_comm);
    const bool gga = funct::dft_is_gradient();
    check("dgradcor1", gga ? d <= 1.0e-10 * size && size > 0.0 : d == 0.0, gga ? d / size : d);
  }
  if (mp_world::world_rank == 0) std::printf("PROBE done\n");
  mp_global::mp_global_end();
  return 0;
}
