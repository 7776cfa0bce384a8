// Writes the valence density of a saved run as a plot file (plot number 0), as the plot-file
// writer of a run would: DENSITY_OUTDIR (ending in "/"), DENSITY_PREFIX, DENSITY_FILE. One
// process only (the density is then whole on it). For the whole-program tests of the averaging
// tool on real densities.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/run_names.hpp"
#include "numeric/gvect.hpp"
#include "postproc/plots/plot_io.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;

int main() {
  mp_global::mp_startup();
  environment::environment_start("PROBE");
  if (mp_world::nproc != 1) return 2;
  auto env = [](const char* n) { return std::string(std::getenv(n) ? std::getenv(n) : ""); };
  io_files::tmp_dir = fixed_text(env("DENSITY_OUTDIR"), io_files::name_length);
  io_files::prefix = fixed_text(env("DENSITY_PREFIX"), io_files::name_length);
  read_xml_file();
  const auto& d = fft_base::dfft_dense;
  std::string title(trim_trailing(io_files::title));
  int nr1x = d.nr1x, nr2x = d.nr2x, nr3x = d.nr3x, nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  int nat = ions_base::nat, ntyp = ions_base::nsp, ibrav = cell_base::ibrav, plot_num = 0;
  std::array<double, 6> celldm = cell_base::celldm;
  farray<double, 2> at = cell_base::at;
  double gcutm = gvect::gcutm, dual = gvecs::dual, ecutwfc = gvecw::ecutwfc;
  std::vector<std::string> atm(ions_base::atm.begin(), ions_base::atm.begin() + ntyp);
  std::vector<int> ityp(ions_base::ityp.begin(), ions_base::ityp.end());
  std::vector<double> zv(ions_base::zv.begin(), ions_base::zv.begin() + ntyp);
  farray<double, 2> tau = ions_base::tau;
  const long n = static_cast<long>(nr1x) * nr2x * nr3;
  std::vector<double> plot(n, 0.0);
  for (int s = 1; s <= (spin_layout::nspin == 2 ? 2 : 1); ++s)
    for (long i = 0; i < n; ++i) plot[i] += scf_state::rho.r_space(i + 1, s);
  plot_io(env("DENSITY_FILE"), title, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp, ibrav, celldm, at,
          gcutm, dual, ecutwfc, plot_num, atm, ityp, zv, tau, plot, 1);
  mp_global::mp_global_end();
  return 0;
}
