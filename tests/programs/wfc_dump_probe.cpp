// Dumps the plane-wave coefficients of a saved run for the locilink oracle: WFC_OUTDIR (ending
// in "/"), WFC_PREFIX, WFC_FILE. One process only. The file (native byte order) holds int32
// nks, nbnd, npol, nr1s, nr2s, nr3s; float64 alat, at(3,3), bg(3,3) (columns = vectors,
// alat and 2 pi/alat), et(nbnd, nks) in Ry, xk(3, nks) (2 pi/alat); then per k point int32 npw,
// int32 Miller indices (3, npw) and complex128 coefficients (npw * npol, nbnd), columns by band.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;

int main() {
  probe::start();
  if (!probe::one_process()) return 2;
  probe::load_saved_run("WFC_OUTDIR", "WFC_PREFIX");
  const int nbnd = band_set::nbnd, npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  openfil_pp(
      {.nbnd = nbnd, .npwx = npwx, .npol = npol, .natomwfc = band_set::natomwfc, .nwfcU = 0});
  std::FILE* f = std::fopen(probe::env("WFC_FILE").c_str(), "wb");
  if (!f) return 3;
  const int nks = kpoint_set::nkstot;
  const auto& d = fft_base::dffts;
  const std::int32_t head[6] = {nks, nbnd, npol, d.nr1, d.nr2, d.nr3};
  std::fwrite(head, sizeof head, 1, f);
  std::vector<double> reals = {cell_base::alat};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) reals.push_back(cell_base::at(i, j));
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) reals.push_back(cell_base::bg(i, j));
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nbnd; ++ib) reals.push_back(band_set::et(ib, ik));
  for (int ik = 1; ik <= nks; ++ik)
    for (int a = 1; a <= 3; ++a) reals.push_back(kpoint_set::xk(a, ik));
  std::fwrite(reals.data(), sizeof(double), reals.size(), f);
  farray<std::complex<double>, 2> evc(static_cast<long>(npwx) * npol, nbnd);
  for (int ik = 1; ik <= nks; ++ik) {
    io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
    const std::int32_t npw = kpoint_set::ngk(ik);
    std::fwrite(&npw, sizeof npw, 1, f);
    std::vector<std::int32_t> mill;
    for (int i = 1; i <= npw; ++i)
      for (int a = 1; a <= 3; ++a) mill.push_back(gvect::mill(a, kpoint_set::igk_k(i, ik)));
    std::fwrite(mill.data(), sizeof(std::int32_t), mill.size(), f);
    std::vector<std::complex<double>> c;
    for (int ib = 1; ib <= nbnd; ++ib)
      for (int s = 0; s < npol; ++s)
        for (int i = 1; i <= npw; ++i) c.push_back(evc(s * npwx + i, ib));
    std::fwrite(c.data(), sizeof(std::complex<double>), c.size(), f);
  }
  std::fclose(f);
  stop_pp();
}
