/*
 * Builds the Gamma-point response density in rho_1 and, for the charge-response analysis, takes
 * plane sums and a weighted total from it. Orbitals at Gamma can be chosen real, so one complex
 * transform carries two bands, in its real and imaginary parts, and is multiplied part by part
 * with the stored ground-state pair. The smooth density goes to the dense grid and is summed over
 * band groups; then the augmentation charge is added and the pools are summed. The ground-state
 * orbitals on the grid, becp_1 for ultrasoft species and cube_save for the plane sums must be
 * filled beforehand.
 */
#include "tdresponse/library/lr_calc_dens.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/addusdens.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_exx_kernel.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
using cplx = std::complex<double>;

void say(std::string_view format, const auto&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

// Appends one list-directed line per plane to prefix.density_<axis>.
void dump_plane_sums(const char* axis, const std::vector<double>& sums) {
  constexpr int plane_unit = 158;
  const std::string name = std::string(trim_trailing(io_files::tmp_dir)) +
                           std::string(trim_trailing(io_files::prefix)) + ".density_" + axis;
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "unknown";
  // Appending keeps the sums of earlier iterations: the file is opened and closed again at each
  // dump.
  spec.position = "append";
  spec.form = "formatted";
  if (file_units::open(plane_unit, spec) != 0) errore("lr_calc_dens", "cannot open " + name, 1);
  for (double s : sums) listio::writel(plane_unit, s);
  if (file_units::close(plane_unit, "keep") != 0) errore("lr_calc_dens", "cannot write " + name, 1);
}

// The smooth part of the density with task groups: the task groups' pair groups that start
// at i = 1, 1 + 2 ntg, ... and lie in this band group's range [first, last], one task-group
// transform each. Each process adds its own member's pair on the task group's planes into
// tg_rho; the task group's sum, on this process's planes, is added to rho_s.
void lr_tg_density(fview<const cplx, 3> evc1, int first, int last, std::vector<double>& rho_s) {
  const auto& d = fft_base::dffts;
  const int nbnd = band_set::nbnd, ntg = d.ntg;
  const double omega = cell_base::omega;
  const long plane = long(d.nr1x) * d.nr2x;
  const long held = plane * d.tg_planes(d.my_rank + 1);
  // This process's position in its task group and the start of its planes there.
  int slot = 0;
  // Counts the points on the planes of the members listed before this process: with 100 points per
  // plane and members holding 3, 2 and 4 planes, the third gets slot 2 and offset 500.
  long offset = 0;
  for (; slot < ntg && d.ogrp_ranks(slot + 1) != d.my_rank; ++slot)
    offset += plane * d.npp(d.ogrp_ranks(slot + 1) + 1);
  if (slot == ntg) errore("lr_calc_dens", "this process is not in its task group", 1);
  std::vector<double> tg_rho(static_cast<std::size_t>(std::max(long(d.tg_nnr) * ntg, 1L)), 0.0);
  const auto& tg_psic = realus::tg_psic_rs;
  // Blocks are counted from band 1 in every band group, and a block belongs to the group whose
  // range holds its first band, even if its later pairs lie beyond last. That way no block is
  // taken twice.
  for (int ib = 1; ib <= nbnd; ib += 2 * ntg) {
    if (ib < first || ib > last) continue;
    realus::invfft_orbital_gamma(evc1.column(1), ib, nbnd, false);
    const int b = ib + 2 * slot;
    // The last block may be incomplete. With nbnd = 12, ntg = 4 and ib = 9, slot 1 has bands 11
    // and 12, while slot 2 has b = 13 and gets zero weights instead of reading past the end of wg.
    const double w1 = b <= nbnd ? band_set::wg(b, 1) / omega : 0.0;
    const double w2 = b < nbnd ? band_set::wg(b + 1, 1) / omega : 0.0;
    for (long r = 1; r <= held; ++r) {
      const cplx g = ls::tg_revc0(r, ib, 1), x = tg_psic(r);
      tg_rho[r - 1] += 2.0 * (w1 * g.real() * x.real() + w2 * g.imag() * x.imag());
    }
  }
  // Each member has so far added just its own pair, but on the planes of the whole task group; the
  // sum completes the density there, and each member then cuts out its own planes at offset.
  mp::mp_sum(tg_rho, d.ogrp_comm);
  const long mine = plane * d.my_npp;
  for (long r = 0; r < mine; ++r) rho_s[r] += tg_rho[offset + r];
}

}  // namespace

void lr_band_pairs(int nbnd, int& first, int& last) {
  mp_bands::set_bgrp_indices(nbnd, first, last);
  // With 10 bands split into 1-5 and 6-10, the first group transforms the pairs starting at 1, 3
  // and 5, the last of which takes in band 6; the second group therefore moves on to 7.
  if (first % 2 == 0) ++first;
  // A group without bands (first = last + 1) or whose only band is the even partner of the
  // previous group's pair transforms nothing.
}

void lr_set_boxes_density() {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_set_boxes_density>");
  start_clock("lr_set_boxes");
  const auto& d = fft_base::dfft_dense;
  lr_allocate(ls::cube_save, "cube_save", std::max(d.nnr, 1), 3);
  const long plane = long(d.nr1x) * d.nr2x;
  const long index0 = plane * d.plane_offset(d.my_rank + 1);
  const long irmax = std::min<long>(plane * d.my_npp, d.nnr);
  for (long ir = 1; ir <= irmax; ++ir) {
    // Splits the global index into plane, row and column: with nr1x = 5 and nr2x = 4, n = 47 gives
    // k = 2, remainder 7, then j = 1 and i = 2.
    long n = index0 + ir - 1;
    const long k = n / plane;
    n -= k * plane;
    const long j = n / d.nr1x, i = n - j * d.nr1x;
    if (i < d.nr1 && j < d.nr2 && k < d.nr3) {
      ls::cube_save(ir, 1) = static_cast<int>(i);
      ls::cube_save(ir, 2) = static_cast<int>(j);
      ls::cube_save(ir, 3) = static_cast<int>(k);
    }
  }
  stop_clock("lr_set_boxes");
}

void lr_calc_dens(fview<const cplx, 3> evc1, bool total_density) {
  if (ls::lr_verbosity > 5) say("(a)", "<lr_calc_dens>");
  start_clock("lr_calc_dens");
  const auto& ds = fft_base::dffts;
  const auto& dd = fft_base::dfft_dense;
  const int nbnd = band_set::nbnd, npw = kpoint_set::ngk(1);
  const double omega = cell_base::omega;
  const long smooth_points = long(ds.nr1x) * ds.nr2x * ds.my_npp;
  ls::rho_1 = 0.0;
  if (ls::lr_exx) lr_exx_kernel::revc_int = 0.0;

  // Smooth part: the pair (ib, ib + 1) of x against the pair of psi held in revc0(:, ib).
  std::vector<double> rho_s(std::max<long>(ds.nnr, 1), 0.0);
  int first = 1, last = 0;
  lr_band_pairs(nbnd, first, last);
  auto& psic = wavefunctions_module::psic;
  bool tg_loop = false;
  // The task-group object lives to the end of the else branch and no further, so tg_loop carries
  // the choice on to the projections below.
  if (gamma_task_groups tg; tg.on) {
    tg_loop = true;
    lr_tg_density(evc1, first, last, rho_s);
  } else {
    for (int ib = first; ib <= last; ib += 2) {
      realus::invfft_orbital_gamma(evc1.column(1), ib, nbnd, false);
      const double w1 = band_set::wg(ib, 1) / omega;
      // An odd last band has no partner; weight 0 drops the imaginary part and avoids reading wg
      // beyond nbnd.
      const double w2 = ib < nbnd ? band_set::wg(ib + 1, 1) / omega : 0.0;
      for (long r = 1; r <= smooth_points; ++r) {
        const cplx g = ls::revc0(r, ib, 1), x = psic(r);
        rho_s[r - 1] += 2.0 * (w1 * g.real() * x.real() + w2 * g.imag() * x.imag());
      }
      // With the projectors in real space the projections of the pair come from psic.
      if (ls::real_space_debug > 6 && uspp::okvan && uspp::nkb > 0)
        realus::calbec_rs_gamma(ib, nbnd, becmod::becp.r.view());
      if (ls::lr_exx) lr_exx_kernel::lr_exx_kernel_int(evc1.column(1), ib, nbnd, 1);
    }
  }

  // Projection products of the ultrasoft species, all bands on every group.
  double us_charge = 0.0;
  const bool us = uspp::okvan && uspp::nkb > 0;
  if (us) {
    uspp::becsum = 0.0;
    // The task-group loop computes no projections in real space: they are taken in plane waves.
    if (ls::real_space_debug <= 6 || tg_loop)
      becmod::calbec(npw, uspp::vkb.view(), evc1.column(1), becmod::becp, nbnd);
    const auto& c = becmod::becp.r;
    start_clock("becsum");
    const int is = spin_layout::current_spin > 0 ? spin_layout::current_spin : 1;
    for (int v = 1; v <= nbnd; ++v) {
      const double w = band_set::wg(v, 1);
      for (int na = 1; na <= ions_base::nat; ++na) {
        const int nt = ions_base::ityp(na);
        if (!uspp_param::upf(nt).is_ultrasoft) continue;
        const int nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
        for (int i = 1; i <= nh; ++i)
          for (int j = i; j <= nh; ++j) {
            // becsum is packed over i <= j, so an off-diagonal entry takes both orders: bi = 1, bj
            // = 2, ci = 3, cj = 4 give t = 1*4 + 2*3 = 10.
            const double bi = ls::becp_1(off + i, v), bj = ls::becp_1(off + j, v);
            const double ci = c(off + i, v), cj = c(off + j, v);
            const double t = i == j ? bi * ci : bi * cj + bj * ci;
            uspp::becsum(uspp::ijtoh(i, j, nt), na, is) += 2.0 * w * t;
            us_charge += uspp::qq(i, j, nt) * t;
          }
      }
    }
    stop_clock("becsum");
  }

  // To the dense grid, summed over the band groups.
  {
    farray<double, 1> dense(std::max(dd.nnr, 1));
    farray<double, 1> smooth(std::max(ds.nnr, 1));
    std::copy(rho_s.begin(), rho_s.end(), smooth.data());
    if (gvecs::smooth_differs)
      interpolate(dense.view(), smooth.view(), 1);
    else
      std::copy_n(smooth.data(), std::min(dense.size(), smooth.size()), dense.data());
    std::copy_n(dense.data(), dd.nnr, &ls::rho_1(1, 1));
  }
  // The smooth part holds just this group's pairs and must be summed over the groups before the
  // augmentation charge goes in. becsum runs over all nbnd bands in each group, so adding its
  // charge first would count it nbgrp times.
  if (mp_bands::nbgrp > 1) mp::mp_sum(ls::rho_1, mp_bands::bgrp_cross_comm);
  if (us) {
    if (ls::tqr)
      realus::addusdens_r(ls::rho_1.view(), false);
    else
      addusdens_g(ls::rho_1.view());
  }
  mp::mp_sum(ls::rho_1, mp_pools::pool_cross_comm);

  if (ls::lr_verbosity > 0) {
    const long points = long(dd.nr1x) * dd.nr2x * dd.my_npp;
    for (int s = 1; s <= static_cast<int>(ls::rho_1.shape().ext[1]); ++s) {
      // The integral of the response density should vanish, as a perturbation does not change the
      // number of electrons. A sum above 1e-12 is reported but does not stop the run. The
      // reduction is collective, so lr_verbosity has to agree across the band group.
      double sum = 0.0;
      for (long r = 1; r <= std::min<long>(points, dd.nnr); ++r) sum += ls::rho_1(r, s);
      mp::mp_sum(sum, mp_bands::bgrp_comm);
      sum *= omega / (double(dd.nr1) * dd.nr2 * dd.nr3);
      if (std::abs(sum) > 1e-12) {
        if (ls::tqr) {
          say("(5x,a,1x,e12.5)",
              "lr_calc_dens: Charge drift due to real space implementation = ", sum);
        } else {
          say("(5x,a)", "lr_calc_dens: ****** response charge density does not sum to zero");
          say("(5x,a,1x,e12.5)", "lr_calc_dens: ****** response charge density =", sum);
          say("(5x,a,1x,e12.5)",
              "lr_calc_dens: ****** response charge density, US part =", us_charge);
        }
      }
    }
  }

  if (ls::charge_response == 2 && ls::current_iter != 0) {
    if (!lr_allocated(ls::cube_save)) errore("lr_calc_dens", "cube_save is not set up", 1);
    std::vector<double> sx(dd.nr1, 0.0), sy(dd.nr2, 0.0), sz(dd.nr3, 0.0);
    // Each process adds its own points to the sums of the full planes, indexed from 0; the
    // reductions below complete them.
    for (long r = 1; r <= dd.nnr; ++r) {
      sx[ls::cube_save(r, 1)] += ls::rho_1(r, 1);
      sy[ls::cube_save(r, 2)] += ls::rho_1(r, 1);
      sz[ls::cube_save(r, 3)] += ls::rho_1(r, 1);
    }
    mp::mp_sum(sx, mp_bands::bgrp_comm);
    mp::mp_sum(sy, mp_bands::bgrp_comm);
    mp::mp_sum(sz, mp_bands::bgrp_comm);
    if (io_roles.image_io) {
      say("(5x,a,i4)", "Dumping plane sums of densities for iteration ", ls::current_iter);
      dump_plane_sums("x", sx);
      dump_plane_sums("y", sy);
      dump_plane_sums("z", sz);
    }
  }
  // The summed response density of the charge-response analysis, weighted by this step's w_t.
  if (ls::charge_response == 1 && total_density) {
    if (ls::current_iter < ls::itermax) say("(5x,a)", "Calculating total response charge density");
    // The weights are indexed by Lanczos step from 1, so step 0 or a step beyond the table is an
    // error.
    if (!lr_allocated(ls::w_t) || ls::current_iter < 1 ||
        static_cast<std::size_t>(ls::current_iter) > ls::w_t.size())
      errore("lr_calc_dens", "no response weight for this Lanczos step", 1);
    const cplx w = ls::w_t(ls::current_iter);
    if (ls::resonance_mode ? !lr_allocated(ls::rho_1_tot_im) : !lr_allocated(ls::rho_1_tot))
      errore("lr_calc_dens", "the summed response density has not been set up", 1);
    const long n = std::min<long>(
        static_cast<long>(ls::rho_1.size()),
        static_cast<long>(ls::resonance_mode ? ls::rho_1_tot_im.size() : ls::rho_1_tot.size()));
    // Resonance mode keeps the complex product, otherwise the real part of the weight is used: w =
    // 0.5 - 0.2i and a density of 2 add 1 - 0.4i or 1.
    if (ls::resonance_mode)
      for (long i = 0; i < n; ++i) ls::rho_1_tot_im.data()[i] += w * ls::rho_1.data()[i];
    else
      for (long i = 0; i < n; ++i) ls::rho_1_tot.data()[i] += w.real() * ls::rho_1.data()[i];
  }
  stop_clock("lr_calc_dens");
}

}  // namespace sorvane
