// Time of the heart of every electron step of the molecular-dynamics program: dforce_x (the
// force on two states through one complex transform, with the nonlocal term as real matrix
// products) and nlsm1_x (the projections of all states, one real matrix product per projector)
// for 64 silicon atoms in the cubic cell (a = 20.52 bohr) at 25 Ry (density cutoff 100 Ry), 128
// states and five projectors per atom (s, s, p), in seconds per band pair, against the floors
// measured in the same run on one process: one inverse-forward pair of plain in-place FFTW 3
// transforms of the smooth grid (plan made with FFTW_MEASURE) and one plain dgemm of the sizes
// of the projections. Each time is the best of the repetitions, the slowest process each time.
//
//   mpiexec -n N build/bench/bench_md_dforce [repetitions] [task groups]
#include <cblas.h>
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
#include "md/electrons/electron_forces.hpp"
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
  auto& smooth = fft_base::dffts;

  // 64 atoms of one species with projectors l = 0, 0, 1, 1, 1 (Gaussian radial parts).
  const int nat = 64, nstates = 128;
  const int nkb = bench::md_projector_species(nat, ngw);
  auto& eigr = cp_main_variables::eigr;
  farray<cplx, 2> vkb(std::max(ngw, 1), nkb), c(std::max(ngw, 1), nstates);
  for (int r = 1; r <= nkb; ++r)
    for (int g = 1; g <= ngw; ++g)
      vkb(g, r) = cp_uspp::beta(g, (r - 1) / nat + 1, 1) * eigr(g, (r - 1) % nat + 1);
  bench::md_model_states(c, ngw, nstates);
  farray<double, 2> bec(nkb, nstates);
  farray<double, 2> v(std::max(smooth.nnr, 1), 1);
  for (int r = 1; r <= smooth.nnr; ++r) v(r, 1) = 0.1 * std::sin(0.01 * r);
  farray<int, 1> ispin(nstates);
  farray<double, 1> f(nstates);
  ispin = 1;
  f = 2.0;
  farray<double, 2> vtg;
  const bool tg = smooth.use_tg && smooth.ntg > 1;
  const int slots = tg ? smooth.ntg : 1;
  if (tg) {
    vtg.allocate(std::size_t(slots) * smooth.tg_nnr, 1);
    fft_parallel::tg_gather(smooth, std::span<const double>(v.data(), v.size()),
                            std::span<double>(vtg.data(), vtg.size()));
  }
  std::vector<cplx> df(std::size_t(slots) * std::max(ngw, 1)), da(df.size());

  auto timed = [&](auto&& fn) { return bench::md_best_time(reps, fn); };
  const double t_nlsm1 = timed([&] { nlsm1_x(nstates, 1, 1, eigr.view(), c.view(), bec.view()); });
  const fview<const double, 2> vv = tg ? fview<const double, 2>(vtg.view()) : v.view();
  const double t_dforce = timed([&] {
    for (int i = 1; i <= nstates; i += 2 * slots)
      dforce_x(i, bec.view(), vkb.view(), c.view(), df, da, vv, ispin.view(), f.view(), nstates, 1);
  });
  // The distributed transform pair alone, as dforce_x calls it without task groups.
  std::vector<cplx> work(std::size_t(std::max(smooth.nnr, 1)));
  const double t_pair = tg ? 0.0 : timed([&] {
    invfft_x("Wave", work, smooth);
    fwfft_x("Wave", work, smooth);
  });
  int ngw_g = ngw;
  MPI_Allreduce(MPI_IN_PLACE, &ngw_g, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) {
    const int pairs = nstates / 2;
    const double fft_floor =
        bench::fftw_pairs(smooth.nr1, smooth.nr2, smooth.nr3, 1, FFTW_MEASURE, reps);
    // The projections as one dgemm of all rows on one process: nkb x nstates over 2 ngw_g.
    std::vector<double> wa(std::size_t(2) * ngw_g * nkb, 1e-3),
        ca(std::size_t(2) * ngw_g * nstates, 2e-3), out(std::size_t(nkb) * nstates);
    const double gemm_floor = bench::best_of(reps, [&] {
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nkb, nstates, 2 * ngw_g, 1.0, wa.data(),
                  2 * ngw_g, ca.data(), 2 * ngw_g, 0.0, out.data(), nkb);
    });
    bench::write_md_sizes(nat, ngw_g, nstates, nkb, nproc, slots);
    edit::writef(6,
                 "(5x,'dforce_x',es12.4,' s per band pair   one plain FFTW 3 pair (1 process, "
                 "MEASURE)',es12.4,' s   ratio',f8.3)",
                 t_dforce / pairs, fft_floor, t_dforce / pairs / fft_floor);
    edit::writef(6,
                 "(5x,'nlsm1_x ',es12.4,' s per band pair   one plain dgemm of all projections "
                 "/ pairs',es12.4,' s   ratio',f8.3)",
                 t_nlsm1 / pairs, gemm_floor / pairs, t_nlsm1 / gemm_floor);
    if (!tg)
      edit::writef(6, "(5x,'of dforce_x: invfft_x + fwfft_x \"Wave\"',es12.4,' s   ratio',f8.3)",
                   t_pair, t_pair / fft_floor);
  }
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
