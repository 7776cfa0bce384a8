// The fake-conduction product basis on a tiny Gamma-point system (a triclinic cell, 7 fake
// plane-wave states, 2 or 3 valence states held in a small sphere so that every product lies
// inside the custom grid's sphere and the transforms alias nothing), on 1, 3 and 4 processes.
// The truth is formed here without transforms: the valence states and the projected,
// orthonormalized plane waves as whole vectors over Miller indices, each product
// t = phi v by direct convolution, its G = 0 term removed. Then
//   - the non-zero eigenvalues of the gathered "fmat" are those of the Gram matrix <t|t'>
//     (which equal those of sum_t |t><t|), for both compressions and both custom grids;
//   - the "fcw" states are orthonormal and every product's squared residual outside their span
//     is below s_pmat;
//   - a restart from a status file "2, N2, 5000" and one from the last valence state give the
//     fresh "fcw" and "fmat";
//   - with two spins (different valence sets, so different fake states) the same holds after
//     every valence state, and fmat has the eigenvalues of both spins' products;
//   - a cutoff admitting G = 0 alone gives fewer fcw states than 4 processes: "too many
//     processors", and a negative cutoff "ERROR FAKE CONDUCTION", both fatal stops.
// The real-space builder (fake_conduction_real) passes the same checks (restarts, two spins and
// stops for both builders), and gives the plane-wave builder's fcw states and fmat; s_pmat 0 or
// below drops the null residuals; a
// storage step of 3 columns forces its growth without changing the result. One fake state and
// three valence states (more product-matrix columns than products of a valence state) give the
// Gram eigenvalues with every builder; above wannier_thres 0 the thresholded builder's products,
// confined to the kept points, reach beyond the wave sphere: its states are orthonormal on the
// grid, so the Gram matrix of what "fcw" holds of them has its eigenvalues in [0, 1].
#include <gtest/gtest.h>
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/pola_basis/fake_conduction.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tests/gw/tiny_gamma_cell.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace basistest;
using cplx = std::complex<double>;
namespace fk = fake_cond_mod;

namespace {

using tiny_gamma::ecutwfc;
using tiny_gamma::set_run;
using tiny_gamma::small;
using tiny_gamma::triclinic;
using tiny_gamma::world;
constexpr double pw_cutoff = 1.3;  // the fake plane waves: G = 0 and the three shortest G

using tiny_gamma::gather_list;
using tiny_gamma::whole_list;

using vec = std::vector<cplx>;

// <a|b> of whole stored-half vectors (position 0 is G = 0).
double dot(const vec& a, const vec& b) {
  double s = (std::conj(a[0]) * b[0]).real();
  for (std::size_t i = 1; i < a.size(); ++i) s += 2.0 * (std::conj(a[i]) * b[i]).real();
  return s;
}
// Gram-Schmidt twice over; a vector left with a rounding-size residual depends on the earlier
// ones and is dropped (the projected plane waves lose one when the valence space meets their
// span).
void orthonormalize(std::vector<vec>& v) {
  std::vector<vec> out;
  for (vec x : v) {
    const double n0 = dot(x, x);
    for (int pass = 0; pass < 2; ++pass)
      for (const vec& q : out) {
        const double c = dot(q, x);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] -= c * q[i];
      }
    const double n = dot(x, x);
    if (n <= 1e-20 * n0) continue;
    for (auto& c : x) c /= std::sqrt(n);
    out.push_back(std::move(x));
  }
  v = std::move(out);
}

// Valence state b: a smooth real function on the small sphere, orthonormalized below.
vec valence_vector(const whole_list& w, const lattice& l, int b) {
  vec v(w.mill.size());
  for (std::size_t i = 0; i < w.mill.size(); ++i) {
    const triple& m = w.mill[i];
    if (squared_length(l.bg, m) > small) continue;
    const double x = 0.7 * m[0] - 0.4 * m[1] + 0.9 * m[2] + 0.3 * b;
    v[i] = i == 0 ? cplx(1.0 + 0.5 * b) : cplx(std::cos(x + b), std::sin(1.3 * x - b));
  }
  return v;
}

// The product of two real functions on the stored half, G = 0 removed.
vec product_without_g0(const vec& a, const vec& b, const whole_list& w) {
  std::vector<std::pair<triple, cplx>> fa, fb;
  for (std::size_t i = 0; i < w.mill.size(); ++i) {
    const triple& m = w.mill[i];
    const triple mm{-m[0], -m[1], -m[2]};
    if (a[i] != cplx{}) {
      fa.push_back({m, a[i]});
      if (i) fa.push_back({mm, std::conj(a[i])});
    }
    if (b[i] != cplx{}) {
      fb.push_back({m, b[i]});
      if (i) fb.push_back({mm, std::conj(b[i])});
    }
  }
  vec p(w.mill.size());
  for (const auto& [m1, c1] : fa)
    for (const auto& [m2, c2] : fb) {
      auto it = w.where.find({m1[0] + m2[0], m1[1] + m2[1], m1[2] + m2[2]});
      if (it != w.where.end()) p[it->second] += c1 * c2;
    }
  p[0] = 0.0;
  return p;
}

std::vector<double> symmetric_eigenvalues(std::vector<double> a, int n) {
  std::vector<double> e(n);
  int lwork = -1, info = 0;
  double q = 0;
  char jobz = 'N', uplo = 'U';
  LAPACK_dsyev(&jobz, &uplo, &n, a.data(), &n, e.data(), &q, &lwork, &info);
  lwork = static_cast<int>(q);
  std::vector<double> work(lwork);
  LAPACK_dsyev(&jobz, &uplo, &n, a.data(), &n, e.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  std::sort(e.rbegin(), e.rend());
  return e;
}

// The test's system: the valence states, the fake states and the products, as whole vectors.
struct system_truth {
  whole_list w;
  std::vector<vec> valence, fake, products;
  farray<cplx, 3> states;  // this process's rows of the valence states
};

// offset shifts the valence states (another spin's set).
system_truth make_system(const lattice& l, int nv, int offset = 0) {
  system_truth s;
  s.w = gather_list(l);
  for (int b = 1; b <= nv; ++b) s.valence.push_back(valence_vector(s.w, l, b + offset));
  orthonormalize(s.valence);
  const double r = std::sqrt(0.5);
  for (std::size_t i = 0; i < s.w.mill.size(); ++i) {
    if (squared_length(l.bg, s.w.mill[i]) > pw_cutoff) continue;
    vec c(s.w.mill.size()), d(s.w.mill.size());
    if (i == 0) {
      c[0] = 1.0;
      s.fake.push_back(c);
      continue;
    }
    c[i] = r;
    d[i] = cplx(0.0, r);
    s.fake.push_back(c);
    s.fake.push_back(d);
  }
  for (auto& f : s.fake)
    for (const auto& v : s.valence) {
      const double c = dot(v, f);
      for (std::size_t i = 0; i < f.size(); ++i) f[i] -= c * v[i];
    }
  orthonormalize(s.fake);
  for (const auto& f : s.fake)
    for (const auto& v : s.valence) s.products.push_back(product_without_g0(f, v, s.w));
  const int npw = kpoint_basis::npw;
  s.states = farray<cplx, 3>(std::max(npw, 1), band_set::nbnd, 2);
  s.states.fill(cplx{});
  for (int b = 1; b <= nv; ++b)
    for (int ig = 1; ig <= npw; ++ig)
      s.states(ig, b, 1) = s.valence[b - 1][s.w.local_position[ig - 1]];
  return s;
}

// Two spins: nv1 and nv2 valence states of different sets, each spin with its own projected fake
// states; the products of both spins together, states(:, :, 2) the second spin's valence rows.
system_truth make_two_spin_system(const lattice& l, int nv1, int nv2) {
  system_truth up = make_system(l, nv1), down = make_system(l, nv2, 4);
  for (int b = 1; b <= nv2; ++b)
    for (int ig = 1; ig <= kpoint_basis::npw; ++ig) up.states(ig, b, 2) = down.states(ig, b, 1);
  up.products.insert(up.products.end(), down.products.begin(), down.products.end());
  return up;
}

// The whole vector of each local column set (rows on the run's plane waves).
std::vector<vec> gather_vectors(const farray<cplx, 2>& local, int count, const whole_list& w) {
  std::vector<vec> out;
  for (int k = 1; k <= count; ++k) {
    vec v(w.mill.size());
    for (int ig = 1; ig <= kpoint_basis::npw; ++ig) v[w.local_position[ig - 1]] = local(ig, k);
    MPI_Allreduce(MPI_IN_PLACE, v.data(), static_cast<int>(v.size()), MPI_C_DOUBLE_COMPLEX, MPI_SUM,
                  world);
    out.push_back(std::move(v));
  }
  return out;
}

// The whole product matrix from every process's "fmat".
std::vector<double> gather_fmat(int n) {
  const int np = size_of(world), me = rank_of(world);
  const farray<double, 2> mine = fk::read_fmat(n, np, me);
  const int l_blk = (n + np - 1) / np;
  std::vector<double> all(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 1; k <= l_blk; ++k) {
    const int col = me * l_blk + k;
    if (col > n) break;
    for (int i = 1; i <= n; ++i) all[static_cast<std::size_t>(col - 1) * n + i - 1] = mine(i, k);
  }
  MPI_Allreduce(MPI_IN_PLACE, all.data(), n * n, MPI_DOUBLE, MPI_SUM, world);
  return all;
}

struct run_result {
  int n = 0;
  std::vector<double> fmat;
  std::vector<vec> fcw;
  std::vector<int> gs_counts;
  std::string text;
};

// The builders: products in plane waves, kept on the custom grid's points, or kept on the points
// where the valence orbital reaches wannier_thres (its orbitals are evc's first columns).
enum class builder { plane_waves, real_space, thresholded };
const char* name_of(builder b) {
  return b == builder::plane_waves  ? "plane waves"
         : b == builder::real_space ? "real space"
                                    : "thresholded";
}

run_result run(const system_truth& s, double s_pmat, double cutoff = pw_cutoff,
               builder b = builder::plane_waves) {
  run_result r;
  {
    capture_unit6 out;
    if (b == builder::plane_waves)
      fk::fake_conduction_wannier(cutoff, s_pmat, s.states.view(), false, s.states.view(), false);
    else if (b == builder::real_space)
      fk::fake_conduction_real(cutoff, s_pmat, s.states.view(), false, s.states.view(), false);
    else {
      auto& evc = wavefunctions_module::evc;
      for (int k = 1; k <= wannier_gw::options.num_nbndv(1); ++k)
        for (int ig = 1; ig <= kpoint_basis::npw; ++ig) evc(ig, k) = s.states(ig, k, 1);
      fk::fake_conduction_wannier_real(cutoff, s_pmat);
    }
    r.text = out.text();
  }
  r.n = fk::fcw_number;
  EXPECT_EQ(fk::read_nfcws(), r.n);
  r.fmat = gather_fmat(r.n);
  r.fcw = gather_vectors(fk::read_fcw(r.n, kpoint_basis::npw), r.n, s.w);
  std::istringstream lines(r.text);
  for (std::string line; std::getline(lines, line);)
    if (line.find("FK GS") != std::string::npos)
      r.gs_counts.push_back(std::stoi(line.substr(line.find("FK GS") + 5)));
  fk::free_fake_conduction();
  return r;
}

class FakeConduction : public ::testing::Test {
 protected:
  lattice l = lattice_of(triclinic);
  basis b{l, 4.0 * ecutwfc, 4.0 * ecutwfc, true, world};
  std::string dir;
  void SetUp() override {
    dir = std::filesystem::absolute("gwprep_fc_work_" + std::to_string(size_of(world))).string() +
          "/";
    if (rank_of(world) == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(world);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("fc", io_files::name_length);
    io_files::proc_suffix = std::to_string(rank_of(world) + 1);  // one file per process
    wannier_gw::options = wannier_gw::gw_run_options{};
    wannier_gw::options.dual_pb = 1.0;
  }
  void set_valence(int nv) {
    set_run(l, nv);
    wannier_gw::options.num_nbndv(1) = nv;
    wannier_gw::options.num_nbndv_min(1) = nv;
    wannier_gw::options.num_nbnds = nv;
  }
  void remove_status() {
    MPI_Barrier(world);
    if (rank_of(world) == 0) std::filesystem::remove(dir + "fc.restart_fk0_status");
    MPI_Barrier(world);
  }
  void write_status(int a, int b, int c) {
    MPI_Barrier(world);
    if (rank_of(world) == 0)
      std::ofstream(dir + "fc.restart_fk0_status") << a << "\n" << b << "\n" << c << "\n";
    MPI_Barrier(world);
  }
};

std::vector<double> gram_eigenvalues(const std::vector<vec>& t) {
  const int n = static_cast<int>(t.size());
  std::vector<double> g(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) g[static_cast<std::size_t>(j) * n + i] = dot(t[i], t[j]);
  return symmetric_eigenvalues(g, n);
}

void expect_same_top(const std::vector<double>& a, const std::vector<double>& b, int count,
                     double tol) {
  ASSERT_GE(static_cast<int>(a.size()), count);
  ASSERT_GE(static_cast<int>(b.size()), count);
  for (int k = 0; k < count; ++k) EXPECT_NEAR(a[k], b[k], tol) << "eigenvalue " << k + 1;
}

}  // namespace

TEST_F(FakeConduction, ProductMatrixAgainstExplicitProducts) {
  set_valence(2);
  const system_truth s = make_system(l, 2);
  ASSERT_EQ(s.fake.size(), 7u);
  const std::vector<double> truth = gram_eigenvalues(s.products);
  int rank_t = 0;
  for (double e : truth) rank_t += e > 1e-8;
  ASSERT_GE(rank_t, 4);
  struct one_case {
    const char* name;
    bool iter;
    double dual;
    builder b;
  } cases[] = {{"Gram-Schmidt, custom grid", true, 1.0, builder::plane_waves},
               {"diagonalization, custom grid", false, 1.0, builder::plane_waves},
               {"Gram-Schmidt, ordinary grid", true, 4.0, builder::plane_waves},
               {"real space, custom grid", true, 1.0, builder::real_space},
               {"real space, ordinary grid", true, 4.0, builder::real_space},
               // The real-space builder has no diagonalization: the flag is not read.
               {"real space, without l_iter_algorithm", false, 1.0, builder::real_space},
               {"thresholded at 0, custom grid", true, 1.0, builder::thresholded},
               {"thresholded at 0, ordinary grid", true, 4.0, builder::thresholded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_status();
    wannier_gw::options.l_iter_algorithm = c.iter;
    wannier_gw::options.dual_pb = c.dual;
    const bool capped = !c.iter && c.b == builder::plane_waves;
    const run_result r = run(s, capped ? 1e-10 : 1e-12, pw_cutoff, c.b);
    const bool thr = c.b == builder::thresholded;
    EXPECT_NE(r.text.find(thr ? "Number of fake conduction states:"
                              : "Number of projected orthonormalized plane waves:"),
              std::string::npos);
    EXPECT_NE(r.text.find(thr ? "FK9" : "Calculate FK matrix"), std::string::npos);
    // The diagonalization keeps at most n_eig_max (here numpw_pw / 2 = 3) states per valence
    // state: fmat is then the products compressed onto a subspace, whose eigenvalues lie below
    // the whole ones (Poincare).
    if (capped) {
      EXPECT_EQ(fk::n_eig_max_of(7), 3);
      EXPECT_EQ(r.n, 2 * 3);
    } else {
      EXPECT_EQ(r.n, rank_t);
    }
    double asym = 0.0;
    for (int i = 0; i < r.n; ++i)
      for (int j = 0; j < r.n; ++j)
        asym = std::max(asym, std::abs(r.fmat[static_cast<std::size_t>(j) * r.n + i] -
                                       r.fmat[static_cast<std::size_t>(i) * r.n + j]));
    EXPECT_LT(asym, 1e-12);
    double gram = 0.0;
    for (int i = 0; i < r.n; ++i)
      for (int j = 0; j < r.n; ++j)
        gram = std::max(gram, std::abs(dot(r.fcw[i], r.fcw[j]) - (i == j ? 1.0 : 0.0)));
    // The eigenvectors of the diagonalization carry the square root of its eigenvalue threshold.
    EXPECT_LT(gram, capped ? 1e-6 : 1e-10);
    for (const auto& f : r.fcw) EXPECT_LT(std::abs(f[0]), 1e-14);
    const std::vector<double> got = symmetric_eigenvalues(r.fmat, r.n);
    if (capped) {
      for (int k = 0; k < r.n; ++k) EXPECT_LE(got[k], truth[k] + 1e-8) << "eigenvalue " << k + 1;
      EXPECT_NEAR(got[0], truth[0], 0.2 * truth[0]);
    } else {
      expect_same_top(got, truth, rank_t, 1e-8);
    }
    int last = 0, number = 0, capacity = 0;
    if (c.b == builder::thresholded) {
      // No restart files.
      EXPECT_FALSE(fk::read_restart_status(last, number, capacity));
      continue;
    }
    ASSERT_TRUE(fk::read_restart_status(last, number, capacity));
    EXPECT_EQ(last, -1);
    EXPECT_EQ(number, r.n);
    EXPECT_EQ(capacity, 5000);
  }
  wannier_gw::options.dual_pb = 1.0;
  wannier_gw::options.l_iter_algorithm = true;
}

TEST_F(FakeConduction, DiagonalizationKeepsTheVectorAtWhichItStops) {
  // One valence state: the overlap of its products has the Gram eigenvalues of the products. A
  // cut-off between the first two stops the search at the second, which is kept as well. Two
  // fcw states: no more processes than that.
  if (size_of(world) > 2) GTEST_SKIP() << "two fcw states take at most two processes";
  set_valence(1);
  const system_truth s = make_system(l, 1);
  const std::vector<double> truth = gram_eigenvalues(s.products);
  ASSERT_GE(truth.size(), 3u);
  ASSERT_GT(truth[0], 1.2 * truth[1]);
  ASSERT_GT(truth[1], 1e-6);
  remove_status();
  wannier_gw::options.l_iter_algorithm = false;
  const run_result r = run(s, std::sqrt(truth[0] * truth[1]));
  wannier_gw::options.l_iter_algorithm = true;
  EXPECT_EQ(r.n, 2);
  const std::vector<double> got = symmetric_eigenvalues(r.fmat, r.n);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0], truth[0], 1e-6 * truth[0]);
  EXPECT_NEAR(got[1], truth[1], 1e-6 * truth[0]);
}

TEST_F(FakeConduction, ResidualsOutsideTheSpanBelowThreshold) {
  set_valence(2);
  const system_truth s = make_system(l, 2);
  const double thr = 1e-3;
  for (builder b : {builder::plane_waves, builder::real_space, builder::thresholded}) {
    SCOPED_TRACE(name_of(b));
    remove_status();
    const run_result r = run(s, thr, pw_cutoff, b);
    EXPECT_GT(r.n, 0);
    for (std::size_t t = 0; t < s.products.size(); ++t) {
      double res = dot(s.products[t], s.products[t]);
      for (const auto& f : r.fcw) res -= std::pow(dot(f, s.products[t]), 2);
      EXPECT_LT(res, thr) << "product " << t;
    }
  }
}

TEST_F(FakeConduction, ZeroThresholdAndGrowth) {
  // With s_pmat 0 or below, the products that lie in the span of the earlier ones leave a
  // rounding-size residual; it is dropped, not normalized. A storage step of 3 columns makes the
  // fcw states outgrow their storage several times; the result is that of one large storage.
  set_valence(2);
  const system_truth s = make_system(l, 2);
  const std::vector<double> truth = gram_eigenvalues(s.products);
  int rank_t = 0;
  for (double e : truth) rank_t += e > 1e-8;
  for (builder b : {builder::plane_waves, builder::real_space, builder::thresholded}) {
    SCOPED_TRACE(name_of(b));
    remove_status();
    const run_result ref = run(s, 1e-12, pw_cutoff, b);
    ASSERT_EQ(ref.n, rank_t);
    for (double thr : {0.0, -1.0}) {
      SCOPED_TRACE("s_pmat " + std::to_string(thr));
      remove_status();
      const run_result r = run(s, thr, pw_cutoff, b);
      EXPECT_EQ(r.n, rank_t);
      double gram = 0.0;
      for (int i = 0; i < r.n; ++i)
        for (int j = 0; j < r.n; ++j)
          gram = std::max(gram, std::abs(dot(r.fcw[i], r.fcw[j]) - (i == j ? 1.0 : 0.0)));
      EXPECT_LT(gram, 1e-10);
    }
    fk::fcw_capacity_step = 3;
    remove_status();
    wannier_gw::options.l_verbose = true;
    const run_result grown = run(s, 1e-12, pw_cutoff, b);
    wannier_gw::options.l_verbose = false;
    fk::fcw_capacity_step = 5000;
    const auto lines = [&](const char* what) {
      int c = 0;
      for (auto at = grown.text.find(what); at != std::string::npos;
           at = grown.text.find(what, at + 1))
        ++c;
      return c;
    };
    // The plane-wave builders trace the move of the basis ("memory0.3"); the real-space builder
    // announces every regrowth of its projection rows, the one at the second valence state too,
    // where the plane-wave builder only sizes them.
    const int first_states = grown.gs_counts.empty() ? 0 : grown.gs_counts[0];
    if (b == builder::real_space) {
      ASSERT_GT(first_states, 3) << "the second valence state must find more rows than 3";
      EXPECT_EQ(lines("memory0.3"), 0);
      EXPECT_EQ(lines("Updated dimension of tmp_mat2"), 1);
    } else {
      EXPECT_EQ(lines("memory0.3"), 1);
      if (b == builder::plane_waves) EXPECT_EQ(lines("Updated dimension of tmp_mat2"), 0);
    }
    ASSERT_EQ(grown.n, ref.n);
    double d = 0.0;
    for (std::size_t i = 0; i < grown.fmat.size(); ++i)
      d = std::max(d, std::abs(grown.fmat[i] - ref.fmat[i]));
    for (int k = 0; k < grown.n; ++k)
      for (std::size_t i = 0; i < grown.fcw[k].size(); ++i)
        d = std::max(d, std::abs(grown.fcw[k][i] - ref.fcw[k][i]));
    EXPECT_LT(d, 1e-12);
    if (b != builder::thresholded) {
      int last = 0, number = 0, capacity = 0;
      ASSERT_TRUE(fk::read_restart_status(last, number, capacity));
      EXPECT_EQ(number, ref.n);
      EXPECT_EQ(capacity, 3 * ((ref.n + 2) / 3));
    }
  }
}

TEST_F(FakeConduction, RealSpaceAgreesWithPlaneWaves) {
  // Every product lies inside the custom sphere: the builders see the same products, make the
  // same Gram-Schmidt decisions and give the same fcw states and product matrix.
  set_valence(3);
  const system_truth s = make_system(l, 3);
  remove_status();
  const run_result pw = run(s, 1e-10, pw_cutoff, builder::plane_waves);
  for (builder b : {builder::real_space, builder::thresholded}) {
    SCOPED_TRACE(name_of(b));
    remove_status();
    const run_result rs = run(s, 1e-10, pw_cutoff, b);
    ASSERT_EQ(rs.n, pw.n);
    if (b == builder::real_space) {
      EXPECT_EQ(rs.gs_counts, pw.gs_counts);
    }
    double d = 0.0;
    for (std::size_t i = 0; i < rs.fmat.size(); ++i)
      d = std::max(d, std::abs(rs.fmat[i] - pw.fmat[i]));
    EXPECT_LT(d, 1e-10);
    d = 0.0;
    for (int k = 0; k < rs.n; ++k)
      for (std::size_t i = 0; i < rs.fcw[k].size(); ++i)
        d = std::max(d, std::abs(rs.fcw[k][i] - pw.fcw[k][i]));
    EXPECT_LT(d, 1e-10);
  }
}

TEST_F(FakeConduction, MoreValenceStatesThanFakeStates) {
  // A cutoff that admits G = 0 alone: one fake state, three valence states, so the product
  // matrix works on more columns (one per valence state) than the products of a valence state.
  // Every builder gives the Gram eigenvalues of the three products.
  set_valence(3);
  const system_truth s = make_system(l, 3);
  std::vector<vec> products;
  for (const vec& v : s.valence) {
    vec f(s.w.mill.size());
    f[0] = 1.0;
    for (const vec& u : s.valence) {
      const double c = dot(u, f);
      for (std::size_t i = 0; i < f.size(); ++i) f[i] -= c * u[i];
    }
    const double n = std::sqrt(dot(f, f));
    for (auto& x : f) x /= n;
    products.push_back(product_without_g0(f, v, s.w));
  }
  const std::vector<double> truth = gram_eigenvalues(products);
  int rank_t = 0;
  for (double e : truth) rank_t += e > 1e-8;
  ASSERT_EQ(rank_t, 3);
  if (size_of(world) > rank_t) GTEST_SKIP() << "fewer fcw states than processes";
  for (builder b : {builder::plane_waves, builder::real_space, builder::thresholded}) {
    SCOPED_TRACE(name_of(b));
    remove_status();
    const run_result r = run(s, 1e-12, 1e-6, b);
    ASSERT_EQ(r.n, rank_t);
    expect_same_top(symmetric_eigenvalues(r.fmat, r.n), truth, rank_t, 1e-8);
  }
}

TEST_F(FakeConduction, ThresholdedPointsKeepEveryProcessInStep) {
  // A positive wannier_thres keeps part of the points (a process may keep none): every process
  // ends with the same count, the "fcw" states are the wave-sphere part of a set orthonormal on
  // the grid (the products, confined to the kept points, reach beyond the sphere): their Gram
  // matrix lies between 0 and 1, and it is not the unit matrix; G = 0 is zero, and the
  // product matrix is symmetric with non-negative eigenvalues whose sum, the summed squared
  // norms of the products' projections, is not above that of the whole products. A threshold
  // above every value keeps nothing: every product is zero, the first one too is not
  // normalized (also with s_pmat 0), no fcw state, the stop "too many processors".
  set_valence(2);
  const system_truth s = make_system(l, 2);
  remove_status();
  const run_result all = run(s, 1e-12, pw_cutoff, builder::thresholded);
  for (double thres : {0.05, 0.3}) {
    SCOPED_TRACE("wannier_thres " + std::to_string(thres));
    wannier_gw::options.wannier_thres = thres;
    const run_result r = run(s, 1e-12, pw_cutoff, builder::thresholded);
    wannier_gw::options.wannier_thres = 0.0;
    ASSERT_GT(r.n, 0);
    EXPECT_LE(r.n, static_cast<int>(s.products.size()));
    int lo = r.n, hi = r.n;
    MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_INT, MPI_MIN, world);
    MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_INT, MPI_MAX, world);
    EXPECT_EQ(lo, hi);
    std::vector<double> gram(static_cast<std::size_t>(r.n) * r.n);
    for (int i = 0; i < r.n; ++i) {
      EXPECT_LT(std::abs(r.fcw[i][0]), 1e-14);
      for (int j = 0; j < r.n; ++j)
        gram[static_cast<std::size_t>(j) * r.n + i] = dot(r.fcw[i], r.fcw[j]);
    }
    const std::vector<double> g = symmetric_eigenvalues(gram, r.n);
    EXPECT_GT(*std::min_element(g.begin(), g.end()), -1e-12);
    EXPECT_LT(*std::max_element(g.begin(), g.end()), 1.0 + 1e-10);
    EXPECT_LT(*std::min_element(g.begin(), g.end()), 1.0 - 1e-6);
    double asym = 0.0;
    for (int i = 0; i < r.n; ++i)
      for (int j = 0; j < r.n; ++j)
        asym = std::max(asym, std::abs(r.fmat[static_cast<std::size_t>(j) * r.n + i] -
                                       r.fmat[static_cast<std::size_t>(i) * r.n + j]));
    EXPECT_LT(asym, 1e-12);
    const std::vector<double> e = symmetric_eigenvalues(r.fmat, r.n);
    EXPECT_GT(e.back(), -1e-12);
    // Fewer points, smaller products: the trace cannot exceed the unthresholded one.
    double tr = 0.0, tr_all = 0.0;
    for (int i = 0; i < r.n; ++i) tr += r.fmat[static_cast<std::size_t>(i) * r.n + i];
    for (int i = 0; i < all.n; ++i) tr_all += all.fmat[static_cast<std::size_t>(i) * all.n + i];
    EXPECT_LE(tr, tr_all * (1 + 1e-12));
  }
  // A sweep of thresholds: on several processes one of them leaves a process without a kept
  // point of some orbital while another keeps some ("Start products" shows each process's count);
  // the counts still agree and the run completes.
  bool one_empty = false;
  for (double thres = 0.25; thres < 64.0; thres *= 2.0) {
    wannier_gw::options.wannier_thres = thres;
    const fatal_stop_info none = stop_or_none([&] {
      const run_result r = run(s, 1e-12, pw_cutoff, builder::thresholded);
      int lo = r.n, hi = r.n;
      MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_INT, MPI_MIN, world);
      MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_INT, MPI_MAX, world);
      EXPECT_EQ(lo, hi) << "wannier_thres " << thres;
      std::istringstream lines(r.text);
      int empty = 0, kept = 0;
      for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find("Start products"); at != std::string::npos) {
          const long n_kept = std::stol(line.substr(at + 14));
          (n_kept == 0 ? empty : kept) = 1;
        }
      MPI_Allreduce(MPI_IN_PLACE, &empty, 1, MPI_INT, MPI_MAX, world);
      MPI_Allreduce(MPI_IN_PLACE, &kept, 1, MPI_INT, MPI_MAX, world);
      if (empty && kept && r.n > 0) one_empty = true;
    });
    fk::free_fake_conduction();
    // Past the largest value nothing is kept: fewer fcw states than processes is the one stop.
    if (!none.message.empty()) {
      EXPECT_EQ(none.message, "too many processors");
    }
  }
  wannier_gw::options.wannier_thres = 0.0;
  if (size_of(world) >= 3) {
    EXPECT_TRUE(one_empty) << "no threshold left a process without points";
  }
  wannier_gw::options.wannier_thres = 1e6;
  for (double s_pmat : {1e-12, 0.0}) {
    const fatal_stop_info stop = stop_of([&] { run(s, s_pmat, pw_cutoff, builder::thresholded); });
    EXPECT_EQ(stop.message, "too many processors") << "s_pmat " << s_pmat;
    EXPECT_EQ(stop.code, 1);
    fk::free_fake_conduction();
  }
  wannier_gw::options.wannier_thres = 0.0;
}

class FakeConductionBuilders : public FakeConduction,
                               public ::testing::WithParamInterface<builder> {};

TEST_P(FakeConductionBuilders, RestartsGiveTheFreshResult) {
  const builder bld = GetParam();
  set_valence(3);
  const system_truth s = make_system(l, 3);
  remove_status();
  const run_result fresh = run(s, 1e-12, pw_cutoff, bld);
  ASSERT_EQ(fresh.gs_counts.size(), 3u);
  const int n2 = fresh.gs_counts[0] + fresh.gs_counts[1];
  auto same = [&](const run_result& r) {
    ASSERT_EQ(r.n, fresh.n);
    double d = 0.0;
    for (std::size_t i = 0; i < r.fmat.size(); ++i)
      d = std::max(d, std::abs(r.fmat[i] - fresh.fmat[i]));
    EXPECT_LT(d, 1e-12);
    d = 0.0;
    for (int k = 0; k < r.n; ++k)
      for (std::size_t i = 0; i < r.fcw[k].size(); ++i)
        d = std::max(d, std::abs(r.fcw[k][i] - fresh.fcw[k][i]));
    EXPECT_LT(d, 1e-12);
  };
  write_status(2, n2, 5000);
  const run_result resumed = run(s, 1e-12, pw_cutoff, bld);
  EXPECT_EQ(resumed.gs_counts.size(), 1u);
  same(resumed);
  write_status(3, fresh.n, 5000);
  const run_result matrix_only = run(s, 1e-12, pw_cutoff, bld);
  EXPECT_TRUE(matrix_only.gs_counts.empty());
  same(matrix_only);
}

TEST_P(FakeConductionBuilders, TwoSpinRestartGivesTheFreshResult) {
  const builder bld = GetParam();
  // Spin 1 with 3 valence states, spin 2 with 2 of another set: the fake states of the two spins
  // differ, so a restart reading spin 1's basis for both spins would change fcw and fmat.
  set_valence(3);
  spin_layout::nspin = 2;
  wannier_gw::options.num_nbndv(2) = 2;
  wannier_gw::options.num_nbndv_min(2) = 2;
  const system_truth s = make_two_spin_system(l, 3, 2);
  // Spin 1's three valence states meet the span of the seven plane waves in one direction: six
  // fake states remain there, seven for spin 2.
  ASSERT_EQ(s.products.size(), 6u * 3 + 7u * 2);
  remove_status();
  const run_result fresh = run(s, 1e-12, pw_cutoff, bld);
  ASSERT_EQ(fresh.gs_counts.size(), 3u);
  // Without fractional occupations every product of either spin enters with weight 1.
  const std::vector<double> truth = gram_eigenvalues(s.products);
  int rank_t = 0;
  for (double e : truth) rank_t += e > 1e-8;
  EXPECT_EQ(fresh.n, rank_t);
  expect_same_top(symmetric_eigenvalues(fresh.fmat, fresh.n), truth, rank_t, 1e-8);
  auto same = [&](const run_result& r) {
    ASSERT_EQ(r.n, fresh.n);
    double d = 0.0;
    for (std::size_t i = 0; i < r.fmat.size(); ++i)
      d = std::max(d, std::abs(r.fmat[i] - fresh.fmat[i]));
    EXPECT_LT(d, 1e-12);
    d = 0.0;
    for (int k = 0; k < r.n; ++k)
      for (std::size_t i = 0; i < r.fcw[k].size(); ++i)
        d = std::max(d, std::abs(r.fcw[k][i] - fresh.fcw[k][i]));
    EXPECT_LT(d, 1e-12);
  };
  // Resumed after state 1 (both spins' products of it done), after state 2 (spin 2 complete),
  // and after the last state (the matrix only): "oap" supplies both spins' fake states.
  struct one_case {
    int last, number;
    std::size_t gs_lines;
  } cases[] = {
      {1, fresh.gs_counts[0], 2}, {2, fresh.gs_counts[0] + fresh.gs_counts[1], 1}, {3, fresh.n, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("restart after valence state " + std::to_string(c.last));
    write_status(c.last, c.number, 5000);
    const run_result r = run(s, 1e-12, pw_cutoff, bld);
    EXPECT_EQ(r.gs_counts.size(), c.gs_lines);
    same(r);
  }
  spin_layout::nspin = 1;
}

TEST_P(FakeConductionBuilders, FatalStops) {
  const builder bld = GetParam();
  set_valence(1);
  const system_truth s = make_system(l, 1);
  remove_status();
  {
    const fatal_stop_info stop = stop_of([&] { run(s, 1e-12, -1.0, bld); });
    EXPECT_NE(stop.message.find("ERROR FAKE CONDUCTION"), std::string::npos) << stop.message;
    EXPECT_EQ(stop.source, "stop");  // a plain stop: no error frame
    EXPECT_EQ(stop.code, 1);
    fk::free_fake_conduction();
  }
  if (size_of(world) >= 2) {
    // G = 0 alone: one fake state, one product, one fcw state.
    remove_status();
    const fatal_stop_info stop = stop_of([&] { run(s, 1e-12, 1e-6, bld); });
    EXPECT_EQ(stop.message, "too many processors");
    EXPECT_EQ(stop.source, "stop");
    EXPECT_EQ(stop.code, 1);
    fk::free_fake_conduction();
  }
}

INSTANTIATE_TEST_SUITE_P(Both, FakeConductionBuilders,
                         ::testing::Values(builder::plane_waves, builder::real_space),
                         [](const ::testing::TestParamInfo<builder>& i) {
                           return i.param == builder::plane_waves ? "PlaneWaves" : "RealSpace";
                         });
