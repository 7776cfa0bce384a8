// The overlaps M_mn(k, b) = <u_mk | u_n,k+b> between the periodic parts at every selected k
// point and at each of its neighbours, written as the .mmn file.
//
// With k' = k + b - G_b the neighbour's point of the run, u_n,k+b = exp(-i G_b.r) u_nk', so
// M_mn = sum_G conj(c_mk(G)) c_nk'(G + G_b). Each ket band is shifted once by the grid product
// with exp(-i G_b.r) (inverse FFT, product, forward FFT, read at the plane waves of k; a pair
// without shift only reorders the coefficients), and the whole matrix is one product over plane
// waves per spinor component.
#include <cblas.h>

#include <array>
#include <cmath>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/band_set.hpp"
#include "groundstate/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/units.hpp"
#include "postproc/locilink.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
namespace ls = locilink_state;
}  // namespace

void compute_mmn() {
  start_clock("compute_mmn");
  const bool root = io_roles.image_io;
  const int out = io_roles.out_unit;
  const std::string mode(trim_trailing(ls::wan_mode));
  if (mode != "standalone") errore("compute_mmn", " value of wan_mode not recognised", 1);

  const int nbnd = band_set::nbnd, npol = noncollin_module::npol;
  const int npwx = kpoint_basis::npwx, nb = ls::num_bands, iknum = ls::iknum;
  const long ld = static_cast<long>(npwx) * npol;
  const auto& dffts = fft_base::dffts;
  const int nnr = std::max(dffts.nnr, 1);
  const std::vector<int> bands = locilink_detail::included_bands();

  farray<cplx, 2> evc(ld, nbnd), evcq(ld, nbnd);
  farray<cplx, 2> bra(ld, nb), shifted(ld, nb), mmn(nb, nb);
  std::vector<cplx> psic(nnr);
  std::vector<int> slot(gvect::ngm + 1, 0);  // position in the neighbour's plane-wave list
  std::map<std::array<int, 3>, std::vector<cplx>> phases;

  int iun = 0;
  if (root) {
    iun = find_free_unit();
    units::open_spec spec;
    spec.file = std::string(trim_trailing(ls::seedname)) + ".mmn";
    spec.status = "replace";
    spec.form = "formatted";
    const int ios = units::open(iun, spec);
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
      if (gb == std::array<int, 3>{0, 0, 0}) {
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
          if (igb > 0) {
            if (igb > gvecs::ngms)
              errore("compute_mmn", "the shift of a neighbour lies outside the smooth grid",
                     100 * ik + n);
            ph[gvecs::nls(igb) - 1] = 1.0;
          }
          invfft_x("Smooth", std::span<cplx>(ph.data(), dffts.nnr), dffts);
          for (auto& p : ph) p = std::conj(p);
          found = phases.emplace(gb, std::move(ph)).first;
        }
        const std::vector<cplx>& phase = found->second;
        // Each ket band times exp(-i G_b.r), read at the plane waves of k.
        for (int j = 0; j < nb; ++j)
          for (int s = 0; s < npol; ++s) {
            std::fill(psic.begin(), psic.end(), cplx{});
            for (int i = 1; i <= npwq; ++i)
              psic[gvecs::nls(igkq(i)) - 1] = evcq(s * npwx + i, bands[j]);
            invfft_x("Smooth", std::span<cplx>(psic.data(), dffts.nnr), dffts);
            for (int ir = 0; ir < dffts.nnr; ++ir) psic[ir] *= phase[ir];
            fwfft_x("Smooth", std::span<cplx>(psic.data(), dffts.nnr), dffts);
            for (int i = 1; i <= npw; ++i)
              shifted(s * npwx + i, j + 1) = psic[gvecs::nls(igk(i)) - 1];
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
      mp::mp_sum(mmn, mp_bands::bgrp_comm);

      if (root) {
        edit::writef(iun, "(5i5)", ik, ikq, ls::g_kpb(1, ik, n), ls::g_kpb(2, ik, n),
                     ls::g_kpb(3, ik, n));
        for (int kn = 1; kn <= nb; ++kn)
          for (int m = 1; m <= nb; ++m)
            edit::writef(iun, "(2f18.12)", mmn(m, kn).real(), mmn(m, kn).imag());
      }
    }
  }
  if (root) units::close(iun);
  locilink_detail::progress_end(iknum);
  if (root) {
    edit::writef(out, "()");
    edit::writef(out, "(1x,a)", " MMN calculated");
  }
  stop_clock("compute_mmn");
}

}  // namespace sorvane
