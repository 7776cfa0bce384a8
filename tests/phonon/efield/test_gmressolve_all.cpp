// GMRES(m) for shifted non-Hermitian systems: the solutions against LAPACK zgesv (collinear and
// two-component blocks with spare rows), the number of operator applications per restart cycle,
// the bounds on m, and the preconditioner flags.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "phonon/efield/gmressolve_all.hpp"
#include "phonon/efield/solve_e_fpol.hpp"
#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/noncollin_module.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

struct serial_scope {
  explicit serial_scope(bool noncolin) {
    mp_bands::bgrp_comm = MPI_COMM_NULL;
    noncollin_module::noncolin = noncolin;
  }
  ~serial_scope() { noncollin_module::noncolin = false; }
};

// A_b = B - e(b) on dim = n * npol unknowns, B = D + R with a random complex diagonal D and a
// random non-Hermitian R; rows of the second component start at ld + 1.
struct shifted_problem {
  int n, ld, npol, nbnd, dim;
  std::vector<cplx> b;  // dim x dim, column-major
  farray<cplx, 1> e;
  farray<cplx, 2> rhs, h_diag;
  // Operator calls: the band (told by its shift) and whether the vector was the band's current
  // solution (a residual check) or a Krylov vector.
  const farray<cplx, 2>* watched = nullptr;
  std::vector<std::pair<int, bool>> calls;

  shifted_problem(int n_, int spare, int np, int nb, double offdiag, unsigned seed)
      : n(n_), ld(n_ + spare), npol(np), nbnd(nb), dim(n_ * np) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    b.resize(std::size_t(dim) * dim);
    for (auto& z : b) z = offdiag * cplx(u(rng), u(rng)) / std::sqrt(double(dim));
    for (int i = 0; i < dim; ++i) b[i * (dim + 1)] += cplx(2.0 + 3.0 * std::abs(u(rng)), u(rng));
    e.allocate(nb);
    rhs.allocate(long(ld) * np, nb);
    h_diag.allocate(long(ld) * np, nb);
    for (int v = 1; v <= nb; ++v) {
      e(v) = cplx(-0.4 * v, 0.3 + 0.1 * v);  // the shift e_n + i omega
      for (int k = 0; k < dim; ++k) {
        const long r = row(k);
        rhs(r, v) = cplx(u(rng), u(rng));
        h_diag(r, v) = 1.0 / (b[k * (dim + 1)] - e(v));
      }
    }
  }
  long row(int k) const { return (k % n) + 1 + long(k / n) * ld; }

  lr_complex_operator op() {
    return
        [this](int nn, fview<cplx, 2> x, fview<cplx, 2> ax, fview<const cplx, 1> ee, int, int m) {
          EXPECT_EQ(nn, n);
          for (int j = 1; j <= m; ++j) {
            int band = 0;
            for (int v = 1; v <= nbnd; ++v)
              if (ee(j) == e(v)) band = v;
            bool is_solution = watched != nullptr && band > 0;
            for (int k = 0; k < dim && is_solution; ++k)
              is_solution = x(row(k), j) == (*watched)(row(k), band);
            calls.emplace_back(band, is_solution);
            for (long i = 1; i <= long(ld) * npol; ++i) ax(i, j) = 0.0;
            for (int i = 0; i < dim; ++i) {
              cplx s = -ee(j) * x(row(i), j);
              for (int k = 0; k < dim; ++k) s += b[i + std::size_t(k) * dim] * x(row(k), j);
              ax(row(i), j) = s;
            }
          }
        };
  }
  // zgesv on each band's system.
  farray<cplx, 2> reference() const {
    farray<cplx, 2> x(long(ld) * npol, nbnd);
    for (int v = 1; v <= nbnd; ++v) {
      std::vector<cplx> a = b;
      for (int i = 0; i < dim; ++i) a[i * (dim + 1)] -= e(v);
      std::vector<cplx> rr(dim);
      std::vector<lapack_int> piv(dim);
      for (int k = 0; k < dim; ++k) rr[k] = rhs(row(k), v);
      EXPECT_EQ(LAPACKE_zgesv(LAPACK_COL_MAJOR, dim, 1,
                              reinterpret_cast<lapack_complex_double*>(a.data()), dim, piv.data(),
                              reinterpret_cast<lapack_complex_double*>(rr.data()), dim),
                0);
      for (int k = 0; k < dim; ++k) x(row(k), v) = rr[k];
    }
    return x;
  }
};

lr_complex_preconditioner precond() {
  return [](int lda, int n, int m, fview<cplx, 2> x, fview<const cplx, 2> d, int flag) {
    ccg_psi(lda, n, m, x, d, flag);
  };
}

}  // namespace

TEST(GmressolveAll, AgreesWithZgesv) {
  struct case_t {
    int n, spare, npol, nbnd, m;
    double offdiag;
    bool zero_start;
  };
  const std::vector<case_t> cases = {
      {30, 3, 1, 4, 4, 1.5, true},   // collinear, spare rows
      {20, 2, 2, 3, 4, 1.5, false},  // two spinor components, random start
      {25, 0, 1, 2, 1, 0.8, true},   // GMRES(1)
      {16, 1, 1, 3, 30, 2.0, true},  // basis larger than the space: exhausted Krylov space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " npol=" + std::to_string(c.npol) +
                 " m=" + std::to_string(c.m));
    serial_scope s(c.npol == 2);
    shifted_problem p(c.n, c.spare, c.npol, c.nbnd, c.offdiag, 7 + c.n);
    farray<cplx, 2> x(long(p.ld) * p.npol, p.nbnd);
    if (!c.zero_start)
      for (int v = 1; v <= p.nbnd; ++v)
        for (int k = 0; k < p.dim; ++k) x(p.row(k), v) = cplx(0.1 * k, -0.05 * v);
    int kter = 0;
    bool conv = false;
    double anorm = -1.0;
    gmressolve_all(p.op(), precond(), p.e.view(), p.rhs.view(), x.view(), p.h_diag.view(), p.ld,
                   p.n, 1.0e-13, 1, kter, conv, anorm, p.nbnd, c.m, p.npol);
    EXPECT_TRUE(conv);
    EXPECT_GE(kter, 1);
    const farray<cplx, 2> ref = p.reference();
    double dmax = 0.0, xmax = 0.0;
    for (int v = 1; v <= p.nbnd; ++v)
      for (long r = 1; r <= long(p.ld) * p.npol; ++r) {
        dmax = std::max(dmax, std::abs(x(r, v) - ref(r, v)));
        xmax = std::max(xmax, std::abs(ref(r, v)));
      }
    EXPECT_GT(xmax, 0.05);
    EXPECT_LT(dmax, 1.0e-10);
    for (int v = 1; v <= p.nbnd; ++v)
      for (int k = 0; k < p.npol; ++k)
        for (int i = p.n + 1; i <= p.ld; ++i)
          EXPECT_EQ(x(i + long(k) * p.ld, v), cplx(0.0)) << "spare row " << i;
  }
}

// With m = 4 each band sees, per restart cycle, one residual check on its current solution and
// then exactly four Krylov applications, until the check that finds it converged.
TEST(GmressolveAll, FourOperatorApplicationsPerCycleAndBand) {
  serial_scope s(false);
  shifted_problem p(40, 2, 1, 3, 2.0, 5);
  farray<cplx, 2> x(p.ld, p.nbnd);
  p.watched = &x;
  int kter = 0;
  bool conv = false;
  double anorm = 0.0;
  gmressolve_all(p.op(), precond(), p.e.view(), p.rhs.view(), x.view(), p.h_diag.view(), p.ld, p.n,
                 1.0e-12, 1, kter, conv, anorm, p.nbnd, 4, 1);
  ASSERT_TRUE(conv);
  std::map<int, std::vector<bool>> per_band;
  for (const auto& [band, checked] : p.calls) {
    ASSERT_GE(band, 1);
    per_band[band].push_back(checked);
  }
  ASSERT_EQ(per_band.size(), 3u);
  int max_cycles = 0;
  for (const auto& [band, seq] : per_band) {
    SCOPED_TRACE("band " + std::to_string(band));
    // The pattern check, Krylov x 4, check, Krylov x 4, ..., check.
    ASSERT_EQ(seq.size() % 5, 1u);
    const int cycles = static_cast<int>(seq.size() / 5);
    EXPECT_GE(cycles, 2);
    for (std::size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i], i % 5 == 0) << "call " << i;
    max_cycles = std::max(max_cycles, cycles + 1);
  }
  // kter: the checks weighted by the open fraction; the slowest band sets the number of cycles.
  EXPECT_LE(kter, max_cycles);
  EXPECT_GE(kter, max_cycles / 2);
}

TEST(GmressolveAll, BasisSizeOutOfBoundsStops) {
  serial_scope s(false);
  shifted_problem p(8, 0, 1, 1, 1.0, 3);
  farray<cplx, 2> x(p.ld, 1);
  int kter = 0;
  bool conv = false;
  double anorm = 0.0;
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  for (const auto& [m, text] :
       std::vector<std::pair<int, std::string>>{{0, "# of basis vectors is less than 1. Stop"},
                                                {31, "# of basis vectors is too large. Stop"}}) {
    try {
      gmressolve_all(p.op(), precond(), p.e.view(), p.rhs.view(), x.view(), p.h_diag.view(), p.ld,
                     p.n, 1.0e-10, 1, kter, conv, anorm, 1, m, 1);
      ADD_FAILURE() << "m = " << m << " accepted";
    } catch (const fatal_stop_error& err) {
      EXPECT_EQ(err.info.message, text);
      EXPECT_EQ(err.info.source, "stop");
      EXPECT_TRUE(p.calls.empty());
    }
  }
  set_fatal_stop_handler({});
}

TEST(GmressolveAll, PreconditionerFlags) {
  serial_scope s(true);
  const int lda = 5, n = 3, m = 2;
  farray<cplx, 2> psi(2 * lda, m), d(2 * lda, m);
  for (long i = 1; i <= 2 * lda; ++i)
    for (int b = 1; b <= m; ++b) {
      psi(i, b) = cplx(i, b);
      d(i, b) = cplx(0.5 * b, -0.25 * i);
    }
  const farray<cplx, 2> psi0 = psi;
  ccg_psi(lda, n, m, psi.view(), d.view(), 1);
  farray<cplx, 2> back = psi;
  ccg_psi(lda, n, m, back.view(), d.view(), -1);
  for (long i = 1; i <= 2 * lda; ++i)
    for (int b = 1; b <= m; ++b) {
      const bool active = (i - 1) % lda < n;
      EXPECT_EQ(psi(i, b), active ? psi0(i, b) * d(i, b) : psi0(i, b)) << i;
      EXPECT_NEAR(std::abs(back(i, b) - (active ? psi0(i, b) * std::norm(d(i, b)) : psi0(i, b))),
                  0.0, 1e-12);
    }
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  EXPECT_THROW(ccg_psi(lda, n, m, psi.view(), d.view(), 0), fatal_stop_error);
  set_fatal_stop_handler({});
}

// The preconditioner of the imaginary-frequency cycle: complex below 0.05 Ry (single-precision
// bound) and above 1 Ry, none in between (0.5 Ry included).
TEST(FpolPreconditioner, ByFrequency) {
  struct case_t {
    double omega;
    bool preconditioned;
  };
  const double g2kin = 3.0, eprec = 1.5, e_n = 0.25;
  for (const auto& c : std::vector<case_t>{{1.0e-4, true},
                                           {0.04, true},
                                           {-0.04, true},
                                           {0.05, true},  // below the single-precision 0.05
                                           {0.0500001, false},
                                           {0.5, false},
                                           {-0.5, false},
                                           {1.0, false},
                                           {2.0, true}}) {
    SCOPED_TRACE("omega " + std::to_string(c.omega));
    const cplx d = fpol_h_diag(c.omega, g2kin, eprec, e_n);
    if (c.preconditioned) {
      const cplx want = 1.0 / cplx(g2kin / eprec - e_n, -c.omega);
      EXPECT_NEAR(std::abs(d - want), 0.0, 1e-14);
    } else {
      EXPECT_EQ(d, cplx(1.0));
    }
  }
  // Low kinetic energy: the ratio is held at 1.
  EXPECT_NEAR(std::abs(fpol_h_diag(2.0, 0.1, 1.5, 0.25) - 1.0 / cplx(0.75, -2.0)), 0.0, 1e-14);
}
