// The Lanczos resolvent solvers against analytic resolvents: chains of H = X diag(e) X^T on
// the t vectors (X orthogonal, the chains complete, tests/gw/gwmodel.hpp), whose resolvent is
// (H + z)^-1 = X diag(1/(e + z)) X^T; the symmetry to the last bit in both precisions, chains of
// one step against o / (d + z), the single-precision form against the double one, a process that
// calls only the fake, and the stop of a zero pivot on every process; the polarizability's form
// (a shift of each process's own, the real part) against the real part of the same resolvent.
// On 1 and 3 processes (the chains spread over the processes' blocks).
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <random>
#include <vector>

#include "gw/screening/lanczos_resolvent.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

struct exact_chains {
  std::vector<double> e;
  farray<double, 2> x;  // (numt, numt): row t the t vector on the eigenstates
  lanczos_chain lc;
};

// The record as the reader leaves it: diag, offdiag whole, this process's block of o_mat.
void fill_record(lanczos_chain& lc, int numt, int steps, const std::vector<farray<double, 2>>& o,
                 const farray<double, 2>& diag, const farray<double, 2>& off) {
  lc.numt = numt;
  lc.num_steps = steps;
  const int width = chain_block_width(numt, world_size()), first = world_rank() * width + 1;
  lc.o_mat.allocate(numt, steps, width);
  lc.o_mat->fill(0.0);
  lc.diag.allocate(steps, numt);
  lc.offdiag.allocate(steps, numt);
  for (int t = 1; t <= numt; ++t) {
    for (int k = 1; k <= steps; ++k) {
      lc.diag(k, t) = diag(k, t);
      lc.offdiag(k, t) = off(k, t);
    }
    if (t >= first && t < first + width)
      for (int k = 1; k <= steps; ++k)
        for (int i = 1; i <= numt; ++i) lc.o_mat(i, k, t - first + 1) = o[t - 1](i, k);
  }
}

exact_chains make_exact(int numt, unsigned seed) {
  exact_chains c;
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  for (int i = 0; i < numt; ++i) c.e.push_back(0.2 + 0.3 * i + 0.05 * d(g));
  c.x = gwmodel::random_orthogonal(numt, g);
  std::vector<farray<double, 2>> o;
  farray<double, 2> diag(numt, numt), off(numt, numt);
  for (int t = 1; t <= numt; ++t) {
    gwmodel::chain ch = gwmodel::chain_on_t_vectors(c.e, c.x, t);
    for (int k = 1; k <= numt; ++k) {
      diag(k, t) = ch.a[k - 1];
      off(k, t) = ch.b[k - 1];
    }
    o.push_back(std::move(ch.q));
  }
  fill_record(c.lc, numt, numt, o, diag, off);
  return c;
}

// (H + z)^-1 on the t vectors.
cplx exact_resolvent(const exact_chains& c, cplx z, int i, int j) {
  cplx s = 0;
  for (std::size_t m = 0; m < c.e.size(); ++m)
    s += c.x(i, int(m) + 1) * c.x(j, int(m) + 1) / (c.e[m] + z);
  return s;
}

const std::vector<cplx> shifts = {{-0.31, 0.5}, {0.1, 2.0}, {-1.17, 0.013}, {0.4, 0.0}};

TEST(gw_resolvent, full_chains_give_the_exact_resolvent) {
  for (int numt : {1, 5, 7}) {
    exact_chains c = make_exact(numt, 11 + numt);
    farray<cplx, 3> r;
    solve_lanczos_complex(int(shifts.size()), shifts.data(), r, c.lc);
    double err = 0;
    for (std::size_t q = 0; q < shifts.size(); ++q)
      for (int j = 1; j <= numt; ++j)
        for (int i = 1; i <= numt; ++i)
          err = std::max(err, std::abs(r(i, j, int(q) + 1) - exact_resolvent(c, shifts[q], i, j)));
    EXPECT_LT(err, 1e-10) << "numt " << numt;
    for (std::size_t q = 1; q <= shifts.size(); ++q)
      for (int j = 1; j <= numt; ++j)
        for (int i = 1; i < j; ++i) ASSERT_EQ(r(i, j, int(q)), r(j, i, int(q)));
  }
}

TEST(gw_resolvent, one_step_chains_divide_by_the_shifted_diagonal) {
  const int numt = 4;
  std::mt19937 g(5);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<farray<double, 2>> o;
  farray<double, 2> diag(1, numt), off(1, numt);
  for (int t = 1; t <= numt; ++t) {
    farray<double, 2> v(numt, 1);
    for (int i = 1; i <= numt; ++i) v(i, 1) = d(g);
    o.push_back(std::move(v));
    diag(1, t) = 1.0 + t;
    off(1, t) = 0.3;  // the residual of the one step: never enters
  }
  lanczos_chain lc;
  fill_record(lc, numt, 1, o, diag, off);
  const cplx z(-0.5, 0.25);
  farray<cplx, 3> r;
  solve_lanczos_complex(1, &z, r, lc);
  for (int j = 1; j <= numt; ++j)
    for (int i = 1; i <= numt; ++i) {
      const cplx a = o[j - 1](i, 1) / (diag(1, j) + z), b = o[i - 1](j, 1) / (diag(1, i) + z);
      EXPECT_LT(std::abs(r(i, j, 1) - (i == j ? a : (a + b) / 2.0)), 1e-15) << i << " " << j;
    }
}

TEST(gw_resolvent, single_precision_agrees_and_is_symmetric) {
  const int numt = 6;
  exact_chains c = make_exact(numt, 3);
  for (const cplx z : shifts) {
    farray<cplx, 3> r;
    solve_lanczos_complex(1, &z, r, c.lc);
    farray<float, 2> re, im;
    solve_lanczos_single(z, re, im, c.lc);
    double err = 0, scale = 0;
    for (int j = 1; j <= numt; ++j)
      for (int i = 1; i <= numt; ++i) {
        err = std::max(err, std::abs(cplx(re(i, j), im(i, j)) - r(i, j, 1)));
        scale = std::max(scale, std::abs(r(i, j, 1)));
        if (i < j) {
          ASSERT_EQ(re(i, j), re(j, i));
          ASSERT_EQ(im(i, j), im(j, i));
        }
      }
    EXPECT_LT(err, 1e-6 * scale) << z;
  }
}

TEST(gw_resolvent, a_process_without_shifts_takes_part_through_the_fake) {
  const int numt = 7;
  exact_chains c = make_exact(numt, 9);
  const bool idle = world_size() > 1 && world_rank() == 1;
  farray<cplx, 3> r;
  if (idle)
    solve_lanczos_fake_complex(c.lc);
  else
    solve_lanczos_complex(2, shifts.data(), r, c.lc);
  farray<float, 2> re, im;
  if (idle)
    solve_lanczos_fake_single(c.lc);
  else
    solve_lanczos_single(shifts[2], re, im, c.lc);
  if (idle) return;
  double err = 0;
  for (int q = 1; q <= 2; ++q)
    for (int j = 1; j <= numt; ++j)
      for (int i = 1; i <= numt; ++i)
        err = std::max(err, std::abs(r(i, j, q) - exact_resolvent(c, shifts[q - 1], i, j)));
  EXPECT_LT(err, 1e-10);
  EXPECT_LT(std::abs(cplx(re(2, 3), im(2, 3)) - exact_resolvent(c, shifts[2], 2, 3)), 1e-5);
}

// The polarizability's form: one shift of its own on each process, the real part of each
// chain's column, not made symmetric.
TEST(gw_resolvent, the_polarizability_form_gives_each_process_the_real_part_of_its_shift) {
  const cplx z(-0.3 - 0.11 * world_rank(), 0.4 + 0.5 * world_rank());
  for (int numt : {1, 5, 7}) {
    exact_chains c = make_exact(numt, 21 + numt);
    farray<double, 2> r;
    solve_lanczos(z, r, c.lc);
    ASSERT_EQ(r.extent(1), numt);
    ASSERT_EQ(r.extent(2), numt);
    double err = 0;
    for (int j = 1; j <= numt; ++j)
      for (int i = 1; i <= numt; ++i)
        err = std::max(err, std::abs(r(i, j) - exact_resolvent(c, z, i, j).real()));
    EXPECT_LT(err, 1e-10) << "numt " << numt << " rank " << world_rank();
  }
  // One-step chains: column t is o_t Re 1/(d_t + z), each column its own chain's.
  const int numt = 4;
  std::vector<farray<double, 2>> o;
  farray<double, 2> diag(1, numt), off(1, numt);
  for (int t = 1; t <= numt; ++t) {
    farray<double, 2> v(numt, 1);
    for (int i = 1; i <= numt; ++i) v(i, 1) = std::sin(1.0 + i + 7.0 * t);
    o.push_back(std::move(v));
    diag(1, t) = 1.0 + t;
  }
  lanczos_chain lc;
  fill_record(lc, numt, 1, o, diag, off);
  farray<double, 2> r;
  solve_lanczos(z, r, lc);
  for (int j = 1; j <= numt; ++j)
    for (int i = 1; i <= numt; ++i)
      EXPECT_NEAR(r(i, j), o[j - 1](i, 1) * (1.0 / (diag(1, j) + z)).real(), 1e-15) << i << j;
  // A process without a shift takes part through the fake.
  const bool idle = world_size() > 1 && world_rank() == 1;
  exact_chains c = make_exact(7, 9);
  farray<double, 2> rr;
  if (idle) {
    solve_lanczos_fake(c.lc);
    return;
  }
  solve_lanczos(z, rr, c.lc);
  double err = 0;
  for (int j = 1; j <= 7; ++j)
    for (int i = 1; i <= 7; ++i)
      err = std::max(err, std::abs(rr(i, j) - exact_resolvent(c, z, i, j).real()));
  EXPECT_LT(err, 1e-10);
}

TEST(gw_resolvent, a_zero_pivot_stops_with_the_status) {
  const int numt = 3;
  std::vector<farray<double, 2>> o;
  farray<double, 2> diag(1, numt), off(1, numt);
  for (int t = 1; t <= numt; ++t) {
    farray<double, 2> v(numt, 1);
    v(t, 1) = 1.0;
    o.push_back(std::move(v));
    diag(1, t) = 0.5 * t;
  }
  lanczos_chain lc;
  fill_record(lc, numt, 1, o, diag, off);
  const cplx z(-1.0, 0.0);  // chain 2: d + z = 0
  farray<cplx, 3> r;
  const fatal_stop_info stop = stop_of([&] { solve_lanczos_complex(1, &z, r, lc); });
  EXPECT_EQ(stop.routine, "solve_lanczos_complex");
  EXPECT_NE(stop.message.find("ZGTSV info: 1"), std::string::npos) << stop.message;
  EXPECT_NE(stop.message.find("chain 2"), std::string::npos) << stop.message;
  farray<float, 2> re, im;
  const fatal_stop_info single = stop_of([&] { solve_lanczos_single(z, re, im, lc); });
  EXPECT_EQ(single.routine, "solve_lanczos_single");
  farray<double, 2> rp;
  const fatal_stop_info pola = stop_of([&] { solve_lanczos(z, rp, lc); });
  EXPECT_EQ(pola.routine, "solve_lanczos");
  EXPECT_NE(pola.message.find("chain 2"), std::string::npos) << pola.message;
  // Chains that were never read are refused.
  lanczos_chain empty;
  EXPECT_NE(stop_of([&] { solve_lanczos_fake_complex(empty); }).message.find("not read"),
            std::string::npos);
}

}  // namespace
