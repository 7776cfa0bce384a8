// The exact-exchange rows of dforce_x: with an exchange term W_j(r) = A_j 2 cos(b1 . r) for
// every state j, the force of band j changes by -f_j A_j at the Miller indices (1, 0, 0) and
// (-1, 0, 0) and nowhere else. Without task groups exx_potential holds W_j in column j on the
// process's planes; with more tasks than states on two task groups it is what
// exx_potential_of_copies makes of each copy's W on the whole grid (the copies summed), read by
// the task-group transforms in the columns of each pass of 2 x ntg bands.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_parallel.hpp"
#include "md/electrons/electron_forces.hpp"
#include "md/exx/exx_kernel.hpp"
#include "md/exx/exx_module.hpp"
#include "md/exx/exx_pair_list.hpp"
#include "tests/md/md_electron_setup.hpp"
#include "xc/funct.hpp"

using namespace mdel;

namespace {

namespace xm = sorvane::exx_module;
namespace xl = sorvane::exx_pair_list;

double amplitude(int j) { return 0.07 + 0.03 * j; }

// W_j at grid point (i1, i2, i3), from 1.
double exchange_term(int j, int i1, const fft_types::fft_dlay_descriptor& d) {
  return amplitude(j) * 2.0 * std::cos(2.0 * pi * double(i1 - 1) / d.nr1);
}

TEST(MdDforceExx, ExchangeRowsOnOneAndTwoTaskGroups) {
  int world = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &world);
  for (int ntg : {1, 2}) {
    if (ntg > 1 && (world < 2 || world % ntg != 0)) continue;
    // Without task groups the states outnumber the tasks; with them, the tasks the states.
    for (int nst :
         ntg == 1 ? std::vector<int>{std::max(world, 3)} : std::vector<int>{1, world - 1}) {
      SCOPED_TRACE("task groups " + std::to_string(ntg) + ", states " + std::to_string(nst));
      setup sp{{"H_gth_tab.upf"}, {2}, 1, ntg};
      erun r(sp);
      set_states(nst, -1);
      auto c = make_states();
      const auto& d = fft_base::dffts;
      const bool tg = d.use_tg && d.ntg > 1;
      ASSERT_EQ(tg, ntg > 1);
      const int n = eb::nbsp_bgrp, ngw = gvecw::ngw, me = d.my_rank;
      uspp::deeq.deallocate();
      uspp::deeq.allocate(1, 1, std::max(ions_base::nat, 1), 2);
      farray<double, 2> bec(1, std::max(eb::nbspx_bgrp, 1));
      farray<double, 2> v = potential_on_grid(), vtg;
      if (tg) {
        vtg.allocate(std::size_t(d.ntg) * d.tg_nnr, 2);
        for (int s = 1; s <= 2; ++s)
          fft_parallel::tg_gather(d, std::span<const double>(&v(1, s), std::size_t(v.extent(1))),
                                  std::span<double>(&vtg(1, s), std::size_t(vtg.extent(1))));
      }
      // The exchange terms where dforce_x reads them, and the copies of each state.
      std::vector<int> copies(nst + 2, 1);
      auto fill_exchange = [&](bool on) {
        if (!tg) {
          const long plane = long(d.nr1x) * d.nr2x;
          xm::exx_potential.deallocate();
          xm::exx_potential.allocate(std::max<long>(plane * d.my_npp, 1), nst);
          if (on)
            for (int j = 1; j <= nst; ++j)
              for (int k = 1; k <= d.my_npp; ++k)
                for (int i2 = 1; i2 <= d.nr2; ++i2)
                  for (int i1 = 1; i1 <= d.nr1; ++i1)
                    xm::exx_potential(i1 + (i2 - 1) * d.nr1x + (k - 1) * plane, j) =
                        exchange_term(j, i1, d);
          return;
        }
        std::vector<int> planes(world);
        for (int p = 0; p < world; ++p) planes[p] = d.npp(p + 1);
        xm::exx_finalize();
        xm::distribute_orbitals(nst, d.nr1, d.nr2, planes);
        std::fill(copies.begin(), copies.end(), 0);
        for (int p = 0; p < world; ++p) ++copies[xl::state_of_copy(p, nst)];
        const int mine = xl::state_of_copy(me, nst);
        farray<double, 2> vpsil(long(d.nr1) * d.nr2 * d.nr3, 1);
        if (on)
          for (long t = 1; t <= vpsil.extent(1); ++t)
            vpsil(t, 1) = exchange_term(mine, int((t - 1) % d.nr1) + 1, d);
        const xl::wave_slab slab = xl::wave_slab_of(me);
        xm::exx_potential.deallocate();
        xm::exx_potential.allocate(std::max({1, d.nnr, d.nr1x * d.nr2x * slab.planes}),
                                   std::max(world / ntg, 2));
        sorvane::exx_kernel::exx_potential_of_copies(vpsil, nst);
      };
      funct::ishybrid = true;
      funct::exx_started = true;
      const int step = 2 * (tg ? d.ntg : 1);
      std::vector<farray<cplx, 2>> forces;  // df, da of every call, without and with W
      for (bool on : {false, true}) {
        fill_exchange(on);
        farray<cplx, 2> f(std::max(ngw, 1), std::max(n + 1, 2));
        std::vector<cplx> df(std::size_t(step / 2) * std::max(ngw, 1)), da(df.size());
        for (int i = 1; i <= n; i += step) {
          dforce_x(i, bec.view(), r.vkb.view(), c.view(), df, da, tg ? vtg.view() : v.view(),
                   eb::ispin_bgrp.view(), eb::f_bgrp.view(), n, eb::nspin);
          for (int k = 0; k < step / 2; ++k)
            for (int b = 0; b < 2; ++b) {
              const int j = i + 2 * k + b;
              if (j > n) continue;
              for (int g = 1; g <= ngw; ++g)
                f(g, j) = (b == 0 ? df : da)[std::size_t(k) * ngw + g - 1];
            }
        }
        forces.push_back(f);
      }
      funct::ishybrid = false;
      funct::exx_started = false;
      double err = 0.0, size = 0.0;
      for (int j = 1; j <= n; ++j)
        for (int g = 1; g <= ngw; ++g) {
          const bool k1 =
              std::abs(gvect::mill(1, g)) == 1 && gvect::mill(2, g) == 0 && gvect::mill(3, g) == 0;
          const cplx want = k1 ? -eb::f_bgrp(j) * copies[j] * amplitude(j) : cplx(0.0);
          const cplx got = forces[1](g, j) - forces[0](g, j);
          err = std::max(err, std::abs(got - want));
          size = std::max(size, std::abs(want));
        }
      EXPECT_LT(group_max(err), 1e-11);
      EXPECT_GT(group_max(size), 1e-2);
      xm::exx_finalize();
    }
  }
}

}  // namespace
