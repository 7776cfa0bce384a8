/*
 * Adapts the raw pointers of the band solvers to the view-based operators, and sets the module
 * state of one k point. The wrappers describe the caller's memory as lda * npol rows by m columns
 * and copy nothing, so the caller must supply that much storage. For a new k point load_kpoint
 * runs first; load_hubbard_projectors then refills wfcU where it has to change.
 */
#include "groundstate/hamiltonian/band_operators.hpp"

#include <complex>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/g_psi.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::band_operators {

namespace {

using cplx = std::complex<double>;

// m columns of lda npol rows.
fview<const cplx, 2> block(const cplx* p, int lda, int m) {
  // Widened to long before the multiplication, so the row count is not formed in int. With lda =
  // 1000 and npol = 2 a column has 2000 rows.
  return {p, fbounds(long(lda) * noncollin_module::npol), fbounds(m)};
}
fview<cplx, 2> block(cplx* p, int lda, int m) {
  return {p, fbounds(long(lda) * noncollin_module::npol), fbounds(m)};
}

}  // namespace

const band_operator h_psi = [](int lda, int n, int m, const cplx* psi, cplx* hpsi) {
  sorvane::h_psi(lda, n, m, block(psi, lda, m), block(hpsi, lda, m));
};

const band_operator s_psi = [](int lda, int n, int m, const cplx* psi, cplx* spsi) {
  sorvane::s_psi(lda, n, m, block(psi, lda, m), block(spsi, lda, m));
};

// npol is an argument here, so the row count follows the caller and not noncollin_module::npol.
const band_preconditioner g_psi = [](int lda, int n, int m, int npol, cplx* psi, const double* e) {
  sorvane::g_psi(lda, n, m, npol, {psi, fbounds(long(lda) * npol), fbounds(m)}, {e, fbounds(m)});
};

const single_band_hs h_1psi = [](int lda, int n, const cplx* psi, cplx* hpsi, cplx* spsi) {
  sorvane::h_1psi(lda, n, block(psi, lda, 1), block(hpsi, lda, 1), block(spsi, lda, 1));
};

const single_band_s s_1psi = [](int lda, int n, const cplx* psi, cplx* spsi) {
  sorvane::s_1psi(lda, n, block(psi, lda, 1), block(spsi, lda, 1));
};

void load_kpoint(int ik) {
  namespace kb = kpoint_basis;
  kb::current_kpoint = ik;
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
  kb::npw = kpoint_set::ngk(ik);
  // Only the first npw entries are replaced. Entries left beyond them by a larger k point stay, so
  // npw bounds the valid part of igk.
  for (int ig = 1; ig <= kb::npw; ++ig) kb::igk(ig) = kpoint_set::igk_k(ig, ik);
  if (uspp::nkb > 0) {
    const double xk[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
    init_us_2(kb::npw, kpoint_set::igk_k.column(ik), xk, uspp::vkb.view());
  }
  // Comes last, when current_kpoint, npw and igk already belong to ik.
  g2_kin(ik);
}

void load_hubbard_projectors(int ik) {
  if (kpoint_set::nks <= 1 || !ldaU::lda_plus_u) return;
  if (trim_trailing(ldaU::u_projection) == "pseudo") return;
  const auto& hub = work_buffers::hub;
  auto& wfcU = basis::wfcU;
  // Records are addressed by the local k index; the read replaces the projectors of the previous k
  // point.
  buffers::get_buffer(std::span(wfcU.data(), wfcU.size()), hub.nword, hub.unit, ik);
}

}  // namespace sorvane::band_operators
