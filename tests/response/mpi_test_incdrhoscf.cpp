// The response density of one k point on the Hamiltonian model over 1, 2 and 4 processes:
// the smooth part against 2 w / omega sum conj(psi) dpsi of bands evaluated by explicit
// plane-wave sums, with and without task groups (occupied bands not a multiple of the group),
// its spinor form (charge and magnetization); with dpsi = psi the density integrates to
// 2 w sum of the band norms; the projection products against explicit projections; nothing
// from a k point without occupied bands or from a run without ultrasoft species; the spinor
// products turned into charge and magnetization (also through the spin-orbit form).
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "pseudo/spin_orbit.hpp"
#include "response/incdrhoscf.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "tests/response/response_density_support.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

struct case_options {
  bool noncolin = false, domag = false, ultrasoft = true;
  int ntg = 1, nocc = 3;
  bool same_bands = false;  // dpsi = psi
};

// A subset of the grid points (every process evaluates the same ones).
std::vector<std::array<int, 3>> sample_points() {
  const auto& d = fft_base::dffts;
  std::vector<std::array<int, 3>> p;
  for (int k = 0; k < d.nr3; k += 2)
    for (int j = 0; j < d.nr2; j += 3)
      for (int i = 0; i < d.nr1; i += 3) p.push_back({i, j, k});
  return p;
}

class Incdrhoscf : public ::testing::Test {
 protected:
  void TearDown() override {
    mp_bands::ntask_groups = 1;
    rdtest::unload();
  }

  // Runs incdrhoscf (or the spinor form) on a fresh model; checks the density on the sample
  // points and the projection products.
  void check(const case_options& c) {
    hamtest::model_options o;
    o.comm = world;
    o.noncolin = c.noncolin;
    o.domag = c.domag;
    o.ultrasoft = c.ultrasoft;
    o.ntg = c.ntg;
    const int nb = 4;
    rdtest::load(o, nb, c.nocc);
    mp_bands::ntask_groups = c.ntg;
    const auto& d = fft_base::dffts;
    if (c.ntg > 1) ASSERT_EQ(d.ntg, c.ntg);
    const auto& evc = wavefunctions_module::evc;
    const farray<cplx, 2> dpsi = c.same_bands ? evc : hamtest::make_bands(nb, 11);
    const int nat = ions_base::nat, nhm = uspp_param::nh_max, npair = nhm * (nhm + 1) / 2;
    const int ndc = c.domag ? 4 : 1;
    const double w = 0.37;
    const cplx marker(0.25, -0.5);  // prefilled: every operation adds
    farray<cplx, 2> drho(d.nnr, ndc);
    drho.fill(marker);
    farray<cplx, 2> dbecsum(npair, nat);
    farray<cplx, 4> dbecsum_nc(nhm, nhm, nat, 4);
    dbecsum.fill(marker);
    dbecsum_nc.fill(marker);
    if (c.noncolin)
      incdrhoscf_nc(drho.view(), w, 1, dbecsum_nc.view(), dpsi.view());
    else
      incdrhoscf(drho.column(1), w, 1, dbecsum.view(), dpsi.view());

    // The density on the sample points.
    const auto pts = sample_points();
    const int npol = c.noncolin ? 2 : 1;
    std::vector<std::vector<cplx>> want(ndc, std::vector<cplx>(pts.size(), 0.0));
    const double wgt = 2 * w / cell_base::omega;
    for (int b = 1; b <= c.nocc; ++b) {
      std::vector<std::vector<cplx>> p(npol), dp(npol);
      for (int s = 0; s < npol; ++s) {
        p[s] = rdtest::band_values(evc, b, s, pts, world);
        dp[s] = rdtest::band_values(dpsi, b, s, pts, world);
      }
      for (std::size_t x = 0; x < pts.size(); ++x) {
        auto cc = [&](int a, int bb) { return std::conj(p[a][x]) * dp[bb][x]; };
        if (!c.noncolin) {
          want[0][x] += wgt * cc(0, 0);
          continue;
        }
        want[0][x] += wgt * (cc(0, 0) + cc(1, 1));
        if (c.domag) {
          want[1][x] += wgt * (cc(0, 1) + cc(1, 0));
          want[2][x] += wgt * cplx(0, -1) * (cc(0, 1) - cc(1, 0));
          want[3][x] += wgt * (cc(0, 0) - cc(1, 1));
        }
      }
    }
    std::vector<std::vector<cplx>> got;
    for (int s = 1; s <= ndc; ++s) got.push_back(rdtest::gather(&drho(1, s), world));
    double worst = 0, scale = 0;
    for (int s = 0; s < ndc; ++s)
      for (std::size_t x = 0; x < pts.size(); ++x) {
        const auto& q = pts[x];
        const cplx g = got[s][q[0] + std::size_t(d.nr1) * (q[1] + std::size_t(d.nr2) * q[2])];
        // Every process added the marker once to its own points.
        worst = std::max(worst, std::abs(g - marker - want[s][x]));
        scale = std::max(scale, std::abs(want[s][x]));
      }
    EXPECT_LT(worst, 1e-12 * std::max(scale, 1.0));
    if (c.nocc > 0) EXPECT_GT(scale, 1e-3);
    if (c.noncolin && !c.domag) EXPECT_EQ(drho.extent(2), 1);

    // dpsi = psi: the density is real and integrates to 2 w sum of the band norms.
    if (c.same_bands) {
      double integral = 0, imag = 0, norms = 0;
      for (int r = 1; r <= d.plane_size * d.my_npp; ++r) {
        integral += (drho(r, 1) - marker).real();
        imag = std::max(imag, std::abs((drho(r, 1) - marker).imag()));
      }
      for (int b = 1; b <= c.nocc; ++b)
        for (int g = 1; g <= kpoint_basis::npw; ++g)
          for (int s = 0; s < npol; ++s) norms += std::norm(evc(g + s * kpoint_basis::npwx, b));
      MPI_Allreduce(MPI_IN_PLACE, &integral, 1, MPI_DOUBLE, MPI_SUM, world);
      MPI_Allreduce(MPI_IN_PLACE, &norms, 1, MPI_DOUBLE, MPI_SUM, world);
      integral *= cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
      EXPECT_NEAR(integral, 2 * w * norms, 1e-11 * std::max(norms, 1.0));
      EXPECT_LT(max_over_world(imag), 1e-13);
    }

    // Projection products: this process's share of the bands, summed over the band group.
    MPI_Allreduce(MPI_IN_PLACE, dbecsum.data(), static_cast<int>(dbecsum.size()),
                  MPI_C_DOUBLE_COMPLEX, MPI_SUM, world);
    MPI_Allreduce(MPI_IN_PLACE, dbecsum_nc.data(), static_cast<int>(dbecsum_nc.size()),
                  MPI_C_DOUBLE_COMPLEX, MPI_SUM, world);
    const double nproc = world_size();
    double bworst = 0, bscale = 0;
    for (int na = 1; na <= nat; ++na) {
      const int nt = ions_base::ityp(na), off = uspp::indv_ijkb0(na), nh = uspp_param::nh(nt);
      const bool us = uspp_param::upf(nt).is_ultrasoft && uspp::okvan;
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = 1; jh <= nh; ++jh)
          for (int is = 0; is < npol; ++is)
            for (int js = 0; js < npol; ++js) {
              cplx sum = 0;
              if (us)
                for (int b = 1; b <= c.nocc; ++b)
                  sum += w * std::conj(rdtest::projection(evc, off + ih, b, is, world)) *
                         rdtest::projection(dpsi, off + jh, b, js, world);
              if (c.noncolin) {
                const cplx g = dbecsum_nc(ih, jh, na, is * 2 + js + 1) - nproc * marker;
                bworst = std::max(bworst, std::abs(g - sum));
              } else if (jh >= ih) {
                cplx total = sum;
                if (jh > ih && us)
                  for (int b = 1; b <= c.nocc; ++b)
                    total += w * std::conj(rdtest::projection(evc, off + jh, b, 0, world)) *
                             rdtest::projection(dpsi, off + ih, b, 0, world);
                const cplx g = dbecsum(uspp::ijtoh(ih, jh, nt), na) - nproc * marker;
                bworst = std::max(bworst, std::abs(g - total));
              }
              bscale = std::max(bscale, std::abs(sum));
            }
      // Atoms of norm-conserving species keep their entries.
      if (!c.noncolin && !us)
        for (int p = 1; p <= npair; ++p)
          bworst = std::max(bworst, std::abs(dbecsum(p, na) - nproc * marker));
    }
    EXPECT_LT(bworst, 1e-11 * std::max(bscale, 1.0));
    if (c.ultrasoft && c.nocc > 0) EXPECT_GT(bscale, 1e-3);
  }
};

}  // namespace

TEST_F(Incdrhoscf, CollinearAgainstExplicitSums) {
  for (bool same : {false, true}) {
    SCOPED_TRACE(same ? "dpsi = psi" : "dpsi of other bands");
    check({.same_bands = same});
    rdtest::unload();
  }
}

TEST_F(Incdrhoscf, TaskGroupsGiveTheSameDensity) {
  if (world_size() % 2 != 0) GTEST_SKIP() << "two task groups need an even number of processes";
  for (int nocc : {3, 4}) {
    SCOPED_TRACE(nocc);
    check({.ntg = 2, .nocc = nocc});
    rdtest::unload();
    check({.noncolin = true, .domag = true, .ntg = 2, .nocc = nocc});
    rdtest::unload();
  }
}

TEST_F(Incdrhoscf, SpinorsAgainstExplicitSums) {
  for (bool domag : {false, true})
    for (bool same : {false, true}) {
      SCOPED_TRACE(std::string(domag ? "magnetic" : "nonmagnetic") + (same ? " dpsi = psi" : ""));
      check({.noncolin = true, .domag = domag, .same_bands = same});
      rdtest::unload();
    }
}

TEST_F(Incdrhoscf, NothingFromEmptyKPointsOrWithoutUltrasoftSpecies) {
  check({.nocc = 0});
  rdtest::unload();
  check({.noncolin = true, .domag = true, .nocc = 0});
  rdtest::unload();
  // Without ultrasoft species the projection routines do not even start their timers.
  init_clocks(true);
  check({.ultrasoft = false});
  rdtest::unload();
  check({.noncolin = true, .ultrasoft = false});
  for (int n = 1; n <= clocks::timer_count; ++n)
    EXPECT_EQ(clocks::timer_name(n).find("addusdbec"), std::string::npos);
  bool density_timer = false;
  for (int n = 1; n <= clocks::timer_count; ++n)
    density_timer = density_timer || clocks::timer_name(n).find("incdrhoscf") == 0;
  EXPECT_TRUE(density_timer);
}

// The spinor products of incdrhoscf_nc turned into charge and magnetization: the same
// combinations of the projections as the density takes of the bands, both orders of a pair in
// one packed entry; norm-conserving atoms and, without magnetization, components 2..4 keep
// their values; a second call adds again; the spin-orbit form with unit coefficients agrees.
TEST_F(Incdrhoscf, SpinorProductsToChargeAndMagnetization) {
  for (bool domag : {false, true}) {
    SCOPED_TRACE(domag ? "magnetic" : "nonmagnetic");
    hamtest::model_options o;
    o.comm = world;
    o.noncolin = true;
    o.domag = domag;
    rdtest::load(o, 4, 3);
    const auto& evc = wavefunctions_module::evc;
    const farray<cplx, 2> dpsi = hamtest::make_bands(4, 11);
    const int nat = ions_base::nat, nhm = uspp_param::nh_max, npair = nhm * (nhm + 1) / 2;
    const double w = 0.61;
    farray<cplx, 2> drho(fft_base::dffts.nnr, domag ? 4 : 1);
    farray<cplx, 5> nc(nhm, nhm, nat, 4, 1);
    incdrhoscf_nc(drho.view(), w, 1, fview<cplx, 4>(nc.data(), nhm, nhm, nat, 4), dpsi.view());
    MPI_Allreduce(MPI_IN_PLACE, nc.data(), static_cast<int>(nc.size()), MPI_C_DOUBLE_COMPLEX,
                  MPI_SUM, world);
    const cplx marker(0.5, 0.25);
    farray<cplx, 4> dbecsum(npair, nat, 4, 1);
    dbecsum.fill(marker);
    set_dbecsum_nc(nc.view(), dbecsum.view(), 1);
    double worst = 0, scale = 0;
    for (int na = 1; na <= nat; ++na) {
      const int nt = ions_base::ityp(na), off = uspp::indv_ijkb0(na), nh = uspp_param::nh(nt);
      const bool us = uspp_param::upf(nt).is_ultrasoft;
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          cplx want[4] = {0, 0, 0, 0};
          for (int order = 0; order < (jh == ih ? 1 : 2); ++order) {
            const int i = off + (order == 0 ? ih : jh), j = off + (order == 0 ? jh : ih);
            for (int b = 1; b <= 3 && us; ++b) {
              auto c = [&](int a, int bb) {
                return w * std::conj(rdtest::projection(evc, i, b, a, world)) *
                       rdtest::projection(dpsi, j, b, bb, world);
              };
              want[0] += c(0, 0) + c(1, 1);
              want[1] += c(0, 1) + c(1, 0);
              want[2] += cplx(0, -1) * (c(0, 1) - c(1, 0));
              want[3] += c(0, 0) - c(1, 1);
            }
          }
          const int p = uspp::ijtoh(ih, jh, nt);
          for (int s = 0; s < 4; ++s) {
            const cplx expect = marker + (s == 0 || domag ? want[s] : cplx(0.0));
            worst = std::max(worst, std::abs(dbecsum(p, na, s + 1, 1) - expect));
            scale = std::max(scale, std::abs(want[s]));
          }
        }
    }
    EXPECT_LT(worst, 1e-12 * std::max(scale, 1.0));
    EXPECT_GT(scale, 1e-3);

    // A second call adds the same again.
    const farray<cplx, 4> once = dbecsum;
    set_dbecsum_nc(nc.view(), dbecsum.view(), 1);
    double twice = 0;
    for (std::size_t k = 0; k < once.size(); ++k)
      twice =
          std::max(twice, std::abs(dbecsum.data()[k] - marker - 2.0 * (once.data()[k] - marker)));
    EXPECT_LT(twice, 1e-13 * std::max(scale, 1.0));

    // The ultrasoft species with spin-orbit data and fcoef(ih, kh, a, b) = delta delta.
    uspp_param::upf(2).has_so = true;
    uspp::nhtoj.allocate(nhm, 2);
    spin_orbit::fcoef.allocate(nhm, nhm, 2, 2, 2);
    for (int ih = 1; ih <= nhm; ++ih)
      for (int a = 1; a <= 2; ++a) spin_orbit::fcoef(ih, ih, a, a, 2) = 1.0;
    farray<cplx, 4> so(npair, nat, 4, 1);
    so.fill(marker);
    set_dbecsum_nc(nc.view(), so.view(), 1);
    double diff = 0;
    for (std::size_t k = 0; k < so.size(); ++k)
      diff = std::max(diff, std::abs(so.data()[k] - once.data()[k]));
    EXPECT_LT(diff, 1e-13 * std::max(scale, 1.0));
    uspp_param::upf(2).has_so = false;
    uspp::nhtoj.deallocate();
    spin_orbit::fcoef.deallocate();
    rdtest::unload();
  }
}

// At q != 0 the first-order bands live on the plane waves of k+q: a list in another order and
// shorter than that of k (the bands at k stay on theirs).
TEST_F(Incdrhoscf, FirstOrderBandsOnThePlaneWavesOfKPlusQ) {
  hamtest::model_options o;
  o.comm = world;
  o.ultrasoft = false;
  rdtest::load(o, 4, 3);
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nkq = std::max(npw - 3, 0);
  eqv::igkq_storage.allocate(npwx);
  for (int j = 1; j <= nkq; ++j) eqv::igkq_storage(j) = kpoint_basis::igk(npw + 1 - j);
  eqv::igkq = &eqv::igkq_storage;
  eqv::npw_kq = nkq;
  farray<cplx, 2> dpsi(npwx, 4);
  for (int b = 1; b <= 4; ++b)
    for (int j = 1; j <= nkq; ++j) {
      const int ng = eqv::igkq_storage(j);
      dpsi(j, b) = hamtest::coefficient(
          {gvect::mill(1, ng), gvect::mill(2, ng), gvect::mill(3, ng)}, b + 20, 0);
    }
  const auto& d = fft_base::dffts;
  farray<cplx, 1> drho(d.nnr);
  farray<cplx, 2> dbecsum(1, 1);
  const double w = 0.45;
  incdrhoscf(drho.view(), w, 1, dbecsum.view(), dpsi.view());
  const auto pts = sample_points();
  std::vector<cplx> want(pts.size(), 0.0);
  for (int b = 1; b <= 3; ++b) {
    const auto p = rdtest::band_values(wavefunctions_module::evc, b, 0, pts, world);
    const auto dp = rdtest::band_values(dpsi, b, 0, pts, world, &eqv::igkq_storage, nkq);
    for (std::size_t x = 0; x < pts.size(); ++x)
      want[x] += 2 * w / cell_base::omega * std::conj(p[x]) * dp[x];
  }
  const auto got = rdtest::gather(drho.data(), world);
  double worst = 0, scale = 0;
  for (std::size_t x = 0; x < pts.size(); ++x) {
    const auto& q = pts[x];
    worst = std::max(
        worst,
        std::abs(got[q[0] + std::size_t(d.nr1) * (q[1] + std::size_t(d.nr2) * q[2])] - want[x]));
    scale = std::max(scale, std::abs(want[x]));
  }
  EXPECT_LT(worst, 1e-12 * std::max(scale, 1.0));
  EXPECT_GT(scale, 1e-3);
  eqv::igkq_storage.deallocate();
}
