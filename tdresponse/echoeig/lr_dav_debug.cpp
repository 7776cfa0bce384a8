/*
 * Recomputes properties the Davidson solver relies on and prints the outcome: orthonormal basis
 * vectors, a symmetric projected matrix, real-space orbitals that match the plane-wave ones, and
 * the overlap of a vector with the basis or the occupied bands. Only check looks at dav_debug; the
 * other routines do their work whenever they are called. check_orth leaves its products in
 * inner_matrix, and check_hermitian overwrites M_C and vecwork, so the place of such a call
 * matters to code that reads them later.
 */
#include "tdresponse/echoeig/lr_dav_debug.hpp"

#include <algorithm>
#include <complex>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "tdresponse/echoeig/lr_dav_variables.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_dot.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace ds = lr_dav_state;
using cplx = std::complex<double>;

void say(std::string_view format, const auto&... args) {
  if (io_roles.run_io) edit::writef(io_roles.out_unit, format, args...);
}

fview<const cplx, 3> ccol(farray<cplx, 4>& a, int k) {
  const auto& e = a.shape().ext;
  return fview<const cplx, 3>(&a(1, 1, 1, k), e[0], e[1], e[2]);
}

// Prints every row but at most the first 10 columns, so 25 basis vectors give 25 lines of 10
// numbers; element takes 1-based indices.
template <class F>
void print_matrix(const char* heading, F element) {
  say("(7x,a)", heading);
  const int n = ds::num_basis, m = std::min(ds::num_basis, 10);
  for (int i = 1; i <= n; ++i) {
    std::string line(7, ' ');
    for (int j = 1; j <= m; ++j) line += edit::sformat("(f15.8)", element(i, j));
    say("(a)", line);
  }
}

}  // namespace

void check(std::string_view name) {
  if (!ls::dav_debug) return;
  say("(/,5x,a)", "You are checking some information for debugging");
  if (name == "M_C")
    print_matrix("Matrix C is:", [](int i, int j) { return ds::M_C(i, j).real(); });
  else if (name == "M_D")
    print_matrix("Matrix D is:", [](int i, int j) { return ds::M_D(i, j).real(); });
  else if (name == "M")
    print_matrix("Matrix DC is:", [](int i, int j) { return ds::M(i, j).real(); });
  else if (name == "right_M")
    print_matrix("Matrix right_M is:", [](int i, int j) { return ds::right_M(i, j); });
  else if (name == "left_M")
    print_matrix("Matrix left_M is:", [](int i, int j) { return ds::left_M(i, j); });
  else if (name == "inner_matrix")
    print_matrix("Inner_matrix is:", [](int i, int j) { return ds::inner_matrix(i, j); });
}

void check_orth() {
  const int n = ds::num_basis;
  double sum = 0.0;
  const bool keeps_s = lr_allocated(ds::svec_b);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const cplx p = keeps_s ? lr_dot(ccol(ds::svec_b, i), ccol(ds::vec_b, j))
                             : lr_us::lr_dot_us(ccol(ds::vec_b, i), ccol(ds::vec_b, j));
      ds::inner_matrix(i, j) = p.real();
      // d is the squared deviation from the identity matrix, so the limit 1e-9 means a deviation
      // of about 3.2e-5: an off-diagonal product of 1e-4 gives 1e-8 and is reported, 1e-5 gives
      // 1e-10 and is not.
      const double d = i == j ? (p.real() - 1.0) * (p.real() - 1.0) : p.real() * p.real();
      sum += d;
      if (d > 1e-9 && io_roles.run_io)
        listio::writel(io_roles.out_unit, "Warning, the inner product between ", i, " and ", j,
                       " is : ", d);
    }
  say("(/,5x,a,5x,e20.12)",
      "The error of the orthonalization of the basis is:", sum / (double(n) * n));
  check("inner_matrix");
}

void check_hermitian() {
  const int n = ds::num_basis;
  auto& work = ds::vecwork;
  const auto& e = work.shape().ext;
  // Element (j, i) of M_C becomes the product of basis vector j with the image of basis vector i.
  // All j are done before the next i because the image lives in the shared buffer, which is
  // reused.
  for (int i = 1; i <= n; ++i) {
    lr_apply_liouvillian(ccol(ds::vec_b, i), work.view(), true);
    const fview<const cplx, 3> image(work.data(), e[0], e[1], e[2]);
    for (int j = 1; j <= n; ++j) ds::M_C(j, i) = lr_us::lr_dot_us(ccol(ds::vec_b, j), image);
  }
  double largest = 0.0;
  // Starting at (1, 1) keeps the final report valid for a basis of one vector, when the loop below
  // has no pairs.
  int ii = 1, jj = 1;
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      const double d = std::abs(ds::M_C(j, i).real() - ds::M_C(i, j).real());
      if (io_roles.run_io) listio::writel(io_roles.out_unit, d, ds::M_C(j, i), ds::M_C(i, j));
      if (d > largest) largest = d, ii = i, jj = j;
    }
  if (io_roles.run_io) {
    listio::writel(io_roles.out_unit, "Max|C(i,j)-C(j,i)|=", largest);
    listio::writel(io_roles.out_unit, "i,j=", ii, jj);
    listio::writel(io_roles.out_unit, "C(i,j);C(j,i)", ds::M_C(ii, jj), ds::M_C(jj, ii));
  }
}

void check_revc0() {
  const auto& s = fft_base::dffts;
  const int nbnd = band_set::nbnd;
  const long npwx = ls::evc0.shape().ext[0];
  const long points = long(s.nr1x) * s.nr2x * s.my_npp;
  const double whole = double(s.nr1) * s.nr2 * s.nr3;
  auto& psic = wavefunctions_module::psic;
  // psic is shared, so it is released at the end only if it was allocated here. Its size covers
  // the larger of the two grids.
  const bool had_psic = psic.allocated();
  if (!had_psic) psic.allocate(std::max({fft_base::dfft_dense.nnr, s.nnr, 1}));
  const fview<const cplx, 2> orbitals(&ls::evc0(1, 1, 1), npwx, nbnd);
  for (int b = 1; b <= nbnd; ++b) {
    psic = cplx{};
    realus::invfft_orbital_gamma(orbitals, b, b, false);
    // Bands are stored two to a column: an odd band in the real part, its partner in the
    // imaginary part of the same column.
    const int column = b % 2 == 1 ? b : b - 1;
    // Multiplies the fresh transform by the stored orbital over the local points and divides by
    // the point count of the whole grid; mp_sum then adds the other processes' shares. If the two
    // agree, the result is the mean square of band b over the grid.
    double sum = 0.0;
    for (long r = 1; r <= points; ++r) {
      const cplx stored = ls::revc0(r, column, 1);
      sum += psic(r).real() * (b % 2 == 1 ? stored.real() : stored.imag());
    }
    sum /= whole;
    mp::mp_sum(sum, mp_bands::bgrp_comm);
    if (io_roles.run_io) listio::writel(io_roles.out_unit, sum);
  }
  if (!had_psic) psic.deallocate();
}

void check_overlap_basis(fview<const cplx, 3> x) {
  double sum = 0.0;
  for (int i = 1; i <= ds::num_basis; ++i) {
    const double p = lr_dot(x, ccol(ds::vec_b, i)).real();
    // Squaring keeps products of opposite sign from cancelling, so the sum is zero only if the
    // real part of every product vanishes.
    sum += p * p;
  }
  say("(a,5x,e20.12)", "!!!! the tot overlap of the residue with the basis space is:", sum);
}

void check_overlap(fview<const cplx, 3> x) {
  const auto& e = x.shape().ext;
  const int nbnd = band_set::nbnd;
  farray<cplx, 3> occupied(e[0], e[1], e[2]);
  double sum = 0.0;
  for (int b = 1; b <= nbnd; ++b) {
    // Every band slot v gets the same occupied band b, so one product tests all band vectors of x
    // against b.
    for (int v = 1; v <= e[1]; ++v) std::copy_n(&ls::evc0(1, b, 1), e[0], &occupied(1, v, 1));
    sum += lr_us::lr_dot_us(x, occupied.view()).real();
  }
  say("(a,5x,e20.12)", "!!!! the tot overlap with the occupied space is:", sum);
}

}  // namespace sorvane
