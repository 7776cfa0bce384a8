// What the SCF benches share: the tally of h_psi calls and dense subspace problems made
// through link-time wrappers (--wrap, see groundstate_scf.cmake) and the floors of those calls
// with plain FFTW 3, BLAS and LAPACK on the same sizes. Included by one bench program each.
#pragma once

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

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

using namespace sorvane;
using cplx = std::complex<double>;
namespace fs = std::filesystem;

namespace {

// What the electronic step asked of h_psi and of the dense eigensolvers.
struct tally_t {
  bool on = false;
  std::map<std::tuple<int, int, int>, long> hpsi;  // (local plane waves, bands, projectors)
  std::map<std::pair<int, int>, long> subspace;    // (order, eigenpairs wanted) -> problems
  void clear() {
    hpsi.clear();
    subspace.clear();
  }
} tally;

void count_hpsi(int n, int m) {
  if (tally.on) ++tally.hpsi[{n, m, uspp::nkb}];
}
void count_subspace(int n, int m) {
  if (tally.on) ++tally.subspace[{n, m}];
}

}  // namespace

// The wrappers: the linker sends the library's calls here (--wrap), __real_ is the routine.
#define HPSI _ZN7sorvane5h_psiEiiiNS_5fviewIKSt7complexIdELi2EEENS0_IS2_Li2EEE
#define CDIAGHG _ZN7sorvane7cdiaghgEiiPSt7complexIdES2_iPdS2_
#define RDIAGHG _ZN7sorvane7rdiaghgEiiPdS0_iS0_S0_
#define PCDIAGHG _ZN7sorvane8pcdiaghgEiPKSt7complexIdES3_iPdPS1_RKNS_13la_descriptorE
#define PRDIAGHG _ZN7sorvane8prdiaghgEiPKdS1_iPdS2_RKNS_13la_descriptorE
#define JOIN(a, b) a##b
#define WRAP(s) JOIN(__wrap_, s)
#define REAL(s) JOIN(__real_, s)

extern "C" {
void REAL(HPSI)(int, int, int, fview<const cplx, 2>, fview<cplx, 2>);
void WRAP(HPSI)(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
  count_hpsi(n, m);
  REAL(HPSI)(lda, n, m, psi, hpsi);
}
void REAL(CDIAGHG)(int, int, cplx*, cplx*, int, double*, cplx*);
void WRAP(CDIAGHG)(int n, int m, cplx* h, cplx* s, int ldh, double* e, cplx* v) {
  count_subspace(n, m);
  REAL(CDIAGHG)(n, m, h, s, ldh, e, v);
}
void REAL(RDIAGHG)(int, int, double*, double*, int, double*, double*);
void WRAP(RDIAGHG)(int n, int m, double* h, double* s, int ldh, double* e, double* v) {
  count_subspace(n, m);
  REAL(RDIAGHG)(n, m, h, s, ldh, e, v);
}
void REAL(PCDIAGHG)(int, const cplx*, const cplx*, int, double*, cplx*, const la_descriptor&);
void WRAP(PCDIAGHG)(int n, const cplx* h, const cplx* s, int ldh, double* e, cplx* v,
                    const la_descriptor& d) {
  count_subspace(n, n);
  REAL(PCDIAGHG)(n, h, s, ldh, e, v, d);
}
void REAL(PRDIAGHG)(int, const double*, const double*, int, double*, double*, const la_descriptor&);
void WRAP(PRDIAGHG)(int n, const double* h, const double* s, int ldh, double* e, double* v,
                    const la_descriptor& d) {
  count_subspace(n, n);
  REAL(PRDIAGHG)(n, h, s, ldh, e, v, d);
}
}

namespace {

// Seconds of the two projector products of one h_psi call on n plane waves, m bands, nkb
// projectors: zgemm, or dgemm on the 2n real rows at Gamma.
double gemm_pair(int n, int m, int nkb, bool gamma) {
  if (n < 1 || m < 1 || nkb < 1) return 0.0;
  std::vector<cplx> beta(std::size_t(n) * nkb, cplx(0.1, 0.2)), psi(std::size_t(n) * m, 0.3),
      hpsi(std::size_t(n) * m), proj(std::size_t(nkb) * m);
  if (gamma) {
    auto* b = reinterpret_cast<double*>(beta.data());
    auto* p = reinterpret_cast<double*>(psi.data());
    auto* h = reinterpret_cast<double*>(hpsi.data());
    auto* q = reinterpret_cast<double*>(proj.data());
    return bench::best_of(2, [&] {
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nkb, m, 2 * n, 2.0, b, 2 * n, p, 2 * n,
                  0.0, q, nkb);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * n, m, nkb, 1.0, b, 2 * n, q, nkb,
                  1.0, h, 2 * n);
    });
  }
  const cplx one(1.0), zero(0.0);
  return bench::best_of(2, [&] {
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nkb, m, n, &one, beta.data(), n,
                psi.data(), n, &zero, proj.data(), nkb);
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, nkb, &one, beta.data(), n,
                proj.data(), nkb, &one, hpsi.data(), n);
  });
}

// Seconds of the lowest m eigenpairs of an n x n Hermitian (real symmetric at Gamma) matrix.
double heev(int n, int m, bool gamma) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> w(n);
  std::vector<int> fail(n);
  int found = 0;
  if (gamma) {
    std::vector<double> a0(std::size_t(n) * n), a;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) a0[i + std::size_t(j) * n] = a0[j + std::size_t(i) * n] = u(rng);
    std::vector<double> z(std::size_t(n) * m);
    return bench::best_of(2, [&] {
      a = a0;
      if (m == n)
        LAPACKE_dsyev(LAPACK_COL_MAJOR, 'V', 'U', n, a.data(), n, w.data());
      else
        LAPACKE_dsyevx(LAPACK_COL_MAJOR, 'V', 'I', 'U', n, a.data(), n, 0.0, 0.0, 1, m, 0.0, &found,
                       w.data(), z.data(), n, fail.data());
    });
  }
  std::vector<cplx> a0(std::size_t(n) * n), a;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) {
      const cplx x(u(rng), i == j ? 0.0 : u(rng));
      a0[i + std::size_t(j) * n] = x;
      a0[j + std::size_t(i) * n] = std::conj(x);
    }
  std::vector<cplx> z(std::size_t(n) * m);
  auto* pz = reinterpret_cast<lapack_complex_double*>(z.data());
  return bench::best_of(2, [&] {
    a = a0;
    auto* pa = reinterpret_cast<lapack_complex_double*>(a.data());
    if (m == n)
      LAPACKE_zheev(LAPACK_COL_MAJOR, 'V', 'U', n, pa, n, w.data());
    else
      LAPACKE_zheevx(LAPACK_COL_MAJOR, 'V', 'I', 'U', n, pa, n, 0.0, 0.0, 1, m, 0.0, &found,
                     w.data(), pz, n, fail.data());
  });
}

// The floor of the tallied calls on the process with the largest one: total, FFT pairs, projector
// gemms and subspace problems (seconds), with the counts behind them.
struct run_floor {
  long bands = 0, transforms = 0, calls = 0, problems = 0;
  int largest = 0;
  double most[4] = {0.0, 0.0, 0.0, 0.0};
  // The FFT part and the total again with estimate plans, as the library plans (on the same
  // process as most).
  double estimate[2] = {0.0, 0.0};
};
run_floor measure_floor() {
  run_floor r;
  const bool gamma = control_flags::gamma_only;
  const auto& d = fft_base::dffts;
  const double pair = bench::fftw_pairs(d.nr1, d.nr2, d.nr3, 1, FFTW_MEASURE, 30);
  const double pair_estimate = bench::fftw_pairs(d.nr1, d.nr2, d.nr3, 1, FFTW_ESTIMATE, 30);
  double gemm = 0.0, eig = 0.0;
  for (const auto& [key, count] : tally.hpsi) {
    const auto [n, m, nkb] = key;
    r.bands += count * m;
    r.transforms += count * (gamma ? (m + 1) / 2 : m);
    r.calls += count;
    gemm += count * gemm_pair(n, m, nkb, gamma);
  }
  for (const auto& [key, count] : tally.subspace) {
    const auto [n, m] = key;
    eig += count * heev(n, m, gamma);
    r.problems += count;
    r.largest = std::max(r.largest, n);
  }
  const double fft = r.transforms * pair / std::max(1, d.nprocs);
  const double fft_estimate = r.transforms * pair_estimate / std::max(1, d.nprocs);
  // This process's figures, replaced by those of the process with the largest floor.
  double figures[6] = {fft + gemm + eig, fft, gemm, eig, fft_estimate + gemm + eig, fft_estimate};
  struct {
    double v;
    int rank;
  } me{figures[0], mp_world::world_rank}, top{};
  MPI_Allreduce(&me, &top, 1, MPI_DOUBLE_INT, MPI_MAXLOC, MPI_COMM_WORLD);
  MPI_Bcast(figures, 6, MPI_DOUBLE, top.rank, MPI_COMM_WORLD);
  std::copy(figures, figures + 4, r.most);
  r.estimate[0] = figures[4], r.estimate[1] = figures[5];
  return r;
}

}  // namespace
