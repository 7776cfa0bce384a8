// Bands aligned to atomic states on a model whose atomic functions (an s and a p shell) and
// bands are given in an orthonormal plane-wave basis distributed over the processes: the p
// shell, an arbitrary rotation of the three p functions, comes out as the p functions
// themselves in their order; the bands stay orthonormal and span the same space; the result
// does not depend on the rotation the solver happened to return; the occupation of each atomic
// state is the one prescribed for its position. k points, Gamma (real half-sphere
// coefficients), spinors, two k points through the wavefunction buffer. Stops: too few bands,
// a degenerate pair that projects on one atomic function only.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/new_evc.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

using cplx = std::complex<double>;
using vec = std::vector<cplx>;

constexpr int ng = 40;      // plane waves of the whole sphere (per spinor component)
constexpr int natw = 4;     // s, p1, p2, p3
constexpr int nbasis = 12;  // orthonormal vectors the model is made of

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int nproc() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

struct model {
  bool gamma = false, noncolin = false;
  int npol = 1, lo = 0, npw = 0, npwx = 0;  // this process: global rows lo..lo+npw-1
  std::vector<vec> q;                       // orthonormal global vectors (length ng npol)

  // Metric weight of global row g (within a component): the half sphere counts twice at Gamma.
  double weight(int g) const { return gamma ? (g % ng == 0 ? 1.0 : 2.0) : 1.0; }
  cplx dot(const vec& a, const vec& b) const {
    cplx s = 0.0;
    for (int g = 0; g < ng * npol; ++g) s += weight(g) * std::conj(a[g]) * b[g];
    return s;
  }

  explicit model(bool gamma_, bool noncolin_) : gamma(gamma_), noncolin(noncolin_) {
    npol = noncolin ? 2 : 1;
    const int p = nproc(), r = rank();
    lo = r * ng / p;
    npw = (r + 1) * ng / p - lo;
    npwx = npw + 3;  // padding rows that must not enter any sum
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < nbasis; ++k) {
      vec v(static_cast<std::size_t>(ng * npol));
      for (int g = 0; g < ng * npol; ++g) {
        v[g] = cplx(u(gen), gamma ? 0.0 : u(gen));
      }
      for (const vec& w : q) {
        const cplx c = dot(w, v);
        for (int g = 0; g < ng * npol; ++g) v[g] -= c * w[g];
      }
      const double n = std::sqrt(dot(v, v).real());
      for (cplx& x : v) x /= n;
      q.push_back(v);
    }
  }

  // Global vector -> this process's rows (rows npwx npol; padding filled with pad).
  void scatter(const vec& v, cplx* col, cplx pad) const {
    for (int c = 0; c < npol; ++c) {
      for (int i = 0; i < npwx; ++i) col[c * npwx + i] = pad;
      for (int i = 0; i < npw; ++i) col[c * npwx + i] = v[c * ng + lo + i];
    }
  }
  // The metric inner product of two distributed columns (padding ignored).
  cplx dot_local(const cplx* a, const cplx* b) const {
    cplx s = 0.0;
    for (int c = 0; c < npol; ++c)
      for (int i = 0; i < npw; ++i)
        s += weight(lo + i) * std::conj(a[c * npwx + i]) * b[c * npwx + i];
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_C_DOUBLE_COMPLEX, MPI_SUM, MPI_COMM_WORLD);
    return s;
  }
  vec combination(const std::vector<std::pair<int, cplx>>& terms) const {
    vec v(static_cast<std::size_t>(ng * npol), 0.0);
    for (const auto& [k, c] : terms)
      for (int g = 0; g < ng * npol; ++g) v[g] += c * q[k][g];
    return v;
  }
};

// A random unitary (real orthogonal at Gamma) 3 x 3 matrix.
std::vector<cplx> random_unitary(unsigned seed, bool real) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> m(9);
  for (auto& x : m) x = cplx(u(gen), real ? 0.0 : u(gen));
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < j; ++i) {
      cplx c = 0.0;
      for (int r = 0; r < 3; ++r) c += std::conj(m[r + 3 * i]) * m[r + 3 * j];
      for (int r = 0; r < 3; ++r) m[r + 3 * j] -= c * m[r + 3 * i];
    }
    double n = 0.0;
    for (int r = 0; r < 3; ++r) n += std::norm(m[r + 3 * j]);
    for (int r = 0; r < 3; ++r) m[r + 3 * j] /= std::sqrt(n);
  }
  return m;
}

constexpr double s_mix = 0.005;  // the s band's small non-atomic admixture

// The bands of one k point in energy order: the s band, a non-atomic band below the p shell,
// the p shell (a rotation u of p1..p3, eigenvalues within 1e-4 Ry), two non-atomic bands.
struct kpoint_bands {
  std::vector<vec> bands;
  std::vector<double> et;
};
kpoint_bands standard_bands(const model& m, const std::vector<cplx>& u) {
  kpoint_bands k;
  k.bands.push_back(m.combination({{0, std::cos(s_mix)}, {4, std::sin(s_mix)}}));
  k.bands.push_back(m.combination({{5, 1.0}}));
  for (int j = 0; j < 3; ++j)
    k.bands.push_back(m.combination({{1, u[0 + 3 * j]}, {2, u[1 + 3 * j]}, {3, u[2 + 3 * j]}}));
  k.bands.push_back(m.combination({{6, 1.0}}));
  k.bands.push_back(m.combination({{7, 1.0}}));
  k.et = {-1.0, -0.8, -0.5, -0.5 + 4e-5, -0.5 + 8e-5, -0.3, 0.1};
  return k;
}

// The run's state for the model with the given k points; atomic functions q[0..3] (S = 1).
struct run_scope {
  const model& m;
  std::string dir;
  int nks, nbnd;
  run_scope(const model& m_, const std::vector<kpoint_bands>& ks) : m(m_) {
    nks = static_cast<int>(ks.size());
    nbnd = static_cast<int>(ks[0].bands.size());
    dir = std::filesystem::temp_directory_path().string() + "/new_evc_" + std::to_string(getpid()) +
          "_" + std::to_string(rank()) + "/";
    std::filesystem::create_directories(dir);
    io_files::prefix = fixed_text("atom", io_files::name_length);
    io_files::proc_suffix = std::to_string(rank() + 1);
    hamtest_like_band_group();
    control_flags::gamma_only = m.gamma;
    control_flags::iverbosity = 0;
    noncollin_module::noncolin = m.noncolin;
    noncollin_module::npol = m.npol;
    gvect::first_nonzero_g = m.gamma && m.lo == 0 ? 2 : 1;
    spin_layout::lsda = false;
    kpoint_set::nks = kpoint_set::nkstot = nks;
    kpoint_set::ngk.allocate(nks);
    for (int ik = 1; ik <= nks; ++ik) kpoint_set::ngk(ik) = m.npw;
    kpoint_basis::npwx = m.npwx;
    band_set::nbnd = nbnd;
    band_set::natomwfc = natw;
    band_set::et.allocate(nbnd, nks);
    const long rows = long(m.npwx) * m.npol;
    auto& evc = wavefunctions_module::evc;
    evc.allocate(rows, nbnd);

    auto& sat = work_buffers::satwfc;
    sat.nword = rows * natw;
    buffers::open_buffer(sat.unit, sat.extension, sat.nword, 0, nullptr, dir);
    farray<cplx, 2> swfc(rows, natw);
    for (int a = 1; a <= natw; ++a) m.scatter(m.q[a - 1], &swfc(1, a), cplx(9.0, -3.0));
    auto& wfc = work_buffers::wfc;
    wfc.nword = rows * nbnd;
    if (nks > 1) buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, 0, nullptr, dir);
    for (int ik = 1; ik <= nks; ++ik) {
      buffers::save_buffer(std::span<const cplx>(swfc.data(), swfc.size()), sat.nword, sat.unit,
                           ik);
      for (int b = 1; b <= nbnd; ++b) {
        m.scatter(ks[ik - 1].bands[b - 1], &evc(1, b), 0.0);
        band_set::et(b, ik) = ks[ik - 1].et[b - 1];
      }
      if (nks > 1)
        buffers::save_buffer(std::span<const cplx>(evc.data(), evc.size()), wfc.nword, wfc.unit,
                             ik);
    }
  }
  static void hamtest_like_band_group() {
    mp_bands::nbgrp = 1;
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    mp_bands::nproc_bgrp = nproc();
    mp_bands::bgrp_rank = rank();
  }
  // The bands of k point ik after the call.
  farray<cplx, 2> bands(int ik) const {
    auto& evc = wavefunctions_module::evc;
    farray<cplx, 2> out(evc.extent(1), evc.extent(2));
    if (nks > 1)
      buffers::get_buffer(std::span<cplx>(out.data(), out.size()), work_buffers::wfc.nword,
                          work_buffers::wfc.unit, ik);
    else
      std::copy_n(evc.data(), evc.size(), out.data());
    return out;
  }
  ~run_scope() {
    buffers::close_buffer(work_buffers::satwfc.unit, "delete");
    if (nks > 1) buffers::close_buffer(work_buffers::wfc.unit, "delete");
    kpoint_set::ngk.deallocate();
    kpoint_set::nks = kpoint_set::nkstot = 0;
    band_set::et.deallocate();
    band_set::nbnd = band_set::natomwfc = 0;
    wavefunctions_module::evc.deallocate();
    basis::swfcatom.deallocate();
    control_flags::gamma_only = false;
    noncollin_module::noncolin = false;
    noncollin_module::npol = 1;
    gvect::first_nonzero_g = 2;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  run_scope(const run_scope&) = delete;
  run_scope& operator=(const run_scope&) = delete;
};

struct layout_case {
  const char* name;
  bool gamma, noncolin;
  int nks;
};

class NewEvcLayouts : public testing::TestWithParam<layout_case> {};

TEST_P(NewEvcLayouts, ShellAlignedToAtomicFunctionsWithPrescribedOccupations) {
  const layout_case& c = GetParam();
  const model m(c.gamma, c.noncolin);
  const bool real = c.gamma;
  // Two k points with different rotations of the p shell; one run per set of rotations for
  // the invariance check.
  const std::vector<kpoint_bands> first = {standard_bands(m, random_unitary(11, real)),
                                           standard_bands(m, random_unitary(12, real))};
  const std::vector<kpoint_bands> second = {standard_bands(m, random_unitary(21, real)),
                                            standard_bands(m, random_unitary(22, real))};
  std::vector<kpoint_bands> a(first.begin(), first.begin() + c.nks);
  std::vector<kpoint_bands> b(second.begin(), second.begin() + c.nks);

  std::vector<farray<cplx, 2>> result_a, result_b;
  std::vector<std::vector<double>> et_a;
  for (int pass = 0; pass < 2; ++pass) {
    run_scope run(m, pass == 0 ? a : b);
    new_evc();
    for (int ik = 1; ik <= c.nks; ++ik) {
      (pass == 0 ? result_a : result_b).push_back(run.bands(ik));
      if (pass == 0) {
        std::vector<double> e;
        for (int i = 1; i <= run.nbnd; ++i) e.push_back(band_set::et(i, ik));
        et_a.push_back(e);
      }
    }
  }

  const long rows = long(m.npwx) * m.npol;
  farray<cplx, 2> phi(rows, natw);
  for (int i = 1; i <= natw; ++i) m.scatter(m.q[i - 1], &phi(1, i), 0.0);
  const int nbnd = 7;
  const double f[nbnd] = {2.0, 1.0, 0.5, 0.25, 0.0, 0.0, 0.0};  // occupation by position
  for (int ik = 0; ik < c.nks; ++ik) {
    const farray<cplx, 2>& psi = result_a[ik];
    SCOPED_TRACE("k point " + std::to_string(ik + 1));
    // Band i is atomic state i.
    for (int i = 1; i <= natw; ++i)
      EXPECT_GT(std::norm(m.dot_local(&phi(1, i), &psi(1, i))), 0.99) << "band " << i;
    // Orthonormal, and spanning the same space (each basis vector keeps its weight in it).
    for (int i = 1; i <= nbnd; ++i)
      for (int j = i; j <= nbnd; ++j)
        EXPECT_NEAR(std::abs(m.dot_local(&psi(1, i), &psi(1, j)) - (i == j ? 1.0 : 0.0)), 0.0,
                    1e-12);
    for (int k = 0; k < nbasis; ++k) {
      farray<cplx, 2> v(rows, 1);
      m.scatter(m.q[k], &v(1, 1), 0.0);
      double inside = 0.0;
      for (int i = 1; i <= nbnd; ++i) inside += std::norm(m.dot_local(&v(1, 1), &psi(1, i)));
      // q[0..7] make up the seven bands, q[0] and q[4] shared by the s band.
      const double c2 = std::pow(std::cos(s_mix), 2);
      const double expected = k == 0 ? c2 : k == 4 ? 1.0 - c2 : k <= 7 ? 1.0 : 0.0;
      EXPECT_NEAR(inside, expected, 1e-12) << "basis vector " << k;
    }
    // Occupation of each atomic state from the occupations given by position.
    for (int i = 1; i <= natw; ++i) {
      double occ = 0.0;
      for (int bnd = 1; bnd <= nbnd; ++bnd)
        occ += f[bnd - 1] * std::norm(m.dot_local(&phi(1, i), &psi(1, bnd)));
      EXPECT_NEAR(occ, f[i - 1], 1e-4) << "atomic state " << i;
    }
    // Eigenvalues travel with their bands: the s band first, the p shell next, the
    // non-atomic band swapped out of the first four after them.
    EXPECT_EQ(et_a[ik][0], -1.0);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(et_a[ik][i], -0.5, 1e-4);
    EXPECT_EQ(et_a[ik][4], -0.8);
    EXPECT_EQ(et_a[ik][5], -0.3);
    EXPECT_EQ(et_a[ik][6], 0.1);
    farray<cplx, 2> x(rows, 1);
    m.scatter(m.q[5], &x(1, 1), 0.0);
    EXPECT_NEAR(std::abs(m.dot_local(&x(1, 1), &psi(1, 5))), 1.0, 1e-12);
    // Another rotation of the shell on entry gives the same bands (up to a phase).
    for (int i = 1; i <= nbnd; ++i)
      EXPECT_NEAR(std::abs(m.dot_local(&psi(1, i), &result_b[ik](1, i))), 1.0, 1e-10)
          << "band " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NewEvcLayouts,
                         testing::Values(layout_case{"k", false, false, 1},
                                         layout_case{"gamma", true, false, 1},
                                         layout_case{"spinors", false, true, 1},
                                         layout_case{"two_k", false, false, 2}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(NewEvc, NonDegenerateAtomicBandsOnlyReordered) {
  // As many bands as atomic functions, all gaps above 1e-4 Ry: each band is one atomic
  // function, out of order; the result is the atomic order with the eigenvalues moved along.
  const model m(false, false);
  kpoint_bands k;
  const int order[natw] = {2, 0, 3, 1};
  for (int i = 0; i < natw; ++i) {
    k.bands.push_back(m.combination({{order[i], cplx(0.6, 0.8)}}));
    k.et.push_back(-1.0 + 0.1 * i);
  }
  run_scope run(m, {k});
  new_evc();
  const farray<cplx, 2> psi = run.bands(1);
  for (int i = 0; i < natw; ++i) {
    farray<cplx, 2> phi(long(m.npwx) * m.npol, 1);
    m.scatter(m.q[order[i]], &phi(1, 1), 0.0);
    EXPECT_NEAR(std::abs(m.dot_local(&phi(1, 1), &psi(1, order[i] + 1))), 1.0, 1e-12);
    EXPECT_EQ(band_set::et(order[i] + 1, 1), -1.0 + 0.1 * i);
  }
}

TEST(NewEvc, Stops) {
  const model m(false, false);
  {
    // Fewer bands than atomic functions: both counts printed.
    kpoint_bands k;
    for (int i = 0; i < 3; ++i) {
      k.bands.push_back(m.combination({{i, 1.0}}));
      k.et.push_back(0.1 * i);
    }
    run_scope run(m, {k});
    std::string text;
    fatal_stop_info info;
    {
      capture_unit6 out;
      info = stop_of([] { new_evc(); });
      text = out.text();
    }
    EXPECT_EQ(info.routine, "new_evc");
    EXPECT_EQ(info.message, "increase nbnd");
    EXPECT_EQ(info.code, 1);
    if (rank() == 0) {
      EXPECT_NE(text.find("     natomwfc=    4 nbnd=    3"), std::string::npos);
    }
  }
  {
    // A degenerate pair with no atomic character at all (zero bands, exact zero projections)
    // after the s band: its keys all vanish, the taken s function counts 0 too and comes first.
    kpoint_bands k;
    k.bands = {m.combination({{0, 1.0}}), m.combination({}), m.combination({}),
               m.combination({{3, 1.0}})};
    k.et = {-1.0, -0.5, -0.5, 0.2};
    run_scope run(m, {k});
    const fatal_stop_info info = stop_of([] { new_evc(); });
    EXPECT_EQ(info.routine, "new_evc");
    EXPECT_EQ(info.message, "this atomic wfc already used");
    EXPECT_EQ(info.code, 1);
  }
  {
    // The same pair first: nothing is taken, its matrix of projections is exactly zero.
    kpoint_bands k;
    k.bands = {m.combination({}), m.combination({}), m.combination({{2, 1.0}}),
               m.combination({{3, 1.0}})};
    k.et = {-1.0, -1.0, -0.5, 0.2};
    run_scope run(m, {k});
    const fatal_stop_info info = stop_of([] { new_evc(); });
    EXPECT_EQ(info.routine, "new_evc");
    EXPECT_EQ(info.message,
              "projections of degenerate bands on their atomic wavefunctions are singular");
    EXPECT_EQ(info.code, 1);
  }
}

TEST(NewEvc, OrthogonalizeVectsMatchesGramSchmidt) {
  // Random columns: the result is unitary and its j-th column lies
  // in the span of the first j input columns (the first one only rescaled).
  const int n = 4;
  farray<cplx, 2> v(n, n), w(n, n);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) w(i, j) = v(i, j) = cplx(u(gen), u(gen));
  orthogonalize_vects(n, v.view());
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      cplx s = 0.0;
      for (int r = 1; r <= n; ++r) s += std::conj(v(r, i)) * v(r, j);
      EXPECT_NEAR(std::abs(s - (i == j ? 1.0 : 0.0)), 0.0, 1e-13);
    }
  // <v_j | w_k> = 0 for k < j: w_k lies in the span of v_1..v_k.
  for (int j = 2; j <= n; ++j)
    for (int k = 1; k < j; ++k) {
      cplx s = 0.0;
      for (int r = 1; r <= n; ++r) s += std::conj(v(r, j)) * w(r, k);
      EXPECT_NEAR(std::abs(s), 0.0, 1e-13);
    }
  // Parallel columns whose difference is exactly zero: the norm that would divide vanishes.
  farray<cplx, 2> dependent(2, 2);
  dependent(1, 1) = 1.0;
  dependent(1, 2) = 2.0;
  dependent(2, 1) = dependent(2, 2) = 0.0;
  const fatal_stop_info info = stop_of([&] { orthogonalize_vects(2, dependent.view()); });
  EXPECT_EQ(info.routine, "orthogonalize_vects");
}

}  // namespace
