// The ultrasoft terms of a q point that do not depend on the self-consistent response: the
// projection sums of the unperturbed bands, the band-pair weights, the orthogonality part of
// the dynamical matrix (dyn00) and the orthogonality density change of every mode (the "prd"
// buffer), and the augmentation part of the response density (addusddens).
//
// addusddens with iflag = 0 (every iteration of the response cycle) adds the augmentation
// charges of 2 dbecsum and the buffered fixed part of each pattern; with iflag = 1 (drho) it
// adds those of dbecsum itself, of the projector derivatives (alphasum) and of the displaced
// augmentation functions (becsum times the phase derivative).
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/bare/us_phonon.hpp"
#include "phonon/bare/us_spin_orbit.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/kq_pair.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/uspp.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
using becmod::bec_type;

bool ultrasoft(int nt) { return uspp_param::upf(nt).is_ultrasoft; }

// Third index of uspp::becsum and phus::alphasum for point ikk. Outside LSDA it stays 1, so the
// collinear sums fill a single spin component.
int spin_slot(int ikk) { return spin_layout::lsda ? spin_layout::kpoint_spin(ikk) : 1; }

// Plane-wave list of k (or k+q) from the "igk" work file.
void load_bands(farray<cplx, 2>& psi, int rec) {
  // Fetches wavefunction record rec, whose number is the k-point index, as lrwfc complex values
  // written straight into the storage of psi. The span takes its length from lrwfc and not from
  // psi, so psi must have at least that many elements.
  const long nword = units_ph::lrwfc;
  buffers::get_buffer(std::span<cplx>(psi.data(), nword), nword, units_ph::iuwfc, rec);
}

std::array<double, 3> kvec(int ik) {
  return {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
}

// Size of the displacement of atom na in pattern `mode`, as the sum of the moduli of its three
// Cartesian components. Moduli cannot cancel, so a result near zero means that the atom stays at
// rest. The callers compare it with 1e-12 to leave out work for such atoms.
double moved(int na, int mode) {
  const int mu = 3 * (na - 1);
  return std::abs(modes::u(mu + 1, mode)) + std::abs(modes::u(mu + 2, mode)) +
         std::abs(modes::u(mu + 3, mode));
}

// dynacc(a, b) += sum conj(u(mu, a)) dynwrk(mu, nu) u(nu, b).
void to_patterns(const farray<cplx, 2>& dynwrk, fview<cplx, 2> dynacc) {
  // Runs the double sum as two matrix products, first tmp = dynwrk u and then u^dagger tmp. With 2
  // atoms n3 is 6 and this takes 2 x 6^3 = 432 products, against 6^4 = 1296 for the direct double
  // sum. The result is added, so dynacc must hold valid values on entry.
  const int n3 = 3 * ions_base::nat;
  const auto& u = modes::u;
  farray<cplx, 2> tmp(n3, n3);
  for (int b = 1; b <= n3; ++b)
    for (int mu = 1; mu <= n3; ++mu) {
      cplx s{};
      for (int nu = 1; nu <= n3; ++nu) s += dynwrk(mu, nu) * u(nu, b);
      tmp(mu, b) = s;
    }
  for (int b = 1; b <= n3; ++b)
    for (int a = 1; a <= n3; ++a) {
      cplx s{};
      for (int mu = 1; mu <= n3; ++mu) s += std::conj(u(mu, a)) * tmp(mu, b);
      dynacc(a, b) += s;
    }
}

}  // namespace

namespace {

// Charge and magnetization of the spinor sums n(is, js) of one packed pair, factor f.
void add_spinor_pair(cplx n11, cplx n12, cplx n21, cplx n22, double f, double* c, long stride) {
  // c points at the charge component of one pair and the three magnetization components follow at
  // multiples of stride. Without domag the function returns after the charge, so the array then
  // needs no room for the others. The y component is the real part of -i (n12 - n21), which equals
  // Im n12 - Im n21.
  c[0] += f * (n11 + n22).real();
  if (!noncollin_module::domag) return;
  c[stride] += f * (n12 + n21).real();
  c[2 * stride] += f * (n12.imag() - n21.imag());
  c[3 * stride] += f * (n11 - n22).real();
}

// becsum_nc (spinor sums of the pairs ih <= jh) of the noncollinear bands, then their charge and
// magnetization components in becsum.
void compute_becsum_ph_nc() {
  // Works in two passes: the k-point loop accumulates the four spinor products of a pair, then the
  // atom loop turns them into charge and magnetization. The second pass adds to uspp::becsum,
  // which compute_becsum_ph has set to zero just before the call.
  auto& bnc = phus::becsum_nc;
  bnc.fill(cplx{});
  const int nbnd = band_set::nbnd;
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    const auto& b = phus::becp1(ik);
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!ultrasoft(nt)) continue;
      const int nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          const int p = uspp::ijtoh(ih, jh, nt), last = ih == jh ? control_lr::nbnd_occ(ikk) : nbnd;
          for (int is = 1; is <= 2; ++is)
            for (int js = 1; js <= 2; ++js) {
              cplx s{};
              for (int n = 1; n <= last; ++n)
                s +=
                    band_set::wg(n, ikk) * std::conj(b.nc(off + ih, is, n)) * b.nc(off + jh, js, n);
              bnc(p, na, is, js) += s;
            }
        }
    }
  }
  auto& becsum = uspp::becsum;
  // Distance between two spin components of becsum(pair, atom, component) in column-major storage.
  // With 10 pairs and 2 atoms the stride is 20, so component 3 of a pair lies 40 elements after
  // component 1.
  const long stride = becsum.extent(1) * becsum.extent(2);
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!ultrasoft(nt)) continue;
    // Species with spin-orbit projectors hand the whole atom to transform_becsum_so. The continue
    // keeps the plain pair sum below from adding the same atom a second time.
    if (uspp_param::upf(nt).has_so) {
      transform_becsum_so(bnc.view(), becsum.view(), na);
      continue;
    }
    const int nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        const int p = uspp::ijtoh(ih, jh, nt);
        // A packed pair with ih < jh stands for (ih, jh) and (jh, ih). Exchanging the projectors
        // together with the spinor indices gives the complex conjugate, so the two add up to twice
        // the real part, hence the factor 2. A diagonal pair occurs once and takes 1.
        add_spinor_pair(bnc(p, na, 1, 1), bnc(p, na, 1, 2), bnc(p, na, 2, 1), bnc(p, na, 2, 2),
                        ih == jh ? 1.0 : 2.0, &becsum(p, na, 1), stride);
      }
  }
}

// alphasum_nc and its charge and magnetization components in alphasum.
void compute_alphasum_nc() {
  // Same two passes as for becsum_nc, with a Cartesian direction as an additional index. The final
  // sums go into phus::alphasum, which compute_alphasum clears before it calls this function.
  auto& anc = phus::alphasum_nc;
  anc.fill(cplx{});
  const int nbnd = band_set::nbnd;
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    const auto& b = phus::becp1(ik);
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!ultrasoft(nt)) continue;
      const int nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
      for (int ipol = 1; ipol <= 3; ++ipol) {
        const auto& a = phus::alphap(ipol, ik);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            const int p = uspp::ijtoh(ih, jh, nt);
            const int last = ih == jh ? control_lr::nbnd_occ(ikk) : nbnd;
            for (int is = 1; is <= 2; ++is)
              for (int js = 1; js <= 2; ++js) {
                cplx s{};
                // The derivative of a product of two projections has two terms, one with alphap on
                // the conjugated left factor and one with it on the right. Both are summed here
                // even for ih == jh, which is why the diagonal factor further down is 1.
                for (int n = 1; n <= last; ++n)
                  s += band_set::wg(n, ikk) *
                       (std::conj(a.nc(off + ih, is, n)) * b.nc(off + jh, js, n) +
                        std::conj(b.nc(off + ih, is, n)) * a.nc(off + jh, js, n));
                anc(p, ipol, na, is, js) += s;
              }
          }
      }
    }
  }
  auto& alphasum = phus::alphasum;
  // The component index of alphasum comes fourth, after pair, direction and atom, so one step in
  // it skips the product of the first three extents. With 10 pairs, 3 directions and 2 atoms that
  // is 60 elements.
  const long stride = alphasum.extent(1) * alphasum.extent(2) * alphasum.extent(3);
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!ultrasoft(nt)) continue;
    if (uspp_param::upf(nt).has_so) {
      transform_alphasum_so(anc.view(), na);
      continue;
    }
    const int nh = uspp_param::nh(nt);
    for (int ipol = 1; ipol <= 3; ++ipol)
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          const int p = uspp::ijtoh(ih, jh, nt);
          add_spinor_pair(anc(p, ipol, na, 1, 1), anc(p, ipol, na, 1, 2), anc(p, ipol, na, 2, 1),
                          anc(p, ipol, na, 2, 2), ih == jh ? 1.0 : 2.0, &alphasum(p, ipol, na, 1),
                          stride);
        }
  }
}

}  // namespace

// Rebuilds uspp::becsum from the projections phus::becp1, which must be filled for the nksq points
// beforehand. The sums cover the k points of this process. In an LSDA run
// spin_layout::current_spin is changed on the way and keeps the spin of the last point on return.
void compute_becsum_ph() {
  auto& becsum = uspp::becsum;
  becsum.fill(0.0);
  if (noncollin_module::noncolin) {
    compute_becsum_ph_nc();
    return;
  }
  const int nbnd = band_set::nbnd;
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    const int ikk = qpoint::ikks(ik), slot = spin_slot(ikk);
    if (spin_layout::lsda) spin_layout::current_spin = slot;
    const auto& b = phus::becp1(ik);
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!ultrasoft(nt)) continue;
      const int nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
      for (int ih = 1; ih <= nh; ++ih) {
        const int ikb = off + ih;
        double s = 0.0;
        // The diagonal product conj(b) b is the squared modulus, which std::norm returns as a real
        // number. The off-diagonal sums below need an explicit real part and the factor 2 for the
        // pair (jh, ih) that the packed index leaves out.
        for (int n = 1; n <= control_lr::nbnd_occ(ikk); ++n)
          s += band_set::wg(n, ikk) * std::norm(b.k(ikb, n));
        becsum(uspp::ijtoh(ih, ih, nt), na, slot) += s;
        for (int jh = ih + 1; jh <= nh; ++jh) {
          const int jkb = off + jh;
          double t = 0.0;
          for (int n = 1; n <= nbnd; ++n)
            t += 2.0 * band_set::wg(n, ikk) * (std::conj(b.k(ikb, n)) * b.k(jkb, n)).real();
          becsum(uspp::ijtoh(ih, jh, nt), na, slot) += t;
        }
      }
    }
  }
}

// Counterpart of compute_becsum_ph with one projection replaced by its derivative phus::alphap,
// one result per direction of displacement. It needs both becp1 and alphap for the nksq points and
// has the same effect on current_spin.
void compute_alphasum() {
  auto& alphasum = phus::alphasum;
  alphasum.fill(0.0);
  if (noncollin_module::noncolin) {
    compute_alphasum_nc();
    return;
  }
  const int nbnd = band_set::nbnd;
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    const int ikk = qpoint::ikks(ik), slot = spin_slot(ikk);
    if (spin_layout::lsda) spin_layout::current_spin = slot;
    const auto& b = phus::becp1(ik);
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!ultrasoft(nt)) continue;
      const int nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
      for (int ih = 1; ih <= nh; ++ih) {
        const int ikb = off + ih;
        for (int ipol = 1; ipol <= 3; ++ipol) {
          const auto& a = phus::alphap(ipol, ik);
          double s = 0.0;
          // For ih == jh the two product-rule terms are conjugates of each other and sum to 2
          // Re(conj(a) b), which is where this 2 comes from. In the off-diagonal sum below the 2
          // stands for the exchanged pair, and both terms are written out.
          for (int n = 1; n <= control_lr::nbnd_occ(ikk); ++n)
            s += 2.0 * band_set::wg(n, ikk) * (std::conj(a.k(ikb, n)) * b.k(ikb, n)).real();
          alphasum(uspp::ijtoh(ih, ih, nt), ipol, na, slot) += s;
          for (int jh = ih + 1; jh <= nh; ++jh) {
            const int jkb = off + jh;
            double t = 0.0;
            for (int n = 1; n <= nbnd; ++n)
              t += 2.0 * band_set::wg(n, ikk) *
                   ((std::conj(a.k(ikb, n)) * b.k(jkb, n)).real() +
                    (std::conj(b.k(ikb, n)) * a.k(jkb, n)).real());
            alphasum(uspp::ijtoh(ih, jh, nt), ipol, na, slot) += t;
          }
        }
      }
    }
  }
}

// Fills pair_weights(ibnd, jbnd, ik) for band ibnd at k and band jbnd at k+q. The weight is a mix
// of the two occupations that follows the band with the higher energy: theta near 1 means that the
// k+q band lies above and its occupation counts. An occupied band paired with an empty one above
// it thus gets 0, and two fully occupied bands of weight 1 get 1.
void compute_weight(fview<double, 3> pair_weights) {
  const int nbnd = band_set::nbnd;
  const bool smear = band_set::smearing_on;
  const double degauss = band_set::degauss, ef = scf_state::energy_terms.fermi;
  const auto& et = band_set::et;
  const auto& wg = band_set::wg;
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
    const double wk = kpoint_set::wk(ikk);
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
      // wg already contains the k-point weight, so dividing by wk leaves the bare occupation. The
      // weight is put back later, as wk2 in compute_nldyn and as `weight` in incdrhous. A point of
      // zero weight takes occupation 0 in place of a division by zero.
      const double w1 = wk == 0.0 ? 0.0 : wg(ibnd, ikk) / wk;
      for (int jbnd = 1; jbnd <= nbnd; ++jbnd) {
        double theta, w2;
        if (smear) {
          // The step between the two band energies is smoothed with kind 0 of wgauss, whatever
          // kind the occupations use; the next line takes smearing_kind. For equal energies theta
          // is 0.5, so w1 = 1 and w2 = 0.4 give 0.5 + 0.2 = 0.7.
          theta = wgauss((et(jbnd, ikq) - et(ibnd, ikk)) / degauss, 0);
          w2 = wgauss((ef - et(jbnd, ikq)) / degauss, band_set::smearing_kind);
          pair_weights(ibnd, jbnd, ik) = w1 * (1.0 - theta) + theta * w2;
        } else {
          theta = et(jbnd, ikq) > et(ibnd, ikk) ? 1.0 : 0.0;
          double other = 1.0 - theta;
          // Bands within 1e-8 of each other share the weight equally. Without this, rounding in
          // the energies of a degenerate pair would decide which of the two occupations is used.
          if (std::abs(et(jbnd, ikq) - et(ibnd, ikk)) < 1.0e-8) theta = other = 0.5;
          w2 = wk <= 1.0e-12 ? 0.0 : wg(jbnd, ikk) / wk;
          pair_weights(ibnd, jbnd, ik) = w1 * other + theta * w2;
        }
      }
    }
  }
}

// Computes the projections of the bands at k+q (becq) and of their gradients (alpq), the
// counterparts of becp1 and alphap at k. It expects two index records per point in the file, so
// drho calls it only away from lgamma. The elements of becq and alpq must be allocated by the
// caller.
void compute_becalp(fview<bec_type, 1> becq, fview<bec_type, 2> alpq) {
  const int nksq = qpoint::nksq, nbnd = band_set::nbnd, nkb = uspp::nkb;
  const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  const bool noncolin = noncollin_module::noncolin;
  farray<cplx, 2> aux(std::max(npwx * npol, 1), std::max(nbnd, 1));
  auto& evq = *eqv::evc_kq;
  // The index records are read one after another, so reading has to start at the beginning and
  // follow ik upwards. With a single point nothing is read and the data already in memory is used.
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  const auto vkb = fview<const cplx, 2>(uspp::vkb.data(), uspp::vkb.extent(1), nkb);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikq = qpoint::ikqs(ik);
    if (nksq > 1) {
      // The record of k precedes that of k+q. It has to be read although the projections need only
      // the k+q list, because the next read would otherwise pick up the wrong record. It also
      // replaces npw and igk in kpoint_basis.
      read_igk_record(kpoint_basis::npw, kpoint_basis::igk, "compute_becalp", "reading igk");
      read_igk_record(eqv::npw_kq, *eqv::igkq, "compute_becalp", "reading igkq");
    }
    const int nkq = eqv::npw_kq;
    const auto& igkq = *eqv::igkq;
    const auto xkq = kvec(ikq);
    // Overwrites the shared uspp::vkb with the projectors at k+q. The view vkb made before the
    // loop looks at the same storage, so it shows the new projectors without being rebuilt; on
    // return vkb belongs to the last k+q.
    init_us_2(nkq, igkq.view(), xkq, uspp::vkb.view());
    if (nksq > 1) load_bands(evq, ikq);
    becmod::calbec(nkq, vkb, evq.view(), becq(ik));
    for (int ipol = 1; ipol <= 3; ++ipol) {
      // Rows past nkq are not written below and would keep values of an earlier point with more
      // plane waves. In the spinor layout the second component starts at row npwx + 1, so such
      // rows also lie between the two components.
      aux.fill(cplx{});
      for (int n = 1; n <= nbnd; ++n)
        for (int ig = 1; ig <= nkq; ++ig) {
          const double k = xkq[ipol - 1] + gvect::g(ipol, igkq(ig));
          aux(ig, n) = k * evq(ig, n);
          if (noncolin) aux(npwx + ig, n) = k * evq(npwx + ig, n);
        }
      becmod::calbec(nkq, vkb, aux.view(), alpq(ipol, ik));
    }
  }
  // The loop above multiplied by (k+q+G) in units of 2 pi/alat. The gradient of a plane wave is i
  // times that vector, so the missing factor i tpiba is applied once to the finished projections.
  for (int ik = 1; ik <= nksq; ++ik)
    for (int ipol = 1; ipol <= 3; ++ipol)
      becmod::becscal(cplx(0.0, cell_base::tpiba), alpq(ipol, ik), nkb, nbnd);
}

namespace {

// The orthogonality term of the noncollinear bands in Cartesian modes (with spin-orbit through
// qq_so and int2_so).
void nldyn_nc(fview<cplx, 2> dynwrk, fview<const double, 3> pair_weights, fview<bec_type, 1> becq,
              fview<bec_type, 2> alpq) {
  // Follows the collinear branch of compute_nldyn with an additional spinor index. The result is
  // this process's share of the k+q bands; the caller sums dynwrk over the band group and converts
  // it to patterns.
  const int nat = ions_base::nat, n3 = 3 * nat, nbnd = band_set::nbnd, nkb = uspp::nkb;
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<cplx, 4> deff(nhm, nhm, std::max(nat, 1), spin_layout::nspin);
  const int K = std::max(nkb, 1), B = std::max(nbnd, 1);
  farray<cplx, 3> ps1(K, 2, B), ps3(K, 2, B);
  farray<cplx, 4> ps2(K, 2, B, 3), ps4(K, 2, B, 3);
  std::vector<cplx> X(static_cast<std::size_t>(n3)), Y(static_cast<std::size_t>(n3));
  const bool lspinorb = noncollin_module::lspinorb;
  int b_first = 1, b_last = nbnd;
  divide(mp_bands::bgrp_comm, nbnd, b_first, b_last);
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    const int ikk = qpoint::ikks(ik), nocc = control_lr::nbnd_occ(ikk);
    const auto& be = phus::becp1(ik);
    const auto& bq = becq(ik);
    ps1.fill(cplx{});
    ps2.fill(cplx{});
    ps3.fill(cplx{});
    ps4.fill(cplx{});
    for (int ibnd = 1; ibnd <= nocc; ++ibnd) {
      // The effective coefficients take the band energy as an argument, so they are rebuilt for
      // each occupied band and cannot be moved out of the band loop.
      dfunct::compute_deff_nc(deff.view(), band_set::et(ibnd, ikk), noncollin_module::lspinorb);
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh)
            for (int s1 = 1; s1 <= 2; ++s1)
              for (int s2 = 1; s2 <= 2; ++s2) {
                // Packs two spinor indices into one: (1,1), (1,2), (2,1), (2,2) become 1, 2, 3, 4.
                // deff and int1_nc use this order, with s1 on the side of the result and s2 on the
                // side of the projection.
                const int ijs = 2 * (s1 - 1) + s2;
                const cplx d = deff(ih, jh, na, ijs);
                ps1(off + ih, s1, ibnd) += d * be.nc(off + jh, s2, ibnd);
                for (int ipol = 1; ipol <= 3; ++ipol) {
                  cplx add = d * phus::alphap(ipol, ik).nc(off + jh, s2, ibnd);
                  if (ultrasoft(nt))
                    add += phus::int1_nc(ih, jh, ipol, na, ijs) * be.nc(off + jh, s2, ibnd);
                  ps2(off + ih, s1, ibnd, ipol) += add;
                }
              }
      }
    }
    for (int jbnd = b_first; jbnd <= b_last; ++jbnd)
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh) {
            if (lspinorb) {
              // Spin-orbit: the augmentation charges couple the spinor components.
              for (int s = 1; s <= 2; ++s)
                for (int s2 = 1; s2 <= 2; ++s2) {
                  const cplx q = uspp::qq_so(ih, jh, 2 * (s - 1) + s2, nt);
                  ps3(off + ih, s, jbnd) -= q * bq.nc(off + jh, s2, jbnd);
                  for (int ipol = 1; ipol <= 3; ++ipol)
                    ps4(off + ih, s, jbnd, ipol) -= q * alpq(ipol, ik).nc(off + jh, s2, jbnd);
                }
              continue;
            }
            // Without spin-orbit the augmentation charge does not mix spinor components, so the
            // same real q acts on each of them separately.
            const double q = uspp::qq(ih, jh, nt);
            for (int s = 1; s <= 2; ++s) {
              ps3(off + ih, s, jbnd) -= q * bq.nc(off + jh, s, jbnd);
              for (int ipol = 1; ipol <= 3; ++ipol)
                ps4(off + ih, s, jbnd, ipol) -= q * alpq(ipol, ik).nc(off + jh, s, jbnd);
            }
          }
      }
    const double wk2 = 2.0 * kpoint_set::wk(ikk);
    for (int ibnd = 1; ibnd <= nocc; ++ibnd)
      for (int jbnd = b_first; jbnd <= b_last; ++jbnd) {
        const double w = pair_weights(ibnd, jbnd, ik);
        for (int na = 1; na <= nat; ++na) {
          const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
          for (int ipol = 1; ipol <= 3; ++ipol) {
            const auto& a = phus::alphap(ipol, ik);
            const auto& aq = alpq(ipol, ik);
            cplx x{}, y{};
            for (int h = 1; h <= nh; ++h)
              for (int s = 1; s <= 2; ++s) {
                const int kb = off + h;
                x += std::conj(a.nc(kb, s, ibnd)) * ps3(kb, s, jbnd) +
                     std::conj(be.nc(kb, s, ibnd)) * ps4(kb, s, jbnd, ipol);
                y += ps2(kb, s, ibnd, ipol) * std::conj(bq.nc(kb, s, jbnd)) +
                     ps1(kb, s, ibnd) * std::conj(aq.nc(kb, s, jbnd));
              }
            // The displacement of atom na also acts through the augmentation charges of the other
            // atoms. This second atom loop therefore runs over every ultrasoft m while the result
            // stays in the row of na.
            for (int m = 1; m <= nat; ++m) {
              const int mt = ions_base::ityp(m);
              if (!ultrasoft(mt)) continue;
              const int mh = uspp_param::nh(mt), moff = uspp::indv_ijkb0(m);
              for (int ih = 1; ih <= mh; ++ih)
                for (int jh = 1; jh <= mh; ++jh) {
                  if (lspinorb) {
                    // The spinor pair of int2_so is exchanged against that of deff and int1_nc.
                    for (int s1 = 1; s1 <= 2; ++s1)
                      for (int s2 = 1; s2 <= 2; ++s2)
                        y += phus::int2_so(jh, ih, ipol, na, m, 2 * (s2 - 1) + s1) *
                             be.nc(moff + ih, s1, ibnd) * std::conj(bq.nc(moff + jh, s2, jbnd));
                    continue;
                  }
                  for (int s = 1; s <= 2; ++s)
                    y += phus::int2(jh, ih, ipol, na, m) * be.nc(moff + ih, s, ibnd) *
                         std::conj(bq.nc(moff + jh, s, jbnd));
                }
            }
            X[3 * (na - 1) + ipol - 1] = w * x;
            Y[3 * (na - 1) + ipol - 1] = y;
          }
        }
        for (int nu = 1; nu <= n3; ++nu)
          for (int mu = 1; mu <= n3; ++mu) dynwrk(mu, nu) += wk2 * X[mu - 1] * Y[nu - 1];
      }
  }
}

}  // namespace

// Adds the orthogonality term of the dynamical matrix to dynacc. For each band pair it forms X
// from the overlap side (ps3, ps4) and Y from the potential side (ps1, ps2, int2), both indexed by
// Cartesian displacement, and sums their outer product. It needs becp1 and alphap at k, becq and
// alpq at k+q, and the integrals int1 and int2 or their noncollinear forms.
void compute_nldyn(fview<cplx, 2> dynacc, fview<const double, 3> pair_weights,
                   fview<bec_type, 1> becq, fview<bec_type, 2> alpq) {
  const int nat = ions_base::nat, n3 = 3 * nat, nbnd = band_set::nbnd, nkb = uspp::nkb;
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<cplx, 2> dynwrk(n3, n3);
  if (noncollin_module::noncolin) {
    nldyn_nc(dynwrk.view(), pair_weights, becq, alpq);
    // The band-group sum must come before to_patterns, because that adds to dynacc. Summing dynacc
    // afterwards would multiply whatever it held before by the number of processes.
    mp::mp_sum(dynwrk, mp_bands::bgrp_comm);
    to_patterns(dynwrk, dynacc);
    return;
  }
  farray<double, 3> deff(nhm, nhm, std::max(nat, 1));
  farray<cplx, 2> ps1(std::max(nkb, 1), std::max(nbnd, 1)),
      ps3(std::max(nkb, 1), std::max(nbnd, 1));
  farray<cplx, 3> ps2(std::max(nkb, 1), std::max(nbnd, 1), 3),
      ps4(std::max(nkb, 1), std::max(nbnd, 1), 3);
  std::vector<cplx> X(static_cast<std::size_t>(n3)), Y(static_cast<std::size_t>(n3));
  int b_first = 1, b_last = nbnd;
  // Splits the k+q bands over the band group, and ps3 and ps4 are filled for the local range only.
  // ps1 and ps2 depend on the bands of k and are computed in full by each process, since any of
  // them can be paired with a local jbnd.
  divide(mp_bands::bgrp_comm, nbnd, b_first, b_last);
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    const int ikk = qpoint::ikks(ik), nocc = control_lr::nbnd_occ(ikk);
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
    const int cs = spin_layout::lsda ? spin_layout::current_spin : 1;
    const auto& be = phus::becp1(ik);
    const auto& bq = becq(ik);
    // The four work arrays are accumulated with += or -= inside the loop over points, so they have
    // to start from zero at every k.
    ps1.fill(cplx{});
    ps2.fill(cplx{});
    ps3.fill(cplx{});
    ps4.fill(cplx{});
    for (int ibnd = 1; ibnd <= nocc; ++ibnd) {
      dfunct::compute_deff(deff.view(), band_set::et(ibnd, ikk));
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh) {
            const double d = deff(ih, jh, na);
            // ps1 applies the effective coefficients to the projections. ps2 is its first-order
            // counterpart for a displacement along ipol: the same coefficients on the projector
            // derivatives plus the integral int1 of the band's spin on the plain projections.
            ps1(off + ih, ibnd) += d * be.k(off + jh, ibnd);
            for (int ipol = 1; ipol <= 3; ++ipol)
              ps2(off + ih, ibnd, ipol) += d * phus::alphap(ipol, ik).k(off + jh, ibnd) +
                                           phus::int1(ih, jh, ipol, na, cs) * be.k(off + jh, ibnd);
          }
      }
    }
    for (int jbnd = b_first; jbnd <= b_last; ++jbnd)
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh) {
            const double q = uspp::qq(ih, jh, nt);
            // The minus sign of the orthogonality correction enters here, in ps3 and ps4. X
            // inherits it from them, so the outer product below is simply added.
            ps3(off + ih, jbnd) -= q * bq.k(off + jh, jbnd);
            for (int ipol = 1; ipol <= 3; ++ipol)
              ps4(off + ih, jbnd, ipol) -= q * alpq(ipol, ik).k(off + jh, jbnd);
          }
      }
    const double wk2 = 2.0 * kpoint_set::wk(ikk);
    for (int ibnd = 1; ibnd <= nocc; ++ibnd)
      for (int jbnd = b_first; jbnd <= b_last; ++jbnd) {
        const double w = pair_weights(ibnd, jbnd, ik);
        for (int na = 1; na <= nat; ++na) {
          const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
          for (int ipol = 1; ipol <= 3; ++ipol) {
            const auto& a = phus::alphap(ipol, ik);
            const auto& aq = alpq(ipol, ik);
            cplx x{}, y{};
            for (int h = 1; h <= nh; ++h) {
              const int kb = off + h;
              x += std::conj(a.k(kb, ibnd)) * ps3(kb, jbnd) +
                   std::conj(be.k(kb, ibnd)) * ps4(kb, jbnd, ipol);
              y += ps2(kb, ibnd, ipol) * std::conj(bq.k(kb, jbnd)) +
                   ps1(kb, ibnd) * std::conj(aq.k(kb, jbnd));
            }
            // int2 is indexed by the displaced atom na and by the atom m that carries the
            // augmentation charge, so the sum over m cannot be merged with the sum over the
            // projectors of na above.
            for (int m = 1; m <= nat; ++m) {
              const int mt = ions_base::ityp(m);
              if (!ultrasoft(mt)) continue;
              const int mh = uspp_param::nh(mt), moff = uspp::indv_ijkb0(m);
              for (int ih = 1; ih <= mh; ++ih)
                for (int jh = 1; jh <= mh; ++jh)
                  y += phus::int2(jh, ih, ipol, na, m) * be.k(moff + ih, ibnd) *
                       std::conj(bq.k(moff + jh, jbnd));
            }
            // The pair weight goes into X only. X and Y are multiplied in the outer product, so
            // putting it into Y as well would count it squared.
            X[3 * (na - 1) + ipol - 1] = w * x;
            Y[3 * (na - 1) + ipol - 1] = y;
          }
        }
        for (int nu = 1; nu <= n3; ++nu)
          for (int mu = 1; mu <= n3; ++mu) dynwrk(mu, nu) += wk2 * X[mu - 1] * Y[nu - 1];
      }
  }
  mp::mp_sum(dynwrk, mp_bands::bgrp_comm);
  to_patterns(dynwrk, dynacc);
}

namespace {

// eqv::dpsi(:, ibnd) = sum_jbnd ps1(ibnd, jbnd) evq(:, jbnd) for the occupied bands of k, with
// ps1 the orthogonality coefficients of pattern `mode`.
void orthogonality_dpsi(int ik, fview<const double, 3> pair_weights, fview<bec_type, 1> becq,
                        fview<bec_type, 2> alpq, int mode) {
  // ps1 is the matrix of first-order overlaps between bands of k and k+q, times the pair weight
  // and the pattern. The function expects evc_kq and npw_kq of the current point, which
  // load_response_point provides, and it overwrites eqv::dpsi.
  const int nbnd = band_set::nbnd, nat = ions_base::nat;
  const bool noncolin = noncollin_module::noncolin;
  const bool lspinorb = noncolin && noncollin_module::lspinorb;
  farray<cplx, 2> ps1(std::max(nbnd, 1), std::max(nbnd, 1));
  int b_first = 1, b_last = nbnd;
  divide(mp_bands::bgrp_comm, nbnd, b_first, b_last);
  const int ikk = qpoint::ikks(ik);
  const auto& be = phus::becp1(ik);
  const auto& bq = becq(ik);
  for (int na = 1; na <= nat; ++na) {
    if (moved(na, mode) <= 1.0e-12) continue;
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
    const int mu = 3 * (na - 1);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = 1; jh <= nh; ++jh) {
        const double q = uspp::qq(ih, jh, nt);
        // A vanishing scalar q makes the whole contribution zero unless spin-orbit is on. In that
        // case qq_so is used in its place and has its own zero test further down.
        if (q == 0.0 && !lspinorb) continue;
        const int ikb = off + ih, jkb = off + jh;
        for (int ipol = 1; ipol <= 3; ++ipol) {
          const auto& a = phus::alphap(ipol, ik);
          const auto& aq = alpq(ipol, ik);
          const cplx um = q * modes::u(mu + ipol, mode);
          for (int jbnd = b_first; jbnd <= b_last; ++jbnd) {
            if (lspinorb) {
              // The spinor components of k (is) and of k+q (js) couple through qq_so.
              for (int is = 1; is <= 2; ++is)
                for (int js = 1; js <= 2; ++js) {
                  const cplx qs = uspp::qq_so(jh, ih, 2 * (js - 1) + is, nt);
                  if (qs == 0.0) continue;
                  const cplx f = qs * modes::u(mu + ipol, mode);
                  const cplx cbq = std::conj(bq.nc(jkb, js, jbnd)),
                             caq = std::conj(aq.nc(jkb, js, jbnd));
                  for (int ibnd = 1; ibnd <= nbnd; ++ibnd)
                    ps1(ibnd, jbnd) -= (a.nc(ikb, is, ibnd) * cbq + be.nc(ikb, is, ibnd) * caq) *
                                       pair_weights(ibnd, jbnd, ik) * f;
                }
              continue;
            }
            if (!noncolin) {
              const cplx cbq = std::conj(bq.k(jkb, jbnd)), caq = std::conj(aq.k(jkb, jbnd));
              for (int ibnd = 1; ibnd <= nbnd; ++ibnd)
                ps1(ibnd, jbnd) -= (a.k(ikb, ibnd) * cbq + be.k(ikb, ibnd) * caq) *
                                   pair_weights(ibnd, jbnd, ik) * um;
              continue;
            }
            for (int is = 1; is <= 2; ++is) {
              const cplx cbq = std::conj(bq.nc(jkb, is, jbnd)),
                         caq = std::conj(aq.nc(jkb, is, jbnd));
              for (int ibnd = 1; ibnd <= nbnd; ++ibnd)
                ps1(ibnd, jbnd) -= (a.nc(ikb, is, ibnd) * cbq + be.nc(ikb, is, ibnd) * caq) *
                                   pair_weights(ibnd, jbnd, ik) * um;
            }
          }
        }
      }
  }
  // A process has filled just the columns jbnd of its own range and left the others at zero, so
  // the sum over the band group gives every process the full matrix that the product below needs.
  mp::mp_sum(ps1, mp_bands::bgrp_comm);
  // dpsi(:, ibnd) = sum_jbnd ps1(ibnd, jbnd) evq(:, jbnd), occupied bands of k only.
  auto& dpsi = eqv::dpsi;
  // The product writes the first nocc columns. Clearing the whole array first keeps the columns
  // above nocc from holding values of another mode or point.
  dpsi.fill(cplx{});
  const int nocc = control_lr::nbnd_occ(ikk);
  const auto& evq = *eqv::evc_kq;
  // Spinors use the full leading dimension because the second component starts after npwx rows,
  // beyond the plane-wave count. Collinear bands need just the npw_kq rows in use.
  const int rows = noncolin ? static_cast<int>(evq.extent(1)) : eqv::npw_kq;
  const cplx one(1.0), zero(0.0);
  if (nocc > 0 && rows > 0) {
    const int ld = static_cast<int>(evq.extent(1));
    // ps1 is stored as (ibnd, jbnd), and the transpose turns it into the nbnd x nocc factor that
    // the product needs. It must be the plain transpose: CblasConjTrans would conjugate the
    // coefficients.
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasTrans, rows, nocc, nbnd, &one, evq.data(), ld,
                ps1.data(), static_cast<int>(ps1.extent(1)), &zero, dpsi.data(),
                static_cast<int>(dpsi.extent(1)));
  }
}

// Point ik of the response run: the plane waves of k and of k+q (records of the "igk" file
// when there are several points), the projectors at k+q and the bands of k and k+q (already in
// memory with one point). Returns the index of k.
int load_response_point(int ik, const char* routine) {
  // Has to be called for ik = 1, 2, ... in order after a rewind of the index file, because each
  // call reads the next records. At lgamma a point has one record and otherwise two, first k and
  // then k+q.
  const int nksq = qpoint::nksq;
  const bool lgamma = qpoint::lgamma;
  if (nksq > 1) {
    read_igk_record(kpoint_basis::npw, kpoint_basis::igk, routine, "reading igk");
    // At lgamma there is no separate record for k+q, so the plane-wave count of k is copied.
    // Without this npw_kq would keep the count of the previous point.
    if (lgamma) eqv::npw_kq = kpoint_basis::npw;
  }
  const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
  if (!lgamma && nksq > 1) read_igk_record(eqv::npw_kq, *eqv::igkq, routine, "reading igkq");
  init_us_2(eqv::npw_kq, eqv::igkq->view(), kvec(ikq), uspp::vkb.view());
  if (nksq > 1) {
    load_bands(wavefunctions_module::evc, ikk);
    if (!lgamma) load_bands(*eqv::evc_kq, ikq);
  }
  return ikk;
}

}  // namespace

// Adds the contribution of one k point and one mode to drhoscf and dbecsum. The orthogonality
// correction is built in eqv::dpsi and passed on as if it were a response wavefunction, so any
// earlier content of dpsi is lost.
void incdrhous(fview<cplx, 1> drhoscf, double weight, int ik, fview<cplx, 2> dbecsum,
               fview<const double, 3> pair_weights, fview<bec_type, 1> becq,
               fview<bec_type, 2> alpq, int mode) {
  start_clock("incdrhous");
  orthogonality_dpsi(ik, pair_weights, becq, alpq, mode);
  incdrhoscf(drhoscf, weight, ik, dbecsum, eqv::dpsi.view(), false);
  stop_clock("incdrhous");
}

void incdrhous_nc(fview<cplx, 2> drhoscf, double weight, int ik, fview<cplx, 4> dbecsum_nc,
                  fview<const double, 3> pair_weights, fview<bec_type, 1> becq,
                  fview<bec_type, 2> alpq, int mode) {
  start_clock("incdrhous");
  orthogonality_dpsi(ik, pair_weights, becq, alpq, mode);
  incdrhoscf_nc(drhoscf, weight, ik, dbecsum_nc, eqv::dpsi.view(), false);
  stop_clock("incdrhous");
}

// Sums the orthogonality density change of every mode over the k points of this process, on the
// smooth grid. Both outputs are cleared first, except without ultrasoft species, where the early
// return leaves them as they were.
void compute_drhous(fview<cplx, 3> drhous, fview<cplx, 4> dbecsum,
                    fview<const double, 3> pair_weights, fview<bec_type, 1> becq,
                    fview<bec_type, 2> alpq) {
  if (!uspp::okvan) return;
  start_clock("com_drhous");
  std::fill_n(drhous.data(), drhous.size(), cplx{});
  std::fill_n(dbecsum.data(), dbecsum.size(), cplx{});
  const int nksq = qpoint::nksq, n3 = 3 * ions_base::nat;
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = load_response_point(ik, "compute_drhous");
    const double weight = kpoint_set::wk(ikk);
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
    const int cs = spin_layout::lsda ? spin_layout::current_spin : 1;
    // The modes form the inner loop so that the bands and projectors of a point are loaded once
    // and serve all 3 nat modes. Each call gets views of the slice for the current spin and mode,
    // to which it adds directly.
    for (int mode = 1; mode <= n3; ++mode)
      incdrhous(fview<cplx, 1>(&drhous(1, cs, mode), drhous.extent(1)), weight, ik,
                fview<cplx, 2>(&dbecsum(1, 1, cs, mode), dbecsum.extent(1), dbecsum.extent(2)),
                pair_weights, becq, alpq, mode);
  }
  stop_clock("com_drhous");
}

// Noncollinear form: the density view spans the components together, and the projection sums stay
// unpacked with separate projector and spinor indices. drho packs them later through
// set_dbecsum_nc.
void compute_drhous_nc(fview<cplx, 3> drhous, fview<cplx, 5> dbecsum_nc,
                       fview<const double, 3> pair_weights, fview<bec_type, 1> becq,
                       fview<bec_type, 2> alpq) {
  if (!uspp::okvan) return;
  start_clock("com_drhous");
  std::fill_n(drhous.data(), drhous.size(), cplx{});
  std::fill_n(dbecsum_nc.data(), dbecsum_nc.size(), cplx{});
  const int nksq = qpoint::nksq, n3 = 3 * ions_base::nat;
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = load_response_point(ik, "compute_drhous_nc");
    const double weight = kpoint_set::wk(ikk);
    for (int mode = 1; mode <= n3; ++mode)
      incdrhous_nc(fview<cplx, 2>(&drhous(1, 1, mode), drhous.extent(1), drhous.extent(2)), weight,
                   ik,
                   fview<cplx, 4>(&dbecsum_nc(1, 1, 1, 1, mode), dbecsum_nc.extent(1),
                                  dbecsum_nc.extent(2), dbecsum_nc.extent(3), dbecsum_nc.extent(4)),
                   pair_weights, becq, alpq, mode);
  }
  stop_clock("com_drhous");
}

// Order matters: the projection sums and pair weights come first, then the orthogonality matrix,
// then the density changes, and last the records in the buffer. addusddens with iflag = 0 reads
// those records, so drho has to run before the response cycle.
void drho() {
  namespace cp = control_ph;
  // Everything here is recomputed on a resumed run as well: the recover record holds neither
  // the projection sums nor the orthogonality densities the remaining representations need.
  const int nat = ions_base::nat, n3 = 3 * nat;
  // Cleared before the test on okvan, so that a run without ultrasoft species returns with a zero
  // matrix instead of old values.
  dynmat::dyn00.fill(cplx{});
  if (!uspp::okvan) return;
  start_clock("drho");
  const bool lgamma = qpoint::lgamma, paw = paw_variables::paw_enabled;
  const int nksq = qpoint::nksq, nbnd = band_set::nbnd, nkb = uspp::nkb;
  const int ns = spin_layout::nspin_mag, nhm = uspp_param::nh_max, nhm2 = nhm * (nhm + 1) / 2;
  compute_becsum_ph();
  compute_alphasum();
  farray<double, 3> pair_weights(std::max(nbnd, 1), std::max(nbnd, 1), std::max(nksq, 1));
  farray<bec_type, 1> becq_own;
  farray<bec_type, 2> alpq_own;
  // At lgamma the points k and k+q coincide, so the views refer to the projections at k and
  // nothing is allocated or recomputed. Otherwise they are redirected to becq_own and alpq_own,
  // which compute_becalp fills.
  fview<bec_type, 1> becq = phus::becp1.view();
  fview<bec_type, 2> alpq = phus::alphap.view();
  if (!lgamma) {
    becq_own.allocate(nksq);
    alpq_own.allocate(3, nksq);
    for (int ik = 1; ik <= nksq; ++ik) {
      becmod::allocate_bec_type(nkb, nbnd, becq_own(ik));
      for (int ipol = 1; ipol <= 3; ++ipol)
        becmod::allocate_bec_type(nkb, nbnd, alpq_own(ipol, ik));
    }
    becq = becq_own.view();
    alpq = alpq_own.view();
  }
  compute_weight(pair_weights.view());
  if (!lgamma) compute_becalp(becq, alpq);
  compute_nldyn(dynmat::dyn00.view(), pair_weights.view(), becq, alpq);

  const auto& dfft = fft_base::dfft_dense;
  const auto& dffts = fft_base::dffts;
  const int nnr = dfft.nnr, nnrs = dffts.nnr;
  // The first extent is that of the dense grid, but the density changes are first written on the
  // smooth grid. Just the leading nnrs values of a column are meaningful until the interpolation
  // further down.
  farray<cplx, 3> drhous(std::max(nnr, 1), ns, n3);
  farray<cplx, 4> dbecsum(std::max(nhm2, 1), nat, ns, n3);
  const bool noncolin = noncollin_module::noncolin;
  farray<cplx, 5> dbecsum_nc;
  if (noncolin) {
    dbecsum_nc.allocate(std::max(nhm, 1), std::max(nhm, 1), nat, spin_layout::nspin, n3);
    compute_drhous_nc(drhous.view(), dbecsum_nc.view(), pair_weights.view(), becq, alpq);
  } else {
    compute_drhous(drhous.view(), dbecsum.view(), pair_weights.view(), becq, alpq);
  }
  // The projections at k+q are no longer needed once the density changes exist. After this block
  // becq and alpq refer to released storage away from lgamma and must not be used.
  if (!lgamma) {
    for (int ik = 1; ik <= nksq; ++ik) {
      becmod::deallocate_bec_type(becq_own(ik));
      for (int ipol = 1; ipol <= 3; ++ipol) becmod::deallocate_bec_type(alpq_own(ipol, ik));
    }
  }

  // Coupling of the orthogonality density change with the change of the local potential.
  const int ncoll = spin_layout::lsda ? 2 : 1;
  farray<cplx, 1> dvloc_r(std::max(nnrs, 1));
  farray<cplx, 2> dynwrk(n3, n3);
  // Volume per point of the smooth grid, which turns the dot product into an integral over the
  // cell. The cast makes the product floating point: 1500 points along each axis give 3.375e9,
  // more than a 32-bit int can hold.
  const double fac = cell_base::omega / (double(dffts.nr1) * dffts.nr2 * dffts.nr3);
  for (int nu_i = 1; nu_i <= n3; ++nu_i) {
    compute_dvloc(nu_i, dvloc_r.view());
    for (int nu_j = 1; nu_j <= n3; ++nu_j)
      for (int is = 1; is <= ncoll; ++is) {
        cplx d{};
        // zdotc conjugates its first argument, so the density change enters as its complex
        // conjugate and the potential change as it is. Swapping the two would conjugate the matrix
        // element.
        cblas_zdotc_sub(nnrs, &drhous(1, is, nu_j), 1, dvloc_r.data(), 1, &d);
        dynwrk(nu_j, nu_i) += d * fac;
      }
  }
  // dyn00 gets the pool sum alone because compute_nldyn has already summed it over the band group.
  // dynwrk was built from local grid points and needs both sums.
  mp::mp_sum(dynmat::dyn00, mp_pools::pool_cross_comm);
  mp::mp_sum(dynwrk, mp_pools::pool_cross_comm);
  mp::mp_sum(dynwrk, mp_bands::bgrp_comm);
  auto& dyn00 = dynmat::dyn00;
  for (int j = 1; j <= n3; ++j)
    for (int i = 1; i <= n3; ++i) dyn00(i, j) += dynwrk(i, j);
  // Makes the matrix Hermitian by averaging each element with the conjugate of its mirror element.
  // For 1+2i and 3 the average is 2+i, and its mirror becomes 2-i. On the diagonal this removes
  // the imaginary part.
  for (int i = 1; i <= n3; ++i)
    for (int j = 1; j <= i; ++j) {
      dyn00(i, j) = 0.5 * (dyn00(i, j) + std::conj(dyn00(j, i)));
      dyn00(j, i) = std::conj(dyn00(i, j));
    }

  // The orthogonality density change of every mode with its augmentation part, one record per
  // mode in the "prd" buffer.
  if (noncolin) {
    // The spinor sums must be complete before set_dbecsum_nc converts them into dbecsum, the
    // packed form that addusddens reads for either kind of run.
    mp::mp_sum(dbecsum_nc, mp_bands::bgrp_comm);
    set_dbecsum_nc(dbecsum_nc.view(), dbecsum.view(), n3);
  } else {
    mp::mp_sum(dbecsum, mp_bands::bgrp_comm);
  }
  // addusddens with iflag = 1 writes entries for ultrasoft species only. The rest must be zero,
  // since the whole array is summed over the pools after the loop.
  if (paw) phus::becsumort.fill(cplx{});
  const int npmax = std::max(modes::npertx, 1);
  farray<cplx, 3> drhous_rep(std::max(nnr, 1), ns, npmax);
  // Number of modes in the representations already handled. With representations of 1, 2 and 3
  // patterns it takes the values 0, 1 and 3, and mode + ip is both the pattern index and the
  // record number.
  int mode = 0;
  for (int irr = 1; irr <= modes::nirr; ++irr) {
    const int np = modes::npert(irr);
    drhous_rep.fill(cplx{});
    for (int ip = 1; ip <= np; ++ip)
      for (int is = 1; is <= ns; ++is) {
        if (gvecs::smooth_differs)
          cinterpolate(fview<cplx, 1>(&drhous_rep(1, is, ip), nnr),
                       fview<cplx, 1>(&drhous(1, is, mode + ip), nnrs), 1);
        else
          std::copy_n(&drhous(1, is, mode + ip), nnr, &drhous_rep(1, is, ip));
        // The grid part is halved to go with addusddens at iflag = 1, which takes dbecsum once
        // instead of twice. The two parts of the density change thus keep the same relative
        // weight.
        for (int r = 1; r <= nnr; ++r) drhous_rep(r, is, ip) *= 0.5;
      }
    addusddens(drhous_rep.view(),
               fview<const cplx, 4>(&dbecsum(1, 1, 1, mode + 1), dbecsum.extent(1), nat, ns, np),
               mode, np, 1);
    // Saved after addusddens, so a record holds the interpolated and the augmentation part
    // together. The spin components lie one after another, nnr values each, and are read back in
    // the same layout.
    for (int ip = 1; ip <= np; ++ip)
      buffers::save_buffer(std::span<const cplx>(&drhous_rep(1, 1, ip), std::size_t(nnr) * ns),
                           units_ph::lrdrhous, units_ph::iudrhous, mode + ip);
    mode += np;
  }
  if (paw) mp::mp_sum(phus::becsumort, mp_pools::pool_cross_comm);
  (void)cp::recover_code_read;
  stop_clock("drho");
}

// Accumulates the augmentation charge in reciprocal space over species, projector pairs and atoms,
// then transforms it and adds it to dens_resp on the dense grid. dbecsum counts patterns from 1
// within the call, whereas modes::u, alphasum terms and the buffer records use mode_offset + ip.
void addusddens(fview<cplx, 3> dens_resp, fview<const cplx, 4> dbecsum, int mode_offset, int npat,
                int iflag) {
  if (!uspp::okvan) return;
  start_clock("addusddens");
  const int ngm = gvect::ngm, ng = std::max(ngm, 1), nat = ions_base::nat;
  const int ns = spin_layout::nspin_mag, lmaxq = uspp_param::lmaxq;
  const bool paw = paw_variables::paw_enabled;
  const auto& xq = qpoint::xq;
  farray<double, 2> ylm(ng, std::max(lmaxq * lmaxq, 1));
  farray<double, 1> qmod(ng);
  if (!qpoint::lgamma) {
    farray<double, 2> qpg(3, ng);
    setqmod(ngm, xq, gvect::g.view(), qmod.view(), qpg.view());
    ylmr2(lmaxq * lmaxq, ngm, qpg.view(), qmod.view(), ylm.view());
  } else {
    for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = gvect::gg(ig);
    ylmr2(lmaxq * lmaxq, ngm, gvect::g.view(), gvect::gg.view(), ylm.view());
  }
  // Up to here qmod holds squared lengths, which is what ylmr2 takes. qvan2 needs the length
  // itself, so the root has to be taken after the spherical harmonics are done and before the
  // species loop.
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(qmod(ig));
  // Collects the contributions of all atoms, so the number of transforms does not grow with them:
  // 3 patterns with 4 components take 12.
  farray<cplx, 3> aux(ng, ns, std::max(npat, 1));
  farray<cplx, 1> qgm(ng), aq(ng);
  const cplx mtpiba(0.0, -cell_base::tpiba);
  const auto& u = modes::u;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!ultrasoft(nt)) continue;
    const int nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        const int pair = uspp::ijtoh(ih, jh, nt);
        // The augmentation function depends on the species and the pair but not on the atom. It is
        // computed once here, and the atoms of the species differ by the phase applied below.
        qvan2(ngm, ih, jh, nt, qmod.view(), qgm.view(), ylm.view());
        for (int na = 1; na <= nat; ++na) {
          if (ions_base::ityp(na) != nt) continue;
          // Multiplies by the phase of q and of G at the position of the atom. The G part comes
          // from three tables indexed by Miller index, which avoids a complex exponential for each
          // G vector and atom.
          for (int ig = 1; ig <= ngm; ++ig)
            aq(ig) = qgm(ig) * qpoint::eigqts(na) * gvect::eigts1(gvect::mill(1, ig), na) *
                     gvect::eigts2(gvect::mill(2, ig), na) * gvect::eigts3(gvect::mill(3, ig), na);
          const int mu = 3 * (na - 1);
          for (int ip = 1; ip <= npat; ++ip) {
            const int m = mode_offset + ip;
            for (int is = 1; is <= ns; ++is) {
              cplx z = dbecsum(pair, na, is, ip);
              if (iflag != 1) z *= 2.0;
              if (iflag == 1 && moved(na, m) > 1.0e-12) {
                for (int ipol = 1; ipol <= 3; ++ipol)
                  z += phus::alphasum(pair, ipol, na, is) * u(mu + ipol, m);
                // Stores the change of the projection sums for PAW before the phase derivative
                // comes in, because that term depends on G and belongs to the density alone. The
                // other branch stores z as well, so atoms at rest keep their dbecsum part.
                if (paw) phus::becsumort(pair, na, is, m) = z;
                const double bs = uspp::becsum(pair, na, is);
                for (int ig = 1; ig <= ngm; ++ig) {
                  // qu is the scalar product of q + G with the displacement. Moving the atom
                  // changes its phase exp(-i (q+G) tau) by -i tpiba qu, which multiplies the
                  // unperturbed sum bs, while z carries the change of the sums themselves.
                  cplx qu{};
                  for (int ipol = 1; ipol <= 3; ++ipol)
                    qu += (xq[ipol - 1] + gvect::g(ipol, ig)) * u(mu + ipol, m);
                  aux(ig, is, ip) += (z + bs * mtpiba * qu) * aq(ig);
                }
              } else {
                for (int ig = 1; ig <= ngm; ++ig) aux(ig, is, ip) += z * aq(ig);
                if (paw && iflag == 1) phus::becsumort(pair, na, is, m) = z;
              }
            }
          }
        }
      }
  }
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int ip = 1; ip <= npat; ++ip)
    for (int is = 1; is <= ns; ++is) {
      // The G vectors do not reach every point of the FFT grid, so the array must be cleared or
      // values of the previous transform would remain. nl counts from 1, hence the -1 in the next
      // line.
      std::fill(psic.begin(), psic.end(), cplx{});
      for (int ig = 1; ig <= ngm; ++ig) psic[gvect::nl(ig) - 1] = aux(ig, is, ip);
      invfft_x("Dense", std::span<cplx>(psic.data(), static_cast<std::size_t>(nnr)), dfft);
      for (int r = 1; r <= nnr; ++r) dens_resp(r, is, ip) += psic[r - 1];
    }
  if (iflag == 0) {
    // One pattern's record at a time is enough here, read with the length drho used for saving. It
    // is added as stored, without the factor 2 that dbecsum receives in this mode.
    farray<cplx, 2> fixed(std::max(nnr, 1), ns);
    for (int ip = 1; ip <= npat; ++ip) {
      buffers::get_buffer(std::span<cplx>(fixed.data(), std::size_t(nnr) * ns), units_ph::lrdrhous,
                          units_ph::iudrhous, mode_offset + ip);
      for (int is = 1; is <= ns; ++is)
        for (int r = 1; r <= nnr; ++r) dens_resp(r, is, ip) += fixed(r, is);
    }
  }
  stop_clock("addusddens");
}

}  // namespace sorvane
