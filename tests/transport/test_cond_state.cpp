// The small pieces of the conductance state: the per-k-point arrays allocate and free in strict
// alternation (twice in a row, with and without orbitals, in the complex-band mode without right
// lead arrays), form_zk's roots, the orders of unknowns and states, and the projectors of an
// analytic (GTH) species tabulated on its mesh against its reciprocal-space form factors; the
// wavefunction work buffer opened and kept.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "../support/fatal_capture.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "platform/file_units.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/pseudo_types.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "transport/cond_orders.hpp"
#include "transport/cond_state.hpp"
#include "transport/do_cond.hpp"
#include "transport/init_cond.hpp"
#include "transport/radial_tables.hpp"

namespace {

using namespace sorvane;
namespace cs = cond_state;
using cplx = std::complex<double>;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

void basis_of_k() {
  cs::gper.allocate(2, 5), cs::ninsh.allocate(2), cs::gnsh.allocate(2);
  if (cs::lorb) cs::nl_2d.allocate(5), cs::nl_2ds.allocate(5);
}

TEST(CondState, AllocateAndFreeAlternate) {
  noncollin_module::npol = 1;
  cs::ngper = 5, cs::n2d = 4, cs::nrzpl = 3, cs::nrzps = 2, cs::nrzpr = 0;
  struct mode {
    int ikind, norbf, nocrosl, nocrosr;
    bool lorb;
  };
  for (const mode m : {mode{0, 0, 0, 0, false}, mode{1, 6, 2, 2, false}, mode{0, 6, 2, 0, true},
                       mode{2, 4, 1, 0, false}}) {
    cs::ikind = m.ikind, cs::norbf = m.norbf, cs::nocrosl = m.nocrosl, cs::nocrosr = m.nocrosr;
    cs::noinsl = 1, cs::lorb = m.lorb;
    for (int pass = 0; pass < 2; ++pass) {
      basis_of_k();
      cs::allocate_cond();
      EXPECT_EQ(cs::kvall.extent(1), 2 * (cs::n2d + m.nocrosl));
      EXPECT_EQ(cs::kvalr.allocated(), m.ikind != 0);
      EXPECT_EQ(cs::kintl.allocated(), m.nocrosl > 0);
      EXPECT_EQ(cs::intw1.allocated(), m.norbf > 0);
      EXPECT_EQ(cs::psiperr.extent(3), 0);  // a process without slabs of a region
      if (m.lorb) {
        EXPECT_EQ(cs::korbr.extent(1), m.nocrosl);  // ikind 0: the left lead's count
      }
      cs::free_mem();
      EXPECT_FALSE(cs::newbg.allocated());
      EXPECT_FALSE(cs::gper.allocated());
    }
  }
  // Two allocations without a release between them name the array.
  cs::ikind = 0, cs::norbf = 0, cs::lorb = false;
  basis_of_k();
  cs::allocate_cond();
  const auto twice = stop_of([] { cs::allocate_cond(); });
  EXPECT_NE(twice.message.find("newbg"), std::string::npos);
  cs::free_mem();
  const auto unallocated = stop_of([] { cs::free_mem(); });
  EXPECT_NE(unallocated.message.find("not allocated"), std::string::npos);
}

TEST(CondState, LocalSetZeroesTheCounts) {
  int c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  cs::norbf = 9;
  cs::local_set(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  for (int v : c) EXPECT_EQ(v, 0);
  EXPECT_EQ(cs::norbf, 9);
}

// The wavefunction work buffer of the loaded run: the record length of its sizes, records kept in
// the file after the close at either I/O level (in memory, "keep" writes them out).
TEST(CondState, WavefunctionBufferIsKept) {
  namespace fs = std::filesystem;
  const std::string dir = "cond_wfc_buffer/";
  fs::create_directories(dir);
  io_files::prefix = fixed_text("cond", io_files::name_length);
  io_files::proc_suffix = "1";
  io_files::wfc_dir = fixed_text(dir, io_files::name_length);
  kpoint_basis::npwx = 7, band_set::nbnd = 3, noncollin_module::npol = 2;
  const long nword = 7 * 3 * 2;
  for (int level : {0, 1}) {
    SCOPED_TRACE("I/O level " + std::to_string(level));
    control_flags::disk_level = level;
    cs::openfil_cond();
    EXPECT_EQ(work_buffers::wfc.nword, nword);
    std::vector<cplx> rec(nword);
    for (long i = 0; i < nword; ++i) rec[i] = cplx(0.5 * i + level, -1.0 / (i + 1));
    buffers::save_buffer(rec, nword, work_buffers::wfc.unit, 2);
    cs::closefil_cond();
    const std::string file = dir + "cond.wfc1";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(static_cast<long>(fs::file_size(file)), 2 * nword * 16);
    buffers::open_buffer(work_buffers::wfc.unit, "wfc", nword, 1);
    std::vector<cplx> back(nword);
    buffers::get_buffer(back, nword, work_buffers::wfc.unit, 2);
    EXPECT_EQ(back, rec);
    buffers::close_buffer(work_buffers::wfc.unit, "delete");
    EXPECT_FALSE(fs::exists(file));
  }
  noncollin_module::npol = 1;
  control_flags::disk_level = 0;
  fs::remove_all(dir);
}

TEST(CondDriver, FormZk) {
  farray<double, 2> zkr(3, 2);
  farray<cplx, 2> zk(3, 2);
  const double e = 0.5, tpiba = 0.25;
  const double eps[6] = {0.1, 0.5, 0.9, -2.0, 0.5 + 1e-300, 0.3};
  for (int i = 0; i < 6; ++i) zkr.data()[i] = eps[i];
  cond_driver::form_zk(3, 2, zkr, zk, e, tpiba);
  for (int i = 0; i < 6; ++i) {
    const cplx z = zk.data()[i] * tpiba;
    // The root squares back to the argument; real roots are non-negative, imaginary ones positive.
    EXPECT_NEAR(std::abs(z * z - (e - eps[i])), 0.0, 1e-15) << i;
    EXPECT_GE(z.real(), 0.0);
    EXPECT_GE(z.imag(), 0.0);
    EXPECT_TRUE(z.real() == 0.0 || z.imag() == 0.0);
  }
  EXPECT_NEAR(zk(3, 1).imag(), std::sqrt(0.4) / tpiba, 1e-14);
}

TEST(CondOrders, LeadOfTwoSpinors) {
  // n2d 3, two spinor components, 5 orbitals of which 2 cross each end.
  const cond_orders::region_layout r{3, 2, 5, 2};
  EXPECT_EQ(r.noins(), 1);
  EXPECT_EQ(r.order(), 6 + 10);
  EXPECT_EQ(r.ntot(), 3 + 4);
  EXPECT_EQ(r.orbital_unknown(3, 2), 6);
  EXPECT_EQ(r.orbital_column(1, 1), 7);
  EXPECT_EQ(r.orbital_of(6), 3);
  EXPECT_EQ(r.component_of(6), 2);
  EXPECT_EQ(r.last_l(), 4);
  EXPECT_EQ(r.first_i(), 5);
  EXPECT_EQ(r.last_i(), 6);
  EXPECT_EQ(r.first_r(), 7);
  // R_i is the unknown of the image of L_i: orbital 4 (= 1 + 3) with the same component.
  for (int i = 1; i <= r.nc(); ++i) {
    EXPECT_EQ(r.orbital_of(r.r_of(i)), r.orbital_of(i) + r.nocros + r.noins());
    EXPECT_EQ(r.component_of(r.r_of(i)), r.component_of(i));
  }
  EXPECT_EQ(r.left_state(1), 8);
  EXPECT_EQ(r.reflected_row(1), 17);
  EXPECT_EQ(r.transmitted_row(7), 16 + 14);
  EXPECT_EQ(r.plot_rows(), 30);
}

// 4 pi / sqrt(Omega) * integral of beta(r) j_l(q r) r dr on a fine mesh against the analytic form
// factors of the same species (each projector of the Na file, several q).
TEST(CondRadial, GthProjectorsMatchTheirFormFactors) {
  cell_base::omega = 500.0;
  file_units::open_spec spec;
  spec.file = std::string(SORVANE_TEST_DATA) + "/Na.gth";
  spec.status = "old";
  spec.form = "formatted";
  ASSERT_EQ(file_units::open(31, spec), 0);
  pseudo_types::pseudo_upf upf;
  m_gth::gth_p.clear();
  m_gth::readgth(31, 1, upf);
  file_units::close(31);
  ASSERT_EQ(upf.number_of_proj, 3);
  const auto& p = m_gth::gth_p.front();
  const int n = 40000;
  const double rmax = 20.0, h = rmax / n;
  for (int ib = 1; ib <= 3; ++ib) {
    const int l = p.lll(ib);
    for (double q : {0.0, 0.7, 1.9, 3.4}) {
      double s = 0.0;
      for (int i = 1; i <= n; ++i) {
        const double r = (i - 0.5) * h, x = q * r;
        const double j = l == 0 ? (x < 1e-8 ? 1.0 : std::sin(x) / x)
                                : (x < 1e-6 ? x / 3.0 : (std::sin(x) / x - std::cos(x)) / x);
        s += cond_radial::gth_beta(l, p.proj_index(ib), p.r_proj(l), r) * j * r * h;
      }
      s *= 4.0 * std::numbers::pi / std::sqrt(cell_base::omega);
      farray<double, 1> qv(1), vq(1);
      qv(1) = q;
      m_gth::mk_ffnl_gth(1, ib, 1, qv.view(), vq.view());
      EXPECT_NEAR(s, vq(1), 1e-8 * std::abs(vq(1)) + 1e-10) << "projector " << ib << ", q " << q;
    }
  }
  m_gth::gth_p.clear();
}

// The slabs of a cell of length 1 in 10 grid steps: a boundary off the grid becomes a slab
// boundary with slabs of different thickness on its two sides; a boundary beyond the cell stops.
TEST(CondInit, SlabBoundaries) {
  const double bd[5] = {0.0, 0.33, 1.0, 1.0, 1.0};
  int seg[5];
  farray<double, 1> z(11);
  cond_init::slab_boundaries(bd, 10, 1.0, seg, z.view());
  EXPECT_EQ(seg[1], 3);
  EXPECT_EQ(seg[2], 7);
  EXPECT_EQ(seg[3], 0);
  EXPECT_NEAR(z(2), 0.11, 1e-15);
  EXPECT_NEAR(z(4), 0.33, 1e-15);
  EXPECT_NEAR(z(5) - z(4), 0.67 / 7, 1e-15);
  EXPECT_EQ(z(11), 1.0);
  const double beyond[5] = {0.0, 1.5, 1.0, 1.0, 1.0};
  const auto info = stop_of([&] { cond_init::slab_boundaries(beyond, 10, 1.0, seg, z.view()); });
  EXPECT_EQ(info.routine, "in init_cond");
  EXPECT_EQ(info.message, "wrong nrztot");
}

// The sphere of a projector: the outermost mesh point where |beta/r| exceeds 1e-4 of the largest
// signed beta/r; a projector negative where its ratio is largest gets threshold 0 and reaches its
// last non-zero point.
TEST(CondInit, SphereRadius) {
  const int mesh = 2001;
  farray<double, 1> r(mesh), beta(mesh), neg(mesh);
  for (int i = 1; i <= mesh; ++i) {
    r(i) = 0.005 * i;
    beta(i) = r(i) * std::exp(-r(i) * r(i));
    neg(i) = r(i) < 3.0 ? -beta(i) : 0.0;
  }
  // exp(-r^2) = 1e-4 at r = sqrt(ln 1e4); the radius is the mesh point just inside.
  const double rc = std::sqrt(std::log(1.0e4));
  EXPECT_NEAR(cond_init::sphere_radius(mesh, r.view(), beta.view(), 2.0), rc / 2.0, 0.005 / 2.0);
  EXPECT_NEAR(cond_init::sphere_radius(mesh, r.view(), neg.view(), 1.0), 2.995, 1e-12);
}

TEST(CondInit, PotzSplit) {
  farray<cplx, 4> tot(6, 2, 1, 1), part(2, 2, 1, 1);
  for (int k = 1; k <= 6; ++k)
    for (int ixy = 1; ixy <= 2; ++ixy) tot(k, ixy, 1, 1) = cplx(k, ixy);
  farray<double, 1> ztot(7), z(3);
  for (int k = 1; k <= 7; ++k) ztot(k) = 0.1 * (k - 1) * (k - 1);
  cond_init::potz_split(tot, ztot.view(), part, z.view(), 6, 2, 2, 1, 3);
  EXPECT_EQ(part(1, 2, 1, 1), cplx(4, 2));
  EXPECT_EQ(part(2, 1, 1, 1), cplx(5, 1));
  EXPECT_DOUBLE_EQ(z(1), 0.0);
  EXPECT_DOUBLE_EQ(z(3), ztot(6) - ztot(4));
}

}  // namespace
