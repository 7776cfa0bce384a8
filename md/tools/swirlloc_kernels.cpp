/*
 * Kernels for localising a block of m states by a real rotation u, starting from one m by m
 * complex overlap matrix per direction w. rotate_overlaps carries the overlaps into the rotated
 * basis, and loc_sum, loc_gradient, spreads and centres read that result. The antisymmetric
 * gradient goes through decompose and apply_rotation, which update u in place, so the rotated
 * overlaps are out of date until rotate_overlaps runs again. Matrices are column-major, with the
 * direction as the fastest index of the overlaps. Callers own the arrays, and no state is kept
 * here between calls.
 */
#include "md/tools/swirlloc_kernels.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "linalg/lapack_aux.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::swirlloc {

namespace {

constexpr double tpi = 2.0 * std::numbers::pi;

// Widens before multiplying: m = 50000 gives 2.5e9 elements, more than a 32-bit int holds.
std::size_t sq(int m) { return static_cast<std::size_t>(m) * static_cast<std::size_t>(m); }

void check_block(const char* routine, int ndir, int m, std::size_t n_o, std::size_t n_u) {
  // The sign tests must come first, since a negative count cast to size_t would wrap and spoil the
  // size comparisons.
  if (ndir < 0 || m < 0 || n_o < static_cast<std::size_t>(ndir) * sq(m) || n_u < sq(m))
    errore(routine, "block sizes and arrays do not agree", 1);
}

// The diagonal element (w, i, i) of a direction-fastest array.
cplx diag(std::span<const cplx> rotated_overlap, int ndir, int m, int w, int i) {
  // With ndir = 6 and m = 4, element (w = 2, i = 3) lies at 2 + 6 (3 + 4 * 3) = 92.
  return rotated_overlap[w +
                         static_cast<std::size_t>(ndir) * (i + static_cast<std::size_t>(m) * i)];
}

}  // namespace

// Row w of wfg holds the coefficients of b1, b2 and b3.
vec3 directions::g(int w) const {
  vec3 r{};
  for (int k = 0; k < 3; ++k) r[k] = wfg[w][0] * b1[k] + wfg[w][1] * b2[k] + wfg[w][2] * b3[k];
  return r;
}

// Forms U^T O U for each direction. Direction w is read in full before its own slots are written
// and no other slots are touched, so o and rotated_overlap may be the same array.
void rotate_overlaps(int ndir, int m, std::span<const cplx> o, std::span<const double> u,
                     std::span<cplx> rotated_overlap) {
  check_block("rotate_overlaps", ndir, m, o.size(), u.size());
  if (rotated_overlap.size() < static_cast<std::size_t>(ndir) * sq(m))
    errore("rotate_overlaps", "rotated overlaps smaller than the block", 1);
  if (m == 0) return;
  std::vector<cplx> uc(sq(m)), b(sq(m)), t(sq(m));
  // zgemm takes complex operands only. As u is real, the plain transpose below equals the
  // conjugate one.
  for (std::size_t k = 0; k < sq(m); ++k) uc[k] = u[k];
  const cplx one = 1.0, zero = 0.0;
  for (int w = 0; w < ndir; ++w) {
    // Gathers the strided elements of one direction into a contiguous matrix for BLAS. The first
    // product goes to t because an output may not overlap an input; b is then free to take the
    // second.
    for (std::size_t k = 0; k < sq(m); ++k) b[k] = o[w + ndir * k];
    cblas_zgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, m, m, &one, uc.data(), m, b.data(), m,
                &zero, t.data(), m);
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, m, m, &one, t.data(), m, uc.data(), m,
                &zero, b.data(), m);
    for (std::size_t k = 0; k < sq(m); ++k) rotated_overlap[w + ndir * k] = b[k];
  }
}

double loc_sum(int m, std::span<const cplx> rotated_overlap, std::span<const double> weight) {
  const int ndir = static_cast<int>(weight.size());
  if (m > 0 && rotated_overlap.size() < static_cast<std::size_t>(ndir) * sq(m))
    errore("loc_sum", "rotated overlaps smaller than the block", 1);
  double f = 0.0;
  for (int w = 0; w < ndir; ++w)
    for (int i = 0; i < m; ++i) f += std::norm(diag(rotated_overlap, ndir, m, w, i));
  return f;
}

void loc_gradient(int m, std::span<const cplx> rotated_overlap, std::span<const double> weight,
                  std::span<double> grad) {
  const std::size_t ndir = weight.size();
  if (grad.size() < sq(m) || (m > 0 && rotated_overlap.size() < ndir * sq(m)))
    errore("loc_gradient", "block sizes and arrays do not agree", 1);
  auto el = [&](std::size_t w, int i, int j) {
    return rotated_overlap[w + ndir * (i + static_cast<std::size_t>(m) * j)];
  };
  for (int j = 0; j < m; ++j) {
    grad[j + static_cast<std::size_t>(m) * j] = 0.0;
    for (int i = 0; i < j; ++i) {
      double s = 0.0;
      for (std::size_t w = 0; w < ndir; ++w)
        s += weight[w] *
             std::real(std::conj(el(w, i, i) - el(w, j, j)) * (el(w, i, j) + el(w, j, i)));
      grad[i + static_cast<std::size_t>(m) * j] = s;
      grad[j + static_cast<std::size_t>(m) * i] = -s;
    }
  }
}

// Returns the LAPACK info, 0 on success. Only the upper triangle of a is read, so its antisymmetry
// is assumed and not checked.
int decompose(int m, std::span<const double> a, rotation_generator& gen) {
  if (m < 0 || a.size() < sq(m)) errore("decompose", "generator smaller than the block", 1);
  gen.m = m;
  gen.lambda.assign(m, 0.0);
  gen.z.assign(sq(m), cplx{});
  if (m == 0) return 0;
  // H = i A, Hermitian for a real antisymmetric A, in packed upper storage: element (i, j),
  // i <= j (from 1), at position i + j (j - 1) / 2.
  std::vector<cplx> packed(static_cast<std::size_t>(m) * (m + 1) / 2);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i <= j; ++i)
      packed[i + static_cast<std::size_t>(j) * (j + 1) / 2] =
          cplx(0.0, a[i + m * static_cast<std::size_t>(j)]);
  std::vector<cplx> work(std::max(1, 2 * m - 1));
  std::vector<double> rwork(std::max(1, 3 * m - 2));
  return lapack::zhpev('V', 'U', m, packed.data(), gen.lambda.data(), gen.z.data(), m, work.data(),
                       rwork.data());
}

// Multiplies u from the right by exp(i t H) = exp(-t A), built as Z exp(i t lambda) Z^H. For m = 2
// with A_12 = 1 the factor has rows (cos t, -sin t) and (sin t, cos t). One generator serves many
// t, but calls accumulate in u, so independent trial steps each need a fresh copy of it.
void apply_rotation(const rotation_generator& gen, double t, std::span<double> u) {
  const int m = gen.m;
  if (u.size() < sq(m)) errore("apply_rotation", "rotation smaller than the block", 1);
  if (m == 0) return;
  std::vector<cplx> p(sq(m)), rc(sq(m));
  for (int k = 0; k < m; ++k) {
    const cplx e = std::exp(cplx(0.0, t * gen.lambda[k]));
    for (int i = 0; i < m; ++i)
      p[i + static_cast<std::size_t>(m) * k] = gen.z[i + static_cast<std::size_t>(m) * k] * e;
  }
  const cplx one = 1.0, zero = 0.0;
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, m, m, m, &one, p.data(), m, gen.z.data(),
              m, &zero, rc.data(), m);
  std::vector<double> r(sq(m)), un(sq(m));
  // A real antisymmetric A has a real exponential, so the imaginary parts dropped here are only
  // rounding.
  for (std::size_t k = 0; k < sq(m); ++k) r[k] = rc[k].real();
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, m, m, 1.0, u.data(), m, r.data(), m,
              0.0, un.data(), m);
  for (std::size_t k = 0; k < sq(m); ++k) u[k] = un[k];
}

int rotate_by(int m, std::span<const double> a, double t, std::span<double> u) {
  rotation_generator gen;
  const int info = decompose(m, a, gen);
  // When the diagonalisation fails, u stays as it was and the caller learns of it only through
  // info.
  if (info == 0) apply_rotation(gen, t, u);
  return info;
}

std::vector<double> spreads(int m, std::span<const cplx> rotated_overlap, const directions& d) {
  const int ndir = d.ndir();
  if (m > 0 && rotated_overlap.size() < static_cast<std::size_t>(ndir) * sq(m))
    errore("spreads", "rotated overlaps smaller than the block", 1);
  // Turns phases in units of 2 pi / alat into lengths in angstrom; its square scales the spread. A
  // diagonal of modulus 1 adds nothing, while |O|^2 = 0.9 at weight 1 adds 0.1 s^2.
  const double s = d.alat * bohr_radius_angs / tpi;
  std::vector<double> r(m, 0.0);
  for (int i = 0; i < m; ++i) {
    double sum = 0.0;
    for (int w = 0; w < ndir; ++w)
      sum += d.weight[w] * (1.0 - std::norm(diag(rotated_overlap, ndir, m, w, i)));
    r[i] = s * s * sum;
  }
  return r;
}

std::vector<vec3> centres(int m, std::span<const cplx> rotated_overlap, const directions& d) {
  const int ndir = d.ndir();
  if (m > 0 && rotated_overlap.size() < static_cast<std::size_t>(ndir) * sq(m))
    errore("centres", "rotated overlaps smaller than the block", 1);
  std::vector<vec3> r(m, vec3{});
  std::vector<double> theta(ndir);
  for (int i = 0; i < m; ++i) {
    vec3 c{};
    for (int w = 0; w < ndir; ++w) {
      const cplx z = diag(rotated_overlap, ndir, m, w, i);
      // A zero imaginary part counts as +0: a negative real axis gives the phase +pi whatever
      // the sign of the zero.
      const cplx zn(z.real(), z.imag() == 0.0 ? 0.0 : z.imag());
      // The phase in turns, from -1/2 up to but not including 1/2: z = i gives -0.25 and z = -1
      // gives -0.5. Whole turns are lost in the logarithm.
      theta[w] = -std::log(zn).imag() / tpi;
      const vec3 g = d.g(w);
      for (int k = 0; k < 3; ++k) c[k] += d.weight[w] * theta[w] * g[k];
    }
    vec3 x = c;
    for (int w = 0; w < ndir; ++w) {
      const vec3 g = d.g(w);
      const double sw = c[0] * g[0] + c[1] * g[1] + c[2] * g[2] - theta[w];
      for (int k = 0; k < 3; ++k) x[k] += d.weight[w] * sw * g[k];
    }
    // x is in units of alat; the centres leave here in the unit of alat, and write_centres
    // converts them to angstrom.
    for (int k = 0; k < 3; ++k) r[i][k] = d.alat * x[k];
  }
  return r;
}

// The values are printed as given, since spreads already returns angstrom^2. A negative unit51
// suppresses the average.
void write_spreads(int unit24, int unit51, std::span<const double> wf_spread) {
  listio::writel(unit24, "spread: (unit \\AA^2)");
  double sum = 0.0;
  for (double s : wf_spread) {
    edit::writef(unit24, "(f10.7)", s);
    sum += s;
  }
  // An empty block averages 0/0: its line shows NaN.
  if (unit51 >= 0) edit::writef(unit51, "(f10.7)", sum / static_cast<double>(wf_spread.size()));
}

void write_centres(int unit26, std::span<const vec3> wf_centre) {
  for (const vec3& c : wf_centre)
    edit::writef(unit26, "(3f11.6)", c[0] * bohr_radius_angs, c[1] * bohr_radius_angs,
                 c[2] * bohr_radius_angs);
}

}  // namespace sorvane::swirlloc
