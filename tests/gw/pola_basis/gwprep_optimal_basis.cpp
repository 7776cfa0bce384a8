// The optimal polarizability basis on a tiny Gamma-point system (a triclinic cell, valence states
// held in a small sphere so that no product aliases into the wave sphere), on 1, 3 and 4
// processes. The truths are formed here on whole vectors over Miller indices, without
// transforms:
//   - the operator through the eigensolvers' seam (optimal_operator): variants 1 and 2 against
//     products by direct convolution cut to the wave sphere and the projector written out;
//     variant 1 symmetric and negative semi-definite; variant 3 against the dense -F M F^T;
//     the G = 0 coefficient of every result zero;
//   - evc_to_real followed by the forward transform gives back the coefficients, and an odd
//     count (last orbital alone) the same functions as every orbital alone;
//   - pmat_type 4 and 3 on the files of the fake-conduction builder: the printed eigenvalues
//     and the projector on the basis against LAPACK on the gathered product matrix; too few fcw
//     states lower numw_prod;
//   - pmat_type 5: "Number of G states" 2 (n_G - 1) counted here, orthonormal plane waves, one
//     fewer numw_prod a fatal stop "numw_prod too small:";
//   - o_extra_pw after type 4: 2 (n_G - 1) more vectors, orthonormal, the first ones kept; after
//     type 5 with the same cutoff every added vector is a duplicate: dropped and counted, no NaN;
//   - pmat_type 1 from o_basis_init: "Eig prod:" within 1e-4 of -1;
//   - "wiwjwfc_red" with a dense grid of 8 ecutwfc (smooth grid 4 ecutwfc): every entry is the
//     coefficient of its own G vector (by Miller index), G = 0 entries zero, the G = 0 record
//     last with the periodic kernel and absent with the truncated one, and the reader gives the
//     coefficients back.
#include <gtest/gtest.h>
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/pola_basis/fake_conduction.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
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
namespace wg = wannier_gw;
using namespace tiny_gamma;

namespace {

constexpr double pw_cutoff = 1.3;  // the fake plane waves: G = 0 and the three shortest G

std::vector<double> lines_of(const std::string& text, const std::string& key) {
  std::vector<double> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(key);
    if (at == std::string::npos) continue;
    std::istringstream rest(line.substr(at + key.size()));
    double i = 0, x = 0;
    if (rest >> i >> x)
      out.push_back(x);
    else if (std::istringstream(line.substr(at + key.size())) >> x)
      out.push_back(x);
  }
  return out;
}

// |P_a - P_b| (Frobenius) of two orthonormal sets of one size.
double projector_distance(const std::vector<vec>& a, const std::vector<vec>& b) {
  double s = 0.0;
  for (const vec& x : a) {
    vec r = x;
    for (const vec& y : b) axpy(-dot(y, r), y, r);
    s += dot(r, r);
  }
  return std::sqrt(2.0 * s);
}

double gram_error(const std::vector<vec>& v) {
  double e = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = 0; j < v.size(); ++j)
      e = std::max(e, std::abs(dot(v[i], v[j]) - (i == j ? 1.0 : 0.0)));
  return e;
}

class OptimalBasis : public ::testing::Test {
 protected:
  lattice l = lattice_of(triclinic);
  std::unique_ptr<basis> b;
  std::string dir;
  whole_list w;
  std::vector<vec> valence;
  farray<double, 2> val_real;
  int nv = 0;

  void make(int nval, double dense = 4.0 * ecutwfc) {
    b.reset();
    b = std::make_unique<basis>(l, dense, 4.0 * ecutwfc, true, world);
    dir = std::filesystem::absolute("gwprep_ob_work_" + std::to_string(size_of(world))).string() +
          "/";
    if (rank_of(world) == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(world);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("ob", io_files::name_length);
    io_files::proc_suffix = std::to_string(rank_of(world) + 1);
    wg::options = wg::gw_run_options{};
    wg::options.dual_pb = 1.0;
    nv = nval;
    set_run(l, nv);
    wg::options.num_nbndv(1) = wg::options.num_nbndv_min(1) = nv;
    wg::options.num_nbnds = nv;
    w = gather_list(l);
    valence.clear();
    for (int k = 1; k <= nv; ++k) valence.push_back(valence_vector(w, k));
    orthonormalize(valence);
    for (int k = 1; k <= nv; ++k) {
      const vec s = slice(valence[k - 1], w);
      for (int ig = 1; ig <= kpoint_basis::npw; ++ig) wavefunctions_module::evc(ig, k) = s[ig - 1];
    }
    val_real = farray<double, 2>(std::max(fft_base::dffts.nnr, 1), std::max(nv, 1));
    wg::evc_to_real(nv, val_real.view());
  }
  void TearDown() override { b.reset(); }

  // The operator of variant ptype on a whole vector, through the seam.
  vec apply(int ptype, const vec& whole, const wg::fcw_data& fcw = {}) {
    const int npw = kpoint_basis::npw;
    farray<double, 1> ones(std::max(npw, 1));
    ones.fill(1.0);
    const wg::pw_operator op = wg::optimal_operator(nv, val_real.view(), ones.view(), ptype, fcw);
    vec x = slice(whole, w), y(x.size());
    op(fview<const cplx, 1>(x.data(), fbounds(std::max(npw, 1))),
       fview<cplx, 1>(y.data(), fbounds(std::max(npw, 1))), 1e-10);
    if (gvect::first_nonzero_g == 2 && npw > 0) {
      EXPECT_EQ(y[0], cplx{}) << "G = 0 of O psi";
    }
    return gather(y.data(), w);
  }

  vec project_out(vec x) const {
    for (const vec& v : valence) axpy(-dot(v, x), v, x);
    return x;
  }

  // The fake-conduction builder on this system: "fcw", "fmat", ".nfcws".
  void build_fcw(double s_pmat) {
    farray<cplx, 3> states(std::max(kpoint_basis::npw, 1), nv, 2);
    for (int k = 1; k <= nv; ++k)
      for (int ig = 1; ig <= kpoint_basis::npw; ++ig)
        states(ig, k, 1) = wavefunctions_module::evc(ig, k);
    {
      capture_unit6 out;
      fake_cond_mod::fake_conduction_wannier(pw_cutoff, s_pmat, states.view(), false, states.view(),
                                             false);
    }
    fake_cond_mod::free_fake_conduction();
    // The builder overwrites the valence columns of evc: put them back.
    for (int k = 1; k <= nv; ++k) {
      const vec s = slice(valence[k - 1], w);
      for (int ig = 1; ig <= kpoint_basis::npw; ++ig) wavefunctions_module::evc(ig, k) = s[ig - 1];
    }
  }

  std::vector<vec> columns(const farray<cplx, 2>& basis, int n) {
    std::vector<vec> out;
    for (int i = 1; i <= n; ++i) out.push_back(gather(&basis(1, i), w));
    return out;
  }
};

}  // namespace

TEST_F(OptimalBasis, OperatorAgainstDirectProducts) {
  make(3);  // odd: the last orbital travels alone
  std::mt19937 gen(11);
  const vec a = random_whole(w, gen, false), c = random_whole(w, gen, false);
  // Variant 1: -sum_v T(v P_c T(v f)).
  auto truth1 = [&](const vec& f) {
    vec out(w.mill.size());
    for (const vec& v : valence) {
      vec p = product(f, v, w);
      p[0] = p[0].real();
      const vec q = product(project_out(p), v, w);
      axpy(-1.0, q, out);
    }
    out[0] = 0.0;
    return out;
  };
  // Variant 2: -T(S P_c T(S f)), S the sum of the orbitals.
  auto truth2 = [&](const vec& f) {
    vec s(w.mill.size());
    for (const vec& v : valence) axpy(1.0, v, s);
    vec p = product(f, s, w);
    p[0] = p[0].real();
    vec q = product(project_out(project_out(p)), s, w);
    for (auto& x : q) x = -x;
    q[0] = 0.0;
    return q;
  };
  const vec oa = apply(1, a), oc = apply(1, c);
  const vec ta = truth1(a);
  double scale = 0.0, diff = 0.0;
  for (std::size_t i = 0; i < ta.size(); ++i) {
    scale = std::max(scale, std::abs(ta[i]));
    diff = std::max(diff, std::abs(ta[i] - oa[i]));
  }
  ASSERT_GT(scale, 1e-3);
  EXPECT_LT(diff, 1e-10 * scale) << "variant 1 against the direct products";
  const double ac = dot(a, oc), ca = dot(c, oa);
  EXPECT_NEAR(ac, ca, 1e-10 * std::abs(ac)) << "variant 1 symmetric";
  std::mt19937 gen2(5);
  for (int k = 0; k < 4; ++k) {
    const vec x = random_whole(w, gen2, false);
    EXPECT_LE(dot(x, apply(1, x)), 1e-10) << "variant 1 negative semi-definite";
  }
  const vec o2 = apply(2, a), t2 = truth2(a);
  diff = scale = 0.0;
  for (std::size_t i = 0; i < t2.size(); ++i) {
    scale = std::max(scale, std::abs(t2[i]));
    diff = std::max(diff, std::abs(t2[i] - o2[i]));
  }
  ASSERT_GT(scale, 1e-3);
  EXPECT_LT(diff, 1e-10 * scale) << "variant 2 against the direct products";
  // A vector with a G = 0 component: the result still has none.
  apply(1, random_whole(w, gen, true));
}

TEST_F(OptimalBasis, ProductMatrixVariantIsDenseProduct) {
  make(2);
  std::mt19937 gen(3);
  const int n = 5;
  std::vector<vec> f;
  for (int k = 0; k < n; ++k) f.push_back(random_whole(w, gen, false));
  orthonormalize(f);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> m(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) m[i * n + j] = m[j * n + i] = u(gen);
  const int npw = kpoint_basis::npw;
  farray<cplx, 2> states(std::max(npw, 1), n);
  for (int k = 1; k <= n; ++k) {
    const vec s = slice(f[k - 1], w);
    for (int ig = 1; ig <= npw; ++ig) states(ig, k) = s[ig - 1];
  }
  const wg::column_block blk = wg::block_of(n, rank_of(world), size_of(world));
  farray<double, 2> cols(n, std::max(blk.nsize, 1));
  for (int k = 1; k <= blk.nsize; ++k)
    for (int i = 1; i <= n; ++i) cols(i, k) = m[(blk.nbegin + k - 2) * n + i - 1];
  const vec psi = random_whole(w, gen, true);
  const vec got = apply(3, psi, {n, states.view(), cols.view()});
  std::vector<double> p(n), s(n, 0.0);
  for (int k = 0; k < n; ++k) p[k] = dot(f[k], psi);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s[i] += m[i * n + j] * p[j];
  vec want(w.mill.size());
  for (int k = 0; k < n; ++k) axpy(-s[k], f[k], want);
  want[0] = 0.0;
  double diff = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) diff = std::max(diff, std::abs(want[i] - got[i]));
  EXPECT_LT(diff, 1e-12);
}

TEST_F(OptimalBasis, RealOrbitalsReturnTheCoefficients) {
  make(3);
  const int npw = kpoint_basis::npw, nnr = fft_base::dffts.nnr;
  for (int k = 1; k <= nv; ++k) {
    vec back(std::max(npw, 1));
    wg::real_to_vectors(&val_real(1, k), nullptr, back.data(), nullptr);
    double d = 0.0;
    for (int ig = 1; ig <= npw; ++ig)
      d = std::max(d, std::abs(back[ig - 1] - wavefunctions_module::evc(ig, k)));
    EXPECT_LT(d, 1e-13) << "orbital " << k;
    // Alone, the same function as in its pair.
    std::vector<double> alone(nnr);
    wg::vectors_to_real(&wavefunctions_module::evc(1, k), nullptr, alone.data(), nullptr);
    double e = 0.0;
    for (int r = 0; r < nnr; ++r) e = std::max(e, std::abs(alone[r] - val_real(r + 1, k)));
    EXPECT_LT(e, 1e-13) << "orbital " << k << " alone";
  }
  // The pair transfer back: both vectors at once.
  vec a(std::max(npw, 1)), c(std::max(npw, 1));
  wg::real_to_vectors(&val_real(1, 1), &val_real(1, 2), a.data(), c.data());
  double d = 0.0;
  for (int ig = 1; ig <= npw; ++ig)
    d = std::max({d, std::abs(a[ig - 1] - wavefunctions_module::evc(ig, 1)),
                  std::abs(c[ig - 1] - wavefunctions_module::evc(ig, 2))});
  EXPECT_LT(d, 1e-13);
}

TEST_F(OptimalBasis, ProductMatrixBases) {
  make(2);
  build_fcw(1e-10);
  const int n = fake_cond_mod::read_nfcws();
  ASSERT_GE(n, 6);
  // The truth: the gathered product matrix and fcw states, LAPACK.
  std::vector<double> m(static_cast<std::size_t>(n) * n, 0.0);
  {
    const farray<double, 2> mine = fake_cond_mod::read_fmat(n, size_of(world), rank_of(world));
    const wg::column_block blk = wg::block_of(n, rank_of(world), size_of(world));
    for (int k = 1; k <= blk.nsize; ++k)
      for (int i = 1; i <= n; ++i) m[(blk.nbegin + k - 2) * n + i - 1] = mine(i, k);
    MPI_Allreduce(MPI_IN_PLACE, m.data(), n * n, MPI_DOUBLE, MPI_SUM, world);
  }
  const farray<cplx, 2> fcw = fake_cond_mod::read_fcw(n, kpoint_basis::npw);
  const std::vector<vec> fw = columns(fcw, n);
  std::vector<double> z = m;
  const std::vector<double> e = eigh(n, z);
  // The largest gap among the top n - 1: the basis size.
  int numw = 1;
  double gap = 0.0;
  for (int k = 1; k < n - 1; ++k) {
    const double g = e[n - k] - e[n - k - 1];
    if (g > gap) gap = g, numw = k;
  }
  ASSERT_GT(gap, 1e-4 * std::abs(e[n - 1]));
  std::vector<vec> truth;
  for (int k = n - numw; k < n; ++k) {
    vec t(w.mill.size());
    for (int j = 0; j < n; ++j) axpy(z[k * n + j], fw[j], t);
    truth.push_back(t);
  }
  for (int ptype : {4, 3}) {
    SCOPED_TRACE("pmat_type " + std::to_string(ptype));
    farray<cplx, 2> basis(std::max(kpoint_basis::npw, 1), numw);
    int numpw = numw;
    std::string text;
    {
      capture_unit6 out;
      wg::o_bands(nv, val_real.view(), numpw, basis.view(), 1e-5, 3.0, ptype);
      text = out.text();
    }
    EXPECT_EQ(numpw, numw);
    const std::vector<vec> got = columns(basis, numw);
    EXPECT_LT(gram_error(got), 1e-10);
    // Type 4 is a direct solve; type 3 stops its conjugate gradients when an eigenvalue moves by
    // less than 1e-8, which leaves each vector off by about sqrt(1e-8 / gap).
    const double limit = ptype == 4 ? 1e-6 : 3.0 * std::sqrt(2.0 * numw * 1e-8 / gap);
    EXPECT_LT(projector_distance(got, truth), limit)
        << "numw " << numw << " of " << n << ", gap " << gap << ", largest " << e[n - 1];
    if (ptype == 4) {
      const std::vector<double> printed = lines_of(text, "POLARIZABILITY eigen:");
      ASSERT_EQ(static_cast<int>(printed.size()), numw);
      for (int k = 0; k < numw; ++k)
        EXPECT_NEAR(printed[k], e[n - numw + k], 1e-8 * std::abs(e[n - 1]));
    }
  }
  // More basis vectors asked for than fcw states: the size becomes fcw_number.
  farray<cplx, 2> basis(std::max(kpoint_basis::npw, 1), n + 3);
  int numpw = n + 3;
  std::string text;
  {
    capture_unit6 out;
    wg::o_bands(nv, val_real.view(), numpw, basis.view(), 1e-5, 3.0, 4);
    text = out.text();
  }
  EXPECT_EQ(numpw, n);
  EXPECT_NE(text.find("Set polarizability basis dimension:"), std::string::npos);
  // The plane waves appended: 2 (n_G - 1) more, orthonormal, the first vectors kept.
  int ng = 0;
  const double cut = 2.5;
  for (double g2 : w.g2) ng += g2 <= cut;
  int numpw_max = numw;
  wg::update_numwp(numpw_max, cut);
  EXPECT_EQ(numpw_max, numw + 2 * (ng - 1));
  farray<cplx, 2> ext(std::max(kpoint_basis::npw, 1), numpw_max);
  numpw = numw;
  {
    capture_unit6 out;
    wg::o_bands(nv, val_real.view(), numpw, ext.view(), 1e-5, 3.0, 4);
    const std::vector<vec> before = columns(ext, numw);
    wg::o_extra_pw(ext.view(), numpw, numpw_max, cut);
    text = out.text();
    EXPECT_EQ(numpw, numpw_max);
    const std::vector<vec> after = columns(ext, numpw);
    EXPECT_LT(gram_error(after), 1e-10);
    double kept = 0.0;
    for (int k = 0; k < numw; ++k)
      for (std::size_t i = 0; i < before[k].size(); ++i)
        kept = std::max(kept, std::abs(before[k][i] - after[k][i]));
    EXPECT_LT(kept, 1e-10);
  }
  const std::vector<double> added =
      lines_of(text, "Number of G states added to the polarizability basis");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0], 2 * (ng - 1));
}

TEST_F(OptimalBasis, PlaneWaveBasis) {
  make(2);
  const double cut = 3.0;
  int ng = 0;
  for (double g2 : w.g2) ng += g2 <= cut;
  const int need = 2 * (ng - 1);
  farray<cplx, 2> basis(std::max(kpoint_basis::npw, 1), 2 * need);
  int numpw = need;
  std::string text;
  {
    capture_unit6 out;
    wg::o_bands(nv, val_real.view(), numpw, basis.view(), 1e-5, cut, 5);
    text = out.text();
  }
  EXPECT_EQ(numpw, need);
  const std::vector<double> printed = lines_of(text, "Number of G states");
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed[0], need);
  const std::vector<vec> got = columns(basis, numpw);
  EXPECT_LT(gram_error(got), 1e-7);  // the single-precision sqrt(1/2)
  // The plane waves up to the same cutoff again: every one a duplicate, dropped and counted.
  int numw = numpw;
  {
    capture_unit6 out;
    wg::o_extra_pw(basis.view(), numw, 2 * need, cut);
    text = out.text();
  }
  EXPECT_EQ(numw, need);
  // the second dimension line gives the size after the duplicates are dropped
  const std::vector<double> dims = lines_of(text, "UPDATED DIMESION OF POLARIZABILITY BASIS: ");
  ASSERT_EQ(dims.size(), 2u);
  EXPECT_EQ(dims[0], 2 * need);
  EXPECT_EQ(dims[1], need);
  const std::vector<vec> after = columns(basis, numw);
  for (const vec& v : after)
    for (const cplx& c : v) ASSERT_TRUE(std::isfinite(c.real()) && std::isfinite(c.imag()));
  EXPECT_LT(gram_error(after), 1e-10);
  // One fewer than needed: a fatal stop on every process.
  numpw = need - 1;
  capture_unit6 out;
  const fatal_stop_info stop =
      stop_of([&] { wg::o_bands(nv, val_real.view(), numpw, basis.view(), 1e-5, cut, 5); });
  EXPECT_NE(stop.message.find("numw_prod too small:"), std::string::npos) << stop.message;
  EXPECT_EQ(stop.abort_code, 1);
  EXPECT_NE(out.text().find("numw_prod too small:"), std::string::npos);
  // Any other construction leaves the basis alone.
  farray<cplx, 2> other(std::max(kpoint_basis::npw, 1), 2);
  other.fill(cplx(0.25, -1.0));
  int size = 2;
  wg::o_bands(nv, val_real.view(), size, other.view(), 1e-5, cut, 6);
  EXPECT_EQ(size, 2);
  for (const cplx& c : other) EXPECT_EQ(c, cplx(0.25, -1.0));
}

TEST_F(OptimalBasis, ProjectionOnlyEigenvectors) {
  make(2);
  const int numw = 3;
  farray<cplx, 2> basis(std::max(kpoint_basis::npw, 1), numw);
  int numpw = numw;
  std::string text;
  {
    capture_unit6 out;
    wg::o_basis_init(numw, basis.view(), nv, val_real.view(), 3.0, 1, {}, 1e-8);
    wg::o_bands(nv, val_real.view(), numpw, basis.view(), 1e-10, 3.0, 1);
    text = out.text();
  }
  const std::vector<double> eig = lines_of(text, "Eigen:"), prod = lines_of(text, "Eig prod:");
  ASSERT_EQ(static_cast<int>(eig.size()), numw);
  ASSERT_EQ(static_cast<int>(prod.size()), numw);
  for (int k = 0; k < numw; ++k) {
    EXPECT_LT(eig[k], 0.0);
    EXPECT_NEAR(std::abs(prod[k]), 1.0, 1e-4) << "vector " << k + 1;
  }
  // Unit vectors whose Rayleigh quotients are the printed eigenvalues.
  for (int k = 1; k <= numw; ++k) {
    const vec x = gather(&basis(1, k), w);
    EXPECT_NEAR(dot(x, x), 1.0, 1e-10);
    EXPECT_NEAR(dot(x, apply(1, x)), eig[k - 1], 1e-8 * std::abs(eig[0]));
  }
  // The lowest eigenvalue against the dense operator built column by column (the wave sphere
  // without G = 0).
  const int dim = static_cast<int>(w.mill.size());
  std::vector<vec> unit;
  for (int i = 1; i < dim; ++i)
    for (int part = 0; part < 2; ++part) {
      vec u(dim);
      u[i] = part == 0 ? cplx(std::sqrt(0.5)) : cplx(0.0, std::sqrt(0.5));
      unit.push_back(u);
    }
  const int nd = static_cast<int>(unit.size());
  std::vector<double> o(static_cast<std::size_t>(nd) * nd);
  for (int j = 0; j < nd; ++j) {
    const vec oj = apply(1, unit[j]);
    for (int i = 0; i < nd; ++i) o[static_cast<std::size_t>(j) * nd + i] = dot(unit[i], oj);
  }
  const std::vector<double> e = eigh(nd, o);
  for (int k = 0; k < numw; ++k) EXPECT_NEAR(eig[k], e[k], 1e-6 * std::abs(e[0]));
}

TEST_F(OptimalBasis, BasisFileOnAFinerDenseGrid) {
  make(2, 8.0 * ecutwfc);
  ASSERT_LT(gvecs::ngms, gvect::ngm);
  wg::ecutoff_global = 2.0 * ecutwfc;
  {
    capture_unit6 out;
    wg::max_ngm_set();
  }
  ASSERT_GE(wg::max_ngm, kpoint_basis::npw);
  std::mt19937 gen(9);
  const int numw = 4;
  std::vector<vec> v;
  for (int k = 0; k < numw; ++k) v.push_back(random_whole(w, gen, false));
  orthonormalize(v);
  farray<cplx, 2> basis(std::max(kpoint_basis::npw, 1), numw);
  for (int k = 1; k <= numw; ++k) {
    const vec s = slice(v[k - 1], w);
    for (int ig = 1; ig <= kpoint_basis::npw; ++ig) basis(ig, k) = s[ig - 1];
  }
  for (bool periodic : {true, false}) {
    SCOPED_TRACE(periodic ? "periodic" : "truncated");
    int numpw = numw;
    {
      capture_unit6 out;
      wg::o_basis_write(numpw, basis.view(), true, wg::ecutoff_global, periodic);
    }
    EXPECT_EQ(numpw, periodic ? numw + 1 : numw);
    // The record count from the file size.
    const long size = static_cast<long>(
        std::filesystem::file_size(dir + "ob.wiwjwfc_red" + io_files::proc_suffix));
    EXPECT_EQ(size, static_cast<long>(numpw) * 8L * wg::basis_record_words());
    const int unit = wg::open_basis_file();
    farray<cplx, 1> rec(std::max(wg::max_ngm, 1)), x(std::max(kpoint_basis::npw, 1));
    for (int i = 1; i <= numpw; ++i) {
      wg::read_basis_record(unit, i, rec.view());
      const bool g0_record = periodic && i == numpw;
      double worst = 0.0;
      for (int j = 1; j <= wg::max_ngm; ++j) {
        const triple m{gvect::mill(1, j), gvect::mill(2, j), gvect::mill(3, j)};
        cplx want{};
        if (g0_record) {
          want = m == triple{0, 0, 0} ? cplx(1.0) : cplx{};
        } else if (m != triple{0, 0, 0}) {
          const auto it = w.where.find(m);
          if (it != w.where.end()) want = v[i - 1][it->second];
        }
        worst = std::max(worst, std::abs(rec(j) - want));
      }
      EXPECT_EQ(worst, 0.0) << "record " << i;
      if (!g0_record) {
        wg::basis_record_to_wave(rec.view(), x.view());
        double d = 0.0;
        for (int ig = 1; ig <= kpoint_basis::npw; ++ig)
          d = std::max(d, std::abs(x(ig) - basis(ig, i)));
        EXPECT_EQ(d, 0.0) << "record " << i << " back to the wave sphere";
      }
    }
    file_units::close(unit);
  }
}
