// dforce_x against the naive full-sphere force -f (1/2 |G|^2 c + (V psi)(G) + sum beta D <beta|c>)
// for every band of every call: V is a potential of three plane waves given in closed form on
// the smooth grid (so V psi is a sum over three neighbours of G), <beta|c> a full-sphere sum,
// D = deeq + dvan. Over odd and even band counts, one and two task groups, one and two spins,
// ensemble weights, no projectors and the ultrasoft species; an odd count zeroes column n + 1
// and gives its force 0.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_parallel.hpp"
#include "md/electrons/electron_forces.hpp"
#include "tests/md/md_electron_setup.hpp"

using namespace mdel;

namespace {

struct dcase {
  std::string name;
  int nup, ndw;  // ndw < 0: one spin
  int ntg;
  bool tensemble;
  bool projectors;  // the ultrasoft species, else hydrogen without projectors
};

// <beta_row | c> over the full sphere: 2 Re sum conj(vkb) c minus the G = 0 term.
farray<double, 2> naive_bec(const erun& r, const farray<cplx, 2>& c, int ncol) {
  const int nkb = std::max(uspp::nkb, 1), ngw = gvecw::ngw;
  farray<double, 2> bec(nkb, std::max(ncol, 1));
  for (int j = 1; j <= ncol; ++j)
    for (int row = 1; row <= uspp::nkb; ++row) {
      double s = 0.0;
      for (int g = 1; g <= ngw; ++g)
        s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(r.vkb(g, row)) * c(g, j)).real();
      bec(row, j) = s;
    }
  MPI_Allreduce(MPI_IN_PLACE, bec.data(), int(bec.size()), MPI_DOUBLE, MPI_SUM,
                mp_bands::bgrp_comm);
  return bec;
}

}  // namespace

TEST(MdDforce, PairsEqualTheNaiveFullSphereForce) {
  int world = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &world);
  const std::vector<dcase> cases = {
      {"odd one spin", 5, -1, 1, false, true},
      {"even two spins", 3, 3, 1, false, true},
      {"odd two spins, mixed pair", 3, 2, 1, false, true},
      {"even ensemble", 4, -1, 1, true, true},
      {"odd no projectors", 3, -1, 1, false, false},
      {"odd two task groups", 5, -1, 2, false, true},
      {"even two spins two task groups", 4, 4, 2, false, true},
      {"ensemble two task groups no projectors", 3, 3, 2, true, false},
  };
  for (const auto& tc : cases) {
    if (tc.ntg > 1 && (world < 2 || world % tc.ntg != 0)) continue;
    SCOPED_TRACE(tc.name);
    setup sp;
    if (tc.projectors)
      sp = {{"Si_us_gauss_tab.upf", "H_gth_tab.upf"}, {2, 1}, 1, tc.ntg};
    else
      sp = {{"H_gth_tab.upf"}, {2}, 1, tc.ntg};
    erun r(sp);
    ensemble_dft::tensemble = tc.tensemble;
    set_states(tc.nup, tc.ndw);
    auto c = make_states();
    const int n = eb::nbsp_bgrp, ngw = gvecw::ngw, nat = ions_base::nat;
    const int nhm = std::max(uspp_param::nh_max, 1);
    uspp::deeq.deallocate();
    uspp::deeq.allocate(nhm, nhm, nat, 2);
    for (int s = 1; s <= 2; ++s)
      for (int a = 1; a <= nat; ++a)
        for (int i = 1; i <= nhm; ++i)
          for (int j = 1; j <= i; ++j)
            uspp::deeq(i, j, a, s) = uspp::deeq(j, i, a, s) =
                0.05 * std::sin(i + 3.0 * j + 7.0 * a + s);
    const farray<double, 2> bec = naive_bec(r, c, eb::nbspx_bgrp);
    const auto& d = fft_base::dffts;
    const bool tg = d.use_tg && d.ntg > 1;
    ASSERT_EQ(tg, tc.ntg > 1);
    farray<double, 2> v = potential_on_grid();
    farray<double, 2> vtg;
    if (tg) {
      vtg.allocate(std::size_t(d.ntg) * d.tg_nnr, 2);
      for (int s = 1; s <= 2; ++s)
        fft_parallel::tg_gather(d, std::span<const double>(&v(1, s), std::size_t(v.extent(1))),
                                std::span<double>(&vtg(1, s), std::size_t(vtg.extent(1))));
    }
    const int ntg = tg ? d.ntg : 1;
    std::vector<cplx> df(std::size_t(ntg) * std::max(ngw, 1)), da(df.size());
    // Full spheres of all columns (the odd count's column n + 1 is made zero by the call).
    double err = 0.0, size = 0.0, err_last = 0.0, col_last = 0.0;
    for (int i = 1; i <= n; i += 2 * ntg) {
      const farray<cplx, 2> c_before = c;
      dforce_x(i, bec.view(), r.vkb.view(), c.view(), df, da, tg ? vtg.view() : v.view(),
               eb::ispin_bgrp.view(), eb::f_bgrp.view(), n, eb::nspin);
      const int s1 = eb::ispin_bgrp(i), s2 = i < n ? eb::ispin_bgrp(i + 1) : s1;
      for (int k = 0; k < ntg; ++k) {
        const int j = i + 2 * k;
        if (j > n) continue;
        for (int b = 0; b < 2; ++b) {
          const int jb = j + b;
          const bool beyond = jb > n;
          const sphere full = full_sphere(&c_before(1, jb));
          const double fw = tc.tensemble ? 1.0 : (beyond ? 0.0 : eb::f_bgrp(jb));
          const double fu = tc.tensemble ? 1.0 : (beyond ? 0.0 : eb::f_bgrp(jb));
          const int s = b == 0 ? s1 : s2;
          std::vector<double> dbec(std::max(uspp::nkb, 1), 0.0);
          for (int is = 1; is <= ions_base::nsp; ++is)
            for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia)
              for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
                for (int jv = 1; jv <= uspp_param::nh(is); ++jv)
                  dbec[cp_uspp::proj_row(is, iv, ia) - 1] +=
                      (uspp::deeq(iv, jv, cp_uspp::atom_of(is, ia), s) +
                       cp_uspp::dvan(iv, jv, is)) *
                      (beyond ? 0.0 : bec(cp_uspp::proj_row(is, jv, ia), jb));
          for (int g = 1; g <= ngw; ++g) {
            const int m1 = gvect::mill(1, g), m2 = gvect::mill(2, g), m3 = gvect::mill(3, g);
            const cplx cg = beyond ? cplx(0.0) : at(full, m1, m2, m3);
            cplx nl = 0.0;
            for (int row = 1; row <= uspp::nkb; ++row) nl += r.vkb(g, row) * dbec[row - 1];
            const cplx want = -fw * (0.5 * cell_base::tpiba2 * gvect::gg(g) * cg +
                                     (beyond ? cplx(0.0) : v_psi(full, s, m1, m2, m3))) -
                              fu * nl;
            const cplx got = (b == 0 ? df : da)[std::size_t(k) * ngw + g - 1];
            err = std::max(err, std::abs(got - want));
            size = std::max(size, std::abs(want));
            if (beyond) err_last = std::max(err_last, std::abs(got));
          }
          if (beyond)
            for (int g = 1; g <= ngw; ++g) col_last = std::max(col_last, std::abs(c(g, jb)));
        }
      }
    }
    err = group_max(err);
    size = group_max(size);
    EXPECT_LT(err, 1e-12 * std::max(size, 1.0)) << "largest force " << size;
    EXPECT_GT(size, 1e-3);
    if (n % 2 == 1) {
      EXPECT_EQ(group_max(col_last), 0.0);
      EXPECT_LT(group_max(err_last), 1e-14);
    }
    uspp::deeq.deallocate();
    ensemble_dft::tensemble = false;
  }
}
