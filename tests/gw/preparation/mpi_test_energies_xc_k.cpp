// The exchange-correlation and Hartree elements of the states at a k point, on the k-point model
// of tests/support (a skewed cell, its FFT layouts over all processes) with 3 bands:
//   - local_elements_k with the model's potential of a few plane waves against the plane-wave
//     double sum sum_{G,G'} conj(c(G)) V(G - G') c(G') over the whole basis (1e-11 relative);
//   - energies_xc (dispatched to energies_xc_k in a run with k points): e_h against the same sum
//     with the Hartree potential 8 pi rho(G) / |G|^2 of a density of two plane-wave pairs, e_xc
//     against the real-space direct sum of |psi(r)|^2 v_xc(r) / N over the grid; one printed line
//     per state and potential; the run's total potential untouched; noncollinear states refused.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "gw/preparation/energies_xc.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/wfc_gamma_real.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/hamiltonian_model.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;
using hamtest::cplx;
using hamtest::miller;

namespace {

constexpr int nbnd = 3;
const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi;

struct model_scope {
  model_scope() {
    hamtest::model_options o;
    o.gamma = false;
    o.ultrasoft = false;
    o.projectors = false;
    o.comm = world;
    hamtest::single_band_group(world);
    hamtest::build_model(o);
    mp_pools::pool_comm = world;
    band_set::nbnd = nbnd;
    options = gw_run_options{};
  }
  ~model_scope() {
    scf_state::rho = {};
    local_potential::rho_core.deallocate();
    local_potential::rhog_core.deallocate();
    hamtest::release();
  }
};

// The Miller indices and coefficients of the basis of every process.
std::map<miller, std::vector<cplx>> whole_basis(const farray<cplx, 2>& psi) {
  const int npw = kpoint_basis::npw;
  std::vector<int> mine;
  std::vector<double> coef;
  for (int g = 1; g <= npw; ++g) {
    const miller m = hamtest::mill_of(g);
    mine.insert(mine.end(), m.begin(), m.end());
    for (int b = 1; b <= nbnd; ++b) {
      coef.push_back(psi(g, b).real());
      coef.push_back(psi(g, b).imag());
    }
  }
  const int size = hamtest::size_of(world);
  int n = npw;
  std::vector<int> counts(size);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, world);
  std::vector<int> c3(size), d3(size), cc(size), dc(size);
  int total = 0;
  for (int p = 0; p < size; total += counts[p], ++p) {
    c3[p] = 3 * counts[p];
    d3[p] = 3 * total;
    cc[p] = 2 * nbnd * counts[p];
    dc[p] = 2 * nbnd * total;
  }
  std::vector<int> all_m(3 * total);
  std::vector<double> all_c(2 * nbnd * total);
  MPI_Allgatherv(mine.data(), 3 * n, MPI_INT, all_m.data(), c3.data(), d3.data(), MPI_INT, world);
  MPI_Allgatherv(coef.data(), 2 * nbnd * n, MPI_DOUBLE, all_c.data(), cc.data(), dc.data(),
                 MPI_DOUBLE, world);
  std::map<miller, std::vector<cplx>> basis;
  for (int k = 0; k < total; ++k) {
    std::vector<cplx> c(nbnd);
    for (int b = 0; b < nbnd; ++b)
      c[b] = {all_c[2 * nbnd * k + 2 * b], all_c[2 * nbnd * k + 2 * b + 1]};
    basis[{all_m[3 * k], all_m[3 * k + 1], all_m[3 * k + 2]}] = c;
  }
  return basis;
}

// sum_{G,G'} conj(c_b(G)) V(G - G') c_b(G') with V given by its Fourier coefficients.
template <class V>
double plane_wave_element(const std::map<miller, std::vector<cplx>>& basis, int b, V&& v_of) {
  cplx s = 0.0;
  for (const auto& [g, c] : basis)
    for (const auto& [h, d] : basis)
      s += std::conj(c[b - 1]) * v_of(miller{g[0] - h[0], g[1] - h[1], g[2] - h[2]}) * d[b - 1];
  return s.real();
}

// The density: rho0 and two pairs of plane waves, in real space on this process's dense points
// and at this process's G vectors.
const miller rho_g[2] = {{1, 0, 0}, {0, 1, -1}};
const cplx rho_c[2] = {{0.011, -0.004}, {-0.006, 0.007}};
constexpr double rho0 = 0.07;

cplx rho_at(const miller& m) {
  if (m == miller{0, 0, 0}) return rho0;
  for (int t = 0; t < 2; ++t) {
    if (m == rho_g[t]) return rho_c[t];
    if (m == miller{-rho_g[t][0], -rho_g[t][1], -rho_g[t][2]}) return std::conj(rho_c[t]);
  }
  return 0.0;
}

void set_density() {
  const auto& d = fft_base::dfft_dense;
  auto& rho = scf_state::rho;
  rho.r_space.allocate(std::max(d.nnr, 1), 1);
  rho.g_space.allocate(std::max(gvect::ngm, 1), 1);
  walk_local_grid(d, [&](int n, int c1, int c2, int c3) {
    double v = rho0;
    for (int t = 0; t < 2; ++t) {
      const double ph = 2.0 * pi *
                        (rho_g[t][0] * double(c1) / d.nr1 + rho_g[t][1] * double(c2) / d.nr2 +
                         rho_g[t][2] * double(c3) / d.nr3);
      v += 2.0 * (rho_c[t] * std::polar(1.0, ph)).real();
    }
    rho.r_space(n, 1) = v;
  });
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    rho.g_space(ig, 1) = rho_at({gvect::mill(1, ig), gvect::mill(2, ig), gvect::mill(3, ig)});
  local_potential::rho_core.allocate(std::max(d.nnr, 1));
  local_potential::rhog_core.allocate(std::max(gvect::ngm, 1));
}

TEST(EnergiesXcK, LocalElementsOfAPlaneWavePotential) {
  model_scope scope;
  const farray<cplx, 2> psi = hamtest::make_bands(nbnd, 0, cplx(9.0, -9.0));
  const auto basis = whole_basis(psi);
  farray<double, 1> out(nbnd);
  local_elements_k(kpoint_basis::npwx, kpoint_basis::npw, nbnd, psi.view(),
                   local_potential::vrs.column(1), out.view());
  for (int b = 1; b <= nbnd; ++b) {
    const double want =
        plane_wave_element(basis, b, [](const miller& m) { return hamtest::potential_at(0, m); });
    EXPECT_NEAR(out(b), want, 1e-11 * std::abs(want)) << "band " << b;
  }
}

TEST(EnergiesXcK, HartreeAndExchangeCorrelationElements) {
  model_scope scope;
  funct::set_dft_from_name("PZ");
  set_density();
  const farray<cplx, 2> psi = hamtest::make_bands(nbnd);
  const auto basis = whole_basis(psi);
  const farray<double, 2> vrs_before = local_potential::vrs;
  farray<double, 1> e_xc(nbnd), e_h(nbnd);
  std::string printed;
  {
    capture_unit6 out;
    energies_xc(kpoint_basis::npwx, kpoint_basis::npw, nbnd, psi.view(), e_xc.view(), e_h.view(),
                1);
    printed = out.text();
  }

  const double tpiba2 = cell_base::tpiba2;
  for (int b = 1; b <= nbnd; ++b) {
    const double want = plane_wave_element(basis, b, [&](const miller& m) {
      if (m == miller{0, 0, 0}) return cplx(0.0);
      const auto g = hamtest::g_of(m);
      return 8.0 * pi * rho_at(m) / ((g[0] * g[0] + g[1] * g[1] + g[2] * g[2]) * tpiba2);
    });
    EXPECT_NEAR(e_h(b), want, 1e-11 * std::abs(want)) << "band " << b;
  }

  // v_xc of the density, and the direct sums over this process's grid points.
  const auto& d = fft_base::dfft_dense;
  farray<double, 2> vxc(std::max(d.nnr, 1), 1);
  double etxc = 0.0, vtxc = 0.0;
  v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), etxc,
       vtxc, vxc.view());
  std::vector<double> direct(nbnd, 0.0);
  walk_local_grid(d, [&](int n, int c1, int c2, int c3) {
    std::vector<cplx> p(nbnd, 0.0);
    for (const auto& [m, c] : basis) {
      const cplx e = std::polar(1.0, 2.0 * pi *
                                         (m[0] * double(c1) / d.nr1 + m[1] * double(c2) / d.nr2 +
                                          m[2] * double(c3) / d.nr3));
      for (int b = 0; b < nbnd; ++b) p[b] += c[b] * e;
    }
    for (int b = 0; b < nbnd; ++b) direct[b] += std::norm(p[b]) * vxc(n, 1);
  });
  MPI_Allreduce(MPI_IN_PLACE, direct.data(), nbnd, MPI_DOUBLE, MPI_SUM, world);
  const double npoints = double(d.nr1) * d.nr2 * d.nr3;
  for (int b = 1; b <= nbnd; ++b) {
    const double want = direct[b - 1] / npoints;
    EXPECT_LT(want, 0.0);
    EXPECT_NEAR(e_xc(b), want, 1e-11 * std::abs(want)) << "band " << b;
  }

  int xc_lines = 0, h_lines = 0;
  for (std::size_t at = printed.find("energies_xc :"); at != std::string::npos;
       at = printed.find("energies_xc :", at + 1))
    ++xc_lines;
  for (std::size_t at = printed.find("energies_h :"); at != std::string::npos;
       at = printed.find("energies_h :", at + 1))
    ++h_lines;
  EXPECT_EQ(xc_lines, nbnd) << printed;
  EXPECT_EQ(h_lines, nbnd) << printed;
  double moved = 0.0;
  for (long r = 1; r <= static_cast<long>(vrs_before.size()); ++r)
    moved =
        std::max(moved, std::abs(local_potential::vrs.data()[r - 1] - vrs_before.data()[r - 1]));
  EXPECT_EQ(moved, 0.0);

  noncollin_module::noncolin = true;
  const fatal_stop_info stop = stop_of([&] {
    energies_xc(kpoint_basis::npwx, kpoint_basis::npw, nbnd, psi.view(), e_xc.view(), e_h.view(),
                1);
  });
  noncollin_module::noncolin = false;
  EXPECT_NE(stop.message.find("noncollinear"), std::string::npos) << stop.message;
}

}  // namespace
