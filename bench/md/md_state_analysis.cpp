// Time of the analyses of swirl's report for 64 silicon atoms in the cubic cell (a = 20.52 bohr)
// at 25 Ry (density cut-off 100 Ry, the 72^3 grid): the Makov-Payne moments of the density
// (`makov_payne_analysis`: the gather of the grid on one process and one pass over it) and the
// spin contamination of 64 up and 64 down states (`spin_contamination`: the overlaps of all
// pairs and the spin densities), against the floor measured in the same run on one process: one
// inverse-forward pair of plain in-place FFTW 3 transforms of the grid (FFTW_MEASURE). Each
// time is the best of the repetitions, the slowest process each time.
//
//   mpiexec -n N build/bench/bench_md_state_analysis [repetitions]
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

#include "bench/floor.hpp"
#include "bench/md/md_bench_setup.hpp"
#include "bench/md/md_cubic_cell.hpp"
#include "fft/fft_base.hpp"
#include "md/step/makov_payne.hpp"
#include "md/step/spin_contamination.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nproc = 1;
  bench::md_world_start(rank, nproc);
  io_roles.image_io = rank == 0;
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  const int ngw = bench::md_cubic_cell(20.52, 25.0, 100.0, 1);
  const auto& dense = fft_base::dfft_dense;
  mp_bands::nbgrp = 1;
  mp_bands::bgrp_cross_comm = MPI_COMM_SELF;

  // 64 ions of valence 4 on a simple-cubic lattice, a smooth model density.
  namespace ib = ions_base;
  const int nat = 64;
  ib::nsp = 1;
  ib::na = {};
  ib::na[0] = nat;
  ib::nat = nat;
  ib::zv[0] = 4.0;
  ib::ityp = farray<int, 1>(nat);
  ib::ind_srt = farray<int, 1>(nat);
  farray<double, 2> tau0(3, nat);
  for (int a = 1; a <= nat; ++a) {
    ib::ityp(a) = 1;
    ib::ind_srt(a) = a;
    const int i = (a - 1) % 4, j = (a - 1) / 4 % 4, k = (a - 1) / 16;
    tau0(1, a) = 5.13 * i, tau0(2, a) = 5.13 * j, tau0(3, a) = 5.13 * k;
  }
  cell_base::ibrav = 1;
  namespace eb = electrons_base;
  eb::nspin = 2;
  farray<double, 2> rhor(std::max(dense.nnr, 1), 2);
  for (int r = 1; r <= dense.nnr; ++r) {
    rhor(r, 1) = 1.0 + 0.3 * std::sin(0.01 * r);
    rhor(r, 2) = 1.0 + 0.3 * std::cos(0.013 * r);
  }

  // 64 up and 64 down model states, norm-conserving (no augmentation).
  const int nstates = 128;
  farray<cplx, 2> c(std::max(ngw, 1), nstates);
  bench::md_model_states(c, ngw, nstates);
  eb::nupdwn = {64, 64};
  eb::first_updwn = {1, 65};
  eb::nel_updwn = {64, 64};
  eb::nbsp = eb::nbspx = nstates;
  eb::f.allocate(nstates);
  eb::f = 1.0;
  farray<double, 2> bec(1, nstates);

  auto timed = [&](auto&& fn) { return bench::md_best_time(reps, fn); };
  const double t_mp = timed([&] { makov_payne_analysis(rhor.view(), tau0.view()); });
  const double t_spin = timed([&] { spin_contamination(c.view(), bec.view(), rhor.view()); });
  int ngw_g = ngw;
  MPI_Allreduce(MPI_IN_PLACE, &ngw_g, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) {
    const double floor = bench::fftw_pairs(dense.nr1, dense.nr2, dense.nr3, 1, FFTW_MEASURE, reps);
    bench::write_md_sizes(nat, ngw_g, nstates, 0, nproc, 1);
    edit::writef(6,
                 "(5x,'makov_payne_analysis',es12.4,' s   one plain FFTW 3 pair (1 process, "
                 "MEASURE)',es12.4,' s   ratio',f8.3)",
                 t_mp, floor, t_mp / floor);
    edit::writef(6, "(5x,'spin_contamination  ',es12.4,' s   ratio',f8.3)", t_spin, t_spin / floor);
  }
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
