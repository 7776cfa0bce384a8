// Loads a saved band run on k-point strings (BERRY_OUTDIR ending in "/", BERRY_PREFIX) and checks
// the Berry-phase operations from inside (the wavefunctions come from the data directory when the
// band run collected them, on any number of processes; otherwise from the band run's own buffer
// files, valid for its process layout only). BERRY_MODE:
//   "gauge": c_phase on the stored bands, then again after every k point's occupied bands are
//     mixed by a random unitary matrix; prints "STRING s phase" of the first call and
//     "MAXDIFF" (largest change of a string phase, radians) and "TOTAL" of both calls;
//   "orbm": orbm_kubo on the stored bands (its report);
//   "orbm-gauge": orbm_kubo on the stored bands, then after all bands of every k point are mixed
//     by a random unitary matrix with lelfield set (both reports printed, then "LELFIELD T" when
//     the switch is still set);
//   "dipole" (one process): the electronic dipole of the saved density by a direct sum over the
//   dense grid,
//     positions taken in the cell centred on the origin, points on its faces half on either side
//     ("DIPOLE x y z", e bohr, electrons counted positive), the charge and the cell volume.
// BERRY_GDIR and BERRY_NPPSTR give the string direction and length of the saved run.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/band_set.hpp"
#include "groundstate/berry_phase.hpp"
#include "groundstate/buffers.hpp"
#include "groundstate/kpoint_basis.hpp"
#include "groundstate/physics_switches.hpp"
#include "groundstate/scf_state.hpp"
#include "groundstate/scf_terms_pending.hpp"
#include "groundstate/stop_run.hpp"
#include "phonon/read_file.hpp"
#include "postproc/openfil_pp.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

std::string env(const char* n) { return std::getenv(n) ? std::getenv(n) : ""; }

// A random n x n unitary matrix: Gram-Schmidt on Gaussian columns.
std::vector<cplx> random_unitary(int n, std::mt19937_64& gen) {
  std::normal_distribution<double> d;
  std::vector<cplx> u(static_cast<std::size_t>(n) * n);
  for (auto& x : u) x = {d(gen), d(gen)};
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      cplx p = 0.0;
      for (int r = 0; r < n; ++r) p += std::conj(u[i * n + r]) * u[j * n + r];
      for (int r = 0; r < n; ++r) u[j * n + r] -= p * u[i * n + r];
    }
    double norm = 0.0;
    for (int r = 0; r < n; ++r) norm += std::norm(u[j * n + r]);
    for (int r = 0; r < n; ++r) u[j * n + r] /= std::sqrt(norm);
  }
  return u;
}

// Mixes the first nmix bands of every stored k point by a random unitary matrix.
void mix_bands(int nmix) {
  auto& wfc = work_buffers::wfc;
  const long nrow = static_cast<long>(kpoint_basis::npwx) * noncollin_module::npol;
  const int nbnd = band_set::nbnd;
  std::vector<cplx> psi(static_cast<std::size_t>(wfc.nword)), mixed(psi.size());
  std::mt19937_64 gen(20261219);
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    buffers::get_buffer(std::span<cplx>(psi), wfc.nword, wfc.unit, ik);
    const auto u = random_unitary(nmix, gen);
    mixed = psi;
    for (int n = 0; n < nmix; ++n)
      for (long r = 0; r < nrow; ++r) {
        cplx s = 0.0;
        for (int m = 0; m < nmix; ++m) s += psi[m * nrow + r] * u[n * nmix + m];
        mixed[n * nrow + r] = s;
      }
    (void)nbnd;
    buffers::save_buffer(std::span<const cplx>(mixed), wfc.nword, wfc.unit, ik);
  }
}

}  // namespace

int main() {
  mp_global::mp_startup();
  environment::environment_start("PROBE");
  const std::string mode = env("BERRY_MODE");
  // The dipole's direct sum needs the whole grid on one process.
  if (mode == "dipole" && mp_world::nproc != 1) return 2;
  io_files::tmp_dir = fixed_text(env("BERRY_OUTDIR"), io_files::name_length);
  io_files::prefix = fixed_text(env("BERRY_PREFIX"), io_files::name_length);
  read_file();
  auto& wfc = work_buffers::wfc;
  buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, 1, nullptr,
                       trim_trailing(io_files::tmp_dir));
  wfc.opened = true;
  namespace bs = berry_settings;
  // The run's initialization builds the global G maps of the Berry-phase operations; loading a
  // saved run does not.
  auto global_maps = [] {
    if (!bp::mapgp_global.allocated()) {
      bp::allocate_bp_efield();
      bp::bp_global_map();
    }
  };
  if (mode == "gauge") {
    bs::lberry = true;
    global_maps();
    bs::gdir = std::atoi(env("BERRY_GDIR").c_str());
    bs::nppstr = std::atoi(env("BERRY_NPPSTR").c_str());
    c_phase();
    const auto first = bp::string_phases;
    const double total0 = bp::berry_phase_total;
    // The occupied bands: those of the first k point with a weight above 1e-6.
    int nocc = 0;
    for (int n = 1; n <= band_set::nbnd; ++n) nocc += band_set::wg(n, 1) > 1e-6;
    mix_bands(nocc);
    c_phase();
    double maxdiff = 0.0;
    for (std::size_t s = 1; s < first.size(); ++s) {
      // Phases compared on the circle.
      const double d = std::abs(std::arg(std::polar(1.0, bp::string_phases[s] - first[s])));
      maxdiff = std::max(maxdiff, d);
      std::printf("STRING %zu %.12f\n", s, first[s]);
    }
    std::printf("MAXDIFF %.3e\nTOTAL %.12f %.12f\n", maxdiff, total0, bp::berry_phase_total);
  } else if (mode == "orbm") {
    bs::lorbm = true;
    global_maps();
    orbm_kubo();
  } else if (mode == "orbm-gauge") {
    bs::lorbm = true;
    global_maps();
    orbm_kubo();
    mix_bands(band_set::nbnd);
    // The finite-field switch is cleared only while the Hamiltonian is applied.
    bs::lelfield = true;
    orbm_kubo();
    std::printf("LELFIELD %s\n", bs::lelfield ? "T" : "F");
    bs::lelfield = false;
  } else if (mode == "dipole") {
    const auto& d = fft_base::dfft_dense;
    const auto& rho = scf_state::rho.r_space;
    double dip[3] = {0, 0, 0}, charge = 0.0;
    // One process holds the whole grid: point (i, j, k) at index i + nr1x (j + nr2x k).
    for (int k = 0; k < d.nr3; ++k)
      for (int j = 0; j < d.nr2; ++j)
        for (int i = 0; i < d.nr1; ++i) {
          double x[3] = {static_cast<double>(i) / d.nr1, static_cast<double>(j) / d.nr2,
                         static_cast<double>(k) / d.nr3};
          // Points on the cell's faces count half on each side: at position 0.
          for (double& c : x) {
            c -= std::round(c);
            if (std::abs(std::abs(c) - 0.5) < 1e-12) c = 0.0;
          }
          const long idx = 1 + i + static_cast<long>(d.nr1x) * (j + static_cast<long>(d.nr2x) * k);
          const double q = rho(idx, 1);
          charge += q;
          for (int c = 1; c <= 3; ++c)
            dip[c - 1] += q *
                          (cell_base::at(c, 1) * x[0] + cell_base::at(c, 2) * x[1] +
                           cell_base::at(c, 3) * x[2]) *
                          cell_base::alat;
        }
    const double dv = cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
    std::printf("DIPOLE %.12e %.12e %.12e\nCHARGE %.12f\nOMEGA %.12f\n", dip[0] * dv, dip[1] * dv,
                dip[2] * dv, charge * dv, cell_base::omega);
  } else {
    return 4;
  }
  buffers::close_buffer(wfc.unit, "KEEP");
  stop_pp();
}
