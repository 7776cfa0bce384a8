// Projections on the projectors over 1, 2 and 4 processes sharing the plane waves (one of them
// with none when there are several), against naive sums over the whole G list: complex,
// gamma-only (the full sphere rebuilt from the stored half) and spinor forms, and the band
// blocks of the small-memory mode.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <random>
#include <string>
#include <vector>

#include "numeric/gvect.hpp"
#include "pseudo/becmod.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::becmod;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
int rank() {
  int r = 0;
  MPI_Comm_rank(world, &r);
  return r;
}
int nproc() {
  int n = 1;
  MPI_Comm_size(world, &n);
  return n;
}

constexpr int ng = 37, nkb = 5, nb = 10, pad = 3;

// This process's rows of the global list: blocks in rank order, none on rank 1 of several.
void my_rows(int& first, int& n) {
  const int np = nproc(), me = rank();
  std::vector<int> count(np, 0);
  const int sharing = np > 1 ? np - 1 : 1;
  int k = 0;
  for (int p = 0; p < np; ++p) {
    if (np > 1 && p == 1) continue;
    count[p] = ng / sharing + (k < ng % sharing ? 1 : 0);
    ++k;
  }
  first = 0;
  for (int p = 0; p < me; ++p) first += count[p];
  n = count[me];
}

// Global coefficients, the same on every process; spinor bands have two components.
struct problem {
  int first = 0, n = 0, L = 0;
  farray<cplx, 2> bg{ng, nkb};
  farray<cplx, 3> wg{ng, 2, nb};
  farray<cplx, 2> beta, psi, psi_nc;
  explicit problem(bool real_g0) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(-1, 1);
    for (auto& x : bg) x = {u(rng), u(rng)};
    for (auto& x : wg) x = {u(rng), u(rng)};
    if (real_g0) {
      for (int i = 1; i <= nkb; ++i) bg(1, i).imag(0.0);
      for (int j = 1; j <= nb; ++j) wg(1, 1, j).imag(0.0);
    }
    my_rows(first, n);
    L = n + pad;
    beta.allocate(L, nkb);
    psi.allocate(L, nb);
    psi_nc.allocate(2 * L, nb);
    for (int r = 1; r <= n; ++r) {
      for (int i = 1; i <= nkb; ++i) beta(r, i) = bg(first + r, i);
      for (int j = 1; j <= nb; ++j) {
        psi(r, j) = wg(first + r, 1, j);
        psi_nc(r, j) = wg(first + r, 1, j);
        psi_nc(L + r, j) = wg(first + r, 2, j);
      }
    }
    // The process whose first plane wave is G = 0 (row 1 of the global list).
    gvect::first_nonzero_g = n > 0 && first == 0 ? 2 : 1;
  }
  cplx k_naive(int i, int j) const {
    cplx s = 0;
    for (int g = 1; g <= ng; ++g) s += std::conj(bg(g, i)) * wg(g, 1, j);
    return s;
  }
  cplx nc_naive(int i, int sp, int j) const {
    cplx s = 0;
    for (int g = 1; g <= ng; ++g) s += std::conj(bg(g, i)) * wg(g, sp, j);
    return s;
  }
  // Row 1 is G = 0; every other row stands for G and for -G, whose coefficients are the complex
  // conjugates. The projection is the real part of the sum over that full sphere.
  double gamma_naive(int i, int j) const {
    cplx s = std::conj(bg(1, i)) * wg(1, 1, j);
    for (int g = 2; g <= ng; ++g)
      s += std::conj(bg(g, i)) * wg(g, 1, j) + bg(g, i) * std::conj(wg(g, 1, j));
    return s.real();
  }
};

struct run_kind {
  run_kind(bool gamma, bool noncolin, bool small = false) {
    control_flags::gamma_only = gamma;
    control_flags::small_memory = small;
    noncollin_module::noncolin = noncolin;
    noncollin_module::npol = noncolin ? 2 : 1;
    mp_bands::bgrp_comm = world;
    set_fatal_stop_handler(throwing_fatal_stop_handler);
  }
  ~run_kind() {
    control_flags::gamma_only = false;
    control_flags::small_memory = false;
    noncollin_module::noncolin = false;
    noncollin_module::npol = 1;
  }
};

int calbec_calls() {
  for (int t = 1; t <= clocks::timer_count; ++t)
    if (clocks::timer_name(t) == "calbec      ") return clocks::calls_done(t);
  return 0;
}

}  // namespace

// Complex wavefunctions: all bands, one band, a leading subset, and through a record.
TEST(Calbec, ComplexFormEqualsTheNaiveSum) {
  run_kind kind(false, false);
  problem p(false);
  for (int m : {nb, 1, 7}) {
    SCOPED_TRACE(m);
    farray<cplx, 2> P(nkb, nb);
    if (m == nb)
      calbec(p.n, p.beta.view(), p.psi.view(), P.view());
    else
      calbec(p.n, p.beta.view(), p.psi.view(), P.view(), m);
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= nkb; ++i) EXPECT_NEAR(std::abs(P(i, j) - p.k_naive(i, j)), 0, 1e-12);
  }
  bec_type bec;
  allocate_bec_type(nkb, nb, bec);
  ASSERT_TRUE(bec.k.allocated());
  calbec(p.n, p.beta.view(), p.psi.view(), bec);
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nkb; ++i) EXPECT_NEAR(std::abs(bec.k(i, j) - p.k_naive(i, j)), 0, 1e-12);
  deallocate_bec_type(bec);
}

// Gamma-only: the stored half gives the full-sphere projection, G = 0 counted once, the same way
// for one band as for several (also when the G = 0 coefficients carry imaginary parts).
TEST(Calbec, GammaFormEqualsTheFullSphereSum) {
  run_kind kind(true, false);
  for (bool real_g0 : {true, false}) {
    SCOPED_TRACE(real_g0 ? "real G=0" : "complex G=0");
    problem p(real_g0);
    farray<double, 2> P(nkb, nb), P1(nkb, 1);
    calbec(p.n, p.beta.view(), p.psi.view(), P.view());
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= nkb; ++i) EXPECT_NEAR(P(i, j), p.gamma_naive(i, j), 1e-12);
    for (int j : {1, 4}) {
      calbec(p.n, p.beta.view(), p.psi.columns(j, j), P1.view(), 1);
      for (int i = 1; i <= nkb; ++i) EXPECT_NEAR(P1(i, 1), P(i, j), 1e-12);
    }
    bec_type bec;
    allocate_bec_type(nkb, nb, bec, world);  // not the small-memory mode: nothing divided
    EXPECT_EQ(bec.comm, MPI_COMM_NULL);
    EXPECT_EQ(bec.nbnd_local, nb);
    calbec(p.n, p.beta.view(), p.psi.view(), bec);
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= nkb; ++i) EXPECT_NEAR(bec.r(i, j), P(i, j), 1e-12);
    deallocate_bec_type(bec);
  }
  // Only a G = 0 coefficient, real: the projection is B(0) W(0), once.
  problem p(true);
  for (int r = 2; r <= p.n; ++r) p.psi(r, 1) = 0.0;
  if (p.first > 0)
    for (int r = 1; r <= p.n; ++r) p.psi(r, 1) = 0.0;
  farray<double, 2> P(nkb, 1);
  calbec(p.n, p.beta.view(), p.psi.columns(1, 1), P.view(), 1);
  for (int i = 1; i <= nkb; ++i)
    EXPECT_NEAR(P(i, 1), p.bg(1, i).real() * p.wg(1, 1, 1).real(), 1e-12);
}

// Spinors: P(i, s, j) = sum over G of conj(B(G, i)) W_s(G, j).
TEST(Calbec, SpinorFormEqualsTheNaiveSum) {
  run_kind kind(false, true);
  problem p(false);
  for (int m : {nb, 1, 6}) {
    SCOPED_TRACE(m);
    farray<cplx, 3> P(nkb, 2, nb);
    calbec(p.n, p.beta.view(), p.psi_nc.view(), P.view(), m);
    for (int j = 1; j <= m; ++j)
      for (int s = 1; s <= 2; ++s)
        for (int i = 1; i <= nkb; ++i)
          EXPECT_NEAR(std::abs(P(i, s, j) - p.nc_naive(i, s, j)), 0, 1e-12);
  }
  bec_type bec;
  allocate_bec_type(nkb, nb, bec);
  ASSERT_TRUE(bec.nc.allocated());
  EXPECT_EQ(bec.nc.extent(2), 2);
  calbec(p.n, p.beta.view(), p.psi_nc.view(), bec);
  for (int j = 1; j <= nb; ++j)
    for (int i = 1; i <= nkb; ++i)
      EXPECT_NEAR(std::abs(bec.nc(i, 2, j) - p.nc_naive(i, 2, j)), 0, 1e-12);
  deallocate_bec_type(bec);
}

// Small-memory mode: the first nb mod P ranks hold one band more; each process keeps its own
// block, also when fewer bands than the record holds are projected.
TEST(Calbec, SmallMemoryBandBlocks) {
  run_kind kind(true, false, true);
  problem p(false);
  const int np = nproc(), me = rank();
  const int q = nb / np, rem = nb % np;
  const int mine = q + (me < rem ? 1 : 0);
  const int first = me * q + std::min(me, rem) + 1;
  if (np == 4) {
    const int counts[4] = {3, 3, 2, 2}, starts[4] = {1, 4, 7, 9};
    ASSERT_EQ(mine, counts[me]);
    ASSERT_EQ(first, starts[me]);
  }
  for (int m : {nb, 8}) {
    SCOPED_TRACE(m);
    bec_type bec;
    allocate_bec_type(nkb, nb, bec, world);
    EXPECT_EQ(bec.comm, world);
    EXPECT_EQ(bec.nproc, np);
    EXPECT_EQ(bec.rank, me);
    EXPECT_EQ(bec.nbnd_local, mine);
    EXPECT_EQ(bec.first_band, first);
    EXPECT_EQ(bec.r.extent(2), q + (rem != 0 ? 1 : 0));
    calbec(p.n, p.beta.view(), p.psi.view(), bec, m);
    const int kept = std::max(0, std::min(mine, m - first + 1));
    for (int c = 1; c <= bec.r.extent(2); ++c)
      for (int i = 1; i <= nkb; ++i) {
        if (c <= kept)
          EXPECT_NEAR(bec.r(i, c), p.gamma_naive(i, first + c - 1), 1e-12);
        else
          EXPECT_EQ(bec.r(i, c), 0.0);  // untouched since the allocation
      }
    deallocate_bec_type(bec);
  }
}

// No projectors: nothing is done, not even the timer.
TEST(Calbec, NoProjectorsDoesNothing) {
  run_kind kind(false, false);
  problem p(false);
  farray<cplx, 2> empty_beta(p.L, 0), P(0, nb);
  const int before = calbec_calls();
  calbec(p.n, empty_beta.view(), p.psi.view(), P.view());
  EXPECT_EQ(calbec_calls(), before);
  farray<cplx, 2> Q(nkb, nb);
  calbec(p.n, p.beta.view(), p.psi.view(), Q.view());
  EXPECT_EQ(calbec_calls(), before + 1);
}

// Shapes that do not fit stop with the code of the mismatch.
TEST(Calbec, SizeMismatches) {
  run_kind kind(false, false);
  problem p(false);
  farray<cplx, 2> P(nkb, nb), short_psi(p.L + 1, nb), small_P(nkb, 4), tall_P(nkb + 1, nb);
  auto code = [&](auto&& call) {
    const auto info = stop_of(call);
    EXPECT_EQ(info.routine, "calbec");
    EXPECT_EQ(info.message, "size mismatch");
    return info.code;
  };
  EXPECT_EQ(code([&] { calbec(p.n, p.beta.view(), short_psi.view(), P.view()); }), 1);
  EXPECT_EQ(code([&] { calbec(p.L + 1, p.beta.view(), p.psi.view(), P.view()); }), 2);
  EXPECT_EQ(code([&] { calbec(p.n, p.beta.view(), p.psi.view(), small_P.view()); }), 3);
  EXPECT_EQ(code([&] { calbec(p.n, p.beta.view(), p.psi.view(), tall_P.view()); }), 3);
  EXPECT_EQ(code([&] { calbec(p.n, p.beta.view(), p.psi.view(), P.view(), nb + 1); }), 3);
  farray<cplx, 3> Pnc(nkb, 2, nb);
  EXPECT_EQ(code([&] { calbec(p.n, p.beta.view(), p.psi.view(), Pnc.view()); }), 1);
}

// Records: allocation by kind, copies and scaling of the leading projections, the wrong scaling
// for the kind of run, a second allocation.
TEST(Becmod, RecordsCopyScaleAndFree) {
  {
    run_kind kind(true, false);
    bec_type a, b;
    allocate_bec_type(3, 4, a);
    allocate_bec_type(3, 4, b);
    EXPECT_TRUE(is_allocated_bec_type(a));
    for (long i = 0; i < 12; ++i) a.r.data()[i] = double(i + 1);
    beccopy(a, b, 3, 2);
    for (long i = 0; i < 12; ++i) EXPECT_EQ(b.r.data()[i], i < 6 ? double(i + 1) : 0.0);
    becscal(2.0, a, 3, 1);
    for (long i = 0; i < 12; ++i) EXPECT_EQ(a.r.data()[i], (i < 3 ? 2.0 : 1.0) * (i + 1));
    auto info = stop_of([&] { becscal(cplx(2.0, 0.0), a, 3, 1); });
    EXPECT_EQ(info.routine, "becscal_nck");
    EXPECT_EQ(info.message, "called in the wrong case");
    EXPECT_EQ(info.code, 1);
    info = stop_of([&] { allocate_bec_type(3, 4, a); });
    EXPECT_EQ(info.routine, " allocate_bec_type ");
    EXPECT_EQ(info.message, " cannot allocate bec%r ");
    deallocate_bec_type(a);
    EXPECT_FALSE(is_allocated_bec_type(a));
    EXPECT_EQ(a.nbnd, 0);
    EXPECT_EQ(a.comm, MPI_COMM_NULL);
    deallocate_bec_type(a);  // never mind a second time
    // A record without projectors is still in use.
    allocate_bec_type(0, 4, a);
    EXPECT_TRUE(is_allocated_bec_type(a));
    // Negative sizes give an empty record, as a size of 0 does.
    bec_type c;
    allocate_bec_type(-1, -2, c);
    EXPECT_TRUE(is_allocated_bec_type(c));
    EXPECT_EQ(c.r.size(), 0u);
    deallocate_bec_type(c);
  }
  {
    run_kind kind(false, true);
    bec_type a, b;
    allocate_bec_type(2, 3, a);
    allocate_bec_type(2, 3, b);
    for (long i = 0; i < 12; ++i) a.nc.data()[i] = cplx(i, -i);
    beccopy(a, b, 2, 2);  // 2 * 2 * npol leading elements
    for (long i = 0; i < 12; ++i) EXPECT_EQ(b.nc.data()[i], i < 8 ? cplx(i, -i) : cplx{});
    becscal(cplx(0.0, 1.0), a, 2, 1);
    for (long i = 0; i < 12; ++i)
      EXPECT_EQ(a.nc.data()[i], (i < 4 ? cplx(0.0, 1.0) : cplx(1.0)) * cplx(i, -i));
    const auto info = stop_of([&] { becscal(3.0, a, 2, 1); });
    EXPECT_EQ(info.routine, "becscal_gamma");
    EXPECT_EQ(info.code, 1);
  }
}
