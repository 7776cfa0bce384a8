// The overlaps M_mn(k, b) = <u_mk | u_n,k+b> between the periodic parts at every selected k
// point and at each of its neighbours, written as the .mmn file.
//
// With k' = k + b - G_b the neighbour's point of the run, u_n,k+b = exp(-i G_b.r) u_nk', so
// M_mn = sum_G conj(c_mk(G)) c_nk'(G + G_b). Each ket band is shifted once by the grid product
// with exp(-i G_b.r) (inverse FFT, product, forward FFT, read at the plane waves of k; a pair
// without shift only reorders the coefficients), and the whole matrix is one product over plane
// waves per spinor component. Gamma-only runs store half the sphere: the ket is put on the grid
// with its mirror, shifted, and read at both G and -G, and the sum runs over the whole sphere.
// Ultrasoft species add sum over atoms of exp(-i b.tau) <psi_mk|beta_i> qb_ij <beta_j|psi_nk'>,
// qb_ij = omega Q_ij(b), computed once for every pair before the k loop.
#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/locilink/locilink.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
namespace ls = locilink_state;

bool ultrasoft(int nt) { return uspp_param::upf(nt).is_ultrasoft; }

// The pair vectors b = k(ik') + G_b - k(ik) (Cartesian, 2 pi/alat), pair p = (ik - 1) kpb_count +
// n.
farray<double, 2> pair_vectors() {
  const int np = ls::iknum * ls::kpb_count;
  farray<double, 2> b(3, std::max(np, 1));
  for (int ik = 1; ik <= ls::iknum; ++ik)
    for (int n = 1; n <= ls::kpb_count; ++n) {
      const int p = (ik - 1) * ls::kpb_count + n, ikq = ls::kpb(ik, n);
      for (int c = 1; c <= 3; ++c) {
        double gb = 0.0;
        for (int j = 1; j <= 3; ++j) gb += cell_base::bg(c, j) * ls::g_kpb(j, ik, n);
        b(c, p) = kpoint_set::xk(c, ikq) + gb - kpoint_set::xk(c, ik);
      }
    }
  return b;
}

// qb(i, j, nt, p) = omega Q_ij(b_p) for every ultrasoft species.
farray<cplx, 4> augmentation_at_pairs(const farray<double, 2>& b) {
  const int np = static_cast<int>(b.extent(2)), nhm = std::max(uspp_param::nh_max, 1);
  farray<cplx, 4> qb(nhm, nhm, std::max(ions_base::nsp, 1), np);
  qb.fill(0.0);
  const int lm2 = std::max(uspp_param::lmaxq * uspp_param::lmaxq, 1);
  farray<double, 1> b2(np), bnorm(np);
  for (int p = 1; p <= np; ++p) {
    b2(p) = b(1, p) * b(1, p) + b(2, p) * b(2, p) + b(3, p) * b(3, p);
    bnorm(p) = std::sqrt(b2(p));
  }
  farray<double, 2> ylm(np, lm2);
  ylmr2(lm2, np, b.view(), b2.view(), ylm.view());
  farray<cplx, 1> qg(np);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!ultrasoft(nt)) continue;
    const int nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        qvan2(np, ih, jh, nt, bnorm.view(), qg.view(), ylm.view());
        for (int p = 1; p <= np; ++p)
          qb(ih, jh, nt, p) = qb(jh, ih, nt, p) = cell_base::omega * qg(p);
      }
  }
  return qb;
}

// The projections of the nbnd bands of evc on the projectors of k point ik (run numbering of the
// coordinates), complex; real-valued in a Gamma-only run.
void project(int ik, const farray<cplx, 2>& evc, farray<cplx, 2>& bec) {
  const int npw = kpoint_set::ngk(ik), nbnd = band_set::nbnd, nkb = uspp::nkb;
  const std::array<double, 3> xk = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik),
                                    kpoint_set::xk(3, ik)};
  init_us_2(npw, kpoint_set::igk_k.column(ik), xk, uspp::vkb.view());
  if (control_flags::gamma_only) {
    farray<double, 2> r(nkb, nbnd);
    becmod::calbec(npw, uspp::vkb.view(), evc.view(), r.view(), nbnd);
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= nkb; ++i) bec(i, b) = r(i, b);
  } else {
    becmod::calbec(npw, uspp::vkb.view(), evc.view(), bec.view(), nbnd);
  }
}

}  // namespace

void compute_mmn() {
  start_clock("compute_mmn");
  if (uspp::okvan && noncollin_module::noncolin)
    errore("locilink", "NCLS calculation not implimented with USP", 1);
  const bool root = io_roles.image_io;
  const int out = io_roles.out_unit;
  const std::string mode(trim_trailing(ls::wan_mode));
  const bool library = library_mode();
  if (!library && mode != "standalone")
    errore("compute_mmn", " value of wan_mode not recognised", 1);

  const int nbnd = band_set::nbnd, npol = noncollin_module::npol;
  const int npwx = kpoint_basis::npwx, nb = ls::num_bands, iknum = ls::iknum;
  const long ld = static_cast<long>(npwx) * npol;
  const auto& dffts = fft_base::dffts;
  const int nnr = std::max(dffts.nnr, 1);
  const std::vector<int> bands = locilink_detail::included_bands();

  const bool gamma = control_flags::gamma_only, us = uspp::okvan;
  farray<cplx, 2> evc(ld, nbnd), evcq(ld, nbnd);
  farray<cplx, 2> bra(ld, nb), shifted(ld, nb), mmn(nb, nb);
  farray<cplx, 2> shifted_minus(gamma ? ld : 1, gamma ? nb : 1);  // Gamma: values at -G
  farray<double, 2> bvec;
  farray<cplx, 4> qb;
  farray<cplx, 2> bec_k, bec_q;
  if (us) {
    init_us_1();
    bvec = pair_vectors();
    qb = augmentation_at_pairs(bvec);
    bec_k = farray<cplx, 2>(std::max(uspp::nkb, 1), nbnd);
    bec_q = farray<cplx, 2>(std::max(uspp::nkb, 1), nbnd);
  }
  std::vector<cplx> psic(nnr);
  std::vector<int> slot(gvect::ngm + 1, 0);  // position in the neighbour's plane-wave list
  std::map<std::array<int, 3>, std::vector<cplx>> phases;

  int iun = 0;
  if (library) {
    ls::m_mat = farray<cplx, 4>(std::max(nb, 1), std::max(nb, 1), std::max(ls::kpb_count, 1),
                                std::max(iknum, 1));
  } else if (root) {
    iun = find_free_unit();
    file_units::open_spec spec;
    spec.file = std::string(trim_trailing(ls::seedname)) + ".mmn";
    spec.status = "replace";
    spec.form = "formatted";
    const int ios = file_units::open(iun, spec);
    if (ios != 0) errore("compute_mmn", "opening " + spec.file, std::abs(ios));
    edit::writef(iun, "(1x,a)", locilink_detail::created_on());
    edit::writef(iun, "(3i12)", nb, iknum, ls::kpb_count);
  }

  if (root) edit::writef(out, "(a,i8)", "  MMN: iknum = ", iknum);
  const cplx one = 1.0;
  for (int ik = 1; ik <= iknum; ++ik) {
    locilink_detail::progress(ik);
    locilink_detail::read_bands(ik + ls::k_first - 1, evc);
    const int npw = kpoint_set::ngk(ik);
    const auto igk = kpoint_set::igk_k.column(ik);
    if (us) project(ik, evc, bec_k);
    // Plane wave i of a Gamma-only run is G = 0 on the process that holds it.
    const bool g0_here = gamma && npw > 0 && gvect::gg(igk(1)) < 1e-8;
    bra.fill(0.0);
    for (int j = 0; j < nb; ++j)
      for (int s = 0; s < npol; ++s)
        for (int i = 1; i <= npw; ++i) bra(s * npwx + i, j + 1) = evc(s * npwx + i, bands[j]);

    for (int n = 1; n <= ls::kpb_count; ++n) {
      const int ikq = ls::kpb(ik, n);
      locilink_detail::read_bands(ikq + ls::k_first - 1, evcq);
      const int npwq = kpoint_set::ngk(ikq);
      const auto igkq = kpoint_set::igk_k.column(ikq);

      const std::array<int, 3> gb = {ls::g_kpb(1, ik, n), ls::g_kpb(2, ik, n), ls::g_kpb(3, ik, n)};
      shifted.fill(0.0);
      if (us) project(ikq, evcq, bec_q);
      if (gb == std::array<int, 3>{0, 0, 0} && !gamma) {
        // No shift: the same G vectors, held by the same process, in another order.
        for (int j = 1; j <= npwq; ++j) slot[igkq(j)] = j;
        for (int i = 1; i <= npw; ++i) {
          const int j = slot[igk(i)];
          if (j > 0)
            for (int c = 0; c < nb; ++c)
              for (int s = 0; s < npol; ++s)
                shifted(s * npwx + i, c + 1) = evcq(s * npwx + j, bands[c]);
        }
        for (int j = 1; j <= npwq; ++j) slot[igkq(j)] = 0;
      } else {
        // phase = exp(-i G_b.r) on this process's planes, once for every distinct shift (the
        // same decision on every process: the key is the shift itself).
        auto found = phases.find(gb);
        if (found == phases.end()) {
          std::vector<cplx> ph(nnr);
          const int igb = ls::ig_(ik, n);
          if (gb == std::array<int, 3>{0, 0, 0}) {
            std::fill(ph.begin(), ph.end(), cplx(1.0));  // Gamma-only pair without shift
            found = phases.emplace(gb, std::move(ph)).first;
          } else if (igb != 0) {
            if (igb > gvecs::ngms)
              errore("compute_mmn", "the shift of a neighbour lies outside the smooth grid",
                     100 * ik + n);
            ph[gvecs::nls(igb) - 1] = 1.0;
          }
          if (found == phases.end()) {
            invfft_x("Smooth", std::span<cplx>(ph.data(), dffts.nnr), dffts);
            for (auto& p : ph) p = std::conj(p);
            found = phases.emplace(gb, std::move(ph)).first;
          }
        }
        const std::vector<cplx>& phase = found->second;
        // Each ket band times exp(-i G_b.r), read at the plane waves of k.
        for (int j = 0; j < nb; ++j)
          for (int s = 0; s < npol; ++s) {
            std::fill(psic.begin(), psic.end(), cplx{});
            for (int i = 1; i <= npwq; ++i)
              psic[gvecs::nls(igkq(i)) - 1] = evcq(s * npwx + i, bands[j]);
            if (gamma)
              for (int i = 1; i <= npwq; ++i)
                psic[gvecs::nlsm(igkq(i)) - 1] = std::conj(evcq(i, bands[j]));
            invfft_x("Smooth", std::span<cplx>(psic.data(), dffts.nnr), dffts);
            for (int ir = 0; ir < dffts.nnr; ++ir) psic[ir] *= phase[ir];
            fwfft_x("Smooth", std::span<cplx>(psic.data(), dffts.nnr), dffts);
            for (int i = 1; i <= npw; ++i)
              shifted(s * npwx + i, j + 1) = psic[gvecs::nls(igk(i)) - 1];
            if (gamma)
              for (int i = 1; i <= npw; ++i)
                shifted_minus(i, j + 1) = psic[gvecs::nlsm(igk(i)) - 1];
          }
      }

      // mmn(m, n) = sum over plane waves and spinor components of conj(bra_m) shifted_n.
      mmn.fill(0.0);
      if (npw > 0)
        for (int s = 0; s < npol; ++s)
          cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nb, nb, npw, &one,
                      bra.data() + static_cast<long>(s) * npwx, static_cast<int>(ld),
                      shifted.data() + static_cast<long>(s) * npwx, static_cast<int>(ld), &one,
                      mmn.data(), nb);
      if (gamma && npw > 0) {
        // The mirrored half: sum over -G of conj(c_m(-G)) d_n(-G) = c_m(G) d_n(-G); G = 0 once.
        cblas_zgemm(CblasColMajor, CblasTrans, CblasNoTrans, nb, nb, npw, &one, bra.data(),
                    static_cast<int>(ld), shifted_minus.data(), static_cast<int>(ld), &one,
                    mmn.data(), nb);
        if (g0_here)
          for (int kn = 1; kn <= nb; ++kn)
            for (int m = 1; m <= nb; ++m) mmn(m, kn) -= bra(1, m) * shifted_minus(1, kn);
      }
      mp::mp_sum(mmn, mp_bands::bgrp_comm);
      if (us) {
        // Augmentation, complete on every process.
        const int p = (ik - 1) * ls::kpb_count + n;
        int ijkb0 = 0;
        for (int nt = 1; nt <= ions_base::nsp; ++nt) {
          const int nh = uspp_param::nh(nt);
          for (int na = 1; na <= ions_base::nat; ++na) {
            if (ions_base::ityp(na) != nt) continue;
            if (ultrasoft(nt)) {
              double arg = 0.0;
              for (int c = 1; c <= 3; ++c) arg += bvec(c, p) * ions_base::tau(c, na);
              const cplx ph = std::polar(1.0, -2.0 * std::numbers::pi * arg);
              for (int kn = 1; kn <= nb; ++kn)
                for (int m = 1; m <= nb; ++m) {
                  cplx a = 0.0;
                  for (int ih = 1; ih <= nh; ++ih) {
                    const cplx bm = std::conj(bec_k(ijkb0 + ih, bands[m - 1]));
                    for (int jh = 1; jh <= nh; ++jh)
                      a += bm * qb(ih, jh, nt, p) * bec_q(ijkb0 + jh, bands[kn - 1]);
                  }
                  mmn(m, kn) += ph * a;
                }
            }
            ijkb0 += nh;
          }
        }
      }

      // A Gamma-only run takes the elements n <= m and copies (m, n) into (n, m).
      if (gamma)
        for (int m = 1; m <= nb; ++m)
          for (int kn = 1; kn < m; ++kn) mmn(kn, m) = mmn(m, kn);
      if (library) {
        for (int kn = 1; kn <= nb; ++kn)
          for (int m = 1; m <= nb; ++m) ls::m_mat(m, kn, n, ik) = mmn(m, kn);
      } else if (root) {
        edit::writef(iun, "(5i5)", ik, ikq, ls::g_kpb(1, ik, n), ls::g_kpb(2, ik, n),
                     ls::g_kpb(3, ik, n));
        for (int kn = 1; kn <= nb; ++kn)
          for (int m = 1; m <= nb; ++m)
            edit::writef(iun, "(2f18.12)", mmn(m, kn).real(), mmn(m, kn).imag());
      }
    }
  }
  if (root && !library) file_units::close(iun);
  locilink_detail::progress_end(iknum);
  if (root) {
    edit::writef(out, "()");
    edit::writef(out, "(1x,a)", " MMN calculated");
  }
  stop_clock("compute_mmn");
}

}  // namespace sorvane
