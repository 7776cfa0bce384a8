// The scaffold the benches of the GW preparation's stages share: the cube cell at Gamma with its
// G vectors and wave plane waves, a periodic model kernel, a scratch directory that takes the
// report (unit 6) of each process, a basis file of random vectors, and the slowest process's time.
//   ch4   the quasiprep fixture's cell: 10-bohr cube, ecutwfc 15 Ry;
//   si64  64-atom diamond silicon at Gamma: 20.52-bohr cube, 30 Ry.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/numeric/basis_test_util.hpp"

namespace bench {

inline double slowest(double t) {
  MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return t;
}

// The cell of a bench: its name, edge (bohr) and ecutwfc (Ry), its basis and the count of wave
// plane waves of this process.
struct gw_cube {
  std::string which;
  double edge = 10.0, ecutwfc = 15.0;
  std::unique_ptr<basistest::basis> b;
  int npw = 0;
};

// The cell named by `which` ("ch4" or "si64"); another name stops every process with the
// program's message.
inline gw_cube gw_cube_named(const std::string& which, const char* program) {
  gw_cube c;
  c.which = which;
  if (which == "si64") c.edge = 20.52, c.ecutwfc = 30.0;
  if (which != "ch4" && which != "si64") {
    if (basistest::rank_of(MPI_COMM_WORLD) == 0)
      std::fprintf(stderr, "%s: cell ch4 or si64\n", program);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  return c;
}

// The run's globals for the cell: its G vectors (dense grid 4 ecutwfc), the wave plane waves in
// their order (igk(g) = g) and the periodic kernel vg_q = 8 pi / (|G|^2 + 0.1) / omega.
inline void set_up_cell(gw_cube& c) {
  using namespace sorvane;
  const MPI_Comm world = MPI_COMM_WORLD;
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
  cell_base::alat = c.edge;
  cell_base::tpiba = 2.0 * std::numbers::pi / c.edge;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  cell_base::omega = c.edge * c.edge * c.edge;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  const basistest::lattice l = basistest::lattice_of({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  const double gcut_wave = c.ecutwfc / cell_base::tpiba2;
  c.b = std::make_unique<basistest::basis>(l, 4.0 * gcut_wave, 4.0 * gcut_wave, true, world);
  mp_world::run_comm = world;
  mp_bands::bgrp_comm = world;
  gvecw::ecutwfc = c.ecutwfc;
  int npw = 0;
  while (npw < gvect::ngm && gvect::gg(npw + 1) <= gcut_wave + 1e-10) ++npw;
  kpoint_basis::npw = kpoint_basis::npwx = npw;
  kpoint_basis::igk = farray<int, 1>(std::max(npw, 1));
  for (int g = 1; g <= npw; ++g) kpoint_basis::igk(g) = g;
  wannier_gw::vg_q = farray<double, 1>(std::max(npw, 1));
  for (int g = 1; g <= npw; ++g)
    wannier_gw::vg_q(g) =
        8.0 * std::numbers::pi / (cell_base::tpiba2 * gvect::gg(g) + 0.1) / cell_base::omega;
  c.npw = npw;
}

// The scratch directory ./<name> (emptied by rank 0) of the run's files of `prefix`; unit 6 of
// each process goes to its "report<rank>.txt" there (reopen with to_file).
struct scratch {
  std::string dir;
  sorvane::file_units::open_spec to_file;
};
inline scratch open_scratch(const std::string& name, const std::string& prefix) {
  using namespace sorvane;
  const int rank = basistest::rank_of(MPI_COMM_WORLD);
  scratch s;
  s.dir = std::filesystem::absolute(name).string() + "/";
  if (rank == 0) {
    std::filesystem::remove_all(s.dir);
    std::filesystem::create_directories(s.dir);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(s.dir, io_files::name_length);
  io_files::prefix = fixed_text(prefix, io_files::name_length);
  io_files::proc_suffix = std::to_string(rank + 1);
  s.to_file.file = s.dir + "report" + std::to_string(rank) + ".txt";
  s.to_file.status = "replace";
  file_units::open(6, s.to_file);
  return s;
}

// The basis file "wiwjwfc_red" of numw records: random coefficients of gen on the first
// min(npw, max_ngm) plane waves, zero elsewhere.
inline void write_random_basis(int numw, int npw, std::mt19937& gen) {
  using namespace sorvane;
  using cplx = std::complex<double>;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int words = wannier_gw::basis_record_words();
  std::vector<cplx> rec(words / 2);
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "wiwjwfc_red", words, exists);
  for (int i = 1; i <= numw; ++i) {
    std::fill(rec.begin(), rec.end(), cplx{});
    for (int g = 1; g <= std::min(npw, wannier_gw::max_ngm); ++g) rec[g - 1] = cplx(u(gen), u(gen));
    io_files::davcio(rec, words, unit, i, 1);
  }
  file_units::close(unit);
}

// Unit 6 back to standard output.
inline void close_report() {
  sorvane::file_units::close(6);
  sorvane::file_units::reconnect_standard(6);
}

// The end of a bench: the scratch directory removed, the processes stopped.
inline void finish(const scratch& s) {
  MPI_Barrier(MPI_COMM_WORLD);
  if (basistest::rank_of(MPI_COMM_WORLD) == 0) std::filesystem::remove_all(s.dir);
  sorvane::mp_world::mp_world_end();
  MPI_Finalize();
}

}  // namespace bench
