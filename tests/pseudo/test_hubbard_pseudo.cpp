// The overlaps of the "pseudo" Hubbard projection against closed-form integrals: partial waves
// that are polynomials on a uniform mesh (Simpson is exact for their products), the Hubbard
// orbital matched by two p projectors, one of them with the opposite sign (the later one wins),
// the s projector and the other atoms' rows left zero; the stops of a species without partial
// waves, without a match, and of a second call.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pseudo/hubbard_pseudo.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;

namespace {

constexpr int mesh = 101;
constexpr double h = 0.02, R = (mesh - 1) * h;

class InitQAeps : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // One species with projectors s, p, p and wavefunctions s, p; two atoms.
    ions_base::nat = 2;
    ions_base::nsp = 1;
    ions_base::ityp.allocate(2);
    ions_base::ityp(1) = ions_base::ityp(2) = 1;
    uspp_param::upf.allocate(1);
    auto& upf = uspp_param::upf(1);
    upf.has_wfc = true;
    upf.number_of_proj = 3;
    upf.number_of_wfc = 2;
    upf.lll.allocate(3);
    upf.cutoff_radius_index.allocate(3);
    upf.ae_wfc.allocate(mesh, 3);
    upf.ps_wfc.allocate(mesh, 3);
    upf.chi.allocate(mesh, 2);
    upf.lchi.allocate(2);
    upf.oc.allocate(2);
    const int l[3] = {0, 1, 1};
    for (int nb = 1; nb <= 3; ++nb) {
      upf.lll(nb) = l[nb - 1];
      upf.cutoff_radius_index(nb) = mesh;
    }
    upf.lchi(1) = 0;
    upf.lchi(2) = 1;
    upf.oc(1) = 2.0;
    upf.oc(2) = 4.0;
    for (int i = 1; i <= mesh; ++i) {
      const double r = (i - 1) * h;
      upf.ae_wfc(i, 1) = 1.0;
      upf.ae_wfc(i, 2) = r;
      upf.ae_wfc(i, 3) = 1.0 + r;
      upf.chi(i, 1) = 1.0 - r;
      upf.chi(i, 2) = r;
      upf.ps_wfc(i, 1) = 1.0 - r;
      upf.ps_wfc(i, 2) = r;   // the orbital
      upf.ps_wfc(i, 3) = -r;  // the orbital with the other sign: matched too, and later
    }
    read_pseudo_mod::msh.allocate(1);
    read_pseudo_mod::msh(1) = mesh;
    read_pseudo_mod::rgrid.allocate(1);
    auto& g = read_pseudo_mod::rgrid(1);
    g.mesh = mesh;
    g.rab.allocate(mesh);
    for (int i = 1; i <= mesh; ++i) g.rab(i) = h;
    // Beta functions: s (1), p of projector 2 (2..4), p of projector 3 (5..7).
    uspp_param::nh(1) = 7;
    uspp_param::nh_max = 7;
    uspp_param::nbeta_max = 3;
    uspp::indv.allocate(7, 1);
    uspp::nhtol.allocate(7, 1);
    uspp::nhtolm.allocate(7, 1);
    for (int ih = 1; ih <= 7; ++ih) {
      uspp::indv(ih, 1) = ih == 1 ? 1 : (ih <= 4 ? 2 : 3);
      uspp::nhtol(ih, 1) = ih == 1 ? 0 : 1;
      uspp::nhtolm(ih, 1) = ih == 1 ? 1 : (ih <= 4 ? ih : ih - 3);
    }
    ldaU::has_hubbard.fill(false);
    ldaU::has_hubbard[0] = true;
    ldaU::hubbard_l.fill(-1);
    ldaU::hubbard_l[0] = 1;
    ldaU::hubwfc_offset.allocate(2);
    ldaU::hubwfc_offset(1) = 0;
    ldaU::hubwfc_offset(2) = 3;
    ldaU::nwfc_hub = 6;
  }
  void TearDown() override {
    set_fatal_stop_handler(previous_);
    ldaU::q_ae.deallocate();
    ldaU::q_ps.deallocate();
    ldaU::hubwfc_offset.deallocate();
    ldaU::has_hubbard.fill(false);
    ldaU::hubbard_l.fill(-1);
    ldaU::nwfc_hub = 0;
    uspp::indv.deallocate();
    uspp::nhtol.deallocate();
    uspp::nhtolm.deallocate();
    uspp_param::nh_max = uspp_param::nbeta_max = 0;
    read_pseudo_mod::msh.deallocate();
    read_pseudo_mod::rgrid.deallocate();
    uspp_param::upf.deallocate();
    ions_base::ityp.deallocate();
    ions_base::nat = ions_base::nsp = 0;
  }
  static fatal_stop_info stop_of_init() {
    try {
      init_q_aeps();
    } catch (const fatal_stop_error& e) {
      return e.info;
    }
    ADD_FAILURE() << "no fatal stop";
    return {};
  }
  fatal_stop_handler previous_;
};

}  // namespace

TEST_F(InitQAeps, OverlapsOfThePartialWavesWithTheMatchedProjector) {
  init_q_aeps();
  // nbH = 3: q of projector 2 is the integral of r (1 + r), of projector 3 of (1 + r)^2; the
  // pseudo ones of r (-r) and r^2.
  const double ae23 = R * R / 2 + R * R * R / 3, ae33 = R + R * R + R * R * R / 3;
  const double ps23 = -R * R * R / 3, ps33 = R * R * R / 3;
  for (int na = 1; na <= 2; ++na) {
    const int off = ldaU::hubwfc_offset(na);
    for (int w = 1; w <= 6; ++w)
      for (int ih = 1; ih <= 7; ++ih) {
        const int m = ih == 1 ? 0 : (ih <= 4 ? ih - 1 : ih - 4);
        const bool on = ih > 1 && w == off + m;
        const double ae = !on ? 0.0 : (ih <= 4 ? ae23 : ae33);
        const double ps = !on ? 0.0 : (ih <= 4 ? ps23 : ps33);
        EXPECT_NEAR(ldaU::q_ae(w, ih, na), ae, 1e-12) << w << " " << ih << " " << na;
        EXPECT_NEAR(ldaU::q_ps(w, ih, na), ps, 1e-12) << w << " " << ih << " " << na;
      }
  }
  const auto again = stop_of_init();
  EXPECT_EQ(again.routine, "init_q_aeps");
  EXPECT_EQ(again.message, "q_ae is already allocated");
}

TEST_F(InitQAeps, OnlyTheFirstProjectorMatching) {
  // Projector 3 no longer the orbital: projector 2 is used.
  for (int i = 1; i <= mesh; ++i) uspp_param::upf(1).ps_wfc(i, 3) = 1.0;
  init_q_aeps();
  const double ae22 = R * R * R / 3, ae32 = R * R / 2 + R * R * R / 3;
  EXPECT_NEAR(ldaU::q_ae(1, 2, 1), ae22, 1e-12);  // m = 1 of atom 1, projector 2
  EXPECT_NEAR(ldaU::q_ae(4, 5, 2), ae32, 1e-12);  // m = 1 of atom 2, projector 3
  EXPECT_NEAR(ldaU::q_ps(6, 7, 2), R * R / 2, 1e-12);
}

TEST_F(InitQAeps, Stops) {
  uspp_param::upf(1).has_wfc = false;
  auto info = stop_of_init();
  EXPECT_EQ(info.routine, "init_q_aeps");
  EXPECT_EQ(info.message, "All-electron atomic-wavefunctions needed for pseudo U_projection");
  ldaU::q_ae.deallocate();
  ldaU::q_ps.deallocate();
  uspp_param::upf(1).has_wfc = true;
  for (int i = 1; i <= mesh; ++i)
    uspp_param::upf(1).ps_wfc(i, 2) = uspp_param::upf(1).ps_wfc(i, 3) = 0.5;
  info = stop_of_init();
  EXPECT_EQ(info.routine, "init_q_aeps");
  EXPECT_EQ(info.message, "could not set nbH");
}
