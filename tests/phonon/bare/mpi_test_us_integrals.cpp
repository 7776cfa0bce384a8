// The ultrasoft integrals at q = 0 of the ultrasoft silicon fixture (two atoms, a
// norm-conserving species between them) over 1, 2 and 4 processes, against the augmentation
// integrals of newdq as functions of the atomic positions:
//   - newdq with a constant potential change c gives int3 = c qq, Hermitian in the projector pair;
//   - int1 and int4 of dvanqq (a real potential of a few plane waves as the self-consistent
//     potential) are the first and second central differences of the newdq integrals of that
//     potential in the position of the atom;
//   - int2 (a local potential of the norm-conserving species) is the first difference in the
//     position of the atom that carries the local potential, int5 minus the second;
//   - the spinor forms: set_int12_nc(1) then (0) restores the plain form; with magnetization the
//     forms equal the Pauli-matrix sums of the four components; a species without spin-orbit in a
//     spin-orbit run fills only the spin-diagonal entries 1 and 4 of int2_so.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "phonon/bare/us_phonon.hpp"
#include "phonon/driver/phcom.hpp"
#include "platform/file_units.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

constexpr double pi = std::numbers::pi;
const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors fcc = {{{-0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}, {-0.5, 0.5, 0.0}}};
constexpr double alat = 10.2, ecutwfc = 15.0, ecutrho = 60.0;
constexpr int nat = 3;
const cplx I(0.0, 1.0);

void set_counts_and_allocate() {
  using namespace uspp_param;
  const int ntyp = ions_base::nsp;
  nh_max = nbeta_max = 0;
  l_max_beta = -1;
  for (int nt = 1; nt <= ntyp; ++nt) {
    nh(nt) = 0;
    for (int nb = 1; nb <= upf(nt).number_of_proj; ++nb) {
      nh(nt) += 2 * upf(nt).lll(nb) + 1;
      l_max_beta = std::max(l_max_beta, upf(nt).lll(nb));
    }
    nh_max = std::max(nh_max, nh(nt));
    nbeta_max = std::max(nbeta_max, upf(nt).number_of_proj);
  }
  lmaxq = 2 * l_max_beta + 1;
  uspp::deallocate_uspp();
  uspp::indv.allocate(nh_max, ntyp);
  uspp::nhtol.allocate(nh_max, ntyp);
  uspp::nhtolm.allocate(nh_max, ntyp);
  uspp::nhtoj.allocate(nh_max, ntyp);
  uspp::ijtoh.allocate(nh_max, nh_max, ntyp);
  uspp::indv_ijkb0.allocate(ions_base::nat);
  uspp::qq.allocate(nh_max, nh_max, ntyp);
  uspp::dvan.allocate(nh_max, nh_max, ntyp);
  spin_orbit::fcoef.deallocate();
  interpolation_tables::allocate_tables(ecutwfc, ecutrho / cell_base::tpiba2, 1.0);
}

void phases() {
  const auto& d = grid::d();
  farray<cplx, 2> strf(std::max(gvect::ngm, 1), 2);
  struc_fact(nat, ions_base::tau.view(), 2, ions_base::ityp.view(), gvect::ngm, gvect::g.view(),
             cell_base::bg.view(), d.nr1, d.nr2, d.nr3, strf.view(), gvect::eigts1.view(),
             gvect::eigts2.view(), gvect::eigts3.view());
}

// A real periodic function: a few cosines of reciprocal-lattice vectors.
double wave_sum(const vec3& p) {
  const int m[3][3] = {{1, 0, 0}, {-1, 1, 0}, {1, 1, -1}};
  const double a[3] = {0.3, -0.2, 0.15}, ph[3] = {0.4, 1.1, -0.7};
  double v = 0.05;
  for (int t = 0; t < 3; ++t) {
    double k = 0;
    for (int c = 1; c <= 3; ++c)
      k += (m[t][0] * cell_base::bg(c, 1) + m[t][1] * cell_base::bg(c, 2) +
            m[t][2] * cell_base::bg(c, 3)) *
           cell_base::tpiba * p[c - 1];
    v += a[t] * std::cos(k + ph[t]);
  }
  return v;
}

struct UsIntegrals : testing::Test {
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(world);
    use_functional("PZ");
    funct::dft = "not set";
    funct::dft_defined = false;
    io_files::pseudo_dir = fixed_text(std::string(SORVANE_TEST_DATA) + "/pseudo/", 256);
    io_files::pseudo_dir_saved = std::string(256, ' ');
    io_files::species_file[0] = fixed_text("Si_us_pz.UPF", 256);
    io_files::species_file[1] = fixed_text("Si_nc_pz.UPF", 256);
    read_pseudo_mod::printout_flag = false;
    cell_base::alat = alat;
    gr = std::make_unique<grid>(alat, fcc, ecutrho, false, world);
    mp_bands::bgrp_comm = world;
    ions_base::nsp = 2;
    read_pseudo_mod::readpp("none", false);
    ions_base::nat = nat;
    ions_base::ityp.allocate(nat);
    ions_base::tau.allocate(3, nat);
    const int ityp[nat] = {1, 2, 1};
    const double tau[nat][3] = {{0.02, -0.03, 0.01}, {0.6, 0.1, 0.2}, {0.27, 0.24, 0.26}};
    for (int na = 1; na <= nat; ++na) {
      ions_base::ityp(na) = ityp[na - 1];
      for (int c = 1; c <= 3; ++c) ions_base::tau(c, na) = tau[na - 1][c - 1];
    }
    qpoint::xq = {0, 0, 0};
    qpoint::lgamma = true;
    interpolation_tables::qnorm = 0.0;
    set_counts_and_allocate();
    init_us_1();
    const auto& d = grid::d();
    gvect::eigts1.allocate({-d.nr1, d.nr1}, nat);
    gvect::eigts2.allocate({-d.nr2, d.nr2}, nat);
    gvect::eigts3.allocate({-d.nr3, d.nr3}, nat);
    phases();
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    qpoint::eigqts.allocate(nat);
    qpoint::eigqts.fill(cplx(1.0));
    nhm = uspp_param::nh_max;
    const int nhm2 = nhm * (nhm + 1) / 2;
    phus::int1.allocate(nhm, nhm, 3, nat, 1);
    phus::int2.allocate(nhm, nhm, 3, nat, nat);
    phus::int4.allocate(nhm2, 3, 3, nat, 1);
    phus::int5.allocate(nhm2, 3, 3, nat, nat);
    phus::int3.allocate(nhm, nhm, nat, 1, 1);
    eqv::vlocq.allocate(std::max(gvect::ngm, 1), 2);
    local_potential::vltot.allocate(std::max(d.nnr, 1));
    scf_state::v.r_space.allocate(std::max(d.nnr, 1), 1);
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    file_units::close(read_pseudo_mod::pseudo_unit);
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    io_files::species_file.fill(fixed_text("UPF", 256));
    interpolation_tables::deallocate_tables();
    uspp::deallocate_uspp();
    uspp_param::upf.deallocate();
    for (auto* a :
         {&phus::int1, &phus::int2, &phus::int4, &phus::int5, &phus::int3, &phus::int1_nc})
      a->deallocate();
    phus::int2_so.deallocate();
    eqv::vlocq.deallocate();
    local_potential::vltot.deallocate();
    scf_state::v.r_space.deallocate();
    qpoint::eigqts.deallocate();
    gvect::eigts1.deallocate();
    gvect::eigts2.deallocate();
    gvect::eigts3.deallocate();
    ions_base::nat = ions_base::nsp = 0;
    ions_base::ityp.deallocate();
    ions_base::tau.deallocate();
    qpoint::xq = {0, 0, 0};
    qpoint::lgamma = false;
    noncollin_module::noncolin = noncollin_module::lspinorb = noncollin_module::domag = false;
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    gr.reset();
    use_functional("PZ");
  }

  // int3 of newdq for the potential change dv with atom `na` moved by (dx (bohr) along c).
  farray<cplx, 5> int3_moved(const farray<cplx, 3>& dv, int na, int c, double dx) {
    const double saved = ions_base::tau(c, na);
    ions_base::tau(c, na) = saved + dx / alat;
    phases();
    newdq(dv.view(), 1);
    ions_base::tau(c, na) = saved;
    phases();
    return phus::int3;
  }
  // int3 with two displacements of atom na.
  farray<cplx, 5> int3_moved2(const farray<cplx, 3>& dv, int na, int c1, double d1, int c2,
                              double d2) {
    const double s1 = ions_base::tau(c1, na);
    ions_base::tau(c1, na) += d1 / alat;
    const double s2 = ions_base::tau(c2, na);
    ions_base::tau(c2, na) += d2 / alat;
    phases();
    newdq(dv.view(), 1);
    ions_base::tau(c2, na) = s2;
    ions_base::tau(c1, na) = s1;
    phases();
    return phus::int3;
  }

  std::unique_ptr<grid> gr;
  int nhm = 0;
};

}  // namespace

TEST_F(UsIntegrals, ConstantPotentialChangeGivesTheAugmentationCharges) {
  const cplx c(0.37, -0.21);
  farray<cplx, 3> dv(grid::nnr(), 1, 1);
  for (int r = 1; r <= grid::npoints(); ++r) dv(r, 1, 1) = c;
  newdq(dv.view(), 1);
  double worst = 0, herm = 0, scale = 0;
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    const bool us = uspp_param::upf(nt).is_ultrasoft;
    for (int ih = 1; ih <= nhm; ++ih)
      for (int jh = 1; jh <= nhm; ++jh) {
        const bool in = us && ih <= uspp_param::nh(nt) && jh <= uspp_param::nh(nt);
        const cplx want = in ? c * uspp::qq(ih, jh, nt) : cplx{};
        worst = std::max(worst, std::abs(phus::int3(ih, jh, na, 1, 1) - want));
        scale = std::max(scale, std::abs(want));
        // Hermitian for a Hermitian (here constant, complex) perturbation c: int3(c) =
        // c qq with qq real symmetric, so int3(ih, jh) = int3(jh, ih).
        herm =
            std::max(herm, std::abs(phus::int3(ih, jh, na, 1, 1) - phus::int3(jh, ih, na, 1, 1)));
      }
  }
  EXPECT_GT(scale, 1e-3);
  EXPECT_LT(worst, 1e-9 * scale);
  EXPECT_LT(herm, 1e-12 * scale);
}

TEST_F(UsIntegrals, GradientIntegralsAreDerivativesOfTheAugmentationIntegrals) {
  // The self-consistent potential: real plane waves; vltot and the local potentials zero.
  farray<double, 1> v = grid::field(wave_sum);
  farray<cplx, 3> dv(grid::nnr(), 1, 1);
  for (int r = 1; r <= grid::nnr(); ++r) {
    scf_state::v.r_space(r, 1) = v(r);
    local_potential::vltot(r) = 0;
    dv(r, 1, 1) = v(r);
  }
  eqv::vlocq.fill(0.0);
  dvanqq();
  const double h = 1e-3;
  double w1 = 0, s1 = 0, w4 = 0, s4 = 0;
  for (int na : {1, 3}) {
    const int nh = uspp_param::nh(1);
    for (int a = 1; a <= 3; ++a) {
      const auto p = int3_moved(dv, na, a, h), m = int3_moved(dv, na, a, -h);
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = 1; jh <= nh; ++jh) {
          const cplx fd = (p(ih, jh, na, 1, 1) - m(ih, jh, na, 1, 1)) / (2 * h);
          w1 = std::max(w1, std::abs(phus::int1(ih, jh, a, na, 1) - fd));
          s1 = std::max(s1, std::abs(fd));
        }
      for (int b = 1; b <= 3; ++b) {
        const auto pp = int3_moved2(dv, na, a, h, b, h), pm = int3_moved2(dv, na, a, h, b, -h);
        const auto mp = int3_moved2(dv, na, a, -h, b, h), mm = int3_moved2(dv, na, a, -h, b, -h);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            const cplx fd = (pp(ih, jh, na, 1, 1) - pm(ih, jh, na, 1, 1) - mp(ih, jh, na, 1, 1) +
                             mm(ih, jh, na, 1, 1)) /
                            (4 * h * h);
            const int p = uspp::ijtoh(ih, jh, 1);
            w4 = std::max(w4, std::abs(phus::int4(p, a, b, na, 1) - fd));
            s4 = std::max(s4, std::abs(fd));
          }
      }
    }
  }
  EXPECT_GT(s1, 1e-3);
  EXPECT_GT(s4, 1e-3);
  EXPECT_LT(w1, 1e-5 * s1);
  EXPECT_LT(w4, 1e-3 * s4);
  // No local potential: int2 and int5 vanish.
  double z = 0;
  for (std::size_t k = 0; k < phus::int2.size(); ++k)
    z = std::max(z, std::abs(phus::int2.data()[k]));
  EXPECT_EQ(z, 0.0);
}

TEST_F(UsIntegrals, LocalPotentialIntegralsAreDerivativesInTheDisplacedAtom) {
  // vlocq of the norm-conserving species (atom 2): a smooth function of |G|; the potential of
  // atom 2 on the grid is sum_G vloc(G) exp(-i G.tau_2) exp(i G.r).
  scf_state::v.r_space.fill(0.0);
  local_potential::vltot.fill(0.0);
  eqv::vlocq.fill(0.0);
  for (int ig = 1; ig <= gvect::ngm; ++ig) eqv::vlocq(ig, 2) = std::exp(-0.3 * gvect::gg(ig));
  dvanqq();
  const auto& d = grid::d();
  auto potential_of_atom2 = [&](farray<cplx, 3>& dv) {
    std::vector<cplx> psic(static_cast<std::size_t>(d.nnr));
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      psic[gvect::nl(ig) - 1] = eqv::vlocq(ig, 2) * gvect::eigts1(gvect::mill(1, ig), 2) *
                                gvect::eigts2(gvect::mill(2, ig), 2) *
                                gvect::eigts3(gvect::mill(3, ig), 2);
    invfft_x("Dense", std::span<cplx>(psic.data(), psic.size()), d);
    for (int r = 1; r <= d.nnr; ++r) dv(r, 1, 1) = psic[r - 1];
  };
  const double h = 1e-3;
  double w2 = 0, s2 = 0, w5 = 0, s5 = 0;
  farray<cplx, 3> dv(grid::nnr(), 1, 1);
  auto moved = [&](int a, double da, int b, double db) {
    const double sa = ions_base::tau(a, 2);
    ions_base::tau(a, 2) += da / alat;
    const double sb = ions_base::tau(b, 2);
    ions_base::tau(b, 2) += db / alat;
    phases();
    potential_of_atom2(dv);
    ions_base::tau(b, 2) = sb;
    ions_base::tau(a, 2) = sa;
    phases();
    newdq(dv.view(), 1);
    return phus::int3;
  };
  const int nh = uspp_param::nh(1);
  for (int a = 1; a <= 3; ++a) {
    const auto p = moved(a, h, a, 0), m = moved(a, -h, a, 0);
    for (int nb : {1, 3})
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = 1; jh <= nh; ++jh) {
          const cplx fd = (p(ih, jh, nb, 1, 1) - m(ih, jh, nb, 1, 1)) / (2 * h);
          w2 = std::max(w2, std::abs(phus::int2(ih, jh, a, 2, nb) - fd));
          s2 = std::max(s2, std::abs(fd));
        }
    for (int b = 1; b <= 3; ++b) {
      const auto pp = moved(a, h, b, h), pm = moved(a, h, b, -h);
      const auto mp = moved(a, -h, b, h), mm = moved(a, -h, b, -h);
      for (int nb : {1, 3})
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            const cplx fd = (pp(ih, jh, nb, 1, 1) - pm(ih, jh, nb, 1, 1) - mp(ih, jh, nb, 1, 1) +
                             mm(ih, jh, nb, 1, 1)) /
                            (4 * h * h);
            // int5 is the mixed derivative in the two positions: minus the second derivative
            // in the position of the local potential (the pair moved rigidly changes nothing),
            // on the conjugate side.
            const cplx got = -std::conj(phus::int5(uspp::ijtoh(ih, jh, 1), a, b, 2, nb));
            w5 = std::max(w5, std::abs(got - fd));
            s5 = std::max(s5, std::abs(fd));
          }
    }
  }
  EXPECT_GT(s2, 1e-4);
  EXPECT_GT(s5, 1e-4);
  EXPECT_LT(w2, 1e-5 * s2);
  EXPECT_LT(w5, 1e-3 * s5);
}

TEST_F(UsIntegrals, SpinorFormsOfTheGradientIntegrals) {
  // int1 with four components, filled with random numbers; the transforms are local.
  spin_layout::nspin = spin_layout::nspin_mag = 4;
  noncollin_module::noncolin = true;
  phus::int1.deallocate();
  phus::int1.allocate(nhm, nhm, 3, nat, 4);
  phus::int1_nc.allocate(nhm, nhm, 3, nat, 4);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::size_t k = 0; k < phus::int1.size(); ++k) phus::int1.data()[k] = cplx(u(rng), u(rng));
  for (std::size_t k = 0; k < phus::int2.size(); ++k) phus::int2.data()[k] = cplx(u(rng), u(rng));
  // Pauli matrices: sigma_k(is, js), k = 1..3.
  const cplx sig[3][2][2] = {{{0, 1}, {1, 0}}, {{0, -I}, {I, 0}}, {{1, 0}, {0, -1}}};
  for (bool domag : {false, true}) {
    noncollin_module::domag = domag;
    set_int12_nc(0);
    double worst = 0;
    for (int na : {1, 3})
      for (int ipol = 1; ipol <= 3; ++ipol)
        for (int ih = 1; ih <= uspp_param::nh(1); ++ih)
          for (int jh = 1; jh <= uspp_param::nh(1); ++jh)
            for (int is = 0; is < 2; ++is)
              for (int js = 0; js < 2; ++js) {
                cplx want = is == js ? phus::int1(ih, jh, ipol, na, 1) : cplx{};
                if (domag)
                  for (int k = 0; k < 3; ++k)
                    want += sig[k][is][js] * phus::int1(ih, jh, ipol, na, k + 2);
                worst = std::max(worst,
                                 std::abs(phus::int1_nc(ih, jh, ipol, na, 2 * is + js + 1) - want));
              }
    EXPECT_LT(worst, 1e-14) << "domag " << domag;
    // The conjugated form, then the plain one again.
    const farray<cplx, 5> plain = phus::int1_nc;
    set_int12_nc(1);
    double conj_err = 0;
    if (!domag)
      for (std::size_t k = 0; k < plain.size(); ++k)
        conj_err =
            std::max(conj_err, std::abs(phus::int1_nc.data()[k] - std::conj(plain.data()[k])));
    EXPECT_LT(conj_err, 1e-15);
    set_int12_nc(0);
    double back = 0;
    for (std::size_t k = 0; k < plain.size(); ++k)
      back = std::max(back, std::abs(phus::int1_nc.data()[k] - plain.data()[k]));
    EXPECT_EQ(back, 0.0);
  }
  // A spin-orbit run whose ultrasoft species has no spin-orbit data: int2_so only on the
  // spin-diagonal pairs, equal to int2 there.
  noncollin_module::lspinorb = true;
  noncollin_module::domag = false;
  phus::int2_so.allocate(nhm, nhm, 3, nat, nat, 4);
  phus::int2_so.fill(cplx(9.0));
  set_int12_nc(0);
  double diag = 0, off = 0;
  for (int na : {1, 3})
    for (int nb = 1; nb <= nat; ++nb)
      for (int ipol = 1; ipol <= 3; ++ipol)
        for (int ih = 1; ih <= uspp_param::nh(1); ++ih)
          for (int jh = 1; jh <= uspp_param::nh(1); ++jh) {
            for (int sp : {1, 4})
              diag = std::max(diag, std::abs(phus::int2_so(ih, jh, ipol, nb, na, sp) -
                                             phus::int2(ih, jh, ipol, nb, na)));
            for (int sp : {2, 3})
              off = std::max(off, std::abs(phus::int2_so(ih, jh, ipol, nb, na, sp)));
          }
  EXPECT_EQ(diag, 0.0);
  EXPECT_EQ(off, 0.0);
  // The entries of the norm-conserving atom are cleared.
  double nc_atom = 0;
  for (int nb = 1; nb <= nat; ++nb)
    for (int sp = 1; sp <= 4; ++sp)
      nc_atom = std::max(nc_atom, std::abs(phus::int2_so(1, 1, 1, nb, 2, sp)));
  EXPECT_EQ(nc_atom, 0.0);
}
