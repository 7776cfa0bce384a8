/*
 * Builds the matrix of the Coulomb interaction between basis vectors, either from the records of
 * the basis file or from vectors in memory. In both routes each process weights its own plane-wave
 * coefficients with a Coulomb factor, forms local real scalar products and sums them over the run.
 * wannier_uterms walks over pairs of record blocks and fills the lower triangle by symmetry, so
 * memory holds two blocks plus the full matrix. v_basis diagonalizes its matrix on the I/O process
 * alone, shares the result by summing against zeros from the others, and overwrites the basis with
 * the rotated vectors. The sums are collective, so every process must reach them in the same order
 * and number.
 */
#include "gw/pola_basis/wannier_uterms.hpp"

#include <cblas.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::wannier_gw {

namespace {

namespace kb = kpoint_basis;
namespace cb = cell_base;

// 4 pi e^2 with e^2 = 2, the Rydberg form of the Coulomb constant.
constexpr double eight_pi = 8.0 * std::numbers::pi;
constexpr double v_basis_upper = 100000.0;  // eigenvalues above it leave the basis too

using gw_run::io_node;
using gw_run::say;
using gw_run::world;

// No separator is put between directory and prefix, so tmp_dir must end with its own.
std::string scratch_name(const std::string& suffix) {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + suffix;
}

void check_write(const std::string& routine, const std::string& name, int ios) {
  if (ios) errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(ios), 1);
}

// std::complex<double> is laid out as two adjacent doubles, so a column of n coefficients reads as
// 2 n reals. Row counts and leading dimensions handed to BLAS with this pointer must therefore be
// doubled.
double* re(cplx* p) { return reinterpret_cast<double*>(p); }

// Records first .. first + count - 1 of the basis file into the columns of block (max_ngm rows);
// a Gamma-only run keeps the G = 0 coefficient real.
void read_block(int unit, int first, int count, farray<cplx, 2>& block) {
  for (int k = 0; k < count; ++k) {
    fview<cplx, 1> column = block.column(k + 1);
    read_basis_record(unit, first + k, column);
    // first_nonzero_g == 2 marks the process whose entry 1 is G = 0; elsewhere entry 1 is an
    // ordinary G vector and keeps its imaginary part.
    if (control_flags::gamma_only && gvect::first_nonzero_g == 2 && max_ngm > 0)
      column(1) = column(1).real();
  }
}

// Eigenpairs of the symmetric n x n matrix a (upper triangle) with eigenvalue in (lower, upper],
// ascending: their number, the values in w and the vectors in z (n x number). LAPACK works on a
// copy with a spare column. Returns LAPACK's status.
int eigenpairs_in_range(int n, const farray<double, 2>& a, double lower, double upper,
                        std::vector<double>& w, std::vector<double>& z, int& found) {
  found = 0;
  w.assign(std::max(n, 1), 0.0);
  // Room for n + 1 columns although at most n are found: n = 3 gives 12 doubles. The sizes must
  // match those the other processes allocate in v_basis.
  z.assign(static_cast<std::size_t>(std::max(n, 1)) * (std::max(n, 1) + 1), 0.0);
  // A cut at or above the upper bound is LAPACK's to refuse.
  if (n < 1) return 0;
  // dsyevr destroys the triangle it reads, so the caller's matrix is passed as a copy.
  std::vector<double> m(static_cast<std::size_t>(n) * (n + 1), 0.0);
  std::copy_n(a.data(), static_cast<std::size_t>(n) * n, m.begin());
  const char jobz = 'V', range = 'V', uplo = 'U';
  // Index bounds are read by LAPACK only for range 'I'; with 'V' the interval (lower, upper]
  // selects.
  const int il = 1, iu = 1;
  const double abstol = 0.0;
  int info = 0, lwork = -1, liwork = -1, iquery = 0;
  double query = 0.0;
  std::vector<int> isuppz(2 * n);
  // With lwork = liwork = -1 this call only reports the best workspace sizes in query and iquery;
  // the second call does the solving.
  LAPACK_dsyevr(&jobz, &range, &uplo, &n, m.data(), &n, &lower, &upper, &il, &iu, &abstol, &found,
                w.data(), z.data(), &n, isuppz.data(), &query, &lwork, &iquery, &liwork, &info);
  if (info != 0) return info;
  lwork = std::max(1, static_cast<int>(query));
  liwork = std::max(1, iquery);
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  LAPACK_dsyevr(&jobz, &range, &uplo, &n, m.data(), &n, &lower, &upper, &il, &iu, &abstol, &found,
                w.data(), z.data(), &n, isuppz.data(), work.data(), &lwork, iwork.data(), &liwork,
                &info);
  // A failed solve may leave a partial count; zero keeps callers from using those columns.
  if (info != 0) found = 0;
  return info;
}

}  // namespace

double truncated_coulomb_factor(double g2) {
  const double r = options.truncation_radius;
  if (g2 > 1e-8)
    return eight_pi / (cb::tpiba2 * g2) * (1.0 - std::cos(std::sqrt(g2) * r * cb::tpiba));
  // The limit of the formula above: 1 - cos x tends to x^2/2 with x = |G| R, so G^2 cancels and 8
  // pi R^2/2 remains. Evaluating the quotient at G = 0 would give 0/0.
  return eight_pi * r * r / 2.0;
}

farray<double, 1> uterms_factor(bool drop_g0, bool use_sqrt) {
  farray<double, 1> fac(std::max(max_ngm, 1));
  fac.fill(0.0);
  if (options.l_truncated_coulomb) {
    for (int j = 1; j <= max_ngm; ++j) fac(j) = truncated_coulomb_factor(gvect::gg(j)) / cb::omega;
  } else {
    // The kernel belongs to the wave plane waves; the basis entries follow the G list.
    for (int ig = 1; ig <= kb::npw; ++ig)
      if (const int j = kb::igk(ig); j >= 1 && j <= max_ngm) fac(j) = vg_q(ig);
  }
  // Entry 1 is G = 0 on one process only, hence the test before clearing it.
  if (drop_g0 && gvect::first_nonzero_g == 2) fac(1) = 0.0;
  if (use_sqrt)
    for (int j = 1; j <= max_ngm; ++j) fac(j) = std::sqrt(fac(j));
  return fac;
}

farray<double, 2> wannier_uterms(int block_size, bool use_sqrt, bool drop_g0, int basis_file_kind,
                                 double e_cut) {
  const std::string routine = "wannier_uterms";
  if (block_size < 1)
    errore(routine, "block_size must be positive, not " + std::to_string(block_size), 1);
  if (basis_file_kind == 0 || basis_file_kind == 1)
    errore(routine,
           std::string("the basis file \"") + (basis_file_kind == 0 ? "wiwjwfc" : "wiwjwfc_on") +
               "\" is not written by this program: only \"wiwjwfc_red\" (kind 2)",
           1);
  const int numw = options.numw_prod;
  if (numw < 0) errore(routine, "numw_prod is negative", 1);
  say("Routine wannier_uterms : start");
  // Counting stops at the first G vector at or above e_cut, which relies on gg ascending along the
  // local list.
  int n_g_cut = 0;
  while (n_g_cut < gvect::ngm && cb::tpiba2 * gvect::gg(n_g_cut + 1) < e_cut) ++n_g_cut;
  // Printed before the limit to max_ngm is applied, so the first number can exceed the count used
  // in the sums.
  say("NGM MAX:", n_g_cut, gvect::ngm);
  // A record holds max_ngm coefficients: nothing beyond them enters the sums.
  n_g_cut = std::min(n_g_cut, max_ngm);

  const int rows = std::max(max_ngm, 1);
  farray<double, 2> coul_mat(std::max(numw, 1), std::max(numw, 1));
  coul_mat.fill(0.0);
  farray<cplx, 2> row_block(rows, block_size), col_block(rows, block_size);
  farray<double, 2> umat(block_size, block_size);
  const farray<double, 1> fac = uterms_factor(drop_g0, use_sqrt);
  const int basis_unit = open_basis_file();

  // Rounded up so that a partial last block counts: numw = 10 with block_size = 4 gives (10 + 3) /
  // 4 = 3 blocks, the third starting at record 9 with ni = min(12, 10) - 9 + 1 = 2 vectors.
  const int nb = numw == 0 ? 0 : (numw + block_size - 1) / block_size;
  for (int bi = 1; bi <= nb; ++bi) {
    const int first_i = (bi - 1) * block_size + 1;
    const int ni = std::min(bi * block_size, numw) - first_i + 1;
    say("uterms iiw", bi);
    read_block(basis_unit, first_i, ni, row_block);
    // Starting at bi visits each pair of blocks once; the mirrored pair is filled by symmetry
    // below.
    for (int bj = bi; bj <= nb; ++bj) {
      const int first_j = (bj - 1) * block_size + 1;
      const int nj = std::min(bj * block_size, numw) - first_j + 1;
      say("uterms jjw", bj);
      // Read again even when bj equals bi, because the weighting below changes col_block in place
      // while row_block must stay unweighted.
      read_block(basis_unit, first_j, nj, col_block);
      for (int k = 1; k <= nj; ++k) {
        for (int g = 1; g <= n_g_cut; ++g) col_block(g, k) *= fac(g);
        // The product below carries a factor 2 for G and -G. G = 0 has no partner, so halving it
        // here makes it count once: 2 * 0.5 = 1.
        if (gvect::first_nonzero_g == 2 && n_g_cut > 0) col_block(1, k) *= 0.5;
      }
      // 2 Re(a^H b) = 2 (Re a . Re b + Im a . Im b): one real product of the interleaved views.
      umat.fill(0.0);
      // A process with no G vector below the cutoff skips the product but still joins the sum with
      // its zeros.
      if (n_g_cut > 0)
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, ni, nj, 2 * n_g_cut, 2.0,
                    re(row_block.data()), 2 * rows, re(col_block.data()), 2 * rows, 0.0,
                    umat.data(), block_size);
      mp::mp_sum(umat, world());
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          // Both positions get the same number in one step, so the result is exactly symmetric
          // even in diagonal blocks, where (i, j) and (j, i) are computed separately and may
          // differ by rounding.
          coul_mat(first_i + i - 1, first_j + j - 1) = umat(i, j);
          coul_mat(first_j + j - 1, first_i + i - 1) = umat(i, j);
        }
    }
  }
  file_units::close(basis_unit);

  if (io_node()) {
    const std::string name = scratch_name(".uterms");
    const int unit = open_sequential(routine, name);
    // Records grow with i: for numw = 3 they hold 1, 2 and 3 values.
    for (int i = 1; i <= numw; ++i)
      check_write(routine, name,
                  file_units::write_items(unit, std::span<const double>(&coul_mat(1, i), i)));
    file_units::close(unit);
  }
  return coul_mat;
}

std::string vpot_suffix(int file_kind) {
  switch (file_kind) {
    case 0:
      return ".vpot_no";
    case 1:
      return ".vpot";
    case 2:
      return ".vpot_no_sym";
    case 3:
      return ".vpot_no_zero";
    case 4:
      return ".vpot_no_sym_zero";
    default:
      errore("write_vpot_matrix",
             "file kind " + std::to_string(file_kind) + " of the Coulomb matrix is not 0 .. 4", 1);
  }
  // Only satisfies the compiler, since errore ends the run for an unknown kind.
  return {};
}

void write_vpot_matrix(fview<const double, 2> coul_mat, int file_kind) {
  const std::string routine = "write_vpot_matrix";
  const std::string name = scratch_name(vpot_suffix(file_kind));
  const int n = static_cast<int>(coul_mat.extent(1));
  if (coul_mat.extent(2) != n) errore(routine, "the Coulomb matrix is not square", 1);
  const int unit = open_sequential(routine, name);
  check_write(routine, name, file_units::write_items(unit, static_cast<std::int32_t>(n)));
  // Full columns are written, both triangles included; n = 0 leaves just the record with the
  // order.
  for (int j = 1; j <= n; ++j)
    check_write(routine, name,
                file_units::write_items(unit, std::span<const double>(&coul_mat(1, j), n)));
  file_units::close(unit);
}

void v_basis_verdict(int info) {
  // Only the I/O process contributes a nonzero value, so the sum is its status unchanged.
  int status = io_node() ? info : 0;
  mp::mp_sum(status, world());
  if (status == 0) return;
  if (io_node()) say("ROUTINE v_basis DSYEVR, INFO:", status);
  // Flushed before the stop so that the message is not lost in a buffer.
  file_units::flush(6);
  errore("v_basis", "the eigensolver failed with status " + std::to_string(status), 1);
}

void v_basis(int& numpw, fview<cplx, 2> basis, double eig_cut) {
  const std::string routine = "v_basis";
  const int npw = kb::npw, n = numpw;
  if (n < 0 || basis.extent(2) < n) errore(routine, "fewer basis vectors than numpw", 1);
  if (n == 0) return;
  const long ld = basis.extent(1);
  if (ld < npw) errore(routine, "the basis holds fewer coefficients than the plane waves", 1);

  // The factor of each wave plane wave and the weighted copy of the basis.
  const double yukawa = exx_settings::yukawa;
  farray<cplx, 2> weighted(std::max<long>(ld, 1), n);
  weighted.fill(cplx{});
  for (int ig = 1; ig <= npw; ++ig) {
    const double g2 = gvect::gg(kb::igk(ig));
    double fac = 0.0;
    if (options.l_truncated_coulomb)
      fac = truncated_coulomb_factor(g2);
    else if (g2 > 1e-8)
      fac = eight_pi / (cb::tpiba2 * g2 + yukawa);
    else if (yukawa > 1e-8)
      fac = eight_pi / yukawa;
    // G = 0 is not halved here, unlike in wannier_uterms; first_nonzero_g goes to local_overlaps
    // instead.
    for (int i = 1; i <= n; ++i) weighted(ig, i) = basis(ig, i) * fac;
  }
  farray<double, 2> coul_mat(n, n);
  gamma_vectors::local_overlaps(npw, n, n, basis.data(), static_cast<int>(ld), weighted.data(),
                                static_cast<int>(ld), gvect::first_nonzero_g, coul_mat.data(), n);
  // The overlaps cover this process's plane waves only and become the matrix after this sum.
  for (int j = 1; j <= n; ++j) mp::mp_sum(coul_mat.column(j), world());

  // One process solves; the others contribute zeros to the sums that share the result.
  std::vector<double> w, z;
  int m = 0, info = 0;
  if (io_node()) info = eigenpairs_in_range(n, coul_mat, eig_cut, v_basis_upper, w, z, m);
  v_basis_verdict(info);
  if (!io_node()) {
    // Zeros of the same size turn each following sum into a broadcast of the I/O process's values.
    w.assign(std::max(n, 1), 0.0);
    z.assign(static_cast<std::size_t>(n) * (n + 1), 0.0);
  }
  // m must be known everywhere before the loop below, which makes one collective call per kept
  // vector.
  mp::mp_sum(m, world());
  std::vector<double> values(w.begin(), w.begin() + std::max(n, 1));
  mp::mp_sum(values, world());
  for (int i = 1; i <= m; ++i) {
    say("v_basis:", i, values[i - 1]);
    mp::mp_sum(std::span<double>(z.data() + static_cast<std::size_t>(i - 1) * n, n), world());
  }

  // basis(:, 1 .. m) = copy Z on the real views (Z real: real and imaginary parts alike).
  if (m > 0 && npw > 0) {
    // dgemm may not write over its own input, so the old vectors are copied before basis is
    // overwritten. For npw = 100, n = 5 and m = 3 it multiplies a 200 x 5 real matrix by a 5 x 3
    // one.
    farray<cplx, 2> copy(std::max<long>(ld, 1), n);
    for (int i = 1; i <= n; ++i)
      for (int ig = 1; ig <= npw; ++ig) copy(ig, i) = basis(ig, i);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, m, n, 1.0, re(copy.data()),
                2 * static_cast<int>(ld), z.data(), n, 0.0, re(basis.data()),
                2 * static_cast<int>(ld));
  }
  // Columns beyond m keep their old contents and no longer belong to the basis; m = 0 leaves an
  // empty one.
  numpw = m;
}

}  // namespace sorvane::wannier_gw
