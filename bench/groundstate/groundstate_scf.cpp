// Seconds per SCF iteration of diamond silicon (Si.gth, LDA, ecutwfc 30 Ry) in the simple cubic
// cell of 8 atoms (a = 10.20 bohr, shifted 2x2x2 k grid) and of 64 atoms (a = 20.40 bohr, Gamma
// point with the real-wavefunction algorithms), against a floor measured in the same run.
//
// The run goes through the program's own steps (input file, iosys, setup, init_run, electrons)
// and times the electronic step. While it runs, every h_psi call (bands, local plane waves,
// projectors) and every dense subspace eigenproblem (its order) is tallied through link-time
// wrappers of h_psi, cdiaghg, rdiaghg, pcdiaghg and prdiaghg
// (bench/groundstate/groundstate_scf.cmake), so the library itself is not touched. The floor of
// each process is then what those calls need at the least, done with plain libraries on the same
// sizes:
//   - per band (per band pair at Gamma) one inverse and one forward transform of the whole
//     smooth grid with plain FFTW 3 (FFTW_MEASURE plans, in place), divided by the processes
//     that share the grid;
//   - per h_psi call the two projector products <beta|psi> and beta (D <beta|psi>) with plain
//     OpenBLAS zgemm (dgemm on the real layout at Gamma) on the process's local plane waves;
//   - per subspace problem one standard eigensolver call on a matrix of its order for as many
//     eigenpairs as the run asked of it: zheev (dsyev at Gamma) for all of them, zheevx (dsyevx)
//     for the lowest m, as the library's generalized solvers choose.
// The floor of the run is the largest floor of a process; the ratio is time / floor. The
// library's timer report of each cell is printed before the figures.
//
//   build/bench/bench_groundstate_scf [8|64] [max iterations] [pseudopotential folder]
//   mpiexec -n 4 build/bench/bench_groundstate_scf 64
//
// One cell per run: the model's clean-up does not yet free everything the initialization made,
// so a second calculation cannot start in the same process. bench/groundstate/groundstate_scf.sh
// runs both cells on 1 and 4 processes. The SCF runs to convergence (conv_thr 1e-10) or to the
// maximum number of iterations (default 100). The pseudopotential folder defaults to
// examples/si-scf beside the build folder.
#include <cblas.h>
#include <fftw3.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/floor.hpp"
#include "bench/groundstate/scf_call_tally.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/print_clock_pw.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "linalg/distools.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"

namespace {

struct cell {
  int atoms;
  double alat;
  bool gamma;
};

// The input file of the cell: the conventional cubic cell of diamond repeated rep times along
// each axis, positions in units of alat.
std::string input_text(const cell& c, const std::string& pseudo_dir, const std::string& outdir,
                       int max_iterations) {
  const int rep = c.atoms == 8 ? 1 : 2;
  std::ostringstream s;
  s << "&CONTROL\n  calculation = 'scf'\n  prefix = 'si" << c.atoms << "'\n  outdir = '" << outdir
    << "'\n  verbosity = 'high'\n  disk_io = 'none'\n  pseudo_dir = '" << pseudo_dir << "'\n/\n"
    << "&SYSTEM\n  ibrav = 1\n  celldm(1) = " << c.alat << "\n  nat = " << c.atoms
    << "\n  ntyp = 1\n  ecutwfc = 30.0\n  input_dft = 'PZ'\n/\n"
    << "&ELECTRONS\n  conv_thr = 1.0d-10\n  mixing_beta = 0.7\n  electron_maxstep = "
    << max_iterations << "\n/\nATOMIC_SPECIES\n  Si  28.0855  Si.gth\nATOMIC_POSITIONS alat\n";
  const double base[8][3] = {{0, 0, 0},          {0, 0.5, 0.5},      {0.5, 0, 0.5},
                             {0.5, 0.5, 0},      {0.25, 0.25, 0.25}, {0.25, 0.75, 0.75},
                             {0.75, 0.25, 0.75}, {0.75, 0.75, 0.25}};
  s.setf(std::ios::fixed);
  s.precision(6);
  for (int i = 0; i < rep; ++i)
    for (int j = 0; j < rep; ++j)
      for (int k = 0; k < rep; ++k)
        for (const auto& b : base)
          s << "  Si  " << (b[0] + i) / rep << "  " << (b[1] + j) / rep << "  " << (b[2] + k) / rep
            << "\n";
  s << (c.gamma ? "K_POINTS gamma\n" : "K_POINTS automatic\n  2 2 2 1 1 1\n");
  return s.str();
}

int clock_calls(const char* label) {
  std::string l(label);
  l.resize(clocks::label_length, ' ');
  for (int n = 1; n <= clocks::timer_count; ++n)
    if (clocks::timer_name(n) == l) return clocks::calls_done(n);
  return 0;
}

void run_cell(const cell& c, const std::string& pseudo_dir, const fs::path& scratch,
              int max_iterations) {
  const fs::path file = scratch / ("si" + std::to_string(c.atoms) + ".in");
  if (mp_world::world_rank == 0) {
    std::ofstream(file) << input_text(c, pseudo_dir, (scratch / "out").string() + "/",
                                      max_iterations);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  read_input::read_input_file("PW", file.string());
  init_clocks(true);
  start_clock("TARVEL");
  check_stop::check_stop_init(input_parameters::max_seconds);
  sorvane::iosys();
  sorvane::setup();
  sorvane::init_run();

  tally.clear();
  tally.on = true;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  sorvane::electrons();
  MPI_Barrier(MPI_COMM_WORLD);
  const double wall = MPI_Wtime() - t0;
  tally.on = false;
  const int iterations = std::max(1, clock_calls("sum_band"));
  print_clock_pw();

  // The floor of the calls made.
  const bool gamma = control_flags::gamma_only;
  const auto& d = fft_base::dffts;
  const run_floor fl = measure_floor();
  const long bands = fl.bands, transforms = fl.transforms, calls = fl.calls, problems = fl.problems;
  const int largest = fl.largest;
  const double* most = fl.most;

  const int out = 6;
  edit::writef(out,
               "(/5x,'SCF benchmark: ',i3,' Si atoms, ',a,', ',i2,' processes, grid ',i4,"
               "'x',i4,'x',i4,', ',i3,' bands')",
               c.atoms, gamma ? "Gamma" : "2x2x2 k", mp_world::nproc, d.nr1, d.nr2, d.nr3,
               band_set::nbnd);
  edit::writef(out,
               "(7x,'iterations',i4,'   h_psi calls',i6,'   bands',i8,'   transform pairs',i8,"
               "'   subspace problems',i6,' (largest',i5,')')",
               iterations, int(calls), int(bands), int(transforms), int(problems), largest);
  edit::writef(out,
               "(7x,'s per iteration',f10.4,'   floor',f10.4,' = FFT',f9.4,' + gemm',f9.4,"
               "' + eigensolver',f9.4,'   ratio',f7.2)",
               wall / iterations, most[0] / iterations, most[1] / iterations, most[2] / iterations,
               most[3] / iterations, wall / most[0]);
  file_units::flush(out);

  close_files(true);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  mp_global::mp_startup({.diag_in_band_group = true});
  environment::environment_start("TARVEL");
  const std::string which = argc > 1 ? argv[1] : "8";
  const int max_iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  std::string pseudo_dir;
  if (argc > 3) {
    pseudo_dir = argv[3];
  } else {
    const fs::path exe = fs::canonical("/proc/self/exe");
    pseudo_dir = (exe.parent_path().parent_path().parent_path() / "examples" / "si-scf").string();
  }
  const fs::path scratch = fs::temp_directory_path() / "bench_groundstate_scf";
  if (mp_world::world_rank == 0) fs::create_directories(scratch / "out");
  MPI_Barrier(MPI_COMM_WORLD);
  if (which == "8" || which == "64") {
    const cell c = which == "8" ? cell{8, 10.20, false} : cell{64, 20.40, true};
    run_cell(c, pseudo_dir, scratch, max_iterations);
  } else {
    edit::writef(6, "(5x,'bench_groundstate_scf: the cell is 8 or 64 atoms, not ',a)", which);
  }
  environment::environment_end("TARVEL");
  mp_global::mp_global_end();
  return 0;
}
