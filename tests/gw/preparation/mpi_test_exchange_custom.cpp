// The exchange operator on the two custom grids, on 1, 2 and 4 processes, against a brute-force
// sum over Miller indices. The model states hold plane waves with |G|^2 <= ecutwfc / 9 only, so
// their pair products and the result lie inside the grids' spheres and the grids resolve them
// without aliasing: the transforms then reproduce, to rounding,
//   e_i = sum_v sum_{|G|^2 <= ecut_p} K(G) |sum_G1 c_i(G1) c_v(G - G1)|^2
// over the full sphere, K the Coulomb interaction 2/r cut at r_trunc over the volume.
// Cases: the whole product sphere, a product cutoff a quarter of ecutwfc (the product grid's own
// ratio would then pick the dense sizes), the state grid at ratio 4 (the dense grid; copies only
// where the layouts agree), three occupied states (one alone in its transform), two spins (the
// operator uses spin 1 only). Also the "EXCHANGE FAST" lines, the kernel at G = 0 and the release;
// fast_vexx (the elements <psi_j| hpsi_i> it subtracts against the brute-force elements, rows
// beyond the plane waves untouched) and exchange_energy_fast (each spin with its own occupied
// states) against the same sums. periodic_dft_exchange: in the cell itself (multiples 1) the
// values of fock_cus; for a Gaussian orbital in a cube of edge 16 with the interaction cut at 12
// bohr (beyond half the edge: the cell's periodic images are within reach) in the cube doubled
// along every axis, the analytic self-interaction of the Gaussian density.
// States filling the whole wave sphere have pair products out to |G|^2 = 4 ecutwfc: the state
// grid at ratio 4 (the dense grid) holds them without aliasing, so the integral is the sum over
// the products inside the product cutoff and its gap to the whole sum shrinks with that cutoff
// and closes once it reaches 4 ecutwfc.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <sstream>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/exchange_custom.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace basistest;
using cplx = std::complex<double>;
namespace ex = exchange_custom;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const std::array<std::array<double, 3>, 3> triclinic{
    {{1.0, 0.0, 0.0}, {0.3, 1.1, 0.0}, {0.2, -0.1, 0.9}}};
constexpr double ecutwfc = 10.0, r_trunc = 1.7;
constexpr int nbnd = 5;
// Radius^2 of the model states' plane waves: the wave sphere's ninth, or all of it.
constexpr double small_states = ecutwfc / 9.0, whole_states = ecutwfc;

double volume(const lattice& l) {
  const auto& a = l.at;
  return std::abs(a(1, 1) * (a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3)) -
                  a(1, 2) * (a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3)) +
                  a(1, 3) * (a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2))) *
         std::pow(2.0 * std::numbers::pi, 3);
}

void set_run(const lattice& l, double ecut = ecutwfc) {
  cell_base::alat = 2.0 * std::numbers::pi;
  cell_base::tpiba = cell_base::tpiba2 = 1.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      cell_base::at(i, j) = l.at(i, j);
      cell_base::bg(i, j) = l.bg(i, j);
    }
  cell_base::omega = volume(l);
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
  gvecw::ecutwfc = ecut;
  gvecw::gcut_wave = ecut;
  int npw = 0;
  while (npw < gvect::ngm && gvect::gg(npw + 1) <= ecut + 1e-10) ++npw;
  kpoint_basis::npw = kpoint_basis::npwx = npw;
  kpoint_basis::igk = farray<int, 1>(std::max(npw, 1));
  for (int g = 1; g <= npw; ++g) kpoint_basis::igk(g) = g;
}

// Coefficient of band b, spin s at Miller m of the stored half (the state is real), nonzero for
// |G|^2 <= cut.
cplx coefficient(const triple& m, int b, int s, const lattice& l, double cut) {
  if (squared_length(l.bg, m) > cut) return {};
  const double x = 0.7 * m[0] - 0.4 * m[1] + 0.9 * m[2] + 0.3 * b + 1.1 * s;
  const cplx c(std::cos(x + b), std::sin(1.3 * x - s));
  return m == triple{0, 0, 0} ? cplx(c.real() + 0.2 * b) : c;
}
bool stored_half(const triple& m) {
  return m[0] > 0 || (m[0] == 0 && (m[1] > 0 || (m[1] == 0 && m[2] >= 0)));
}
cplx full(const triple& m, int b, int s, const lattice& l, double cut) {
  return stored_half(m) ? coefficient(m, b, s, l, cut)
                        : std::conj(coefficient({-m[0], -m[1], -m[2]}, b, s, l, cut));
}

farray<cplx, 3> model_states(const lattice& l, int nspin, double cut = small_states) {
  const int npw = kpoint_basis::npw;
  farray<cplx, 3> c(std::max(npw, 1), nbnd, nspin);
  c.fill(cplx{});
  for (int s = 1; s <= nspin; ++s)
    for (int b = 1; b <= nbnd; ++b)
      for (int g = 1; g <= npw; ++g)
        c(g, b, s) =
            coefficient({gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g)}, b, s, l, cut);
  return c;
}

double kernel(double q2, double omega) {
  if (q2 < 1e-10) return 4.0 * std::numbers::pi * r_trunc * r_trunc / omega;
  return 8.0 * std::numbers::pi / q2 * (1.0 - std::cos(std::sqrt(q2) * r_trunc)) / omega;
}

// The Miller triplets with |G|^2 <= cut (|m_d| = |G.a_d| <= |G| |a_d|).
std::vector<triple> miller_ball(const lattice& l, double cut) {
  double longest = 0.0;
  for (int d = 1; d <= 3; ++d)
    longest = std::max(longest, std::sqrt(l.at(1, d) * l.at(1, d) + l.at(2, d) * l.at(2, d) +
                                          l.at(3, d) * l.at(3, d)));
  const int m = static_cast<int>(std::sqrt(cut) * longest) + 1;
  std::vector<triple> v;
  for (int a = -m; a <= m; ++a)
    for (int b = -m; b <= m; ++b)
      for (int c = -m; c <= m; ++c)
        if (squared_length(l.bg, {a, b, c}) <= cut) v.push_back({a, b, c});
  return v;
}

// The brute-force exchange integral of band i with the first nv bands of spin 1, the states
// nonzero within |G|^2 <= cut, the products summed within ecut_p.
double direct(const lattice& l, int i, int nv, double ecut_p, double cut = small_states) {
  const std::vector<triple> small = miller_ball(l, cut), products = miller_ball(l, ecut_p);
  const double omega = volume(l);
  double e = 0.0;
  for (int v = 1; v <= nv; ++v)
    for (const triple& g : products) {
      cplx p{};
      for (const triple& g1 : small)
        p +=
            full(g1, i, 1, l, cut) * full({g[0] - g1[0], g[1] - g1[1], g[2] - g1[2]}, v, 1, l, cut);
      e += kernel(squared_length(l.bg, g), omega) * std::norm(p);
    }
  return e;
}

// The brute-force element sum_v sum_G K(G) Re(p_vi(G) conj(p_vj(G))) of bands i, j with the
// first nv bands, all of spin s, p_vi the pair product within ecut_p.
double direct_element(const lattice& l, int i, int j, int nv, double ecut_p, int s) {
  const std::vector<triple> small = miller_ball(l, small_states), products = miller_ball(l, ecut_p);
  const double omega = volume(l);
  auto product = [&](int a, int v, const triple& g) {
    cplx p{};
    for (const triple& g1 : small)
      p += full(g1, a, s, l, small_states) *
           full({g[0] - g1[0], g[1] - g1[1], g[2] - g1[2]}, v, s, l, small_states);
    return p;
  };
  double e = 0.0;
  for (int v = 1; v <= nv; ++v)
    for (const triple& g : products)
      e += kernel(squared_length(l.bg, g), omega) *
           (product(i, v, g) * std::conj(product(j, v, g))).real();
  return e;
}

// 2 sum_G Re(conj(psi_i) fock_cus psi_i) over the stored half, G = 0 once, summed over the run.
double fast_integral(const farray<cplx, 3>& states, int i, ex::exchange_cus& e) {
  const int npw = kpoint_basis::npw;
  std::vector<cplx> chi(std::max(npw, 1));
  ex::fock_cus({&states(1, i, 1), static_cast<std::size_t>(states.extent(1))}, chi, e);
  double s = 0.0;
  for (int g = 1; g <= npw; ++g) s += 2.0 * (std::conj(states(g, i, 1)) * chi[g - 1]).real();
  if (gvect::first_nonzero_g == 2) s -= (std::conj(states(1, i, 1)) * chi[0]).real();
  MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, world);
  return s;
}

struct fast_case {
  const char* name;
  double dual_s, ecut_p;
  int nspin;
  int nbndv[2];
};

}  // namespace

TEST(ExchangeCustom, AgainstBruteForceSums) {
  const lattice l = lattice_of(triclinic);
  basis b(l, 4.0 * ecutwfc, 14.0, true, world);
  set_run(l);
  const fast_case cases[] = {{"whole product sphere", 1.0, ecutwfc, 1, {2, 0}},
                             {"product cutoff ecutwfc / 4", 1.0, ecutwfc / 4.0, 1, {3, 0}},
                             {"state grid at ratio 4", 4.0, ecutwfc, 1, {3, 0}},
                             {"two spins", 1.0, ecutwfc, 2, {3, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const farray<cplx, 3> states = model_states(l, c.nspin);
    ex::exchange_cus e;
    ex::setup_exx_cus(c.nspin, std::max(c.nbndv[0], c.nbndv[1]), c.nbndv, states.view(), e,
                      c.dual_s, c.ecut_p, r_trunc);
    EXPECT_EQ(e.grid_s.grid_desc.nr1, e.grid_p.grid_desc.nr1);
    EXPECT_EQ(e.grid_s.nlocal, e.grid_p.nlocal);
    if (c.dual_s == 4.0) {
      EXPECT_EQ(e.grid_s.nr1t, fft_base::dfft_dense.nr1);
    }
    if (e.grid_p.first_nonzero_custom == 2) {
      EXPECT_NEAR(e.kernel(1), 4.0 * std::numbers::pi * r_trunc * r_trunc / cell_base::omega,
                  1e-14);
    }
    for (int i = 1; i <= nbnd; ++i) {
      const double s = fast_integral(states, i, e);
      const double truth = direct(l, i, c.nbndv[0], c.ecut_p);
      EXPECT_GT(truth, 1e-2);
      EXPECT_NEAR(s, truth, 1e-10 * std::max(1.0, std::abs(truth))) << "state " << i;
    }
    {
      capture_unit6 out;
      const fview<const cplx, 2> first(states.data(), fbounds(states.extent(1)), fbounds(nbnd));
      ex::dft_exchange_fast(1, 2, first, e);
      std::istringstream lines(out.text());
      std::string word1, word2;
      int i = 0;
      double v = 0.0;
      for (int k = 1; k <= 2; ++k) {
        ASSERT_TRUE(lines >> word1 >> word2 >> i >> v);
        EXPECT_EQ(word1 + " " + word2, "EXCHANGE FAST");
        EXPECT_EQ(i, k);
        const double truth = direct(l, k, c.nbndv[0], c.ecut_p);
        EXPECT_NEAR(v, truth, 1e-9 * std::max(1.0, std::abs(truth)));
      }
    }
    ex::free_memory_exx_cus(e);
    EXPECT_FALSE(e.states_r.allocated());
    EXPECT_EQ(stop_of([&] { ex::free_memory_exx_cus(e); }).routine, "free_memory_exx_cus");
    ex::release_grids(e);
  }
}

TEST(ExchangeCustom, HybridTermAndEnergyAgainstBruteForceSums) {
  const lattice l = lattice_of(triclinic);
  basis b(l, 4.0 * ecutwfc, 14.0, true, world);
  set_run(l);
  const fast_case cases[] = {
      {"one spin, three occupied", 1.0, ecutwfc, 1, {3, 0}},
      {"two spins, product cutoff ecutwfc / 4", 1.0, ecutwfc / 4.0, 2, {3, 2}}};
  const int npw = kpoint_basis::npw, lda = npw + 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const farray<cplx, 3> states = model_states(l, c.nspin);
    ex::exchange_cus e;
    ex::setup_exx_cus(c.nspin, std::max(c.nbndv[0], c.nbndv[1]), c.nbndv, states.view(), e,
                      c.dual_s, c.ecut_p, r_trunc);
    // H psi of the test: a multiple of the states, and two rows beyond the plane waves.
    farray<cplx, 2> psi(lda, nbnd), hpsi(lda, nbnd), before(lda, nbnd);
    for (int i = 1; i <= nbnd; ++i)
      for (int g = 1; g <= lda; ++g) {
        psi(g, i) = g <= npw ? states(g, i, 1) : cplx(9.0, 9.0);
        hpsi(g, i) = before(g, i) = cplx(0.5 * i, -0.25 * g);
      }
    const double alpha = 0.25;
    ex::fast_vexx(lda, npw, nbnd, psi.view(), hpsi.view(), e, alpha);
    for (int i = 1; i <= nbnd; ++i) {
      for (int g = npw + 1; g <= lda; ++g) EXPECT_EQ(hpsi(g, i), before(g, i));
      for (int j = 1; j <= nbnd; ++j) {
        double s = 0.0;
        for (int g = 1; g <= npw; ++g)
          s += 2.0 * (std::conj(psi(g, j)) * (hpsi(g, i) - before(g, i))).real();
        if (gvect::first_nonzero_g == 2)
          s -= (std::conj(psi(1, j)) * (hpsi(1, i) - before(1, i))).real();
        MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, world);
        const double truth = -alpha * direct_element(l, j, i, c.nbndv[0], c.ecut_p, 1);
        EXPECT_NEAR(s, truth, 1e-10 * std::max(1.0, std::abs(truth))) << i << " " << j;
      }
    }
    double truth = 0.0;
    for (int s = 1; s <= c.nspin; ++s)
      for (int v = 1; v <= c.nbndv[s - 1]; ++v)
        truth += direct_element(l, v, v, c.nbndv[s - 1], c.ecut_p, s);
    const double energy = ex::exchange_energy_fast(states.view(), e);
    EXPECT_GT(truth, 1e-2);
    EXPECT_NEAR(energy, truth, 1e-10 * truth);
    ex::free_memory_exx_cus(e);
    ex::release_grids(e);
  }
}

TEST(ExchangeCustom, ProductCutoffOnTheDenseGrid) {
  const lattice l = lattice_of(triclinic);
  basis b(l, 4.0 * ecutwfc, 14.0, true, world);
  set_run(l);
  const farray<cplx, 3> states = model_states(l, 1, whole_states);
  const int nv[2] = {3, 0};
  // Every product lies within |G|^2 <= 4 ecutwfc; 4.5 ecutwfc keeps the rim clear of rounding.
  std::vector<double> whole(nbnd + 1), previous(nbnd + 1, 1e30);
  for (int i = 1; i <= nbnd; ++i) whole[i] = direct(l, i, nv[0], 4.5 * ecutwfc, whole_states);
  // Ratio 4 at 15 Ry: product cutoffs 15, 20, 40, 60 and 80 Ry.
  for (double ecut_p : {1.0, 4.0 / 3.0, 8.0 / 3.0, 4.0, 16.0 / 3.0}) {
    ecut_p *= ecutwfc;
    SCOPED_TRACE(ecut_p);
    ex::exchange_cus e;
    ex::setup_exx_cus(1, nv[0], nv, states.view(), e, 4.0, ecut_p, r_trunc);
    EXPECT_EQ(e.grid_s.nr1t, fft_base::dfft_dense.nr1);
    for (int i = 1; i <= nbnd; ++i) {
      const double s = fast_integral(states, i, e);
      const double truth = direct(l, i, nv[0], ecut_p, whole_states);
      EXPECT_NEAR(s, truth, 1e-10 * std::abs(truth)) << "state " << i;
      const double gap = (whole[i] - s) / whole[i];
      if (ecut_p < 4.0 * ecutwfc) {
        EXPECT_GT(gap, 1e-9) << "state " << i;
        EXPECT_LT(gap, previous[i]) << "state " << i;
      } else {
        EXPECT_LT(std::abs(gap), 1e-12) << "state " << i;
      }
      previous[i] = gap;
    }
    ex::free_memory_exx_cus(e);
    ex::release_grids(e);
  }
}

TEST(ExchangeCustom, RunsThatAreNotGammaOnlyStop) {
  const lattice l = lattice_of(triclinic);
  basis b(l, 4.0 * ecutwfc, 14.0, true, world);
  set_run(l);
  const farray<cplx, 3> states = model_states(l, 1);
  control_flags::gamma_only = false;
  ex::exchange_cus e;
  const int nv[2] = {2, 0};
  const auto stop =
      stop_of([&] { ex::setup_exx_cus(1, 2, nv, states.view(), e, 1.0, ecutwfc, r_trunc); });
  EXPECT_EQ(stop.routine, "ggent");
  EXPECT_EQ(stop.message, "too many g-vectors");
  control_flags::gamma_only = true;
}

// Parses the "PERIODIC EXCHANGE i value" lines of text.
std::map<int, double> periodic_lines(const std::string& text) {
  std::map<int, double> v;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string w1, w2;
    int i = 0;
    double x = 0.0;
    if (f >> w1 >> w2 >> i >> x && w1 == "PERIODIC" && w2 == "EXCHANGE") v[i] = x;
  }
  return v;
}

TEST(ExchangeCustom, PeriodicExchangeInTheCellItselfIsFockCus) {
  const lattice l = lattice_of(triclinic);
  basis b(l, 4.0 * ecutwfc, 14.0, true, world);
  set_run(l);
  const farray<cplx, 3> states = model_states(l, 1);
  const int nv[2] = {3, 0};
  ex::exchange_cus e;
  EXPECT_EQ(stop_of([&] {
              const fview<const cplx, 2> first(states.data(), fbounds(states.extent(1)),
                                               fbounds(nbnd));
              ex::periodic_dft_exchange(1, 1, first, e, {1, 1, 1});
            }).message,
            "the exchange grids are not set up");
  ex::setup_exx_cus(1, 3, nv, states.view(), e, 1.0, ecutwfc / 2.0, r_trunc);
  const fview<const cplx, 2> first(states.data(), fbounds(states.extent(1)), fbounds(nbnd));
  std::map<int, double> got;
  {
    capture_unit6 out;
    ex::periodic_dft_exchange(1, nbnd, first, e, {1, 1, 1});
    got = periodic_lines(out.text());
  }
  ASSERT_EQ(got.size(), static_cast<std::size_t>(nbnd));
  for (int i = 1; i <= nbnd; ++i) {
    const double truth = fast_integral(states, i, e);
    EXPECT_GT(truth, 1e-2);
    EXPECT_NEAR(got[i], truth, 1e-12 * truth) << "state " << i;
  }
  EXPECT_EQ(stop_of([&] {
              ex::periodic_dft_exchange(1, 1, first, e, {1, 0, 1});
            }).message,
            "the cell multiples must be positive");
  ex::free_memory_exx_cus(e);
  ex::release_grids(e);
}

TEST(ExchangeCustom, PeriodicExchangeOfAGaussianInTheDoubledCube) {
  // psi = exp(-r^2/(4 s^2)) at the cube's centre: psi^2 a normalized Gaussian of width s, whose
  // self-interaction with 2/r cut at R is 2/(s sqrt(pi)) (1 - exp(-R^2/(4 s^2))) (Ry).
  constexpr double edge = 16.0, s = 1.0, radius = 12.0, ecut = 25.0;
  const double a = edge / (2.0 * std::numbers::pi);
  const lattice l = lattice_of({{{a, 0.0, 0.0}, {0.0, a, 0.0}, {0.0, 0.0, a}}});
  basis b(l, 4.0 * ecut, 4.0 * ecut, true, world);
  set_run(l, ecut);
  const int npw = kpoint_basis::npw;
  farray<cplx, 3> psi(std::max(npw, 1), 1, 1);
  psi.fill(cplx{});
  double norm = 0.0;
  for (int g = 1; g <= npw; ++g) {
    // The centre (edge/2)(1, 1, 1): the phase (-1)^(m1 + m2 + m3).
    const int m = gvect::mill(1, g) + gvect::mill(2, g) + gvect::mill(3, g);
    psi(g, 1, 1) = std::exp(-s * s * gvect::gg(g)) * (m % 2 == 0 ? 1.0 : -1.0);
    norm += (g == 1 && gvect::first_nonzero_g == 2 ? 1.0 : 2.0) * std::norm(psi(g, 1, 1));
  }
  MPI_Allreduce(MPI_IN_PLACE, &norm, 1, MPI_DOUBLE, MPI_SUM, world);
  for (int g = 1; g <= npw; ++g) psi(g, 1, 1) /= std::sqrt(norm);
  const double truth =
      2.0 / (s * std::sqrt(std::numbers::pi)) * (1.0 - std::exp(-radius * radius / (4 * s * s)));
  const int nv[2] = {1, 0};
  ex::exchange_cus e;
  ex::setup_exx_cus(1, 1, nv, psi.view(), e, 4.0, 40.0, radius);
  std::map<int, double> got;
  {
    capture_unit6 out;
    const fview<const cplx, 2> first(psi.data(), fbounds(psi.extent(1)), fbounds(1));
    ex::periodic_dft_exchange(1, 1, first, e, {2, 2, 2});
    got = periodic_lines(out.text());
  }
  ASSERT_EQ(got.count(1), 1u);
  EXPECT_NEAR(got[1], truth, 1e-10 * truth);
  // In the cube itself the images of the density at 16 bohr are within the 12 bohr reach.
  const double in_cell = fast_integral(psi, 1, e);
  EXPECT_GT(std::abs(in_cell - truth), 1e-3 * truth) << in_cell << " " << truth;
  ex::free_memory_exx_cus(e);
  ex::release_grids(e);
}
