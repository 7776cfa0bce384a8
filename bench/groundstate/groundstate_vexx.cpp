// One application of the Fock operator (vexx) to 16 bands of diamond silicon in the simple cubic
// cell of 8 atoms (Si.gth, PBE0, ecutwfc 20 Ry, a = 10.20 bohr, the 2x2x2 k grid and a 2x2x2 q
// grid), against a floor measured in the same run: the pair-density transforms it cannot avoid,
// one inverse and one forward transform of the exchange grid per band, stored band and q point,
// with plain FFTW 3 (FFTW_MEASURE plans, in place), divided by the processes sharing the grid.
//
// The run goes through the program's own steps (input file, iosys, setup, init_run) and fills
// the orbital store (exxinit) from the starting wavefunctions with all 16 bands occupied: the
// cost of vexx does not depend on how converged the bands are. The operator is applied at the
// first k point; the figure is the best of three applications.
//
//   build/bench/bench_groundstate_vexx [pseudopotential folder]
//   mpiexec -n 4 build/bench/bench_groundstate_vexx
//
// The pseudopotential folder defaults to examples/si-scf beside the build folder.
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "bench/floor.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/exx_operator.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

using namespace sorvane;
using cplx = std::complex<double>;
namespace fs = std::filesystem;
namespace kp = kpoint_set;

namespace {

constexpr int nbands = 16;

std::string input_text(const std::string& pseudo_dir, const std::string& outdir) {
  std::ostringstream s;
  s << "&CONTROL\n  calculation = 'scf'\n  prefix = 'si8x'\n  outdir = '" << outdir
    << "'\n  disk_io = 'none'\n  pseudo_dir = '" << pseudo_dir << "'\n/\n"
    << "&SYSTEM\n  ibrav = 1\n  celldm(1) = 10.20\n  nat = 8\n  ntyp = 1\n  nbnd = " << nbands
    << "\n  ecutwfc = 20.0\n  input_dft = 'pbe0'\n  nqx1 = 2, nqx2 = 2, nqx3 = 2\n/\n"
    << "&ELECTRONS\n/\nATOMIC_SPECIES\n  Si  28.0855  Si.gth\nATOMIC_POSITIONS alat\n"
    << "  Si 0.00 0.00 0.00\n  Si 0.00 0.50 0.50\n  Si 0.50 0.00 0.50\n  Si 0.50 0.50 0.00\n"
    << "  Si 0.25 0.25 0.25\n  Si 0.25 0.75 0.75\n  Si 0.75 0.25 0.75\n  Si 0.75 0.75 0.25\n"
    << "K_POINTS automatic\n  2 2 2 0 0 0\n";
  return s.str();
}

void run(const std::string& pseudo_dir, const fs::path& scratch) {
  const fs::path file = scratch / "si8x.in";
  if (mp_world::world_rank == 0)
    std::ofstream(file) << input_text(pseudo_dir, (scratch / "out").string() + "/");
  MPI_Barrier(MPI_COMM_WORLD);
  read_input::read_input_file("PW", file.string());
  init_clocks(true);
  start_clock("TARVEL");
  check_stop::check_stop_init(input_parameters::max_seconds);
  sorvane::iosys();
  sorvane::setup();
  sorvane::init_run();

  // Every band occupied, the store built from the starting bands.
  for (int ik = 1; ik <= kp::nks; ++ik)
    for (int b = 1; b <= band_set::nbnd; ++b) band_set::wg(b, ik) = kp::wk(ik);
  exx::exxinit();

  auto& evc = wavefunctions_module::evc;
  if (kp::nks > 1)
    buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                        work_buffers::wfc.unit, 1);
  const int npwx = kpoint_basis::npwx, npw = kp::ngk(1);
  kpoint_basis::current_kpoint = 1;
  auto& igk = kpoint_basis::igk;
  if (!igk.allocated() || igk.extent(1) < npwx) igk.allocate(npwx);
  for (int ig = 1; ig <= npw; ++ig) igk(ig) = kp::igk_k(ig, 1);
  farray<cplx, 2> hpsi(npwx, nbands);
  becmod::bec_type none;
  const double t = bench::best_of(3, [&] {
    hpsi.fill(0.0);
    exx::vexx(npwx, npw, nbands, evc.view(), hpsi.view(), none);
  });
  double wall = t;
  MPI_Allreduce(&t, &wall, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);

  // The floor: two transforms per band, stored band and q point on the exchange grid.
  const auto& d = exx::exx_fft_grid.grid_desc;
  const int stored = exx::ibnd_last - exx::ibnd_first + 1;
  const long pairs = static_cast<long>(nbands) * stored * exx::nqx_total;
  const double pair = bench::fftw_pairs(d.nr1, d.nr2, d.nr3, 1, FFTW_MEASURE, 30);
  double floor = pairs * pair / std::max(1, d.nprocs), top = floor;
  MPI_Allreduce(&floor, &top, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);

  const int out = 6;
  edit::writef(out,
               "(/5x,'vexx benchmark: Si8, ',i2,' bands, ',i2,' q points, ',i2,' processes, "
               "exchange grid ',i4,'x',i4,'x',i4,', ',i6,' plane waves')",
               nbands, exx::nqx_total, mp_world::nproc, d.nr1, d.nr2, d.nr3, npw);
  edit::writef(out,
               "(7x,'vexx',f10.4,' s   floor',f10.4,' s (',i6,' transform pairs)   ratio',f7.2)",
               wall, top, static_cast<int>(pairs), wall / top);
  file_units::flush(out);
  close_files(true);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  mp_global::mp_startup({.diag_in_band_group = true});
  environment::environment_start("TARVEL");
  std::string pseudo_dir;
  if (argc > 1) {
    pseudo_dir = argv[1];
  } else {
    const fs::path exe = fs::canonical("/proc/self/exe");
    pseudo_dir = (exe.parent_path().parent_path().parent_path() / "examples" / "si-scf").string();
  }
  const fs::path scratch = fs::temp_directory_path() / "bench_groundstate_vexx";
  if (mp_world::world_rank == 0) fs::create_directories(scratch / "out");
  MPI_Barrier(MPI_COMM_WORLD);
  run(pseudo_dir, scratch);
  environment::environment_end("TARVEL");
  mp_global::mp_global_end();
  return 0;
}
