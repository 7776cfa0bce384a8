// The exciton plots (see bse_plot.hpp).
#include "gw/excitor/bse_plot.hpp"

#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/preparation/run_world.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/xsf.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::bse {

namespace {

// Gives the first 0-based z plane held by process rank, by adding the planes of the processes
// before it. npp counts processes from 1, so rank 0 adds nothing and gets 0; with 10, 10 and 9
// planes rank 2 gets 20.
int first_plane(const fft_custom::fft_cus& fc, int rank) {
  int first = 0;
  for (int r = 1; r <= rank; ++r) first += fc.grid_desc.npp(r);
  return first;
}

}  // namespace

// The dot products with the columns of bg turn r_hole into crystal coordinates, which are scaled
// by the grid dimensions and rounded. All three are computed before the check, so the message can
// show the whole point.
void hole_point(const fft_custom::fft_cus& fc, int& i_h, int& j_h, int& k_h) {
  const auto& bg = cell_base::bg;
  const int nr[3] = {fc.nr1t, fc.nr2t, fc.nr3t};
  int p[3] = {0, 0, 0};
  for (int k = 1; k <= 3; ++k) {
    double x = 0.0;
    for (int c = 1; c <= 3; ++c) x += input.r_hole(c) * bg(c, k);
    // With 40 points x = 0.26 gives 10.4 and point 10. x = 0.99 gives 39.6 and point 40, which the
    // check refuses: nothing is folded back into the cell.
    p[k - 1] = static_cast<int>(std::lround(x * nr[k - 1]));
  }
  for (int k = 0; k < 3; ++k)
    if (p[k] < 0 || p[k] >= nr[k])
      errore("plot_excwfn",
             "r_hole = (" + listio::swritel(input.r_hole(1), input.r_hole(2), input.r_hole(3)) +
                 " ) alat lies outside the cell: its grid point (" + std::to_string(p[0]) + ", " +
                 std::to_string(p[1]) + ", " + std::to_string(p[2]) + ") is not in 0 .. " +
                 std::to_string(nr[0] - 1) + ", 0 .. " + std::to_string(nr[1] - 1) + ", 0 .. " +
                 std::to_string(nr[2] - 1),
             1);
  i_h = p[0];
  j_h = p[1];
  k_h = p[2];
}

void plot_excwfn(int nmin, int nmax, const v_state_r& v_r, fft_custom::fft_cus& fc) {
  constexpr const char* routine = "plot_excwfn";
  start_clock(routine);
  const MPI_Comm comm = gw_run::world();
  const bool root = gw_run::io_node();
  const auto& bg = cell_base::bg;
  if (root) {
    for (int k = 1; k <= 3; ++k)
      gw_run::say("plotexcwfn bg(:," + std::to_string(k) + ")=", bg(1, k), bg(2, k), bg(3, k));
    gw_run::say("plotexcwfn alat=", cell_base::alat);
  }
  // An empty range passes here and skips the loop below, so the division by the number of excitons
  // is not reached with 0.
  if (nmin <= nmax && (nmin < 1 || nmax > static_cast<int>(bse_spectrum.size())))
    errore(routine,
           "excitons " + std::to_string(nmin) + " .. " + std::to_string(nmax) +
               " are not all among the " + std::to_string(bse_spectrum.size()) + " found",
           1);
  int i_h = 0, j_h = 0, k_h = 0;
  hole_point(fc, i_h, j_h, k_h);
  const auto& desc = fc.grid_desc;
  const int nrx1 = desc.nr1x, nrx2 = desc.nr2x, nrx3 = desc.nr3x;
  const int n_val = input.num_nbndv(1);
  const int first = first_plane(fc, gw_run::my_rank());
  std::vector<double> v_rh(std::max(n_val, 1), 0.0);
  // The process whose planes contain k_h takes the values and the others keep zeros, so the sum
  // hands every process the values themselves.
  if (k_h >= first && k_h < first + desc.my_npp) {
    // The index is 1-based, uses the padded row lengths and counts planes from this process's
    // first one. With nrx1 = nrx2 = 10, first = 4 and the hole at (2, 3, 5) it is 1 + 2 + 30 + 100
    // = 133.
    const long pt =
        1 + i_h + static_cast<long>(j_h) * nrx1 + static_cast<long>(k_h - first) * nrx1 * nrx2;
    for (int v = 1; v <= n_val; ++v) v_rh[v - 1] = v_r.val_r(pt, v, 1);
  }
  mp::mp_sum(v_rh, comm);
  if (root) gw_run::say("plotexcwfn here");
  const long whole = static_cast<long>(nrx1) * nrx2 * nrx3;
  std::vector<double> plot(whole, 0.0), io(whole);
  std::vector<double> psi(std::max(fc.nlocal, 1));
  for (int i = nmin; i <= nmax; ++i) {
    if (root) gw_run::say("plotexcwfn here2", i);
    exc_r a;
    initialize_exc_r(a);
    fft_a_exc(bse_spectrum[i - 1], fc, a);
    std::fill(psi.begin(), psi.end(), 0.0);
    // The terms of the valence states are added with their signs and squared afterwards, so that
    // they interfere.
    for (int v = 1; v <= n_val; ++v)
      for (int r = 1; r <= fc.nlocal; ++r) psi[r - 1] += v_rh[v - 1] * a.amp_r(r, v);
    if (root) gw_run::say("plotexcwfn here3", i);
    for (double& p : psi) p *= p;
    if (root) {
      gw_run::say("fc%nr1t, fc%nr2t, fc%nr3t", fc.nr1t, fc.nr2t, fc.nr3t);
      gw_run::say("fc%nrx1t, fc%nrx2t, fc%nrx3t", nrx1, nrx2, nrx3);
    }
    // The sum below leaves the whole grid on every process. Without this reset the planes of other
    // processes would enter the next exciton's sum again.
    std::fill(io.begin(), io.end(), 0.0);
    // Each process fills its own planes, shifted by first. x and y stop at the true grid size, so
    // the padding stays 0.
    for (int z = 0; z < desc.my_npp; ++z)
      for (int y = 0; y < fc.nr2t; ++y)
        for (int x = 0; x < fc.nr1t; ++x)
          io[x + static_cast<long>(y) * nrx1 + static_cast<long>(first + z) * nrx1 * nrx2] =
              psi[x + static_cast<long>(y) * nrx1 + static_cast<long>(z) * nrx1 * nrx2];
    mp::mp_sum(io, comm);
    // Excitons 2 .. 5 get 0.25 each. Densities are averaged, not amplitudes, so different excitons
    // do not interfere.
    const double w = 1.0 / (nmax - nmin + 1);
    for (long p = 0; p < whole; ++p) plot[p] += io[p] * w;
    if (root) gw_run::say("plotexcwfn here3", i);
    free_memory_exc_a_r(a);
  }
  if (root) {
    std::string name;
    // The switch chooses the name alone; the grid is the mean over the range in both cases. The
    // second name carries nmin but not nmax, so a later range with the same nmin replaces the
    // file.
    if (input.l_plotaverage) {
      name = "exc_average.xsf";
    } else {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%05d", nmin);
      name = std::string(trim_trailing(io_files::tmp_dir)) +
             std::string(trim_trailing(io_files::prefix)) + ".exc.xsf" + digits;
    }
    const int unit = find_free_unit();
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "replace";
    spec.form = "formatted";
    const int ios = file_units::open(unit, spec);
    if (ios != 0) errore(routine, "cannot open " + name, std::abs(ios));
    const int nat = ions_base::nat;
    xsf_struct(cell_base::alat, cell_base::at.view(), nat, ions_base::tau.view(),
               std::span<const std::string>(ions_base::atm.data(), ions_base::atm.size()),
               std::span<const int>(ions_base::ityp.data(), nat), unit);
    // The padded dimensions go along because they are the strides of plot, while the true ones
    // bound the points that belong to the grid.
    xsf_fast_datagrid_3d(plot, fc.nr1t, fc.nr2t, fc.nr3t, nrx1, nrx2, nrx3, cell_base::at.view(),
                         cell_base::alat, unit);
    file_units::close(unit, "keep");
  }
  stop_clock(routine);
}

}  // namespace sorvane::bse
