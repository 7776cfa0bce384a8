// The energy evaluation vofrho_x over 1 to 4 processes, on the simple-cubic cell of the tables
// tests: Si8 with norm-conserving silicon, Si8 with two core-corrected carbons, a distorted CO,
// and ultrasoft silicon with frozen augmentation occupations. At a fixed valence density the
// ionic forces of vofrho_x (plus the augmentation force of newd for the ultrasoft species) are
// minus the central differences of etot in the positions; etot is the sum of its terms; the
// returned potential averages to vave; the stops of the parts still to come. Then at fixed
// plane-wave coefficients of real states (density, rhovan, ekin and enl from rhoofr_cp), where
// the force is vofrho_x + newd + the nonlocal force nlfq_bgrp_x; and the same etot and fion
// from one process, the other processes together, two band groups and two task groups.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_entry.hpp"
#include "md/density/augmentation_boxes.hpp"
#include "md/density/charge_density.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/energy/augmentation_potential.hpp"
#include "md/energy/energies.hpp"
#include "md/energy/energy_evaluation.hpp"
#include "md/geometry/phase_factors.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/electrons_base.hpp"
#include "tests/md/md_electron_setup.hpp"
#include "xc/funct.hpp"

using namespace mdtab;

namespace {

// Declared ahead of its definition because the constructor of evaluation_run calls it, while its
// body needs fresh_registry, which is defined further down.
void use_functional(const std::string& name);

struct fixture {
  std::string name;
  std::vector<std::string> files;
  std::vector<int> na;
  std::vector<std::array<double, 3>> s;  // crystal positions
  std::string functional;
  int nspin;
};

std::vector<std::array<double, 3>> distorted_si8() {
  std::vector<std::array<double, 3>> s;
  for (int a = 0; a < 8; ++a)
    s.push_back({si8[a][0] + 0.013 * std::sin(1.3 * a + 0.2),
                 si8[a][1] + 0.011 * std::cos(0.7 * a + 0.5),
                 si8[a][2] + 0.009 * std::sin(2.1 * a + 1.1)});
  return s;
}

// One evaluation chain: boxes, phases, core charge, density, vofrho_x, newd.
// A fresh functional registry before the species are read (they set it).
struct fresh_registry {
  fresh_registry() { use_functional_reset(); }
  static void use_functional_reset() {
    funct::dft = "not set";
    funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
    funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
    funct::exx_fraction = funct::screening_parameter = funct::gau_parameter = 0.0;
    funct::exx_started = false;
    funct::discard_input_dft = false;
    funct::dft_defined = false;
  }
};

struct evaluation_run {
  // Must stay declared before r: members are constructed in declaration order, so the registry is
  // cleared before the species files are handed to the constructor of r.
  fresh_registry fresh;
  run r;
  int nspin;
  farray<double, 2> tau0, taub;
  farray<int, 2> irb;
  farray<cplx, 2> eigrb, ei1, ei2, ei3, eigr, sfac;
  farray<double, 3> rhovan;
  farray<cplx, 1> rho_total;  // the electron density of the last evaluation, summed over spins
  explicit evaluation_run(const fixture& f) : r(species_set{f.files, f.na}), nspin(f.nspin) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // All processes of the world form a single band group here; layouts with several groups are
    // built by state_run instead.
    mp_bands::nproc_bgrp = size;
    mp_bands::bgrp_rank = rank();
    mp_bands::nbgrp = 1;
    mp_bands::bgrp_index = 0;
    electrons_base::nspin = nspin;
    // Comes after r is constructed, so the functional of the fixture replaces whatever the species
    // files have set.
    use_functional(f.functional);
    // Wide Gaussian ionic charges: the short-range Ewald sum reaches the neighbours.
    for (int is = 0; is < ions_base::nsp; ++is) ions_base::rcmax[is] = 1.4 + 0.1 * is;
    nlinit();
    // Kept in a local and stored only after reset_energies, so that the reset cannot overwrite the
    // value formf returned.
    double eself = 0.0;
    formf(true, eself);
    energies::reset_energies();
    energies::eself = eself;
    const int nat = ions_base::nat;
    tau0.allocate(3, nat);
    taub.allocate(3, nat);
    irb.allocate(3, nat);
    for (int a = 1; a <= nat; ++a)
      for (int c = 1; c <= 3; ++c) tau0(c, a) = alat * f.s[a - 1][c - 1];
    const auto& d = fft_base::dfft_dense;
    // The bounds run from -nr1 to nr1 because the phases are looked up by Miller index, which may
    // be negative.
    ei1.allocate(fbounds{-d.nr1, d.nr1}, nat);
    ei2.allocate(fbounds{-d.nr2, d.nr2}, nat);
    ei3.allocate(fbounds{-d.nr3, d.nr3}, nat);
    // The lower limit of 1 keeps the array non-empty on a process that holds no plane waves; the
    // same guard is used for the other distributed sizes.
    eigr.allocate(std::max(gvecw::ngw, 1), nat);
    sfac.allocate(std::max(gvecs::ngms, 1), ions_base::nsp);
    const int nhm = std::max(uspp_param::nh_max, 1);
    // deeq is global and may still hold the shape of another set-up, so it is released before it
    // is sized for this fixture. The destructor releases it again.
    uspp::deeq.deallocate();
    uspp::deeq.allocate(nhm, nhm, nat, nspin);
    // Only pairs with iv <= jv are stored, packed into one index. With nhm = 2 there are 3
    // elements: (1,1) goes to 1, (1,2) to 1 + 1 = 2 and (2,2) to 1 + 2 = 3.
    rhovan.allocate(nhm * (nhm + 1) / 2, nat, nspin);
    // Invented occupations: diagonal elements lie between 0.03 and 0.05, the others within 0.004
    // of zero, and they differ by atom, so a mix-up of indices changes the result. evaluate does
    // not refill them when an atom moves, which is what keeps them frozen in the differences.
    for (int s = 1; s <= nspin; ++s)
      for (int a = 1; a <= nat; ++a)
        for (int iv = 1; iv <= nhm; ++iv)
          for (int jv = iv; jv <= nhm; ++jv)
            rhovan(jv * (jv - 1) / 2 + iv, a, s) =
                iv == jv ? 0.04 + 0.01 * std::sin(iv + 2.0 * a + s) : 0.004 * std::cos(iv * jv + a);
    control_flags::tprnfor = true;
  }
  // Puts the globals changed by the constructor back to one process, one spin and no forces, so
  // the next test does not inherit them.
  ~evaluation_run() {
    uspp::deeq.deallocate();
    control_flags::tprnfor = false;
    mp_bands::nproc_bgrp = 1;
    electrons_base::nspin = 1;
  }

  // The valence density in G space of spin s at local G vector ig: a background and two
  // Gaussians that stay where they are while the atoms move.
  static cplx valence(int s, int ig) {
    const double g2 = cell_base::tpiba2 * gvect::gg(ig);
    const double c[2][3] = {{2.1, 3.4, 5.0}, {7.3, 6.2, 1.9}};
    // The background exists at G = 0 only: 0.02 for spin 1 and 0.01 for spin 2.
    cplx v = gvect::gg(ig) < 1e-12 ? cplx(0.02 / s) : cplx{};
    for (int k = 0; k < 2; ++k) {
      double ph = 0.0;
      for (int q = 0; q < 3; ++q) ph += cell_base::tpiba * gvect::g(q + 1, ig) * c[k][q];
      // Dividing by omega turns the weight into a density coefficient, so the weights count
      // electrons: 2.5 + 3.5 = 6 for spin 1 and 2 + 3 = 5 for spin 2. The phase exp(-iG.c) puts
      // each Gaussian at its fixed centre c, independent of tau0.
      v += (3.0 + k - 0.5 * s) / cell_base::omega * std::exp(-g2 * (1.8 + 0.3 * k) / 4) *
           cplx(std::cos(ph), -std::sin(ph));
    }
    return v;
  }

  // etot at the current positions; fion the forces, rhor the potential returned.
  double evaluate(farray<double, 2>& fion, farray<double, 2>& rhor, farray<cplx, 2>& rhog,
                  bool tfirst = true) {
    const auto& d = fft_base::dfft_dense;
    const int nat = ions_base::nat;
    // Everything that depends on the positions is rebuilt from tau0 on each call, in order of
    // need: initbox gives taub and irb, phbox turns taub into eigrb, phfac_x gives the phases, and
    // strucf_x combines those into sfac.
    initbox(tau0.view(), alat, cell_base::at.view(), cell_base::ainv.view(), taub.view(),
            irb.view());
    eigrb.deallocate();
    eigrb.allocate(std::max(smallbox_gvec::ngb, 1), nat);
    phbox(taub.view(), 0, eigrb.view());
    phfac_x(tau0.view(), ei1.view(), ei2.view(), ei3.view(), eigr.view());
    strucf_x(sfac.view(), ei1.view(), ei2.view(), ei3.view(), gvect::mill.view(), gvecs::ngms);
    // The core charge moves with the atoms, so it is rebuilt at each position; otherwise the
    // energy differences would lack its contribution to the force.
    if (uspp::any_core_correction) set_cc(irb.view(), eigrb.view(), core::rhoc.view());
    rhog.deallocate();
    rhog.allocate(std::max(gvect::ngm, 1), nspin);
    rhor.deallocate();
    rhor.allocate(std::max(d.nnr, 1), nspin);
    std::vector<cplx> psi(std::size_t(std::max(d.nnr, 1)));
    for (int s = 1; s <= nspin; ++s) {
      // psi still holds the real-space density of the previous spin, and the loop below writes
      // only the points of the G sphere, so the rest must be cleared.
      std::fill(psi.begin(), psi.end(), cplx{});
      for (int ig = 1; ig <= gvecs::ngms; ++ig) {
        rhog(ig, s) = valence(s, ig);
        // Only one of G and -G is stored. Writing the conjugate at -G makes the transformed
        // density real. The maps count from 1 and psi from 0, hence the -1. At G = 0 both maps
        // meet, and the later write of the coefficient itself stands.
        psi[gvect::nlm(ig) - 1] = std::conj(rhog(ig, s));
        psi[gvect::nl(ig) - 1] = rhog(ig, s);
      }
      invfft_x("Dense", psi, d);
      for (int p = 1; p <= d.nnr; ++p) rhor(p, s) = psi[p - 1].real();
    }
    // Takes both rhog and rhor, so it has to wait until the transform above has filled them with
    // the same smooth density.
    rhov(irb.view(), eigrb.view(), rhovan.view(), rhog.view(), rhor.view());
    // Copied now because vofrho_x returns the potential in rhor and rhog; afterwards the density
    // would be gone, and the gradient test needs it to recompute the Hartree and local energies.
    rho_total.deallocate();
    rho_total.allocate(std::max(gvect::ngm, 1));
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      rho_total(ig) = rhog(ig, 1) + (nspin == 2 ? rhog(ig, 2) : cplx{});
    farray<double, 2> rhos(std::max(fft_base::dffts.nnr, 1), nspin);
    fion.deallocate();
    fion.allocate(3, nat);
    vofrho_x(1, rhor.view(), rhog.view(), rhos.view(), core::rhoc.view(), tfirst, ei1.view(),
             ei2.view(), ei3.view(), irb.view(), eigrb.view(), sfac.view(), tau0.view(),
             fion.view());
    // Must follow vofrho_x: it works on the potential left in rhor and completes the forces
    // already in fion. Without ultrasoft species there is no augmentation force to add.
    if (uspp_param::n_ultrasoft > 0)
      newd(rhor.view(), irb.view(), eigrb.view(), rhovan.view(), fion.view());
    return energies::etot;
  }
};

void use_functional(const std::string& name) {
  // Clearing first lets one test switch functionals, as from PZ to TPSS and back, without the new
  // name meeting the indices of the old one.
  fresh_registry::use_functional_reset();
  funct::set_dft_from_name(name);
}

class Vofrho : public testing::Test {
 protected:
  // Turns a fatal stop into a fatal_stop_error exception, which MissingPiecesStopByName catches to
  // read the message.
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
};

TEST_F(Vofrho, ForcesAreMinusTheGradientOfEtot) {
  const std::vector<fixture> fixtures = {
      {"Si8 norm-conserving", {"Si_gth_tab.upf"}, {8}, distorted_si8(), "PBE", 1},
      {"Si8 with core-corrected carbon",
       {"C_gth_nlcc_tab.upf", "Si_gth_tab.upf"},
       {2, 6},
       distorted_si8(),
       "PZ",
       2},
      {"distorted CO",
       {"C_gth_tab.upf", "O_gth_tab.upf"},
       {1, 1},
       {{0.41, 0.47, 0.52}, {0.52, 0.55, 0.49}},
       "BLYP",
       1},
      {"Si2 ultrasoft",
       {"Si_us_gauss_tab.upf"},
       {2},
       {{0.13, 0.21, 0.27}, {0.38, 0.44, 0.51}},
       "PBE",
       2}};
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    evaluation_run e(f);
    farray<double, 2> fion, scratch, rhor;
    farray<cplx, 2> rhog;
    const double etot = e.evaluate(fion, rhor, rhog);
    {
      // The terms, with the Hartree and local energies summed here from the density.
      using namespace energies;
      // The comparison is exact, so the order of the additions matters: another order could round
      // differently in the last bit.
      EXPECT_EQ(etot, eht + ekin + epseu + enl + exc);
      double eh = 0.0, eps = 0.0;
      for (int ig = 1; ig <= gvect::ngm; ++ig) {
        cplx rho_i{}, v{};
        for (int is = 1; is <= ions_base::nsp; ++is)
          if (ig <= gvecs::ngms) {
            rho_i += e.sfac(ig, is) * local_pseudo::rhops(ig, is);
            v += e.sfac(ig, is) * local_pseudo::vps(ig, is);
          }
        // Each stored G other than zero also stands for -G and counts twice; G = 0 is its own
        // partner and counts once.
        const double w = gvect::gg(ig) < 1e-12 ? 1.0 : 2.0;
        eps += w * (std::conj(e.rho_total(ig)) * v).real();
        // No weight appears because the factor 1/2 of the Hartree energy cancels the 2 for the
        // pair G and -G. G = 0 is left out, as 1/G^2 diverges there.
        if (gvect::gg(ig) > 1e-12)
          eh += 4 * pi * std::norm(e.rho_total(ig) + rho_i) / (cell_base::tpiba2 * gvect::gg(ig));
      }
      MPI_Allreduce(MPI_IN_PLACE, &eh, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      MPI_Allreduce(MPI_IN_PLACE, &eps, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      const double omega = cell_base::omega;
      // The Hartree sum uses electrons plus Gaussian ionic charges, so the short-range Ewald term
      // is added and the self-energy of the Gaussians taken off.
      EXPECT_NEAR(eht, eh * omega + esr - eself, 1e-10 * std::abs(eht));
      EXPECT_NEAR(epseu, eps * omega, 1e-10 * std::max(1.0, std::abs(epseu)));
      EXPECT_GT(std::abs(esr), 1e-3);
    }
    const double h = 1e-4;
    double size = 0.0;
    const int nat = ions_base::nat;
    // The first and the last atom are enough to reach both species where a fixture has two: with
    // counts {2, 6}, atom 1 is a carbon and atom 8 a silicon.
    for (int a : {1, nat}) {
      for (int k = 1; k <= 3; ++k) {
        // Remembers the small-box position of the atom. If the box jumped by a grid point between
        // the two displaced runs, etot could step, and the difference would no longer measure the
        // derivative.
        const farray<int, 2> irb0 = e.irb;
        e.tau0(k, a) += h;
        const double ep = e.evaluate(scratch, rhor, rhog);
        const bool same_p = e.irb(k, a) == irb0(k, a);
        e.tau0(k, a) -= 2 * h;
        const double em = e.evaluate(scratch, rhor, rhog);
        const bool same_m = e.irb(k, a) == irb0(k, a);
        // The moves +h, -2h and +h bring the atom back to its start, up to rounding, before the
        // next direction.
        e.tau0(k, a) += h;
        ASSERT_TRUE(same_p && same_m) << "the box of atom " << a << " moved";
        EXPECT_NEAR(fion(k, a), -(ep - em) / (2 * h), 1e-6) << "atom " << a << " direction " << k;
        size = std::max(size, std::abs(fion(k, a)));
      }
    }
    // Guards against an empty success: if every force were near zero, the comparison would pass
    // without testing anything. The bound is 1000 times the tolerance used above.
    EXPECT_GT(size, 1e-3);
  }
}

// The returned potential averages to vave, and a second call without forces returns no force
// and keeps esr.
TEST_F(Vofrho, AverageOfThePotentialAndCallsWithoutForces) {
  fixture f{"Si8", {"Si_gth_tab.upf"}, {8}, distorted_si8(), "PZ", 2};
  evaluation_run e(f);
  farray<double, 2> fion, rhor;
  farray<cplx, 2> rhog;
  e.evaluate(fion, rhor, rhog);
  const auto& d = fft_base::dfft_dense;
  double sum = 0.0;
  for (int k = 0; k < d.my_npp; ++k)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i) {
        // Local index from 1 that steps over the padding: rows are nr1x apart and planes
        // plane_size apart, which may exceed nr1 and nr1 * nr2. With nr1x = 20, the point i = 2, j
        // = 1, k = 0 is 1 + 2 + 20 = 23.
        const int p = 1 + i + j * d.nr1x + k * d.plane_size;
        sum += 0.5 * (rhor(p, 1) + rhor(p, 2));
      }
  MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_NEAR(energies::vave, sum / (double(d.nr1) * d.nr2 * d.nr3), 1e-12);
  // The G = 0 coefficient is the grid average, but only the process whose first nonzero G is
  // number 2 holds it. The others add 0, so the sum hands the value to all of them.
  double g0 = gvect::first_nonzero_g == 2 ? 0.5 * (rhog(1, 1) + rhog(1, 2)).real() : 0.0;
  MPI_Allreduce(MPI_IN_PLACE, &g0, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_NEAR(energies::vave, g0, 1e-12);
  const double esr = energies::esr;
  ASSERT_NE(esr, 0.0);
  control_flags::tprnfor = false;
  // A marker value: finding it unchanged after the call with tfirst false shows that esr was not
  // recomputed. The last call, with tfirst true, must replace it by the first result.
  energies::esr = 123.0;
  e.evaluate(fion, rhor, rhog, false);
  EXPECT_EQ(energies::esr, 123.0);
  for (int a = 1; a <= ions_base::nat; ++a)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(fion(k, a), 0.0);
  e.evaluate(fion, rhor, rhog, true);
  EXPECT_NEAR(energies::esr, esr, 1e-12 * std::abs(esr));
}

TEST_F(Vofrho, MissingPiecesStopByName) {
  fixture f{"Si8", {"Si_gth_tab.upf"}, {8}, distorted_si8(), "PZ", 1};
  evaluation_run e(f);
  farray<double, 2> fion, rhor;
  farray<cplx, 2> rhog;
  // Returns the text of the stop, or "returned" if the evaluation finishes. Each switch is turned
  // off again before the next case, so that every message has a single cause.
  auto message = [&]() -> std::string {
    try {
      e.evaluate(fion, rhor, rhog);
    } catch (const fatal_stop_error& x) {
      return x.info.message;
    }
    return "returned";
  };
  // The stress without the cell derivative of the density.
  control_flags::stress_on = true;
  EXPECT_EQ(message(), "the cell derivative of the density is missing");
  control_flags::stress_on = false;
  // The dispersion correction without its set-up.
  control_flags::tsvdw_on = true;
  EXPECT_EQ(message(), "the Tkatchenko-Scheffler correction is not set up");
  control_flags::tsvdw_on = false;
  use_functional("TPSS");
  // A meta-GGA needs the kinetic-energy density of the states.
  EXPECT_EQ(message(), "the kinetic-energy density is missing");
  use_functional("PZ");
  // After three evaluations cut short by exceptions, an ordinary one must still run to its end.
  EXPECT_EQ(message(), "returned");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// At fixed plane-wave coefficients: the density, rhovan, ekin and enl come from the states
// (calbec_bgrp_x and rhoofr_cp), so moving an atom changes the projections too. The ionic
// force is then vofrho_x + newd + the nonlocal force nlfq_bgrp_x.

namespace {

// Unlike fixture it gives no spin count: state_run passes nup and ndw to mdel::set_states and
// reads the count back from electrons_base.
struct state_fixture {
  std::string name;
  std::vector<std::string> files;
  std::vector<int> na;
  std::vector<std::array<double, 3>> s;  // crystal positions
  std::string functional;
  int nup, ndw;  // ndw < 0: one spin
};

struct state_run {
  fresh_registry fresh;
  mdel::erun r;
  int nspin;
  farray<double, 2> tau0, taub;
  farray<int, 2> irb;
  farray<cplx, 2> eigrb, ei1, ei2, ei3, eigr, sfac, c;
  farray<double, 3> rhovan;

  // nbgrp, ntg and parent choose how the processes share the work, while the physical set-up
  // depends on the fixture alone; this lets one fixture be compared across layouts.
  state_run(const state_fixture& f, int nbgrp, int ntg, MPI_Comm parent)
      : r(mdel::setup{f.files, f.na, nbgrp, ntg, false, parent}) {
    use_functional(f.functional);
    mdel::set_states(f.nup, f.ndw);
    // Can be read only after set_states, and is needed before deeq and rhovan are sized.
    nspin = electrons_base::nspin;
    for (int is = 0; is < ions_base::nsp; ++is) ions_base::rcmax[is] = 1.4 + 0.1 * is;
    double eself = 0.0;
    formf(true, eself);
    energies::reset_energies();
    energies::eself = eself;
    const int nat = ions_base::nat;
    tau0.allocate(3, nat);
    taub.allocate(3, nat);
    irb.allocate(3, nat);
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) tau0(k, a) = alat * f.s[a - 1][k - 1];
    const auto& d = fft_base::dfft_dense;
    ei1.allocate(fbounds{-d.nr1, d.nr1}, nat);
    ei2.allocate(fbounds{-d.nr2, d.nr2}, nat);
    ei3.allocate(fbounds{-d.nr3, d.nr3}, nat);
    eigr.allocate(std::max(gvecw::ngw, 1), nat);
    sfac.allocate(std::max(gvecs::ngms, 1), ions_base::nsp);
    const int nhm = std::max(uspp_param::nh_max, 1);
    uspp::deeq.deallocate();
    uspp::deeq.allocate(nhm, nhm, nat, nspin);
    // Left unfilled here, unlike in evaluation_run: rhoofr_cp computes it from the states on every
    // evaluation.
    rhovan.allocate(nhm * (nhm + 1) / 2, nat, nspin);
    // Made once and not touched by evaluate, so the energies at displaced positions belong to the
    // same coefficients.
    c = mdel::make_states();
    control_flags::tprnfor = true;
  }
  ~state_run() {
    uspp::deeq.deallocate();
    control_flags::tprnfor = false;
  }

  // etot at the current positions and the same states; fion the total ionic force.
  double evaluate(farray<double, 2>& fion) {
    const auto& d = fft_base::dfft_dense;
    const int nat = ions_base::nat, nkb = std::max(uspp::nkb, 1);
    initbox(tau0.view(), alat, cell_base::at.view(), cell_base::ainv.view(), taub.view(),
            irb.view());
    eigrb.deallocate();
    eigrb.allocate(std::max(smallbox_gvec::ngb, 1), nat);
    phbox(taub.view(), 0, eigrb.view());
    phfac_x(tau0.view(), ei1.view(), ei2.view(), ei3.view(), eigr.view());
    strucf_x(sfac.view(), ei1.view(), ei2.view(), ei3.view(), gvect::mill.view(), gvecs::ngms);
    if (uspp::any_core_correction) set_cc(irb.view(), eigrb.view(), core::rhoc.view());
    const int nbx = std::max(electrons_base::nbspx_bgrp, 1);
    farray<double, 2> bec(nkb, nbx);
    farray<double, 3> becdr(nkb, nbx, 3);
    // Projects the fixed states with the phases phfac_x has just made, so bec follows the atoms;
    // rhoofr_cp and nlfq_bgrp_x below both use it.
    calbec_bgrp_x(1, ions_base::nsp, eigr.view(), c.view(), bec.view());
    farray<double, 2> rhor(std::max(d.nnr, 1), nspin),
        rhos(std::max(fft_base::dffts.nnr, 1), nspin);
    farray<cplx, 2> rhog(std::max(gvect::ngm, 1), nspin);
    // One-element placeholders for the cell derivatives, which are not needed while the stress is
    // switched off.
    farray<double, 4> dbec(1, 1, 1, 1), drhor(1, 1, 1, 1);
    farray<cplx, 4> drhog(1, 1, 1, 1);
    farray<double, 2> denl(3, 3);
    std::array<double, 6> dekin{};
    double enl = 0.0, ekin = 0.0;
    rhoofr_cp(1, c.view(), irb.view(), eigrb.view(), bec.view(), dbec.view(), rhovan.view(),
              rhor.view(), drhor.view(), rhog.view(), drhog.view(), rhos.view(), enl, denl.view(),
              ekin, dekin);
    // Stored before vofrho_x because etot includes both terms; stored later, etot would carry the
    // values of the previous evaluation.
    energies::enl = enl;
    energies::ekin = ekin;
    fion.deallocate();
    fion.allocate(3, nat);
    vofrho_x(1, rhor.view(), rhog.view(), rhos.view(), core::rhoc.view(), true, ei1.view(),
             ei2.view(), ei3.view(), irb.view(), eigrb.view(), sfac.view(), tau0.view(),
             fion.view());
    // The order is fixed: newd needs the potential that vofrho_x leaves in rhor, and the three
    // calls together build up the total force in fion.
    newd(rhor.view(), irb.view(), eigrb.view(), rhovan.view(), fion.view());
    nlfq_bgrp_x(c.view(), eigr.view(), bec.view(), becdr.view(), fion.view());
    return energies::etot;
  }
};

// SameEnergyAndForcesOnEveryLayout picks entries 1 and 3 by position, so reordering this list
// changes what that test covers.
std::vector<state_fixture> state_fixtures() {
  return {{"Si8 norm-conserving", {"Si_gth_tab.upf"}, {8}, distorted_si8(), "PBE", 4, -1},
          {"Si8 with core-corrected carbon",
           {"C_gth_nlcc_tab.upf", "Si_gth_tab.upf"},
           {2, 6},
           distorted_si8(),
           "PZ",
           4,
           3},
          {"distorted CO",
           {"C_gth_tab.upf", "O_gth_tab.upf"},
           {1, 1},
           {{0.41, 0.47, 0.52}, {0.52, 0.55, 0.49}},
           "BLYP",
           5,
           -1},
          {"Si2 ultrasoft beside carbon",
           {"Si_us_gauss_tab.upf", "C_gth_tab.upf"},
           {2, 1},
           {{0.13, 0.21, 0.27}, {0.38, 0.44, 0.51}, {0.71, 0.62, 0.33}},
           "PBE",
           4,
           3}};
}

}  // namespace

TEST_F(Vofrho, ForcesAtFixedCoefficientsAreMinusTheGradientOfEtot) {
  for (const auto& f : state_fixtures()) {
    SCOPED_TRACE(f.name);
    state_run e(f, 1, 1, MPI_COMM_WORLD);
    farray<double, 2> fion, scratch;
    const double etot = e.evaluate(fion);
    {
      using namespace energies;
      EXPECT_EQ(etot, eht + ekin + epseu + enl + exc);
      // Shows that the states really contribute; with ekin or enl near zero, the sum above would
      // hold even if they were dropped.
      EXPECT_GT(ekin, 1e-2);
      EXPECT_GT(std::abs(enl), 1e-4);
    }
    // The nonlocal part of the force on its own is not small: dropping it must show.
    double fnl_size = 0.0;
    {
      farray<double, 2> fnl(3, ions_base::nat);
      const int nkb = std::max(uspp::nkb, 1), nbx = std::max(electrons_base::nbspx_bgrp, 1);
      farray<double, 2> bec(nkb, nbx);
      farray<double, 3> becdr(nkb, nbx, 3);
      // Uses e.eigr as left by the evaluation at the undisplaced positions, so this block has to
      // come before the atoms are moved.
      calbec_bgrp_x(1, ions_base::nsp, e.eigr.view(), e.c.view(), bec.view());
      nlfq_bgrp_x(e.c.view(), e.eigr.view(), bec.view(), becdr.view(), fnl.view());
      for (int a = 1; a <= ions_base::nat; ++a)
        for (int k = 1; k <= 3; ++k) fnl_size = std::max(fnl_size, std::abs(fnl(k, a)));
    }
    EXPECT_GT(fnl_size, 1e-4);
    const double h = 1e-4;
    double size = 0.0;
    const int nat = ions_base::nat;
    for (int a : {1, nat}) {
      for (int k = 1; k <= 3; ++k) {
        const farray<int, 2> irb0 = e.irb;
        e.tau0(k, a) += h;
        // Density, occupations, ekin and enl are all recomputed at the displaced position while
        // the coefficients stay put. The difference is therefore a derivative at fixed
        // coefficients, and no orthonormality force enters fion.
        const double ep = e.evaluate(scratch);
        const bool same_p = e.irb(k, a) == irb0(k, a);
        e.tau0(k, a) -= 2 * h;
        const double em = e.evaluate(scratch);
        const bool same_m = e.irb(k, a) == irb0(k, a);
        e.tau0(k, a) += h;
        ASSERT_TRUE(same_p && same_m) << "the box of atom " << a << " moved";
        EXPECT_NEAR(fion(k, a), -(ep - em) / (2 * h), 1e-6) << "atom " << a << " direction " << k;
        size = std::max(size, std::abs(fion(k, a)));
      }
    }
    EXPECT_GT(size, 1e-3);
  }
}

// etot and fion of one process, of the other processes together, of two band groups and of two
// task groups agree. The world is split into rank 0 alone and the rest, which run at once.
TEST_F(Vofrho, SameEnergyAndForcesOnEveryLayout) {
  int world = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &world);
  const auto all = state_fixtures();
  for (const auto& f : {all[1], all[3]}) {
    SCOPED_TRACE(f.name);
    const int nat = [&] {
      int n = 0;
      for (int x : f.na) n += x;
      return n;
    }();
    // Result vector: etot then fion.
    auto run_on = [&](int nbgrp, int ntg, MPI_Comm parent) {
      state_run e(f, nbgrp, ntg, parent);
      farray<double, 2> fion;
      std::vector<double> out{e.evaluate(fion)};
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) out.push_back(fion(k, a));
      return out;
    };
    MPI_Comm part = MPI_COMM_NULL;
    // With 4 processes this gives one group of 1 and one of 3; using the rank as key keeps their
    // order.
    MPI_Comm_split(MPI_COMM_WORLD, rank() == 0 ? 0 : 1, rank(), &part);
    std::vector<double> mine = run_on(1, 1, part), serial = mine;
    MPI_Comm_free(&part);
    // Gives every process the one-process result of rank 0 as the reference. mine keeps the result
    // of the process's own part.
    MPI_Bcast(serial.data(), int(serial.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    std::vector<std::pair<std::string, std::vector<double>>> others;
    // On rank 0, mine is the reference itself and differs by zero; the other ranks supply the real
    // comparison, which world_max below shares.
    if (world > 1) others.push_back({"-n " + std::to_string(world - 1), mine});
    others.push_back({"-n " + std::to_string(world), run_on(1, 1, MPI_COMM_WORLD)});
    // Two equal groups need an even number of processes. The condition depends on world alone, so
    // all ranks enter the same collective runs.
    if (world % 2 == 0) {
      others.push_back({"-nb 2", run_on(2, 1, MPI_COMM_WORLD)});
      others.push_back({"-nt 2", run_on(1, 2, MPI_COMM_WORLD)});
    }
    EXPECT_GT(std::abs(serial[0]), 1e-2);
    double fsize = 0.0;
    for (std::size_t i = 1; i < serial.size(); ++i) fsize = std::max(fsize, std::abs(serial[i]));
    EXPECT_GT(fsize, 1e-3);
    for (const auto& [label, v] : others) {
      double worst = 0.0;
      for (std::size_t i = 0; i < v.size(); ++i)
        worst = std::max(worst, std::abs(v[i] - serial[i]));
      // Takes the maximum over all ranks, so every process judges the same number and a deviation
      // on any one of them fails everywhere.
      worst = world_max(worst);
      EXPECT_LT(worst, 1e-10) << label;
      if (rank() == 0)
        std::printf("%s: largest difference from one process %.2e\n", label.c_str(), worst);
    }
  }
}
