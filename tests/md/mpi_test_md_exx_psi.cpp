// The orbitals of exact exchange in real space (exx_psi): each task's states on the whole grid
// against the direct Fourier sum over the full sphere of their coefficients, for an even and an
// odd number of states (the last one transformed with a zero partner), on 1 to 3 processes; the
// refusal of more tasks than states.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <utility>

#include "md/exx_module.hpp"
#include "md/exx_pair_list.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/md/md_electron_setup.hpp"

namespace {

namespace xm = sorvane::exx_module;
namespace xl = sorvane::exx_pair_list;
using namespace sorvane;
using cplx = std::complex<double>;

TEST(ExxPsi, OrbitalsOnTheWholeGrid) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  MPI_Comm_size(MPI_COMM_WORLD, &mp_bands::nproc_bgrp);
  mdtab::set_cell(mdtab::cubic());
  const auto l = basistest::lattice_of({{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}});
  const double gcutm = mdtab::ecutrho / cell_base::tpiba2;
  mdel::tg_basis b(l, gcutm, MPI_COMM_WORLD, 1);
  const double gcutw = mdtab::ecutwfc / cell_base::tpiba2;
  gvecw::ngw = 0;
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    if (gvect::gg(ig) <= gcutw + 1e-8) ++gvecw::ngw;
  const auto& d = fft_base::dffts;
  const int nproc = mp_images::nproc_image, me = mp_images::image_rank;
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  std::vector<int> planes(nproc);
  for (int p = 0; p < nproc; ++p) planes[p] = d.npp(p + 1);
  constexpr double tpi = 2.0 * std::numbers::pi;
  for (int nst : {4, 5}) {
    SCOPED_TRACE("states " + std::to_string(nst));
    farray<cplx, 2> c(std::max(gvecw::ngw, 1), nst);
    for (int j = 1; j <= nst; ++j)
      for (int g = 1; g <= gvecw::ngw; ++g)
        c(g, j) = mdel::coefficient(j, gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g),
                                    gvect::gg(g));
    xm::exx_finalize();
    xm::distribute_orbitals(nst, nr1, nr2, planes);
    farray<double, 2> psi;
    xl::exx_psi(std::as_const(c).view(), psi, nst);
    double worst = 0.0, biggest = 0.0;
    for (int s = 1; s <= nst; ++s) {
      const auto sphere = mdel::full_sphere(&c(1, s));  // collective
      if (xm::rk_of_obtl[s - 1] != me) continue;
      const int col = xm::lindex_of_obtl[s - 1];
      // Every 13th grid point against the Fourier sum.
      for (long t = 1; t <= long(nr1) * nr2 * nr3; t += 13) {
        const long i = (t - 1) % nr1, j = ((t - 1) / nr1) % nr2, k = (t - 1) / (long(nr1) * nr2);
        double v = 0.0;
        for (const auto& [m, cg] : sphere) {
          const double ph =
              tpi * (double(m[0]) * i / nr1 + double(m[1]) * j / nr2 + double(m[2]) * k / nr3);
          v += cg.real() * std::cos(ph) - cg.imag() * std::sin(ph);
        }
        worst = std::max(worst, std::abs(psi(t, col) - v));
        biggest = std::max(biggest, std::abs(v));
      }
    }
    EXPECT_LT(mdel::group_max(worst), 1e-10 * std::max(1.0, mdel::group_max(biggest)));
    EXPECT_GT(mdel::group_max(biggest), 1e-3);
  }
  if (nproc > 1) {
    farray<cplx, 2> c(std::max(gvecw::ngw, 1), 1);
    xm::distribute_orbitals(1, nr1, nr2, planes);
    farray<double, 2> psi;
    try {
      xl::exx_psi(std::as_const(c).view(), psi, 1);
      ADD_FAILURE() << "more tasks than states returned";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.message, "exx_psi: not yet available");
    }
  }
  xm::exx_finalize();
  set_fatal_stop_handler({});
}

}  // namespace
