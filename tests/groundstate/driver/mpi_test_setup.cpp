// The calculation set-up on a small silicon model built directly in the records the input
// transfer fills: bands and thresholds for the edge cases of occupations, spin and run kind,
// the cut-offs and grids, the symmetry and irreducible k points of diamond silicon against
// spglib, and the fatal refusals. Every process of the run sets up the same model.
#include <gtest/gtest.h>
#include <spglib.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/bp.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace cf = control_flags;
namespace bs = band_set;
namespace kps = kpoint_set;
namespace ncm = noncollin_module;

namespace {

// The model: fcc silicon (alat 10.2 bohr), two atoms, one species of valence 4, 12 Ry with
// ecutrho = 4 ecutwfc, a shifted 4x4x4 grid, fixed occupations, no spin, an "scf" run.
struct model {
  std::string calculation = "scf";
  double tot_charge = 0.0;
  bool smearing = false;
  bool noncolin = false;
  int nbnd = 0;
  double dual = 4.0;
  double conv_thr = 1.0e-6;
  std::array<int, 3> mesh{4, 4, 4}, shift{1, 1, 1};
};

void clear_setup_state() {
  ncm::deallocate_noncol();
  ktetra::tetra.deallocate();
  bp::nx_el.deallocate();
  fft_base::dfft_dense = {};
  fft_base::dffts = {};
  check_para_diag_state::first_call = true;
  check_para_diag_state::distributed = false;
  setup_seam = {};
}

void build(const model& m) {
  clear_setup_state();
  mp_images::mp_init_image(mp_world::run_comm);
  // Run kind.
  cf::scf_run = m.calculation == "scf";
  cf::bands_run = m.calculation == "bands";
  cf::md_run = cf::relax_run = cf::variable_cell = cf::restart_on = cf::gamma_only = false;
  cf::pot_start = fixed_text(cf::scf_run ? "atomic" : "file", 30);
  cf::ethr = 0.0;
  electronic_algorithms::scf_thr = m.conv_thr;
  electronic_algorithms::scf_maxiter = 100;
  electronic_algorithms::diag_kind = 0;
  electronic_algorithms::david_ndim = 2;
  // Cell, atoms and species.
  std::array<double, 6> celldm{10.2, 0, 0, 0, 0, 0};
  farray<double, 2> no_card(3, 3);
  cell_base::cell_base_init(2, celldm, 0, 0, 0, 0, 0, 0, false, no_card.view(), "");
  ions_base::nat = 2;
  ions_base::nsp = 1;
  ions_base::ityp = farray<int, 1>(2);
  ions_base::ityp.fill(1);
  ions_base::tau = farray<double, 2>(3, 2);
  ions_base::tau.fill(0.0);
  for (int i = 1; i <= 3; ++i) ions_base::tau(i, 2) = 0.25;
  ions_base::atm[0] = "Si ";
  uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>(1);
  uspp_param::upf(1).z_valence = 4.0;
  // Occupations and spin.
  bs::smearing_on = m.smearing;
  bs::degauss = m.smearing ? 0.01 : 0.0;
  bs::tetrahedra_on = bs::fixed_occupations = bs::one_atom_occupations = bs::two_fermi = false;
  bs::tot_charge = m.tot_charge;
  bs::tot_magnetization = -1.0;
  bs::nbnd = m.nbnd;
  ncm::noncolin = m.noncolin;
  spin_layout::nspin = m.noncolin ? 4 : 1;
  spin_layout::lsda = false;
  magnetic_settings::lspinorb = false;
  magnetic_settings::i_cons = 0;
  magnetic_settings::starting_magnetization.fill(0.0);
  magnetic_settings::angle1.fill(0.0);
  magnetic_settings::angle2.fill(0.0);
  // Cut-offs, grids, symmetry switches.
  gvecw::ecutwfc = 12.0;
  gvecs::dual = m.dual;
  gvect::ecutrho = m.dual * 12.0;
  run_switches::nr1 = run_switches::nr2 = run_switches::nr3 = 0;
  run_switches::nr1s = run_switches::nr2s = run_switches::nr3s = 0;
  run_switches::nosym = run_switches::noinv = run_switches::lecrpa = false;
  run_switches::skip_reduction = false;
  symm_base::no_t_rev = symm_base::nosym_evc = symm_base::use_all_frac = false;
  symm_base::force_symmorphic = false;
  symm_base::accept_tol = 1.0e-5;
  // k points.
  farray<double, 2> xk(3, 1);
  farray<double, 1> wk(1);
  start_k::init_start_k(m.mesh[0], m.mesh[1], m.mesh[2], m.shift[0], m.shift[1], m.shift[2],
                        "automatic", 0, xk.view(), wk.view());
}

struct SetupTest : testing::Test {
  void TearDown() override { clear_setup_state(); }
};

// The fatal stop of body ("" routine when it returns normally).
template <class F>
fatal_stop_info fatal_of(F&& body) {
  try {
    body();
  } catch (const fatal_stop_error& e) {
    return e.info;
  }
  return {};
}

const std::string metallic = "the system is metallic, specify occupations";

}  // namespace

// Bands, thresholds and warnings for the edge cases of occupations, spin and run kind.
TEST_F(SetupTest, BandsAndThresholdsOfTheEdgeCases) {
  struct band_case {
    const char* name;
    model m;
    int nbnd;           // expected; 0 with a fatal message
    const char* fatal;  // "" when the set-up goes through
    bool warned;        // the metallic warning
    std::optional<double> ethr;
  };
  auto with = [](auto f) {
    model m;
    f(m);
    return m;
  };
  const band_case cases[] = {
      {"8 electrons", model{}, 4, "", false, 1.0e-2},
      {"9 electrons, fixed", with([](model& m) { m.tot_charge = -1.0; }), 5, "", true, {}},
      {"8 electrons, smearing", with([](model& m) { m.smearing = true; }), 8, "", false, {}},
      {"8 electrons, noncollinear", with([](model& m) { m.noncolin = true; }), 8, "", false, {}},
      {"nbnd 3 in scf", with([](model& m) { m.nbnd = 3; }), 0, "too few bands", false, {}},
      {"nbnd 3 in nscf",
       with([](model& m) {
         m.nbnd = 3;
         m.calculation = "nscf";
       }),
       3,
       "",
       false,
       {}},
      {"nscf threshold", with([](model& m) {
         m.calculation = "nscf";
         m.conv_thr = 1.0e-8;
       }),
       4, "", false, 1.25e-10},
      {"nbnd 7 noncollinear scf",
       with([](model& m) {
         m.noncolin = true;
         m.nbnd = 7;
       }),
       0,
       "too few bands",
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.m);
    std::string text;
    fatal_stop_info f;
    {
      capture_unit6 out;
      f = fatal_of(setup);
      text = out.text();
    }
    if (*c.fatal) {
      EXPECT_EQ(f.routine, "setup");
      EXPECT_EQ(f.message, c.fatal);
      EXPECT_EQ(f.code, 1);
      continue;
    }
    ASSERT_EQ(f.message, "");
    EXPECT_EQ(bs::nbnd, c.nbnd);
    if (io_roles.image_io) {
      EXPECT_EQ(text.find(metallic) != std::string::npos, c.warned) << text;
    }
    EXPECT_EQ(kps::nelec, 8.0 - c.m.tot_charge);
    if (c.ethr) {
      EXPECT_DOUBLE_EQ(cf::ethr, *c.ethr);
    }
    if (c.m.calculation == "nscf") {
      EXPECT_EQ(electronic_algorithms::scf_maxiter, 1);
    }
    EXPECT_EQ(electronic_algorithms::nbnd_basis, 2 * bs::nbnd);
    EXPECT_EQ(ncm::npol, c.m.noncolin ? 2 : 1);
    // Noncollinear without spin-orbit is magnetic: four density components, two for gradients.
    EXPECT_EQ(spin_layout::nspin_mag, c.m.noncolin ? 4 : 1);
    EXPECT_EQ(spin_layout::nspin_grad, c.m.noncolin ? 2 : 1);
    EXPECT_EQ(spin_layout::nspin_channels, 1);
  }
}

// Diamond silicon with the shifted 4x4x4 mesh: spglib's 48 operations (on a grid that fits
// their fractional translations) and its irreducible points with their weights (doubled for
// the two spins of an unpolarized run: sum 2); the pool holds them all; the cut-offs in units
// of (2 pi/alat)^2.
TEST_F(SetupTest, DiamondSiliconSymmetryAndKpointsAsSpglib) {
  model m;
  // The automatic grid at 12 Ry holds the sphere (|m1| <= sqrt(gcutm) |a1|, |a1|^2 = 1/2) but
  // not a multiple of 4 points: the 24 operations with a translation of a quarter of a lattice
  // vector do not fit it and are dropped.
  build(m);
  {
    capture_unit6 out;
    setup();
  }
  const int nr = fft_base::dfft_dense.nr1;
  EXPECT_GE(nr, 2 * static_cast<int>(std::sqrt(gvect::gcutm / 2)) + 1);
  EXPECT_NE(nr % 4, 0);
  EXPECT_EQ(symm_base::nsym, 24);
  EXPECT_EQ(symm_base::nsym_na, 24);
  // A 24-point grid from the input holds them all.
  build(m);
  run_switches::nr1 = run_switches::nr2 = run_switches::nr3 = 24;
  {
    capture_unit6 out;
    setup();
  }
  EXPECT_EQ(fft_base::dfft_dense.nr1, 24);
  // spglib on the same cell: lattice vectors as columns, atoms in crystal coordinates.
  double lattice[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lattice[i][j] = cell_base::at(i + 1, j + 1);
  double position[2][3] = {{0, 0, 0}, {0.25, 0.25, 0.25}};  // x_i = b_i . tau
  for (int i = 0; i < 3; ++i) {
    double x = 0;
    for (int c = 1; c <= 3; ++c) x += cell_base::bg(c, i + 1) * 0.25;
    position[1][i] = x;
  }
  int types[2] = {1, 1};
  int rotation[192][3][3];
  double translation[192][3];
  const int nops = spg_get_symmetry(rotation, translation, 192, lattice, position, types, 2, 1e-5);
  ASSERT_EQ(nops, 48);
  EXPECT_EQ(symm_base::nsym, nops);
  EXPECT_EQ(symm_base::nrot, 48);
  EXPECT_TRUE(symm_base::invsym);

  const int n = 64;
  std::vector<int> address(3 * n), map(n);
  const int nir = spg_get_ir_reciprocal_mesh(reinterpret_cast<int(*)[3]>(address.data()),
                                             map.data(), m.mesh.data(), m.shift.data(), 1, lattice,
                                             position, types, 2, 1e-5);
  ASSERT_EQ(nir, 10);
  std::map<std::array<int, 3>, int> cls;
  std::map<int, int> size;
  for (int i = 0; i < n; ++i) {
    std::array<int, 3> a;
    for (int d = 0; d < 3; ++d) a[d] = ((address[3 * i + d] % 4) + 4) % 4;
    cls[a] = map[i];
    ++size[map[i]];
  }
  ASSERT_EQ(kps::nkstot, nir);
  EXPECT_EQ(kps::nks, kps::nkstot);
  std::set<int> seen;
  double sum = 0;
  for (int k = 1; k <= kps::nkstot; ++k) {
    std::array<int, 3> a;
    for (int d = 0; d < 3; ++d) {
      double kc = 0;
      for (int x = 1; x <= 3; ++x) kc += cell_base::at(x, d + 1) * kps::xk(x, k);
      const double g = kc * 4 - m.shift[d] / 2.0;
      ASSERT_NEAR(g, std::round(g), 1e-8) << "point " << k << " off the mesh";
      a[d] = ((static_cast<int>(std::lround(g)) % 4) + 4) % 4;
    }
    const int c = cls.at(a);
    EXPECT_TRUE(seen.insert(c).second) << "two points of one class";
    EXPECT_NEAR(kps::wk(k), 2.0 * size.at(c) / n, 1e-12) << "point " << k;
    EXPECT_EQ(spin_layout::kpoint_spin(k), 1);
    sum += kps::wk(k);
  }
  EXPECT_NEAR(sum, 2.0, 1e-12);

  // Cut-offs in units of (2 pi / alat)^2, one grid for density and wavefunctions.
  const double tpiba2 = std::pow(2 * std::numbers::pi / 10.2, 2);
  EXPECT_NEAR(cell_base::tpiba2, tpiba2, 1e-14);
  EXPECT_NEAR(gvecw::gcut_wave, 12.0 / tpiba2, 1e-12);
  EXPECT_NEAR(gvect::gcutm, 48.0 / tpiba2, 1e-12);
  EXPECT_EQ(gvecs::gcut_smooth, gvect::gcutm);
  EXPECT_FALSE(gvecs::smooth_differs);
  const auto& d = fft_base::dfft_dense;
  const auto& s = fft_base::dffts;
  EXPECT_TRUE(d.nr1 == s.nr1 && d.nr2 == s.nr2 && d.nr3 == s.nr3 && d.nr1x == s.nr1x);
  EXPECT_EQ(ktetra::ntetra, 0);
}

// ecutrho = 8 ecutwfc with norm-conserving species: the warning, two grids, the smooth one at
// 4 ecutwfc and coarser. lecrpa: no reduction of the grid (all 64 points, nrot 1).
TEST_F(SetupTest, TwoGridsAndUnreducedGrid) {
  model m;
  m.dual = 8.0;
  build(m);
  std::string text;
  {
    capture_unit6 out;
    setup();
    text = out.text();
  }
  if (io_roles.image_io) {
    EXPECT_NE(text.find("no reason to have ecutrho>4*ecutwfc"), std::string::npos) << text;
  }
  EXPECT_TRUE(gvecs::smooth_differs);
  EXPECT_NEAR(gvecs::gcut_smooth, 48.0 / cell_base::tpiba2, 1e-12);
  EXPECT_NEAR(gvect::gcutm, 96.0 / cell_base::tpiba2, 1e-12);
  EXPECT_LT(fft_base::dffts.nr1, fft_base::dfft_dense.nr1);

  build(model{});
  run_switches::lecrpa = true;
  {
    capture_unit6 out;
    setup();
  }
  EXPECT_EQ(symm_base::nrot, 1);
  EXPECT_EQ(symm_base::nsym, 1);
  EXPECT_EQ(kps::nkstot, 64);
  double sum = 0;
  for (int k = 1; k <= kps::nkstot; ++k) sum += kps::wk(k);
  EXPECT_NEAR(sum, 2.0, 1e-12);
}

// A "bands" run keeps its listed points, weights normalized to 1 then doubled; the Fermi energy
// comes from the data directory, whose failure stops the run.
TEST_F(SetupTest, BandsRunKeepsListedPoints) {
  model m;
  m.calculation = "bands";
  build(m);
  farray<double, 2> xk(3, 3);
  farray<double, 1> wk(3);
  for (int k = 1; k <= 3; ++k) {
    for (int i = 1; i <= 3; ++i) xk(i, k) = 0.1 * k * i;
    wk(k) = k;
  }
  start_k::init_start_k(0, 0, 0, 0, 0, 0, "tpiba", 3, xk.view(), wk.view());
  std::vector<std::string> modes;
  setup_seam.pw_readfile = [&](std::string_view mode) {
    modes.emplace_back(mode);
    return 0;
  };
  {
    capture_unit6 out;
    setup();
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"reset", "ef"}));
  ASSERT_EQ(kps::nkstot, 3);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(kps::wk(k), 2.0 * k / 6.0, 1e-14);
    EXPECT_NEAR(kps::xk(2, k), 0.2 * k, 1e-14);
  }

  build(m);
  start_k::init_start_k(0, 0, 0, 0, 0, 0, "tpiba", 3, xk.view(), wk.view());
  setup_seam.pw_readfile = [](std::string_view mode) { return mode == "ef" ? 5 : 0; };
  capture_unit6 out;
  const auto f = fatal_of(setup);
  EXPECT_EQ(f.message.rfind("problem reading ef from file ", 0), 0u) << f.message;
  EXPECT_EQ(f.code, 5);
}

// Refusals of the set-up and of the operations it calls for some runs only (the spin-orbit
// average, the DFT+U set-up, the division of the k points over pools).
TEST_F(SetupTest, RefusedCombinations) {
  struct refusal {
    const char* name;
    std::function<void()> prepare;
    const char* routine;
    const char* message;
  };
  const refusal cases[] = {
      {"spin-orbit collinear", [] { magnetic_settings::lspinorb = true; }, "setup",
       "spin orbit requires a non collinear calculation"},
      {"lsda without occupations",
       [] {
         spin_layout::nspin = 2;
         spin_layout::lsda = true;
       },
       "setup", "spin-polarized system, specify occupations"},
      {"nspin off the layout", [] { spin_layout::nspin = 2; }, "setup",
       "nspin should be 1; check iosys"},
      {"free electrons",
       [] {
         ions_base::nat = 0;
         band_set::tot_charge = -4.0;
       },
       "setup", "free electrons: nbnd required in input"},
      {"gamma and noncollinear",
       [] {
         ncm::noncolin = true;
         spin_layout::nspin = 4;
         cf::gamma_only = true;
       },
       "setup", "gamma_only and noncolin not allowed"},
      {"wrong fixed occupations",
       [] {
         band_set::fixed_occupations = true;
         band_set::nbnd = 4;
         band_set::f_inp = farray<double, 2>(4, 1);
         band_set::f_inp.fill(2.0);
         band_set::f_inp(3, 1) = 2.5;
       },
       "setup", "wrong fixed occupations"},
      {"occupations summing wrong",
       [] {
         band_set::fixed_occupations = true;
         band_set::nbnd = 4;
         band_set::f_inp = farray<double, 2>(4, 1);
         band_set::f_inp.fill(1.5);
       },
       "setup", "strange occupations: number of electrons from occupations is wrong."},
      {"ultrasoft spin-orbit pseudopotential in a scalar run",
       [] {
         uspp_param::upf(1).has_so = true;
         uspp_param::upf(1).is_ultrasoft = true;
       },
       "average_pp", "FR-PP please use lspinorb=.true."},
      {"DFT+U without a Hubbard species", [] { ldaU::lda_plus_u = true; }, "init_lda_plus_u",
       "lda_plus_u calculation but Hubbard_l not set"},
      {"too many pools",
       [] {
         mp_pools::npool = 11;  // more pools than the 10 irreducible points
       },
       "divide_et_impera", " some nodes have no k-points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(model{});
    c.prepare();
    capture_unit6 out;
    const auto f = fatal_of(setup);
    EXPECT_EQ(f.routine, c.routine);
    EXPECT_EQ(f.message, c.message);
    ldaU::lda_plus_u = false;
    mp_pools::npool = 1;
    band_set::f_inp.deallocate();
  }
}

// A 1 x 1 diagonalization grid: serial; asked twice, the choice is printed once.
TEST_F(SetupTest, SerialSubspaceDiagonalizationReportedOnce) {
  check_para_diag_state::first_call = true;
  std::string text;
  {
    capture_unit6 out;
    EXPECT_FALSE(check_para_diag(4));
    EXPECT_FALSE(check_para_diag(4));
    text = out.text();
  }
  if (io_roles.image_io) {
    EXPECT_EQ(text,
              "\n     Subspace diagonalization in iterative solution of the eigenvalue problem:\n"
              "     a serial algorithm will be used\n\n");
  }
}
