// Derivatives of the Hubbard atomic wavefunctions on the band model (DFT+U on the p shell of
// atom 2), k points and Gamma, over 1, 2 and 4 processes: gen_at_dj against the change of the
// Hubbard columns of atomic_wfc when every k+G is scaled (radial part alone), gen_at_dj with
// gen_at_dy against the change when every G moves along a direction; a wrong column count
// prints the "iatw =" line and stops.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hubbard/atomic_wfc_derivatives.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "structure/d_matrix.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/band_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

// Sets up the global state of a small DFT+U run for the life of the object and resets it at the
// end, so that the k point and Gamma cases can follow each other in one process.
struct hub_scope {
  explicit hub_scope(bool gamma) {
    bandtest::options o;
    o.model.gamma = gamma;
    o.model.comm = MPI_COMM_WORLD;
    o.nbnd = 6;
    bandtest::build(o);
    band_operators::load_kpoint(1);
    // A communicator of one process makes each process its own set of pools, so a sum across pools
    // changes nothing.
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    uspp_param::upf(1).element = "O";
    uspp_param::upf(2).element = "H";
    ldaU::lda_plus_u = true;
    ldaU::hubbard_u = {};
    // hubbard_u counts species from 0 while upf counts from 1: this entry belongs to upf(1).
    ldaU::hubbard_u[0] = 0.31;
    ldaU::u_projection = fixed_text("atomic", 30);
    // The identity is the only symmetry operation, and it maps each atom onto itself.
    symm_base::nsym = 1;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) symm_base::s_cart(i, j, 1) = i == j ? 1.0 : 0.0;
    symm_base::t_rev(1) = 0;
    symm_base::atom_map.allocate(symm_base::max_sym, ions_base::nat);
    for (int na = 1; na <= ions_base::nat; ++na) symm_base::atom_map(1, na) = na;
    // Builds the rotation matrices from s_cart and nsym, so both must be filled first.
    d_matrix(symm_base::d1.view(), symm_base::d2.view(), symm_base::d3.view());
    // Comes after the switch, the U value and the projection type, from which it derives the
    // Hubbard shells and their offsets.
    init_lda_plus_u(std::vector<std::string>{"O", "H"}, false);
  }
  // The Hubbard switches and tables are cleared before the band model itself is released.
  ~hub_scope() {
    ldaU::lda_plus_u = false;
    ldaU::hubbard_u = {};
    ldaU::u_projection = std::string(30, ' ');
    deallocate_ldau(true);
    ldaU::has_hubbard.fill(false);
    ldaU::hubbard_lmax = 0;
    symm_base::atom_map.deallocate();
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
    bandtest::release();
  }
  // A copy would run the teardown a second time on the same globals.
  hub_scope(const hub_scope&) = delete;
  hub_scope& operator=(const hub_scope&) = delete;
};

// The Hubbard columns of atomic_wfc at k, with the G vectors replaced by gnew.
farray<cplx, 2> hubbard_columns(const farray<double, 2>& gnew, const std::array<double, 3>& k) {
  // atomic_wfc takes its vectors from the globals, so G and k are swapped in for the call and put
  // back before returning.
  const farray<double, 2> gsave = gvect::g;
  double ksave[3];
  for (int c = 1; c <= 3; ++c) {
    ksave[c - 1] = kpoint_set::xk(c, 1);
    kpoint_set::xk(c, 1) = k[c - 1];
  }
  gvect::g = gnew;
  const int npwx = kpoint_basis::npwx, natw = band_set::natomwfc;
  farray<cplx, 2> w(npwx, natw), h(npwx, ldaU::nwfc_hub);
  // Presents the two-dimensional storage as an array with a middle extent of 1, the single spin
  // component; the columns keep their places.
  atomic_wfc(1, fview<cplx, 3>(w.data(), npwx, 1, natw));
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    // Atoms without a Hubbard shell have no valid offset and must be skipped before the offsets
    // are used as indices.
    if (!ldaU::has_hubbard[nt - 1]) continue;
    // A shell of momentum l has 2l + 1 columns. The offsets count the columns in front of it: for
    // a p shell with Hubbard offset 0, m = 1 to 3 fills columns 1 to 3.
    for (int m = 1; m <= 2 * ldaU::hubbard_l[nt - 1] + 1; ++m)
      for (int p = 1; p <= npwx; ++p)
        h(p, ldaU::hubwfc_offset(na) + m) = w(p, ldaU::atwfc_offset(na) + m);
  }
  gvect::g = gsave;
  for (int c = 1; c <= 3; ++c) kpoint_set::xk(c, 1) = ksave[c - 1];
  return h;
}

// Views of the global per-species tables, in the form that gen_at_dj and gen_at_dy take.
std::span<const bool> hub() { return {ldaU::has_hubbard.data(), ldaU::has_hubbard.size()}; }
std::span<const int> hubl() { return {ldaU::hubbard_l.data(), ldaU::hubbard_l.size()}; }

}  // namespace

TEST(AtomicWfcDerivatives, RadialAndAngularPartsEqualFiniteDifferences) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    hub_scope scope(gamma);
    const int npw = kpoint_set::ngk(1), npwx = kpoint_basis::npwx, natw = ldaU::nwfc_hub;
    // One p shell, 2 * 1 + 1 columns; the comparisons below assume that no other shell is present.
    ASSERT_EQ(natw, 3);
    const std::array<double, 3> k = {kpoint_set::xk(1, 1), kpoint_set::xk(2, 1),
                                     kpoint_set::xk(3, 1)};
    farray<cplx, 2> dj(npwx, natw), dy(npwx, natw);
    // A marker value: the rows beyond npw are expected to keep it.
    dj.fill(cplx(7.0, 7.0));
    gen_at_dj(1, natw, hub(), hubl(), dj.view());
    // The central difference has an error of order t squared, about 1e-10, and rounding adds
    // roughly 1e-16 / t = 1e-11; both are far below the relative bound of 1e-6.
    const double t = 1e-5;
    // Scaling k+G by 1 + t keeps the direction and (structure factors from the Miller indices,
    // k.tau with tau scaled back) the phases: d phi/dt = |k+G| (bohr^-1) dj.
    {
      farray<double, 2> gp = gvect::g, gm = gvect::g;
      for (std::size_t c = 0; c < gp.size(); ++c) {
        gp.data()[c] *= 1 + t;
        gm.data()[c] *= 1 - t;
      }
      const farray<double, 2> tau0 = ions_base::tau;
      // Besides returning the scaled k, this changes the global atomic positions. It starts from
      // tau0 each time, so the second call does not build on the first. As an argument it is
      // evaluated before hubbard_columns runs, which therefore sees the matching positions.
      auto scaled = [&](double f) {
        for (std::size_t c = 0; c < tau0.size(); ++c) ions_base::tau.data()[c] = tau0.data()[c] / f;
        return std::array<double, 3>{k[0] * f, k[1] * f, k[2] * f};
      };
      const auto wp = hubbard_columns(gp, scaled(1 + t));
      const auto wm = hubbard_columns(gm, scaled(1 - t));
      // The directional part below needs the original positions.
      ions_base::tau = tau0;
      double worst = 0.0, scale = 0.0;
      for (int j = 1; j <= natw; ++j)
        for (int p = 1; p <= npw; ++p) {
          // Plane wave p of the k point is mapped to its place in the global G list.
          const int ig = kpoint_set::igk_k(p, 1);
          double q2 = 0.0;
          for (int c = 1; c <= 3; ++c)
            q2 += (k[c - 1] + gvect::g(c, ig)) * (k[c - 1] + gvect::g(c, ig));
          const cplx fd = (wp(p, j) - wm(p, j)) / (2 * t);
          // q2 is in units of tpiba squared, so the factor tpiba turns the length into bohr^-1.
          const cplx an = std::sqrt(q2) * cell_base::tpiba * dj(p, j);
          worst = std::max(worst, std::abs(fd - an));
          scale = std::max(scale, std::abs(an));
        }
      EXPECT_LT(worst, 1e-6 * scale);
      // Without this bound a derivative that is almost zero everywhere would leave the comparison
      // above with little to test.
      EXPECT_GT(scale, 1e-3);
      for (int j = 1; j <= natw; ++j)
        for (int p = npw + 1; p <= npwx; ++p) EXPECT_EQ(dj(p, j), cplx(7.0, 7.0));
    }
    // Moving every G along u: d phi/dt = tpiba [dj (k+G).u/|k+G| + dy] with dy per bohr^-1.
    for (int axis = 1; axis <= 3; ++axis) {
      std::array<double, 3> u{};
      u[axis - 1] = 1.0;
      // Replaces the third axis by an oblique unit vector (0.36 + 0.2304 + 0.4096 = 1), which
      // mixes all three components.
      if (axis == 3) u = {0.6, -0.48, 0.64};
      dy.fill(cplx(5.0, 5.0));
      gen_at_dy(1, natw, hub(), hubl(), u, dy.view());
      farray<double, 2> gp = gvect::g, gm = gvect::g;
      for (int ig = 1; ig <= gvect::ngm; ++ig)
        for (int c = 1; c <= 3; ++c) {
          // Only G moves; k, the positions and the Miller indices stay, so the phases are the same
          // on both sides of the difference.
          gp(c, ig) += t * u[c - 1];
          gm(c, ig) -= t * u[c - 1];
        }
      const auto wp = hubbard_columns(gp, k), wm = hubbard_columns(gm, k);
      double worst = 0.0, scale = 0.0;
      for (int j = 1; j <= natw; ++j)
        for (int p = 1; p <= npw; ++p) {
          const int ig = kpoint_set::igk_k(p, 1);
          double q2 = 0.0, qu = 0.0;
          for (int c = 1; c <= 3; ++c) {
            const double q = k[c - 1] + gvect::g(c, ig);
            q2 += q * q;
            qu += q * u[c - 1];
          }
          // At k+G = 0 the direction is undefined and the formula below would divide by zero.
          if (q2 < 1e-10) continue;
          const cplx fd = (wp(p, j) - wm(p, j)) / (2 * t);
          // The first term is the chain rule for the length: for q = (3, 0, 4) and u along x,
          // q.u/|q| = 3/5, so the length grows by 0.6 per unit of movement. The second term is the
          // change of the angular part.
          const cplx an = cell_base::tpiba * (dj(p, j) * qu / std::sqrt(q2) + dy(p, j));
          worst = std::max(worst, std::abs(fd - an));
          scale = std::max(scale, std::abs(dy(p, j)));
        }
      // The floor of 1.0 keeps the bound at 1e-6 or above when dy itself is small.
      EXPECT_LT(worst, 1e-6 * std::max(scale, 1.0)) << axis;
      EXPECT_GT(scale, 1e-3) << axis;
      // Unlike gen_at_dj, gen_at_dy has to zero the rows beyond npw, which held 5.0 before the
      // call.
      for (int j = 1; j <= natw; ++j)
        for (int p = npw + 1; p <= npwx; ++p) EXPECT_EQ(dy(p, j), cplx(0.0));
    }
  }
}

TEST(AtomicWfcDerivatives, WrongColumnCountStops) {
  hub_scope scope(false);
  const int natw = ldaU::nwfc_hub;
  // The array has the extra column too, so its size agrees with the wrong count passed in and only
  // the count differs from nwfc_hub.
  farray<cplx, 2> d(kpoint_basis::npwx, natw + 1);
  for (int which = 0; which < 2; ++which) {
    capture_unit6 out;
    const auto info = stop_of([&] {
      if (which == 0)
        gen_at_dj(1, natw + 1, hub(), hubl(), d.view());
      else
        gen_at_dy(1, natw + 1, hub(), hubl(), std::array<double, 3>{1.0, 0.0, 0.0}, d.view());
    });
    EXPECT_EQ(info.routine, which == 0 ? "gen_at_dj" : "gen_at_dy");
    EXPECT_EQ(info.message, "unexpected error");
    // The printed lines are looked for only on the process that does the output; the routine and
    // message are checked on every process.
    if (io_roles.image_io) {
      const std::string text = out.text();
      EXPECT_NE(text.find("iatw ="), std::string::npos) << text;
      EXPECT_NE(text.find("natw ="), std::string::npos) << text;
    }
  }
}
