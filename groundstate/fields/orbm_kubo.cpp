// Orbital magnetization of an insulator (local and itinerant circulation terms) from covariant
// finite differences of the bands on the full k grid of a band run. Spinor bands (noncollinear
// runs, with or without spin-orbit) carry both components through the shifts, the overlaps, the
// duals and every dot product; the second component of a block starts at row npwx + 1.
#include "groundstate/fields/orbm_kubo.hpp"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/complex_lu.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

int nint(double x) { return static_cast<int>(std::lround(x)); }
int miller_of(const double* v, int i) {
  const auto& at = cell_base::at;
  return nint(v[0] * at(1, i) + v[1] * at(2, i) + v[2] * at(3, i));
}

// c = a^H b over the first rows of each of the npol spinor components (component p from row
// p * stride + 1) of two column blocks, summed over the band group.
void dot_block(int rows, int npol, long stride, const cplx* a, long lda, const cplx* b, long ldb,
               int n, farray<cplx, 2>& c) {
  const cplx one = 1.0;
  c.fill(0.0);
  if (rows > 0)
    for (int p = 0; p < npol; ++p)
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, n, n, rows, &one, a + p * stride,
                  static_cast<int>(lda), b + p * stride, static_cast<int>(ldb), &one, c.data(), n);
  mp::mp_sum(c, mp_bands::bgrp_comm);
}

}  // namespace

void orbm_kubo() {
  const char* routine = "orbm_kubo";
  namespace kps = kpoint_set;
  // What the method does not treat is refused rather than computed wrongly: a sum over two
  // collinear spins, k points spread over pools, augmented overlaps (the set-up refuses all three
  // for a run; these guard other callers).
  if (spin_layout::nspin == 2)
    errore(routine, "orbital magnetization not implemented with nspin = 2", 1);
  if (mp_pools::npool > 1) errore(routine, "orbital magnetization not implemented with pools", 1);
  if (uspp::okvan)
    errore(routine, "orbital magnetization not implemented with ultrasoft or PAW species", 1);
  const int n1 = start_k::nk1, n2 = start_k::nk2, n3 = start_k::nk3;
  if (n1 < 1 || n2 < 1 || n3 < 1 || kps::nks != n1 * n2 * n3)
    errore(routine, "the k points are not the full automatic grid", 1);
  start_clock("orbm_kubo");

  namespace lp = local_potential;
  namespace es = scf_state;
  set_vrs(lp::vrs.view(), lp::vltot.view(), es::v.r_space.view(), lp::kedtau.view(),
          es::v.kin_r_space.view(), fft_base::dfft_dense.nnr, spin_layout::nspin,
          gvecs::smooth_differs);
  auto& becp = becmod::becp;
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(uspp::nkb, band_set::nbnd, becp, mp_bands::bgrp_comm);

  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, ngm = gvect::ngm;
  const int npol = noncollin_module::npol;
  const int ngm_g = gvect::ngm_g;
  const auto& g = gvect::g;
  const auto& bg = cell_base::bg;
  const auto& dense = fft_base::dfft_dense;
  const int nr1 = dense.nr1, nr2 = dense.nr2, nr3 = dense.nr3;
  farray<int, 3> g_index_map(fbounds(-nr1, nr1), fbounds(-nr2, nr2), fbounds(-nr3, nr3));
  g_index_map.fill(0);
  for (int ig = 1; ig <= ngm; ++ig)
    g_index_map(miller_of(&g(1, ig), 1), miller_of(&g(1, ig), 2), miller_of(&g(1, ig), 3)) = ig;

  const long nword = work_buffers::wfc.nword;
  const int unit = work_buffers::wfc.unit;
  // Bands: npwx rows per spinor component. Bands spread on the local G vectors: ngm rows per
  // component; on the global ones: ngm_g rows per component.
  const long ld = static_cast<long>(npwx) * npol;
  const long ldg = static_cast<long>(std::max(ngm, 1)) * npol;
  farray<cplx, 2> u(ld, nbnd), unb(ld, nbnd), hpsi(ld, nbnd), spread(ldg, nbnd), near(ld, nbnd),
      s(nbnd, nbnd), z(nbnd, nbnd), z1(nbnd, nbnd);
  farray<cplx, 3> dual(ld, nbnd, 6), hdual(ld, nbnd, 6);
  farray<int, 1> ipvt(nbnd);
  farray<cplx, 1> work(nbnd), aux_g(static_cast<long>(std::max(ngm_g, 1)) * npol);
  std::array<cplx, 2> det{};
  const double c_acc = cell_base::tpiba * 3.337840903437528e-06 / 5.291772228743774e-11;
  const int nk[3] = {n1, n2, n3};
  const int step[3] = {n2 * n3, n3, 1};
  const int alpha[3] = {2, 3, 1}, beta[3] = {3, 1, 2};
  const bool single_holder = ngm == ngm_g;
  if (!single_holder &&
      (bp::mapgp_global.extent(1) != ngm_g || bp::mapgm_global.extent(1) != ngm_g))
    errore(routine, "the global G maps of bp_global_map are not built", 1);
  std::array<double, 3> m_lc{}, m_ic{};
  auto read = [&](int ik, farray<cplx, 2>& into) {
    buffers::get_buffer(std::span<cplx>(into.data(), static_cast<std::size_t>(nword)), nword, unit,
                        ik);
  };
  // H on a block with the finite-field term left out.
  auto apply_h = [&](const cplx* in, cplx* out) {
    const bool saved = berry_settings::lelfield;
    berry_settings::lelfield = false;
    h_psi(npwx, kpoint_basis::npw, nbnd, fview<const cplx, 2>(in, ld, nbnd),
          fview<cplx, 2>(out, ld, nbnd));
    berry_settings::lelfield = saved;
  };

  for (int i1 = 1; i1 <= n1; ++i1)
    for (int i2 = 1; i2 <= n2; ++i2)
      for (int i3 = 1; i3 <= n3; ++i3) {
        const int ik = (i1 - 1) * n2 * n3 + (i2 - 1) * n3 + i3;
        const int idx[3] = {i1, i2, i3};
        read(ik, u);
        band_operators::load_kpoint(ik);
        const int npw = kps::ngk(ik);
        dual.fill(0.0);
        for (int q = 1; q <= 6; ++q) {
          const int dir = (q + 1) / 2;
          const int sgn = q % 2 == 1 ? -1 : 1;
          int nb = 0;
          bool wrapped = false;
          if (sgn < 0) {
            wrapped = idx[dir - 1] == 1;
            nb = wrapped ? ik + (nk[dir - 1] - 1) * step[dir - 1] : ik - step[dir - 1];
          } else {
            wrapped = idx[dir - 1] == nk[dir - 1];
            nb = wrapped ? ik - (nk[dir - 1] - 1) * step[dir - 1] : ik + step[dir - 1];
          }
          read(nb, unb);
          const int npw_nb = kps::ngk(nb);
          // The neighbour's bands on the local G list: a wrapped neighbour stands for the stored
          // point plus sgn b_dir, whose coefficient of G sits at G - sgn b_dir.
          spread.fill(0.0);
          if (!wrapped) {
            for (int n = 1; n <= nbnd; ++n)
              for (int p = 0; p < npol; ++p)
                for (int ig = 1; ig <= npw_nb; ++ig)
                  spread(p * ngm + kps::igk_k(ig, nb), n) = unb(p * npwx + ig, n);
          } else if (single_holder || dir == 3) {
            for (int ig = 1; ig <= npw_nb; ++ig) {
              const int gi = kps::igk_k(ig, nb);
              double gtr[3];
              for (int c = 0; c < 3; ++c) gtr[c] = g(c + 1, gi) - sgn * bg(c + 1, dir);
              if (gtr[0] * gtr[0] + gtr[1] * gtr[1] + gtr[2] * gtr[2] > gvect::gcutm) {
                listio::writel(6, " |gtr| > gcutm  for gtr=", gtr[0], gtr[1], gtr[2]);
                plain_stop(routine, "wrong gtr");
              }
              const int m1 = miller_of(gtr, 1), m2 = miller_of(gtr, 2), m3 = miller_of(gtr, 3);
              const bool inside = std::abs(m1) <= nr1 && std::abs(m2) <= nr2 && std::abs(m3) <= nr3;
              const int ng = inside ? g_index_map(m1, m2, m3) : 0;
              bool bad = ng == 0;
              for (int c = 0; c < 3 && !bad; ++c) bad = std::abs(g(c + 1, ng) - gtr[c]) > 1e-6;
              if (bad) {
                const double gng[3] = {ng > 0 ? g(1, ng) : 0.0, ng > 0 ? g(2, ng) : 0.0,
                                       ng > 0 ? g(3, ng) : 0.0};
                listio::writel(6, " error hepsiher: translated G=", gtr[0], gtr[1], gtr[2],
                               " with crystal coordinates", m1, m2, m3, " corresponds to ng=", ng,
                               " but G(ng)=", gng[0], gng[1], gng[2]);
                listio::writel(6, " probably because G_par is NOT",
                               " a reciprocal lattice vector ");
                plain_stop(routine, "wrong g");
              }
              for (int n = 1; n <= nbnd; ++n)
                for (int p = 0; p < npol; ++p) spread(p * ngm + ng, n) = unb(p * npwx + ig, n);
            }
          } else {
            const auto& map = sgn < 0 ? bp::mapgp_global : bp::mapgm_global;
            for (int n = 1; n <= nbnd; ++n) {
              aux_g.fill(0.0);
              for (int ig = 1; ig <= npw_nb; ++ig) {
                const int to = map(gvect::ig_l2g(kps::igk_k(ig, nb)), dir);
                if (to == 0) errore(routine, "wrong gtr", 1);
                for (int p = 0; p < npol; ++p) aux_g(p * ngm_g + to) = unb(p * npwx + ig, n);
              }
              mp::mp_sum(aux_g, mp_bands::bgrp_comm);
              for (int p = 0; p < npol; ++p)
                for (int ig = 1; ig <= ngm; ++ig)
                  spread(p * ngm + ig, n) = aux_g(p * ngm_g + gvect::ig_l2g(ig));
            }
          }
          // The neighbour's bands at the current point's plane waves; S = <u_k | u_nb>.
          near.fill(0.0);
          for (int n = 1; n <= nbnd; ++n)
            for (int p = 0; p < npol; ++p)
              for (int ig = 1; ig <= npw; ++ig)
                near(p * npwx + ig, n) = spread(p * ngm + kps::igk_k(ig, ik), n);
          dot_block(npw, npol, npwx, u.data(), ld, near.data(), ld, nbnd, s);
          int info = 0;
          zgefa(s.view(), nbnd, ipvt.view(), info);
          errore(routine, "error in zgefa", std::abs(info));
          zgedi(s.view(), nbnd, ipvt.view(), det, work.view(), 1);
          // Dual states: sum over m of the neighbour's band m times S^-1(m, n), both spinor
          // components; the spare rows stay zero.
          const cplx one = 1.0, zero = 0.0;
          if (npw > 0)
            for (int p = 0; p < npol; ++p)
              cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, nbnd, nbnd, &one,
                          &near(p * npwx + 1, 1), static_cast<int>(ld), s.data(), nbnd, &zero,
                          &dual(p * npwx + 1, 1, q), static_cast<int>(ld));
        }
        for (int q = 1; q <= 6; ++q) apply_h(&dual(1, 1, q), &hdual(1, 1, q));
        apply_h(u.data(), hpsi.data());
        dot_block(npw, npol, npwx, u.data(), ld, hpsi.data(), ld, nbnd, z1);  // <u_n | H u_m>
        for (int gm = 1; gm <= 3; ++gm) {
          const int a = alpha[gm - 1], b = beta[gm - 1];
          for (int s1 = -1; s1 <= 1; s1 += 2)
            for (int s2 = -1; s2 <= 1; s2 += 2) {
              const double sigma = s1 * s2;
              const int qa = 2 * a - (s1 < 0 ? 1 : 0), qb = 2 * b - (s2 < 0 ? 1 : 0);
              // Local circulation: sum over n of Im <dual_n(qa) | H dual_n(qb)>, this process's
              // rows (summed at the end).
              double lc = 0.0;
              for (int n = 1; n <= nbnd; ++n) {
                cplx zz = 0.0;
                for (int p = 0; p < npol; ++p)
                  for (int ig = p * npwx + 1; ig <= p * npwx + npw; ++ig)
                    zz += std::conj(dual(ig, n, qa)) * hdual(ig, n, qb);
                lc += zz.imag();
              }
              // Itinerant circulation: sum over n, m of Im(<u_n|H u_m> <dual_m(qa)|dual_n(qb)>).
              dot_block(npw, npol, npwx, &dual(1, 1, qa), ld, &dual(1, 1, qb), ld, nbnd, z);
              double ic = 0.0;
              for (int n = 1; n <= nbnd; ++n)
                for (int m = 1; m <= nbnd; ++m) ic += (z1(n, m) * z(m, n)).imag();
              for (int c = 1; c <= 3; ++c) {
                m_lc[c - 1] += lc * sigma * c_acc * bg(c, gm) / nk[gm - 1];
                m_ic[c - 1] += ic * sigma * c_acc * bg(c, gm) / nk[gm - 1];
              }
            }
        }
      }
  mp::mp_sum(m_lc, mp_bands::bgrp_comm);
  becmod::deallocate_bec_type(becp);

  const double f = (cell_base::omega * 0.25 / 248.05021344239853 * cell_base::tpiba) / c_acc;
  const int out = io_roles.out_unit;
  const char* bar = "==============================================";
  auto blank = [&] { edit::writef(out, "(a)", " "); };
  blank();
  listio::writel(out, bar);
  listio::writel(out, "=     ORBITAL MAGNETIZATION (KUBO TERMS)     =");
  listio::writel(out, bar);
  blank();
  listio::writel(out, "=     Local circulation term                 =");
  listio::writel(out, "M_LC = ", m_lc[0], m_lc[1], m_lc[2], " (A/m)");
  listio::writel(out, "M_LC = ", f * m_lc[0], f * m_lc[1], f * m_lc[2], " (Bohr mag/cell)");
  blank();
  listio::writel(out, "=     Itinerant circulation term             =");
  listio::writel(out, "M_IC = ", m_ic[0], m_ic[1], m_ic[2], " (A/m)");
  listio::writel(out, "M_IC = ", f * m_ic[0], f * m_ic[1], f * m_ic[2], " (Bohr mag/cell)");
  blank();
  listio::writel(out, bar);
  blank();
  stop_clock("orbm_kubo");
}

}  // namespace sorvane
