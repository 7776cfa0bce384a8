// Time of orbitcast's products of one k point (project_kpoint: overlap of the atomic orbitals,
// Lowdin O^-1/2, orthonormalized orbitals, projections of the bands) at the sizes of 64
// silicon atoms at Gamma (12 Ry: about 2980 stored plane waves, 256 orbitals, 160 bands), at
// Gamma (real products on 2 npw rows) and at a k point (complex products, the full sphere),
// against the floor of the same run: the three plain OpenBLAS products of the same shapes and
// one LAPACK zheev of the overlap. Times are the best of the repetitions.
//
//   build/bench/bench_postproc_projwave [repetitions]
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/floor.hpp"
#include "linalg/lapack_aux.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "postproc/projections/projwave.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr int norb = 256, nbands = 160, npw_gamma = 2980;

double floor_time(int npw, bool gamma, const farray<cplx, 2>& phi, const farray<cplx, 2>& evc,
                  int reps) {
  const int n = norb, m = nbands;
  std::vector<cplx> o(std::size_t(n) * n), x(std::size_t(n) * n), p(std::size_t(n) * m),
      out(std::size_t(npw) * n), work(std::size_t(64) * n);
  std::vector<double> ro(std::size_t(n) * n), rp(std::size_t(n) * m), e(n), rwork(3 * n);
  const cplx one = 1.0, zero = 0.0;
  return bench::best_of(reps, [&] {
    if (gamma) {
      const auto* a = reinterpret_cast<const double*>(phi.data());
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, n, n, 2 * npw, 2.0, a, 2 * npw, a,
                  2 * npw, 0.0, ro.data(), n);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, n, n, 1.0, a, 2 * npw,
                  ro.data(), n, 0.0, reinterpret_cast<double*>(out.data()), 2 * npw);
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, n, m, 2 * npw, 2.0,
                  reinterpret_cast<const double*>(out.data()), 2 * npw,
                  reinterpret_cast<const double*>(evc.data()), 2 * npw, 0.0, rp.data(), n);
      for (std::size_t i = 0; i < o.size(); ++i) o[i] = ro[i];
    } else {
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, n, n, npw, &one, phi.data(), npw,
                  phi.data(), npw, &zero, o.data(), n);
      cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, n, n, &one, phi.data(), npw,
                  o.data(), n, &zero, out.data(), npw);
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, n, m, npw, &one, out.data(), npw,
                  evc.data(), npw, &zero, p.data(), n);
    }
    lapack::zheev('V', 'U', n, o.data(), n, e.data(), work.data(), int(work.size()), rwork.data());
  });
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  mp_images::image_comm = MPI_COMM_SELF;
  mp_bands::bgrp_comm = MPI_COMM_SELF;
  mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
  gvect::first_nonzero_g = 2;
  for (bool gamma : {true, false}) {
    control_flags::gamma_only = gamma;
    const int npw = gamma ? npw_gamma : 2 * npw_gamma;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    farray<cplx, 2> phi(npw, norb), sphi(npw, norb), wfc(npw, norb), evc(npw, nbands);
    for (auto& v : phi) v = cplx(u(rng), u(rng));
    for (auto& v : evc) v = cplx(u(rng), u(rng));
    if (gamma) {
      for (int i = 1; i <= norb; ++i) phi(1, i).imag(0.0);
      for (int b = 1; b <= nbands; ++b) evc(1, b).imag(0.0);
    }
    sphi = phi;  // norm-conserving: S = 1
    projwave_work work(norb, nbands);
    const double t = bench::best_of(reps, [&] {
      wfc = phi;
      project_kpoint(npw, npw, norb, nbands, gamma, wfc.view(), sphi.view(), evc.view(), 1, work);
    });
    const double f = floor_time(npw, gamma, phi, evc, reps);
    edit::writef(6, "(5x,a,'  npw',i6,'  orbitals',i4,'  bands',i4)", gamma ? "Gamma  " : "k point",
                 npw, norb, nbands);
    edit::writef(
        6, "(7x,'project_kpoint',f10.2,' ms   floor (3 GEMM + zheev)',f10.2,' ms   ratio',f6.2)",
        1e3 * t, 1e3 * f, t / f);
  }
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
