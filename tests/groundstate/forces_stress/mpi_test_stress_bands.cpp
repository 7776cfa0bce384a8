// The projector derivatives and the band terms of the stress on the small Hamiltonian model,
// over 1, 2 and 4 processes:
// - gen_us_dj against the change of init_us_2 when every k+G is scaled (radial part alone),
//   and gen_us_dj with gen_us_dy against the change when every k+G moves along a direction;
// - the kinetic and non-local stress against strain finite differences of the band energy
//   sum_b wg_b <psi_b| T + V_NL - e_b S |psi_b> at fixed plane-wave coefficients, with atoms
//   and k at fixed crystal coordinates and projectors carrying their 1/sqrt(omega): k points
//   and Gamma, norm-conserving and ultrasoft, collinear and noncollinear.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

// Points the pool's k-point list at the model's one k point.
void load_kpoint_list() {
  kpoint_set::nks = 1;
  kpoint_set::ngk.allocate(1);
  kpoint_set::ngk(1) = kpoint_basis::npw;
  kpoint_set::igk_k.allocate(kpoint_basis::npwx, 1);
  for (int i = 1; i <= kpoint_basis::npw; ++i) kpoint_set::igk_k(i, 1) = kpoint_basis::igk(i);
  mp_pools::pool_cross_comm = MPI_COMM_SELF;
  symm_base::nsym = 1;
  hamtest::single_band_group(world);
}

void release_all() {
  kpoint_set::ngk.deallocate();
  kpoint_set::igk_k.deallocate();
  kpoint_set::nks = 0;
  wavefunctions_module::evc.deallocate();
  band_set::et.deallocate();
  band_set::wg.deallocate();
  hamtest::release();
}

// vkb of the model's k point with the G vectors replaced by gnew.
farray<cplx, 2> projectors_with(const farray<double, 2>& gnew, const std::array<double, 3>& k) {
  const farray<double, 2> gsave = gvect::g;
  gvect::g = gnew;
  farray<cplx, 2> v(kpoint_basis::npwx, std::max(uspp::nkb, 1));
  init_us_2(kpoint_basis::npw, kpoint_basis::igk.view(), k, v.view());
  gvect::g = gsave;
  return v;
}

}  // namespace

TEST(ProjectorDerivatives, RadialAndAngularPartsEqualFiniteDifferences) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    hamtest::model_options o;
    o.gamma = gamma;
    o.comm = world;
    hamtest::build_model(o);
    load_kpoint_list();
    const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nkb = uspp::nkb;
    const auto k = hamtest::state.k;
    farray<cplx, 2> dj(npwx, nkb), dy(npwx, nkb);
    dj.fill(cplx(7.0, 7.0));
    gen_us_dj(1, dj.view());
    const double t = 1e-5;

    // Scaling k+G by 1 + t (and the positions by 1/(1 + t), so that the phases stay) keeps the
    // direction: d vkb/dt = |k+G| (bohr^-1) dj.
    {
      farray<double, 2> gp = gvect::g, gm = gvect::g;
      for (std::size_t c = 0; c < gp.size(); ++c) {
        gp.data()[c] *= 1 + t;
        gm.data()[c] *= 1 - t;
      }
      const farray<double, 2> tau0 = ions_base::tau;
      auto scaled = [&](double f) {
        for (std::size_t c = 0; c < tau0.size(); ++c) ions_base::tau.data()[c] = tau0.data()[c] / f;
        return std::array<double, 3>{k[0] * f, k[1] * f, k[2] * f};
      };
      const auto vp = projectors_with(gp, scaled(1 + t));
      const auto vm = projectors_with(gm, scaled(1 - t));
      ions_base::tau = tau0;
      double worst = 0.0, scale = 0.0;
      for (int j = 1; j <= nkb; ++j)
        for (int p = 1; p <= npw; ++p) {
          const int ig = kpoint_basis::igk(p);
          double q2 = 0.0;
          for (int c = 1; c <= 3; ++c)
            q2 += (k[c - 1] + gvect::g(c, ig)) * (k[c - 1] + gvect::g(c, ig));
          const cplx fd = (vp(p, j) - vm(p, j)) / (2 * t);
          const cplx an = std::sqrt(q2) * cell_base::tpiba * dj(p, j);
          worst = std::max(worst, std::abs(fd - an));
          scale = std::max(scale, std::abs(an));
        }
      EXPECT_LT(worst, 1e-7);
      EXPECT_GT(scale, 1e-3);
      // Rows beyond npw are not written.
      for (int j = 1; j <= nkb; ++j)
        for (int p = npw + 1; p <= npwx; ++p) EXPECT_EQ(dj(p, j), cplx(7.0, 7.0));
    }

    // Moving every G along u changes |k+G| and the direction, not the phases:
    // d vkb/dt = dj tpiba (k+G).u/|k+G| + (u . grad Y) part.
    for (int axis = 1; axis <= 3; ++axis) {
      std::array<double, 3> u{};
      u[axis - 1] = 1.0;
      if (axis == 3) u = {0.6, -0.48, 0.64};
      dy.fill(cplx(5.0, 5.0));
      gen_us_dy(1, u, dy.view());
      farray<double, 2> gp = gvect::g, gm = gvect::g;
      for (int ig = 1; ig <= gvect::ngm; ++ig)
        for (int c = 1; c <= 3; ++c) {
          gp(c, ig) += t * u[c - 1];
          gm(c, ig) -= t * u[c - 1];
        }
      const auto vp = projectors_with(gp, k), vm = projectors_with(gm, k);
      double worst = 0.0, scale = 0.0;
      for (int j = 1; j <= nkb; ++j)
        for (int p = 1; p <= npw; ++p) {
          const int ig = kpoint_basis::igk(p);
          double q2 = 0.0, qu = 0.0;
          for (int c = 1; c <= 3; ++c) {
            const double q = k[c - 1] + gvect::g(c, ig);
            q2 += q * q;
            qu += q * u[c - 1];
          }
          if (q2 < 1e-10) continue;
          const cplx fd = (vp(p, j) - vm(p, j)) / (2 * t);
          const cplx an = dj(p, j) * cell_base::tpiba * qu / std::sqrt(q2) + dy(p, j);
          worst = std::max(worst, std::abs(fd - an));
          scale = std::max(scale, std::abs(dy(p, j)));
        }
      EXPECT_LT(worst, 1e-7) << axis;
      EXPECT_GT(scale, 1e-3) << axis;
      // Rows beyond npw are zeroed by gen_us_dy.
      for (int j = 1; j <= nkb; ++j)
        for (int p = npw + 1; p <= npwx; ++p) EXPECT_EQ(dy(p, j), cplx(0.0));
    }
    release_all();
  }
}

TEST(ProjectorDerivatives, SProjectorsOnlyAndNoProjectors) {
  hamtest::model_options o;
  o.comm = world;
  hamtest::build_model(o);
  load_kpoint_list();
  const int npwx = kpoint_basis::npwx, nkb = uspp::nkb;
  farray<cplx, 2> d(npwx, nkb);
  d.fill(cplx(3.0, 1.0));
  const int saved = uspp_param::l_max_beta;
  uspp_param::l_max_beta = 0;  // as if every projector were an s function
  gen_us_dy(1, std::array<double, 3>{1.0, 0.0, 0.0}, d.view());
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d.data()[i], cplx(0.0));
  uspp_param::l_max_beta = saved;
  // Without projectors gen_us_dj leaves its argument as it was.
  uspp::nkb = 0;
  d.fill(cplx(3.0, 1.0));
  gen_us_dj(1, d.view());
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d.data()[i], cplx(3.0, 1.0));
  uspp::nkb = nkb;
  release_all();
}

namespace {

// Coefficients invariant under rotations, as those of a pseudopotential are: D couples two
// projectors only when they share (l, m), with a value that does not depend on m (otherwise
// the energy would change under a rotation of the k+G and the stress would not be symmetric).
void rotation_invariant_coefficients() {
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = 1; jh <= nh; ++jh) {
        const bool same = uspp::nhtolm(ih, nt) == uspp::nhtolm(jh, nt);
        const int a = uspp::indv(ih, nt), b = uspp::indv(jh, nt);
        const double d = same ? 0.4 + 0.1 * na + 0.07 * (a + b) + 0.05 * a * b : 0.0;
        for (long s = 1; s <= uspp::deeq.extent(4); ++s) uspp::deeq(ih, jh, na, s) = d;
        const cplx off = same ? cplx(0.03 * (a + b), 0.02 * (b - a)) : cplx(0.0);
        uspp::deeq_nc(ih, jh, na, 1) = d;
        uspp::deeq_nc(ih, jh, na, 4) = 0.8 * d;
        uspp::deeq_nc(ih, jh, na, 2) = off;
        uspp::deeq_nc(ih, jh, na, 3) = std::conj(off);
        if (uspp_param::upf(nt).is_ultrasoft)
          uspp::qq(ih, jh, nt) = same ? 0.05 + 0.03 * (a + b) : 0.0;
      }
  }
}

// The model's reference geometry, kept to strain from.
struct reference {
  farray<double, 2> at, g, tau, tab;
  std::array<double, 3> k_crys{};
  double omega = 0.0;
};

reference save_reference() {
  reference r;
  r.at = cell_base::at;
  r.g = gvect::g;
  r.tau = ions_base::tau;
  r.tab = farray<double, 2>(interpolation_tables::tab.size(), 1);
  for (std::size_t i = 0; i < interpolation_tables::tab.size(); ++i)
    r.tab.data()[i] = interpolation_tables::tab.data()[i];
  for (int v = 1; v <= 3; ++v)
    for (int c = 1; c <= 3; ++c) r.k_crys[v - 1] += cell_base::at(c, v) * hamtest::state.k[c - 1];
  r.omega = cell_base::omega;
  return r;
}

// The model's cell strained by e(i, j) = eps: lattice, reciprocal vectors, G (same Miller
// indices), k and atoms at the same crystal coordinates, tables scaled by sqrt(omega0/omega);
// then vkb. Returns k.
std::array<double, 3> apply_strain(const reference& r, int i, int j, double eps) {
  auto& at = cell_base::at;
  at = r.at;
  for (int v = 1; v <= 3; ++v) at(i, v) += eps * r.at(j, v);
  const double det = at(1, 1) * (at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3)) -
                     at(1, 2) * (at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3)) +
                     at(1, 3) * (at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2));
  for (int c = 1; c <= 3; ++c) {
    const int k = c % 3 + 1, m = k % 3 + 1;
    cell_base::bg(1, c) = (at(2, k) * at(3, m) - at(3, k) * at(2, m)) / det;
    cell_base::bg(2, c) = (at(3, k) * at(1, m) - at(1, k) * at(3, m)) / det;
    cell_base::bg(3, c) = (at(1, k) * at(2, m) - at(2, k) * at(1, m)) / det;
  }
  cell_base::omega = det * cell_base::alat * cell_base::alat * cell_base::alat;
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int c = 1; c <= 3; ++c) {
      double s = 0.0;
      for (int v = 1; v <= 3; ++v) s += gvect::mill(v, ig) * cell_base::bg(c, v);
      gvect::g(c, ig) = s;
    }
  for (int na = 1; na <= ions_base::nat; ++na)
    for (int c = 1; c <= 3; ++c) {
      ions_base::tau(c, na) = r.tau(c, na);
      if (c == i) ions_base::tau(c, na) += eps * r.tau(j, na);
    }
  std::array<double, 3> k{};
  for (int c = 1; c <= 3; ++c)
    for (int v = 1; v <= 3; ++v) k[c - 1] += r.k_crys[v - 1] * cell_base::bg(c, v);
  for (int c = 1; c <= 3; ++c) kpoint_set::xk(c, 1) = k[c - 1];
  const double f = std::sqrt(r.omega / cell_base::omega);
  for (std::size_t n = 0; n < interpolation_tables::tab.size(); ++n)
    interpolation_tables::tab.data()[n] = f * r.tab.data()[n];
  init_us_2(kpoint_basis::npw, kpoint_basis::igk.view(), k, uspp::vkb.view());
  return k;
}

// sum_b wg_b [ sum_G |psi|^2 |k+G|^2 + <psi| V_NL - e_b S |psi> ], Ry, on the whole sphere.
// nbnd bands of the model with fixed energies and weights at its k point.
void set_bands(int nbnd) {
  band_set::nbnd = nbnd;
  wavefunctions_module::evc = hamtest::make_bands(nbnd);
  band_set::et.allocate(nbnd, 1);
  band_set::wg.allocate(nbnd, 1);
  for (int b = 1; b <= nbnd; ++b) {
    band_set::et(b, 1) = -0.3 + 0.25 * b;
    band_set::wg(b, 1) = 0.9 - 0.15 * b;
  }
}

// k + G of the model's plane waves (3 x npwx), bohr^-1.
farray<double, 2> k_plus_g() {
  farray<double, 2> gk(3, kpoint_basis::npwx);
  for (int p = 1; p <= kpoint_basis::npw; ++p)
    for (int c = 1; c <= 3; ++c)
      gk(c, p) = (hamtest::state.k[c - 1] + gvect::g(c, kpoint_basis::igk(p))) * cell_base::tpiba;
  return gk;
}

double band_energy(const std::array<double, 3>& k, int nbnd, bool kinetic) {
  const bool gamma = control_flags::gamma_only, nc = noncollin_module::noncolin;
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nkb = uspp::nkb;
  const auto& evc = wavefunctions_module::evc;
  double ekin = 0.0;
  for (int b = 1; b <= nbnd; ++b)
    for (int s = 0; s < (nc ? 2 : 1); ++s)
      for (int p = 1; p <= npw; ++p) {
        const int ig = kpoint_basis::igk(p);
        double q2 = 0.0;
        for (int c = 1; c <= 3; ++c)
          q2 += (k[c - 1] + gvect::g(c, ig)) * (k[c - 1] + gvect::g(c, ig));
        const double w = gamma && q2 > 1e-12 ? 2.0 : 1.0;
        ekin += band_set::wg(b, 1) * w * std::norm(evc(p + s * npwx, b)) * q2 * cell_base::tpiba2;
      }
  MPI_Allreduce(MPI_IN_PLACE, &ekin, 1, MPI_DOUBLE, MPI_SUM, world);

  becmod::bec_type bec;
  becmod::allocate_bec_type(nkb, nbnd, bec);
  becmod::calbec(npw, uspp::vkb.view(), evc.view(), bec, nbnd);
  double enl = 0.0;
  for (int b = 1; b <= nbnd; ++b) {
    const double e = band_set::et(b, 1);
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
      const bool us = uspp_param::upf(nt).is_ultrasoft;
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = 1; jh <= nh; ++jh) {
          if (!nc) {
            const double d = uspp::deeq(ih, jh, na, 1) - (us ? e * uspp::qq(ih, jh, nt) : 0.0);
            const cplx bi = gamma ? cplx(bec.r(off + ih, b)) : bec.k(off + ih, b);
            const cplx bj = gamma ? cplx(bec.r(off + jh, b)) : bec.k(off + jh, b);
            enl += band_set::wg(b, 1) * (std::conj(bi) * d * bj).real();
          } else {
            for (int s1 = 1; s1 <= 2; ++s1)
              for (int s2 = 1; s2 <= 2; ++s2) {
                cplx d = uspp::deeq_nc(ih, jh, na, (s1 - 1) * 2 + s2);
                if (us && s1 == s2) d -= e * uspp::qq(ih, jh, nt);
                enl += band_set::wg(b, 1) *
                       (std::conj(bec.nc(off + ih, s1, b)) * d * bec.nc(off + jh, s2, b)).real();
              }
          }
        }
    }
  }
  becmod::deallocate_bec_type(bec);
  return (kinetic ? ekin : 0.0) + enl;
}

}  // namespace

TEST(BandStress, KineticAndNonlocalEqualStrainDerivatives) {
  struct band_case {
    bool gamma, ultrasoft, noncolin;
  };
  const band_case cases[] = {{false, false, false}, {true, false, false}, {false, true, false},
                             {true, true, false},   {false, false, true}, {false, true, true}};
  for (const auto& bc : cases) {
    SCOPED_TRACE(std::string(bc.gamma ? "gamma" : "k") + (bc.ultrasoft ? " ultrasoft" : "") +
                 (bc.noncolin ? " noncollinear" : ""));
    hamtest::model_options o;
    o.gamma = bc.gamma;
    o.ultrasoft = bc.ultrasoft;
    o.noncolin = bc.noncolin;
    o.comm = world;
    hamtest::build_model(o);
    load_kpoint_list();
    rotation_invariant_coefficients();
    const int nbnd = 4;
    set_bands(nbnd);
    gvecw::qcutz = 0.0;
    const reference ref = save_reference();

    farray<double, 2> skin(3, 3), snl(3, 3);
    if (!bc.ultrasoft) {
      stres_knl(snl.view(), skin.view());
    } else {
      // The augmentation term is not part of this energy: the band terms alone.
      const farray<double, 2> gk = k_plus_g();
      stres_us(1, gk.view(), snl.view());
      mp::mp_sum(snl, world);
      for (int l = 1; l <= 3; ++l)
        for (int m = 1; m <= 3; ++m) {
          if (m > l) snl(l, m) = snl(m, l);
        }
      for (std::size_t n = 0; n < snl.size(); ++n) snl.data()[n] *= -1.0 / ref.omega;
      // Without the kinetic energy, which the norm-conserving cases check through stres_knl.
      skin.fill(0.0);
    }

    const int comps[4][2] = {{1, 1}, {2, 2}, {2, 1}, {3, 2}};
    const double h = 1e-3;
    for (const auto& c : comps) {
      const int i = c[0], j = c[1];
      auto energy = [&](double eps) {
        return band_energy(apply_strain(ref, i, j, eps), nbnd, !bc.ultrasoft);
      };
      const double d =
          (8.0 * (energy(h) - energy(-h)) - (energy(2 * h) - energy(-2 * h))) / (12 * h);
      apply_strain(ref, i, j, 0.0);
      const double fd = -d / ref.omega;
      const double an = skin(i, j) + snl(i, j);
      EXPECT_NEAR(an, fd, 1e-8 * std::max(1.0, std::abs(fd))) << i << j;
      EXPECT_NEAR(skin(j, i) + snl(j, i), an, 1e-12) << i << j;
    }
    EXPECT_GT(std::abs(snl(1, 1)), 1e-4);
    release_all();
  }
}

// Spin-orbit with a species of diagonal coefficients: the derivative terms stop with "wrong case"
// while that species has projectors; one with a local part only (no projectors) passes, and the
// stress is that of the other species whatever its flag.
TEST(BandStress, SpinOrbitStopsOnlyForDiagonalSpeciesWithProjectors) {
  hamtest::model_options o;
  o.noncolin = true;
  o.lspinorb = true;
  o.comm = world;
  hamtest::build_model(o);
  load_kpoint_list();
  const int nbnd = 4;
  set_bands(nbnd);
  const farray<double, 2> gk = k_plus_g();
  auto stress = [&](bool full1) {
    uspp_param::full_dij(1) = full1;
    farray<double, 2> s(3, 3);
    stres_us(1, gk.view(), s.view());
    return s;
  };
  const auto stop = stop_of([&] { stress(false); });
  EXPECT_EQ(stop.routine, "stres_us");
  EXPECT_EQ(stop.message, "wrong case");

  // Species 1 (atom 2) without projectors: the projector columns are those of species 2.
  uspp_param::upf(1).number_of_proj = 0;
  uspp_param::nh(1) = 0;
  int nkb = 0;
  for (int nt = 1; nt <= 2; ++nt)
    for (int na = 1; na <= ions_base::nat; ++na)
      if (ions_base::ityp(na) == nt) {
        uspp::indv_ijkb0(na) = nkb;
        nkb += uspp_param::nh(nt);
      }
  uspp::nkb = nkb;
  uspp::vkb = farray<cplx, 2>(kpoint_basis::npwx, nkb);
  init_us_2(kpoint_basis::npw, kpoint_basis::igk.view(), hamtest::state.k, uspp::vkb.view());
  const auto diagonal = stress(false), full = stress(true);
  double largest = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) {
      EXPECT_NEAR(diagonal(i, j), full(i, j), 1e-12 * std::max(1.0, std::abs(full(i, j))))
          << i << j;
      largest = std::max(largest, std::abs(full(i, j)));
    }
  EXPECT_GT(largest, 1e-4);
  release_all();
}
