// The orbitals of exact exchange in real space (exx_psi): each task's states on the whole grid
// against the direct Fourier sum over the full sphere of their coefficients, for an even and an
// odd number of states (the last one transformed with a zero partner), on 1 to 4 processes; with
// more tasks than states, on two task groups where the processes allow them, every task's copy
// of its state, and the way back (exx_potential_of_copies): the products of the copies of a
// state summed in the column and on the planes where the wave transform of the electron forces
// leaves that state.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <utility>

#include "fft/fft_entry.hpp"
#include "md/exx/exx_kernel.hpp"
#include "md/exx/exx_module.hpp"
#include "md/exx/exx_pair_list.hpp"
#include "md/geometry/grid_packing.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/md/md_electron_setup.hpp"

namespace {

namespace xm = sorvane::exx_module;
namespace xl = sorvane::exx_pair_list;
namespace xk = sorvane::exx_kernel;
using namespace sorvane;
using cplx = std::complex<double>;

constexpr double tpi = 2.0 * std::numbers::pi;

// The layout of the test cell over the world with ntg task groups; the states' coefficients.
struct psi_case {
  int ntg = 1;
  std::unique_ptr<mdel::tg_basis> b;
  explicit psi_case(int ntg_) : ntg(ntg_) {
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    MPI_Comm_size(MPI_COMM_WORLD, &mp_bands::nproc_bgrp);
    mdtab::set_cell(mdtab::cubic());
    const auto l = basistest::lattice_of({{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}});
    const double gcutm = mdtab::ecutrho / cell_base::tpiba2;
    b = std::make_unique<mdel::tg_basis>(l, gcutm, MPI_COMM_WORLD, ntg);
    const double gcutw = mdtab::ecutwfc / cell_base::tpiba2;
    gvecw::ngw = 0;
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      if (gvect::gg(ig) <= gcutw + 1e-8) ++gvecw::ngw;
  }
  farray<cplx, 2> states(int nst) const {
    farray<cplx, 2> c(std::max(gvecw::ngw, 1), nst + 1);
    for (int j = 1; j <= nst; ++j)
      for (int g = 1; g <= gvecw::ngw; ++g)
        c(g, j) = mdel::coefficient(j, gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g),
                                    gvect::gg(g));
    return c;
  }
  void distribute(int nst) const {
    const auto& d = fft_base::dffts;
    std::vector<int> planes(mp_images::nproc_image);
    for (int p = 0; p < mp_images::nproc_image; ++p) planes[p] = d.npp(p + 1);
    xm::exx_finalize();
    xm::distribute_orbitals(nst, d.nr1, d.nr2, planes);
  }
};

// The largest difference between column col of psi and the Fourier sum of state s (every 13th
// point), and the largest value, over the world.
std::pair<double, double> against_fourier_sum(const farray<cplx, 2>& c, int s,
                                              const farray<double, 2>& psi, int col, bool mine) {
  const auto& d = fft_base::dffts;
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  const auto sphere = mdel::full_sphere(&c(1, s));  // collective
  double worst = 0.0, biggest = 0.0;
  if (mine)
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
  return {mdel::group_max(worst), mdel::group_max(biggest)};
}

TEST(ExxPsi, OrbitalsOnTheWholeGrid) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  psi_case pc(1);
  const int me = mp_images::image_rank;
  for (int nst : {4, 5}) {
    SCOPED_TRACE("states " + std::to_string(nst));
    const auto c = pc.states(nst);
    pc.distribute(nst);
    farray<double, 2> psi;
    xl::exx_psi(std::as_const(c).view(), psi, nst);
    for (int s = 1; s <= nst; ++s) {
      const bool mine = xm::rk_of_obtl[s - 1] == me;
      const auto [worst, biggest] =
          against_fourier_sum(c, s, psi, mine ? xm::lindex_of_obtl[s - 1] : 1, mine);
      EXPECT_LT(worst, 1e-10 * std::max(1.0, biggest)) << "state " << s;
      EXPECT_GT(biggest, 1e-3);
    }
  }
  xm::exx_finalize();
  set_fatal_stop_handler({});
}

// More tasks than states: every task holds its copy's state, and the products of the copies come
// back summed where dforce_x reads them.
TEST(ExxPsi, CopiesOfTheStatesAndTheWayBack) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  int world = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &world);
  if (world < 2) GTEST_SKIP() << "needs more tasks than states";
  for (int ntg : {1, 2}) {
    if (world % ntg != 0) continue;
    SCOPED_TRACE("task groups " + std::to_string(ntg));
    psi_case pc(ntg);
    const auto& d = fft_base::dffts;
    ASSERT_EQ(xl::wave_groups(), ntg);
    const int nproc = mp_images::nproc_image, me = mp_images::image_rank;
    for (int nst = 1; nst < nproc; ++nst) {
      SCOPED_TRACE("states " + std::to_string(nst));
      auto c = pc.states(nst);
      pc.distribute(nst);
      farray<double, 2> psi;
      xl::exx_psi(std::as_const(c).view(), psi, nst);
      for (int s = 1; s <= nst; ++s) {
        const auto [worst, biggest] =
            against_fourier_sum(c, s, psi, 1, xl::state_of_copy(me, nst) == s);
        EXPECT_LT(worst, 1e-10 * std::max(1.0, biggest)) << "state " << s;
      }
      // The way back: the orbitals themselves as the products.
      const int passes = (nst + 2 * ntg - 1) / (2 * ntg);
      const xl::wave_slab mine = xl::wave_slab_of(me);
      xm::exx_potential.deallocate();
      xm::exx_potential.allocate(std::max({1, d.nnr, d.nr1x * d.nr2x * mine.planes}),
                                 std::max(nproc / ntg, 2 * passes));
      xk::exx_potential_of_copies(psi, nst);
      std::vector<int> copies(nst + 2, 0);
      for (int p = 0; p < nproc; ++p) ++copies[xl::state_of_copy(p, nst)];
      // The wave transforms of the electron forces: slot k of pass m carries the bands
      // 2 ntg m + 2k + 1 (real part) and + 2 (imaginary part).
      const int slot_len = ntg > 1 ? d.tg_nnr : d.nnr;
      std::vector<cplx> work(std::size_t(ntg) * slot_len);
      double worst = 0.0;
      for (int m = 0; m < passes; ++m) {
        std::fill(work.begin(), work.end(), cplx{});
        for (int k = 0; k < ntg; ++k) {
          const int j = 2 * ntg * m + 2 * k + 1;
          if (j > nst) continue;
          if (j == nst)
            for (int g = 1; g <= gvecw::ngw; ++g) c(g, j + 1) = 0.0;
          c2psi(std::span<cplx>(work.data() + std::size_t(k) * slot_len, slot_len), slot_len,
                std::span<const cplx>(&c(1, j), gvecw::ngw),
                std::span<const cplx>(&c(1, j + 1), gvecw::ngw), gvecw::ngw, 2);
        }
        invfft_x("Wave", work, d);
        const int j = 2 * ntg * m + 2 * xl::wave_slot(me) + 1;
        for (int z = 0; z < mine.planes; ++z)
          for (int y = 0; y < d.nr2; ++y)
            for (int x = 0; x < d.nr1; ++x) {
              const long r = x + long(y) * d.nr1x + long(z) * d.nr1x * d.nr2x;
              const cplx w = work[r];
              worst = std::max(
                  worst, std::abs(xm::exx_potential(r + 1, 2 * m + 1) - copies[j] * w.real()));
              worst = std::max(
                  worst, std::abs(xm::exx_potential(r + 1, 2 * m + 2) - copies[j + 1] * w.imag()));
            }
      }
      EXPECT_LT(mdel::group_max(worst), 1e-10);
    }
  }
  xm::exx_finalize();
  set_fatal_stop_handler({});
}

}  // namespace
