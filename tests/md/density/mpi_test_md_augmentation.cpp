// The augmentation charge rhov: its integral in G space (omega rhog(G = 0)) and over the dense
// grid equals sum rhovan qq for one and two spins; an atom at a cell face puts charge on both
// sides of the grid; equal occupations of the two spins give equal densities; without
// ultrasoft species nothing changes; as the box grows the charge on the grid converges to the
// closed-form Gaussians of a species smooth enough that only the box edge is left as error; the
// box transform plans once per box length.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fft/fft_smallbox.hpp"
#include "md/density/augmentation_boxes.hpp"
#include "tests/md/md_tables_setup.hpp"

using namespace mdtab;

namespace {

struct aug_run {
  run r;
  farray<double, 2> tau0, taub;
  farray<int, 2> irb;
  farray<cplx, 2> eigrb;
  // tables: the radial transforms interpolated from the tables (else computed at every |G|).
  explicit aug_run(const species_set& sp, bool tables = true) : r(sp) {
    cutoffs::interpolation_tables_on = tables;
    nlinit();
    const int nat = ions_base::nat;
    tau0.allocate(3, nat);
    taub.allocate(3, nat);
    irb.allocate(3, nat);
    // Atom 1 close to the face x = 0, atom 2 in the middle of the cell.
    const double s[2][3] = {{0.02, 0.31, 0.27}, {0.5, 0.52, 0.47}};
    for (int a = 1; a <= nat; ++a)
      for (int c = 1; c <= 3; ++c) tau0(c, a) = alat * s[(a - 1) % 2][c - 1];
    initbox(tau0.view(), alat, cell_base::at.view(), cell_base::ainv.view(), taub.view(),
            irb.view());
    eigrb.allocate(std::max(smallbox_gvec::ngb, 1), nat);
    phbox(taub.view(), 0, eigrb.view());
  }
};

// Occupations of every pair, atom and spin.
farray<double, 3> occupations(int nspin, bool equal_spins) {
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<double, 3> rv(nhm * (nhm + 1) / 2, ions_base::nat, nspin);
  for (int s = 1; s <= nspin; ++s)
    for (int a = 1; a <= ions_base::nat; ++a)
      for (int k = 1; k <= nhm * (nhm + 1) / 2; ++k)
        rv(k, a, s) = 0.2 * std::sin(1.7 * k + 2.3 * a + (equal_spins ? 0.0 : 0.9 * s)) + 0.05;
  return rv;
}

// sum over atoms and pairs of rhovan qq (doubled off the diagonal), spin s.
double closed_total(const farray<double, 3>& rv, int s) {
  double t = 0.0;
  int a = 0;
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++a;
      if (is > uspp_param::n_ultrasoft) continue;
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int jv = iv; jv <= uspp_param::nh(is); ++jv)
          t += (iv == jv ? 1.0 : 2.0) * rv((jv - 1) * jv / 2 + iv, a, s) * uspp::qq(iv, jv, is);
    }
  return t;
}

double world_sum(double x) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return x;
}

}  // namespace

TEST(MdAugmentation, IntegralsEqualTheOccupationsTimesQq) {
  aug_run a({{"Si_us_gauss_tab.upf"}, {2}});
  const auto& d = fft_base::dfft_dense;
  const double omega = cell_base::omega, ntot = double(d.nr1) * d.nr2 * d.nr3;
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    const auto rv = occupations(nspin, false);
    farray<double, 2> rhor(std::max(d.nnr, 1), nspin);
    farray<cplx, 2> rhog(std::max(gvect::ngm, 1), nspin);
    rhov(a.irb.view(), a.eigrb.view(), rv.view(), rhog.view(), rhor.view());
    for (int s = 1; s <= nspin; ++s) {
      const double want = closed_total(rv, s);
      double g0 = gvect::first_nonzero_g == 2 ? omega * rhog(1, s).real() : 0.0;
      g0 = world_sum(g0);
      double rsum = 0.0;
      for (int r = 1; r <= d.nnr; ++r) rsum += rhor(r, s);
      rsum = world_sum(rsum) * omega / ntot;
      EXPECT_NEAR(g0, want, 1e-10 * std::abs(want)) << "spin " << s;
      EXPECT_NEAR(rsum, want, 1e-10 * std::abs(want)) << "spin " << s;
      EXPECT_GT(std::abs(want), 1e-2);
    }
    // The atom at the face: charge on both sides of the grid along x, where the box of the
    // middle atom does not reach.
    double low = 0.0, high = 0.0, all = 0.0;
    for (int k = 1; k <= d.my_npp; ++k)
      for (int i2 = 1; i2 <= d.nr2; ++i2)
        for (int i1 = 1; i1 <= d.nr1; ++i1) {
          const double x = std::abs(rhor(i1 + (i2 - 1) * d.nr1x + (k - 1) * d.nr1x * d.nr2x, 1));
          all += x;
          if (i1 <= d.nr1 / 5) low += x;
          if (i1 > d.nr1 - d.nr1 / 5) high += x;
        }
    low = world_sum(low);
    high = world_sum(high);
    all = world_sum(all);
    EXPECT_GT(low, 1e-3 * all);
    EXPECT_GT(high, 1e-3 * all);
  }
}

TEST(MdAugmentation, EqualSpinsGiveEqualDensities) {
  aug_run a({{"Si_us_gauss_tab.upf"}, {2}});
  const auto& d = fft_base::dfft_dense;
  const auto rv = occupations(2, true);
  farray<double, 2> rhor(std::max(d.nnr, 1), 2);
  farray<cplx, 2> rhog(std::max(gvect::ngm, 1), 2);
  rhov(a.irb.view(), a.eigrb.view(), rv.view(), rhog.view(), rhor.view());
  double dr = 0.0, dg = 0.0, size = 0.0;
  for (int r = 1; r <= d.nnr; ++r) {
    dr = std::max(dr, std::abs(rhor(r, 1) - rhor(r, 2)));
    size = std::max(size, std::abs(rhor(r, 1)));
  }
  for (int ig = 1; ig <= gvect::ngm; ++ig) dg = std::max(dg, std::abs(rhog(ig, 1) - rhog(ig, 2)));
  EXPECT_LT(world_max(dr), 1e-14 * world_max(size));
  EXPECT_LT(world_max(dg), 1e-14 * world_max(size));
  EXPECT_GT(world_max(size), 1e-3);
}

TEST(MdAugmentation, NoUltrasoftSpeciesChangesNothing) {
  aug_run a({{"Si_gth_tab.upf"}, {2}});
  ASSERT_EQ(uspp_param::n_ultrasoft, 0);
  const auto& d = fft_base::dfft_dense;
  const auto rv = occupations(1, false);
  farray<double, 2> rhor(std::max(d.nnr, 1), 1);
  farray<cplx, 2> rhog(std::max(gvect::ngm, 1), 1);
  rhor = 0.25;
  rhog = cplx(0.5, -0.5);
  rhov(a.irb.view(), a.eigrb.view(), rv.view(), rhog.view(), rhor.view());
  for (int r = 1; r <= d.nnr; ++r) ASSERT_EQ(rhor(r, 1), 0.25);
  for (int ig = 1; ig <= gvect::ngm; ++ig) ASSERT_EQ(rhog(ig, 1), cplx(0.5, -0.5));
}

namespace {

// The synthetic ultrasoft silicon with Gaussian augmentation functions of width d = 0.8 bohr^2:
// their transforms exp(-G^2 d / 4) are 2e-9 at the 100 Ry cut-off, far below the part of the
// Gaussians the smallest box leaves out. Written by rank 0 into a fresh directory.
struct wide_species {
  static constexpr double d = 0.8;
  std::string dir;
  wide_species() {
    int pid = rank() == 0 ? int(getpid()) : 0;
    MPI_Bcast(&pid, 1, MPI_INT, 0, MPI_COMM_WORLD);
    dir = (std::filesystem::temp_directory_path() / ("sorvane_md_aug_" + std::to_string(pid)))
              .string();
    if (rank() == 0) {
      std::filesystem::create_directories(dir);
      auto o = md_test_pseudos::fine();
      o.ultrasoft = o.q_with_l = o.q_moments = true;
      o.q_decay = d;
      upf_test::write_file(dir + "/Si_us_wide_tab.upf",
                           upf_test::make_upf(upf_test::ultrasoft_silicon(), o));
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  ~wide_species() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) std::filesystem::remove_all(dir);
  }
};

}  // namespace

// rhovan couples projectors of one channel and one m only, with the same weight for every m of
// the p channel: the L = 2 parts of Q_ij then cancel, and each atom carries the isotropic
// Gaussian A exp(-r^2/d) / (pi d)^(3/2) with A = sum over projector pairs b, b' of one channel l
// of c(b, b') (2l + 1) q_bb', q_bb' = 0.1 / (b + b') the moments of the species. The grid charge
// must approach the periodic sum of these Gaussians as the box grows, the worst point improving
// at every step and staying within the Gaussian's value at the box face. The radial transforms
// are computed at every |G| (the interpolation tables would leave an error of 1e-5 of the peak).
TEST(MdAugmentation, BoxChargeConvergesToTheGaussians) {
  wide_species wide;
  const double d = wide_species::d;
  const double c[4][4] = {{0.9, 0.3, 0, 0}, {0.3, 0.5, 0, 0}, {0, 0, 0.7, -0.2}, {0, 0, -0.2, 0.4}};
  const double atom_scale[2] = {1.0, 0.6};
  const int lb[4] = {0, 0, 1, 1};
  double last = 1e300, last_peak = 0.0;
  for (int nb : {12, 16, 20, 24}) {
    SCOPED_TRACE("nr1b " + std::to_string(nb));
    species_set sp{{"Si_us_wide_tab.upf"}, {2}};
    sp.root = wide.dir;
    sp.box = nb;
    aug_run a(sp, false);
    const auto& box = smallbox_grid_dim::dfftb;
    ASSERT_EQ(box.nr1, nb);
    const auto& d3 = fft_base::dfft_dense;
    const int nat = ions_base::nat, nh = uspp_param::nh(1);
    ASSERT_EQ(nh, 8);
    const int npair = std::max(uspp_param::nh_max, 1) * (std::max(uspp_param::nh_max, 1) + 1) / 2;
    farray<double, 3> rv(npair, nat, 1);
    rv = 0.0;
    double amp[2] = {0.0, 0.0};
    for (int at = 1; at <= nat; ++at) {
      for (int iv = 1; iv <= nh; ++iv)
        for (int jv = iv; jv <= nh; ++jv) {
          if (uspp::nhtolm(iv, 1) != uspp::nhtolm(jv, 1)) continue;
          const int b = uspp::indv(iv, 1), bp = uspp::indv(jv, 1);
          rv((jv - 1) * jv / 2 + iv, at, 1) = atom_scale[at - 1] * c[b - 1][bp - 1];
        }
      for (int b = 1; b <= 4; ++b)
        for (int bp = 1; bp <= 4; ++bp)
          if (lb[b - 1] == lb[bp - 1])
            amp[at - 1] +=
                atom_scale[at - 1] * c[b - 1][bp - 1] * (2 * lb[b - 1] + 1) * 0.1 / (b + bp);
    }
    farray<double, 2> rhor(std::max(d3.nnr, 1), 1);
    farray<cplx, 2> rhog(std::max(gvect::ngm, 1), 1);
    rhov(a.irb.view(), a.eigrb.view(), rv.view(), rhog.view(), rhor.view());
    const double norm = 1.0 / std::pow(pi * d, 1.5);
    const int off = d3.plane_offset(d3.my_rank + 1);
    double err = 0.0, peak = 0.0;
    for (int k = 1; k <= d3.my_npp; ++k)
      for (int i2 = 1; i2 <= d3.nr2; ++i2)
        for (int i1 = 1; i1 <= d3.nr1; ++i1) {
          const double x[3] = {alat * (i1 - 1) / d3.nr1, alat * (i2 - 1) / d3.nr2,
                               alat * (k + off - 1) / d3.nr3};
          double want = 0.0;
          for (int at = 1; at <= nat; ++at)
            for (int n1 = -1; n1 <= 1; ++n1)
              for (int n2 = -1; n2 <= 1; ++n2)
                for (int n3 = -1; n3 <= 1; ++n3) {
                  const int n[3] = {n1, n2, n3};
                  double r2 = 0.0;
                  for (int q = 0; q < 3; ++q) {
                    const double u = x[q] - a.tau0(q + 1, at) - alat * n[q];
                    r2 += u * u;
                  }
                  want += amp[at - 1] * norm * std::exp(-r2 / d);
                }
          const double got = rhor(i1 + (i2 - 1) * d3.nr1x + (k - 1) * d3.nr1x * d3.nr2x, 1);
          err = std::max(err, std::abs(got - want));
          peak = std::max(peak, std::abs(want));
        }
    err = world_max(err);
    peak = world_max(peak);
    ASSERT_GT(peak, 1e-2);
    // Half the box edge: every point nearer the atom than this lies inside its box.
    const double half = 0.5 * alat * nb / d3.nr1;
    const double face = std::max(amp[0], amp[1]) * norm * std::exp(-half * half / d);
    if (rank() == 0)
      std::printf("nr1b %2d: worst %.3e, Gaussian at the face %.3e\n", nb, err, face);
    EXPECT_LT(err, last);
    EXPECT_LT(err, 2.0 * face);
    last = err;
    last_peak = peak;
  }
  EXPECT_LT(last, 1e-6 * last_peak);
}

// The box transform of rhov plans once per box length: boxes of one shape with more local plane
// counts than the cache has slots share the same plans, and each transform is still right (a
// unit at the origin gives 1 at every point of the planes transformed).
TEST(MdAugmentation, BoxTransformsPlanOncePerLength) {
  const int nb = 10;
  auto& c = fft_smallbox::cft_b_plans;
  std::vector<cplx> f(nb * nb * nb);
  sorvane::fftw2_plan z = nullptr, x = nullptr;
  for (int round = 0; round < 2; ++round)
    for (int count = 1; count <= 7; ++count) {
      SCOPED_TRACE("planes " + std::to_string(count));
      std::fill(f.begin(), f.end(), cplx(0.0));
      f[0] = 1.0;
      const int first = 1 + count % 3, last = first + count - 1;
      fft_smallbox::cft_b(f, nb, nb, nb, nb, nb, nb, first, last, 1);
      double dev = 0.0;
      for (int k = first; k <= last; ++k)
        for (int p = 0; p < nb * nb; ++p)
          dev = std::max(dev, std::abs(f[(k - 1) * nb * nb + p] - cplx(1.0)));
      EXPECT_LT(dev, 1e-14);
      // Every live slot of these lengths holds the same handles.
      int live = 0;
      for (int s = 0; s < 3; ++s)
        if (c.keys[s][0] == nb && c.keys[s][1] == nb && c.keys[s][2] == nb) {
          ++live;
          if (!z) z = c.z[s], x = c.x[s];
          EXPECT_EQ(c.z[s], z);
          EXPECT_EQ(c.x[s], x);
          EXPECT_EQ(c.y[s], x);  // x and y have one length
        }
      EXPECT_EQ(live, std::min(count + 7 * round, 3));
    }
  EXPECT_NE(z, nullptr);
}
