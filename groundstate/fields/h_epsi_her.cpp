// The field term of a finite homogeneous electric field in the Hamiltonian: its set-up for one
// direction (the duals of the minus and plus neighbours of every k point on its string, written
// to the "ewfcm"/"ewfcp" buffers, and the prefactor fact_hepsi) and its application to a block
// of bands of the k point being diagonalized.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/efield_strings.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using efield::cplx;
namespace kps = kpoint_set;

// c(1:rows, 1:n) += alpha a(1:rows, 1:k) b(1:k, 1:n) with the given leading dimensions.
void gemm_nn(int rows, int n, int k, cplx alpha, const cplx* a, long lda, const cplx* b, long ldb,
             cplx* c, long ldc) {
  if (rows <= 0 || n <= 0 || k <= 0) return;
  const cplx one = 1.0;
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, n, k, &alpha, a,
              static_cast<int>(lda), b, static_cast<int>(ldb), &one, c, static_cast<int>(ldc));
}
// c(1:k, 1:n) = (or +=) a(1:rows, 1:k)^H b(1:rows, 1:n).
void gemm_cn(int rows, int k, int n, const cplx* a, long lda, const cplx* b, long ldb, cplx beta,
             cplx* c, long ldc) {
  if (k <= 0 || n <= 0) return;
  if (rows <= 0) {
    if (beta == cplx(0.0))
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < k; ++i) c[i + j * ldc] = 0.0;
    return;
  }
  const cplx one = 1.0;
  cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, k, n, rows, &one, a,
              static_cast<int>(lda), b, static_cast<int>(ldb), &beta, c, static_cast<int>(ldc));
}

// Grows a work array to at least the given extents (kept between calls: the field term is
// applied inside the band loops).
template <int R>
void ensure(farray<cplx, R>& a, std::array<long, R> ext) {
  bool same = a.allocated();
  for (int r = 0; r < R && same; ++r) same = a.extent(r + 1) == ext[r];
  if (same) return;
  if constexpr (R == 2)
    a.allocate(ext[0], ext[1]);
  else
    a.allocate(ext[0], ext[1], ext[2]);
}

}  // namespace

void h_epsi_her_set(int dir, double e_field) {
  const char* routine = "h_epsi_her_set";
  if (std::abs(e_field) < 1e-6) return;
  start_clock("h_epsi_set");
  efield::check_field_run(routine, dir);
  const int nks = kps::nks, nbnd = band_set::nbnd, npol = noncollin_module::npol;
  const int npwx = kpoint_basis::npwx, nkb = uspp::nkb;
  const bool okvan = uspp::okvan;
  const long rows = static_cast<long>(npwx) * npol;

  efield::bond_work w;
  efield::init_bond_work(dir, w, routine);
  const int n = w.geo.n;
  double length = 0.0;
  factor_a(dir, cell_base::at.view(), length);
  const double dk_length = cell_base::tpiba / length / n;
  const cplx fact = cplx(0.0, -e_field) * efield::e2_sqrt * 0.5 / cplx(dk_length, 0.0);

  // Augmentation at +dk (plus side) and -dk (minus side).
  efield::aug_tables plus_tab, minus_tab;
  if (okvan) {
    efield::build_aug_tables(w.geo.dk, plus_tab);
    efield::build_aug_tables({-w.geo.dk[0], -w.geo.dk[1], -w.geo.dk[2]}, minus_tab);
  }

  farray<cplx, 3> inverse_store(nbnd, nbnd, nks);
  std::vector<bool> inverse_done(nks + 1, false);
  farray<cplx, 2> evct(rows, nbnd);
  farray<cplx, 3> bec_cur, bec_nb, coef;
  if (okvan) {
    bec_cur.allocate(std::max(nkb, 1), npol, nbnd);
    bec_nb.allocate(std::max(nkb, 1), npol, nbnd);
    coef.allocate(std::max(nkb, 1), npol, nbnd);
  }
  auto& evcel = bp::evcel;
  const long nword = work_buffers::wfc.nword;
  auto read_bands = [&](int k, farray<cplx, 2>& into) {
    buffers::get_buffer(std::span<cplx>(into.data(), static_cast<std::size_t>(nword)), nword,
                        work_buffers::wfc.unit, k);
  };

  // One bond of kpt with its neighbour nb (plane waves moved by -shift g_par): the dual added
  // to dual (npwx npol, nbnd).
  auto bond = [&](int kpt, int nb, int shift, bool plus_side, int key, const std::vector<bool>& occ,
                  cplx* dual) {
    read_bands(nb, evct);
    const auto& tab = plus_side ? plus_tab : minus_tab;
    if (okvan) {
      efield::project(nb, evct, bec_nb);
      efield::project(kpt, evcel, bec_cur);  // leaves the current projectors in vkb
      efield::augment(tab, bec_nb.data(), static_cast<int>(bec_nb.extent(1)), nbnd, coef.data());
    }
    efield::place_neighbour(w, evct, nb, shift, occ, routine);
    auto& mat = w.mat;
    if (inverse_done[key]) {
      for (int i = 1; i <= nbnd; ++i)
        for (int j = 1; j <= nbnd; ++j)
          mat(i, j) = plus_side ? std::conj(inverse_store(j, i, key)) : inverse_store(i, j, key);
    } else {
      efield::place_current(w, evcel, kpt);
      efield::plane_wave_overlap(w, occ);
      if (okvan) efield::add_augmentation(mat, bec_cur, coef, occ);
      efield::invert(mat, routine);
      for (int i = 1; i <= nbnd; ++i)
        for (int j = 1; j <= nbnd; ++j)
          inverse_store(i, j, key) = plus_side ? std::conj(mat(j, i)) : mat(i, j);
      inverse_done[key] = true;
    }
    for (int i = 1; i <= nbnd; ++i)
      for (int j = 1; j <= nbnd; ++j)
        if (!occ[i] || !occ[j]) mat(i, j) = 0.0;
    // The neighbour's bands in the plane-wave basis of kpt, augmented, times the inverse.
    evct.fill(0.0);
    const int npw = kps::ngk(kpt), ngm = gvect::ngm;
    for (int m = 1; m <= nbnd; ++m) {
      if (!occ[m]) continue;
      for (int i = 1; i <= npw; ++i) {
        const int p = kps::igk_k(i, kpt);
        evct(i, m) = w.par(p, m);
        if (npol == 2) evct(npwx + i, m) = w.par(ngm + p, m);
      }
    }
    if (okvan)
      for (int s = 1; s <= npol; ++s)
        gemm_nn(npw, nbnd, nkb, 1.0, uspp::vkb.data(), uspp::vkb.extent(1), &coef(1, s, 1),
                coef.extent(1) * npol, &evct(1 + (s - 1) * npwx, 1), rows);
    gemm_nn(static_cast<int>(rows), nbnd, nbnd, 1.0, evct.data(), rows, mat.data(), nbnd, dual,
            rows);
  };

  for (int ik = 1; ik <= nks; ++ik) {
    const int kpt = bp::nx_el(ik, dir);
    read_bands(kpt, evcel);
    const int pos = (ik - 1) % n + 1;
    const int s = spin_layout::nspin == 2 && ik > nks / 2 ? 2 : 1;
    const auto occ = efield::occupied_bands(s);
    bp::fact_hepsi(kpt, dir) = fact;
    for (int j = 1; j <= nbnd; ++j)
      for (long i = 1; i <= rows; ++i) bp::evcelm(i, j, dir) = bp::evcelp(i, j, dir) = 0.0;
    // Minus neighbour: across the string end the last point, moved by -g_par.
    if (pos != 1)
      bond(kpt, bp::nx_el(ik - 1, dir), 0, false, kpt, occ, &bp::evcelm(1, 1, dir));
    else
      bond(kpt, bp::nx_el(ik + n - 1, dir), -1, false, kpt, occ, &bp::evcelm(1, 1, dir));
    // Plus neighbour: across the string end the first point, moved by +g_par.
    const int b = pos != n ? bp::nx_el(ik + 1, dir) : bp::nx_el(ik - n + 1, dir);
    bond(kpt, b, pos != n ? 0 : 1, true, b, occ, &bp::evcelp(1, 1, dir));
    const int rec = kpt + nks * (dir - 1);
    buffers::save_buffer(std::span<const cplx>(&bp::evcelm(1, 1, dir), nword), nword,
                         work_buffers::ewfcm.unit, rec);
    buffers::save_buffer(std::span<const cplx>(&bp::evcelp(1, 1, dir), nword), nword,
                         work_buffers::ewfcp.unit, rec);
  }
  stop_clock("h_epsi_set");
}

void h_epsi_her_apply(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi, int dir,
                      double e_field) {
  (void)n;
  if (std::abs(e_field) < 1e-6) return;
  start_clock("h_epsi_apply");
  efield::check_field_run("h_epsi_her_apply", dir, false);
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  const int npol = noncollin_module::npol, nkb = uspp::nkb;
  const bool okvan = uspp::okvan;
  const cplx f = bp::fact_hepsi(kpoint_basis::current_kpoint, dir);
  const long rows = static_cast<long>(npwx) * npol;
  const long ldp = psi.extent(1), ldh = hpsi.extent(1);
  const cplx* evcel = bp::evcel.data();

  static farray<cplx, 2> sca, dual_sca, s_evcel, delta;
  static farray<cplx, 3> becp, coef;
  ensure<2>(sca, {nbnd, m});
  ensure<2>(dual_sca, {nbnd, m});
  ensure<2>(delta, {rows, nbnd});
  // Delta = evcelm - evcelp, the difference of the duals.
  for (int j = 1; j <= nbnd; ++j)
    for (long i = 1; i <= rows; ++i) delta(i, j) = bp::evcelm(i, j, dir) - bp::evcelp(i, j, dir);

  // sca = evcel^H S psi, dual_sca = Delta^H psi over the plane waves, summed over the band group.
  for (int s = 1; s <= npol; ++s) {
    const long r = (s - 1) * static_cast<long>(npwx), rp = (s - 1) * static_cast<long>(lda);
    gemm_cn(npw, nbnd, m, evcel + r, rows, psi.data() + rp, ldp, s == 1 ? 0.0 : 1.0, sca.data(),
            nbnd);
    gemm_cn(npw, nbnd, m, delta.data() + r, rows, psi.data() + rp, ldp, s == 1 ? 0.0 : 1.0,
            dual_sca.data(), nbnd);
  }
  mp::mp_sum(sca, mp_bands::bgrp_comm);
  mp::mp_sum(dual_sca, mp_bands::bgrp_comm);

  ensure<2>(s_evcel, {rows, nbnd});
  std::copy(evcel, evcel + rows * nbnd, s_evcel.data());
  if (okvan) {
    // The augmentation of S, at q = 0: the integrals qq (qq_so with spin-orbit).
    static efield::aug_tables qq_tab;
    const int nh_max = std::max(uspp_param::nh_max, 1), nsp = std::max(ions_base::nsp, 1);
    if (!qq_tab.q.allocated() || qq_tab.q.extent(1) != nh_max || qq_tab.q.extent(3) != nsp)
      qq_tab.q.allocate(nh_max, nh_max, nsp);
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      for (int j = 1; j <= uspp_param::nh(nt); ++j)
        for (int i = 1; i <= uspp_param::nh(nt); ++i)
          qq_tab.q(i, j, nt) = uspp::qq.allocated() ? uspp::qq(i, j, nt) : 0.0;
    if (noncollin_module::lspinorb) qq_tab.q_so = uspp::qq_so;
    qq_tab.phase.assign(ions_base::nat + 1, cplx(1.0, 0.0));
    const int ldk = std::max(nkb, 1);
    ensure<3>(becp, {ldk, npol, m});
    ensure<3>(coef, {ldk, npol, std::max(m, nbnd)});
    start_clock("h_eps_van2");
    if (npol == 2)
      becmod::calbec(npw, uspp::vkb.view(),
                     fview<const cplx, 2>(psi.data(), static_cast<long>(lda) * npol, m),
                     becp.view(), m);
    else
      becmod::calbec(npw, uspp::vkb.view(), fview<const cplx, 2>(psi.data(), lda, m),
                     fview<cplx, 2>(becp.data(), ldk, m), m);
    // sca += evcel_proj^H (qq becp).
    efield::augment(qq_tab, becp.data(), ldk, m, coef.data(), false);
    const auto& be = bp::bec_evcel;
    const cplx* bev = npol == 2 ? be.nc.data() : be.k.data();
    const long ldbe = npol == 2 ? be.nc.extent(1) : be.k.extent(1);
    if (ldbe != ldk) errore("h_epsi_her_apply", "projections of evcel have the wrong size", 1);
    gemm_cn(ldk * npol, nbnd, m, bev, ldk * npol, coef.data(), ldk * npol, 1.0, sca.data(), nbnd);
    stop_clock("h_eps_van2");
    // S evcel = evcel + vkb (qq evcel_proj); the second half of the term follows below.
    start_clock("h_eps_ap_van");
    start_clock("h_eps_van2");
    efield::augment(qq_tab, bev, ldk, nbnd, coef.data(), false);
    stop_clock("h_eps_van2");
    for (int s = 1; s <= npol; ++s)
      gemm_nn(npw, nbnd, nkb, 1.0, uspp::vkb.data(), uspp::vkb.extent(1), &coef(1, s, 1),
              ldk * npol, &s_evcel(1 + (s - 1) * npwx, 1), rows);
  }

  // hpsi += f Delta sca + conj(f) (S evcel) dual_sca on the plane-wave rows of each component.
  for (int s = 1; s <= npol; ++s) {
    const long r = (s - 1) * static_cast<long>(npwx), rh = (s - 1) * static_cast<long>(lda);
    gemm_nn(npw, m, nbnd, f, delta.data() + r, rows, sca.data(), nbnd, hpsi.data() + rh, ldh);
    gemm_nn(npw, m, nbnd, std::conj(f), s_evcel.data() + r, rows, dual_sca.data(), nbnd,
            hpsi.data() + rh, ldh);
  }
  if (okvan) stop_clock("h_eps_ap_van");
  stop_clock("h_epsi_apply");
}

}  // namespace sorvane
