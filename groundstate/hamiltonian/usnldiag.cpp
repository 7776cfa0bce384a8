/*
 * Builds the diagonals, over plane waves, of the nonlocal part of H and of S for the current k
 * point. s_diag is reset to 1 and then gains the augmentation terms, while h_diag is only added
 * to, so the caller must fill it first. Each projector pair of an atom contributes its coefficient
 * times beta_i conj(beta_j), taken at the same plane wave.
 */
#include <complex>

#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/hamiltonian/g_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void usnldiag(fview<double, 2> h_diag, fview<double, 2> s_diag) {
  using cplx = std::complex<double>;
  const int npol = noncollin_module::npol, npw = kpoint_basis::npw;
  const long rows = s_diag.extent(1);
  if (h_diag.extent(1) < npw || rows < npw || h_diag.extent(2) < npol || s_diag.extent(2) < npol)
    errore("usnldiag", "diagonals smaller than npw x npol", 1);
  // The spare rows beyond npw get 1 as well; h_diag keeps its values there.
  for (int c = 1; c <= npol; ++c)
    for (long ig = 1; ig <= rows; ++ig) s_diag(ig, c) = 1.0;
  if (uspp::nkb == 0) return;
  const bool lspinorb = magnetic_settings::lspinorb, noncolin = noncollin_module::noncolin;
  const int spin = spin_layout::current_spin;
  const auto& vkb = uspp::vkb;
  // Coefficients of components 1 and 2 for the pair (ih, jh) of atom na.
  auto coefficients = [&](int ih, int jh, int na, int nt, cplx d[2], cplx q[2]) {
    // Entries 1 and 4 are the two spin-diagonal ones; entries 2 and 3 couple different spinor
    // components and cannot reach a diagonal.
    if (lspinorb) {
      d[0] = uspp::deeq_nc(ih, jh, na, 1);
      d[1] = uspp::deeq_nc(ih, jh, na, 4);
      q[0] = uspp::qq_so(ih, jh, 1, nt);
      q[1] = uspp::qq_so(ih, jh, 4, nt);
    } else if (noncolin) {
      d[0] = uspp::deeq_nc(ih, jh, na, 1);
      d[1] = uspp::deeq_nc(ih, jh, na, 4);
      q[0] = q[1] = uspp::qq(ih, jh, nt);
    } else {
      d[0] = uspp::deeq(ih, jh, na, spin);
      q[0] = uspp::qq(ih, jh, nt);
      d[1] = q[1] = 0.0;
    }
  };
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int nh = uspp_param::nh(nt);
    const bool pairs = uspp_param::upf(nt).is_ultrasoft || uspp_param::full_dij(nt);
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      for (int ih = 1; ih <= nh; ++ih) {
        const int ikb = uspp::indv_ijkb0(na) + ih;
        const cplx* bi = &vkb(1, ikb);
        for (int jh = 1; jh <= nh; ++jh) {
          // Without pairs, the terms with ih != jh are skipped: nh = 4 gives 4 terms instead of
          // 16.
          if (jh != ih && !pairs) continue;
          const int jkb = uspp::indv_ijkb0(na) + jh;
          const cplx* bj = &vkb(1, jkb);
          cplx d[2], q[2];
          coefficients(ih, jh, na, nt, d, q);
          for (int c = 1; c <= npol; ++c) {
            double* h = &h_diag(1, c);
            double* s = &s_diag(1, c);
            const cplx dc = d[c - 1], qc = q[c - 1];
            for (int ig = 0; ig < npw; ++ig) {
              // Both (ih, jh) and (jh, ih) are visited, so no factor 2 is applied here.
              const cplx a = bi[ig] * std::conj(bj[ig]);
              h[ig] += (dc * a).real();
              s[ig] += (qc * a).real();
            }
          }
        }
      }
    }
  }
}

}  // namespace sorvane
