// The conduction-manifold projector P_c = 1 - sum_v |e_v><e_v| of the GW preparation, one table
// of cases on 1, 3 and 4 processes (G = 0 lives on a process other than rank 0 from three on).
// Six orthonormal bands of a 41-coefficient world, three of them valence; every result is
// gathered and compared with P_c written out on the whole vectors with the scalar product of
// the real functions they stand for:
//   - the projector annihilates the valence states, leaves a vector orthogonal to them alone,
//     is idempotent, and its output is orthogonal to them; with l_cond it also removes the
//     conduction bands up to num_nbnds; no valence state leaves the vector alone;
//   - the custom-grid forms (one vector, a block, a block of none) give the same;
//   - pc_operator_test keeps the conduction part, and nothing when every band is valence;
//   - on a real custom grid, pc_operator_t_r on the real-space values is pc_operator_t
//     transformed.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "gw/kernels/pola_lanczos.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/wfc_gamma_real.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/gw/gwprep_fixture.hpp"
#include "tests/numeric/basis_test_util.hpp"

using namespace sorvane;
using namespace gwprep;
using wannier_gw::options;

namespace {

constexpr int n_g = 41, n_bands = 6, n_val = 3;

struct world41 {
  std::vector<int> mine = deal(n_g);
  std::vector<vec> bands;
  int npw = 0, npwx = 0;
  world41() {
    std::mt19937 gen(7);
    std::vector<vec> v;
    for (int b = 0; b < n_bands; ++b) v.push_back(random_vector(n_g, gen));
    bands = orthonormal(v);
    npw = static_cast<int>(mine.size());
    npwx = npw + 3;  // evc rows beyond npw are never read
    set_basis(mine, npwx);
    auto& evc = wavefunctions_module::evc;
    evc = farray<cplx, 2>(npwx, n_bands);
    for (int b = 1; b <= n_bands; ++b) {
      const vec s = slice(bands[b - 1], mine);
      for (int i = 1; i <= npw; ++i) evc(i, b) = s[i - 1];
      for (int i = npw + 1; i <= npwx; ++i) evc(i, b) = {1e3, -1e3};
    }
    band_set::nbnd = n_bands;
  }
  // x - sum over the first m bands of e <e|x>.
  vec project(const vec& x, int first, int last) const {
    vec y = x;
    for (int b = first; b <= last; ++b) axpy(-ref_dot(bands[b - 1], x), bands[b - 1], y);
    return y;
  }
};

}  // namespace

TEST(GwprepKernel, ProjectorTable) {
  const world41 w;
  std::mt19937 gen(11);
  const vec x = random_vector(n_g, gen);
  vec combination(n_g);
  axpy(0.7, w.bands[0], combination);
  axpy(-1.3, w.bands[2], combination);
  const vec orthogonal = w.project(x, 1, n_val);
  struct row {
    const char* name;
    const vec& input;
    int nbndv, nbnds;
    bool l_cond;
    int removed;  // bands 1 .. removed are projected out
  };
  const row table[] = {
      {"random", x, n_val, 5, false, n_val},
      {"valence combination", combination, n_val, 5, false, n_val},
      {"orthogonal to the valence", orthogonal, n_val, 5, false, n_val},
      {"l_cond to num_nbnds", x, n_val, 5, true, 5},
      {"no valence state", x, 0, 5, false, 0},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    options.num_nbndv(1) = r.nbndv;
    options.num_nbnds = r.nbnds;
    vec s = slice(r.input, w.mine);
    s.resize(std::max<std::size_t>(s.size(), 1));
    wannier_gw::pc_operator(fview<cplx, 1>(s.data(), fbounds(w.npw)), 1, r.l_cond);
    const vec y = gather(s.data(), w.mine, n_g);
    EXPECT_LT(distance(y, w.project(r.input, 1, r.removed)), 1e-12);
    for (int b = 1; b <= r.removed; ++b) EXPECT_NEAR(ref_dot(w.bands[b - 1], y), 0.0, 1e-12) << b;
    if (&r.input == &combination) {
      EXPECT_LT(distance(y, vec(n_g)), 1e-12);
    }
    if (&r.input == &orthogonal || r.nbndv == 0) {
      EXPECT_LT(distance(y, r.input), 1e-12);
    }
    // Idempotent.
    wannier_gw::pc_operator(fview<cplx, 1>(s.data(), fbounds(w.npw)), 1, r.l_cond);
    EXPECT_LT(distance(gather(s.data(), w.mine, n_g), y), 1e-12);
  }
  // l_cond leaves the bands above num_nbnds: band 6 survives in the result.
  options.num_nbndv(1) = n_val;
  options.num_nbnds = 5;
  vec s = slice(w.bands[5], w.mine);
  s.resize(std::max<std::size_t>(s.size(), 1));
  wannier_gw::pc_operator(fview<cplx, 1>(s.data(), fbounds(w.npw)), 1, true);
  EXPECT_LT(distance(gather(s.data(), w.mine, n_g), w.bands[5]), 1e-12);

  // pc_operator_test: the part on bands n_val + 1 .. nbnd; nothing when every band is valence.
  for (int nbnd : {n_bands, n_val}) {
    band_set::nbnd = nbnd;
    vec t = slice(x, w.mine);
    t.resize(std::max<std::size_t>(t.size(), 1));
    wannier_gw::pc_operator_test(fview<cplx, 1>(t.data(), fbounds(w.npw)));
    vec want(n_g);
    for (int b = n_val + 1; b <= nbnd; ++b) axpy(ref_dot(w.bands[b - 1], x), w.bands[b - 1], want);
    EXPECT_LT(distance(gather(t.data(), w.mine, n_g), want), 1e-12) << nbnd;
  }
  band_set::nbnd = n_bands;
}

TEST(GwprepKernel, CustomGridForms) {
  const world41 w;
  options.num_nbndv(1) = n_val;
  fft_custom::fft_cus fc;
  fc.npw_custom = w.npw;
  fc.first_nonzero_custom = gvect::first_nonzero_g;
  farray<cplx, 2> evc_t(std::max(w.npw, 1), n_val);
  for (int b = 1; b <= n_val; ++b) {
    const vec s = slice(w.bands[b - 1], w.mine);
    for (int i = 1; i <= w.npw; ++i) evc_t(i, b) = s[i - 1];
  }
  std::mt19937 gen(5);
  constexpr int nvec = 4;
  std::vector<vec> xs;
  farray<cplx, 2> block(std::max(w.npw, 1), nvec);
  for (int j = 1; j <= nvec; ++j) {
    xs.push_back(random_vector(n_g, gen));
    const vec s = slice(xs.back(), w.mine);
    for (int i = 1; i <= w.npw; ++i) block(i, j) = s[i - 1];
  }
  const farray<cplx, 2> before = block;
  wannier_gw::pc_operator_t_m(0, block.view(), evc_t.view(), 1, fc);
  EXPECT_EQ(distance(vec(block.begin(), block.end()), vec(before.begin(), before.end())), 0.0);
  wannier_gw::pc_operator_t_m(nvec, block.view(), evc_t.view(), 1, fc);
  for (int j = 1; j <= nvec; ++j) {
    const vec want = w.project(xs[j - 1], 1, n_val);
    EXPECT_LT(distance(gather(block.column(j).data(), w.mine, n_g), want), 1e-12) << j;
    vec s = slice(xs[j - 1], w.mine);
    s.resize(std::max<std::size_t>(s.size(), 1));
    wannier_gw::pc_operator_t(fview<cplx, 1>(s.data(), fbounds(w.npw)), evc_t.view(), 1, fc);
    EXPECT_LT(distance(gather(s.data(), w.mine, n_g), want), 1e-12) << j;
  }
}

namespace {

// A cubic-ish cell with alat = 2 pi (tpiba = 1): the run's cell of the custom grid.
void set_cell(const basistest::lattice& l) {
  cell_base::alat = 2.0 * std::numbers::pi;
  cell_base::tpiba = 1.0;
  cell_base::tpiba2 = 1.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      cell_base::at(i, j) = l.at(i, j);
      cell_base::bg(i, j) = l.bg(i, j);
    }
  cell_base::omega = std::pow(cell_base::alat, 3) * 1.1 * 0.9;
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
}

// Test-side scalar product of two custom-grid coefficient slices, summed over the processes.
double grid_dot(const fft_custom::fft_cus& fc, const cplx* a, const cplx* b) {
  double s = 0.0;
  for (int n = 1; n <= fc.npw_custom; ++n) {
    const double weight = n == 1 && fc.first_nonzero_custom == 2 ? 1.0 : 2.0;
    s += weight * (std::conj(a[n - 1]) * b[n - 1]).real();
  }
  MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

// Real-space values (cft3t +2) of a coefficient slice.
std::vector<double> to_real_space(fft_custom::fft_cus& fc, const cplx* c) {
  std::vector<cplx> f(fft_custom_quasiel::work_length(fc));
  for (int n = 1; n <= fc.npw_custom; ++n) {
    f[fc.fftpos_custom(n) - 1] = c[n - 1];
    f[fc.fftpos_custom_minus(n) - 1] = std::conj(c[n - 1]);
  }
  fft_custom_quasiel::cft3t(fc, f, 0, 0, 0, 0, 0, 0, 2);
  std::vector<double> r(std::max(fc.nlocal, 1));
  for (int i = 0; i < fc.nlocal; ++i) r[i] = f[i].real();
  return r;
}

}  // namespace

TEST(GwprepKernel, RealSpaceFormIsTheTransformedPlaneWaveForm) {
  const basistest::lattice l =
      basistest::lattice_of({{{1.0, 0.0, 0.0}, {0.0, 1.1, 0.0}, {0.0, 0.0, 0.9}}});
  set_cell(l);
  basistest::basis b(l, 40.0, 14.0, true, MPI_COMM_WORLD);
  fft_custom::fft_cus fc;
  fc.ecut_custom = 4.0;
  fc.dual_custom = 2.5;
  fft_custom_quasiel::initialize_fft_custom(fc);
  const int npwt = fc.npw_custom, rows = std::max(npwt, 1);
  // Two reference states and a vector, functions of the global index; the G = 0 term real.
  auto make = [&](int k) {
    std::vector<cplx> c(rows);
    for (int n = 1; n <= npwt; ++n) {
      const int j = fc.ig_l2g_custom(n);
      c[n - 1] = {std::sin(0.7 * j + k) / (1.0 + 0.1 * j),
                  std::cos(1.3 * j * (k + 1)) / (1.0 + 0.1 * j)};
      if (n == 1 && fc.first_nonzero_custom == 2) c[n - 1] = c[n - 1].real();
    }
    return c;
  };
  std::vector<std::vector<cplx>> e = {make(0), make(1)};
  for (std::size_t k = 0; k < e.size(); ++k) {
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t j = 0; j < k; ++j) {
        const double p = grid_dot(fc, e[j].data(), e[k].data());
        for (int n = 0; n < npwt; ++n) e[k][n] -= p * e[j][n];
      }
    const double nrm = std::sqrt(grid_dot(fc, e[k].data(), e[k].data()));
    for (auto& c : e[k]) c /= nrm;
  }
  options.num_nbndv(1) = 2;
  farray<cplx, 2> evc_t(rows, 2);
  farray<double, 2> evc_r(std::max(fc.nlocal, 1), 2);
  for (int k = 1; k <= 2; ++k) {
    for (int n = 1; n <= npwt; ++n) evc_t(n, k) = e[k - 1][n - 1];
    const std::vector<double> r = to_real_space(fc, e[k - 1].data());
    for (int i = 1; i <= fc.nlocal; ++i) evc_r(i, k) = r[i - 1];
  }
  std::vector<cplx> x = make(5);
  farray<double, 2> x_r(std::max(fc.nlocal, 1), 1);
  {
    const std::vector<double> r = to_real_space(fc, x.data());
    for (int i = 1; i <= fc.nlocal; ++i) x_r(i, 1) = r[i - 1];
  }
  wannier_gw::pc_operator_t(fview<cplx, 1>(x.data(), fbounds(rows)), evc_t.view(), 1, fc);
  EXPECT_NEAR(grid_dot(fc, e[0].data(), x.data()), 0.0, 1e-12);
  EXPECT_NEAR(grid_dot(fc, e[1].data(), x.data()), 0.0, 1e-12);
  const std::vector<double> want = to_real_space(fc, x.data());
  wannier_gw::pc_operator_t_r(1, x_r.view(), evc_r.view(), 1, fc);
  double worst = 0.0, scale = 0.0;
  wannier_gw::walk_local_grid(fc.grid_desc, [&](int n, int, int, int) {
    worst = std::max(worst, std::abs(x_r(n, 1) - want[n - 1]));
    scale = std::max(scale, std::abs(want[n - 1]));
  });
  MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &scale, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_GT(scale, 1e-3);
  EXPECT_LT(worst, 1e-11 * std::max(scale, 1.0));
  fft_custom_quasiel::deallocate_fft_custom(fc);
}
