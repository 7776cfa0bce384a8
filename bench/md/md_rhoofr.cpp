// Time of the density of the molecular-dynamics program: rhoofr_cp (the smooth density of all
// states, two per complex transform and, with task groups, one pair per task-group member; the
// move to the dense grid; the kinetic and nonlocal energies) for 64 silicon atoms in the cubic
// cell (a = 20.52 bohr) at 25 Ry (density cutoff 100 Ry), 128 states and five projectors per
// atom, in seconds per band pair, against the floor measured in the same run on one process: one
// inverse-forward pair of plain in-place FFTW 3 transforms of the smooth grid (plan made with
// FFTW_MEASURE). Each time is the best of the repetitions, the slowest process each time. The
// share of the transforms in a step falls with task groups when this ratio does.
//
//   mpiexec -n N build/bench/bench_md_rhoofr [repetitions] [task groups]
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

#include "bench/floor.hpp"
#include "bench/md/md_bench_setup.hpp"
#include "bench/md/md_cubic_cell.hpp"
#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/fft_parallel.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "md/density/charge_density.hpp"
#include "md/driver/init_run.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/geometry/phase_factors.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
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
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int ntg = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

  // The cubic cell of 64 silicon atoms at 25 Ry (density cut-off 100 Ry).
  const int ngw = bench::md_cubic_cell(20.52, 25.0, 100.0, ntg);
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;

  // 64 atoms of one species with projectors l = 0, 0, 1, 1, 1 (Gaussian radial parts).
  const int nat = 64, nh = bench::md_nh, nstates = 128;
  const int nkb = bench::md_projector_species(nat, ngw);
  auto& eigr = cp_main_variables::eigr;
  farray<cplx, 2> c(std::max(ngw, 1), nstates + 1);
  bench::md_model_states(c, ngw, nstates);
  farray<double, 2> bec(nkb, nstates);
  nlsm1_x(nstates, 1, 1, eigr.view(), c.view(), bec.view());
  namespace eb = electrons_base;
  eb::nspin = 1;
  eb::nbsp = eb::nbsp_bgrp = eb::nbspx_bgrp = nstates;
  eb::f_bgrp.allocate(nstates);
  eb::ispin_bgrp.allocate(nstates);
  eb::f_bgrp = 2.0;
  eb::ispin_bgrp = 1;
  mp_bands::nbgrp = 1;
  mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
  swirl::iprint_stdout = 1000000;
  farray<int, 2> irb(3, nat);
  farray<cplx, 2> eigrb(1, nat);
  farray<double, 3> rhovan(nh * (nh + 1) / 2, nat, 1);
  farray<double, 2> rhor(std::max(dense.nnr, 1), 1), rhos(std::max(smooth.nnr, 1), 1);
  farray<cplx, 2> rhog(std::max(gvect::ngm, 1), 1);
  farray<double, 4> dbec(1, 1, 1, 1), drhor(1, 1, 1, 1);
  farray<cplx, 4> drhog(1, 1, 1, 1);
  farray<double, 2> denl(3, 3);
  std::vector<double> dekin(6);
  double enl = 0.0, ekin = 0.0;
  const bool tg = smooth.use_tg && smooth.ntg > 1;
  const int slots = tg ? smooth.ntg : 1;

  auto timed = [&](auto&& fn) { return bench::md_best_time(reps, fn); };
  const double t_rho = timed([&] {
    rhoofr_cp(1, c.view(), irb.view(), eigrb.view(), bec.view(), dbec.view(), rhovan.view(),
              rhor.view(), drhor.view(), rhog.view(), drhog.view(), rhos.view(), enl, denl.view(),
              ekin, dekin, false);
  });
  int ngw_g = ngw;
  MPI_Allreduce(MPI_IN_PLACE, &ngw_g, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) {
    const int pairs = nstates / 2;
    const double fft_floor =
        bench::fftw_pairs(smooth.nr1, smooth.nr2, smooth.nr3, 1, FFTW_MEASURE, reps);
    bench::write_md_sizes(nat, ngw_g, nstates, nkb, nproc, slots);
    edit::writef(6,
                 "(5x,'rhoofr_cp',es12.4,' s per band pair   one plain FFTW 3 pair (1 process, "
                 "MEASURE)',es12.4,' s   ratio',f8.3)",
                 t_rho / pairs, fft_floor, t_rho / pairs / fft_floor);
  }
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
