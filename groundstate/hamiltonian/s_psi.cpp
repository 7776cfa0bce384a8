/*
 * Applies the overlap operator S to a block of bands by copying psi to spsi and adding the
 * augmentation part built from the projections in becmod::becp. s_psi is the outer entry: it may
 * divide the bands among the band groups, and then makes sure becp matches the bands of each share
 * before calling s_psi_. s_psi_ works on exactly the bands it gets and picks a scheme for Gamma,
 * spinor or general k-point runs. Because becp is shared state, it must hold the projections of
 * those bands, in the same order, when s_psi_ starts.
 */
#include "groundstate/hamiltonian/s_psi.hpp"

#include <algorithm>
#include <complex>
#include <utility>

#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/band_group_split.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/projector_products.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

bool ultrasoft(int nt) { return uspp_param::upf(nt).is_ultrasoft; }

}  // namespace

void s_psi(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> spsi) {
  start_clock("s_psi_bgrp");
  // A single band cannot be divided, so m = 1 goes straight to s_psi_.
  if (mp_bands::nbgrp > 1 && !funct::exx_is_active() && m > 1) {
    // becp may hold all m bands (a caller's calbec) or only this group's (h_psi's own split):
    // the group's part gets projections of its own, and the caller's becp is left as it was.
    const bool own_projections = uspp::nkb > 0 && uspp::okvan && !run_switches::real_space &&
                                 becmod::becp.comm == MPI_COMM_NULL;
    band_group_split::apply(lda, m, psi, spsi, [&](int count, auto part, auto part_out) {
      if (!own_projections) return s_psi_(lda, n, count, part, part_out);
      becmod::bec_type group;
      becmod::allocate_bec_type(uspp::nkb, count, group);
      becmod::calbec(n, uspp::vkb.view().columns(1, uspp::nkb), part, group, count);
      // s_psi_ reads the global becp, so the group's projections are swapped in for the call. The
      // second swap restores the caller's, leaving the group's own storage to be deallocated.
      std::swap(group, becmod::becp);
      s_psi_(lda, n, count, part, part_out);
      std::swap(group, becmod::becp);
      becmod::deallocate_bec_type(group);
    });
  } else {
    s_psi_(lda, n, m, psi, spsi);
  }
  stop_clock("s_psi_bgrp");
}

void s_psi_(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> spsi) {
  namespace pp = projector_products;
  const int npol = noncollin_module::npol;
  const long rows = long(lda) * npol;
  if (psi.extent(1) < rows || spsi.extent(1) < rows || psi.extent(2) < m || spsi.extent(2) < m)
    errore("s_psi", "block arrays smaller than lda*npol x m", 1);
  // This copy is the identity part of S; the k-point and spinor schemes add to it. It covers all
  // lda*npol rows, not just the first n.
  for (int b = 1; b <= m; ++b) std::copy_n(&psi(1, b), rows, &spsi(1, b));
  // Without projectors or ultrasoft species S is the identity and the copy is the result.
  // Returning before start_clock keeps the clock calls paired.
  if (uspp::nkb == 0 || !uspp::okvan) return;
  start_clock("s_psi");
  // The coefficients depend on the species alone, so the atom argument is ignored.
  const pp::real_coefficients q{[](int nt, int) { return &uspp::qq(1, 1, nt); },
                                uspp::qq.extent(1)};
  if (control_flags::gamma_only) {
    if (run_switches::real_space) {
      // Two bands share one transform: m = 5 gives ib = 1, 3 and 5, the last one alone. The
      // inverse transform puts psi on the grid, s_psir_gamma adds the augmentation there, and the
      // forward transform overwrites the copy in spsi with the sum.
      for (int ib = 1; ib <= m; ib += 2) {
        realus::invfft_orbital_gamma(psi, ib, m, false);
        realus::s_psir_gamma(ib, m);
        realus::fwfft_orbital_gamma(spsi, ib, m, false);
      }
    } else {
      pp::gamma_scheme(" s_psi_gamma ", " cannot allocate memory (ps) ", lda, n, m, ultrasoft, q,
                       spsi);
    }
  } else if (noncollin_module::noncolin) {
    // Without spin-orbit the components are decoupled: qq on the diagonal blocks only.
    const long ld = std::max<long>(uspp::qq.extent(1), 1);
    // The spinor scheme takes complex blocks, so the real qq is widened here. With spin-orbit qc
    // stays unallocated, as qq_so is used directly.
    farray<cplx, 3> qc;
    if (!magnetic_settings::lspinorb) {
      qc.allocate(ld, ld, std::max(ions_base::nsp, 1));
      for (int nt = 1; nt <= ions_base::nsp; ++nt)
        for (long j = 1; j <= uspp::qq.extent(2); ++j)
          for (long i = 1; i <= uspp::qq.extent(1); ++i) qc(i, j, nt) = uspp::qq(i, j, nt);
    }
    const pp::spin_coefficients x{[&qc](int nt, int, const cplx* b[4]) {
                                    if (magnetic_settings::lspinorb) {
                                      // Block k, counted from 0, is spin index k + 1 of qq_so.
                                      for (int k = 0; k < 4; ++k)
                                        b[k] = &uspp::qq_so(1, 1, k + 1, nt);
                                    } else {
                                      b[0] = b[3] = &qc(1, 1, nt);
                                      b[1] = b[2] = nullptr;
                                    }
                                  },
                                  magnetic_settings::lspinorb ? uspp::qq_so.extent(1) : ld};
    pp::nc_scheme(" s_psi_nc ", " cannot allocate memory (ps) ", lda, n, m, ultrasoft, x, spsi);
  } else {
    pp::k_scheme(" s_psi_k ", " cannot allocate memory (ps) ", lda, n, m, ultrasoft, q, true, spsi);
  }
  stop_clock("s_psi");
}

}  // namespace sorvane
