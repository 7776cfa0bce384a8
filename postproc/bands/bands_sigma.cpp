/*
 * Turns the spinor states of one k point into per-band averages of the Pauli matrices and of the
 * angular momentum density. Each band is taken to the smooth grid, its densities are summed over
 * this process's planes, and those sums are reduced over the band group. The augmentation of
 * ultrasoft species is then added from the projections; every process computes it in full, so it
 * must stay outside the reduction. The table of angular momentum integrals does not depend on the
 * band and is built once, ahead of the band loop.
 */
#include "postproc/bands/bands_sigma.hpp"

#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// Compared with lengths built from alat, so it is in bohr; grid points farther from the axis add
// nothing to L_z.
constexpr double cylinder_radius = 7.0;

// lz_aug(ih, jh, nt): the z angular momentum between the projectors of one atom through the
// augmentation integrals. Real harmonics m = 0, cos/sin of |m| = 1, cos/sin of |m| = 2 sit at
// positions 1..5 of a shell; L_z maps cos to sin and back with factors -i m, +i m.
farray<cplx, 3> angular_momentum_augmentation() {
  // The lower bounds of 1 keep the array shape valid when the run has no projectors.
  const int nhm = std::max(uspp_param::nh_max, 1), nsp = ions_base::nsp;
  farray<cplx, 3> lz(nhm, nhm, std::max(nsp, 1));
  lz.fill(0.0);
  const cplx I(0.0, 1.0);
  for (int nt = 1; nt <= nsp; ++nt) {
    const int nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih) {
      // nhtolm runs through the shells as l*l plus the position, so the difference is the position
      // inside the shell: for l = 1 an index of 3 gives mi = 2, whose partner is 3.
      const int l = uspp::nhtol(ih, nt), mi = uspp::nhtolm(ih, nt) - l * l;
      int partner = 0;
      cplx factor = 0.0;
      switch (mi) {
        case 2:
          partner = 3, factor = -I;
          break;
        case 3:
          partner = 2, factor = I;
          break;
        case 4:
          partner = 5, factor = -2.0 * I;
          break;
        case 5:
          partner = 4, factor = 2.0 * I;
          break;
        default:
          break;
      }
      // Position 1 (m = 0) is mapped to zero by L_z, and positions above 5 get no partner here;
      // their entries stay zero.
      if (partner == 0) continue;
      for (int jh = ih + 1; jh <= nh; ++jh) {
        if (uspp::nhtol(jh, nt) != l || uspp::nhtolm(jh, nt) - l * l != partner) continue;
        // jh has the partner's m, while qq is needed between equal m, so the index moves to the
        // neighbour of jh in its own shell that has the m of ih. With ih at position 2 and jh at
        // position 3, jh - 1 is position 2 of jh's shell. This relies on the projectors of a shell
        // being stored next to each other in order of position.
        lz(ih, jh, nt) = factor * uspp::qq(ih, mi < partner ? jh - 1 : jh + 1, nt);
        lz(jh, ih, nt) = std::conj(lz(ih, jh, nt));
      }
    }
  }
  return lz;
}

}  // namespace

void compute_sigma_avg(fview<double, 2> sigma_avg, fview<const cplx, 3> becp_nc, int ik,
                       const std::array<bool, 4>& lsigma) {
  // With nothing requested sigma_avg is left as the caller passed it; the zeroing below is not
  // reached.
  if (!(lsigma[0] || lsigma[1] || lsigma[2] || lsigma[3])) return;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  for (int b = 1; b <= nbnd; ++b)
    for (int c = 1; c <= 4; ++c) sigma_avg(c, b) = 0.0;
  const auto& d = fft_base::dffts;
  const int nnr = std::max(d.nnr, 1);
  const int npw = kpoint_set::ngk(ik);
  const auto igk = kpoint_set::igk_k.column(ik);
  const auto& evc = wavefunctions_module::evc;
  const farray<cplx, 3> lz_aug = angular_momentum_augmentation();
  const bool want_lz = lsigma[3];

  std::vector<cplx> psi_up(nnr), psi_dn(nnr), dfx(want_lz ? nnr : 0), dfy(want_lz ? nnr : 0);
  // Size of the whole grid, not of the local share: it divides the sums after the reduction and
  // turns them into averages over the cell.
  const double ntot = static_cast<double>(d.nr1) * d.nr2 * d.nr3;
  const double tpiba = cell_base::tpiba;
  // x and y are later built from these two diagonal components alone, which presumes that the
  // first two lattice vectors lie along x and y.
  const double a1x = cell_base::alat * cell_base::at(1, 1),
               a2y = cell_base::alat * cell_base::at(2, 2);
  // (k+G) tpiba of the plane waves of the point, x and y.
  std::vector<double> kgx(want_lz ? npw : 0), kgy(want_lz ? npw : 0);
  for (int i = 1; want_lz && i <= npw; ++i) {
    kgx[i - 1] = (kpoint_set::xk(1, ik) + gvect::g(1, igk(i))) * tpiba;
    kgy[i - 1] = (kpoint_set::xk(2, ik) + gvect::g(2, igk(i))) * tpiba;
  }
  // The buffer is cleared first because the G sphere fills just part of the grid and the previous
  // band would otherwise remain. nls is one-based, hence the shift.
  auto to_real_space = [&](std::vector<cplx>& f, auto coefficient) {
    std::fill(f.begin(), f.end(), cplx(0.0));
    for (int i = 1; i <= npw; ++i) f[gvecs::nls(igk(i)) - 1] = coefficient(i);
    invfft_x("Smooth", std::span<cplx>(f.data(), d.nnr), d);
  };
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<cplx, 2> bec_spin(nhm, 2);
  const auto& fcoef = spin_orbit::fcoef;

  for (int b = 1; b <= nbnd; ++b) {
    to_real_space(psi_up, [&](int i) { return evc(i, b); });
    // The second spinor component starts at npwx, the allocated length, and not at npw, the number
    // of plane waves of this point.
    to_real_space(psi_dn, [&](int i) { return evc(npwx + i, b); });
    // Smooth parts: the sums over the grid of the spin densities (the mean over the dense grid of
    // their interpolation is the same G = 0 component).
    double smooth[4] = {0.0, 0.0, 0.0, 0.0};
    for (int p = 0; p < d.my_npp * d.plane_size; ++p) {
      const int i = p % d.nr1x, j = (p / d.nr1x) % d.nr2x;
      // Skips the padding of the FFT array: with nr1 = 15 and nr1x = 16, p = 15 gives i = 15,
      // which is no grid point.
      if (i >= d.nr1 || j >= d.nr2) continue;
      // The x and y averages are twice the real and imaginary parts of conj(up) dn. For up = dn =
      // 1/sqrt(2) the product is 0.5 and the x average is 1.
      const cplx ud = std::conj(psi_up[p]) * psi_dn[p];
      smooth[0] += 2.0 * ud.real();
      smooth[1] += 2.0 * ud.imag();
      smooth[2] += std::norm(psi_up[p]) - std::norm(psi_dn[p]);
    }
    if (want_lz) {
      for (int s = 0; s < 2; ++s) {
        const long off = s == 0 ? 0 : npwx;
        // Multiplying by i(k+G) differentiates the full Bloch function; its phase exp(ikr) is left
        // out of both factors and cancels in the product with conj(psi).
        to_real_space(dfx, [&](int i) { return cplx(0.0, kgx[i - 1]) * evc(off + i, b); });
        to_real_space(dfy, [&](int i) { return cplx(0.0, kgy[i - 1]) * evc(off + i, b); });
        const auto& psi = s == 0 ? psi_up : psi_dn;
        for (int p = 0; p < d.my_npp * d.plane_size; ++p) {
          const int i = p % d.nr1x, j = (p / d.nr1x) % d.nr2x;
          if (i >= d.nr1 || j >= d.nr2) continue;
          const double x = i * (a1x / d.nr1) - 0.5 * a1x, y = j * (a2y / d.nr2) - 0.5 * a2y;
          const cplx lpsi =
              std::sqrt(x * x + y * y) <= cylinder_radius ? x * dfy[p] - y * dfx[p] : cplx(0.0);
          // L_z is -i (x d/dy - y d/dx), and the real part of -i times a number is its imaginary
          // part, so no factor i appears.
          smooth[3] += (std::conj(psi[p]) * lpsi).imag();
        }
      }
    }
    mp::mp_sum(std::span<double>(smooth, 4), mp_bands::bgrp_comm);
    for (double& v : smooth) v /= ntot;

    // Augmentation parts, complete on every process.
    double aug[4] = {0.0, 0.0, 0.0, 0.0};
    // Offset of the current atom's projectors in becp_nc. The species-then-atom loop order must
    // match the projector order, and the offset has to advance for atoms that are not ultrasoft
    // too.
    int ijkb0 = 0;
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      const int nh = uspp_param::nh(nt);
      const auto& upf = uspp_param::upf(nt);
      for (int na = 1; na <= ions_base::nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        if (upf.is_ultrasoft) {
          for (int ih = 1; ih <= nh; ++ih)
            for (int s = 1; s <= 2; ++s) {
              if (!upf.has_so) {
                bec_spin(ih, s) = becp_nc(ijkb0 + ih, s, b);
                continue;
              }
              // With spin-orbit the projections are first rotated to spin components by fcoef,
              // mixing projectors of equal l, j and indv; j is a real number, hence the tolerance.
              cplx v = 0.0;
              for (int kh = 1; kh <= nh; ++kh)
                if (uspp::nhtol(kh, nt) == uspp::nhtol(ih, nt) &&
                    std::abs(uspp::nhtoj(kh, nt) - uspp::nhtoj(ih, nt)) < 1e-7 &&
                    uspp::indv(kh, nt) == uspp::indv(ih, nt))
                  v += fcoef(ih, kh, s, 1, nt) * becp_nc(ijkb0 + kh, 1, b) +
                       fcoef(ih, kh, s, 2, nt) * becp_nc(ijkb0 + kh, 2, b);
              bec_spin(ih, s) = v;
            }
          for (int ih = 1; ih <= nh; ++ih)
            for (int jh = 1; jh <= nh; ++jh) {
              const double q = uspp::qq(ih, jh, nt);
              const cplx ud = std::conj(bec_spin(ih, 1)) * bec_spin(jh, 2);
              aug[0] += q * 2.0 * ud.real();
              aug[1] += q * 2.0 * ud.imag();
              aug[2] += q * (std::conj(bec_spin(ih, 1)) * bec_spin(jh, 1) -
                             std::conj(bec_spin(ih, 2)) * bec_spin(jh, 2))
                                .real();
              // lz_aug is Hermitian with a zero diagonal, so twice the real part over jh > ih
              // gives the full double sum.
              if (jh > ih) {
                const cplx pair = std::conj(bec_spin(ih, 1)) * bec_spin(jh, 1) +
                                  std::conj(bec_spin(ih, 2)) * bec_spin(jh, 2);
                aug[3] += 2.0 * (lz_aug(ih, jh, nt) * pair).real();
              }
            }
        }
        ijkb0 += nh;
      }
    }
    for (int c = 1; c <= 3; ++c)
      if (lsigma[c - 1]) sigma_avg(c, b) = 0.5 * (smooth[c - 1] + aug[c - 1]);
    if (want_lz) sigma_avg(4, b) = smooth[3] + aug[3] + sigma_avg(3, b);
  }
}

}  // namespace sorvane
