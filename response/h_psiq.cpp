#include "response/h_psiq.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hamiltonian/vloc_psi.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The local-potential application reads kpoint_basis::igk: it holds the k+q list for the
// duration of a call (the storage is exchanged, not copied) and gets its own back on return.
struct kq_list_in_igk {
  farray<int, 1>* other = nullptr;
  explicit kq_list_in_igk(farray<int, 1>* igkq) {
    if (igkq != nullptr && igkq != &kpoint_basis::igk) {
      other = igkq;
      std::swap(kpoint_basis::igk, *other);
    }
  }
  ~kq_list_in_igk() {
    if (other != nullptr) std::swap(kpoint_basis::igk, *other);
  }
  kq_list_in_igk(const kq_list_in_igk&) = delete;
  kq_list_in_igk& operator=(const kq_list_in_igk&) = delete;
};

// V psi band by band on the smooth grid, added to hpsi: the k+q coefficients (igk holds the
// k+q list) placed on the grid, transformed, multiplied by vrs (the 2 x 2 spin form with
// noncollinear magnetization) and transformed back.
void local_potential_by_band(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
  // One band per transform: the layout's task groups stay off meanwhile, so a "Wave" transform
  // is the plain one of a single band.
  struct plain_transforms {
    bool saved = fft_base::dffts.use_tg;
    plain_transforms() { fft_base::dffts.use_tg = false; }
    ~plain_transforms() { fft_base::dffts.use_tg = saved; }
  } plain;
  const auto& d = fft_base::dffts;
  const bool noncolin = noncollin_module::noncolin;
  const bool domag = noncolin && noncollin_module::domag;
  const int npol = noncolin ? 2 : 1;
  const auto& vrs = local_potential::vrs;
  if (vrs.extent(1) < d.nnr || (domag && vrs.extent(2) < 4))
    errore("h_psiq", "potential smaller than the smooth grid or its components", 1);
  static farray<cplx, 2> grid;  // work grids kept between calls
  if (!grid.allocated() || grid.extent(1) < d.nnr || grid.extent(2) < npol)
    grid.allocate(std::max(d.nnr, 1), npol);
  const long len = grid.extent(1);
  const auto& igk = kpoint_basis::igk;
  const long npts = long(d.nr1x) * d.nr2x * d.my_npp;
  const double* v0 = &vrs(1, noncolin ? 1 : spin_layout::current_spin);
  for (int ib = 1; ib <= m; ++ib) {
    start_clock("firstfft");
    for (int c = 0; c < npol; ++c) {
      cplx* r = &grid(1, c + 1);
      std::fill(r, r + len, cplx{});
      for (int j = 1; j <= n; ++j) r[gvecs::nls(igk(j)) - 1] = psi(j + c * lda, ib);
      invfft_x("Wave", std::span<cplx>(r, d.nnr), d);
    }
    stop_clock("firstfft");
    cplx* up = &grid(1, 1);
    if (domag) {
      cplx* dw = &grid(1, 2);
      const double *bx = &vrs(1, 2), *by = &vrs(1, 3), *bz = &vrs(1, 4);
      for (long r = 0; r < npts; ++r) {
        const cplx u = up[r], w = dw[r];
        up[r] = u * (v0[r] + bz[r]) + w * cplx(bx[r], -by[r]);
        dw[r] = w * (v0[r] - bz[r]) + u * cplx(bx[r], by[r]);
      }
    } else {
      for (int c = 0; c < npol; ++c) {
        cplx* r = &grid(1, c + 1);
        for (long k = 0; k < npts; ++k) r[k] *= v0[k];
      }
    }
    start_clock("secondfft");
    for (int c = 0; c < npol; ++c) {
      cplx* r = &grid(1, c + 1);
      fwfft_x("Wave", std::span<cplx>(r, d.nnr), d);
      for (int j = 1; j <= n; ++j) hpsi(j + c * lda, ib) += r[gvecs::nls(igk(j)) - 1];
    }
    stop_clock("secondfft");
  }
}

}  // namespace

void hold_real_becp(int m) {
  auto& becp = becmod::becp;
  if (becp.held != becmod::bec_type::held_array::r || becp.r.extent(1) < uspp::nkb ||
      becp.r.extent(2) < m) {
    becmod::deallocate_bec_type(becp);
    becmod::allocate_bec_type(uspp::nkb, m, becp);
  }
}

void h_psiq(int lda, int n, int m, fview<cplx, 2> psi, fview<cplx, 2> hpsi, fview<cplx, 2> spsi) {
  const char* routine = "h_psiq";
  const int npol = noncollin_module::noncolin ? 2 : 1;
  if (n < 0 || n > lda || m < 0 || psi.extent(1) < long(lda) * npol ||
      hpsi.extent(1) < long(lda) * npol || spsi.extent(1) < long(lda) * npol || psi.extent(2) < m ||
      hpsi.extent(2) < m || spsi.extent(2) < m)
    errore(routine, "wrong block dimensions", 1);
  if (kpoint_basis::g2kin.extent(1) < n) errore(routine, "more plane waves than g2kin holds", 1);
  if (eqv::igkq == nullptr || eqv::igkq->extent(1) < n)
    errore(routine, "the plane waves of k+q are not set", 1);
  start_clock(routine);
  const long rows = long(lda) * npol;
  fview<const cplx, 2> x(psi.data(), rows, m);
  const int spin = spin_layout::current_spin;
  auto& vrs = local_potential::vrs;
  const bool gamma = control_flags::gamma_only;

  if (gamma && gvect::first_nonzero_g == 2)
    for (int i = 1; i <= m; ++i) psi(1, i) = cplx(psi(1, i).real(), 0.0);

  // Kinetic term; spare rows become zero.
  start_clock("init");
  const double* g2 = kpoint_basis::g2kin.data();
  for (int b = 1; b <= m; ++b)
    for (int c = 0; c < npol; ++c) {
      const cplx* p = &psi(1 + c * lda, b);
      cplx* y = &hpsi(1 + c * lda, b);
      for (int i = 0; i < n; ++i) y[i] = g2[i] * p[i];
      std::fill(y + n, y + lda, cplx{});
    }
  stop_clock("init");

  {
    kq_list_in_igk swap(eqv::igkq);
    if (gamma && realus::real_space_debug > 2 && uspp::nkb > 0) {
      // Everything in real space, two bands per transform: S psi from the projections of the
      // pair, then the local and non-local terms added to the kinetic term held in hpsi.
      hold_real_becp(m);
      auto& becp = becmod::becp;
      for (int ib = 1; ib <= m; ib += 2) {
        realus::invfft_orbital_gamma(x, ib, m, true);
        realus::calbec_rs_gamma(ib, m, becp.r.view());
        realus::s_psir_gamma(ib, m);
        realus::fwfft_orbital_gamma(spsi, ib, m, false);
        realus::invfft_orbital_gamma(hpsi, ib, m, false);
        realus::v_loc_psir(ib, m);
        realus::add_vuspsir_gamma(ib, m);
        realus::fwfft_orbital_gamma(hpsi, ib, m, true);
      }
      stop_clock(routine);
      return;
    }
    if (gamma) {
      vloc_psi_gamma(lda, n, m, x, vrs.column(spin), hpsi);
      if (noncollin_module::noncolin) errore(routine, "gamma and noncolin not implemented yet", 1);
    } else {
      local_potential_by_band(lda, n, m, x, hpsi);
    }
  }
  if (uspp::nkb > 0) {
    becmod::calbec(n, uspp::vkb.view(), x, becmod::becp, m);
    add_vuspsi(lda, n, m, hpsi);
  }
  s_psi(lda, n, m, x, spsi);
  stop_clock(routine);
}

}  // namespace sorvane
