// The overlaps of locilink: compute_mmn on a saved run and its set-up file ($BENCH_OUTDIR ending
// in "/", $BENCH_PREFIX, the set-up file $BENCH_SEED.nnkp in the working directory; made by
// bench/postproc/postproc_locilink_mmn.sh: Si, 6x6x6 mesh, 8 bands, 8 neighbours), next to its
// floors in the same run: the plain OpenBLAS zgemm of every pair's nbnd x nbnd overlap on the plane
// waves of this process, and plain FFTW 3 (FFTW_MEASURE) transform pairs of the whole smooth
// grid, one per ket band and pair (divided over the processes).
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <string>

#include "bench/floor.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "platform/edit_format.hpp"
#include "postproc/locilink/locilink.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

using namespace sorvane;
namespace ls = sorvane::locilink_state;

int main() {
  mp_global::mp_startup();
  environment::environment_start("BENCH");
  auto env = [](const char* n) { return std::string(std::getenv(n) ? std::getenv(n) : ""); };
  io_files::tmp_dir = fixed_text(env("BENCH_OUTDIR"), io_files::name_length);
  io_files::prefix = fixed_text(env("BENCH_PREFIX"), io_files::name_length);
  ls::seedname = env("BENCH_SEED");
  read_file();
  const int nks = kpoint_set::nkstot, nbnd = band_set::nbnd;
  ls::k_first = 1, ls::k_last = nks, ls::iknum = nks;
  read_nnkp();
  openfil_pp({.nbnd = nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});
  mp::mp_barrier(mp_images::image_comm);
  double t0 = MPI_Wtime();
  compute_mmn();
  double mmn_s = MPI_Wtime() - t0;
  mp::mp_max(mmn_s, mp_images::image_comm);

  // Floors: one zgemm per pair on this process's plane waves of the first point, and the FFT
  // pairs of the shifts on the whole grid divided over the processes.
  const int npw = std::max(kpoint_set::ngk(1), 1), pairs = nks * ls::kpb_count;
  farray<std::complex<double>, 2> a(npw, nbnd), b(npw, nbnd), c(nbnd, nbnd);
  for (int i = 1; i <= npw; ++i)
    for (int j = 1; j <= nbnd; ++j)
      a(i, j) = {1.0 / (i + j), 0.5}, b(i, j) = {0.25, 1.0 / (i + 2 * j)};
  const std::complex<double> one = 1.0, zero = 0.0;
  double gemm_s = bench::best_of(3, [&] {
    for (int p = 0; p < pairs; ++p)
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, npw, &one, a.data(), npw,
                  b.data(), npw, &zero, c.data(), nbnd);
  });
  mp::mp_max(gemm_s, mp_images::image_comm);
  const auto& d = fft_base::dffts;
  const double fft_s =
      bench::fftw_pairs(d.nr1, d.nr2, d.nr3, nbnd, FFTW_MEASURE, 3) * pairs / mp_world::nproc;
  if (io_roles.image_io) {
    edit::writef(6, "(/,5x,'k points ',i5,', neighbours ',i3,', bands ',i4,', grid ',3i4)", nks,
                 ls::kpb_count, nbnd, d.nr1, d.nr2, d.nr3);
    edit::writef(6, "(5x,'compute_mmn (.mmn written) ',f10.4,' s')", mmn_s);
    edit::writef(6, "(5x,'floor: zgemm of every pair ',f10.4,' s   ratio ',f10.2)", gemm_s,
                 mmn_s / gemm_s);
    edit::writef(6, "(5x,'floor: FFTW shift pairs    ',f10.4,' s   ratio ',f10.2)", fft_s,
                 mmn_s / fft_s);
    edit::writef(6, "(5x,'floor: both                ',f10.4,' s   ratio ',f10.2)", gemm_s + fft_s,
                 mmn_s / (gemm_s + fft_s));
  }
  environment::environment_end("BENCH");
  stop_pp();
}
