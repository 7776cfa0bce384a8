// The second-derivative kernels of cubrix's matrix-element terms on a model crystal (a skewed
// cell, three atoms of two species, the G vectors and plane waves spread over the processes):
//   the local part at q = 0 against the local dynamical matrix of the same density (dynmat_us);
//   the local part of the densities of q against central differences, under a uniform move of
//   one atom, of the density's overlap with the pattern potential at q (compute_dvloc);
//   the non-local part against mixed central differences of
//   sum_hh' D_hh' <psi|beta_h(tau)><beta_h'(tau)|dpsi>, with projectors carrying the phase
//   e^{-i (k + G).tau}, at q = 0 and at q, with off-diagonal coefficients, and its conjugated
//   form.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "phonon/bare/dynmat0.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_matrix_elements.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi, tpi = 2 * pi;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};
// Matrices run over the 3 nat = 9 cartesian moves: direction al of atom na has index 3 (na - 1) +
// al, so atom 2 along z is 6.
constexpr int nat = 3, n = 9;
using matrix = farray<cplx, 2>;

// The patterns are the unit matrix, so a mode is the move of one atom along one axis and a matrix
// over the modes compares directly with cartesian derivatives. Only the diagonal of u is written;
// the rest relies on the new array starting at zero.
void install_atoms(const std::array<double, 3>& xq) {
  // Positions are in units of alat, which is why the finite differences below divide their steps
  // in bohr by alat.
  const double tau[nat][3] = {{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}};
  const int ityp[nat] = {2, 1, 2};
  ions_base::nat = nat;
  ions_base::nsp = 2;
  ions_base::ityp = farray<int, 1>(nat);
  ions_base::tau = farray<double, 2>(3, nat);
  for (int na = 1; na <= nat; ++na) {
    ions_base::ityp(na) = ityp[na - 1];
    for (int i = 1; i <= 3; ++i) ions_base::tau(i, na) = tau[na - 1][i - 1];
  }
  modes::u = matrix(n, n);
  for (int m = 1; m <= n; ++m) modes::u(m, m) = 1.0;
  dynmat::dyn = matrix(n, n);
  qpoint::xq = xq;
}

// Structure-factor tables and the phases e^{-i q.tau} of the positions in ions_base.
void refresh_phases() {
  // The structure factors and phases are functions of tau, eigqts of xq as well, so a changed
  // position reaches them only through another call. The grid must exist first, because its sizes
  // and G vectors are read here.
  const auto& d = grid::d();
  // A process may hold no G vectors; the arrays then still get one row.
  local_potential::strf = farray<cplx, 2>(std::max(gvect::ngm, 1), ions_base::nsp);
  gvect::eigts1 = farray<cplx, 2>({-d.nr1, d.nr1}, nat);
  gvect::eigts2 = farray<cplx, 2>({-d.nr2, d.nr2}, nat);
  gvect::eigts3 = farray<cplx, 2>({-d.nr3, d.nr3}, nat);
  struc_fact(nat, ions_base::tau.view(), ions_base::nsp, ions_base::ityp.view(), gvect::ngm,
             gvect::g.view(), cell_base::bg.view(), d.nr1, d.nr2, d.nr3,
             local_potential::strf.view(), gvect::eigts1.view(), gvect::eigts2.view(),
             gvect::eigts3.view());
  qpoint::eigqts = farray<cplx, 1>(nat);
  for (int na = 1; na <= nat; ++na) {
    double arg = 0;
    for (int i = 1; i <= 3; ++i) arg += qpoint::xq[i - 1] * ions_base::tau(i, na);
    // With q in units of 2 pi / alat and tau in alat, 2 pi times their product is the phase angle
    // itself.
    qpoint::eigqts(na) = std::polar(1.0, -tpi * arg);
  }
}

// Model local potentials of the two species at |k| (bohr^-1).
double vmodel(int nt, double k2) {
  // The species differ in shape as well as in size, so a mixed-up species index changes the
  // matrices.
  return nt == 1 ? -3.0 * std::exp(-0.3 * k2) / cell_base::omega
                 : (-1.5 + 0.2 * k2) * std::exp(-0.2 * k2) / cell_base::omega;
}

double bump(const vec3& x, const vec3& c, double w) {
  double r2 = 0;
  for (int i = 0; i < 3; ++i) r2 += (x[i] - c[i]) * (x[i] - c[i]);
  return std::exp(-r2 / (w * w));
}

// Fourier coefficients at this process's G vectors of a complex field of the points.
farray<cplx, 1> coefficients(const std::vector<cplx>& f) {
  // The transform works in place, hence the copy. nl holds 1-based positions in the transformed
  // array, hence the shift by one.
  std::vector<cplx> aux(f);
  fwfft_x("Dense", aux, grid::d());
  farray<cplx, 1> c(std::max(gvect::ngm, 1));
  for (int ig = 1; ig <= gvect::ngm; ++ig) c(ig) = aux[gvect::nl(ig) - 1];
  return c;
}

// Compares the largest deviation with the largest reference element, since elements that vanish by
// symmetry or by atom block allow no relative test of their own. Both matrices must already be
// summed over the processes. The lower bound on the reference keeps two empty matrices from
// passing.
void expect_near(const matrix& a, const matrix& b, double tol, const char* what) {
  double dev = 0, size = 0;
  for (int j = 1; j <= a.extent(2); ++j)
    for (int i = 1; i <= a.extent(1); ++i) {
      dev = std::max(dev, std::abs(a(i, j) - b(i, j)));
      size = std::max(size, std::abs(b(i, j)));
    }
  EXPECT_LT(dev, tol * size) << what << " (largest element " << size << ")";
  EXPECT_GT(size, 1e-3) << what << ": the reference is empty";
}

struct D3MatrixElements : testing::Test {
  void SetUp() override {
    // A fatal stop becomes an exception, so it fails one test instead of ending the process.
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    mp_pools::pool_index = 0;
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    // No projectors and no k points are set up, so the dynamical matrix used as reference is
    // compared with the local term alone.
    uspp::nkb = 0;
    uspp::okvan = false;
    qpoint::nksq = 0;
    noncollin_module::noncolin = false;
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    spin_layout::lsda = false;
    use_functional("PZ");
  }
  // These are shared module variables that would otherwise carry the model crystal into the next
  // test.
  void TearDown() override {
    set_fatal_stop_handler({});
    ions_base::nat = ions_base::nsp = 0;
    uspp::nkb = 0;
    scf::destroy_scf_type(scf_state::rho);
    local_potential::vloc.deallocate();
    eqv::vlocq.deallocate();
  }
};

}  // namespace

// The reference tabulates the potential by shells of |G|, the kernel takes it by G vector. Both
// tables come from the same numbers, so the two matrices can differ only in how they sum over G.
TEST_F(D3MatrixElements, LocalPartAtGammaIsTheLocalDynamicalMatrixOfTheDensity) {
  grid gr(6.0, skewed, 50.0, false, world);
  gvect::gshells(false);
  install_atoms({0, 0, 0});
  refresh_phases();
  const auto field = grid::field([](const vec3& x) {
    return 0.02 + 0.5 * bump(x, {2.0, 2.5, 1.5}, 1.4) - 0.2 * bump(x, {4.0, 1.0, 3.5}, 1.1);
  });
  scf::destroy_scf_type(scf_state::rho);
  scf_state::rho = grid::density({field});
  local_potential::vloc = farray<double, 2>(std::max(gvect::ngl, 1), 2);
  for (int igl = 1; igl <= gvect::ngl; ++igl)
    for (int nt = 1; nt <= 2; ++nt)
      local_potential::vloc(igl, nt) = vmodel(nt, gvect::gshell_sq(igl) * cell_base::tpiba2);
  // Spreads the shell table over the G vectors: each one takes the row of its shell, igtongl(ig).
  farray<double, 2> v(std::max(gvect::ngm, 1), 2);
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int nt = 1; nt <= 2; ++nt) v(ig, nt) = local_potential::vloc(gvect::igtongl(ig), nt);
  std::vector<cplx> f(static_cast<std::size_t>(grid::nnr()));
  for (int r = 1; r <= grid::nnr(); ++r) f[r - 1] = field(r);
  matrix w(n, n);
  d2v_local(coefficients(f).view(), {0, 0, 0}, v.view(), false, w.view());
  // The kernel covers this process's G vectors only, so its matrix is a partial sum until here;
  // dyn is compared as dynmat_us leaves it.
  mp::mp_sum(w, world);
  dynmat_us();
  expect_near(w, dynmat::dyn, 1e-10, "local part at Gamma");
}

TEST_F(D3MatrixElements, LocalPartAtQIsTheDerivativeOfThePatternPotential) {
  grid gr(6.0, skewed, 50.0, false, world);
  gvect::gshells(false);
  const std::array<double, 3> xq = {0.11, -0.17, 0.23};
  install_atoms(xq);
  refresh_phases();
  eqv::vlocq = farray<double, 2>(std::max(gvect::ngm, 1), 2);
  // The potential depends on |q + G|, which differs within a shell of |G| once q is not zero, so
  // the table has one row for each G vector.
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    double k2 = 0;
    for (int i = 1; i <= 3; ++i)
      k2 += (xq[i - 1] + gvect::g(i, ig)) * (xq[i - 1] + gvect::g(i, ig));
    for (int nt = 1; nt <= 2; ++nt) eqv::vlocq(ig, nt) = vmodel(nt, k2 * cell_base::tpiba2);
  }
  // A complex lattice-periodic density change (the periodic part of a response at q).
  std::vector<cplx> f(static_cast<std::size_t>(grid::nnr()));
  for (int r = 1; r <= grid::npoints(); ++r) {
    const vec3 x = grid::position(r);
    // The imaginary part has a shape of its own, so a missing or misplaced conjugation of the
    // density shows in the matrix.
    f[r - 1] = cplx(bump(x, {2.0, 2.5, 1.5}, 1.4), 0.4 * bump(x, {4.0, 1.0, 3.5}, 1.2)) -
               0.1 * bump(x, {1.0, 4.0, 2.0}, 1.6);
  }
  matrix w(n, n);
  d2v_local(coefficients(f).view(), xq, eqv::vlocq.view(), true, w.view());
  mp::mp_sum(w, world);
  // W(a al, a be) = d/dtau_{a al} of Omega/N sum_r conj(f) dV_{a be}(r).
  auto overlap = [&](int mode) {
    farray<cplx, 1> dv(fft_base::dffts.nnr);
    compute_dvloc(mode, dv.view());
    cplx s = 0;
    for (int r = 1; r <= grid::npoints(); ++r) s += std::conj(f[r - 1]) * dv(r);
    mp::mp_sum(s, world);
    // grid::dv() is the Omega/N of the formula above and turns the sum over points into an
    // integral over the cell.
    return s * grid::dv();
  };
  matrix fd(n, n);
  const double d = 1e-4;
  for (int na = 1; na <= nat; ++na)
    for (int al = 1; al <= 3; ++al) {
      const double t0 = ions_base::tau(al, na);
      // Only moves of the atom that carries the pattern are taken: its potential does not depend
      // on the other positions. The blocks between different atoms stay zero in fd, and the kernel
      // has to reproduce that too.
      for (int be = 1; be <= 3; ++be) {
        const int mode = 3 * (na - 1) + be;
        // The step d is in bohr. The tables must be rebuilt after the move and before the overlap,
        // otherwise both sides of the difference would see the same phases.
        ions_base::tau(al, na) = t0 + d / cell_base::alat;
        refresh_phases();
        const cplx p = overlap(mode);
        ions_base::tau(al, na) = t0 - d / cell_base::alat;
        refresh_phases();
        const cplx m = overlap(mode);
        // The saved value is put back instead of adding the step again, so no rounding error
        // builds up over the loop.
        ions_base::tau(al, na) = t0;
        fd(3 * (na - 1) + al, mode) = (p - m) / (2 * d);
      }
    }
  // The last tables built in the loop belong to a displaced atom, although tau itself is already
  // restored.
  refresh_phases();
  expect_near(w, fd, 1e-6, "local part at q");
}

namespace {

// The model projectors: species 1 two functions, species 2 one; coefficients with an
// off-diagonal pair.
struct projector_model {
  int npw = 0;
  std::vector<int> igk;  // this process's plane waves (G vectors within a small sphere)
  // Needs the atoms and the grid in place: it reads ityp and the G vectors.
  void install() {
    uspp_param::nh = farray<int, 1>(uspp_param::nh.extent(1));
    uspp_param::nh(1) = 2;
    uspp_param::nh(2) = 1;
    uspp::indv_ijkb0 = farray<int, 1>(nat);
    // Offsets are running sums of the projector counts: species 2, 1, 2 give 0, 1, 3 and nkb = 4.
    int off = 0;
    for (int na = 1; na <= nat; ++na) {
      uspp::indv_ijkb0(na) = off;
      off += uspp_param::nh(ions_base::ityp(na));
    }
    uspp::nkb = off;
    uspp::dvan = farray<double, 3>(2, 2, 2);
    uspp::dvan(1, 1, 1) = 1.3;
    uspp::dvan(2, 2, 1) = -0.7;
    // The off-diagonal pair brings in products of two different projectors of one atom.
    uspp::dvan(1, 2, 1) = uspp::dvan(2, 1, 1) = 0.4;
    uspp::dvan(1, 1, 2) = 2.1;
    igk.clear();
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      if (gvect::gg(ig) < 6.0) igk.push_back(ig);
    npw = static_cast<int>(igk.size());
  }
  farray<int, 1> list() const {
    farray<int, 1> l(std::max(npw, 1));
    for (int i = 1; i <= npw; ++i) l(i) = igk[i - 1];
    return l;
  }
  // beta_h(K) e^{-i 2 pi K.tau_a} at the point x, tau from ions_base.
  farray<cplx, 2> projectors(const std::array<double, 3>& x) const {
    // Built from the current tau at each call, so a displaced atom enters the finite differences
    // through these phases without refresh_phases.
    farray<cplx, 2> b(std::max(npw, 1), uspp::nkb);
    for (int na = 1; na <= nat; ++na) {
      const int nt = ions_base::ityp(na);
      for (int ig = 1; ig <= npw; ++ig) {
        double k[3], k2 = 0, arg = 0;
        for (int i = 0; i < 3; ++i) {
          k[i] = x[i] + gvect::g(i + 1, igk[ig - 1]);
          k2 += k[i] * k[i];
          arg += k[i] * ions_base::tau(i + 1, na);
        }
        const cplx ph = std::polar(1.0, -tpi * arg);
        const int off = uspp::indv_ijkb0(na);
        if (nt == 1) {
          b(ig, off + 1) = std::exp(-0.3 * k2) * ph;
          // Complex and without inversion symmetry, so wrong signs or conjugations do not cancel
          // between K and -K.
          b(ig, off + 2) = cplx(k[0] - 0.5 * k[2], 0.3 * k[1]) * std::exp(-0.25 * k2) * ph;
        } else {
          b(ig, off + 1) = cplx(0.0, -1.0) * (k[1] + 0.2 * k[0]) * std::exp(-0.2 * k2) * ph;
        }
      }
    }
    return b;
  }
  // Band b of a model function set, from a seed.
  farray<cplx, 2> bands(int nbnd, double seed) const {
    farray<cplx, 2> psi(std::max(npw, 1), nbnd);
    for (int b = 1; b <= nbnd; ++b)
      for (int ig = 1; ig <= npw; ++ig) {
        const int gi = igk[ig - 1];
        // The values depend on the Miller indices and not on the local position, so the bands are
        // the same functions for whatever number of processes.
        const double t = seed * b + 0.37 * gvect::mill(1, gi) - 0.21 * gvect::mill(2, gi) +
                         0.13 * gvect::mill(3, gi) * b;
        psi(ig, b) = cplx(std::cos(t), std::sin(1.7 * t)) / (1.0 + gvect::gg(gi));
      }
    return psi;
  }
};

}  // namespace

TEST_F(D3MatrixElements, NonLocalPartIsTheSecondDerivativeOfTheProjectorProducts) {
  grid gr(6.0, skewed, 40.0, false, world);
  install_atoms({0, 0, 0});
  projector_model pm;
  pm.install();
  const int nbnd = 3;
  const double wk = 0.37;
  // Neither set depends on tau, so the derivatives of F act on the projectors alone.
  const auto psi = pm.bands(nbnd, 0.9), dpsi = pm.bands(nbnd, -1.3);
  const auto list = pm.list();
  for (const std::array<double, 3> xq : {std::array<double, 3>{0, 0, 0}, {0.13, -0.2, 0.07}}) {
    SCOPED_TRACE("q " + std::to_string(xq[0]));
    const std::array<double, 3> xk = {0.05, 0.1, -0.15};
    const std::array<double, 3> xkq = {xk[0] + xq[0], xk[1] + xq[1], xk[2] + xq[2]};
    // F(tau) = 2 wk sum_b sum_hh' D_hh' <psi_b|beta_h><beta_h'|dpsi_b> at the positions.
    auto energy = [&] {
      const auto bk = pm.projectors(xk), bq = pm.projectors(xkq);
      farray<cplx, 2> pk(uspp::nkb, nbnd), pq(uspp::nkb, nbnd);
      for (int b = 1; b <= nbnd; ++b)
        for (int h = 1; h <= uspp::nkb; ++h)
          for (int ig = 1; ig <= pm.npw; ++ig) {
            pk(h, b) += std::conj(bk(ig, h)) * psi(ig, b);
            pq(h, b) += std::conj(bq(ig, h)) * dpsi(ig, b);
          }
      // The projections must be complete before they are multiplied: a product of partial sums
      // lacks the cross terms between processes.
      mp::mp_sum(pk, world);
      mp::mp_sum(pq, world);
      cplx s = 0;
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na), off = uspp::indv_ijkb0(na);
        for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
          for (int jh = 1; jh <= uspp_param::nh(nt); ++jh)
            for (int b = 1; b <= nbnd; ++b)
              s += uspp::dvan(ih, jh, nt) * std::conj(pk(off + ih, b)) * pq(off + jh, b);
      }
      return 2.0 * wk * s;
    };
    matrix w(n, n), wc(n, n), fd(n, n);
    d2v_work work;
    const auto bk = pm.projectors(xk), bq = pm.projectors(xkq);
    // Unlike d2v_local, this kernel is given the communicator, and its matrix is compared without
    // a further sum.
    d2v_nonlocal(pm.npw, list.view(), xk, psi.view(), bk.view(), pm.npw, list.view(), xkq,
                 dpsi.view(), bq.view(), nbnd, wk, false, world, work, w.view());
    d2v_nonlocal(pm.npw, list.view(), xk, psi.view(), bk.view(), pm.npw, list.view(), xkq,
                 dpsi.view(), bq.view(), nbnd, wk, true, world, work, wc.view());
    // Mixed central differences of steps h and h/2, extrapolated.
    auto mixed = [&](int na, int al, int be, double h) {
      const double s = h / cell_base::alat;
      // For al = be the second move adds to the first: the corners become +2h, 0, 0 and -2h, and
      // the formula turns into the plain second difference of step 2h. As b0 is read after the
      // first move, the coordinates must be restored in reverse order.
      auto at = [&](double sa, double sb) {
        const double a0 = ions_base::tau(al, na);
        ions_base::tau(al, na) += sa * s;
        const double b0 = ions_base::tau(be, na);
        ions_base::tau(be, na) += sb * s;
        const cplx e = energy();
        ions_base::tau(be, na) = b0;
        ions_base::tau(al, na) = a0;
        return e;
      };
      return (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h * h);
    };
    for (int na = 1; na <= nat; ++na)
      for (int be = 1; be <= 3; ++be)
        for (int al = 1; al <= 3; ++al) {
          const double h = 2e-3;
          // The error of a central difference starts as c h^2, that of the half step as c h^2 / 4;
          // four times the second minus the first cancels it and leaves three times the
          // derivative.
          fd(3 * (na - 1) + al, 3 * (na - 1) + be) =
              (4.0 * mixed(na, al, be, h / 2) - mixed(na, al, be, h)) / 3.0;
        }
    expect_near(w, fd, 1e-7, "non-local part");
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        EXPECT_LT(std::abs(wc(i, j) - std::conj(w(i, j))), 1e-13);
        // The products pair projectors of the same atom, so a mixed derivative over two atoms is
        // exactly zero and is tested without tolerance.
        if ((i - 1) / 3 != (j - 1) / 3) {
          EXPECT_EQ(w(i, j), cplx(0.0));
        }
      }
  }
}
