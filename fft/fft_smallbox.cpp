/*
 * Wraps FFTW 2 plans and in-place execution, and builds on them the backward transform of a small
 * box. Both box transforms check their arguments and end in box_transform, which does z over the
 * whole box and then y and x on a range of planes. They differ in where the plans come from: cft_b
 * looks them up by box shape and makes missing ones itself, while cft_b_omp reads one fixed set
 * that cft_b_omp_init must have made before.
 */
#include "fft/fft_smallbox.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "fft/fft_error.hpp"

namespace sorvane {

namespace {

int fftw2_direction(int direction) { return direction < 0 ? fftw2::forward : fftw2::backward; }
// Adding the flags equals combining them with a bitwise or, provided they share no bits.
constexpr int fftw2_flags = fftw2::estimate + fftw2::in_place;

void warn(const char* line) {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
}

}  // namespace

// The handle is overwritten without a look at its old value, so a plan it still holds must be
// destroyed first. Lengths below 1 do not reach FFTW and give a null handle.
void create_plan_1d(fftw2_plan& plan, int n, int direction) {
  if (n < 1) {
    plan = nullptr;
  } else {
    plan = sv2_fftw_create_plan(n, fftw2_direction(direction), fftw2_flags);
  }
  if (!plan) warn(" *** CREATE_PLAN: warning empty plan ***");
}

void destroy_plan_1d(fftw2_plan& plan) {
  if (!plan) {
    warn(" *** DESTROY_PLAN: warning empty plan ***");
    return;
  }
  sv2_fftw_destroy_plan(plan);
  // Clearing the handle turns a second destroy into a warning instead of a double free.
  plan = nullptr;
}

void create_plan_2d(fftwnd2_plan& plan, int nx, int ny, int direction) {
  const int n[2] = {ny, nx};  // slowest first
  plan = nx < 1 || ny < 1 ? nullptr
                          : sv2_fftwnd_create_plan(2, n, fftw2_direction(direction), fftw2_flags);
  if (!plan) warn(" *** CREATE_PLAN_2D: warning empty plan ***");
}

void destroy_plan_2d(fftwnd2_plan& plan) {
  if (!plan) {
    warn(" *** DESTROY_PLAN_2D: warning empty plan ***");
    return;
  }
  sv2_fftwnd_destroy_plan(plan);
  plan = nullptr;
}

void create_plan_3d(fftwnd2_plan& plan, int nx, int ny, int nz, int direction) {
  const int n[3] = {nz, ny, nx};  // slowest first
  plan = nx < 1 || ny < 1 || nz < 1
             ? nullptr
             : sv2_fftwnd_create_plan(3, n, fftw2_direction(direction), fftw2_flags);
  if (!plan) {
    warn(" *** CREATE_PLAN_3D: warning empty plan ***");
    // The lengths are printed slowest first, as FFTW gets them: nx = 2, ny = 3, nz = 4 appear as 4
    // 3 2.
    std::fprintf(stderr, " *** input was (n,m,l,dir): %d %d %d %d ***\n", nz, ny, nx, direction);
  }
}

void destroy_plan_3d(fftwnd2_plan& plan) {
  if (!plan) {
    warn(" *** DESTROY_PLAN_3D: warning empty plan ***");
    return;
  }
  sv2_fftwnd_destroy_plan(plan);
  plan = nullptr;
}

// In place: FFTW 2 takes a null output array.
void fftw_inplace_drv_1d(fftw2_plan plan, int howmany, std::complex<double>* data, int stride,
                         int distance) {
  // A null plan leaves the data as it was, without a message; the warning came when the plan could
  // not be made.
  if (plan && howmany > 0) sv2_fftw(plan, howmany, data, stride, distance, nullptr, 0, 0);
}

void fftw_inplace_drv_2d(fftwnd2_plan plan, int howmany, std::complex<double>* data, int stride,
                         int distance) {
  if (plan && howmany > 0) sv2_fftwnd(plan, howmany, data, stride, distance, nullptr, 0, 0);
}

void fftw_inplace_drv_3d(fftwnd2_plan plan, int howmany, std::complex<double>* data, int stride,
                         int distance) {
  // 2-D and 3-D plans share one handle type and carry their own rank, so the same call serves
  // both.
  fftw_inplace_drv_2d(plan, howmany, data, stride, distance);
}

void fft_x_stick(fftw2_plan plan, std::complex<double>* data, int nx, int ny, int nz, int ldx,
                 int ldy) {
  (void)nx;  // the plan carries the length
  const long plane = static_cast<long>(ldx) * ldy;
  for (long k = 0; k < nz; ++k) fftw_inplace_drv_1d(plan, ny, data + k * plane, 1, ldx);
}

void fft_y_stick(fftw2_plan plan, std::complex<double>* data, int ny, int ldx) {
  (void)ny;
  // With a single transform the distance has no effect; the stride ldx steps from row to row along
  // y.
  fftw_inplace_drv_1d(plan, 1, data, ldx, 1);
}

void fft_z_stick(fftw2_plan plan, std::complex<double>* data, int ldz, int count) {
  fftw_inplace_drv_1d(plan, count, data, 1, ldz);
}

void fft_x_stick_single(fftw2_plan plan, std::complex<double>* data, int nx, int ny, int nz,
                        int ldx) {
  (void)nx;
  (void)nz;
  fftw_inplace_drv_1d(plan, ny, data, 1, ldx);
}

void fft_z_stick_single(fftw2_plan plan, std::complex<double>* data) {
  fftw_inplace_drv_1d(plan, 1, data, 1, 1);
}

}  // namespace sorvane

namespace sorvane::fft_smallbox {

namespace {

// Box shape, plane range and array length; routine is the caller's name.
void check_box(std::span<const std::complex<double>> f, int nx, int ny, int nz, int ldx, int ldy,
               int first, int last, const char* routine) {
  if (nx < 1 || ny < 1 || nz < 1 || ldx < nx || ldy < ny)
    fftx_error(routine, "wrong dimensions", 1);
  // An empty range (last < first) passes whatever its values, since no plane is then visited; a
  // process without box planes relies on this.
  if (last >= first && (first < 1 || last > nz)) fftx_error(routine, "wrong plane range", 1);
  const long need = static_cast<long>(ldx) * ldy * nz;
  if (static_cast<long>(f.size()) < need)
    fftx_error(routine, "array too small", static_cast<int>(need - static_cast<long>(f.size())));
}

// Backward in-place 1-D plans by length, made once and kept for the run: the slots of cft_b
// share them, so boxes of one shape never plan again whatever their local plane counts.
fftw2_plan kept_plan(int n) {
  // The list gains one entry per distinct length and is searched linearly. A plan that could not
  // be made is not stored, so the next request for that length tries and warns again.
  static std::vector<std::pair<int, fftw2_plan>> plans;
  for (const auto& [len, plan] : plans)
    if (len == n) return plan;
  fftw2_plan plan = nullptr;
  create_plan_1d(plan, n, 1);
  if (plan) plans.emplace_back(n, plan);
  return plan;
}

void box_transform(std::complex<double>* f, fftw2_plan pz, fftw2_plan px, fftw2_plan py, int nx,
                   int ny, int ldx, int ldy, int first, int last) {
  const int plane = ldx * ldy;
  // Every x-y position of the box, padding included: each process needs all of z.
  fftw_inplace_drv_1d(pz, plane, f, plane, 1);
  // Planes count from 1, so k = 1 starts at offset 0. The y step does only the nx real columns and
  // the x step only the ny real rows, which leaves padding with just the z result.
  for (long k = first; k <= last; ++k) {
    std::complex<double>* p = f + (k - 1) * plane;
    fftw_inplace_drv_1d(py, nx, p, ldx, 1);
    fftw_inplace_drv_1d(px, ny, p, 1, ldx);
  }
}

}  // namespace

void cft_b(std::span<std::complex<double>> f, int nx, int ny, int nz, int ldx, int ldy, int ldz,
           int first, int last, int sign) {
  (void)ldz;
  if (sign < 0) fftx_error("cft_b", "not implemented", -sign);
  check_box(f, nx, ny, nz, ldx, ldy, first, last, "cft_b");

  auto& c = cft_b_plans;
  // ldx and ldy need no place in the key, because FFTW 2 takes stride and distance at execution.
  // The last entry is a count of planes, so ranges 1-4 and 3-6 share a slot.
  const std::array<int, 4> key = {nx, ny, nz, last - first + 1};
  int s = -1;
  for (int i = 0; i < 3 && s < 0; ++i)
    if (c.keys[i] == key) s = i;
  if (s < 0) {
    s = c.next - 1;
    // The old handles are overwritten, not destroyed: kept_plan still holds them and other slots
    // may use them.
    c.z[s] = kept_plan(nz);
    c.x[s] = kept_plan(nx);
    c.y[s] = kept_plan(ny);
    c.keys[s] = key;
    c.next = c.next % 3 + 1;
  }
  box_transform(f.data(), c.z[s], c.x[s], c.y[s], nx, ny, ldx, ldy, first, last);
}

// Each plan is tested by itself, so a later call makes only those still null. Calling again with
// other lengths leaves existing plans and their recorded lengths as they are.
void cft_b_omp_init(int nx, int ny, int nz) {
  auto& p = cft_b_omp_plans;
  if (!p.z) {
    create_plan_1d(p.z, nz, 1);
    p.nz = nz;
  }
  if (!p.x) {
    create_plan_1d(p.x, nx, 1);
    p.nx = nx;
  }
  if (!p.y) {
    create_plan_1d(p.y, ny, 1);
    p.ny = ny;
  }
}

void cft_b_omp(std::span<std::complex<double>> f, int nx, int ny, int nz, int ldx, int ldy, int ldz,
               int first, int last, int sign) {
  (void)ldz;
  const auto& p = cft_b_omp_plans;
  if (sign < 0) fftx_error("cft_b_omp", "forward transform not implemented", 1);
  if (!p.z || !p.x || !p.y) fftx_error("cft_b_omp", "plan not initialized", 1);
  // The set belongs to one box shape; a box of other lengths would otherwise be transformed with
  // plans of the wrong length.
  if (p.nx != nx || p.ny != ny || p.nz != nz)
    fftx_error("cft_b_omp", "dimensions are inconsistent with the existing plan", 1);
  check_box(f, nx, ny, nz, ldx, ldy, first, last, "cft_b_omp");
  box_transform(f.data(), p.z, p.x, p.y, nx, ny, ldx, ldy, first, last);
}

}  // namespace sorvane::fft_smallbox
