// Damped electron dynamics in a fixed potential with the orthonormality constraint: the
// electron step runcp_uspp_x, then ortho_x and updatc, converge, and the eigenvalues of the
// multipliers (eigs0) equal the lowest eigenvalues of the dense Gamma-point Hamiltonian built
// here over the full sphere (kinetic, three-plane-wave local potential, norm-conserving
// projectors) and diagonalised by LAPACK; the "dotcsc =" rows of the converged states print the
// identity. One and two band groups, the largest square grid.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "linalg/lapack_aux.hpp"
#include "md/driver/init_run.hpp"
#include "md/electrons/electron_forces.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "md/ortho/gram_schmidt.hpp"
#include "md/ortho/ortho_base.hpp"
#include "md/ortho/ortho_driver.hpp"
#include "structure/control_flags.hpp"
#include "tests/md/md_ortho_setup.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace mdortho;
namespace ob = sorvane::orthogonalize_base;

// One BLAS thread: the dense eigenproblem runs beside other tests.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace {

int world() {
  int w = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &w);
  return w;
}

// The lowest m eigenvalues of the dense H over the full sphere (on rank 0, then broadcast).
std::vector<double> dense_lowest(const erun& r, const farray<cplx, 2>& c, int m) {
  // full_sphere is collective, so these calls stay ahead of the rank 0 branch. Of state 1 only the
  // keys are used: its Miller triples become the plane-wave basis of the matrix, and the
  // coefficients play no part.
  const auto full_c = full_sphere(&c(1, 1));
  std::vector<sphere> beta(std::size_t(uspp::nkb));
  for (int row = 1; row <= uspp::nkb; ++row)
    beta[std::size_t(row - 1)] = full_sphere(&r.vkb(1, row));
  std::vector<std::array<int, 3>> keys;
  for (const auto& [k, val] : full_c) keys.push_back(k);
  const int N = int(keys.size());
  const std::size_t NN = keys.size();
  // zheevx wants room for N eigenvalues even when m are asked for; the vector is cut to m before
  // the broadcast.
  std::vector<double> w(std::size_t(N), 0.0);
  if (mdtab::rank() == 0) {
    // The symbol is weak, so its address is null when the linked BLAS does not define it, and the
    // call is skipped.
    if (openblas_set_num_threads) openblas_set_num_threads(1);
    std::map<std::array<int, 3>, int> index;
    for (int a = 0; a < N; ++a) index[keys[std::size_t(a)]] = a;
    std::vector<cplx> h(std::size_t(N) * N, 0.0);
    const cplx I(0.0, 1.0);
    // Adds val to row a and the column of triple k, in column-major storage. A triple outside the
    // sphere is dropped, which cuts the potential off at the same basis as the states.
    auto add = [&](int a, std::array<int, 3> k, cplx val) {
      const auto it = index.find(k);
      if (it != index.end()) h[std::size_t(a) + std::size_t(it->second) * N] += val;
    };
    for (int a = 0; a < N; ++a) {
      const auto& mm = keys[std::size_t(a)];
      double g2 = 0.0;
      // g2 is |G|^2 in units of tpiba2: component cc of G is the sum over k of m_k times component
      // cc of reciprocal vector k.
      for (int cc = 1; cc <= 3; ++cc) {
        double x = 0.0;
        for (int k = 1; k <= 3; ++k) x += mm[k - 1] * cell_base::bg(cc, k);
        g2 += x * x;
      }
      // a * (N + 1) is the diagonal element (a, a): with N = 5 and a = 2 it is 12 = 2 + 2 * 5. It
      // takes the kinetic energy |G|^2 / 2 and the constant part of the potential.
      h[std::size_t(a) * (N + 1)] += 0.5 * cell_base::tpiba2 * g2 + v0[0];
      // The element between G and G' is the Fourier component of the potential at G - G'. The
      // column m - (1,0,0) therefore takes the component at +(1,0,0) and the column m + (1,0,0)
      // the one at -(1,0,0); equal values make a cosine.
      add(a, {mm[0] - 1, mm[1], mm[2]}, v1);
      add(a, {mm[0] + 1, mm[1], mm[2]}, v1);
      // Here the components at +(0,1,1) and -(0,1,1) are -i v2 and +i v2, which add up to 2 v2
      // sin(G r). Exchanging the two signs would flip the sine and no longer match the potential
      // used by the dynamics.
      add(a, {mm[0], mm[1] - 1, mm[2] - 1}, -I * v2);
      add(a, {mm[0], mm[1] + 1, mm[2] + 1}, I * v2);
    }
    for (int is = 1; is <= ions_base::nsp; ++is)
      for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
        for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
          for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
            // The loops run over both orders of iv and jv, so an off-diagonal coefficient enters
            // twice, once for each order, and the sum stays Hermitian.
            const double dij = cp_uspp::dvan(iv, jv, is);
            if (dij == 0.0) continue;
            const auto& bi = beta[std::size_t(cp_uspp::proj_row(is, iv, ia) - 1)];
            const auto& bj = beta[std::size_t(cp_uspp::proj_row(is, jv, ia) - 1)];
            std::vector<cplx> vi(NN), vj(NN);
            // at() throws if a projector lacks one of the keys, so a mismatch between the spheres
            // of states and projectors cannot pass as a zero.
            for (int a = 0; a < N; ++a)
              vi[std::size_t(a)] = bi.at(keys[std::size_t(a)]),
              vj[std::size_t(a)] = bj.at(keys[std::size_t(a)]);
            // Adds the outer product beta_i(G) D_ij conj(beta_j(G')), with the conjugate on the
            // column index.
            for (int b = 0; b < N; ++b)
              for (int a = 0; a < N; ++a)
                h[std::size_t(a) + std::size_t(b) * N] +=
                    vi[std::size_t(a)] * dij * std::conj(vj[std::size_t(b)]);
          }
    int found = 0;
    std::vector<double> rwork(7 * std::size_t(N));
    std::vector<cplx> z(std::size_t(N) * m), work(1);
    std::vector<int> iwork(5 * NN), ifail(NN);
    // A workspace query: with lwork = -1 zheevx only writes the best size into work[0]. The second
    // call does the work and destroys h. 'I' with 1 and m selects the lowest m eigenvalues; 'N'
    // asks for no vectors.
    lapack::zheevx('N', 'I', 'U', N, h.data(), N, 0, 0, 1, m, 0.0, found, w.data(), z.data(), N,
                   work.data(), -1, rwork.data(), iwork.data(), ifail.data());
    work.resize(std::size_t(work[0].real()) + 1);
    const int info =
        lapack::zheevx('N', 'I', 'U', N, h.data(), N, 0, 0, 1, m, 0.0, found, w.data(), z.data(), N,
                       work.data(), int(work.size()), rwork.data(), iwork.data(), ifail.data());
    // These checks don't leave the function when they fail, so rank 0 still reaches the broadcast
    // that the other processes wait in.
    EXPECT_EQ(info, 0);
    EXPECT_EQ(found, m);
  }
  w.resize(std::size_t(m));
  MPI_Bcast(w.data(), m, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  return w;
}

}  // namespace

// Each step goes from c0 to new states in cm, restores their orthonormality and swaps the two
// arrays. At rest the multiplier matrix is the Hamiltonian between the states, so its eigenvalues
// can be compared with those of the dense matrix.
TEST(MdFrozenH, DampedConstrainedDynamicsGivesTheLowestEigenvalues) {
  std::vector<int> groups = {1};
  // Two band groups need an even number of processes.
  if (world() % 2 == 0) groups.push_back(2);
  for (const int nb : groups) {
    SCOPED_TRACE("-nb " + std::to_string(nb));
    erun r({{"Si_gth_tab.upf"}, {2}, nb, 1});
    const int nhm = std::max(uspp_param::nh_max, 1);
    uspp::deeq.deallocate();
    uspp::deeq.allocate(nhm, nhm, ions_base::nat, 2);
    const int m = 4;
    set_states(m, -1);
    // All four states are equally occupied, so any rotation among them is as good as another at
    // convergence. That is why eigenvalues are compared and not single states.
    eb::f = 2.0;
    eb::f_bgrp = 2.0;
    ortho_grid(0);
    const int ngw = gvecw::ngw, nkb = std::max(uspp::nkb, 1);
    farray<cplx, 2> c0(std::max(ngw, 1), eb::nbspx);
    {
      const auto s = make_states();
      for (long j = 1; j <= s.extent(2); ++j)
        for (int g = 1; g <= ngw; ++g) c0(g, j) = s(g, j);
    }
    farray<double, 2> bec(nkb, eb::nbspx), becp(nkb, eb::nbspx);
    // gram_bgrp needs the projections of the states it is given and updates them along with the
    // states, so they are computed first and bec fits c0 when the loop starts.
    calbec_bgrp_x(1, ions_base::nsp, cp_main_variables::eigr.view(), c0.view(), bec.view());
    gram_bgrp(r.vkb.view(), bec.view(), nkb, c0.view(), int(c0.extent(1)));
    // cm holds the states of the previous step. Starting it equal to c0 means starting at rest.
    farray<cplx, 2> cm = c0, phi(c0.extent(1), c0.extent(2));
    farray<double, 1> ema0bg(std::max(ngw, 1));
    // The same ema0bg goes to runcp_uspp_x and to calphi_bgrp, so the constraint correction built
    // from phi carries the same scaling per plane wave as the electron step.
    cp_electronic_mass::emass_precond(ema0bg.view(), gvecw::g2kin.view(), ngw, cell_base::tpiba2,
                                      2.5);
    const auto v = potential_on_grid();
    const auto d = descriptors();
    const int nblk = nblk_of(d);
    farray<double, 3> lambda(nblk, nblk, 1);
    farray<double, 2> becphi(nkb, d[0].nrcx);
    farray<double, 2> ei(eb::nudx, 1);
    const double friction = 0.15, dt2bye = 0.4;
    // A tight constraint, so that the multipliers settle below the tolerance of the check.
    control_flags::ortho_eps = 1e-12;
    // The huge trace_old keeps the first test, at step index 9, from ending the loop; the earliest
    // exit is at index 19.
    double trace_old = 1e9, trace = 0.0, diff = 0.0;
    int steps = 0, iter = 0;
    for (; steps < 3000; ++steps) {
      // phi is built from c0 and bec of the current step, so this has to come before the swap.
      ob::calphi_bgrp(c0.view(), int(c0.extent(1)), bec.view(), nkb, r.vkb.view(), phi.view(),
                      eb::nbspx, ema0bg.data());
      double ccc = 0.0;
      runcp_uspp_x(steps, 1.0 / (1.0 + friction), ccc, ema0bg.view(), dt2bye, v.view(), bec.view(),
                   r.vkb.view(), c0.view(), cm.view());
      // ortho_x only finds the multipliers; updatc applies them to cm. Both take ccc as
      // runcp_uspp_x leaves it, and a different factor in one of them would spoil the
      // orthonormality.
      ortho_x(cp_main_variables::eigr.view(), cm.view(), phi.view(), lambda.view(), d, diff, iter,
              ccc, becphi.view(), becp.view());
      ob::updatc(ccc, lambda.view(), phi.view(), becphi.view(), becp.view(), bec.view(), cm.view(),
                 d);
      // The corrected states become the current ones and the old ones the previous step. bec is
      // then recomputed, since the next calphi_bgrp and runcp_uspp_x read it.
      std::swap(c0, cm);
      calbec_bgrp_x(1, ions_base::nsp, cp_main_variables::eigr.view(), c0.view(), bec.view());
      if (steps % 10 == 9) {
        eigs0(ei.view(), eb::nudx, false, 1, eb::nupdwn, eb::first_updwn, true, eb::f.view(),
              eb::nbspx, lambda.view(), nblk, d);
        // The sum of the eigenvalues does not change when the states rotate among themselves,
        // which makes it a steady measure of convergence over ten steps.
        trace = 0.0;
        for (int i = 1; i <= m; ++i) trace += ei(i, 1);
        if (std::abs(trace - trace_old) < 1e-11) break;
        trace_old = trace;
      }
    }
    // The break leaves steps below 3000; running out of steps leaves it at 3000.
    EXPECT_LT(steps, 3000);
    const auto cg = global_states(c0);
    const auto want = dense_lowest(r, cg, m);
    for (int i = 1; i <= m; ++i)
      EXPECT_NEAR(ei(i, 1), want[std::size_t(i - 1)], 1e-7) << "state " << i << " after " << steps;
    EXPECT_LT(group_max(orthonormality_error(s_overlap(r, cg))), 1e-8);
    // The S-overlap printout of the converged states, at debug verbosity.
    if (nb == 1) {
      // This part is kept to one band group because dotcsc_x stops when there are more.
      control_flags::iverbosity = 3;
      capture_unit6 out;
      dotcsc_x(cp_main_variables::eigr.view(), c0.view(), ngw, m);
      control_flags::iverbosity = 0;
      const std::string t = out.text();
      std::size_t at = 0;
      int rows = 0;
      double worst = 0.0;
      while ((at = t.find("dotcsc =", at)) != std::string::npos) {
        // The rows hold 4, 3, 2 and 1 numbers of 18 characters, so the lines are 72, 54, 36 and 18
        // long. The last number of a row is the diagonal element, expected to be 1, and those
        // before it 0.
        const int row = m - rows;  // printed from the last state down
        const std::size_t eol = t.find('\n', at);
        const std::string line = t.substr(at + 8, eol - at - 8);
        ASSERT_EQ(line.size(), 18u * std::size_t(row)) << line;
        for (int j = 1; j <= row; ++j) {
          const double x = std::stod(line.substr(18u * std::size_t(j - 1), 18));
          worst = std::max(worst, std::abs(x - (j == row ? 1.0 : 0.0)));
        }
        ++rows;
        at = eol;
      }
      EXPECT_EQ(rows, m) << t;
      EXPECT_LT(worst, 1e-8) << t;
    }
    // ortho_eps is global and would otherwise stay tight for tests that run later in the same
    // process.
    control_flags::ortho_eps = 1e-9;
    uspp::deeq.deallocate();
  }
}
