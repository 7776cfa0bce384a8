// Occupation-weighted projection products of one k point, one matrix product per species.
#include "groundstate/density/sum_bec.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <span>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// becsum(ijh, na, s) += the packed upper triangle of the symmetric n x n product a (factor 2
// off the diagonal).
void add_packed(const double* a, int n, int na, int s) {
  // The counter walks the upper triangle row by row, so for n = 3 the pairs (1,1), (1,2), (1,3),
  // (2,2), (2,3), (3,3) get ijh 1 to 6. Changing the loop order would put products in the wrong
  // packed slots.
  int ijh = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      ++ijh;
      const double v = a[(i - 1) + long(j - 1) * n];
      uspp::becsum(ijh, na, s) += i == j ? v : 2.0 * v;
    }
}

}  // namespace

bool same_lj(int ih, int jh, int np) {
  return uspp::nhtol(ih, np) == uspp::nhtol(jh, np) &&
         std::abs(uspp::nhtoj(ih, np) - uspp::nhtoj(jh, np)) < 1.0e8 &&
         uspp::indv(ih, np) == uspp::indv(jh, np);
}

// b(i, s1, j, s2) holds conj(projection i, spin s1) times the weighted projection (j, s2), so it
// is Hermitian under exchange of both index pairs. That is why taking the real part and doubling i
// < j replaces the sum over both orders. Components 2 to 4 are the x, y and z Pauli combinations
// and stay untouched without domag.
void add_becsum_nc(int na, int np, fview<const cplx, 4> b, fview<double, 3> becsum) {
  const int nh = uspp_param::nh(np);
  const bool domag = noncollin_module::domag;
  int ijh = 0;
  for (int i = 1; i <= nh; ++i)
    for (int j = i; j <= nh; ++j) {
      ++ijh;
      const double f = i == j ? 1.0 : 2.0;
      becsum(ijh, na, 1) += f * (b(i, 1, j, 1) + b(i, 2, j, 2)).real();
      if (domag) {
        becsum(ijh, na, 2) += f * (b(i, 1, j, 2) + b(i, 2, j, 1)).real();
        // The y combination is -i (b12 - b21), and the real part of -i z is the imaginary part of
        // z.
        becsum(ijh, na, 3) += f * (b(i, 1, j, 2) - b(i, 2, j, 1)).imag();
        becsum(ijh, na, 4) += f * (b(i, 1, j, 1) - b(i, 2, j, 2)).real();
      }
    }
}

// Here i and j run over all ordered pairs, so an off-diagonal pair is met twice and needs no
// factor 2, unlike in add_becsum_nc. The coefficients F and G carry b from the spin indices s1, s2
// to the pair 1, 2, from which charge and magnetization are formed.
void add_becsum_so(int na, int np, fview<const cplx, 4> b, fview<double, 3> becsum) {
  const int nh = uspp_param::nh(np), npol = noncollin_module::npol;
  const bool domag = noncollin_module::domag;
  const auto& fcoef = spin_orbit::fcoef;
  const cplx I(0.0, 1.0);
  for (int i = 1; i <= nh; ++i)
    for (int j = 1; j <= nh; ++j) {
      const int ijh = uspp::ijtoh(i, j, np);
      for (int k = 1; k <= nh; ++k) {
        // Projectors that fail same_lj are skipped before the inner loops start, which cuts down a
        // sum that otherwise grows with the fourth power of nh.
        if (!same_lj(k, i, np)) continue;
        for (int l = 1; l <= nh; ++l) {
          if (!same_lj(l, j, np)) continue;
          for (int s1 = 1; s1 <= npol; ++s1)
            for (int s2 = 1; s2 <= npol; ++s2) {
              const cplx beta = b(k, s1, l, s2);
              const cplx F1 = fcoef(k, i, s1, 1, np), F2 = fcoef(k, i, s1, 2, np);
              const cplx G1 = fcoef(j, l, 1, s2, np), G2 = fcoef(j, l, 2, s2, np);
              becsum(ijh, na, 1) += (beta * (F1 * G1 + F2 * G2)).real();
              if (domag) {
                becsum(ijh, na, 2) += (beta * (F1 * G2 + F2 * G1)).real();
                becsum(ijh, na, 3) += (-I * beta * (F1 * G2 - F2 * G1)).real();
                becsum(ijh, na, 4) += (beta * (F1 * G1 - F2 * G2)).real();
              }
            }
        }
      }
    }
}

// Projects the bands first, then handles each ultrasoft species atom by atom: copy its projections
// into a work matrix, form one matrix product, add that to becsum. Results are added to what
// becsum already holds, so the caller decides when it is zeroed. count must equal last - first +
// 1, because it serves as the row count of buffers filled by b - first.
void sum_bec(int ik, int current_spin, int first, int last, int count) try {
  namespace wf = wavefunctions_module;
  auto& becp = becmod::becp;
  const int npw = kpoint_set::ngk(ik), npol = noncollin_module::npol;
  const bool gamma = control_flags::gamma_only;

  if (gamma && run_switches::real_space) {
    // Gamma-point orbitals can be taken as real, so one complex transform carries two bands. For
    // bands 1 to 5 the steps start at 1, 3 and 5; passing last lets the callee see that band 5 has
    // no partner.
    for (int ibnd = first; ibnd <= last; ibnd += 2) {
      realus::invfft_orbital_gamma(wf::evc.view(), ibnd, last, false);
      realus::calbec_rs_gamma(ibnd, last, becp.r.view());
    }
    mp::mp_sum(becp.r, mp_bands::bgrp_cross_comm);
  } else {
    becmod::calbec(npw, uspp::vkb.view(), wf::evc.view(), becp);
  }

  start_clock("sum_band:becsum");
  const auto& wg = band_set::wg;
  const int nkb = uspp::nkb;
  std::vector<double> auxg, aux_gk;
  std::vector<cplx> auxk1, auxk2, aux_nc;
  for (int np = 1; np <= ions_base::nsp; ++np) {
    if (!uspp_param::upf(np).is_ultrasoft) continue;
    const int n = uspp_param::nh(np);
    if (n == 0) continue;
    aux_gk.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != np) continue;
      const int ikb = uspp::indv_ijkb0(na);
      if (gamma) {
        // Column b of becp.r is band b0 + b - 1, so with first_band 5 the local column 1 takes the
        // weight of band 5. This branch follows the distribution of becp, not first..last.
        const int L = becp.nbnd_local, b0 = becp.first_band;
        auxg.assign(static_cast<std::size_t>(std::max(L, 1)) * n, 0.0);
        for (int i = 1; i <= n; ++i)
          for (int b = 1; b <= L; ++b)
            auxg[(b - 1) + long(i - 1) * L] = wg(b0 + b - 1, ik) * becp.r(ikb + i, b);
        // BLAS requires a leading dimension of at least 1, so an empty band range skips the
        // product and leaves zeros. The factor 1 / nbgrp makes each band group add its share: half
        // with two groups.
        if (L > 0)
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, L, 1.0 / mp_bands::nbgrp,
                      &becp.r(ikb + 1, 1), nkb, auxg.data(), L, 0.0, aux_gk.data(), n);
        else
          std::fill(aux_gk.begin(), aux_gk.end(), 0.0);
        add_packed(aux_gk.data(), n, na, current_spin);
      } else if (!noncollin_module::noncolin) {
        auxk1.assign(static_cast<std::size_t>(std::max(count, 1)) * n, cplx(0.0));
        auxk2.assign(auxk1.size(), cplx(0.0));
        for (int i = 1; i <= n; ++i)
          for (int b = first; b <= last; ++b) {
            const cplx p = becp.k(ikb + i, b);
            // Only one of the two factors carries the weight, so wg enters the product once.
            // Stored as adjacent doubles, 1+2i and 3+4i contribute 1*3 + 2*4 = 11, the real part
            // of conj(a) b.
            auxk1[(b - first) + long(i - 1) * count] = p;
            auxk2[(b - first) + long(i - 1) * count] = wg(b, ik) * p;
          }
        // Re(conj(a) b) summed over the bands as one real product over 2 count rows.
        if (count > 0)
          cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, n, n, 2 * count, 1.0,
                      reinterpret_cast<const double*>(auxk1.data()), 2 * count,
                      reinterpret_cast<const double*>(auxk2.data()), 2 * count, 0.0, aux_gk.data(),
                      n);
        else
          std::fill(aux_gk.begin(), aux_gk.end(), 0.0);
        add_packed(aux_gk.data(), n, na, current_spin);
      } else {
        const int nn = npol * n;
        auxk1.assign(static_cast<std::size_t>(std::max(count, 1)) * nn, cplx(0.0));
        auxk2.assign(auxk1.size(), cplx(0.0));
        aux_nc.assign(static_cast<std::size_t>(nn) * nn, cplx(0.0));
        for (int s = 1; s <= npol; ++s)
          for (int i = 1; i <= n; ++i)
            for (int b = first; b <= last; ++b) {
              const cplx p = becp.nc(ikb + i, s, b);
              // The band runs fastest, then the projector, then the spin, which lets the nn x nn
              // result be viewed below as b(n, npol, n, npol). With n = 2 and count = 3, the first
              // band of projector 1, spin 2 lands at (0 + 2) * 3 = 6.
              const long at = (b - first) + long(i - 1 + (s - 1) * n) * count;
              auxk1[at] = p;
              auxk2[at] = wg(b, ik) * p;
            }
        // With no bands the product is skipped and aux_nc keeps the zeros just assigned, so the
        // helpers add nothing.
        if (count > 0) {
          const cplx one(1.0), zero(0.0);
          cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nn, nn, count, &one,
                      auxk1.data(), count, auxk2.data(), count, &zero, aux_nc.data(), nn);
        }
        const fview<const cplx, 4> b(aux_nc.data(), n, npol, n, npol);
        if (uspp_param::upf(np).has_so)
          add_becsum_so(na, np, b, uspp::becsum.view());
        else
          add_becsum_nc(na, np, b, uspp::becsum.view());
      }
    }
  }
  stop_clock("sum_band:becsum");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
