// The density rhoofr_cp over a table of cases: norm-conserving and ultrasoft species, one spin
// with an odd band count and two spins with a pair of mixed spins, on one band group, two band
// groups and two task groups. References: the smooth density from the states by direct Fourier
// sums (no FFT) on this process's grid points, the charge totals against the sum of the
// occupations of normalised states, the kinetic and nonlocal energies and rhovan from the
// gathered coefficients and direct projections. Also the single state c(+-G0) = 1/sqrt 2 and
// its text file, the missing column of an odd count, the printed totals, checkrho_x and
// dft_total_charge_x, the stop of the stress branch, and the fixed density of a saved run (read
// once from the restart directory, whatever the states of later calls).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datafile/xml_io_base.hpp"
#include "datafile/xml_io_records.hpp"
#include "md/density/augmentation_boxes.hpp"
#include "md/density/charge_density.hpp"
#include "md/driver/init_run.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "tests/md/md_electron_setup.hpp"

using namespace mdel;

namespace {

int world_size() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// States are divided among the band groups, so a sum over states is complete only after this
// reduction. With a single group the local value is already the total and is returned untouched.
// Every process must make the call when there are more groups.
double cross_sum(double x) {
  if (mp_bands::nbgrp > 1)
    MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_cross_comm);
  return x;
}

// Completes a sum over G vectors, which are spread over the processes of one band group. It must
// be applied once, to the raw local sum: a value that is already reduced would be multiplied by
// the number of processes.
double bgrp_sum(double x) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  return x;
}

// <beta_row | c> over the full sphere, one sum per G.
farray<double, 2> naive_bec(const erun& r, const farray<cplx, 2>& c, int ncol) {
  // The extents are held at 1 or more, so the array and the reduction below stay valid when there
  // are no projectors or no states on this group.
  const int nkb = std::max(uspp::nkb, 1), ngw = gvecw::ngw;
  farray<double, 2> bec(nkb, std::max(ncol, 1));
  for (int j = 1; j <= ncol; ++j)
    for (int row = 1; row <= uspp::nkb; ++row) {
      // Only half of the sphere is stored, since the states are real in space and c(-G) is the
      // conjugate of c(G). A stored G therefore counts twice and G = 0 once: where first_nonzero_g
      // is 2, g = 1 has weight 1 and the rest have weight 2. The pair G and -G adds up to twice
      // the real part, so the imaginary part is dropped.
      double s = 0.0;
      for (int g = 1; g <= ngw; ++g)
        s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(r.vkb(g, row)) * c(g, j)).real();
      bec(row, j) = s;
    }
  MPI_Allreduce(MPI_IN_PLACE, bec.data(), int(bec.size()), MPI_DOUBLE, MPI_SUM,
                mp_bands::bgrp_comm);
  return bec;
}

// Scales every state to <c|S|c> = 1 (S = 1 + sum |beta> qq <beta|), bec with it.
void normalise(farray<cplx, 2>& c, farray<double, 2>& bec) {
  for (int j = 1; j <= eb::nbsp_bgrp; ++j) {
    double n = 0.0;
    for (int g = 1; g <= gvecw::ngw; ++g)
      n += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * std::norm(c(g, j));
    // The plane-wave part is reduced before the projector part is added. The bec passed in is
    // already complete on each process, so adding it earlier would count the augmentation once per
    // process.
    n = bgrp_sum(n);
    // Only the first n_ultrasoft species have an overlap correction, which relies on ultrasoft
    // species coming first in the species order. For norm-conserving species S is 1 and nothing is
    // added.
    for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
      for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
        for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
          for (int jv = 1; jv <= uspp_param::nh(is); ++jv)
            n += uspp::qq(iv, jv, is) * bec(cp_uspp::proj_row(is, iv, ia), j) *
                 bec(cp_uspp::proj_row(is, jv, ia), j);
    // The projections are linear in the state, so the same factor keeps bec consistent with c
    // without projecting again. For example n = 4 gives a = 0.5, and the new norm is 4 * 0.25 = 1.
    const double a = 1.0 / std::sqrt(n);
    for (int g = 1; g <= gvecw::ngw; ++g) c(g, j) *= a;
    for (int row = 1; row <= uspp::nkb; ++row) bec(row, j) *= a;
  }
}

// psi(r) = sum over the full sphere of c(G) exp(i G . r) on this process's smooth-grid points,
// by direct sums along m3, m2 and m1 in turn.
std::vector<double> direct_state(const sphere& c) {
  const auto& d = fft_base::dffts;
  // The largest Miller index in any direction fixes the width of the work tables. With mm = 3 the
  // width w is 7, and m + mm runs over 0 to 6, so negative indices can address an array.
  int mm = 0;
  for (const auto& [m, v] : c)
    for (int k = 0; k < 3; ++k) mm = std::max(mm, std::abs(m[k]));
  const int w = 2 * mm + 1, np = d.my_npp, off = d.plane_offset(d.my_rank + 1);
  // Phase factor for a 1-based grid index: i = 1 is the origin and gives 1 for every m.
  auto e = [](int m, int i, int n) {
    const double ph = 2.0 * pi * m * double(i - 1) / n;
    return cplx(std::cos(ph), std::sin(ph));
  };
  // First stage, the sum over m3. Only the planes of this process are built, and off + k turns the
  // local plane k into its global index, which the phase needs.
  std::vector<cplx> a(std::size_t(w) * w * std::max(np, 1), cplx(0.0));  // (m1, m2, k)
  for (const auto& [m, v] : c)
    for (int k = 1; k <= np; ++k)
      a[(m[0] + mm) + std::size_t(w) * ((m[1] + mm) + std::size_t(w) * (k - 1))] +=
          v * e(m[2], off + k, d.nr3);
  // Second stage, the sum over m2 at fixed m1. Summing one direction at a time gives the same
  // result as the triple sum at every point, at a far lower cost.
  std::vector<cplx> b(std::size_t(w) * d.nr2 * std::max(np, 1), cplx(0.0));  // (m1, i2, k)
  for (int k = 1; k <= np; ++k)
    for (int m2 = -mm; m2 <= mm; ++m2)
      for (int i2 = 1; i2 <= d.nr2; ++i2) {
        const cplx ph = e(m2, i2, d.nr2);
        for (int m1 = 0; m1 < w; ++m1)
          b[m1 + std::size_t(w) * ((i2 - 1) + std::size_t(d.nr2) * (k - 1))] +=
              ph * a[m1 + std::size_t(w) * ((m2 + mm) + std::size_t(w) * (k - 1))];
      }
  // Sized by the allocated extents nr1x and nr2x, which may exceed nr1 and nr2. Padding points are
  // not visited by the loops and stay zero.
  std::vector<double> psi(std::size_t(std::max(d.nnr, 1)), 0.0);
  for (int k = 1; k <= np; ++k)
    for (int i2 = 1; i2 <= d.nr2; ++i2)
      for (int i1 = 1; i1 <= d.nr1; ++i1) {
        cplx s = 0.0;
        for (int m1 = -mm; m1 <= mm; ++m1)
          s += e(m1, i1, d.nr1) *
               b[(m1 + mm) + std::size_t(w) * ((i2 - 1) + std::size_t(d.nr2) * (k - 1))];
        // The sphere holds both G and -G with conjugate coefficients, so the imaginary parts
        // cancel and the real part is the whole value.
        psi[(i1 - 1) + std::size_t(d.nr1x) * ((i2 - 1) + std::size_t(d.nr2x) * (k - 1))] = s.real();
      }
  return psi;
}

// Boxes and box phases of the run's atoms.
struct boxes {
  farray<double, 2> tau0, taub;
  farray<int, 2> irb;
  farray<cplx, 2> eigrb;
  explicit boxes(const erun& r) {
    const int nat = std::max(ions_base::nat, 1);
    tau0.allocate(3, nat);
    taub.allocate(3, nat);
    irb.allocate(3, nat);
    for (int a = 1; a <= ions_base::nat; ++a)
      for (int k = 1; k <= 3; ++k) tau0(k, a) = r.tau[a - 1][k - 1];
    // The order matters: initbox turns the atomic positions into taub and irb, and phbox then
    // builds the phases eigrb from taub.
    initbox(tau0.view(), cell_base::alat, cell_base::at.view(), cell_base::ainv.view(), taub.view(),
            irb.view());
    eigrb.allocate(std::max(smallbox_gvec::ngb, 1), nat);
    phbox(taub.view(), 0, eigrb.view());
  }
};

// The outputs of one call.
struct density {
  farray<double, 3> rhovan;
  farray<double, 2> rhor, rhos;
  farray<cplx, 2> rhog;
  double enl = 0.0, ekin = 0.0;
  density() {
    // The spin count is read at construction, so the states must be set before a density is
    // created. The first extent of rhovan counts the projector pairs with iv <= jv: nhm = 4 gives
    // 10.
    const int nhm = std::max(uspp_param::nh_max, 1), ns = eb::nspin;
    rhovan.allocate(nhm * (nhm + 1) / 2, std::max(ions_base::nat, 1), ns);
    rhor.allocate(std::max(fft_base::dfft_dense.nnr, 1), ns);
    rhos.allocate(std::max(fft_base::dffts.nnr, 1), ns);
    rhog.allocate(std::max(gvect::ngm, 1), ns);
  }
  void run(int nfi, farray<cplx, 2>& c, const boxes& bx, const farray<double, 2>& bec,
           std::optional<single_state_density> one = std::nullopt,
           std::optional<bool> tstress = std::nullopt) {
    // The cell-derivative arrays are placeholders of one element each, enough for calls without
    // stress. A call that asks for the stress is expected to stop because of their size, and the
    // stress test depends on that.
    farray<double, 4> dbec(1, 1, 1, 1), drhor(1, 1, 1, 1);
    farray<cplx, 4> drhog(1, 1, 1, 1);
    farray<double, 2> denl(3, 3);
    std::vector<double> dekin(6);
    rhoofr_cp(nfi, c.view(), bx.irb.view(), bx.eigrb.view(), bec.view(), dbec.view(), rhovan.view(),
              rhor.view(), drhor.view(), rhog.view(), drhog.view(), rhos.view(), enl, denl.view(),
              ekin, dekin, tstress, one);
  }
};

struct rcase {
  std::string name;
  bool ultrasoft;
  int nup, ndw;  // ndw < 0: one spin
  int nbgrp, ntg;
};

}  // namespace

TEST(MdRhoofr, LayoutTableAgainstDirectSums) {
  const int world = world_size();
  const std::vector<rcase> cases = {
      {"nc one spin odd", false, 5, -1, 1, 1},   {"nc two spins mixed", false, 3, 4, 1, 1},
      {"us one spin odd", true, 5, -1, 1, 1},    {"us two spins mixed", true, 3, 4, 1, 1},
      {"nc one spin -nb 2", false, 5, -1, 2, 1}, {"us two spins -nb 2", true, 3, 4, 2, 1},
      {"nc one spin -nt 2", false, 5, -1, 1, 2}, {"us two spins -nt 2", true, 3, 4, 1, 2},
  };
  int ran = 0;
  for (const auto& tc : cases) {
    // Two band groups or two task groups need an even number of processes, so those cases are
    // skipped on an odd count.
    if ((tc.nbgrp > 1 || tc.ntg > 1) && world % 2 != 0) continue;
    SCOPED_TRACE(tc.name);
    ++ran;
    setup sp;
    sp.files = tc.ultrasoft ? std::vector<std::string>{"Si_us_gauss_tab.upf", "Si_gth_tab.upf"}
                            : std::vector<std::string>{"Si_gth_tab.upf"};
    sp.na = tc.ultrasoft ? std::vector<int>{2, 1} : std::vector<int>{3};
    sp.nbgrp = tc.nbgrp;
    sp.ntg = tc.ntg;
    erun r(sp);
    // Confirms that the setup really switched task groups on or off. Otherwise a case could pass
    // while exercising the plain path.
    ASSERT_EQ(fft_base::dffts.use_tg && fft_base::dffts.ntg > 1, tc.ntg > 1);
    ASSERT_EQ(uspp_param::n_ultrasoft, tc.ultrasoft ? 1 : 0);
    set_states(tc.nup, tc.ndw);
    auto c = make_states();
    // The projections are taken from the raw states first, because normalise needs them for the
    // overlap and then rescales both together.
    auto bec = naive_bec(r, c, eb::nbsp_bgrp);
    normalise(c, bec);
    const boxes bx(r);
    density out;
    out.run(1, c, bx, bec);
    const int nspin = eb::nspin;
    const double omega = cell_base::omega;

    // Totals: the sum of the occupations of each spin, in G space and on the grid.
    const auto tot = rhoofr_totals(out.rhor.view(), out.rhog.view());
    for (int s = 1; s <= nspin; ++s) {
      double want = 0.0;
      for (int j = 1; j <= eb::nbsp; ++j)
        if (eb::ispin(j) == s) want += eb::f(j);
      EXPECT_NEAR(tot[s - 1][0], want, 1e-10) << "g-space spin " << s;
      EXPECT_NEAR(tot[s - 1][1], want, 1e-10) << "r-space spin " << s;
    }

    // The smooth density against direct sums of the states, accumulated over band groups.
    const auto& d = fft_base::dffts;
    farray<double, 2> ref(std::max(d.nnr, 1), nspin);
    for (int jg = 1; jg <= eb::nbsp; ++jg) {
      // A result of zero or less means that another band group holds this state. Each group adds
      // only its own states, and the sum across groups below then counts each state once.
      const int jl = eb::ibgrp_g2l(jg);
      if (jl <= 0) continue;
      const auto psi = direct_state(full_sphere(&c(1, jl)));
      for (int p = 1; p <= d.nnr; ++p)
        ref(p, eb::ispin(jg)) += eb::f(jg) / omega * psi[p - 1] * psi[p - 1];
    }
    if (mp_bands::nbgrp > 1)
      MPI_Allreduce(MPI_IN_PLACE, ref.data(), int(ref.size()), MPI_DOUBLE, MPI_SUM,
                    mp_bands::bgrp_cross_comm);
    // size records the largest reference value, so that agreement between two vanishing densities
    // cannot pass as success.
    double es = 0.0, ed = 0.0, size = 0.0;
    for (int s = 1; s <= nspin; ++s)
      for (int p = 1; p <= d.nnr; ++p) {
        es = std::max(es, std::abs(out.rhos(p, s) - ref(p, s)));
        size = std::max(size, ref(p, s));
      }
    EXPECT_LT(group_max(es), 1e-12);
    EXPECT_GT(group_max(size), 1e-3);

    // The dense density: the smooth one plus the augmentation of the occupations rhovan.
    ASSERT_EQ(fft_base::dfft_dense.nnr, d.nnr);
    // The equal point counts asserted above let the smooth reference and the augmentation be added
    // point by point, with no interpolation between grids.
    farray<double, 2> aug(std::max(d.nnr, 1), nspin);
    farray<cplx, 2> augg(std::max(gvect::ngm, 1), nspin);
    // The augmentation is rebuilt from the rhovan that the call returned, so this step checks how
    // the parts are combined. The values of rhovan are checked separately below, against the
    // projections.
    rhov(bx.irb.view(), bx.eigrb.view(), out.rhovan.view(), augg.view(), aug.view());
    double aug_size = 0.0;
    for (int s = 1; s <= nspin; ++s)
      for (int p = 1; p <= d.nnr; ++p) {
        ed = std::max(ed, std::abs(out.rhor(p, s) - ref(p, s) - aug(p, s)));
        aug_size = std::max(aug_size, std::abs(aug(p, s)));
      }
    EXPECT_LT(group_max(ed), 1e-12);
    if (tc.ultrasoft) {
      EXPECT_GT(group_max(aug_size), 1e-3);
    }

    // rhovan, the nonlocal and the kinetic energies from the projections and Miller indices.
    const int nhm = std::max(uspp_param::nh_max, 1);
    // Packed upper triangle, jv * (jv - 1) / 2 + iv with iv <= jv: the pairs (1,1), (1,2), (2,2)
    // go to 1, 2, 3.
    farray<double, 3> rv(nhm * (nhm + 1) / 2, std::max(ions_base::nat, 1), nspin);
    double enl = 0.0, ekin = 0.0;
    for (int j = 1; j <= eb::nbsp_bgrp; ++j) {
      const double f = eb::f_bgrp(j);
      for (int is = 1; is <= ions_base::nsp; ++is)
        for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
          for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
            for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
              // The energy sums over the full square of iv and jv, while rhovan takes each pair
              // with iv <= jv once and without doubling. bec is already complete within the band
              // group, so only the sum across groups remains to be done.
              const double bb =
                  f * bec(cp_uspp::proj_row(is, iv, ia), j) * bec(cp_uspp::proj_row(is, jv, ia), j);
              enl += cp_uspp::dvan(iv, jv, is) * bb;
              if (iv <= jv)
                rv(jv * (jv - 1) / 2 + iv, cp_uspp::atom_of(is, ia), eb::ispin_bgrp(j)) += bb;
            }
      // The full sphere contains G and -G separately, so no weight of 2 appears here. It also
      // holds the coefficients of the whole band group, so ekin needs only the sum across groups.
      const auto full = full_sphere(&c(1, j));
      double k = 0.0;
      for (const auto& [m, v] : full)
        k += 0.5 * (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) * cell_base::tpiba2 * std::norm(v);
      ekin += f * k;
    }
    if (mp_bands::nbgrp > 1)
      MPI_Allreduce(MPI_IN_PLACE, rv.data(), int(rv.size()), MPI_DOUBLE, MPI_SUM,
                    mp_bands::bgrp_cross_comm);
    double erv = 0.0;
    for (std::size_t i = 0; i < rv.size(); ++i)
      erv = std::max(erv, std::abs(rv.data()[i] - out.rhovan.data()[i]));
    EXPECT_LT(erv, 1e-13);
    EXPECT_NEAR(out.enl, cross_sum(enl), 1e-11 * std::max(1.0, std::abs(out.enl)));
    EXPECT_NEAR(out.ekin, cross_sum(ekin), 1e-11 * out.ekin);
    EXPECT_GT(out.ekin, 0.1);
  }
  // The four cases with one band group and one task group run on any process count, so fewer than
  // four means the table was not exercised.
  EXPECT_GE(ran, 4);
}

TEST(MdRhoofr, SingleCosineStateAndItsFile) {
  erun r({{"Si_gth_tab.upf"}, {1}, 1, 1});
  const boxes bx(r);
  const double omega = cell_base::omega;
  const auto& d = fft_base::dfft_dense;
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    // One state (spin 2 with two spins) with c(G0) = c(-G0) = 1/sqrt 2, G0 = b1 + b2.
    if (nspin == 1)
      set_states(1, -1);
    else
      set_states(1, 1);
    // The last local column is the tested state. With two spins it has spin 2, and column 1 is
    // zeroed below so that the other spin has no density.
    const int jl = eb::nbsp_bgrp;
    // The occupation is kept in a global and a group-local array, and both must agree for the call
    // to see a consistent state.
    eb::f(eb::nbsp) = eb::f_bgrp(jl) = 1.0;
    auto c = make_states();
    for (int g = 1; g <= gvecw::ngw; ++g) {
      c(g, jl) = 0.0;
      if (nspin == 2) c(g, 1) = 0.0;
      const int m1 = gvect::mill(1, g), m2 = gvect::mill(2, g), m3 = gvect::mill(3, g);
      // The test on m2 == m1 with |m1| = 1 accepts whichever of G0 and -G0 is stored in the half
      // sphere; the other follows by conjugation.
      if (m3 == 0 && std::abs(m1) == 1 && m2 == m1) c(g, jl) = 1.0 / std::sqrt(2.0);
    }
    const farray<double, 2> bec(std::max(uspp::nkb, 1), std::max(eb::nbspx_bgrp, 1));
    // The state is 2 * (1/sqrt 2) * cos x = sqrt 2 * cos x, so its density is 2 cos^2 x / omega.
    // That is 2 / omega at the origin and 1 / omega on average, a total charge of 1.
    auto closed = [&](int i1, int i2) {
      const double x = 2.0 * pi * (double(i1 - 1) / d.nr1 + double(i2 - 1) / d.nr2);
      return 2.0 / omega * std::cos(x) * std::cos(x);
    };
    for (bool one : {false, true}) {
      SCOPED_TRACE(one ? "single-state branch" : "all bands");
      density out;
      std::optional<single_state_density> pick;
      // The first value is the output unit, found below as the file fort.83, and the second is the
      // local column of the state.
      if (one) pick = single_state_density{83, jl};
      out.run(1, c, bx, bec, pick);
      // The single-state branch fills the first spin column whatever the state's spin.
      const int s = one ? 1 : eb::ispin_bgrp(jl);
      double err = 0.0, other = 0.0;
      for (int k = 1; k <= d.my_npp; ++k)
        for (int i2 = 1; i2 <= d.nr2; ++i2)
          for (int i1 = 1; i1 <= d.nr1; ++i1) {
            const std::size_t p = i1 + (i2 - 1) * d.nr1x + std::size_t(k - 1) * d.nr1x * d.nr2x;
            err = std::max(err, std::abs(out.rhor(p, s) - closed(i1, i2)));
            // 3 - s is the other spin column: 1 gives 2 and 2 gives 1. It must stay empty in both
            // branches.
            if (nspin == 2) other = std::max(other, std::abs(out.rhor(p, 3 - s)));
          }
      EXPECT_LT(group_max(err), 1e-13);
      EXPECT_LT(group_max(other), 1e-13);
      if (!one) continue;
      // The file: header, edge lengths in angstrom, nspin blocks of nr1x nr2x nr3x values.
      MPI_Barrier(MPI_COMM_WORLD);
      if (mdtab::rank() == 0) {
        std::ifstream in("fort.83");
        EXPECT_TRUE(in.good());
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "3  2");
        int n1 = 0, n2 = 0, n3 = 0;
        std::getline(in, line);
        std::istringstream(line) >> n1 >> n2 >> n3;
        EXPECT_EQ(n1, d.nr1x);
        EXPECT_EQ(n2, d.nr2x);
        EXPECT_EQ(n3, d.nr3x);
        std::getline(in, line);
        std::istringstream hl(line);
        const int nr[3] = {d.nr1x, d.nr2x, d.nr3x};
        // Each direction has a pair of numbers, zero and the distance from the first to the last
        // grid point. With 20 points that is 19/20 of the cell edge.
        for (int k = 0; k < 3; ++k) {
          double zero = -1.0, len = 0.0;
          hl >> zero >> len;
          EXPECT_EQ(zero, 0.0);
          EXPECT_NEAR(len, double(nr[k] - 1) / nr[k] * mdtab::alat * 0.52917720859, 1e-9);
        }
        double worst = 0.0;
        long count = 0;
        for (int sp = 1; sp <= nspin; ++sp)
          for (int i3 = 1; i3 <= d.nr3x; ++i3)
            for (int i2 = 1; i2 <= d.nr2x; ++i2)
              for (int i1 = 1; i1 <= d.nr1x; ++i1) {
                double v = 0.0;
                // The break leaves only the innermost loop, but the failed stream makes later
                // reads fail too, so a short file shows up in count.
                if (!(in >> v)) break;
                ++count;
                // Padding points are written and counted but have no defined reference value, so
                // they are not compared.
                const bool inside = i1 <= d.nr1 && i2 <= d.nr2 && i3 <= d.nr3;
                if (inside) worst = std::max(worst, std::abs(v - (sp == s ? closed(i1, i2) : 0.0)));
              }
        EXPECT_EQ(count, long(nspin) * d.nr1x * d.nr2x * d.nr3x);
        EXPECT_LT(worst, 6e-8);
        double extra = 0.0;
        // One more read must fail, which shows that the file ends right after the last block.
        EXPECT_FALSE(in >> extra);
        in.close();
        std::remove("fort.83");
      }
      // Keeps the next pass, which writes the same file name, from starting before rank 0 has read
      // and removed this one.
      MPI_Barrier(MPI_COMM_WORLD);
    }
  }
}

TEST(MdRhoofr, OddCountWithoutItsPadColumnStops) {
  erun r({{"Si_gth_tab.upf"}, {1}, 1, 1});
  const boxes bx(r);
  set_states(3, -1);
  // Three columns for three states. States are handled in pairs, (1,2) and (3,pad), so an odd
  // count needs a fourth column, and the call must stop instead of reading past the array.
  farray<cplx, 2> c(std::max(gvecw::ngw, 1), 3);
  const farray<double, 2> bec(std::max(uspp::nkb, 1), 3);
  density out;
  std::string routine, message;
  int code = 0;
  try {
    out.run(1, c, bx, bec);
  } catch (const fatal_stop_error& e) {
    routine = e.info.routine;
    message = e.info.message;
    code = e.info.code;
  }
  EXPECT_EQ(routine, " rhoofr ");
  EXPECT_EQ(message, " c second dimension too small ");
  EXPECT_EQ(code, 3);
}

TEST(MdRhoofr, StressAndFixedDensityStopByName) {
  erun r({{"Si_gth_tab.upf"}, {1}, 1, 1});
  const boxes bx(r);
  set_states(2, -1);
  auto c = make_states();
  const farray<double, 2> bec(std::max(uspp::nkb, 1), 2);
  density out;
  // Returns the message of the stop, or an empty string when the call completes.
  auto message_of = [&](std::optional<bool> tstress) {
    std::string m;
    try {
      out.run(1, c, bx, bec, std::nullopt, tstress);
    } catch (const fatal_stop_error& e) {
      m = e.info.message;
    }
    return m;
  };
  // The stress with no room for the cell derivatives.
  EXPECT_EQ(message_of(true), " cell-derivative arrays too small for the stress ");
  // With no argument the global flag decides, while an explicit false overrides it: the last call
  // completes although the flag is on.
  control_flags::stress_on = true;
  EXPECT_EQ(message_of(std::nullopt), " cell-derivative arrays too small for the stress ");
  EXPECT_EQ(message_of(false), "");
  // The flag is global and would otherwise carry over into the tests that follow.
  control_flags::stress_on = false;
}

TEST(MdRhoofr, FixedDensityIsReadOnceFromTheRestartDirectory) {
  erun r({{"Si_gth_tab.upf"}, {1}, 1, 1});
  const boxes bx(r);
  set_states(2, -1);
  auto c = make_states();
  const farray<double, 2> bec(std::max(uspp::nkb, 1), 2);
  // The saved density: a function of the global grid point, written where a restart of slot
  // ndr keeps it.
  int np = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &np);
  // The process count is part of the directory name, so runs on different numbers of processes do
  // not share a saved density.
  io_files::tmp_dir = fixed_text("rhoofr_fixed_np" + std::to_string(np) + "/", 256);
  io_files::prefix = fixed_text("fixed", 256);
  control_flags::ndr = 3;
  const std::string dir = xml_io_base::restart_dir(io_files::tmp_dir, control_flags::ndr);
  // One process creates the directory, and the barrier holds the others until it exists.
  if (mdtab::rank() == 0) std::filesystem::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  const auto& d = fft_base::dfft_dense;
  const int me = mdtab::rank();
  farray<double, 1> saved(std::max(d.nnr, 1));
  saved.fill(0.0);
  double local_sum = 0.0;
  for (int k = 1; k <= d.my_npp; ++k)
    for (int j = 1; j <= d.nr2; ++j)
      for (int i = 1; i <= d.nr1; ++i) {
        // The global plane index makes the field independent of how planes are distributed: with
        // an offset of 10, local plane 1 is global plane 11.
        const int kg = d.plane_offset(me + 1) + k;
        // The two waves have amplitudes 0.01 and 0.003, so the field stays at or above 0.007 and
        // is positive everywhere.
        const double v = 0.02 + 0.01 * std::cos(2 * mdtab::pi * (i - 1) / d.nr1) +
                         0.003 * std::sin(2 * mdtab::pi * (kg - 1) / d.nr3);
        saved(i + (j - 1) * long(d.nr1x) + (k - 1) * long(d.nr1x) * d.nr2x) = v;
        local_sum += v;
      }
  xml_io_base::write_rho_xml(dir + "/charge-density", saved.view(), d.nr1, d.nr2, d.nr3, d.nr1x,
                             d.nr2x, d.plane_offset.span(), d.npp.span(), me == 0,
                             mp_bands::bgrp_comm, mp_bands::bgrp_cross_comm);
  MPI_Barrier(MPI_COMM_WORLD);
  control_flags::nscf_run = true;
  density first, later;
  first.run(1, c, bx, bec);
  // Read once: the file may go, and other states give the same density.
  if (me == 0) std::filesystem::remove(dir + "/charge-density.dat");
  // The file must be gone before any process enters the second call; otherwise a repeated read
  // could succeed unnoticed.
  MPI_Barrier(MPI_COMM_WORLD);
  // Halving the coefficients would reduce a density computed from the states to a quarter, so an
  // unchanged result shows that the stored one is used.
  for (std::size_t i = 0; i < c.size(); ++i) c.data()[i] *= 0.5;
  later.run(2, c, bx, bec);
  control_flags::nscf_run = false;
  long bad = 0;
  for (int k = 1; k <= d.my_npp; ++k)
    for (int j = 1; j <= d.nr2; ++j)
      for (int i = 1; i <= d.nr1; ++i) {
        const long p = i + (j - 1) * long(d.nr1x) + (k - 1) * long(d.nr1x) * d.nr2x;
        // The comparison is exact on purpose: the values must survive writing and reading bit for
        // bit, and the second call must return the same numbers.
        if (first.rhor(p, 1) != saved(p) || later.rhor(p, 1) != saved(p)) ++bad;
      }
  EXPECT_EQ(bad, 0);
  long differ = 0;
  for (int g = 1; g <= gvect::ngm; ++g)
    if (first.rhog(g, 1) != later.rhog(g, 1)) ++differ;
  EXPECT_EQ(differ, 0);
  // rhog(G = 0) is the grid average of the saved density.
  double g0 = gvect::first_nonzero_g == 2 ? first.rhog(1, 1).real() : 0.0;
  MPI_Allreduce(MPI_IN_PLACE, &g0, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &local_sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_NEAR(g0, local_sum / (double(d.nr1) * d.nr2 * d.nr3), 1e-14);
}

TEST(MdRhoofr, PrintedTotalsAndDensityChecks) {
  erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
  const boxes bx(r);
  set_states(3, 2);
  auto c = make_states();
  auto bec = naive_bec(r, c, eb::nbsp_bgrp);
  normalise(c, bec);
  // Each process writes its own file, so the reports do not overwrite one another.
  const std::string name = "rhoofr_report_" + std::to_string(mdtab::rank()) + ".txt";
  auto report = [&](int nfi, int verbosity) {
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "replace";
    EXPECT_EQ(file_units::open(71, spec), 0);
    // The standard output unit is redirected to unit 71 for one call and put back afterwards, as
    // is the verbosity. The file is closed before it is read, so that all its text is there.
    const int keep = io_roles.out_unit;
    io_roles.out_unit = 71;
    control_flags::iverbosity = verbosity;
    density out;
    out.run(nfi, c, bx, bec);
    control_flags::iverbosity = 0;
    io_roles.out_unit = keep;
    file_units::close(71);
    std::ifstream in(name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // With an interval of 10, steps 0 and 20 print the totals and step 7 prints nothing, unless the
  // verbosity is raised as in the last report.
  swirl::iprint_stdout = 10;
  const std::string at0 = report(0, 0), at7 = report(7, 0), at20 = report(20, 0),
                    loud = report(7, 2);
  if (io_roles.image_io) {
    const std::string head =
        "\n   from rhoofr: total integrated electronic density\n   spin up\n   in g-space = ";
    EXPECT_EQ(at0.rfind(head, 0), 0u) << at0;
    EXPECT_EQ(at7, "");
    EXPECT_EQ(at20, at0);
    // The occupations of set_states: 0.9, 0.8, 1.0 up and 0.9, 0.8 down.
    std::istringstream t(at0.substr(head.size()));
    double g1 = 0, r1 = 0, g2 = 0, r2 = 0;
    std::string w;
    // Three words separate the two totals of a spin, and five separate one spin from the next; w
    // discards them.
    t >> g1 >> w >> w >> w >> r1 >> w >> w >> w >> w >> w >> g2 >> w >> w >> w >> r2;
    EXPECT_NEAR(g1, 2.7, 1e-6);
    EXPECT_NEAR(r1, 2.7, 1e-6);
    EXPECT_NEAR(g2, 1.7, 1e-6);
    EXPECT_NEAR(r2, 1.7, 1e-6);
    EXPECT_EQ(loud.rfind(" rhoofr: rmin rmax rnegsum rsum  ", 0), 0u) << loud;
    EXPECT_NE(loud.find(head), std::string::npos);
  }
  std::remove(name.c_str());

  // checkrho_x on a field of known extremes, all above 100: the minimum stays at its start, 100.
  const int n = 50;
  farray<double, 2> f(n, 2);
  // On rank 0 the first column runs from 161 to 210 and the second from 159 down to 110. The rank
  // shifts all values, which tells local results from summed ones.
  for (int s = 1; s <= 2; ++s)
    for (int i = 1; i <= n; ++i) f(i, s) = 160.0 + (s == 2 ? -1.0 : 1.0) * i + mdtab::rank();
  double rmin = 0, rmax = 0, rsum = 0, rnegsum = 0;
  checkrho_x(n, 2, f.view(), rmin, rmax, rsum, rnegsum);
  EXPECT_EQ(rmin, 100.0);
  // The maximum is that of this process alone, hence the rank in the expected value; the sums
  // below run over all processes.
  EXPECT_EQ(rmax, 210.0 + mdtab::rank());
  const int np = world_size();
  // At each i the two columns add up to 320 plus twice the rank. Two processes give 16000 + 16100
  // = 32100, as the formula does.
  EXPECT_NEAR(rsum, 320.0 * n * np + 2.0 * n * (np * (np - 1) / 2), 1e-9);
  EXPECT_EQ(rnegsum, 0.0);
  // Only the first column turns negative, so the negative sum is -25 per process while the second
  // column stays positive.
  for (int i = 1; i <= n; ++i) f(i, 1) = -0.5;
  checkrho_x(n, 2, f.view(), rmin, rmax, rsum, rnegsum);
  EXPECT_NEAR(rnegsum, -0.5 * n * np, 1e-12);
  EXPECT_EQ(rmin, -0.5);
  // An everywhere negative field: rmax stays at its start, 0.
  for (int i = 1; i <= n; ++i) f(i, 2) = -0.25;
  checkrho_x(n, 2, f.view(), rmin, rmax, rsum, rnegsum);
  EXPECT_EQ(rmax, 0.0);

  // dft_total_charge_x: summed over the band group it is half the charge of the full sphere.
  double q = dft_total_charge_x(c.view(), gvecw::ngw, eb::f_bgrp.view(), eb::nbsp_bgrp);
  q = bgrp_sum(q);
  double want = 0.0;
  for (int j = 1; j <= eb::nbsp; ++j) want += eb::f(j);
  // The occupations add up to 2.7 + 1.7 = 4.4, so the expected value is 2.2. It holds because the
  // states were normalised above.
  EXPECT_NEAR(q, 0.5 * want, 1e-12);
}
