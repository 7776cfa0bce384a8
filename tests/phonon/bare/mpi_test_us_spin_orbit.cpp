// The spin-orbit projection sums of a noncollinear ultrasoft phonon run (compute_becsum_ph and
// compute_alphasum with transform_becsum_so / transform_alphasum_so), over 1, 2 and 4 processes:
// the fully relativistic ultrasoft platinum fixture (spin-orbit data, split j channels) and the
// ultrasoft silicon fixture (no spin-orbit data) in one spin-orbit run, random projections of two
// k points. The truth is computed directly from the band projections: the projections rotated to
// the (l, m) basis, c(ih, s) = sum fcoef(ih, lh, s, s2) b(lh, s2) (c = b for silicon), give for any
// symmetric pair function M(ih, jh) (an augmentation charge) the charge and the three
// magnetization components sum_n w sum_{ih, jh} M(ih, jh) Re c*(ih, s) sigma_k(s, s') c(jh, s'),
// which the packed sums must reproduce as sum_{ih <= jh} M(ih, jh) becsum(ijh, k); alphasum the
// same with c*_alpha sigma c_beta + c*_beta sigma c_alpha. Without magnetization components 2..4
// stay zero.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <random>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "phonon/bare/us_phonon.hpp"
#include "phonon/bare/us_spin_orbit.hpp"
#include "phonon/driver/phcom.hpp"
#include "platform/file_units.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/same_lj.hpp"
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

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors fcc = {{{-0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}, {-0.5, 0.5, 0.0}}};
constexpr double alat = 7.4, ecutwfc = 15.0, ecutrho = 60.0;
constexpr int nat = 3, nbnd = 3, nksq = 2;
const cplx I(0.0, 1.0);

struct UsSpinOrbit : testing::Test {
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(world);
    use_functional("PZ");
    funct::dft = "not set";
    funct::dft_defined = false;
    noncollin_module::noncolin = noncollin_module::lspinorb = true;
    noncollin_module::npol = 2;
    spin_layout::nspin = spin_layout::nspin_mag = 4;
    io_files::pseudo_dir = fixed_text(std::string(SORVANE_TEST_DATA) + "/pseudo/", 256);
    io_files::pseudo_dir_saved = std::string(256, ' ');
    io_files::species_file[0] = fixed_text("Pt_rel_us_pz.UPF", 256);
    io_files::species_file[1] = fixed_text("Si_us_pz.UPF", 256);
    read_pseudo_mod::printout_flag = false;
    cell_base::alat = alat;
    gr = std::make_unique<grid>(alat, fcc, ecutrho, false, world);
    mp_bands::bgrp_comm = world;
    ions_base::nsp = 2;
    read_pseudo_mod::readpp("none", false);
    ions_base::nat = nat;
    ions_base::ityp.allocate(nat);
    ions_base::tau.allocate(3, nat);
    const int ityp[nat] = {2, 1, 1};
    const double tau[nat][3] = {{0.0, 0.0, 0.0}, {0.25, 0.25, 0.25}, {0.5, 0.1, 0.3}};
    for (int na = 1; na <= nat; ++na) {
      ions_base::ityp(na) = ityp[na - 1];
      for (int c = 1; c <= 3; ++c) ions_base::tau(c, na) = tau[na - 1][c - 1];
    }
    allocate_tables();
    init_us_1();
    nhm = uspp_param::nh_max;
    nhm2 = nhm * (nhm + 1) / 2;
    nkb = 0;
    for (int na = 1; na <= nat; ++na) nkb += uspp_param::nh(ions_base::ityp(na));
    uspp::nkb = nkb;
    uspp::becsum.allocate(nhm2, nat, 4);
    phus::becsum_nc.allocate(nhm2, nat, 2, 2);
    phus::alphasum.allocate(nhm2, 3, nat, 4);
    phus::alphasum_nc.allocate(nhm2, 3, nat, 2, 2);
    // Two k points of the pool, random projections and weights, every band occupied.
    qpoint::nksq = nksq;
    qpoint::ikks.allocate(nksq);
    for (int ik = 1; ik <= nksq; ++ik) qpoint::ikks(ik) = ik;
    band_set::nbnd = nbnd;
    band_set::wg.allocate(nbnd, nksq);
    control_lr::nbnd_occ.fill(nbnd);
    phus::becp1.allocate(nksq);
    phus::alphap.allocate(3, nksq);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int ik = 1; ik <= nksq; ++ik) {
      for (int n = 1; n <= nbnd; ++n) band_set::wg(n, ik) = 0.3 + 0.2 * n + 0.1 * ik;
      becmod::allocate_bec_type(nkb, nbnd, phus::becp1(ik));
      for (int ipol = 1; ipol <= 3; ++ipol)
        becmod::allocate_bec_type(nkb, nbnd, phus::alphap(ipol, ik));
      for (auto* b :
           {&phus::becp1(ik), &phus::alphap(1, ik), &phus::alphap(2, ik), &phus::alphap(3, ik)})
        for (std::size_t k = 0; k < b->nc.size(); ++k) b->nc.data()[k] = cplx(u(rng), u(rng));
    }
    // A random symmetric pair function per species.
    pair_fn.allocate(nhm, nhm, 2);
    for (int nt = 1; nt <= 2; ++nt)
      for (int ih = 1; ih <= nhm; ++ih)
        for (int jh = ih; jh <= nhm; ++jh) pair_fn(ih, jh, nt) = pair_fn(jh, ih, nt) = u(rng);
  }

  void allocate_tables() {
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
    uspp::qq_so.allocate(nh_max, nh_max, 4, ntyp);
    uspp::dvan_so.allocate(nh_max, nh_max, 4, ntyp);
    spin_orbit::fcoef.deallocate();
    spin_orbit::fcoef.allocate(nh_max, nh_max, 2, 2, ntyp);
    interpolation_tables::qnorm = 0.0;
    interpolation_tables::allocate_tables(ecutwfc, ecutrho / cell_base::tpiba2, 1.0);
  }

  void TearDown() override {
    set_fatal_stop_handler({});
    file_units::close(read_pseudo_mod::pseudo_unit);
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    io_files::species_file.fill(fixed_text("UPF", 256));
    interpolation_tables::deallocate_tables();
    for (int ik = 1; ik <= nksq; ++ik) {
      becmod::deallocate_bec_type(phus::becp1(ik));
      for (int ipol = 1; ipol <= 3; ++ipol) becmod::deallocate_bec_type(phus::alphap(ipol, ik));
    }
    phus::becp1.deallocate();
    phus::alphap.deallocate();
    uspp::becsum.deallocate();
    phus::becsum_nc.deallocate();
    phus::alphasum.deallocate();
    phus::alphasum_nc.deallocate();
    uspp::deallocate_uspp();
    spin_orbit::fcoef.deallocate();
    uspp_param::upf.deallocate();
    qpoint::ikks.deallocate();
    band_set::wg.deallocate();
    qpoint::nksq = 0;
    ions_base::nat = ions_base::nsp = 0;
    ions_base::ityp.deallocate();
    ions_base::tau.deallocate();
    noncollin_module::noncolin = noncollin_module::lspinorb = noncollin_module::domag = false;
    noncollin_module::npol = 1;
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    gr.reset();
    use_functional("PZ");
  }

  // c(ih, s) of the projections x (band n, atom na) in the (l, m) basis.
  cplx rotated(const becmod::bec_type& x, int na, int ih, int s, int n) const {
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
    if (!uspp_param::upf(nt).has_so) return x.nc(off + ih, s, n);
    cplx c{};
    for (int lh = 1; lh <= nh; ++lh)
      for (int s2 = 1; s2 <= 2; ++s2)
        c += spin_orbit::fcoef(ih, lh, s, s2, nt) * x.nc(off + lh, s2, n);
    return c;
  }

  // sum_n w sum_{ih, jh} M(ih, jh) Re x*(ih, s) sigma_k(s, s') y(jh, s'), k = 0..3, of atom na.
  double direct(int na, int k, const becmod::bec_type& x, const becmod::bec_type& y, int ik) const {
    const cplx sig[4][2][2] = {
        {{1, 0}, {0, 1}}, {{0, 1}, {1, 0}}, {{0, -I}, {I, 0}}, {{1, 0}, {0, -1}}};
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
    double s = 0;
    for (int n = 1; n <= nbnd; ++n)
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = 1; jh <= nh; ++jh)
          for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
              s += band_set::wg(n, ik) * pair_fn(ih, jh, nt) *
                   (std::conj(rotated(x, na, ih, a + 1, n)) * sig[k][a][b] *
                    rotated(y, na, jh, b + 1, n))
                       .real();
    return s;
  }

  // sum_{ih <= jh} M(ih, jh) packed(ijh, k) of atom na.
  double packed_sum(int na, auto&& packed) const {
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
    double s = 0;
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) s += pair_fn(ih, jh, nt) * packed(uspp::ijtoh(ih, jh, nt));
    return s;
  }

  std::unique_ptr<grid> gr;
  farray<double, 3> pair_fn;
  int nhm = 0, nhm2 = 0, nkb = 0;
};

}  // namespace

TEST_F(UsSpinOrbit, ProjectionSumsEqualThePauliSumsOfTheRotatedProjections) {
  // The coefficients of the platinum species are Hermitian and couple only projectors of the
  // same l and radial function, as the direct sums of the truth assume.
  const int nh = uspp_param::nh(1);
  ASSERT_TRUE(uspp_param::upf(1).has_so);
  ASSERT_FALSE(uspp_param::upf(2).has_so);
  double herm = 0, outside = 0, size = 0;
  for (int ih = 1; ih <= nh; ++ih)
    for (int jh = 1; jh <= nh; ++jh)
      for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b) {
          const cplx f = spin_orbit::fcoef(ih, jh, a, b, 1);
          herm = std::max(herm, std::abs(f - std::conj(spin_orbit::fcoef(jh, ih, b, a, 1))));
          if (!same_lj(ih, jh, 1)) outside = std::max(outside, std::abs(f));
          size = std::max(size, std::abs(f));
        }
  EXPECT_LT(herm, 1e-14);
  EXPECT_EQ(outside, 0.0);
  EXPECT_GT(size, 0.1);
  for (bool domag : {false, true}) {
    noncollin_module::domag = domag;
    compute_becsum_ph();
    compute_alphasum();
    double worst_b = 0, worst_a = 0, scale = 0;
    for (int na = 1; na <= nat; ++na)
      for (int k = 0; k < 4; ++k) {
        double want = 0;
        for (int ik = 1; ik <= nksq; ++ik)
          want += domag || k == 0 ? direct(na, k, phus::becp1(ik), phus::becp1(ik), ik) : 0.0;
        const double got = packed_sum(na, [&](int p) { return uspp::becsum(p, na, k + 1); });
        worst_b = std::max(worst_b, std::abs(got - want));
        scale = std::max(scale, std::abs(want));
        for (int ipol = 1; ipol <= 3; ++ipol) {
          double wa = 0;
          if (domag || k == 0)
            for (int ik = 1; ik <= nksq; ++ik)
              wa += direct(na, k, phus::alphap(ipol, ik), phus::becp1(ik), ik) +
                    direct(na, k, phus::becp1(ik), phus::alphap(ipol, ik), ik);
          const double ga =
              packed_sum(na, [&](int p) { return phus::alphasum(p, ipol, na, k + 1); });
          worst_a = std::max(worst_a, std::abs(ga - wa));
        }
      }
    EXPECT_GT(scale, 1.0);
    EXPECT_LT(worst_b, 1e-12) << "domag " << domag;
    EXPECT_LT(worst_a, 1e-12) << "domag " << domag;
    if (!domag) {
      // Nothing in the magnetization components, not even of single pairs.
      double mag = 0;
      for (int na = 1; na <= nat; ++na)
        for (int p = 1; p <= nhm2; ++p)
          for (int k = 2; k <= 4; ++k)
            mag = std::max(
                {mag, std::abs(uspp::becsum(p, na, k)), std::abs(phus::alphasum(p, 1, na, k))});
      EXPECT_EQ(mag, 0.0);
    }
  }
}
