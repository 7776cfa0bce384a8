// locdraw's supercell sum handed plane waves: loads the saved run ./out/<prefix>.save, gives
// plot_wannier in its "wwf" records (held in memory) one plane wave exp(i G_k.r) per k point (G_k a
// different vector of each k point's list), writes the G_k list to planewaves.txt and compares the
// sum S at every supercell point with sum_k w_k exp(i k.r) exp(i G_k.x) (1e-10), r the point's
// position at n - 1 steps per cell, x its cell's grid point at n steps; 0 beyond nc (n - 1). Exit
// status 1 when a point is off. Usage: locdraw_probe PREFIX (nc = 2 1 3, n0 = -1 0 -2).
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/wannier_new.hpp"
#include "numeric/gvect.hpp"
#include "postproc/wannier/locdraw.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  mp_global::mp_startup();
  environment::environment_start("LOCDRAW");
  io_files::tmp_dir = fixed_text("./out/", io_files::name_length);
  io_files::prefix = fixed_text(argv[1], io_files::name_length);
  read_file();
  wannier_new::nwan = 1;
  locdraw_input::plot_wan_num = 1;

  const int nks = kpoint_set::nks;
  farray<double, 2> q(3, nks);  // k + G_k, 2 pi/alat
  std::FILE* list = std::fopen("planewaves.txt", "w");
  // The functions reach plot_wannier as the "wwf" records it reads, held in memory.
  auto& wwf = wannier_new::wwf;
  wwf.nword = kpoint_basis::npwx;
  buffers::open_buffer(wwf.unit, wwf.extension, wwf.nword, 0);
  farray<cplx, 2> wfc(kpoint_basis::npwx, 1);
  for (int ik = 1; ik <= nks; ++ik) {
    wfc.fill(cplx{});
    farray<double, 1> gk(kpoint_basis::npwx);
    int npw = 0;
    gk_sort(std::span<const double, 3>(&kpoint_set::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, kpoint_set::igk_k.column(ik), gk.view());
    const int j = 1 + (7 * ik) % std::min(npw, 40);
    wfc(j, 1) = 1.0;
    const int ig = kpoint_set::igk_k(j, ik);
    std::fprintf(list, "%.17g", kpoint_set::wk(ik));
    for (int c = 1; c <= 3; ++c) std::fprintf(list, " %.17g", kpoint_set::xk(c, ik));
    for (int c = 1; c <= 3; ++c) {
      std::fprintf(list, " %.17g", gvect::g(c, ig));
      q(c, ik) = kpoint_set::xk(c, ik) + gvect::g(c, ig);
    }
    std::fprintf(list, "\n");
    buffers::save_buffer(std::span<const cplx>(wfc.data(), wfc.size()), wwf.nword, wwf.unit, ik);
  }
  const std::array<int, 3> nc = {2, 1, 3}, n0 = {-1, 0, -2};
  plot_wannier(nc, n0);
  buffers::close_buffer(wwf.unit, "delete");
  std::fclose(list);

  const auto& d = fft_base::dffts;
  const int nr[3] = {d.nr1x, d.nr2x, d.nr3x};
  const auto& S = locdraw_hooks::supercell;
  double worst = 0.0;
  for (int i3 = 1; i3 <= nc[2] * nr[2]; ++i3)
    for (int i2 = 1; i2 <= nc[1] * nr[1]; ++i2)
      for (int i1 = 1; i1 <= nc[0] * nr[0]; ++i1) {
        const int i[3] = {i1, i2, i3};
        // Position (n0 + (i - 1)/(n - 1)) a for the phase; the cell's grid point
        // j = i - c (n - 1), c = (i - 1) div (n - 1), at (j - 1)/n a for the plane wave.
        double r[3] = {0.0, 0.0, 0.0}, x[3] = {0.0, 0.0, 0.0};
        bool summed = true;
        for (int a = 0; a < 3; ++a) {
          const int m = nr[a] - 1;
          if (i[a] > nc[a] * m) summed = false;
          const int j = i[a] - (i[a] - 1) / m * m;
          for (int c = 0; c < 3; ++c) {
            r[c] += (n0[a] + double(i[a] - 1) / m) * cell_base::at(c + 1, a + 1);
            x[c] += double(j - 1) / nr[a] * cell_base::at(c + 1, a + 1);
          }
        }
        cplx expected{};
        for (int ik = 1; summed && ik <= nks; ++ik) {
          double kr = 0.0, gx = 0.0;
          for (int c = 1; c <= 3; ++c) {
            kr += kpoint_set::xk(c, ik) * r[c - 1];
            gx += (q(c, ik) - kpoint_set::xk(c, ik)) * x[c - 1];
          }
          expected += kpoint_set::wk(ik) * std::polar(1.0, 2.0 * std::numbers::pi * (kr + gx));
        }
        worst = std::max(worst, std::abs(S(i1, i2, i3, 1) - expected));
      }
  std::printf("largest deviation of S from the plane-wave sum: %.3e\n", worst);
  return worst <= 1e-10 ? 0 : 1;
}
