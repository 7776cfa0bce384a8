/*
 * Applies H to a block of bands by accumulating its terms in hpsi. h_psi decides whether the band
 * groups share the block; h_psi_ then overwrites hpsi with the kinetic term and adds the other
 * terms to it. becmod::becp links the steps: the projections stored there serve the non-local
 * term, are handed to exact exchange, and are still in place when h_1psi goes on to S psi. The k
 * point's g2kin, igk and vkb must be loaded before the call.
 */
#include "groundstate/hamiltonian/h_psi.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/band_group_split.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hamiltonian/vloc_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/bp.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The block's first m columns of exactly lda*npol rows, the shape the projections expect.
template <class T>
fview<T, 2> exact_block(fview<T, 2> a, int lda, int m) {
  return fview<T, 2>(a.data(), long(lda) * noncollin_module::npol, m);
}

void check_block(const char* routine, int lda, int n, int m, long psi_rows, long psi_cols,
                 long hpsi_rows, long hpsi_cols) {
  // Spinor components are stacked lda rows apart, so with lda = 100 and npol = 2 a band needs 200
  // rows even if n is only 90.
  const long rows = long(lda) * noncollin_module::npol;
  if (n < 0 || n > lda || m < 0) errore(routine, "wrong block dimensions", 1);
  if (psi_rows < rows || hpsi_rows < rows || psi_cols < m || hpsi_cols < m)
    errore(routine, "block arrays smaller than lda*npol x m", 1);
  if (kpoint_basis::g2kin.extent(1) < n || kpoint_basis::igk.extent(1) < n)
    errore(routine, "more plane waves than the current list holds", 1);
}

// The single-band transforms of the meta-GGA term run on the whole smooth grid.
struct task_groups_off {
  // The destructor puts the saved setting back on every way out of the scope. Copying is deleted
  // because a second destructor would write the flag again.
  bool saved = fft_base::dffts.use_tg;
  task_groups_off() { fft_base::dffts.use_tg = false; }
  ~task_groups_off() { fft_base::dffts.use_tg = saved; }
  task_groups_off(const task_groups_off&) = delete;
  task_groups_off& operator=(const task_groups_off&) = delete;
};

}  // namespace

void h_psi(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
  start_clock("h_psi_bgrp");
  // With exact exchange active, or for a single band, each group works on the whole block.
  if (mp_bands::nbgrp > 1 && !funct::exx_is_active() && m > 1) {
    check_block("h_psi", lda, n, m, psi.extent(1), psi.extent(2), hpsi.extent(1), hpsi.extent(2));
    band_group_split::apply(lda, m, psi, hpsi, [&](int count, auto part, auto part_out) {
      h_psi_(lda, n, count, part, part_out);
    });
  } else {
    h_psi_(lda, n, m, psi, hpsi);
  }
  stop_clock("h_psi_bgrp");
}

void h_psi_(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
  check_block("h_psi_", lda, n, m, psi.extent(1), psi.extent(2), hpsi.extent(1), hpsi.extent(2));
  start_clock("h_psi");
  const int npol = noncollin_module::npol;
  const bool gamma = control_flags::gamma_only;
  const bool real_space = run_switches::real_space;
  const int spin = spin_layout::current_spin;
  auto& vrs = local_potential::vrs;

  // Kinetic term; the spare rows of every component become zero.
  const double* g2 = kpoint_basis::g2kin.data();
  // Assigns where the later terms add, so whatever hpsi held on entry is discarded here; moving a
  // term ahead of this loop would lose it.
  for (int b = 1; b <= m; ++b)
    for (int c = 0; c < npol; ++c) {
      const cplx* x = &psi(1 + c * lda, b);
      cplx* y = &hpsi(1 + c * lda, b);
      for (int i = 0; i < n; ++i) y[i] = g2[i] * x[i];
      std::fill(y + n, y + lda, cplx{});
    }

  if (funct::dft_is_meta()) h_psi_meta(lda, n, m, psi, hpsi);

  // With the "pseudo" projection no separate Hubbard term is added here.
  if (ldaU::lda_plus_u && trim_spaces(ldaU::u_projection) != "pseudo") {
    if (noncollin_module::noncolin)
      vhpsi_nc(lda, n, m, psi, hpsi);
    else
      vhpsi(lda, n, m, psi, hpsi);
  }

  start_clock("h_psi:vloc");
  if (!gamma) {
    if (noncollin_module::noncolin)
      vloc_psi_nc(lda, n, m, psi, vrs.view(), hpsi);
    else
      vloc_psi_k(lda, n, m, psi, vrs.column(spin), hpsi);
  } else if (!real_space || uspp::nkb < 1) {
    vloc_psi_gamma(lda, n, m, psi, vrs.column(spin), hpsi);
  } else {
    // Bands go in pairs, m = 5 giving (1,2), (3,4) and 5 alone. The first transform saves the
    // pair, and the projections are taken while psi is still in the work array. Loading hpsi then
    // replaces psi there, carrying along the terms accumulated so far, so the local potential has
    // to use the saved pair. The last transform writes the sum back and drops that pair.
    for (int ib = 1; ib <= m; ib += 2) {
      realus::invfft_orbital_gamma(psi, ib, m, true);
      realus::calbec_rs_gamma(ib, m, becmod::becp.r.view());
      realus::invfft_orbital_gamma(hpsi, ib, m, false);
      realus::v_loc_psir(ib, m);
      realus::add_vuspsir_gamma(ib, m);
      realus::fwfft_orbital_gamma(hpsi, ib, m, true);
    }
  }
  stop_clock("h_psi:vloc");

  if (uspp::nkb > 0 && !real_space) {
    start_clock("h_psi:vnl");
    // add_vuspsi is not given psi; it depends on the projections stored in becp by this call.
    becmod::calbec(n, uspp::vkb.view(), exact_block(psi, lda, m), becmod::becp, m);
    add_vuspsi(lda, n, m, hpsi);
    stop_clock("h_psi:vnl");
  }

  // Has to follow the projection step above, since becp is passed on as the projections of these
  // same bands.
  if (funct::exx_is_active()) exx::vexx(lda, n, m, psi, hpsi, becmod::becp);

  if (berry_settings::lelfield) {
    if (bp::strings_3d) {
      for (int d = 1; d <= 3; ++d)
        h_epsi_her_apply(lda, n, m, psi, hpsi, d, bp::efield_crys[d - 1]);
    } else {
      h_epsi_her_apply(lda, n, m, psi, hpsi, berry_settings::gdir, berry_settings::efield);
    }
  }

  // At Gamma the bands are real functions, so their G = 0 coefficient is real. Clearing the
  // imaginary part stops rounding noise from building up; only the process holding G = 0 has that
  // row.
  if (gamma && gvect::first_nonzero_g == 2)
    for (int b = 1; b <= m; ++b) hpsi(1, b).imag(0.0);
  stop_clock("h_psi");
}

void h_psi_meta(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
  (void)lda;
  start_clock("h_psi_meta");
  task_groups_off single_band;
  auto& d = fft_base::dffts;
  auto& psic = wavefunctions_module::psic;
  // Grows the shared work grid only when it is too small, and keeps at least one element for a
  // process without grid points.
  if (!psic.allocated() || static_cast<long>(psic.size()) < d.nnr)
    psic.allocate(std::max(d.nnr, 1));
  const std::span<cplx> w(psic.data(), psic.size());
  const double* tau = &local_potential::kedtau(1, spin_layout::current_spin);
  const long npts = long(d.nr1x) * d.nr2x * d.my_npp;
  const long sticks = long(d.wsticks_proc(d.my_rank + 1)) * d.nr3x;
  const auto& igk = kpoint_basis::igk;
  std::vector<int> at(std::max(n, 0)), atm;
  // The grid maps count from 1, while the raw pointer p counts from 0.
  for (int i = 1; i <= n; ++i) at[i - 1] = gvecs::nls(igk(i)) - 1;
  const bool gamma = control_flags::gamma_only;
  if (gamma) {
    atm.resize(std::max(n, 0));
    for (int i = 1; i <= n; ++i) atm[i - 1] = gvecs::nlsm(igk(i)) - 1;
  }
  // q(i, j) = (k + G)_j in bohr^-1.
  const int ik = kpoint_basis::current_kpoint;
  std::vector<double> q(3 * std::max(n, 0));
  for (int j = 0; j < 3; ++j) {
    // Without a loaded k point (index below 1) k is taken as zero.
    const double kj = ik >= 1 ? kpoint_set::xk(j + 1, ik) : 0.0;
    for (int i = 1; i <= n; ++i)
      q[j * n + i - 1] = (kj + gvect::g(j + 1, igk(i))) * cell_base::tpiba;
  }
  cplx* p = w.data();
  const cplx I(0.0, 1.0);
  // Works in place on w: plane-wave coefficients go in, and those of the function times kedtau
  // come out.
  auto transform = [&] {
    invfft_x("Wave", w, d);
    for (long r = 0; r < npts; ++r) p[r] *= tau[r];
    fwfft_x("Wave", w, d);
  };
  if (!gamma) {
    for (int ib = 1; ib <= m; ++ib) {
      const cplx* x = &psi(1, ib);
      cplx* y = &hpsi(1, ib);
      for (int j = 0; j < 3; ++j) {
        const double* qj = q.data() + j * n;
        // The previous direction's result still fills the array, so it is cleared before the
        // sphere is scattered into it.
        std::fill_n(p, sticks, cplx{});
        for (int i = 0; i < n; ++i) p[at[i]] = I * qj[i] * x[i];
        transform();
        // The two factors i q multiply to -q^2, so subtracting gives a positive term: with a
        // constant tau of 2 and q = 3, y gains 18 x.
        for (int i = 0; i < n; ++i) y[i] -= I * qj[i] * p[at[i]];
      }
    }
  } else {
    // Two real bands share one transform as a + i b; an odd last band travels alone.
    for (int ib = 1; ib <= m; ib += 2) {
      const bool pair = ib < m;
      const cplx* a = &psi(1, ib);
      const cplx* b = pair ? &psi(1, ib + 1) : nullptr;
      cplx* ya = &hpsi(1, ib);
      cplx* yb = pair ? &hpsi(1, ib + 1) : nullptr;
      for (int j = 0; j < 3; ++j) {
        const double* qj = q.data() + j * n;
        std::fill_n(p, sticks, cplx{});
        for (int i = 0; i < n; ++i) {
          const cplx s = pair ? a[i] + I * b[i] : a[i];
          // A real function has conj(a) at -G, so the packed pair has conj(a) + i conj(b) there,
          // which equals conj(a - i b). The gradient factor changes sign with G.
          const cplx t = pair ? std::conj(a[i] - I * b[i]) : std::conj(a[i]);
          p[at[i]] = I * qj[i] * s;
          p[atm[i]] = -I * qj[i] * t;
        }
        transform();
        for (int i = 0; i < n; ++i) {
          const cplx fp = p[at[i]], fm = p[atm[i]];
          if (pair) {
            // With A and B the transformed coefficients of the two bands, fp = A + iB and conj(fm)
            // = A - iB. Half the sum is A; half the difference is iB, which already contains the
            // factor i, so the line for yb has none.
            ya[i] -= I * qj[i] * (fp + std::conj(fm)) * 0.5;
            yb[i] -= qj[i] * (fp - std::conj(fm)) * 0.5;
          } else {
            ya[i] -= I * qj[i] * fp;
          }
        }
      }
    }
  }
  stop_clock("h_psi_meta");
}

void h_1psi(int lda, int n, fview<const cplx, 2> psi, fview<cplx, 2> hpsi, fview<cplx, 2> spsi) {
  start_clock("h_1psi");
  // One band never takes the band-group split, so becp holds the projections of psi itself
  // afterwards and they are not computed again for S psi.
  h_psi(lda, n, 1, psi, hpsi);
  if (run_switches::real_space) {
    // psi is transformed again because h_psi left other data in the work array. Nothing is saved,
    // as no local-potential step follows.
    realus::invfft_orbital_gamma(psi, 1, 1, false);
    realus::s_psir_gamma(1, 1);
    realus::fwfft_orbital_gamma(spsi, 1, 1, false);
  } else {
    s_psi(lda, n, 1, psi, spsi);
  }
  stop_clock("h_1psi");
}

void s_1psi(int lda, int n, fview<const cplx, 2> psi, fview<cplx, 2> spsi) {
  start_clock("s_1psi");
  if (control_flags::gamma_only && run_switches::real_space) {
    realus::invfft_orbital_gamma(psi, 1, 1, false);
    // No H psi comes before this call, so the projections must be computed here, in either branch,
    // before S is applied.
    realus::calbec_rs_gamma(1, 1, becmod::becp.r.view());
    realus::s_psir_gamma(1, 1);
    realus::fwfft_orbital_gamma(spsi, 1, 1, false);
  } else {
    becmod::calbec(n, uspp::vkb.view(), exact_block(psi, lda, 1), becmod::becp, 1);
    s_psi(lda, n, 1, psi, spsi);
  }
  stop_clock("s_1psi");
}

}  // namespace sorvane
