/*
 * Computes the response density at finite q on the dense grid, for a collinear or a noncollinear
 * run. Both variants accumulate the smooth part and the projector products over the pairs of this
 * pool, interpolate to the dense grid, add the augmentation charge in reciprocal space, sum over
 * pools and finally average over the symmetry operations of q. Loading a pair overwrites the
 * shared plane-wave lists, with several pairs evc, and with ultrasoft species vkb, so a caller
 * must reload its own pair afterwards.
 */
#include "tdresponse/library/lr_calc_dens_eels.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/uspp.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace ls = lr_state;

std::span<const double, 3> xk_of(int ik) {
  return std::span<const double, 3>(&kpoint_set::xk(1, ik), 3);
}

// The lists of k and k+q of pair ik, the orbitals of k when there is more than one pair, and
// the projectors of k+q with ultrasoft species.
void load_pair(int ik) {
  // Both gk_sort calls write g2kin, which ends up belonging to k+q. With a single pair evc is not
  // read and must already hold the orbitals of k.
  const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik), npwx = kpoint_basis::npwx;
  if (!kpoint_basis::igk.allocated()) kpoint_basis::igk.allocate(npwx);
  if (!kpoint_basis::g2kin.allocated()) kpoint_basis::g2kin.allocate(npwx);
  if (!eqv::igkq_storage.allocated()) eqv::igkq_storage.allocate(npwx);
  eqv::igkq = &eqv::igkq_storage;
  gk_sort(xk_of(ikk), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, kpoint_basis::npw,
          kpoint_basis::igk.view(), kpoint_basis::g2kin.view());
  gk_sort(xk_of(ikq), gvect::ngm, gvect::g.view(), gvecw::gcut_wave, eqv::npw_kq,
          eqv::igkq_storage.view(), kpoint_basis::g2kin.view());
  if (qpoint::nksq > 1) {
    auto& evc = wavefunctions_module::evc;
    buffers::get_buffer(std::span(evc.data(), evc.size()), ls::wfc_record_words,
                        work_buffers::wfc.unit, ikk);
  }
  if (uspp::okvan) init_us_2(eqv::npw_kq, eqv::igkq_storage.view(), xk_of(ikq), uspp::vkb.view());
}

// Number of pairs ih <= jh: nh_max = 8 gives 36.
int packed_pairs() { return uspp_param::nh_max * (uspp_param::nh_max + 1) / 2; }

void sum_over_pools(fview<cplx, 2> f) {
  if (mp_pools::npool > 1) mp::mp_sum(f, mp_pools::pool_cross_comm);
}

void sum_over_band_group(fview<cplx, 3> f) {
  if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(f, mp_bands::bgrp_comm);
}

}  // namespace

void lr_calc_dens_eels(fview<cplx, 1> drhoscf, fview<const cplx, 3> xorb) {
  start_clock("lr_calc_dens");
  const int nnrs = fft_base::dffts.nnr, nnr = fft_base::dfft_dense.nnr;
  farray<cplx, 1> drhoscfs(nnrs);
  farray<cplx, 3> dbecsum(std::max(packed_pairs(), 1), std::max(ions_base::nat, 1), 1);
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    load_pair(ik);
    const double w = kpoint_set::wk(qpoint::ikks(ik));
    incdrhoscf(drhoscfs.view(), w, ik, dbecsum.column(1), xorb.column(ik));
  }
  // The output is overwritten, not accumulated; the interpolation then fills it from the smooth
  // grid.
  std::fill_n(drhoscf.data(), nnr, cplx{});
  cinterpolate(drhoscf, drhoscfs.view(), 1);
  fview<cplx, 2> d2(drhoscf.data(), nnr, 1);
  if (uspp::okvan) {
    // The products are partial until summed over the band group. lr_addusddens needs them
    // complete, because each process builds just its own G vectors from them.
    sum_over_band_group(dbecsum.view());
    lr_addusddens(d2, dbecsum.view());
  }
  // Each pool has summed its own pairs, so the pools are added before the symmetry average acts on
  // the whole density.
  sum_over_pools(d2);
  lr_psym_eels(d2);
  stop_clock("lr_calc_dens");
}

void lr_calc_dens_eels_nc(fview<cplx, 2> drhoscf, fview<const cplx, 3> xorb) {
  start_clock("lr_calc_dens");
  const int nnrs = fft_base::dffts.nnr, nnr = fft_base::dfft_dense.nnr;
  const int ns = spin_layout::nspin_mag, nat = std::max(ions_base::nat, 1);
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<cplx, 2> drhoscfs(nnrs, ns);
  farray<cplx, 3> dbecsum(std::max(packed_pairs(), 1), nat, ns);
  farray<cplx, 4> dbecsum_nc(nhm, nhm, nat, spin_layout::nspin);
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    load_pair(ik);
    const double w = kpoint_set::wk(qpoint::ikks(ik));
    incdrhoscf_nc(drhoscfs.view(), w, ik, dbecsum_nc.view(), xorb.column(ik));
  }
  std::fill_n(drhoscf.data(), static_cast<long>(nnr) * ns, cplx{});
  for (int s = 1; s <= ns; ++s) cinterpolate(drhoscf.column(s), drhoscfs.column(s), 1);
  if (uspp::okvan) {
    if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(dbecsum_nc, mp_bands::bgrp_comm);
    // The noncollinear products are kept as full (ih, jh) matrices per spin pair; set_dbecsum_nc
    // turns them into the packed pairs and the ns density components that lr_addusddens expects.
    // The trailing dimension of 1 is the single perturbation.
    fview<const cplx, 5> nc5(dbecsum_nc.data(), nhm, nhm, nat, spin_layout::nspin, 1);
    fview<cplx, 4> d4(dbecsum.data(), dbecsum.extent(1), nat, ns, 1);
    set_dbecsum_nc(nc5, d4, 1);
    lr_addusddens(drhoscf, dbecsum.view());
  }
  sum_over_pools(drhoscf);
  lr_psym_eels(drhoscf);
  stop_clock("lr_calc_dens");
}

void lr_addusddens(fview<cplx, 2> drhoscf, fview<const cplx, 3> dbecsum) {
  if (!uspp::okvan) return;
  start_clock("lr_addusddens");
  const int ngm = gvect::ngm, ng = std::max(ngm, 1), ns = static_cast<int>(drhoscf.extent(2));
  const int lmaxq2 = std::max(uspp_param::lmaxq * uspp_param::lmaxq, 1);
  farray<cplx, 2> aux(ng, ns);
  farray<cplx, 1> sk(ng), qgm(ng);
  farray<double, 2> ylm_qg(ng, lmaxq2), qpg(3, ng);
  farray<double, 1> qmod(ng);
  setqmod(ngm, qpoint::xq, gvect::g.view(), qmod.view(), qpg.view());
  ylmr2(uspp_param::lmaxq * uspp_param::lmaxq, ngm, qpg.view(), qmod.view(), ylm_qg.view());
  // setqmod delivers |q+G|^2, which ylmr2 takes as it is, while qvan2 needs the modulus. The root
  // must therefore be taken between the two: 2.25 becomes 1.5.
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(qmod(ig));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        // Q_ij(q+G) depends on the species and not on the atom, so it is computed once and reused
        // for the atoms of type nt, which differ in their structure factor.
        qvan2(ngm, ih, jh, nt, qmod.view(), qgm.view(), ylm_qg.view());
        const int p = uspp::ijtoh(ih, jh, nt);
        for (int na = 1; na <= ions_base::nat; ++na) {
          if (ions_base::ityp(na) != nt) continue;
          for (int ig = 1; ig <= ngm; ++ig)
            sk(ig) = gvect::eigts1(gvect::mill(1, ig), na) * gvect::eigts2(gvect::mill(2, ig), na) *
                     gvect::eigts3(gvect::mill(3, ig), na) * qpoint::eigqts(na);
          for (int s = 1; s <= ns; ++s) {
            const cplx b = dbecsum(p, na, s);
            if (b == cplx{}) continue;
            // The factor 2 applies to diagonal and off-diagonal pairs alike, so it does not stand
            // for the order (jh, ih) that the loop leaves out; dbecsum has to bring both orders.
            for (int ig = 1; ig <= ngm; ++ig) aux(ig, s) += 2.0 * qgm(ig) * sk(ig) * b;
          }
        }
      }
  }
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  std::vector<cplx> work(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int s = 1; s <= ns; ++s) {
    std::fill(work.begin(), work.end(), cplx{});
    // At finite q the density is complex in real space, so there is no conjugate partner at -G to
    // fill in, and the rest of the box stays zero.
    for (int ig = 1; ig <= ngm; ++ig) work[gvect::nl(ig) - 1] = aux(ig, s);
    invfft_x("Dense", std::span<cplx>(work.data(), static_cast<std::size_t>(nnr)), dfft);
    for (int r = 1; r <= nnr; ++r) drhoscf(r, s) += work[r - 1];
  }
  stop_clock("lr_addusddens");
}

void lr_psym_eels(fview<cplx, 2> fslab) {
  if (lr_symm_base::nsymq == 1) return;
  start_clock("lr_psym_eels");
  const auto& d = fft_base::dfft_dense;
  const int ns = static_cast<int>(fslab.extent(2));
  const long whole = static_cast<long>(d.nr1x) * d.nr2x * d.nr3x;
  farray<cplx, 4> fwhole(d.nr1x, d.nr2x, d.nr3x, ns);
  // The rotations reach points on other processes' planes, so the whole grid is gathered and the
  // own slab copied back. With 100 points per plane and 3, 3 and 2 planes, rank 2 has first = 600
  // and mine = 200.
  long first = 0;
  for (int r = 0; r < d.my_rank; ++r) first += d.npp(r + 1);
  first *= d.plane_size;
  const long mine = static_cast<long>(d.plane_size) * d.my_npp;
  for (int s = 1; s <= ns; ++s)
    scatter_mod::cgather_sym(d, std::span<const cplx>(&fslab(1, s), d.nnr),
                             std::span<cplx>(&fwhole(1, 1, 1, s), whole));
  lr_sym_eels(fwhole.view());
  for (int s = 1; s <= ns; ++s) std::copy_n(&fwhole(1, 1, 1, s) + first, mine, &fslab(1, s));
  stop_clock("lr_psym_eels");
}

void lr_sym_eels(fview<cplx, 4> fgrid) {
  namespace sb = symm_base;
  const int nsymq = lr_symm_base::nsymq;
  if (nsymq == 1) return;
  start_clock("lr_sym_eels");
  const auto& d = fft_base::dfft_dense;
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  farray<cplx, 3> aux1(d.nr1x, d.nr2x, d.nr3x);
  const auto& at = cell_base::at;
  constexpr double tpi = 6.283185307179586;
  const std::array<int, 3> nr{nr1, nr2, nr3};
  std::vector<std::array<cplx, 3>> step(nsymq);
  // An operation may take q to itself plus a reciprocal lattice vector, g_shift, and then brings a
  // phase exp(i g.r). step holds the change of that phase over one grid step along each axis.
  for (int k = 1; k <= nsymq; ++k)
    for (int dd = 1; dd <= 3; ++dd) {
      double f = 0.0;
      for (int c = 1; c <= 3; ++c) f += lr_symm_base::g_shift(c, k) * at(c, dd);
      f *= tpi / nr[dd - 1];
      step[k - 1][dd - 1] = {std::cos(f), std::sin(f)};
    }
  // Loss runs are never spin-polarized: the charge is the only component symmetrized.
  const int ncharge = 1;
  std::vector<cplx> phase(nsymq);
  for (int s = 1; s <= ncharge; ++s) {
    // A separate array is needed because fgrid is still read at rotated points while the averages
    // form. Padding points are never visited, so they come back as zero.
    aux1 = cplx{};
    std::fill(phase.begin(), phase.end(), cplx(1.0, 0.0));
    for (int k3 = 1; k3 <= nr3; ++k3) {
      for (int k2 = 1; k2 <= nr2; ++k2) {
        for (int k1 = 1; k1 <= nr1; ++k1) {
          cplx sum{};
          for (int k = 1; k <= nsymq; ++k) {
            int r1 = 0, r2 = 0, r3 = 0;
            exx::ruotaijk(fview<const int, 2>(&sb::s(1, 1, k), 3, 3), &sb::frac_tr_grid(1, k), k1,
                          k2, k3, nr1, nr2, nr3, r1, r2, r3);
            sum += fgrid(r1, r2, r3, s) * phase[k - 1];
          }
          aux1(k1, k2, k3) = sum;
          // The phase is advanced step by step and needs no reset: a full row multiplies it by
          // exp(2 pi i n) = 1. With g.a1 = 1 and nr1 = 4 it runs 1, i, -1, -i and is back at 1 for
          // the next row.
          for (int k = 1; k <= nsymq; ++k) phase[k - 1] *= step[k - 1][0];
        }
        for (int k = 1; k <= nsymq; ++k) phase[k - 1] *= step[k - 1][1];
      }
      for (int k = 1; k <= nsymq; ++k) phase[k - 1] *= step[k - 1][2];
    }
    const double inv = 1.0 / nsymq;
    for (long i = 0; i < static_cast<long>(aux1.size()); ++i)
      (&fgrid(1, 1, 1, s))[i] = aux1.data()[i] * inv;
  }
  stop_clock("lr_sym_eels");
}

}  // namespace sorvane
