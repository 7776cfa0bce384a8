/*
 * Computes the electrostatic energies, potentials and forces, in real space for the short-range
 * ionic sum and over the stored G vectors for the rest. The vofps_x routine overwrites vloc while
 * vofloc_x adds to it, so a shared array must go through vofps_x first. For an isolated system
 * cluster_bc builds a correction to 4 pi / G^2: self_vofhar_x calls it itself, whereas vofloc_x
 * and force_loc_x expect it as an argument. Energies are reduced over the band group here, but
 * forces and the Ewald stress remain local shares that still have to be summed. Index 1 holds G =
 * 0 only on the process where first_nonzero_g is 2.
 */
#include "md/energy/potentials.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "linalg/distools.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/scaled_coordinates.hpp"

namespace sorvane::potentials {

namespace {

// One unordered pair with is <= js; a == b marks an atom paired with its own periodic images.
struct atom_pair {
  int is, js;  // species (from 0)
  int a, b;    // global atom indices (from 0)
};

}  // namespace

// Lists the atom pairs, takes this process's block of them and sums the erfc-screened repulsion
// over the images. The outputs esr and desr are reset, while fion keeps what it already holds.
void vofesr(int iesr, double& esr, std::array<double, 6>& desr, fview<double, 2> fion,
            fview<const double, 2> taus, bool tstress, fview<const double, 2> h) {
  using namespace ions_base;
  // Running sum of the atom counts: na = {2, 3} gives first = {0, 2, 5}, so species 1 starts at
  // atom 2 and the last entry is the number of atoms.
  std::vector<int> first(static_cast<std::size_t>(nsp) + 1, 0);
  for (int is = 0; is < nsp; ++is) first[is + 1] = first[is] + na[is];
  const int natoms = first[nsp];
  if (taus.extent(2) < natoms || fion.extent(2) < natoms)
    errore("vofesr", "position or force array smaller than the number of atoms", 1);
  // A zero width makes the pair width of a species with itself zero: 0/0 in the forces.
  for (int is = 0; is < nsp; ++is)
    if (rcmax[is] == 0.0) errore("vofesr", "Gaussian width rcmax must be positive", is + 1);

  // Within a species ja starts at ia, so each pair appears once and each atom also meets itself; 5
  // atoms give 15 pairs. The order must be the same on every process, since the blocks below are
  // cut from the list by position.
  std::vector<atom_pair> pairs;
  for (int is = 0; is < nsp; ++is)
    for (int js = is; js < nsp; ++js)
      for (int ia = 0; ia < na[is]; ++ia)
        for (int ja = (js == is ? ia : 0); ja < na[js]; ++ja)
          pairs.push_back({is, js, first[is] + ia, first[js] + ja});

  esr = 0.0;
  desr.fill(0.0);
  std::vector<std::array<double, 3>> force(static_cast<std::size_t>(natoms), {0.0, 0.0, 0.0});

  const int npair = static_cast<int>(pairs.size());
  const int nproc = mp_bands::nproc_bgrp > 0 ? mp_bands::nproc_bgrp : 1;
  const int rank = mp_bands::bgrp_rank;
  const int nlocal = npair > 0 ? ldim_block(npair, nproc, rank) : 0;
  // gind_block returns a global index counted from 1, hence the -1. A process with no pairs gets
  // an empty loop.
  const int start = npair > 0 ? gind_block(1, npair, nproc, rank) - 1 : 0;
  constexpr double inv_sqrt_pi = 0.5641895835477563;
  // Row and column of the six stored components of the symmetric tensor; m = 4, for example, picks
  // z and y.
  constexpr int alpha[6] = {0, 1, 2, 1, 2, 2}, beta[6] = {0, 0, 0, 1, 1, 2};

  for (int k = start; k < start + nlocal; ++k) {
    const atom_pair& p = pairs[static_cast<std::size_t>(k)];
    const double zij = zv[p.is] * zv[p.js];
    // Two Gaussian charges interact as erf(r / rij) / r with this combined width; the sum here is
    // the erfc remainder. Widths 3 and 4 give rij = 5.
    const double rij = std::sqrt(rcmax[p.is] * rcmax[p.is] + rcmax[p.js] * rcmax[p.js]);
    const bool self = p.a == p.b;
    std::array<double, 3> s{0.0, 0.0, 0.0};
    if (!self)
      cell_base::pbcs_components(taus(1, p.a + 1) - taus(1, p.b + 1),
                                 taus(2, p.a + 1) - taus(2, p.b + 1),
                                 taus(3, p.a + 1) - taus(3, p.b + 1), s[0], s[1], s[2], 1);
    const double w = self ? 0.5 : 1.0;
    for (int l1 = -iesr; l1 <= iesr; ++l1)
      for (int l2 = -iesr; l2 <= iesr; ++l2)
        for (int l3 = -iesr; l3 <= iesr; ++l3) {
          // An atom does not interact with itself in its own cell, and d would be zero there.
          if (self && l1 == 0 && l2 == 0 && l3 == 0) continue;
          std::array<double, 3> r{};
          cell_base::s_to_r1b({s[0] + l1, s[1] + l2, s[2] + l3}, r, h);
          const double d2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
          const double d = std::sqrt(d2);
          if (d == 0.0) errore("vofesr", "two atoms at the same position", p.a + 1);
          const double x = d / rij;
          const double e = zij * sv_erfc(x) / d;
          esr += w * e;
          // This is -(dE/dr) / r for E = w zij erfc(r / rij) / r, the exponential coming from the
          // derivative of erfc. Multiplied by the vector r from b to a it is the force on a. For a
          // self pair the two updates below cancel, so its images enter only the energy and the
          // stress.
          const double q = w * (e + 2.0 * zij * inv_sqrt_pi / rij * std::exp(-x * x)) / d2;
          for (int c = 0; c < 3; ++c) {
            force[static_cast<std::size_t>(p.a)][c] += q * r[c];
            force[static_cast<std::size_t>(p.b)][c] -= q * r[c];
          }
          if (tstress)
            for (int m = 0; m < 6; ++m) desr[m] -= q * r[alpha[m]] * r[beta[m]];
        }
  }
  for (int a = 0; a < natoms; ++a)
    for (int c = 0; c < 3; ++c) fion(c + 1, a + 1) += force[static_cast<std::size_t>(a)][c];
  if (nproc > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(esr, mp_bands::bgrp_comm);
}

// For each G, forms one factor per species and multiplies it by the phase of each atom, so the
// inner loop over atoms stays cheap. The forces are gathered in F and added to fion at the end,
// unreduced.
void force_loc_x(bool tscreen, fview<const std::complex<double>, 1> rhotmp, fview<double, 2> fion,
                 fview<const double, 2> rhops, fview<const double, 2> vps,
                 fview<const std::complex<double>, 2> ei1, fview<const std::complex<double>, 2> ei2,
                 fview<const std::complex<double>, 2> ei3,
                 fview<const std::complex<double>, 2> sfac, double omega,
                 fview<const std::complex<double>, 1> screen_coul) {
  using namespace ions_base;
  using cplx = std::complex<double>;
  const int ngms = gvecs::ngms;
  std::vector<int> first(static_cast<std::size_t>(nsp) + 1, 0);
  for (int is = 0; is < nsp; ++is) first[is + 1] = first[is] + na[is];
  const int natoms = first[nsp];
  if (fion.extent(2) < natoms) errore("force_loc_x", "force array smaller than the atoms", 1);
  if (rhotmp.extent(1) < ngms || rhops.extent(1) < ngms || vps.extent(1) < ngms ||
      sfac.extent(1) < ngms)
    errore("force_loc_x", "G-space arrays shorter than the smooth G vectors", 1);
  if (tscreen && screen_coul.extent(1) < ngms)
    errore("force_loc_x", "screened kernel shorter than the G vectors", 1);
  const double tpiba = cell_base::tpiba, tpiba2 = cell_base::tpiba2;
  std::vector<std::array<cplx, 3>> F(static_cast<std::size_t>(natoms), {cplx{}, cplx{}, cplx{}});
  const cplx I(0.0, 1.0);
  // G = 0 exerts no force, and the Coulomb factor would divide by zero.
  for (int ig = gvect::first_nonzero_g; ig <= ngms; ++ig) {
    cplx rho_i{};
    for (int is = 1; is <= nsp; ++is) rho_i += sfac(ig, is) * rhops(ig, is);
    const cplx rho_e = rhotmp(ig);
    double f = (4.0 * std::numbers::pi) / (tpiba2 * gvect::gg(ig));
    if (tscreen) f += screen_coul(ig).real();
    const int m1 = gvect::mill(1, ig), m2 = gvect::mill(2, ig), m3 = gvect::mill(3, ig);
    for (int is = 0; is < nsp; ++is) {
      // The Gaussian charge feels electrons and ions, the pseudopotential only the electrons. The
      // atom's own charge inside rho_i does no harm: its term is i G times a real number and drops
      // out when the real part is taken.
      const cplx c =
          f * rhops(ig, is + 1) * std::conj(rho_e + rho_i) + vps(ig, is + 1) * std::conj(rho_e);
      const cplx t[3] = {I * gvect::g(1, ig) * c, I * gvect::g(2, ig) * c, I * gvect::g(3, ig) * c};
      for (int a = first[is] + 1; a <= first[is + 1]; ++a) {
        const cplx e = ei1(m1, a) * ei2(m2, a) * ei3(m3, a);
        for (int k = 0; k < 3; ++k) F[static_cast<std::size_t>(a - 1)][k] += t[k] * e;
      }
    }
  }
  // Factor 2 adds the -G partners, whose terms are the complex conjugates; tpiba gives g its
  // units.
  for (int a = 1; a <= natoms; ++a)
    for (int k = 0; k < 3; ++k)
      fion(k + 1, a) += 2.0 * F[static_cast<std::size_t>(a - 1)][k].real() * omega * tpiba;
}

// Works on the difference of the two spin densities, fills vs over the whole local G range and
// overwrites its contents.
void self_vofhar_x(bool tscreen, double& esh, fview<std::complex<double>, 1> vs,
                   fview<const std::complex<double>, 2> rhog, double omega,
                   fview<const double, 2> h, double sic_epsilon) {
  using cplx = std::complex<double>;
  const int ngm = gvect::ngm;
  if (vs.extent(1) < ngm || rhog.extent(1) < ngm || rhog.extent(2) < 2)
    errore("self_vofhar_x", "density or potential shorter than the G vectors", 1);
  farray<cplx, 1> kernel;
  // The kernel is rebuilt on each call with a transform over the dense grid, so all processes
  // sharing that grid must enter with the same tscreen.
  if (tscreen) {
    kernel.allocate(std::max(ngm, 1));
    cluster_bc(kernel.view(), gvect::gg.view(), omega, h);
  }
  const double tpiba2 = cell_base::tpiba2;
  cplx e{};
  for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig) {
    const cplx m = rhog(ig, 1) - rhog(ig, 2);
    double f = 4.0 * std::numbers::pi / (tpiba2 * gvect::gg(ig));
    if (tscreen) f += kernel(ig).real();
    vs(ig) = f * m;
    e += vs(ig) * std::conj(m);
  }
  // The energy is half the sum over the full sphere. With half the sphere stored the plain sum is
  // already that; with all of it stored a pair of equal terms x adds 2x, and the 0.5 brings it
  // back to x. This must come before the G = 0 term, which carries its own half.
  if (!control_flags::gamma_only) e *= 0.5;
  if (gvect::first_nonzero_g == 2) {
    // G = 0 is its own partner: half of its term, whichever half of the sphere is stored.
    const cplx m = rhog(1, 1) - rhog(1, 2);
    vs(1) = tscreen ? m * kernel(1) : cplx{};
    e += 0.5 * vs(1) * std::conj(m);
  }
  esh = e.real() * omega * sic_epsilon;
  // The potential is scaled only after the energy has been accumulated from it. Scaling inside the
  // loop would put sic_epsilon into e as well, and esh would carry its square.
  for (int ig = 1; ig <= ngm; ++ig) vs(ig) *= sic_epsilon;
  if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    mp::mp_sum(esh, mp_bands::bgrp_comm);
}

// Splits 1/r into erf(kappa r)/r and a short-range erfc part that periodic images hardly affect.
// Only the erf part is corrected: its transform over one cell replaces the periodic 4 pi exp(-G^2
// / 4 kappa^2) / G^2.
void cluster_bc(fview<std::complex<double>, 1> screen_coul, fview<const double, 1> gg, double omega,
                fview<const double, 2> h) {
  using cplx = std::complex<double>;
  const auto& dense = fft_base::dfft_dense;
  const int ngm = gvect::ngm;
  if (screen_coul.extent(1) < ngm || gg.extent(1) < ngm)
    errore("cluster_bc", "kernel or |G|^2 shorter than the G vectors", 1);
  // The start of the local planes is read from entry my_rank + 1 of plane_offset, counted from 1,
  // so the table needs more than my_rank entries.
  if (dense.nr1 < 1 || dense.my_rank < 0 || dense.plane_offset.size() <= dense.my_rank)
    errore("cluster_bc", "dense grid layout not set", 1);
  if (!(cell_base::alat > 0.0)) errore("cluster_bc", "alat must be positive", 1);
  // At r = alat / 2 the neglected erfc(3.5) is about 7e-7, while the erf part is still smooth
  // enough to be sampled on the grid.
  const double kappa = 7.0 / cell_base::alat;
  const double n = double(dense.nr1) * dense.nr2 * dense.nr3;
  const double p = omega / n;
  constexpr double inv_sqrt_pi = 0.5641895835477563;
  const int z0 = dense.plane_offset(dense.my_rank + 1);
  // The shortest image in scaled coordinates: each component in [-1/2, 1/2).
  auto fold = [](int i, int nr) {
    // With nr = 8, i = 3 gives 0.375, i = 4 gives -0.5 and i = 7 gives -0.125.
    const double s = double(i) / nr;
    return s >= 0.5 ? s - 1.0 : s;
  };
  std::vector<cplx> w(std::size_t(std::max(dense.nnr, 1)), cplx{});
  for (int k = 0; k < dense.my_npp; ++k) {
    const double s3 = fold(z0 + k, dense.nr3);
    for (int j = 0; j < dense.nr2; ++j) {
      const double s2 = fold(j, dense.nr2);
      for (int i = 0; i < dense.nr1; ++i) {
        const double s1 = fold(i, dense.nr1);
        double d2 = 0.0;
        for (int c = 1; c <= 3; ++c) {
          const double r = h(c, 1) * s1 + h(c, 2) * s2 + h(c, 3) * s3;
          d2 += r * r;
        }
        const double d = std::sqrt(d2);
        // At the origin erf(kappa r) / r tends to 2 kappa / sqrt(pi); the direct formula would be
        // 0/0.
        const double val = d < 1e-12 ? 2.0 * kappa * p * inv_sqrt_pi : p * sv_erf(kappa * d) / d;
        // The strides are the allocated sizes nr1x and plane_size, which may exceed the grid;
        // padding elements keep the zero they were initialised with.
        w[std::size_t(i) + std::size_t(j) * dense.nr1x + std::size_t(k) * dense.plane_size] = val;
      }
    }
  }
  fwfft_x("Dense", w, dense);
  // fwfft_x divides by the number of points: the sum times omega / N is n times the result.
  const double pi = std::numbers::pi, tpiba2 = cell_base::tpiba2;
  for (int ig = 1; ig <= ngm; ++ig) {
    const cplx q = n * w[std::size_t(gvect::nl(ig) - 1)];
    // Expanding the subtracted term for small G gives -4 pi / G^2 + pi / kappa^2. The divergent
    // piece cancels the periodic kernel, leaving the finite constant.
    if (gg(ig) < 1e-12) {
      screen_coul(ig) = q + pi / (kappa * kappa);
    } else {
      const double g2 = tpiba2 * gg(ig);
      screen_coul(ig) = q - 4.0 * pi * std::exp(-g2 / (4.0 * kappa * kappa)) / g2;
    }
  }
}

// Assigns vloc for the smooth G vectors and leaves elements beyond ngms untouched.
void vofps_x(std::complex<double>& eps, fview<std::complex<double>, 1> vloc,
             fview<const std::complex<double>, 1> rhoeg, fview<const double, 2> vps,
             fview<const std::complex<double>, 2> sfac, double omega) {
  using cplx = std::complex<double>;
  const int ngms = gvecs::ngms, nsp = ions_base::nsp;
  if (vloc.extent(1) < ngms || rhoeg.extent(1) < ngms || vps.extent(1) < ngms ||
      sfac.extent(1) < ngms || vps.extent(2) < nsp || sfac.extent(2) < nsp)
    errore("vofps_x", "G-space arrays shorter than the smooth G vectors", 1);
  eps = cplx{};
  for (int ig = 1; ig <= ngms; ++ig) {
    cplx v{};
    for (int is = 1; is <= nsp; ++is) v += vps(ig, is) * sfac(ig, is);
    vloc(ig) = v;
    eps += v * std::conj(rhoeg(ig));
  }
  // The doubling below is right for pairs but would count G = 0 twice, so half of it is removed
  // first. With 3 at G = 0 and 5 from the rest, (8 - 1.5) * 2 = 13 = 3 + 2 * 5.
  if (gvect::first_nonzero_g == 2 && ngms >= 1) eps -= 0.5 * vloc(1) * std::conj(rhoeg(1));
  eps *= 2.0 * omega;
  if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    mp::mp_sum(eps, mp_bands::bgrp_comm);
}

// One pass over G yields the potential and three energies. The total eh is not ehte + ehti, as it
// also holds the electron-ion cross term: with re = -1 and ri = 1 the total is 0 while each part
// is f.
void vofloc_x(bool tscreen, double& ehte, double& ehti, double& eh,
              fview<std::complex<double>, 1> vloc, fview<const std::complex<double>, 1> rhoeg,
              fview<const double, 2> rhops, fview<const std::complex<double>, 2> sfac, double omega,
              fview<const std::complex<double>, 1> screen_coul) {
  using cplx = std::complex<double>;
  const int ngm = gvect::ngm, ngms = gvecs::ngms, nsp = ions_base::nsp;
  if (vloc.extent(1) < ngm || rhoeg.extent(1) < ngm || rhops.extent(1) < ngms ||
      sfac.extent(1) < ngms || rhops.extent(2) < nsp || sfac.extent(2) < nsp)
    errore("vofloc_x", "G-space arrays shorter than the G vectors", 1);
  if (tscreen && screen_coul.extent(1) < ngm)
    errore("vofloc_x", "screened kernel shorter than the G vectors", 1);
  const double tpiba2 = cell_base::tpiba2;
  // The Gaussian charges are tabulated on the smooth G vectors only; beyond ngms the ionic charge
  // counts as zero and the index must not reach rhops.
  auto ionic = [&](int ig) {
    cplx r{};
    if (ig <= ngms)
      for (int is = 1; is <= nsp; ++is) r += sfac(ig, is) * rhops(ig, is);
    return r;
  };
  double s_tot = 0.0, s_e = 0.0, s_i = 0.0;
  // No factor 2 or 0.5 appears: the Hartree half and the doubling for the -G partner cancel.
  for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig) {
    const cplx re = rhoeg(ig), ri = ionic(ig);
    double f = 4.0 * std::numbers::pi / (tpiba2 * gvect::gg(ig));
    if (tscreen) f += screen_coul(ig).real();
    vloc(ig) += f * (re + ri);
    s_tot += f * std::norm(re + ri);
    s_e += f * std::norm(re);
    s_i += f * std::norm(ri);
  }
  // Without screening G = 0 adds nothing to the energies and vloc(1) keeps its incoming value.
  if (tscreen && gvect::first_nonzero_g == 2 && ngm >= 1) {
    // G = 0 is its own partner: half weight in the energy.
    const cplx re = rhoeg(1), ri = ionic(1);
    const double f = screen_coul(1).real();
    vloc(1) += f * (re + ri);
    s_tot += 0.5 * f * std::norm(re + ri);
    s_e += 0.5 * f * std::norm(re);
    s_i += 0.5 * f * std::norm(ri);
  }
  double s[3] = {s_tot * omega, s_e * omega, s_i * omega};
  if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    for (double& x : s) mp::mp_sum(x, mp_bands::bgrp_comm);
  eh = s[0];
  ehte = s[1];
  ehti = s[2];
}

void potential_print_info(int unit) {
  // Images run from -iesr to iesr in each direction: iesr = 1 prints 3*3*3. The I1 fields hold one
  // digit, enough up to iesr = 4.
  const int n = 2 * control_flags::iesr + 1;
  edit::writef(unit, "(//,3X,'Potentials Parameters',/,3X,'---------------------')");
  edit::writef(unit, "(   3X,'Ewald sum over ',I1,'*',I1,'*',I1,' cells')", n, n, n);
}

}  // namespace sorvane::potentials
