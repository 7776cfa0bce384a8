// Forces of the screening medium: the long-range local potential's forces on the ions (the
// ions' unit Gaussians in the slab's Green's function, against the electron density) and the
// Ewald forces of the ionic point charges. Both are minus the gradients of the energies of
// esm_local and esm_ewald; the height derivatives come from the same terms evaluated with dual
// numbers (esm_terms.hpp).
#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/esm/esm_internal.hpp"
#include "groundstate/esm/esm_terms.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::esm {

namespace {

using namespace detail;
using cplx = std::complex<double>;
// Holds the images of the 5/s cutoff used here, a sphere of (5/4)^3 = 1.95 times the volume of the
// 4/s one in the energy.
constexpr int mxr = 1000;

double zv_of(int ia) { return ions_base::zv[static_cast<std::size_t>(ions_base::ityp(ia) - 1)]; }
// Turns a 1-based index into a vector position; i must be at least 1, since 0 would wrap to a huge
// unsigned value.
std::size_t at0(int i) { return static_cast<std::size_t>(i - 1); }

// Sum over the column of Re(conj(rho) dv).
double overlap(fview<const cplx, 2> rho, int p, const std::vector<cplx>& dv) {
  double s = 0.0;
  for (int iz = 1; iz <= static_cast<int>(dv.size()); ++iz) {
    const cplx r = rho(iz, p), d = dv[at0(iz)];
    // Example: r = 1 + 2i and d = 3 + 4i add 3 + 8 = 11.
    s += r.real() * d.real() + r.imag() * d.imag();
  }
  return s;
}

}  // namespace

// Adds to forcelc the force from the columns held by this process, with no sum over processes.
// Column p of rho_columns must follow the plane_index numbering, along the normal in the order
// esm_cft_1z produces. f weights the columns with a nonzero in-plane vector, 2 when their mirrors
// are not stored; the zero column must arrive complete because it is taken with weight 1.
void esm_force_lc_columns(fview<const cplx, 2> rho_columns, double f, fview<double, 2> forcelc) {
  check_slab_bc("esm_force_lc");
  check_maps("esm_force_lc");
  const std::string_view b = bc();
  const int nr3 = static_cast<int>(rho_columns.extent(1)), nat = ions_base::nat;
  const double lz = cell_lz(), s_area = cell_base::omega / lz, z1 = lz / 2 + esm_w;
  if (b == "bc2" && z1 <= 0) errore("esm_force_lc", "esm_w must exceed -Lz/2 for bc2", 1);
  std::vector<double> zat(static_cast<std::size_t>(std::max(nat, 1))), cat(zat.size());
  for (int ia = 1; ia <= nat; ++ia) {
    zat[at0(ia)] = folded_height(ions_base::tau(3, ia));
    // Negative because the density is that of electrons, which the ions attract.
    cat[at0(ia)] = -fpi * zv_of(ia) / s_area;
  }
  // Accumulates along the two in-plane Miller directions and the normal; the first two become
  // Cartesian after the loops.
  farray<double, 2> q(3, std::max(nat, 1));
  std::vector<cplx> r1(static_cast<std::size_t>(nr3)), r2(r1.size()), r3(r1.size());
  std::vector<cplx> g1(r1.size()), g2(r1.size()), g3(r1.size());
  // Moving an atom changes exp(-i th) by a factor -i times the in-plane vector; this is the -i,
  // and the vector follows as m1 and m2.
  const cplx mi(0.0, -1.0);
  const int p0 = plane_index(0, 0);
  for (int p = 1; p <= ng_plane; ++p) {
    if (p == p0) continue;
    const int m1 = plane_mill(1, p), m2 = plane_mill(2, p);
    double gx = 0, gy = 0;
    inplane(m1, m2, gx, gy);
    const double g = g_inplane(m1, m2);
    for (int ia = 1; ia <= nat; ++ia) {
      const double th = tpi * (gx * ions_base::tau(1, ia) + gy * ions_base::tau(2, ia));
      const cplx ph = f * cat[at0(ia)] * cplx(std::cos(th), -std::sin(th));
      const double zi = zat[at0(ia)];
      for (int j = 1; j <= nr3; ++j) {
        const double z = z_of(j, nr3, lz);
        // The atom's height is seeded with derivative 1 and the plane height z is a plain number,
        // so k.v is the kernel and k.d its slope with the atom's height.
        const dual k = local_kernel(b, g, z, dual(zi, 1.0), z1);
        // The Miller integers stand in for the Cartesian components, so the multiplication by bg
        // and tpiba is done once per atom at the end.
        r1[at0(j)] = ph * mi * double(m1) * k.v;
        r2[at0(j)] = ph * mi * double(m2) * k.v;
        r3[at0(j)] = ph * k.d;
      }
      // Sign -1 goes from planes to reciprocal space, where the density columns live; the overlaps
      // below therefore compare like with like.
      esm_cft::esm_cft_1z(r1, 1, nr3, nr3, -1, g1);
      esm_cft::esm_cft_1z(r2, 1, nr3, nr3, -1, g2);
      esm_cft::esm_cft_1z(r3, 1, nr3, nr3, -1, g3);
      // The minus sign turns the energy gradient into a force.
      q(1, ia) -= overlap(rho_columns, p, g1);
      q(2, ia) -= overlap(rho_columns, p, g2);
      q(3, ia) -= overlap(rho_columns, p, g3);
    }
  }
  // The zero column has no phase and therefore no in-plane force. It is present on one side of the
  // distribution only when p0 is positive, and it takes no factor f.
  if (p0 > 0) {
    // The in-plane average: half the height derivative of the sheet profile at every plane; the
    // edge fit of the potential and the bc2 field do not enter.
    for (int ia = 1; ia <= nat; ++ia) {
      for (int j = 1; j <= nr3; ++j) {
        const double z = z_of(j, nr3, lz);
        dual pv, dpv;
        // Just the height derivative pv.d is used; dpv is filled by the call and not needed for
        // the force.
        local_profile0(b, z, dual(zat[at0(ia)], 1.0), z1, z >= z1, pv, dpv);
        r3[at0(j)] = cat[at0(ia)] * 0.5 * pv.d;
      }
      esm_cft::esm_cft_1z(r3, 1, nr3, nr3, -1, g3);
      q(3, ia) -= overlap(rho_columns, p0, g3);
    }
  }
  const double omega = cell_base::omega, tpiba = cell_base::tpiba;
  const auto& bg = cell_base::bg;
  for (int ia = 1; ia <= nat; ++ia) {
    // bg times the Miller sums gives the Cartesian direction and tpiba the length unit. The normal
    // component below needs neither, since the dual derivative is already taken with respect to
    // the height itself.
    forcelc(1, ia) += 2 * omega * tpiba * (bg(1, 1) * q(1, ia) + bg(1, 2) * q(2, ia));
    forcelc(2, ia) += 2 * omega * tpiba * (bg(2, 1) * q(1, ia) + bg(2, 2) * q(2, ia));
    forcelc(3, ia) += 2 * omega * q(3, ia);
  }
}

void esm_force_lc(std::span<const cplx> aux, fview<double, 2> forcelc) {
  check_slab_bc("esm_force_lc");
  check_maps("esm_force_lc");
  const int nr3 = fft_base::dfft_dense.nr3;
  const bool gamma = control_flags::gamma_only;
  {
    // The enclosing block releases the columns before setlocal runs.
    farray<cplx, 2> rho_columns(nr3, std::max(ng_plane, 1));
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      const int m1 = gvect::mill(1, ig), m2 = gvect::mill(2, ig), m3 = gvect::mill(3, ig);
      rho_columns(iz_of(m3, nr3), plane_index(m1, m2)) = aux[at0(gvect::nl(ig))];
      // At Gamma the average column is completed from the mirrored vectors.
      if (gamma && m1 == 0 && m2 == 0)
        rho_columns(iz_of(-m3, nr3), plane_index(0, 0)) = aux[at0(gvect::nlm(ig))];
    }
    // At Gamma the factor 2 stands for the mirrored in-plane columns, while the zero column was
    // filled with both halves above.
    esm_force_lc_columns(rho_columns.view(), gamma ? 2.0 : 1.0, forcelc);
  }
  setlocal();
}

namespace {

// The Ewald reciprocal forces of the slab conditions, accumulated per atom: in-plane Miller sums
// and height derivatives of the pair terms symmetrised over both orders.
void recip_force_slab(std::string_view b, double alpha, fview<double, 2> forceion) {
  const int nat = ions_base::nat;
  const double s = std::sqrt(alpha), lz = cell_lz(), s_area = cell_base::omega / lz;
  const double z1 = lz / 2 + esm_w;
  const double f = control_flags::gamma_only ? 2.0 : 1.0;
  const int p0 = plane_index.allocated() ? plane_index(0, 0) : 0;
  const bool delta = gvect::first_nonzero_g == 2;
  std::vector<double> zh(static_cast<std::size_t>(std::max(nat, 1)));
  for (int ia = 1; ia <= nat; ++ia) zh[at0(ia)] = folded_height(ions_base::tau(3, ia));
  // Collects the energy gradient on atom j; sign, factor 2 and Cartesian axes are applied in the
  // last loop.
  farray<double, 2> acc(3, std::max(nat, 1));
  for (int i = 1; i <= nat; ++i)
    for (int j = 1; j <= nat; ++j) {
      const double zi = zh[at0(i)];
      // Derivatives are taken with respect to the height of j while i is held fixed, even when i
      // and j are the same atom.
      const dual zj(zh[at0(j)], 1.0), zic(zi);
      const double pij = fpi * zv_of(i) * zv_of(j) / s_area;
      const double dx = ions_base::tau(1, i) - ions_base::tau(1, j);
      const double dy = ions_base::tau(2, i) - ions_base::tau(2, j);
      double c1 = 0.0, c2 = 0.0, c3 = 0.0;
      for (int p = 1; p <= ng_plane; ++p) {
        if (p == p0) continue;
        const int m1 = plane_mill(1, p), m2 = plane_mill(2, p);
        double gx = 0, gy = 0;
        inplane(m1, m2, gx, gy);
        const double g = cell_base::tpiba * std::sqrt(gx * gx + gy * gy);
        const double phi = tpi * (gx * dx + gy * dy);
        // The energy holds K(zi, zj) and K(zj, zi). Half their sum, doubled after the loops, gives
        // the full gradient, and for i = j it yields the derivative through both arguments.
        const dual t =
            0.5 * (ewald_pair_term(b, g, s, z1, zic, zj) + ewald_pair_term(b, g, s, z1, zj, zic));
        // With phi proportional to tau_i - tau_j, moving j turns cos(phi) into +sin(phi) times the
        // in-plane vector.
        c1 += t.v * std::sin(phi) * m1;
        c2 += t.v * std::sin(phi) * m2;
        c3 += t.d * std::cos(phi);
      }
      acc(1, j) += pij * f * c1;
      acc(2, j) += pij * f * c2;
      acc(3, j) += pij * f * c3;
      // The zero vector acts along the normal alone and is added by the process that holds G = 0,
      // without the Gamma factor.
      if (delta) {
        const dual t0 =
            0.5 * (ewald_pair_term0(b, s, z1, zic, zj) + ewald_pair_term0(b, s, z1, zj, zic));
        acc(3, j) += pij * t0.d;
      }
    }
  const auto& bg = cell_base::bg;
  const double tpiba = cell_base::tpiba;
  for (int j = 1; j <= nat; ++j) {
    const double c1 = 2 * acc(1, j), c2 = 2 * acc(2, j), c3 = 2 * acc(3, j);
    // Assigns instead of adding, so this must run before the real-space routines, which add to the
    // array.
    forceion(1, j) = -tpiba * (c1 * bg(1, 1) + c2 * bg(1, 2));
    forceion(2, j) = -tpiba * (c1 * bg(2, 1) + c2 * bg(2, 2));
    forceion(3, j) = -c3;
  }
}

// The periodic reciprocal forces.
void recip_force_pbc(double alpha, fview<double, 2> forceion) {
  const int ngm = gvect::ngm;
  // One table over the vectors, reused for each atom, saves recomputing the structure factor and
  // the Gaussian. The G = 0 entry stays zero and exerts no force.
  std::vector<cplx> aux(static_cast<std::size_t>(std::max(ngm, 1)), cplx(0.0, 0.0));
  for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig) {
    cplx rhon = 0.0;
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      rhon += ions_base::zv[at0(nt)] * std::conj(local_potential::strf(ig, nt));
    const double g2 = gvect::gg(ig) * cell_base::tpiba2;
    aux[at0(ig)] = rhon * std::exp(-g2 / alpha / 4.0) / g2;
  }
  const double c = control_flags::gamma_only ? 4.0 : 2.0;
  // With c = 2 this is -16 pi^2 / (omega alat): the prefactor fpi / omega of the energy, the 2
  // from differentiating a square, and 2 pi / alat from the vector's unit. At Gamma c = 4 adds the
  // mirrored vectors.
  const double fact = -c * 2.0 * tpi * tpi / (cell_base::omega * cell_base::alat);
  for (int ia = 1; ia <= ions_base::nat; ++ia) {
    double sum[3] = {0.0, 0.0, 0.0};
    for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig) {
      const double th =
          tpi * (gvect::g(1, ig) * ions_base::tau(1, ia) + gvect::g(2, ig) * ions_base::tau(2, ia) +
                 gvect::g(3, ig) * ions_base::tau(3, ia));
      const cplx r = aux[at0(ig)];
      // The imaginary part of exp(-i th) times r.
      const double w = std::cos(th) * r.imag() - std::sin(th) * r.real();
      for (int k = 0; k < 3; ++k) sum[k] += gvect::g(k + 1, ig) * w;
    }
    for (int k = 1; k <= 3; ++k) forceion(k, ia) = fact * zv_of(ia) * sum[k - 1];
  }
}

// The screened-Coulomb force on a from the three-dimensional images of b (a != b).
void screened_image_force(int a, int b, double s, farray<double, 2>& r, farray<double, 1>& r2,
                          fview<double, 2> local) {
  std::array<double, 3> dtau{};
  for (int k = 1; k <= 3; ++k) dtau[at0(k)] = ions_base::tau(k, a) - ions_base::tau(k, b);
  int nrm = 0;
  // Cutoff s d = 5, somewhat longer than the energy's 4. The caller's r and r2 serve as scratch
  // and are overwritten on each call.
  rgen(dtau, 5.0 / s / cell_base::alat, mxr, cell_base::at.view(), cell_base::bg.view(), r.view(),
       r2.view(), nrm);
  const double alat = cell_base::alat, alpha = s * s;
  // The energy contains the pair in both orders, hence the 2. The force goes to a alone; b
  // receives its share when the outer loop reaches it, perhaps on another process.
  const double m2 = 2.0 * zv_of(a) * zv_of(b);
  for (int n = 1; n <= nrm; ++n) {
    const double d = std::sqrt(r2(n)) * alat;
    // Minus the derivative of erfc(s d)/d, divided by d so that multiplying by the image vector
    // gives the components.
    const double fac =
        m2 * (2.0 * s / sqrtpi * std::exp(-alpha * d * d) + sv_erfc(s * d) / d) / (d * d);
    for (int k = 1; k <= 3; ++k) local(k, a) -= alat * r(k, n) * fac;
  }
}

}  // namespace

void esm_force_ewr_pbc(double alpha, fview<double, 2> forceion) {
  const double s = std::sqrt(alpha);
  const int nat = ions_base::nat;
  // A separate accumulator, since forceion already holds the reciprocal part when this is called.
  farray<double, 2> local(3, std::max(nat, 1)), r(3, mxr);
  farray<double, 1> r2(mxr);
  const int rank = mp::mp_rank(mp_bands::bgrp_comm), size = mp::mp_size(mp_bands::bgrp_comm);
  for (int a = rank + 1; a <= nat; a += size)
    for (int b = 1; b <= nat; ++b)
      if (b != a) screened_image_force(a, b, s, r, r2, local.view());
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) forceion(k, a) += local(k, a);
}

void esm_force_ewr_bc4(double alpha, fview<double, 2> forceion) {
  const double s = std::sqrt(alpha), a = esm_a, z1 = cell_lz() / 2 + esm_w;
  const double alat = cell_base::alat;
  double gpmax = 0, znrm = 0, rmax = 0;
  // true selects the radius at which the height derivative has died out.
  bc4_rsum_parameters(s, true, gpmax, znrm, rmax);
  const double rmax_alat = rmax / alat;
  const int nat = ions_base::nat;
  farray<double, 2> local(3, std::max(nat, 1)), r(3, mxr);
  farray<double, 1> r2(mxr);
  const int rank = mp::mp_rank(mp_bands::bgrp_comm), size = mp::mp_size(mp_bands::bgrp_comm);
  for (int ia = rank + 1; ia <= nat; ia += size) {
    const double za = folded_height(ions_base::tau(3, ia));
    for (int ib = 1; ib <= nat; ++ib) {
      const double zb = folded_height(ions_base::tau(3, ib));
      if (za < znrm && zb < znrm) {
        // The atom's own images are symmetric about it and exert no force.
        if (ib != ia) screened_image_force(ia, ib, s, r, r2, local.view());
        continue;
      }
      // Above znrm the interaction of an atom with its own in-plane images depends on its
      // height: the pair (ia, ia) is visited too, for the gradient of the energy.
      const double m2 = 2.0 * zv_of(ia) * zv_of(ib);
      std::array<double, 3> dtau{ions_base::tau(1, ia) - ions_base::tau(1, ib),
                                 ions_base::tau(2, ia) - ions_base::tau(2, ib), 0.0};
      const double dz = (za - zb) / alat;
      int nrm = 0;
      esm_rgen_2d(dtau, rmax_alat, mxr, cell_base::at.view(), cell_base::bg.view(), r.view(),
                  r2.view(), nrm);
      add_stacked_pair(ia, ib, dtau, mxr, r.view(), r2.view(), nrm);
      for (int n = 1; n <= nrm; ++n) {
        const double rho = alat * std::sqrt(r2(n));
        const double d = alat * std::sqrt(dz * dz + r2(n));
        double inp = 0.0, nrm_part = 0.0, i1 = 0.0, i0 = 0.0;
        if (za < z1 && zb < z1) {
          qromb(vl11j1, a, s, z1, za, zb, rho, gpmax, i1);
          qromb(dvl11j0, a, s, z1, za, zb, rho, gpmax, i0);
          // Gradients of the energy's terms divided by the in-plane distance: i1 / rho from the
          // integral and 1/d^3 from the bare 1/d. nrm_part is the derivative with respect to zb.
          inp = i1 / rho + 1.0 / (d * d * d);
          nrm_part = (za - zb) / (d * d * d) + i0;
        } else if (za < z1) {
          qromb(vl12j1, a, s, z1, za, zb, rho, gpmax, i1);
          qromb(dvl12j0, a, s, z1, za, zb, rho, gpmax, i0);
          inp = i1 / rho;
          nrm_part = i0;
        } else if (zb < z1) {
          qromb(vl21j1, a, s, z1, za, zb, rho, gpmax, i1);
          qromb(dvl21j0, a, s, z1, za, zb, rho, gpmax, i0);
          inp = i1 / rho;
          nrm_part = i0;
        } else {
          qromb(vl22j1, a, s, z1, za, zb, rho, gpmax, i1);
          qromb(dvl22j0, a, s, z1, za, zb, rho, gpmax, i0);
          // c is minus the derivative of exp(-a (...+ d))/d with respect to d, divided by d. The
          // extra -a e / d in nrm_part comes from zb appearing directly in the exponent.
          const double e = std::exp(-a * (za + zb - 2 * z1 + d)), c = (1.0 / d + a) * e / (d * d);
          inp = i1 / rho + c;
          nrm_part = (za - zb) * c - a * e / d + i0;
        }
        // Straight above or below (rho = 0) the pair pulls along the normal only.
        if (rho > 0.0) {
          local(1, ib) += alat * r(1, n) * m2 * inp;
          local(2, ib) += alat * r(2, n) * m2 * inp;
        }
        // Unlike screened_image_force, this branch gives the force to the second atom, ib. Entries
        // for an atom can thus arise on several processes, and the group sum joins them.
        local(3, ib) -= m2 * nrm_part;
      }
    }
    // Below znrm the self energy is the constant -s/sqrtpi and exerts no force; above it depends
    // on the height, so its derivative is added to the atom itself.
    if (za >= znrm) {
      double self = 0.0;
      qromb(za < z1 ? dvl11 : dvl22, a, s, z1, za, za, 0.0, gpmax, self);
      local(3, ia) -= 2.0 * zv_of(ia) * zv_of(ia) * self;
    }
  }
  for (int ia = 1; ia <= nat; ++ia)
    for (int k = 1; k <= 3; ++k) forceion(k, ia) += local(k, ia);
}

void esm_force_ew(fview<double, 2> forceion) {
  check_known_bc("esm_force_ew");
  const std::string_view b = bc();
  // The order below matters: clear, let the reciprocal part assign, let the real-space part add,
  // and sum over the group once at the end.
  forceion.fill(0.0);
  double q = 0.0;
  for (int ia = 1; ia <= ions_base::nat; ++ia) q += zv_of(ia);
  // The same charge and search as in esm_ewald give the same alpha, so forces and energy split the
  // sum alike.
  const double alpha = ewald_alpha(q, "esm_force_ew");
  if (b == "bc2" && cell_lz() / 2 + esm_w <= 0)
    errore("esm_force_ew", "esm_w must exceed -Lz/2 for bc2", 1);
  if (b == "pbc")
    recip_force_pbc(alpha, forceion);
  else
    recip_force_slab(b, alpha, forceion);
  if (b == "bc4")
    esm_force_ewr_bc4(alpha, forceion);
  else
    esm_force_ewr_pbc(alpha, forceion);
  mp::mp_sum(forceion, mp_bands::bgrp_comm);
}

}  // namespace sorvane::esm
