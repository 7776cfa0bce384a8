/*
 * Does the algebra on exciton amplitudes: scalar products, projections, random starts, transforms
 * to and from the real-space grid, and files. An amplitude has one column of plane-wave
 * coefficients per valence state, and each process holds its own share of the rows. Since the
 * functions are real, only half of the G vectors are stored: products take twice the real part,
 * correct the G = 0 term where it is held, and then sum over processes. Routines with such sums
 * must therefore be entered by all processes with the same column count, even by one without plane
 * waves.
 */
#include "gw/excitor/bse_amplitude.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>

#include "gw/excitor/bse_grid_columns.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "numeric/gvect.hpp"
#include "numeric/random_numbers.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::bse {

namespace {

// The real view of column v of a: 2 npw doubles.
const double* reals(const farray<cplx, 2>& a, int v) {
  // The stride is the allocated row count, which is 1 when npw is 0. With 1000 rows, column 3
  // starts at double 4000.
  return reinterpret_cast<const double*>(a.data()) + 2L * a.extent(1) * (v - 1);
}
double* reals(farray<cplx, 2>& a, int v) {
  return reinterpret_cast<double*>(a.data()) + 2L * a.extent(1) * (v - 1);
}

// x rounded to single precision, out of line: GCC 12 at -O2 drops the rounding of two such
// values that it packs into one complex store.
[[gnu::noinline]] double single(double x) { return static_cast<float>(x); }

// The index of the first nonzero G counts from 1, so 2 means that this process stores G = 0 in row
// 1.
bool holds_g0() { return gvect::first_nonzero_g == 2; }

// The G = 0 term of 2 Re conj(x) y counted once too often.
double g0_term(cplx x, cplx y) { return x.real() * y.real() + x.imag() * y.imag(); }

void check_label(const char* routine, int label) {
  if (label < 0 || label > 99999)
    errore(routine,
           "exciton label " + std::to_string(label) + " does not fit five digits (0..99999)", 1);
}

// Pads with zeros, 42 to "00042", but does not cut a longer number; check_label keeps labels
// within the width.
std::string five_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", n);
  return buf;
}

}  // namespace

// Releases the array only: the counts, the label and the energy keep their old values.
void initialize_exc(exc& x) { x.a.deallocate(); }
void initialize_exc_r(exc_r& x) { x.amp_r.deallocate(); }
void initialize_spectrum(spectrum& s) {
  s.ene.deallocate();
  s.a.deallocate();
}
void free_memory_exc_a(exc& x) { x.a.deallocate(); }
void free_memory_exc_a_r(exc_r& x) { x.amp_r.deallocate(); }
void free_memory_spectrum(spectrum& s) {
  s.ene.deallocate();
  s.a.deallocate();
}

// At least one row and column are allocated, so a process without plane waves still has a valid
// array; loops must run to npw, not to the extent. The energy is not set.
void allocate_exc(exc& x, int npw, int n_val, int label) {
  x.npw = npw;
  x.n_val = n_val;
  x.label = label;
  x.a = farray<cplx, 2>(std::max(npw, 1), std::max(n_val, 1));
  x.a.fill(cplx{});
}

// x and y must agree in npw and n_val. The product of 2 npw doubles is the real part of the sum of
// conj(x) y. For x = y with 3 at G = 0 and 1 + 2i at one other G it gives 14; doubled 28, less 9,
// the result is 19 = 9 + 2 * 5.
void sproduct_exc(const exc& x, const exc& y, double& s) {
  start_clock("sproduct_exc");
  s = 0.0;
  for (int v = 1; v <= x.n_val; ++v) {
    if (x.npw > 0) s += 2.0 * cblas_ddot(2 * x.npw, reals(x.a, v), 1, reals(y.a, v), 1);
    if (holds_g0() && x.npw > 0) {
      // The G = 0 correction as Re x Re y - Im x Im y (the two agree for the real G = 0
      // coefficients that every amplitude carries).
      const cplx x0 = x.a(1, v), y0 = y.a(1, v);
      s -= x0.real() * y0.real() - x0.imag() * y0.imag();
    }
  }
  mp::mp_sum(s, gw_run::world());
  stop_clock("sproduct_exc");
}

void normalize_exc(exc& x) {
  start_clock("normalize_exc");
  double s = 0.0;
  sproduct_exc(x, x, s);
  // A zero amplitude has no direction: dividing would spread NaN through every later step.
  if (s == 0.0) errore("normalize_exc", "an amplitude of norm 0 cannot be normalized", 1);
  const double f = 1.0 / std::sqrt(s);
  for (int v = 1; v <= x.n_val; ++v)
    for (int g = 1; g <= x.npw; ++g) x.a(g, v) *= f;
  stop_clock("normalize_exc");
}

// Removes from x its components along the first n - 1 excitons; n = 1 leaves x unchanged. This is
// exact only if those excitons are orthonormal. The result is not normalized.
void pout_operator_exc(exc& x, int n) {
  start_clock("pout_operator_exc");
  if (n - 1 > static_cast<int>(bse_spectrum.size()))
    errore("pout_operator_exc",
           "only " + std::to_string(bse_spectrum.size()) + " excitons are held, not " +
               std::to_string(n - 1),
           1);
  std::vector<double> p(std::max(n - 1, 0));
  // All overlaps are taken before x changes, so they refer to the amplitude as passed in.
  for (int i = 1; i <= n - 1; ++i) sproduct_exc(x, bse_spectrum[i - 1], p[i - 1]);
  for (int i = 1; i <= n - 1; ++i)
    for (int v = 1; v <= x.n_val; ++v)
      for (int g = 1; g <= x.npw; ++g) x.a(g, v) -= p[i - 1] * bse_spectrum[i - 1].a(g, v);
  stop_clock("pout_operator_exc");
}

// Subtracts from each column its projection on the valence states of spin s, with the overlaps p
// formed first and then expanded in the same states.
void pc_operator_exc(exc& x, const v_state& v, int s) {
  start_clock("pc_operator_exc");
  const int nv = v.n_val[s - 1], npw = x.npw;
  const int nvmax = v.pw_coeffs.extent(2), ldv = static_cast<int>(v.pw_coeffs.extent(1));
  // Skips the blocks of the lower spins: with ldv = 1000, nvmax = 4 and s = 2 the offset is 8000
  // doubles.
  const double* vr = reinterpret_cast<const double*>(v.pw_coeffs.data()) +
                     2L * ldv * static_cast<long>(nvmax) * (s - 1);
  std::vector<double> p(std::max(nv, 1));
  for (int c = 1; c <= x.n_val; ++c) {
    // A process without plane waves skips the matrix product but still joins the sum, so its
    // overlaps must be zero, not those of the last column.
    std::fill(p.begin(), p.end(), 0.0);
    if (npw > 0 && nv > 0)
      cblas_dgemv(CblasColMajor, CblasTrans, 2 * npw, nv, 2.0, vr, 2 * ldv, reals(x.a, c), 1, 0.0,
                  p.data(), 1);
    if (v.gstart == 2 && npw > 0)
      for (int j = 1; j <= nv; ++j) p[j - 1] -= g0_term(v.pw_coeffs(1, j, s), x.a(1, c));
    mp::mp_sum(p, gw_run::world());
    if (npw > 0 && nv > 0)
      cblas_dgemv(CblasColMajor, CblasNoTrans, 2 * npw, nv, -1.0, vr, 2 * ldv, p.data(), 1, 1.0,
                  reals(x.a, c), 1);
  }
  stop_clock("pc_operator_exc");
}

// Takes the overlaps of x with the states c1 and expands them in the states c2, so y is the sum
// over j of c2_j <c1_j|x>. c2 needs at least as many states as c1, and y must already be allocated
// for x's rows and columns; its counts are not set here.
void poutcstate_exc(const exc& x, exc& y, const c_state& c1, const c_state& c2) {
  start_clock("poutcstate_exc");
  const int nc = c1.n_cond, npw = x.npw;
  const int ld1 = static_cast<int>(c1.pw_coeffs.extent(1));
  const int ld2 = static_cast<int>(c2.pw_coeffs.extent(1));
  const double* r1 = reinterpret_cast<const double*>(c1.pw_coeffs.data());
  const double* r2 = reinterpret_cast<const double*>(c2.pw_coeffs.data());
  std::vector<double> p(std::max(nc, 1));
  for (int c = 1; c <= x.n_val; ++c) {
    std::fill(p.begin(), p.end(), 0.0);
    if (npw > 0 && nc > 0)
      cblas_dgemv(CblasColMajor, CblasTrans, 2 * npw, nc, 2.0, r1, 2 * ld1, reals(x.a, c), 1, 0.0,
                  p.data(), 1);
    if (c1.gstart == 2 && npw > 0)
      for (int j = 1; j <= nc; ++j) p[j - 1] -= g0_term(c1.pw_coeffs(1, j), x.a(1, c));
    mp::mp_sum(p, gw_run::world());
    double* out = reals(y.a, c);
    // Leaves a zero column when there are no conduction states and the product below is skipped.
    std::fill(out, out + 2L * npw, 0.0);
    if (npw > 0 && nc > 0)
      cblas_dgemv(CblasColMajor, CblasNoTrans, 2 * npw, nc, 1.0, r2, 2 * ld2, p.data(), 1, 0.0, out,
                  1);
  }
  stop_clock("poutcstate_exc");
}

void random_exc(exc& x) {
  for (int v = 1; v <= x.n_val; ++v) {
    for (int g = 1; g <= x.npw; ++g) {
      // Two statements fix the order of the draws, real part first; as arguments of one call their
      // order would be unspecified.
      const double re = single(random_numbers::randy());
      const double im = single(random_numbers::randy());
      x.a(g, v) = cplx(re, im);
    }
    // A real function has a real G = 0 coefficient, and sproduct_exc relies on it.
    if (holds_g0() && x.npw > 0) x.a(1, v) = cplx(x.a(1, v).real(), 0.0);
  }
}

void c_times_exc(exc& x, fview<const double, 1> c) {
  start_clock("c_times_exc");
  for (int v = 1; v <= x.n_val; ++v) {
    // The factor is rounded to single precision first, so 0.1 multiplies as about 0.1000000015.
    const double f = single(c(v));
    for (int g = 1; g <= x.npw; ++g) x.a(g, v) *= f;
  }
  stop_clock("c_times_exc");
}

void fft_a_exc(const exc& x, fft_custom::fft_cus& fc, exc_r& x_r) {
  start_clock("fft_a_exc");
  x_r.n_r_local = fc.nlocal;
  x_r.n_val = x.n_val;
  x_r.label = x.label;
  x_r.amp_r = farray<double, 2>(std::max(fc.nlocal, 1), std::max(x.n_val, 1));
  x_r.amp_r.fill(0.0);
  // t holds the columns in the plane-wave layout of fc, between the run's layout and the grid. The
  // energy of x is not carried over to x_r.
  farray<cplx, 2> t(std::max(fc.npw_custom, 1), std::max(x.n_val, 1));
  t.fill(cplx{});
  run_to_grid(fc, x.n_val, x.a.view(), t.view());
  columns_to_real(fc, x.n_val, t.view(), x_r.amp_r.view());
  stop_clock("fft_a_exc");
}

void fftback_a_exc(const exc_r& x_r, fft_custom::fft_cus& fc, exc& x) {
  start_clock("fftback_a_exc");
  // The caller sets x.npw and allocates the array, for instance with allocate_exc; only
  // coefficients are filled here.
  if (!x.a.allocated() || x.a.extent(2) < x_r.n_val || x.a.extent(1) < std::max(x.npw, 1))
    errore("fftback_a_exc", "the amplitude's array is not allocated for the columns", 1);
  farray<cplx, 2> t(std::max(fc.npw_custom, 1), std::max(x_r.n_val, 1));
  t.fill(cplx{});
  real_to_columns(fc, x_r.n_val, x_r.amp_r.view(), t.view());
  grid_to_run(fc, x_r.n_val, t.view(), x.a.view());
  stop_clock("fftback_a_exc");
}

// Each process has its own file: label 3 on rank 0 ends in "-exc_a.00003.00000". Reading back
// therefore needs the same distribution of plane waves over ranks.
std::string exc_file_name(int label) {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + "-exc_a." + five_digits(label) + "." +
         five_digits(gw_run::my_rank());
}

void write_exc(const exc& x) {
  constexpr const char* routine = "write_exc";
  check_label(routine, x.label);
  const std::string name = exc_file_name(x.label);
  const int unit = find_free_unit();
  int ios = wannier_gw::open_unformatted(unit, name, "unknown");
  if (ios) errore(routine, "cannot open \"" + name + "\": " + file_units::iostat_message(ios), 1);
  // Cuts an existing file at its start, so no records of a longer earlier amplitude remain behind
  // the new ones.
  file_units::rewind(unit);
  file_units::endfile(unit);
  // Fixed 4-byte integers match the record lengths that read_exc expects, in the order label, npw,
  // n_val, energy, columns.
  const std::int32_t label = x.label, npw = x.npw, n_val = x.n_val;
  ios = file_units::write_items(unit, label);
  if (!ios) ios = file_units::write_items(unit, npw);
  if (!ios) ios = file_units::write_items(unit, n_val);
  if (!ios) ios = file_units::write_items(unit, x.ene);
  for (int v = 1; v <= x.n_val && !ios; ++v)
    ios = file_units::write_items(
        unit, std::span<const cplx>(x.a.data() + x.a.extent(1) * (v - 1), x.npw));
  // The unit is closed before a write error is reported; the first failure skips the remaining
  // records.
  file_units::close(unit);
  if (ios) errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(ios), 1);
}

void read_exc(int label, exc& x) {
  constexpr const char* routine = "read_exc";
  check_label(routine, label);
  free_memory_exc_a(x);
  wannier_gw::record_reader f(exc_file_name(label), routine);
  // A longer record gives its leading values; records after the columns are not read.
  f.extra_ok = true;
  std::int32_t lab = 0, npw = 0, n_val = 0;
  f.read(lab, 4);
  f.read(npw, 4);
  f.read(n_val, 4);
  f.read(x.ene, 8);
  // The counts come from the file and size the array below, so they are checked first.
  if (npw < 0 || n_val < 0)
    errore(
        routine,
        "\"" + f.path + "\": negative counts " + std::to_string(npw) + ", " + std::to_string(n_val),
        1);
  x.label = lab;
  x.npw = npw;
  x.n_val = n_val;
  x.a = farray<cplx, 2>(std::max<int>(npw, 1), std::max<int>(n_val, 1));
  x.a.fill(cplx{});
  for (int v = 1; v <= n_val; ++v) {
    std::span<cplx> col(x.a.data() + x.a.extent(1) * (v - 1), npw);
    // A complex coefficient takes 16 bytes, so npw = 1000 needs a record of at least 16000.
    f.read(col, 16L * npw);
  }
}

}  // namespace sorvane::bse
