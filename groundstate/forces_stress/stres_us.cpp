#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "linalg/distools.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_gather.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Species whose coefficients couple different projectors.
bool full_species(int nt) { return uspp_param::upf(nt).is_ultrasoft || uspp_param::full_dij(nt); }

// Calls f(nt, na, offset) for every atom with projectors, in the column order of vkb.
template <class F>
void for_atoms(F&& f) {
  int off = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      f(nt, na, off);
      off += uspp_param::nh(nt);
    }
}

// Work arrays of one k point, reused for every band and direction.
struct work {
  int npw = 0, npwx = 0, nkb = 0, nbnd = 0, npol = 1;
  farray<double, 1> qm1;    // 1/|k+G|, 0 at k+G = 0
  farray<cplx, 2> dvkb;     // (npwx, nkb) projector derivatives
  farray<cplx, 2> ps;       // (nkb * npol, bands) D-weighted projections, complex runs
  farray<double, 2> psr;    // (nkb, bands) the same at Gamma
  farray<cplx, 2> w2;       // (npwx * npol, bands) D-weighted sums of projector derivatives
  farray<double, 1> z;      // (npw) sum over bands of wg Re(conj(psi) w2)
  farray<double, 3> deff;   // (nh_max, nh_max, nat)
  farray<cplx, 4> deff_nc;  // (nh_max, nh_max, nat, nspin)
};

// ps(:, b) for the bands b of k point ik (collinear complex or noncollinear): the projections
// weighted by the coefficients D - e q at the band energy. check_so: a spin-orbit run with a
// species of diagonal coefficients is a case the derivative terms do not treat.
void weighted_projections_k(work& w, int ik, bool check_so) {
  const auto& becp = becmod::becp;
  const bool nc = noncollin_module::noncolin;
  const int nkb = w.nkb;
  for (int b = 1; b <= w.nbnd; ++b) {
    if (nc)
      dfunct::compute_deff_nc(w.deff_nc.view(), band_set::et(b, ik), noncollin_module::lspinorb);
    else
      dfunct::compute_deff(w.deff.view(), band_set::et(b, ik));
    for_atoms([&](int nt, int na, int off) {
      const int nh = uspp_param::nh(nt);
      const bool full = full_species(nt);
      for (int ih = 1; ih <= nh; ++ih) {
        if (nc && !full && check_so && noncollin_module::lspinorb)
          errore("stres_us", "wrong case", 1);
        const int j0 = full ? 1 : ih, j1 = full ? nh : ih;
        if (!nc) {
          cplx p = 0.0;
          for (int jh = j0; jh <= j1; ++jh) p += w.deff(ih, jh, na) * becp.k(off + jh, b);
          w.ps(off + ih, b) = p;
        } else {
          for (int is = 1; is <= 2; ++is) {
            cplx p = 0.0;
            for (int jh = j0; jh <= j1; ++jh)
              for (int js = 1; js <= 2; ++js)
                p += w.deff_nc(ih, jh, na, (is - 1) * 2 + js) * becp.nc(off + jh, js, b);
            w.ps(off + ih + (is - 1) * nkb, b) = p;
          }
        }
      }
    });
  }
}

// Gamma form for the bands first .. first + count - 1 whose projections are the columns
// 1..count of becp.r.
void weighted_projections_gamma(work& w, int ik, int first, int count) {
  const auto& becp = becmod::becp;
  for (int lb = 1; lb <= count; ++lb) {
    dfunct::compute_deff(w.deff.view(), band_set::et(first + lb - 1, ik));
    for_atoms([&](int nt, int na, int off) {
      const int nh = uspp_param::nh(nt);
      const bool full = full_species(nt);
      for (int ih = 1; ih <= nh; ++ih) {
        double p = 0.0;
        for (int jh = full ? 1 : ih; jh <= (full ? nh : ih); ++jh)
          p += w.deff(ih, jh, na) * becp.r(off + jh, lb);
        w.psr(off + ih, lb) = p;
      }
    });
  }
}

// w2(:, 1..count) = dvkb ps, spinor components one after the other; then
// z(i) += sum over the bands of wg Re(conj(psi_b(i)) w2_b(i)), both spinor components.
void accumulate_z(work& w, int ik, int first, int count, bool gamma) {
  if (count <= 0 || w.npw <= 0) return;
  const int npw = w.npw, npwx = w.npwx, nkb = w.nkb;
  if (gamma) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, count, nkb, 1.0,
                reinterpret_cast<const double*>(w.dvkb.data()), 2 * npwx, w.psr.data(),
                w.psr.extent(1), 0.0, reinterpret_cast<double*>(w.w2.data()), 2 * w.w2.extent(1));
  } else {
    const cplx one(1.0), zero(0.0);
    for (int is = 0; is < w.npol; ++is)
      cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, count, nkb, &one, w.dvkb.data(),
                  npwx, w.ps.data() + long(is) * nkb, w.ps.extent(1), &zero,
                  w.w2.data() + long(is) * npwx, w.w2.extent(1));
  }
  const auto& evc = wavefunctions_module::evc;
  for (int lb = 1; lb <= count; ++lb) {
    const int b = first + lb - 1;
    const double f = band_set::wg(b, ik);
    for (int is = 0; is < w.npol; ++is) {
      const cplx* psi = &evc(1 + is * npwx, b);
      const cplx* x = &w.w2(1 + is * npwx, lb);
      for (int i = 0; i < npw; ++i) w.z(i + 1) += f * (std::conj(psi[i]) * x[i]).real();
    }
  }
}

}  // namespace

void stres_us(int ik, fview<const double, 2> gk, fview<double, 2> sigmanlc) {
  if (uspp::nkb == 0) return;
  namespace kb = kpoint_basis;
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
  work w;
  w.npw = kpoint_set::ngk(ik);
  w.npwx = kb::npwx;
  w.nkb = uspp::nkb;
  w.nbnd = band_set::nbnd;
  w.npol = noncollin_module::noncolin ? 2 : 1;
  const bool gamma = control_flags::gamma_only;
  auto& evc = wavefunctions_module::evc;
  if (kpoint_set::nks > 1)
    init_us_2(w.npw, fview<const int, 1>(&kpoint_set::igk_k(1, ik), w.npwx),
              std::span<const double, 3>(&kpoint_set::xk(1, ik), 3), uspp::vkb.view());

  auto& becp = becmod::becp;
  becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(w.nkb, w.nbnd, becp, mp_bands::bgrp_comm);
  becmod::calbec(w.npw, uspp::vkb.view(), evc.view(), becp, w.nbnd);

  const int np = std::max(w.npw, 1);
  w.qm1.allocate(np);
  for (int i = 1; i <= w.npw; ++i) {
    const double q = std::sqrt(gk(1, i) * gk(1, i) + gk(2, i) * gk(2, i) + gk(3, i) * gk(3, i));
    w.qm1(i) = q > 1e-8 ? 1.0 / q : 0.0;
  }
  w.dvkb.allocate(w.npwx, w.nkb);
  w.z.allocate(np);
  const int nhm = std::max(uspp_param::nh_max, 1);
  w.deff.allocate(nhm, nhm, std::max(ions_base::nat, 1));
  if (noncollin_module::noncolin) w.deff_nc.allocate(nhm, nhm, std::max(ions_base::nat, 1), 4);

  // Band blocks: all bands at once, or at Gamma with distributed projections one block per
  // process of becp.comm, the blocks travelling around it.
  const bool distributed = gamma && becp.comm != MPI_COMM_NULL && becp.nproc > 1;
  const int nblocks = distributed ? becp.nproc : 1;
  const int cols = gamma ? static_cast<int>(becp.r.extent(2)) : w.nbnd;
  if (gamma)
    w.psr.allocate(w.nkb, std::max(cols, 1));
  else
    w.ps.allocate(long(w.nkb) * w.npol, std::max(w.nbnd, 1));
  w.w2.allocate(long(w.npwx) * w.npol, std::max(cols, 1));
  auto block = [&](int k, int& first, int& count) {
    if (!distributed) {
      first = 1;
      count = w.nbnd;
      return;
    }
    const int ip = (becp.rank + k) % becp.nproc;
    count = ldim_block(w.nbnd, becp.nproc, ip);
    first = gind_block(1, w.nbnd, becp.nproc, ip);
    if (first + count - 1 > w.nbnd) count = w.nbnd - first + 1;
  };
  auto shift = [&](int k) {
    if (distributed) mp::mp_circular_shift_left(becp.r, k, becp.comm);
  };

  // Energy term, counted once per band group: by its root, or at Gamma with distributed
  // projections by every process for its own bands.
  double evps = 0.0;
  if (gamma) {
    if (distributed || mp_bands::bgrp_rank == mp_bands::bgrp_root) {
      int first, count;
      block(0, first, count);
      weighted_projections_gamma(w, ik, first, count);
      for (int lb = 1; lb <= count; ++lb) {
        const double f = band_set::wg(first + lb - 1, ik);
        for (int j = 1; j <= w.nkb; ++j) evps += f * becp.r(j, lb) * w.psr(j, lb);
      }
    }
  } else if (mp_bands::bgrp_rank == mp_bands::bgrp_root) {
    weighted_projections_k(w, ik, false);
    for (int b = 1; b <= w.nbnd; ++b) {
      const double f = band_set::wg(b, ik);
      if (std::abs(f) < 1e-9) continue;
      double e = 0.0;
      for (int is = 0; is < w.npol; ++is)
        for (int j = 1; j <= w.nkb; ++j) {
          const cplx beta = noncollin_module::noncolin ? becp.nc(j, is + 1, b) : becp.k(j, b);
          e += (std::conj(beta) * w.ps(j + is * w.nkb, b)).real();
        }
      evps += f * e;
    }
  }

  // Radial term: sum_i z(i) q_l q_m / |q| with q = k+G in bohr^-1. Angular term: gen_us_dy
  // differentiates along k+G in units of 2 pi/alat, so the k+G it multiplies is taken in those
  // units too (gk / tpiba): the product is then the dimensionless change of the harmonics.
  const double two = gamma ? 4.0 : 2.0;
  auto derivative_term = [&](bool radial, int ipol) {
    for (int i = 1; i <= w.npw; ++i) w.z(i) = 0.0;
    for (int k = 0; k < nblocks; ++k) {
      int first, count;
      block(k, first, count);
      if (gamma)
        weighted_projections_gamma(w, ik, first, count);
      else
        weighted_projections_k(w, ik, radial);
      accumulate_z(w, ik, first, count, gamma);
      shift(k);
    }
    for (int l = 1; l <= 3; ++l)
      for (int m = 1; m <= l; ++m) {
        if (!radial && l != ipol) continue;
        double s = 0.0;
        for (int i = 1; i <= w.npw; ++i)
          s += radial ? w.z(i) * gk(l, i) * gk(m, i) * w.qm1(i) : w.z(i) * gk(m, i);
        sigmanlc(l, m) -= two * (radial ? s : s / cell_base::tpiba);
      }
  };

  // Radial derivative of the projectors.
  gen_us_dj(ik, w.dvkb.view());
  derivative_term(true, 0);
  // Angular derivative, with projectors beyond l = 0 only.
  if (uspp_param::l_max_beta > 0)
    for (int ipol = 1; ipol <= 3; ++ipol) {
      std::array<double, 3> u{};
      u[ipol - 1] = 1.0;
      gen_us_dy(ik, u, w.dvkb.view());
      derivative_term(false, ipol);
    }

  for (int l = 1; l <= 3; ++l) sigmanlc(l, l) -= evps;
  becmod::deallocate_bec_type(becp);
}

}  // namespace sorvane
