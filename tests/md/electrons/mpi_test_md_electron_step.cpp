// The electron step runcp_uspp_x: with friction_coeff 0.5 the Verlet update equals the
// steepest-descent one and both equal c0 + 1/2 dt^2/m(G) F with F from dforce_x; damped Verlet
// steps of one state in a fixed potential, renormalised after each step, converge to the lowest
// eigenpair of the dense Gamma-point Hamiltonian built here over the full sphere (kinetic,
// three-plane-wave local potential, norm-conserving projectors) and diagonalised by LAPACK;
// two task groups over pairs of mixed spins and occupations give the step of one task group;
// the force-pairing step moves each paired state by the sum of the forces of both spin
// potentials and the unpaired one by the spin-up force.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <vector>

#include "linalg/lapack_aux.hpp"
#include "md/driver/init_run.hpp"
#include "md/electrons/electron_forces.hpp"
#include "md/electrons/wave_base.hpp"
#include "tests/md/md_electron_setup.hpp"

using namespace mdel;

// One BLAS thread: the dense eigenproblem runs beside other tests.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace {

// Gives <beta_row|c_j> of the stored half sphere: a term at G also stands for its conjugate at -G,
// hence the factor 2 on the real part, while G = 0 has no partner and counts once. On a process
// with first_nonzero_g = 2, g = 1 gets weight 1 and g = 2 onwards weight 2; with first_nonzero_g =
// 1 every local term is doubled.
farray<double, 2> projections_of(const erun& r, const farray<cplx, 2>& c, int ncol) {
  // At least one row and one column, so the array has an element to point at even with no
  // projectors or no bands.
  farray<double, 2> bec(std::max(uspp::nkb, 1), std::max(ncol, 1));
  for (int j = 1; j <= ncol; ++j)
    for (int row = 1; row <= uspp::nkb; ++row) {
      double s = 0.0;
      for (int g = 1; g <= gvecw::ngw; ++g)
        s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(r.vkb(g, row)) * c(g, j)).real();
      bec(row, j) = s;
    }
  // Each process has summed its own plane waves only, so the result is complete only after this
  // sum. It is collective: each process of the band group has to get here.
  MPI_Allreduce(MPI_IN_PLACE, bec.data(), int(bec.size()), MPI_DOUBLE, MPI_SUM,
                mp_bands::bgrp_comm);
  return bec;
}

// Gives deeq the shape of the species and atoms now loaded, so it has to run after erun is built.
// The references in these tests count on deeq adding nothing: the dense Hamiltonian, for one,
// takes its projector coupling from dvan alone.
void zero_deeq() {
  const int nhm = std::max(uspp_param::nh_max, 1);
  uspp::deeq.deallocate();
  uspp::deeq.allocate(nhm, nhm, ions_base::nat, 2);
}

}  // namespace

// At friction_coeff 0.5 the weight of the previous state in the damped Verlet formula, 1 - 2 *
// 0.5, vanishes, which leaves the steepest-descent step. The five states of one spin also cover an
// odd count, whose last pair has an empty partner.
TEST(MdElectronStep, VerletAtHalfFrictionEqualsSteepestDescent) {
  erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
  zero_deeq();
  set_states(5, -1);
  auto c0 = make_states();
  const int ngw = gvecw::ngw, n = eb::nbsp_bgrp;
  farray<double, 1> ema0bg(std::max(ngw, 1));
  cp_electronic_mass::emass_precond(ema0bg.view(), gvecw::g2kin.view(), ngw, cell_base::tpiba2,
                                    2.5);
  auto v = potential_on_grid();
  const auto bec = projections_of(r, c0, eb::nbspx_bgrp);
  farray<cplx, 2> cm_v(c0.extent(1), c0.extent(2)), cm_s(c0.extent(1), c0.extent(2));
  // Both previous states get the same values, well away from c0. If the old state entered the
  // update with a nonzero weight, the results would miss the reference, which has no cm in it.
  for (long j = 1; j <= c0.extent(2); ++j)
    for (long g = 1; g <= c0.extent(1); ++g) cm_v(g, j) = cm_s(g, j) = 0.3 * c0(g, j) + 0.01;
  const double dt2m = 0.7;
  double coeff_v = 0.0, coeff_s = 0.0;
  // The flag is global and selects the branch inside runcp_uspp_x. It is put back to false after
  // the second call because the later tests rely on the Verlet branch.
  control_flags::electrons_by_sd = false;
  runcp_uspp_x(1, 0.5, coeff_v, ema0bg.view(), dt2m, v.view(), bec.view(), r.vkb.view(), c0.view(),
               cm_v.view());
  control_flags::electrons_by_sd = true;
  runcp_uspp_x(1, 0.5, coeff_s, ema0bg.view(), dt2m, v.view(), bec.view(), r.vkb.view(), c0.view(),
               cm_s.view());
  control_flags::electrons_by_sd = false;
  // The returned coefficient is friction times dt2m: 0.5 * 0.7 = 0.35.
  EXPECT_DOUBLE_EQ(coeff_v, 0.35);
  EXPECT_DOUBLE_EQ(coeff_s, 0.35);
  // The reference: c0 + 1/2 dt^2/m(G) F of every pair.
  std::vector<cplx> df(std::max(ngw, 1)), da(df.size());
  double diff = 0.0, ref = 0.0, size = 0.0;
  // With n = 5 the pairs start at 1, 3 and 5. In the last one i + b reaches column 6, beyond the
  // states, where dforce_x sets both the column and its force to zero, so the expected value there
  // is 0.
  for (int i = 1; i <= n; i += 2) {
    dforce_x(i, bec.view(), r.vkb.view(), c0.view(), df, da, v.view(), eb::ispin_bgrp.view(),
             eb::f_bgrp.view(), n, 1);
    for (int b = 0; b < 2; ++b)
      for (int g = 1; g <= ngw; ++g) {
        cplx want = c0(g, i + b) + 0.5 * dt2m * ema0bg(g) * (b == 0 ? df : da)[g - 1];
        // A wave function that is real in space has a real coefficient at G = 0. The step drops
        // the imaginary part there, so the reference must do the same on the process that holds G
        // = 0.
        if (g == 1 && gvect::first_nonzero_g == 2) want = cplx(want.real(), 0.0);
        diff = std::max(diff, std::abs(cm_v(g, i + b) - cm_s(g, i + b)));
        ref = std::max(ref, std::abs(cm_v(g, i + b) - want));
        size = std::max(size, std::abs(want - c0(g, i + b)));
      }
  }
  EXPECT_LT(group_max(diff), 1e-15);
  EXPECT_LT(group_max(ref), 1e-14);
  // Guards against an empty comparison: with vanishing forces the two checks above would hold
  // trivially.
  EXPECT_GT(group_max(size), 1e-4);
  uspp::deeq.deallocate();
}

// Relaxes a single state by repeated force, step and renormalisation, then compares its energy and
// its vector with a direct diagonalisation that shares only the potential, the projectors and dvan
// with the step code.
TEST(MdElectronStep, DampedStepsReachTheLowestEigenpair) {
  erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
  zero_deeq();
  set_states(1, -1);
  auto c0 = make_states();
  const int ngw = gvecw::ngw;
  const bool g0 = gvect::first_nonzero_g == 2;
  const MPI_Comm comm = mp_bands::bgrp_comm;
  // Scales column 1 to unit norm over the full sphere. The dot product sums over comm, so all
  // processes of the group must call it together.
  auto normalise = [&](farray<cplx, 2>& c) {
    const std::span<const cplx> col(&c(1, 1), std::size_t(ngw));
    const double nrm = wave_base::dotp_gamma_n(g0, col, col, comm);
    for (int g = 1; g <= ngw; ++g) c(g, 1) /= std::sqrt(nrm);
  };
  normalise(c0);
  farray<cplx, 2> cm = c0;
  // No mass preconditioning: with a plain renormalisation as the only constraint the fixed
  // point is an eigenvector of H only for a uniform mass.
  farray<double, 1> ema0bg(std::max(ngw, 1));
  ema0bg = 1.0;
  auto v = potential_on_grid();
  const double f1 = eb::f_bgrp(1);
  // <c|H|c> = -<c|F>/f.
  std::vector<cplx> df(std::max(ngw, 1)), da(df.size());
  // The projections are rebuilt from the given c, since those of an earlier step would give the
  // wrong nonlocal part. With a count of 1, dforce_x also zeroes column 2 of c, so the argument is
  // not left untouched.
  auto energy = [&](farray<cplx, 2>& c) {
    const auto bec = projections_of(r, c, eb::nbspx_bgrp);
    dforce_x(1, bec.view(), r.vkb.view(), c.view(), df, da, v.view(), eb::ispin_bgrp.view(),
             eb::f_bgrp.view(), 1, 1);
    const std::span<const cplx> col(&c(1, 1), std::size_t(ngw));
    return -wave_base::dotp_gamma_n(g0, col, df, comm) / f1;
  };
  double e = 0.0, e_old = 1e9;
  int steps = 0;
  // The coefficient passed on is 1 / 1.08, about 0.926. A friction of 1 would give 0.5, the
  // steepest-descent limit of the test above.
  const double friction = 0.08;
  for (; steps < 4000; ++steps) {
    const auto bec = projections_of(r, c0, eb::nbspx_bgrp);
    double coeff = 0.0;
    // The force carries the factor f, so dividing the step by f1 makes the path independent of it:
    // f1 = 2 would give 0.07 here, with a force twice as large.
    runcp_uspp_x(steps, 1.0 / (1.0 + friction), coeff, ema0bg.view(), 0.14 / f1, v.view(),
                 bec.view(), r.vkb.view(), c0.view(), cm.view());
    // The call leaves the new state in cm and the current one in c0. Only cm needs scaling, as c0
    // was normalised one step earlier; the swap then makes the new state current and the old one
    // previous.
    normalise(cm);
    std::swap(c0, cm);
    // The energy is compared at steps 19, 39 and so on. The start value 1e9 of e_old keeps the
    // first comparison from stopping the loop. A break leaves steps below 4000, while running out
    // leaves exactly 4000, which the check on steps reports.
    if (steps % 20 == 19) {
      e = energy(c0);
      if (std::abs(e - e_old) < 1e-13) break;
      e_old = e;
    }
  }
  // The dense H over the full sphere, on the first process.
  const auto full_c = full_sphere(&c0(1, 1));
  // These maps are built on every process, outside the rank 0 branch, because the plane waves are
  // spread over the processes.
  std::vector<std::map<std::array<int, 3>, cplx>> beta(uspp::nkb);
  for (int row = 1; row <= uspp::nkb; ++row) beta[row - 1] = full_sphere(&r.vkb(1, row));
  // The position in keys numbers the basis: row a of the matrix, of the projector vectors and of
  // the eigenvector all mean the plane wave keys[a].
  std::vector<std::array<int, 3>> keys;
  for (const auto& [k, val] : full_c) keys.push_back(k);
  const int N = int(keys.size());
  double e_lapack = 0.0, overlap = 0.0;
  if (mdtab::rank() == 0) {
    // The symbol is declared weak, so its address is null when the linked BLAS does not provide
    // it; the test keeps the call from jumping to null.
    if (openblas_set_num_threads) openblas_set_num_threads(1);
    std::map<std::array<int, 3>, int> index;
    for (int a = 0; a < N; ++a) index[keys[a]] = a;
    std::vector<cplx> h(std::size_t(N) * N, 0.0);
    const cplx I(0.0, 1.0);
    // Adds val at row a and the column of plane wave k, stored by columns as LAPACK expects: with
    // N = 100, row 3 and column 2 are element 203. A neighbour outside the cutoff sphere is not in
    // the basis and is dropped.
    auto add = [&](int a, std::array<int, 3> k, cplx val) {
      const auto it = index.find(k);
      if (it != index.end()) h[std::size_t(a) + std::size_t(it->second) * N] += val;
    };
    for (int a = 0; a < N; ++a) {
      const auto& m = keys[a];
      double g2 = 0.0;
      for (int c = 1; c <= 3; ++c) {
        double x = 0.0;
        for (int k = 1; k <= 3; ++k) x += m[k - 1] * cell_base::bg(c, k);
        g2 += x * x;
      }
      // Diagonal element a sits at a * N + a. It takes the kinetic energy and the constant term of
      // the spin-up potential.
      h[std::size_t(a) * (N + 1)] += 0.5 * cell_base::tpiba2 * g2 + v0[0];
      // H(G, G') = V(G - G'): G' = G - K.
      add(a, {m[0] - 1, m[1], m[2]}, v1);
      add(a, {m[0] + 1, m[1], m[2]}, v1);
      // The partners K and -K of this wave enter with opposite signs of i, so the matrix stays
      // Hermitian: the element from G to G - K is the conjugate of the one back. For example, row
      // (0,1,1) couples to (0,0,0) with -i v2 and row (0,0,0) to (0,1,1) with +i v2.
      add(a, {m[0], m[1] - 1, m[2] - 1}, -I * v2);
      add(a, {m[0], m[1] + 1, m[2] + 1}, I * v2);
    }
    for (int is = 1; is <= ions_base::nsp; ++is)
      for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
        for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
          for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
            // Both projectors belong to the same atom ia, since D does not couple different atoms.
            const double dij = cp_uspp::dvan(iv, jv, is);
            if (dij == 0.0) continue;
            const auto& bi = beta[cp_uspp::proj_row(is, iv, ia) - 1];
            const auto& bj = beta[cp_uspp::proj_row(is, jv, ia) - 1];
            std::vector<cplx> vi(N), vj(N);
            for (int a = 0; a < N; ++a) vi[a] = bi.at(keys[a]), vj[a] = bj.at(keys[a]);
            for (int b = 0; b < N; ++b)
              for (int a = 0; a < N; ++a)
                h[std::size_t(a) + std::size_t(b) * N] += vi[a] * dij * std::conj(vj[b]);
          }
    int m = 0;
    std::vector<double> w(N), rwork(7 * std::size_t(N));
    std::vector<cplx> z(N), work(1);
    std::vector<int> iwork(5 * std::size_t(N)), ifail(N);
    // A work length of -1 only asks for the best workspace size, returned in work[0]; the second
    // call solves. Range 'I' with limits 1 and 1 requests the lowest eigenpair alone, so z has
    // room for one vector and the two zero bounds are not read.
    lapack::zheevx('V', 'I', 'U', N, h.data(), N, 0, 0, 1, 1, 0.0, m, w.data(), z.data(), N,
                   work.data(), -1, rwork.data(), iwork.data(), ifail.data());
    work.resize(std::size_t(work[0].real()) + 1);
    const int info =
        lapack::zheevx('V', 'I', 'U', N, h.data(), N, 0, 0, 1, 1, 0.0, m, w.data(), z.data(), N,
                       work.data(), int(work.size()), rwork.data(), iwork.data(), ifail.data());
    EXPECT_EQ(info, 0);
    e_lapack = w[0];
    cplx ov = 0.0;
    // Both vectors have unit norm over the full sphere, so the modulus is 1 exactly when they
    // agree up to a phase, which an eigensolver leaves arbitrary.
    for (int a = 0; a < N; ++a) ov += std::conj(z[a]) * full_c.at(keys[a]);
    overlap = std::abs(ov);
  }
  MPI_Bcast(&e_lapack, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(&overlap, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  EXPECT_LT(steps, 4000);
  EXPECT_NEAR(e, e_lapack, 1e-8) << "after " << steps << " steps";
  if (mdtab::rank() == 0) {
    EXPECT_NEAR(overlap, 1.0, 1e-6);
  }
  uspp::deeq.deallocate();
}

namespace {

// One Verlet step of states (3 up, 3 down) on the current layout; the new states of every global
// column as full-sphere maps.
std::map<int, std::map<std::array<int, 3>, cplx>> one_step(const erun& r) {
  const int nhm = std::max(uspp_param::nh_max, 1);
  uspp::deeq.deallocate();
  uspp::deeq.allocate(nhm, nhm, ions_base::nat, 2);
  // Fills both triangles at once to keep D symmetric, with a term in s so that using the wrong
  // spin's D changes the result.
  for (int s = 1; s <= 2; ++s)
    for (int a = 1; a <= ions_base::nat; ++a)
      for (int i = 1; i <= nhm; ++i)
        for (int j = 1; j <= i; ++j)
          uspp::deeq(i, j, a, s) = uspp::deeq(j, i, a, s) =
              0.03 * std::cos(i + 2.0 * j + a + 5.0 * s);
  set_states(3, 3);
  auto c0 = make_states();
  const int ngw = gvecw::ngw;
  farray<cplx, 2> cm(c0.extent(1), c0.extent(2));
  // The previous state differs from c0 by values that depend only on the state and the Miller
  // indices, so both layouts start from the same functions however G is distributed. At friction
  // 0.7 this previous state does enter the step.
  for (int j = 1; j <= eb::nbsp; ++j)
    for (int g = 1; g <= ngw; ++g)
      cm(g, j) = c0(g, j) + 0.1 * coefficient(j + 20, gvect::mill(1, g), gvect::mill(2, g),
                                              gvect::mill(3, g), gvect::gg(g));
  farray<double, 1> ema0bg(std::max(ngw, 1));
  cp_electronic_mass::emass_precond(ema0bg.view(), gvecw::g2kin.view(), ngw, cell_base::tpiba2,
                                    2.5);
  auto v = potential_on_grid();
  const auto bec = projections_of(r, c0, eb::nbspx_bgrp);
  double coeff = 0.0;
  runcp_uspp_x(1, 0.7, coeff, ema0bg.view(), 0.4, v.view(), bec.view(), r.vkb.view(), c0.view(),
               cm.view());
  std::map<int, std::map<std::array<int, 3>, cplx>> out;
  for (int j = 1; j <= eb::nbsp; ++j) out[j] = full_sphere(&cm(1, j));
  uspp::deeq.deallocate();
  return out;
}

}  // namespace

// With 3 + 3 states the pairs are (1,2), (3,4) and (5,6), and the middle one joins a spin-up with
// a spin-down state. The two runs sit in separate scopes, so the first layout is torn down before
// the second is set up.
TEST(MdElectronStep, TaskGroupsWithMixedSpinsGiveTheSameStep) {
  int world = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &world);
  if (world % 2 != 0) GTEST_SKIP() << "two task groups need an even process count";
  std::map<int, std::map<std::array<int, 3>, cplx>> plain, grouped;
  {
    erun r({{"Si_gth_tab.upf", "H_gth_tab.upf"}, {1, 1}, 1, 1});
    plain = one_step(r);
  }
  {
    erun r({{"Si_gth_tab.upf", "H_gth_tab.upf"}, {1, 1}, 1, 2});
    ASSERT_TRUE(fft_base::dffts.use_tg);
    grouped = one_step(r);
  }
  double diff = 0.0, size = 0.0;
  for (const auto& [j, m] : plain)
    for (const auto& [k, v] : m) {
      // The lookup with at throws if a state or plane wave is absent from the second run, so a
      // difference in the key sets cannot pass unnoticed.
      diff = std::max(diff, std::abs(v - grouped.at(j).at(k)));
      size = std::max(size, std::abs(v));
    }
  EXPECT_LT(diff, 1e-13 * size);
  EXPECT_GT(size, 1e-3);
}

// States 1 to 3 are spin up and 4 and 5 spin down, so 1 pairs with 4, 2 with 5, and 3 is left
// over. Columns 4 and 5 must come out equal to columns 1 and 2.
TEST(MdElectronStep, ForcePairingAddsBothSpinForces) {
  erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
  zero_deeq();
  set_states(3, 2);
  eb::f = 1.0;
  auto c0 = make_states();
  const int ngw = gvecw::ngw, nbsp = eb::nbsp;
  farray<double, 1> ema0bg(std::max(ngw, 1));
  ema0bg = 1.0;
  auto v = potential_on_grid();
  const auto bec = projections_of(r, c0, eb::nbspx);
  farray<cplx, 2> cm(c0.extent(1), c0.extent(2));
  // An arbitrary previous state, which must not show up in the result at friction 0.5.
  cm = cplx(0.3, 0.1);
  // The references need the states as they were before the call, which may change c0.
  const farray<cplx, 2> c_in = c0;
  double coeff = 0.0, unpaired = 0.0;
  const double dt2m = 0.6;
  runcp_uspp_force_pairing_x(1, 0.5, coeff, ema0bg.view(), dt2m, v.view(), bec.view(), r.vkb.view(),
                             c0.view(), cm.view(), unpaired);
  // The reference from dforce_x of each spin potential on the paired states.
  const fview<const double, 2> v1(&v(1, 1), v.extent(1), 1), v2(&v(1, 2), v.extent(1), 1);
  // Labelling all states as spin 1 makes dforce_x read column 1 of whichever view it gets, so the
  // same pair feels first the up and then the down potential.
  farray<int, 1> ones(eb::ispin.size());
  ones = 1;
  farray<cplx, 2> cref = c_in;
  std::vector<cplx> a1(std::max(ngw, 1)), b1(a1.size()), a2(a1.size()), b2(a1.size());
  dforce_x(1, bec.view(), r.vkb.view(), cref.view(), a1, b1, v1, ones.view(), eb::f.view(), nbsp,
           2);
  dforce_x(1, bec.view(), r.vkb.view(), cref.view(), a2, b2, v2, ones.view(), eb::f.view(), nbsp,
           2);
  double err = 0.0, size = 0.0;
  for (int g = 1; g <= ngw; ++g) {
    const cplx w1 = c_in(g, 1) + 0.5 * dt2m * (a1[g - 1] + a2[g - 1]);
    const cplx w2 = c_in(g, 2) + 0.5 * dt2m * (b1[g - 1] + b2[g - 1]);
    for (const auto& [col, want] : {std::pair{1, w1}, {2, w2}, {4, w1}, {5, w2}}) {
      cplx w = want;
      if (g == 1 && gvect::first_nonzero_g == 2) w = cplx(w.real(), 0.0);
      err = std::max(err, std::abs(cm(g, col) - w));
      // Columns 4 and 5 step from the spin-up states 1 and 2, hence col - 3 as the starting
      // column.
      size = std::max(size, std::abs(w - c_in(g, col <= 3 ? col : col - 3)));
    }
    // Column 6 lies beyond the five states and must be zero in both the new and the current array.
    err = std::max(err, std::abs(cm(g, 6)) + std::abs(c0(g, 6)));
  }
  // The unpaired state 3 feels the spin-up potential only.
  dforce_x(3, bec.view(), r.vkb.view(), cref.view(), a1, b1, v.view(), eb::ispin.view(),
           eb::f.view(), nbsp, 2);
  for (int g = 1; g <= ngw; ++g) {
    cplx w = c_in(g, 3) + 0.5 * dt2m * a1[g - 1];
    if (g == 1 && gvect::first_nonzero_g == 2) w = cplx(w.real(), 0.0);
    err = std::max(err, std::abs(cm(g, 3) - w));
  }
  // The expected value is -<c3|F3>, which equals <c3|H|c3> because f is 1.
  const double want_u = -wave_base::dotp_gamma_n(
      gvect::first_nonzero_g == 2, std::span<const cplx>(&c_in(1, 3), std::size_t(ngw)),
      std::span<const cplx>(a1.data(), std::size_t(ngw)), mp_bands::bgrp_comm);
  EXPECT_LT(group_max(err), 1e-14);
  EXPECT_GT(group_max(size), 1e-4);
  EXPECT_NEAR(unpaired, want_u, 1e-13 * std::abs(want_u));
  EXPECT_GT(std::abs(want_u), 1e-4);
  uspp::deeq.deallocate();
}
