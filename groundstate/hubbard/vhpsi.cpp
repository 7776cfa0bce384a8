// The Hubbard term of H psi: projections of the bands on the Hubbard projectors, the potential
// matrices of each Hubbard atom applied to them, the result added back along the projectors.
#include <cblas.h>

#include <algorithm>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "pseudo/becmod.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
// Species are counted from 1, while the per-species Hubbard tables are indexed from 0.
std::size_t slot(int nt) { return static_cast<std::size_t>(nt - 1); }
}  // namespace

// Adds V_Hub psi to hpsi for m bands in three steps: project the bands on the columns of wfcU,
// multiply by each atom's real V block, expand back along the same columns. hpsi is accumulated
// into, so it must already hold valid values. Spin is taken from current_spin, which has to match
// the bands in psi before the call.
void vhpsi(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi) {
  start_clock("vhpsi");
  const auto& wfcU = basis::wfcU;
  const int nwfc = ldaU::nwfc_hub, ldu = static_cast<int>(wfcU.extent(1));
  const bool gamma = control_flags::gamma_only;
  const auto& V = scf_state::v.ns;
  const int spin = spin_layout::current_spin;
  farray<double, 2> pr;
  farray<cplx, 2> pk;
  if (gamma) {
    // At least one row is allocated, so the leading dimension stays legal when there are no
    // Hubbard projectors.
    pr.allocate(std::max(nwfc, 1), m);
    becmod::calbec(n, wfcU.view(), psi, pr.view(), m);
  } else {
    pk.allocate(std::max(nwfc, 1), m);
    becmod::calbec(n, wfcU.view(), psi, pk.view(), m);
  }
  const cplx one(1.0), zero(0.0);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!ldaU::has_hubbard[slot(nt)]) continue;
    // A shell of angular momentum l has 2l + 1 orbitals, so l = 2 gives blocks of 5 x 5. The work
    // arrays depend only on the species and are shared by its atoms.
    const int ldim = 2 * ldaU::hubbard_l[slot(nt)] + 1;
    farray<double, 2> tr, vr;
    farray<cplx, 2> tk, vk;
    if (gamma) {
      tr.allocate(ldim, m);
      vr.allocate(ldim, ldim);
    } else {
      tk.allocate(ldim, m);
      vk.allocate(ldim, ldim);
    }
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      const int off = ldaU::hubwfc_offset(na);
      if (gamma) {
        // The block is copied to a dense ldim x ldim array, which is the contiguous column-major
        // form the BLAS call takes.
        for (int a = 1; a <= ldim; ++a)
          for (int b = 1; b <= ldim; ++b) vr(a, b) = V(a, b, spin, na);
        // Beta is 0, so tr is overwritten for each atom and nothing carries over from the previous
        // one.
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, ldim, m, ldim, 1.0, vr.data(), ldim,
                    &pr(off + 1, 1), static_cast<int>(pr.extent(1)), 0.0, tr.data(), ldim);
        // With real coefficients, the n complex rows can be treated as 2n real ones, which is why
        // both leading dimensions are doubled. Beta is 1, so each atom adds to hpsi.
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * n, m, ldim, 1.0,
                    reinterpret_cast<const double*>(&wfcU(1, off + 1)), 2 * ldu, tr.data(), ldim,
                    1.0, reinterpret_cast<double*>(hpsi.data()), 2 * lda);
      } else {
        // V is real here too; it is widened to complex because zgemm takes operands of one type.
        for (int a = 1; a <= ldim; ++a)
          for (int b = 1; b <= ldim; ++b) vk(a, b) = V(a, b, spin, na);
        cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, ldim, m, ldim, &one, vk.data(), ldim,
                    &pk(off + 1, 1), static_cast<int>(pk.extent(1)), &zero, tk.data(), ldim);
        cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, ldim, &one, &wfcU(1, off + 1),
                    ldu, tk.data(), ldim, &one, hpsi.data(), lda);
      }
    }
  }
  stop_clock("vhpsi");
}

void vhpsi_nc(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi) {
  start_clock("vhpsi");
  const auto& wfcU = basis::wfcU;
  const int nwfc = ldaU::nwfc_hub, npol = noncollin_module::npol;
  // Rows of one spinor component of the projectors and of the bands.
  const long ldu = wfcU.extent(1) / npol;
  const auto& V = scf_state::v.ns_nc;
  // The spin pair (s1, s2) of the potential is component s1 + 2 (s2 - 1), the layout of the
  // occupations it is the derivative with respect to.
  farray<cplx, 2> proj(std::max(nwfc, 1), m);
  for (int j = 1; j <= m; ++j)
    for (int w = 1; w <= nwfc; ++w) {
      // The two spinor components lie one after the other in a column, at stride ldu in the
      // projectors and lda in the bands. Only the first n rows of each component are summed.
      cplx s = 0.0;
      for (int c = 0; c < npol; ++c)
        for (int ig = 1; ig <= n; ++ig)
          s += std::conj(wfcU(c * ldu + ig, w)) * psi(c * lda + ig, j);
      proj(w, j) = s;
    }
  // The sum over the band group must come before the potential is applied, since t below needs
  // complete projections and not the partial sums over local plane waves.
  mp::mp_sum(proj, mp_bands::bgrp_comm);
  for (int j = 1; j <= m; ++j)
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!ldaU::has_hubbard[slot(nt)]) continue;
      const int off = ldaU::hubwfc_offset(na), ldim = 2 * ldaU::hubbard_l[slot(nt)] + 1;
      for (int s1 = 1; s1 <= npol; ++s1)
        for (int m1 = 1; m1 <= ldim; ++m1) {
          cplx t = 0.0;
          for (int s2 = 1; s2 <= npol; ++s2)
            for (int m2 = 1; m2 <= ldim; ++m2)
              t += V(m1, m2, s1 + npol * (s2 - 1), na) * proj(off + ldim * (s2 - 1) + m2, j);
          if (t == cplx(0.0)) continue;
          // An atom's projectors are stored as ldim states for the first spin, then ldim for the
          // second: with ldim = 5, s1 = 2 and m1 = 3 this is off + 8.
          const int w = off + ldim * (s1 - 1) + m1;
          for (int c = 0; c < npol; ++c)
            for (int ig = 1; ig <= n; ++ig) hpsi(c * lda + ig, j) += t * wfcU(c * ldu + ig, w);
        }
    }
  stop_clock("vhpsi");
}

}  // namespace sorvane
