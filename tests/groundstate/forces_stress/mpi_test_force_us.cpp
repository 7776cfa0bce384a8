// The non-local and augmentation forces over 1, 2 and 4 processes (plane waves and G vectors
// spread over them), on the small Hamiltonian model: for fixed bands, band energies and
// occupations, the force is minus the derivative of
//   sum_n w_n <psi_n| V_NL - e_n (S - 1) |psi_n>
//     + sum_{a, s, ij} becsum(ij, a, s) integral V_s(r) Q_ij(r - tau_a),
// taken by central differences with the projectors and phases rebuilt at each moved position.
// Cases: Gamma and k, norm-conserving and ultrasoft, spinors with and without a magnetic
// potential and with spin-orbit overlaps; and a run without projectors.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/qvan2.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double tpi = 2.0 * std::numbers::pi;
constexpr int nbnd = 4;

// Each process holds only part of the G vectors, so a local energy is a partial sum. After the
// reduction every process has the same total and compares the same finite difference. The call is
// collective, so all processes must reach it equally often.
double sum_world(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_SUM, world);
  return v;
}

// Phases of the current positions and the projectors of the model's k point.
void refresh_projectors() {
  const auto& d = fft_base::dfft_dense;
  const int nr[3] = {d.nr1, d.nr2, d.nr3};
  // One phase table per lattice direction, so the same loop can fill all three.
  farray<cplx, 2>* eig[3] = {&gvect::eigts1, &gvect::eigts2, &gvect::eigts3};
  for (int a = 0; a < 3; ++a)
    for (int na = 1; na <= ions_base::nat; ++na) {
      double bt = 0.0;
      for (int c = 1; c <= 3; ++c) bt += cell_base::bg(c, a + 1) * ions_base::tau(c, na);
      // bt is the crystal coordinate of the atom along direction a, and n runs over negative and
      // positive multiples. For bt = 0.25 and n = 1 the entry is exp(-i pi / 2) = -i.
      for (int n = -nr[a]; n <= nr[a]; ++n) (*eig[a])(n, na) = std::polar(1.0, -tpi * n * bt);
    }
  // Comes after the phase loop: the call receives neither positions nor phases, so whatever it
  // needs of them must already be current in the shared tables.
  init_us_2(kpoint_basis::npw, kpoint_basis::igk.view(), hamtest::state.k, uspp::vkb.view());
}

// The local G coefficients of a real field on the dense grid.
farray<cplx, 1> coefficients(fview<const double, 1> f) {
  const auto& d = fft_base::dfft_dense;
  // At least one element is allocated, but the span below covers exactly nnr, so a process without
  // grid points transforms an empty range.
  std::vector<cplx> aux(static_cast<std::size_t>(std::max(d.nnr, 1)));
  for (int r = 1; r <= d.nnr; ++r) aux[r - 1] = f(r);
  fwfft_x("Dense", std::span<cplx>(aux.data(), d.nnr), d);
  farray<cplx, 1> c(std::max(gvect::ngm, 1));
  // nl holds 1-based grid positions, hence the shift by one into the vector.
  for (int ig = 1; ig <= gvect::ngm; ++ig) c(ig) = aux[gvect::nl(ig) - 1];
  return c;
}

// Fixture around module-level state: build fills it, the two energy functions evaluate the
// reference energy for whatever positions ions_base holds, and expect_gradient differentiates
// their sum and compares it with force_us. The throwing handler turns a fatal stop into an
// exception that a test can catch.
struct ForceUs : testing::Test {
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    hamtest::release();
    wavefunctions_module::evc.deallocate();
    band_set::et.deallocate();
    band_set::wg.deallocate();
    interpolation_tables::qrad.deallocate();
    uspp::becsum.deallocate();
    local_potential::vltot.deallocate();
    scf_state::v.r_space.deallocate();
    // These are process-wide settings, so a spinor case must not leave its four components to the
    // next test.
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
  }

  // The model, its bands and occupations on one k point, and the augmentation inputs.
  void build(const hamtest::model_options& o) {
    hamtest::single_band_group(o.comm);
    hamtest::build_model(o);
    // All processes share the single k point, so a sum across pools has to be a sum over one
    // member.
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    spin_layout::lsda = false;
    // Has to precede augmentation_inputs, which sizes becsum and the potential by nspin_mag.
    spin_layout::nspin_mag = noncollin_module::domag ? 4 : 1;
    band_set::nbnd = nbnd;
    band_set::et = farray<double, 2>(nbnd, 1);
    band_set::wg = farray<double, 2>(nbnd, 1);
    // Distinct energies and unequal weights make each band count differently, so a force that
    // mixed up bands or dropped a weight would not match.
    const double e[nbnd] = {-0.52, -0.21, 0.13, 0.34}, w[nbnd] = {2.0, 1.5, 0.7, 0.1};
    for (int n = 1; n <= nbnd; ++n) {
      band_set::et(n, 1) = e[n - 1];
      band_set::wg(n, 1) = w[n - 1];
    }
    kpoint_set::nks = 1;
    kpoint_set::ngk = farray<int, 1>(1);
    kpoint_set::ngk(1) = kpoint_basis::npw;
    kpoint_set::igk_k = farray<int, 2>(kpoint_basis::npwx, 1);
    for (int i = 1; i <= kpoint_basis::npw; ++i) kpoint_set::igk_k(i, 1) = kpoint_basis::igk(i);
    wavefunctions_module::evc = hamtest::make_bands(nbnd);
    if (o.projectors && o.ultrasoft) augmentation_inputs();
  }

  // Augmentation tables of smooth radial functions, band sums of projections, and a potential.
  void augmentation_inputs() {
    namespace it = interpolation_tables;
    // Products of two projectors with angular momentum up to l_max_beta reach 2 * l_max_beta, and
    // zero counts too: for l_max_beta = 1 there are three values, 0, 1 and 2.
    uspp_param::lmaxq = 2 * uspp_param::l_max_beta + 1;
    uspp::aainit(uspp_param::l_max_beta + 1);
    it::nqxq = 900;
    it::qrad = farray<double, 4>(it::nqxq, 3, uspp_param::lmaxq, 2);
    for (int nt = 1; nt <= 2; ++nt)
      for (int L = 1; L <= uspp_param::lmaxq; ++L)
        for (int ijv = 1; ijv <= 3; ++ijv)
          for (int iq = 1; iq <= it::nqxq; ++iq) {
            // The table starts at q = 0. There the power is 1 for L = 1 and 0 for higher L, so the
            // first entry for ijv = 1, L = 1 is 0.3 + 0.1 - 0.04 = 0.36, while those for L > 1
            // vanish.
            const double q = (iq - 1) * it::dq;
            it::qrad(iq, ijv, L, nt) =
                (0.3 + 0.1 * ijv - 0.04 * L) * std::pow(q, L - 1) * std::exp(-0.2 * q * q);
          }
    const int nhm = uspp_param::nh_max, ns = spin_layout::nspin_mag;
    // Pairs ih <= jh are stored packed: nhm = 4 gives 10 entries. The values need not belong to
    // the bands, because the augmentation energy is linear in them and they stay fixed while atoms
    // move.
    uspp::becsum = farray<double, 3>(nhm * (nhm + 1) / 2, 3, ns);
    for (int s = 1; s <= ns; ++s)
      for (int na = 1; na <= 3; ++na)
        for (int k = 1; k <= nhm * (nhm + 1) / 2; ++k)
          uspp::becsum(k, na, s) = std::sin(1.3 * k + 0.7 * na + 0.3 * s);
    const int nnr = fft_base::dfft_dense.nnr;
    local_potential::vltot = farray<double, 1>(std::max(nnr, 1));
    scf_state::v.r_space = farray<double, 2>(std::max(nnr, 1), ns);
    for (int r = 1; r <= nnr; ++r) {
      // The local part differs from the other potential so that leaving it out would show.
      // augmentation_energy adds it to component 1 alone, which becomes 1.4 vrs - 0.2.
      local_potential::vltot(r) = 0.4 * local_potential::vrs(r, 1) - 0.2;
      for (int s = 1; s <= ns; ++s) scf_state::v.r_space(r, s) = local_potential::vrs(r, s);
    }
  }

  // Occupation-weighted non-local energy of the fixed bands, minus e_n times their overlap part.
  double nonlocal_energy() {
    // The caller has just moved an atom, so the projectors must be rebuilt before any overlap is
    // taken.
    refresh_projectors();
    const int nkb = uspp::nkb, npw = kpoint_basis::npw, nat = ions_base::nat;
    const int nhm = std::max(uspp_param::nh_max, 1);
    const auto& evc = wavefunctions_module::evc;
    double e = 0.0;
    if (nkb == 0) return 0.0;
    if (control_flags::gamma_only) {
      farray<double, 2> b(nkb, nbnd);
      becmod::calbec(npw, uspp::vkb.view(), evc.view(), b.view());
      farray<double, 3> deff(nhm, nhm, nat);
      for (int n = 1; n <= nbnd; ++n) {
        // The effective coefficients contain the band energy through the overlap term, so they are
        // recomputed for each band.
        dfunct::compute_deff(deff.view(), band_set::et(n, 1));
        for (int na = 1; na <= nat; ++na) {
          // j0 is the offset of this atom's projectors in the rows of b: its projector i is row j0
          // + i.
          const int nh = uspp_param::nh(ions_base::ityp(na)), j0 = uspp::indv_ijkb0(na);
          for (int i = 1; i <= nh; ++i)
            for (int j = 1; j <= nh; ++j)
              e += band_set::wg(n, 1) * b(j0 + i, n) * deff(i, j, na) * b(j0 + j, n);
        }
      }
    } else if (!noncollin_module::noncolin) {
      farray<cplx, 2> b(nkb, nbnd);
      becmod::calbec(npw, uspp::vkb.view(), evc.view(), b.view());
      farray<double, 3> deff(nhm, nhm, nat);
      for (int n = 1; n <= nbnd; ++n) {
        dfunct::compute_deff(deff.view(), band_set::et(n, 1));
        for (int na = 1; na <= nat; ++na) {
          const int nh = uspp_param::nh(ions_base::ityp(na)), j0 = uspp::indv_ijkb0(na);
          for (int i = 1; i <= nh; ++i)
            for (int j = 1; j <= nh; ++j)
              e += band_set::wg(n, 1) *
                   (std::conj(b(j0 + i, n)) * deff(i, j, na) * b(j0 + j, n)).real();
        }
      }
    } else {
      farray<cplx, 3> b(nkb, 2, nbnd);
      becmod::calbec(npw, uspp::vkb.view(), evc.view(), b.view());
      farray<cplx, 4> deff(nhm, nhm, nat, 4);
      for (int n = 1; n <= nbnd; ++n) {
        // The last index of deff numbers the spin pairs as 2 * (s - 1) + t: (1,1) is 1, (1,2) is
        // 2, (2,1) is 3 and (2,2) is 4.
        dfunct::compute_deff_nc(deff.view(), band_set::et(n, 1), magnetic_settings::lspinorb);
        for (int na = 1; na <= nat; ++na) {
          const int nh = uspp_param::nh(ions_base::ityp(na)), j0 = uspp::indv_ijkb0(na);
          for (int i = 1; i <= nh; ++i)
            for (int j = 1; j <= nh; ++j)
              for (int s = 1; s <= 2; ++s)
                for (int t = 1; t <= 2; ++t)
                  e += band_set::wg(n, 1) * (std::conj(b(j0 + i, s, n)) *
                                             deff(i, j, na, 2 * (s - 1) + t) * b(j0 + j, t, n))
                                                .real();
        }
      }
    }
    // No sum_world here: every process runs the full loops over bands, atoms and projectors, so a
    // sum would count the energy once per process.
    return e;
  }

  // The augmentation energy of the fixed band sums in the fixed potential.
  double augmentation_energy() {
    // Also protects the code below from tables that build fills only for ultrasoft cases.
    if (!uspp::okvan) return 0.0;
    const int ngm = gvect::ngm, ns = spin_layout::nspin_mag;
    // Angular momenta 0 to lmaxq - 1 have lmaxq squared harmonics in total, for example 1 + 3 + 5
    // = 9 for lmaxq = 3.
    const int lmaxq2 = uspp_param::lmaxq * uspp_param::lmaxq;
    farray<double, 2> ylm(std::max(ngm, 1), lmaxq2);
    ylmr2(lmaxq2, ngm, gvect::g.view(), gvect::gg.view(), ylm.view());
    farray<double, 1> qmod(std::max(ngm, 1));
    for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(gvect::gg(ig));
    std::vector<farray<cplx, 1>> vg;
    for (int s = 1; s <= ns; ++s) {
      farray<double, 1> f(std::max(fft_base::dfft_dense.nnr, 1));
      // The local potential acts on the charge only, so it enters component 1 and not the magnetic
      // ones.
      for (int r = 1; r <= fft_base::dfft_dense.nnr; ++r)
        f(r) = scf_state::v.r_space(r, s) + (s == 1 ? local_potential::vltot(r) : 0.0);
      vg.push_back(coefficients(f.view()));
    }
    farray<cplx, 1> q(std::max(ngm, 1));
    double e = 0.0;
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
      if (!uspp_param::upf(nt).is_ultrasoft) continue;
      int ij = 0;
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          // ij must follow the packing of becsum: with nh = 3, (1,3) is 3 and (2,2) is 4. An
          // off-diagonal pair is visited once without a factor 2, so its becsum entry stands for
          // both orders.
          ++ij;
          qvan2(ngm, ih, jh, nt, qmod.view(), q.view(), ylm.view());
          for (int ig = 1; ig <= ngm; ++ig) {
            double arg = 0.0;
            for (int c = 1; c <= 3; ++c) arg += gvect::g(c, ig) * ions_base::tau(c, na);
            // At Gamma only half the sphere is stored, so each G counts for -G as well. G = 0 has
            // no partner and keeps weight 1; first_nonzero_g == 2 marks the process that holds it.
            const double w =
                control_flags::gamma_only && !(ig == 1 && gvect::first_nonzero_g == 2) ? 2.0 : 1.0;
            // qvan2 gives the transform for an atom at the origin; the phase factor shifts it to
            // tau, and is the only place where the position enters this energy.
            for (int s = 1; s <= ns; ++s)
              e += w * cell_base::omega * uspp::becsum(ij, na, s) *
                   (std::conj(vg[s - 1](ig)) * q(ig) * std::polar(1.0, -tpi * arg)).real();
          }
        }
    }
    return sum_world(e);
  }

  // Fourth-order differences: the random bands reach the cut-off, their forces are O(100);
  // tol is relative to the size of the force.
  void expect_gradient(double tol) {
    const int nat = ions_base::nat;
    farray<double, 2> f(3, nat);
    // The filler shows that force_us overwrites its output instead of adding to it.
    f.fill(99.0);
    force_us(f.view());
    EXPECT_FALSE(becmod::is_allocated_bec_type(becmod::becp));
    const double delta = 1e-4;
    double fmax = 0.0;
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) {
        const double t0 = ions_base::tau(i, na);
        // Leaves the atom displaced, so the position is restored after the four evaluations. It is
        // collective through sum_world.
        auto energy_at = [&](double t) {
          ions_base::tau(i, na) = t0 + t;
          return nonlocal_energy() + augmentation_energy();
        };
        // For a linear energy c t the bracket is 16 c delta - 4 c delta = 12 c delta, which the
        // divisor turns into c. Positions are in units of alat, hence the extra factor to get a
        // force.
        const double fd = -(8 * (energy_at(delta) - energy_at(-delta)) -
                            (energy_at(2 * delta) - energy_at(-2 * delta))) /
                          (12 * delta * cell_base::alat);
        ions_base::tau(i, na) = t0;
        // Relative for large forces and absolute below 1: with tol = 1e-9 a force of 100 may
        // deviate by 1e-7.
        EXPECT_NEAR(f(i, na), fd, tol * std::max(1.0, std::abs(fd)))
            << "atom " << na << " direction " << i;
        fmax = std::max(fmax, std::abs(fd));
      }
    // The last energy evaluation left projectors and phases of a displaced atom, although tau
    // itself is restored.
    refresh_projectors();
    if (uspp::nkb > 0) {
      EXPECT_GT(fmax, 1e-2);
    }  // the case is not trivially zero
  }
};

}  // namespace

TEST_F(ForceUs, ForceIsTheGradientOfTheNonlocalAndAugmentationEnergies) {
  struct us_case {
    const char* name;
    bool gamma, ultrasoft, noncolin, domag, lspinorb;
  };
  const us_case cases[] = {
      {"k, norm-conserving", false, false, false, false, false},
      {"k, ultrasoft", false, true, false, false, false},
      {"gamma, norm-conserving", true, false, false, false, false},
      {"gamma, ultrasoft", true, true, false, false, false},
      {"spinors, ultrasoft", false, true, true, false, false},
      {"spinors, magnetic, ultrasoft", false, true, true, true, false},
      {"spinors, spin-orbit overlaps", false, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hamtest::model_options o;
    o.comm = world;
    o.gamma = c.gamma;
    o.ultrasoft = c.ultrasoft;
    o.noncolin = c.noncolin;
    o.domag = c.domag;
    o.lspinorb = c.lspinorb;
    // Runs once per case while TearDown runs only after the last one, so build has to replace
    // whatever the previous case left that the next one reads.
    build(o);
    expect_gradient(1e-9);
  }
}

TEST_F(ForceUs, WithoutProjectorsTheForceIsZero) {
  hamtest::model_options o;
  o.comm = world;
  o.projectors = false;
  o.ultrasoft = false;
  build(o);
  farray<double, 2> f(3, 3);
  // A nonzero start proves that the zeros are written even when there is nothing to sum.
  f.fill(99.0);
  force_us(f.view());
  for (int na = 1; na <= 3; ++na)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(f(i, na), 0.0);
}

// With tqr the force goes through the real-space lists (checked in mpi_test_realus), which must
// have been built.
TEST_F(ForceUs, RealSpaceAugmentationNeedsItsPointLists) {
  hamtest::model_options o;
  o.comm = world;
  build(o);
  // Set after build, which therefore runs with the switch as it was, and without building any
  // point lists here.
  run_switches::tqr = true;
  farray<double, 2> f(3, 3);
  try {
    addusforce(f.view());
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "addusforce_r");
    EXPECT_EQ(e.info.message, "the real-space augmentation lists are not built");
  }
  // TearDown does not touch this switch, so it is cleared here for the tests that follow.
  run_switches::tqr = false;
}
