// The Sternheimer pieces on the model Hamiltonian of tests/support/hamiltonian_model.hpp (an
// ultrasoft and a norm-conserving species, a skewed cell): h_psiq against h_psi and s_psi and
// on a reordered k+q list, ch_psi_all self-adjoint, orthogonalize orthogonal to the occupied
// manifold, and the solution of the whole Sternheimer equation at k and k+q against the sum
// over states of a dense generalized diagonalization (LAPACK zhegv), for an insulator and for a
// smeared metal, unchanged when alpha_pv is tripled. The dense checks run on every rank with
// MPI_COMM_SELF; the task-group check uses the whole world.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "linalg/lapack_aux.hpp"
#include "numeric/smearing.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "response/cgsolve_all.hpp"
#include "response/h_psiq.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

struct model_scope {
  model_scope(const hamtest::model_options& o, int bands) {
    hamtest::single_band_group(o.comm);
    hamtest::build_model(o);
    becmod::allocate_bec_type(uspp::nkb, bands, becmod::becp);
    eqv::igkq = &kpoint_basis::igk;
    eqv::npw_kq = kpoint_basis::npw;
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
    mp_bands::ntask_groups = 1;
    qpoint::ikks.allocate(1);
    qpoint::ikqs.allocate(1);
    qpoint::ikks(1) = 1;
    qpoint::ikqs(1) = 2;
    qpoint::lgamma = false;
  }
  ~model_scope() {
    eqv::igkq = nullptr;
    eqv::evc_kq = nullptr;
    qpoint::ikks.deallocate();
    qpoint::ikqs.deallocate();
    band_set::smearing_on = false;
    control_lr::eels_mode = false;
    hamtest::release();
  }
  model_scope(const model_scope&) = delete;
  model_scope& operator=(const model_scope&) = delete;
};

// <a_ja|b_jb> over the active rows of this process (full sphere at Gamma), no reduction.
cplx inner(const farray<cplx, 2>& a, int ja, const farray<cplx, 2>& b, int jb) {
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  cplx s = 0;
  for (int i = 1; i <= npw; ++i) s += std::conj(a(i, ja)) * b(i, jb);
  if (control_flags::gamma_only) s = 2.0 * s.real() - (std::conj(a(1, ja)) * b(1, jb)).real();
  (void)lda;
  return s;
}

double max_abs_diff(const farray<cplx, 2>& a, const farray<cplx, 2>& b, int m) {
  double w = 0;
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= kpoint_basis::npw; ++i) w = std::max(w, std::abs(a(i, j) - b(i, j)));
  return w;
}

// All eigenpairs of H c = e S c on the model's basis (not Gamma): S-orthonormal columns.
struct spectrum {
  int np = 0;
  std::vector<double> e;
  std::vector<cplx> c;  // np x np
};
spectrum dense_spectrum() {
  const auto f = hamtest::basis_of_k();
  auto h = hamtest::dense_operator(f, false);
  auto s = hamtest::dense_operator(f, true);
  spectrum sp;
  sp.np = static_cast<int>(f.m.size());
  sp.e.resize(sp.np);
  const int info =
      sorvane::lapack::zhegv(1, 'V', 'U', sp.np, h.data(), sp.np, s.data(), sp.np, sp.e.data());
  EXPECT_EQ(info, 0);
  sp.c.assign(h.data(), h.data() + long(sp.np) * sp.np);
  return sp;
}

const std::array<double, 3> k0{0.13, -0.07, 0.21};
const std::array<double, 3> q0{0.21, 0.05, -0.12};

}  // namespace

TEST(HPsiq, EqualsHPsiAndSPsiAtQZero) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    hamtest::model_options o;
    o.gamma = gamma;
    model_scope scope(o, 4);
    const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
    farray<cplx, 2> psi = hamtest::make_bands(4), h1(lda, 4), s1(lda, 4), h2(lda, 4), s2(lda, 4);
    h_psi(lda, npw, 4, psi.view(), h1.view());
    s_psi(lda, npw, 4, psi.view(), s2.view());
    int* igk_data = kpoint_basis::igk.data();
    h_psiq(lda, npw, 4, psi.view(), h2.view(), s1.view());
    EXPECT_EQ(kpoint_basis::igk.data(), igk_data);
    EXPECT_LT(max_abs_diff(h1, h2, 4), 1e-11);
    EXPECT_LT(max_abs_diff(s1, s2, 4), 1e-12);
    EXPECT_LT(max_abs_diff(h2, hamtest::dense_apply(psi, 4, false), 4), 1e-10);
  }
}

// On a layout with task groups switched on, h_psiq still transforms one band at a time: the
// result is the one without task groups, and the layout keeps its task groups.
TEST(HPsiq, BandByBandOnATaskGroupLayout) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size % 2 != 0) GTEST_SKIP() << "two task groups need an even number of processes";
  hamtest::model_options o;
  o.comm = MPI_COMM_WORLD;
  o.ntg = 2;
  model_scope scope(o, 3);
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  farray<cplx, 2> psi = hamtest::make_bands(3), h0(lda, 3), s0(lda, 3), h(lda, 3), s(lda, 3);
  h_psiq(lda, npw, 3, psi.view(), h0.view(), s0.view());
  fft_base::dffts.use_tg = true;
  h_psiq(lda, npw, 3, psi.view(), h.view(), s.view());
  EXPECT_TRUE(fft_base::dffts.use_tg);
  fft_base::dffts.use_tg = false;
  EXPECT_LT(max_abs_diff(h, h0, 3), 1e-12);
  EXPECT_LT(max_abs_diff(s, s0, 3), 1e-12);
}

// A k+q list that orders the plane waves differently: H psi on it is H psi on igk reordered, and
// igk comes back as it was.
TEST(HPsiq, UsesTheKqListAndLeavesIgkAsFound) {
  hamtest::model_options o;
  model_scope scope(o, 3);
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  farray<cplx, 2> psi = hamtest::make_bands(3), ref(lda, 3);
  h_psi(lda, npw, 3, psi.view(), ref.view());
  std::vector<int> perm(npw);  // position j of the k+q list is plane wave perm[j] of igk
  for (int j = 0; j < npw; ++j) perm[j] = npw - j;
  farray<int, 1> igkq(lda);
  farray<double, 1> g2(lda);
  farray<cplx, 2> psiq(lda, 3), vkbq(lda, std::max(uspp::nkb, 1)), hq(lda, 3), sq(lda, 3);
  for (int j = 1; j <= npw; ++j) {
    igkq(j) = kpoint_basis::igk(perm[j - 1]);
    g2(j) = kpoint_basis::g2kin(perm[j - 1]);
    for (int b = 1; b <= 3; ++b) psiq(j, b) = psi(perm[j - 1], b);
    for (int c = 1; c <= uspp::nkb; ++c) vkbq(j, c) = uspp::vkb(perm[j - 1], c);
  }
  const farray<int, 1> igk_before = kpoint_basis::igk;
  const int* igk_data = kpoint_basis::igk.data();
  std::swap(kpoint_basis::g2kin, g2);
  std::swap(uspp::vkb, vkbq);
  eqv::igkq = &igkq;
  h_psiq(lda, npw, 3, psiq.view(), hq.view(), sq.view());
  std::swap(kpoint_basis::g2kin, g2);
  std::swap(uspp::vkb, vkbq);
  EXPECT_EQ(kpoint_basis::igk.data(), igk_data);
  for (int j = 1; j <= lda; ++j) EXPECT_EQ(kpoint_basis::igk(j), igk_before(j));
  double w = 0;
  for (int j = 1; j <= npw; ++j)
    for (int b = 1; b <= 3; ++b) w = std::max(w, std::abs(hq(j, b) - ref(perm[j - 1], b)));
  EXPECT_LT(w, 1e-11);
}

// <a|O b> = <b|O a>* for the operator with the projector on the occupied bands.
TEST(ChPsiAll, SelfAdjoint) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    hamtest::model_options o;
    o.gamma = gamma;
    model_scope scope(o, 6);
    const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
    band_set::nbnd = 6;
    farray<cplx, 2> evq = hamtest::make_bands(6, 40);
    eqv::evc_kq = &evq;
    wavefunctions_module::evc = evq;
    control_lr::nbnd_occ(1) = control_lr::nbnd_occ(2) = 3;
    control_lr::alpha_pv = 1.7;
    qpoint::ikqs(1) = gamma ? 1 : 2;
    farray<cplx, 2> a = hamtest::make_bands(2, 7), b = hamtest::make_bands(2, 9);
    farray<cplx, 2> oa(lda, 2), ob(lda, 2);
    const double e[2] = {0.3, -0.4};
    ch_psi_all(npw, a.view(), oa.view(), fview<const double, 1>(e, 2), 1, 2);
    ch_psi_all(npw, b.view(), ob.view(), fview<const double, 1>(e, 2), 1, 2);
    for (int j = 1; j <= 2; ++j) {
      const cplx l = inner(a, j, ob, j), r = std::conj(inner(b, j, oa, j));
      EXPECT_LT(std::abs(l - r), 1e-10 * std::abs(l)) << l << " " << r;
    }
    EXPECT_FALSE(fft_base::dffts.use_tg);
    wavefunctions_module::evc.deallocate();
  }
}

// The whole Sternheimer solution at k and k+q against the sum over states, for an insulator and
// a smeared metal; tripling alpha_pv leaves it unchanged.
TEST(Sternheimer, SumOverStates) {
  for (bool metal : {false, true}) {
    SCOPED_TRACE(metal ? "metal" : "insulator");
    const int nbnd = 10;
    hamtest::model_options o;
    o.k = k0;
    std::vector<double> ek;
    {
      model_scope scope(o, nbnd);
      ek = dense_spectrum().e;
    }
    o.k = {k0[0] + q0[0], k0[1] + q0[1], k0[2] + q0[2]};
    model_scope scope(o, nbnd);
    const spectrum kq = dense_spectrum();
    const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw, np = kq.np;
    ASSERT_EQ(np, npw);
    band_set::nbnd = nbnd;
    band_set::et.allocate(nbnd, 2);
    for (int b = 1; b <= nbnd; ++b) {
      band_set::et(b, 1) = ek[b - 1];
      band_set::et(b, 2) = kq.e[b - 1];
    }
    kpoint_set::nks = 2;
    if (metal) {
      band_set::smearing_on = true;
      band_set::smearing_kind = 0;
      band_set::degauss = 0.03;
      scf_state::energy_terms.fermi = 0.5 * (ek[2] + ek[3]);
    } else {
      kpoint_set::nelec = 8.0;
    }
    setup_nbnd_occ();
    setup_alpha_pv();
    const int nk = control_lr::nbnd_occ(1), nkq = control_lr::nbnd_occ(2);
    ASSERT_GT(nk, 0);
    ASSERT_LT(nkq, nbnd);
    farray<cplx, 2> evq(lda, nbnd);
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= np; ++i) evq(i, b) = kq.c[(i - 1) + long(b - 1) * np];
    eqv::evc_kq = &evq;
    const farray<cplx, 2> dv = hamtest::make_bands(nk, 77);
    // Sum over states.
    farray<cplx, 2> sos(lda, nk);
    const double ef = scf_state::energy_terms.fermi, deg = band_set::degauss;
    for (int v = 1; v <= nk; ++v) {
      const double ev = ek[v - 1];
      const double w1 = metal ? wgauss((ef - ev) / deg, 0) : 1.0;
      const double w0 = metal ? w0gauss((ef - ev) / deg, 0) / deg : 0.0;
      for (int c = 1; c <= np; ++c) {
        const cplx* pc = &kq.c[long(c - 1) * np];
        cplx p = 0;
        for (int i = 1; i <= np; ++i) p += std::conj(pc[i - 1]) * dv(i, v);
        const double delta = kq.e[c - 1] - ev;
        double x = 0.0;
        if (!metal) {
          x = c > nkq ? -1.0 / delta : 0.0;
        } else if (c <= nbnd) {
          const double theta = wgauss(delta / deg, 0);
          const double wp = wgauss((ef - kq.e[c - 1]) / deg, 0);
          x = std::abs(delta) > 1e-5 ? theta * (wp - w1) / delta : -theta * w0;
        } else {
          x = -w1 / delta;
        }
        for (int i = 1; i <= np; ++i) sos(i, v) += x * p * pc[i - 1];
      }
    }
    farray<double, 2> hd(lda, nk);
    for (int v = 1; v <= nk; ++v)
      for (int i = 1; i <= npw; ++i) hd(i, v) = 1.0 / (1.0 + kpoint_basis::g2kin(i));
    farray<double, 1> e(nk);
    for (int v = 1; v <= nk; ++v) e(v) = ek[v - 1];
    const double alpha0 = control_lr::alpha_pv;
    for (double scale : {1.0, 3.0}) {
      SCOPED_TRACE(scale);
      control_lr::alpha_pv = scale * alpha0;
      farray<cplx, 2> rhs = dv, work(lda, nbnd), dpsi(lda, nk);
      orthogonalize(rhs.view(), evq.view(), 1, 2, work.view(), npw, false);
      if (!metal)  // -P_c^+ dV psi has no component along the occupied bands
        for (int v = 1; v <= nk; ++v)
          for (int w = 1; w <= nkq; ++w) EXPECT_LT(std::abs(inner(evq, w, rhs, v)), 1e-11);
      int kter = 0;
      bool conv = false;
      double anorm = 0;
      cgsolve_all(ch_psi_all, cg_psi, e.view(), rhs.view(), dpsi.view(), hd.view(), lda, npw, 1e-12,
                  1, kter, conv, anorm, nk, 1);
      ASSERT_TRUE(conv);
      EXPECT_LT(max_abs_diff(dpsi, sos, nk), 1e-8);
      if (!metal) {  // S-orthogonal to the occupied bands at k+q
        farray<cplx, 2> sd(lda, nk);
        becmod::calbec(npw, uspp::vkb.view(), dpsi.view(), becmod::becp, nk);
        s_psi(lda, npw, nk, dpsi.view(), sd.view());
        for (int v = 1; v <= nk; ++v)
          for (int w = 1; w <= nkq; ++w) EXPECT_LT(std::abs(inner(evq, w, sd, v)), 1e-9);
      }
    }
    band_set::et.deallocate();
  }
}

// The operator with task groups (h_psi and s_psi on the k+q list) equals the one without
// (h_psiq), on the whole world's layout with two task groups; igk comes back as it was.
TEST(ChPsiAll, TaskGroupsOnAndOffAgree) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size % 2 != 0) GTEST_SKIP() << "two task groups need an even number of processes";
  hamtest::model_options o;
  o.comm = MPI_COMM_WORLD;
  o.ntg = 2;
  model_scope scope(o, 6);
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  band_set::nbnd = 6;
  farray<cplx, 2> evq = hamtest::make_bands(6, 40);
  eqv::evc_kq = &evq;
  farray<int, 1> igkq = kpoint_basis::igk;  // the same plane waves in separate storage
  eqv::igkq = &igkq;
  const int* igk_data = kpoint_basis::igk.data();
  control_lr::nbnd_occ(2) = 3;
  control_lr::alpha_pv = 0.9;
  farray<cplx, 2> x = hamtest::make_bands(4, 3), a1(lda, 4), a2(lda, 4);
  const double e[4] = {0.1, 0.2, -0.3, 0.4};
  mp_bands::ntask_groups = 1;
  ch_psi_all(npw, x.view(), a1.view(), fview<const double, 1>(e, 4), 1, 4);
  mp_bands::ntask_groups = 2;
  ch_psi_all(npw, x.view(), a2.view(), fview<const double, 1>(e, 4), 1, 4);
  mp_bands::ntask_groups = 1;
  EXPECT_FALSE(fft_base::dffts.use_tg);
  EXPECT_EQ(kpoint_basis::igk.data(), igk_data);
  EXPECT_LT(max_abs_diff(a1, a2, 4), 1e-11);
}
