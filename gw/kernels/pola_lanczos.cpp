/*
 * Projects band manifolds out of plane-wave or real-space vectors, and merges two vector sets into
 * one orthonormal basis. The projections sum local overlaps over the processes and then subtract
 * the combination. The merging routines diagonalize an overlap matrix, drop directions whose
 * eigenvalue is below a threshold and scale the others to unit norm. They work on the joint matrix
 * on one process, on the second set after the first is projected out, or on a matrix spread over a
 * process grid. These routines contain reductions, so all processes must call them together with
 * the same counts, after the run options and bands are set.
 */
#include "gw/kernels/pola_lanczos.hpp"

#include <cblas.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/produce_wannier_gamma.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/scalapack_api.hpp"

namespace sorvane::wannier_gw {

namespace gv = gamma_vectors;

namespace {

using gw_run::say;
using gw_run::world;

void verbose(const char* text) {
  if (options.l_verbose) say(text);
}

// BLAS requires a leading dimension of at least 1, even for an array with no rows.
int ld_of(const auto& v) { return static_cast<int>(std::max<long>(v.extent(1), 1)); }

// X -= E <E|X> for nvec columns of n coefficients; the overlaps summed in one reduction or column
// by column.
void project_out(int n, int m, int nvec, const cplx* e, int lde, cplx* x, int ldx, int gstart,
                 bool per_column) {
  if (nvec < 1) return;
  std::vector<double> prod(static_cast<std::size_t>(std::max(m, 0)) * nvec, 0.0);
  // A process with no coefficients gets zero overlaps here and still joins the reductions below,
  // which would otherwise wait for it. The subtraction removes the whole component along e only if
  // the columns of e are orthonormal.
  if (m > 0) gv::local_overlaps(n, m, nvec, e, lde, x, ldx, gstart, prod.data(), m);
  if (per_column)
    for (int j = 0; j < nvec; ++j)
      mp::mp_sum(std::span<double>(prod.data() + static_cast<std::size_t>(j) * m, m), world());
  else
    mp::mp_sum(prod, world());
  if (m > 0) gv::subtract_combination(n, m, nvec, e, lde, prod.data(), m, x, ldx);
}

int valence(int ispin) {
  if (ispin < 1 || ispin > options.num_nbndv.extent(1))
    errore("pc_operator", "spin index out of range", std::abs(ispin) + 1);
  return options.num_nbndv(ispin);
}

// Real views of a complex block.
const double* re(const cplx* p) { return reinterpret_cast<const double*>(p); }
double* re(cplx* p) { return reinterpret_cast<double*>(p); }

// The I/O process's status reaches every process; a failure ends the run on all of them.
void collective_status(int info, const char* routine, bool on_io_only) {
  // With on_io_only the other processes put in zero, so the sum is the I/O process's own code,
  // sign included. Otherwise the largest absolute code wins, so a negative code on one process is
  // not hidden by zeros elsewhere.
  int status = on_io_only ? (io_roles.run_io ? info : 0) : std::abs(info);
  if (on_io_only)
    mp::mp_sum(status, world());
  else
    mp::mp_max(status, world());
  if (status == 0) return;
  say(std::string("ROUTINE ") + routine + ", INFO:", status);
  errore(routine, "the eigensolver failed", std::abs(status));
}

// Eigenpairs of the symmetric n x n matrix a (upper triangle, leading dimension n), in place,
// eigenvalues ascending. LAPACK works on a copy with a spare column, so a matrix that ends a
// mapping is never read past its end.
int dsyev_upper(int n, double* a, double* w) {
  if (n < 1) return 0;
  std::vector<double> copy(static_cast<std::size_t>(n) * (n + 1), 0.0);
  std::copy(a, a + static_cast<std::size_t>(n) * n, copy.begin());
  const char jobz = 'V', uplo = 'U';
  // The first call, with lwork = -1, only reports the wanted workspace size in query; the second
  // does the diagonalization.
  int lwork = -1, info = 0;
  double query = 0.0;
  LAPACK_dsyev(&jobz, &uplo, &n, copy.data(), &n, w, &query, &lwork, &info);
  if (info != 0) return info;
  lwork = std::max(1, static_cast<int>(query));
  std::vector<double> work(lwork + n);
  LAPACK_dsyev(&jobz, &uplo, &n, copy.data(), &n, w, work.data(), &lwork, &info);
  std::copy(copy.begin(), copy.begin() + static_cast<std::size_t>(n) * n, a);
  return info;
}

// c(nf x ns) = <first_i|second_j>, summed column by column.
std::vector<double> cross_overlaps(int npw, int nf, int ns, const cplx* first, int ldf,
                                   const cplx* second, int lds, int gstart) {
  // Negative counts are treated as zero, and an empty first set still passes through the column
  // loop with empty spans.
  std::vector<double> s(static_cast<std::size_t>(std::max(nf, 0)) * std::max(ns, 0), 0.0);
  if (nf > 0 && ns > 0)
    gv::local_overlaps(npw, nf, ns, first, ldf, second, lds, gstart, s.data(), nf);
  verbose("orthonormalize mp_sum");
  for (int j = 0; j < ns; ++j)
    mp::mp_sum(std::span<double>(s.data() + static_cast<std::size_t>(j) * nf, nf), world());
  return s;
}

// The negated comparison also rejects NaN. A positive threshold is what keeps the later 1 /
// sqrt(eigenvalue) finite, since eigenvalues below it are discarded first.
void check_threshold(double thr, const char* routine) {
  if (!(thr > 0.0)) errore(routine, "the eigenvalue threshold must be positive", 1);
}

void check_columns(long have, long need, const char* routine, const char* what) {
  if (have < need)
    errore(routine, std::string(what) + " has too few columns", static_cast<int>(need));
}

}  // namespace

// Removes from state its components along the leading columns of evc: num_nbnds of them with
// l_cond, num_nbndv(ispin) without, in which case the spin index is checked too. The early return
// for zero bands skips the reduction, so the band count must be equal on all processes.
void pc_operator(fview<cplx, 1> state, int ispin, bool l_cond) {
  const int m = l_cond ? options.num_nbnds : valence(ispin);
  if (!l_cond && m == 0) return;
  const auto& evc = wavefunctions_module::evc;
  check_columns(evc.extent(2), m, "pc_operator", "evc");
  project_out(kpoint_basis::npw, m, 1, evc.data(), ld_of(evc), state.data(),
              std::max(kpoint_basis::npw, 1), gvect::first_nonzero_g, false);
}

// The same projection for a vector on the custom grid, which brings its own coefficient count and
// G = 0 flag. With zero bands it still goes through an empty reduction and leaves state as it was.
void pc_operator_t(fview<cplx, 1> state, fview<const cplx, 2> evc_t, int ispin,
                   const fft_custom::fft_cus& fc) {
  const int m = valence(ispin);
  check_columns(evc_t.extent(2), m, "pc_operator_t", "evc_t");
  project_out(fc.npw_custom, m, 1, evc_t.data(), ld_of(evc_t), state.data(),
              std::max(fc.npw_custom, 1), fc.first_nonzero_custom, false);
}

// Handles numpw vectors with one local matrix product, then reduces the overlaps one column of
// states at a time. The result is the same as projecting each vector separately, because the
// columns of states do not act on each other.
void pc_operator_t_m(int numpw, fview<cplx, 2> states, fview<const cplx, 2> evc_t, int ispin,
                     const fft_custom::fft_cus& fc) {
  const int m = valence(ispin);
  if (numpw < 1) return;
  check_columns(evc_t.extent(2), m, "pc_operator_t_m", "evc_t");
  check_columns(states.extent(2), numpw, "pc_operator_t_m", "states");
  project_out(fc.npw_custom, m, numpw, evc_t.data(), ld_of(evc_t), states.data(), ld_of(states),
              fc.first_nonzero_custom, true);
}

// Real-space form of the projection: the rows are the local grid points, so the plain sum of
// products replaces the doubled half-sphere sum and there is no G = 0 correction.
void pc_operator_t_r(int numpw, fview<double, 2> states_r, fview<const double, 2> evc_r, int ispin,
                     const fft_custom::fft_cus& fc) {
  const int m = valence(ispin);
  if (numpw < 1) return;
  check_columns(evc_r.extent(2), m, "pc_operator_t_r", "evc_r");
  check_columns(states_r.extent(2), numpw, "pc_operator_t_r", "states_r");
  const int n = fc.nlocal, lde = ld_of(evc_r), ldx = ld_of(states_r);
  std::vector<double> prod(static_cast<std::size_t>(std::max(m, 0)) * numpw, 0.0);
  if (m > 0 && n > 0)
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, numpw, n, 1.0, evc_r.data(), lde,
                states_r.data(), ldx, 0.0, prod.data(), m);
  // The sum over grid points becomes an average. On a 10 x 10 x 10 grid a function equal to 1
  // everywhere has overlap 1000 / 1000 = 1 with itself. Converting the first factor to double
  // keeps the product of the three dimensions out of integer arithmetic.
  const double points = static_cast<double>(fc.nr1t) * fc.nr2t * fc.nr3t;
  // Processes without grid points take part with zeros. The division follows the reduction, so it
  // is applied once to the global sum.
  for (int j = 0; j < numpw; ++j) {
    std::span<double> col(prod.data() + static_cast<std::size_t>(j) * m, m);
    mp::mp_sum(col, world());
    for (double& v : col) v /= points;
  }
  if (m > 0 && n > 0)
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, numpw, m, -1.0, evc_r.data(), lde,
                prod.data(), m, 1.0, states_r.data(), ldx);
}

// Does the reverse of the projections above: state is replaced by its component along the bands
// from num_nbndv(1) + 1 to nbnd, instead of losing it. The valence count is that of spin 1.
void pc_operator_test(fview<cplx, 1> state) {
  const auto& evc = wavefunctions_module::evc;
  const int first = options.num_nbndv(1), m = band_set::nbnd - first, npw = kpoint_basis::npw;
  if (m < 0) errore("pc_operator_test", "fewer bands than valence states", 1);
  check_columns(evc.extent(2), band_set::nbnd, "pc_operator_test", "evc");
  const int lde = ld_of(evc);
  // Skips the first bands: with 4 valence bands out of 10, e points at column 5 and m is 6.
  const cplx* e = evc.data() + static_cast<std::size_t>(first) * lde;
  std::vector<double> prod(std::max(m, 0), 0.0);
  if (m > 0)
    gv::local_overlaps(npw, m, 1, e, lde, state.data(), npw, gvect::first_nonzero_g, prod.data(),
                       m);
  mp::mp_sum(prod, world());
  // The overlaps must be complete before this, since state is both input and output. Clearing it
  // also gives the right answer, zero, when there are no bands above the valence ones.
  std::fill_n(state.data(), npw, cplx{});
  if (m > 0 && npw > 0)
    cblas_dgemv(CblasColMajor, CblasNoTrans, 2 * npw, m, 1.0, re(e), 2 * lde, prod.data(), 1, 0.0,
                re(state.data()), 1);
}

// Diagonalizes the overlap matrix of both sets together. For one vector in each set with overlap
// 0.6 the eigenvalues are 0.4 and 1.6, so a threshold of 0.5 keeps one direction and 0.1 keeps
// both. out_set must not share storage with the inputs, which are still read while it is being
// written.
void orthonormalize_two_manifolds(fview<const cplx, 2> first_set, int n_first,
                                  fview<const cplx, 2> second_set, int n_second, double thr,
                                  fview<cplx, 2> out_set, int& n_result) {
  const char* routine = "orthonormalize_two_manifolds";
  check_threshold(thr, routine);
  const int npw = kpoint_basis::npw, gstart = gvect::first_nonzero_g, n = n_first + n_second;
  check_columns(out_set.extent(2), n, routine, "out_set");
  const int ldf = ld_of(first_set), lds = ld_of(second_set), ldo = ld_of(out_set);
  verbose("orthonormalize dgemm");
  std::vector<double> joint_overlap(static_cast<std::size_t>(n) * n, 0.0), eigen(n, 0.0);
  // The diagonal blocks are set to the identity, not computed, so each input set must already be
  // orthonormal by itself. Otherwise the eigenvalues are not the squared norms of the combinations
  // and the result is not orthonormal.
  for (int i = 0; i < n; ++i) joint_overlap[i + static_cast<std::size_t>(i) * n] = 1.0;
  const std::vector<double> s =
      cross_overlaps(npw, n_first, n_second, first_set.data(), ldf, second_set.data(), lds, gstart);
  verbose("orthonormalize copy array");
  // Only the block coupling the first set (rows) to the second (columns) is filled. It lies in the
  // upper triangle, the part the eigensolver reads.
  for (int j = 0; j < n_second; ++j)
    for (int i = 0; i < n_first; ++i)
      joint_overlap[i + static_cast<std::size_t>(n_first + j) * n] =
          s[i + static_cast<std::size_t>(j) * n_first];
  verbose("orthonormalize dsyev");
  int info = 0;
  if (io_roles.run_io) info = dsyev_upper(n, joint_overlap.data(), eigen.data());
  collective_status(info, routine, true);
  // Zeroing the other processes turns the sums below into a broadcast of the I/O process's
  // eigenpairs. This relies on run_io being set on exactly one process, as a second one would
  // double the values.
  if (!io_roles.run_io) {
    std::fill(joint_overlap.begin(), joint_overlap.end(), 0.0);
    std::fill(eigen.begin(), eigen.end(), 0.0);
  }
  verbose("orthonormalize mp_bcast now mp_sum");
  for (int j = 0; j < n; ++j)
    mp::mp_sum(std::span<double>(joint_overlap.data() + static_cast<std::size_t>(j) * n, n),
               world());
  mp::mp_sum(eigen, world());
  if (options.l_verbose)
    for (int i = 1; i <= n; ++i) say("EIGEN:", i, eigen[i - 1]);
  verbose("orthonormalize copy");
  n_result = 0;
  for (int i = 0; i < n; ++i)
    if (eigen[i] >= thr) ++n_result;
  std::vector<double> a(static_cast<std::size_t>(std::max(n_first, 1)) * std::max(n_result, 1),
                        0.0),
      b(static_cast<std::size_t>(std::max(n_second, 1)) * std::max(n_result, 1), 0.0);
  for (int k = 0; k < n_result; ++k) {
    // Eigenvalues ascend, so the kept ones are the last n_result: with n = 5 and 3 kept, columns
    // 2, 3 and 4 counted from 0.
    const int e = n - n_result + k;
    // The combination given by a unit eigenvector has its eigenvalue as squared norm, so this
    // factor normalizes it. An eigenvalue of 1.6 gives about 0.79.
    const double f = 1.0 / std::sqrt(eigen[e]);
    for (int i = 0; i < n_first; ++i)
      a[i + static_cast<std::size_t>(k) * n_first] =
          joint_overlap[i + static_cast<std::size_t>(e) * n] * f;
    for (int j = 0; j < n_second; ++j)
      b[j + static_cast<std::size_t>(k) * n_second] =
          joint_overlap[n_first + j + static_cast<std::size_t>(e) * n] * f;
  }
  if (n_result > 0 && npw > 0) {
    if (n_first > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, n_result, n_first, 1.0,
                  re(first_set.data()), 2 * ldf, a.data(), n_first, 0.0, re(out_set.data()),
                  2 * ldo);
    // Adds the second set's share to the first set's. With an empty first set nothing was written
    // before, so beta is 0 and the old content of out_set is discarded.
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, n_result, n_second, 1.0,
                re(second_set.data()), 2 * lds, b.data(), std::max(n_second, 1),
                n_first > 0 ? 1.0 : 0.0, re(out_set.data()), 2 * ldo);
  }
  say("orthonormalize_two_manifolds: basis dimension:", n_result);
}

// Removes the first set from the second and then orthonormalizes only what is left, so the matrix
// has order n_second instead of n_first + n_second. The first set must be orthonormal. second_set
// is overwritten with its projected, and possibly weighted, vectors.
void orthonormalize_two_manifolds_prj(fview<const cplx, 2> first_set, int n_first,
                                      fview<cplx, 2> second_set, int n_second, double thr,
                                      fview<cplx, 2> out_set, int& n_result, bool use_weights,
                                      fview<const double, 1> vec_weights) {
  const char* routine = "orthonormalize_two_manifolds";
  check_threshold(thr, routine);
  const int npw = kpoint_basis::npw, gstart = gvect::first_nonzero_g, ns = n_second;
  check_columns(out_set.extent(2), n_first + n_second, routine, "out_set");
  // Weights multiply the vectors, and the first one is also a divisor below, so zero, negative and
  // NaN values are refused before second_set is touched.
  if (use_weights) {
    if (vec_weights.extent(1) < ns) errore(routine, "too few weights", ns);
    for (int j = 1; j <= ns; ++j)
      if (!(vec_weights(j) > 0.0)) errore(routine, "weights must be positive", j);
  }
  const int ldf = ld_of(first_set), lds = ld_of(second_set), ldo = ld_of(out_set);
  verbose("orthonormalize dgemm");
  const std::vector<double> s =
      cross_overlaps(npw, n_first, ns, first_set.data(), ldf, second_set.data(), lds, gstart);
  if (n_first > 0)
    gv::subtract_combination(npw, n_first, ns, first_set.data(), ldf, s.data(), n_first,
                             second_set.data(), lds);
  for (int j = 0; j < ns; ++j) {
    cplx* v = second_set.data() + static_cast<std::size_t>(j) * lds;
    // Weighting comes before the overlap matrix, so the threshold acts on weighted norms: a
    // residual of squared norm 0.04 with weight 5 counts as 0.04 * 25 = 1.
    if (use_weights)
      for (int i = 0; i < npw; ++i) v[i] *= vec_weights(j + 1);
    // The G = 0 coefficient of a real function is real, so an imaginary part there is dropped
    // before it can enter the overlaps.
    if (gstart == 2 && npw > 0) v[0] = cplx(v[0].real(), 0.0);
  }
  std::vector<double> joint_overlap(static_cast<std::size_t>(std::max(ns, 1)) * std::max(ns, 1),
                                    0.0),
      eigen(std::max(ns, 1), 0.0);
  if (ns > 0) {
    // Unlike the joint matrix above, the diagonal is computed here, because after projection and
    // weighting the vectors are neither normalized nor orthogonal to each other.
    gv::local_overlaps(npw, ns, ns, second_set.data(), lds, second_set.data(), lds, gstart,
                       joint_overlap.data(), ns);
    verbose("orthonormalize mp_sum");
    for (int j = 0; j < ns; ++j)
      mp::mp_sum(std::span<double>(joint_overlap.data() + static_cast<std::size_t>(j) * ns, ns),
                 world());
  }
  verbose("orthonormalize dsyev");
  int info = 0;
  if (io_roles.run_io && ns > 0) {
    // Dividing the matrix by a positive number leaves its eigenvectors alone and divides the
    // eigenvalues by the same number. Multiplying back afterwards returns them to the scale the
    // threshold refers to.
    if (use_weights)
      for (double& v : joint_overlap) v /= vec_weights(1);
    info = dsyev_upper(ns, joint_overlap.data(), eigen.data());
    if (use_weights)
      for (double& v : eigen) v *= vec_weights(1);
  }
  collective_status(info, routine, true);
  if (!io_roles.run_io) {
    std::fill(joint_overlap.begin(), joint_overlap.end(), 0.0);
    std::fill(eigen.begin(), eigen.end(), 0.0);
  }
  verbose("orthonormalize mp_bcast now mp_sum");
  for (int j = 0; j < ns; ++j)
    mp::mp_sum(std::span<double>(joint_overlap.data() + static_cast<std::size_t>(j) * ns, ns),
               world());
  mp::mp_sum(eigen, world());
  if (ns > 0) {
    say("EIGEN GLOBAL:", 1, eigen[0]);
    say("EIGEN GLOBAL:", ns, eigen[ns - 1]);
  }
  verbose("orthonormalize copy");
  int c = 0;
  for (int i = 0; i < ns; ++i)
    if (eigen[i] >= thr) ++c;
  // The last c eigenvectors, those that passed the threshold, are scaled in place. The discarded
  // ones are left unscaled and are not read by the product below.
  for (int k = ns - c; k < ns; ++k) {
    const double f = 1.0 / std::sqrt(eigen[k]);
    for (int i = 0; i < ns; ++i) joint_overlap[i + static_cast<std::size_t>(k) * ns] *= f;
  }
  if (c > 0 && npw > 0)
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, c, ns, 1.0,
                re(second_set.data()), 2 * lds,
                joint_overlap.data() + static_cast<std::size_t>(ns - c) * ns, ns, 0.0,
                re(out_set.data()), 2 * ldo);
  // The first set follows the c new vectors unchanged, so its vectors sit in columns c + 1 to c +
  // n_first. The new vectors are orthogonal to it because they combine projected vectors.
  for (int k = 0; k < n_first; ++k)
    std::copy_n(first_set.data() + static_cast<std::size_t>(k) * ldf, npw,
                out_set.data() + static_cast<std::size_t>(c + k) * ldo);
  n_result = c + n_first;
  say("orthonormalize_two_manifolds: basis dimension:", n_result);
}

namespace {
// Block-cyclic ownership with the first block on grid row (column) 0: the grid coordinate and
// the local index (from 1) of global index i (from 1).
int owner_of(int i, int nb, int nprocs) { return ((i - 1) / nb) % nprocs; }
// Whole cycles of blocks that came before, plus the offset inside the block. With nb = 2 on 2
// processes, index 5 belongs to coordinate 0 and is its local index 3, after 1 and 2.
int local_of(int i, int nb, int nprocs) {
  return nb * ((i - 1) / (nb * nprocs)) + (i - 1) % nb + 1;
}
}  // namespace

// Solves the same joint problem as orthonormalize_two_manifolds, with the matrix and its
// eigenvectors distributed over the BLACS grid. Both input sets must again be orthonormal, and
// out_set must be separate from them.
void orthonormalize_two_manifolds_scalapack(fview<const cplx, 2> first_set, int n_first,
                                            fview<const cplx, 2> second_set, int n_second,
                                            double thr, fview<cplx, 2> out_set, int& n_result) {
  const char* routine = "orthonormalize_two_manifolds_scalapack";
  check_threshold(thr, routine);
  const int npw = kpoint_basis::npw, gstart = gvect::first_nonzero_g, n = n_first + n_second;
  check_columns(out_set.extent(2), n, routine, "out_set");
  const int nprow = options.nprow, npcol = options.npcol;
  if (blacs_context < 0 || nprow < 1 || npcol < 1 || nprow * npcol != mp_world::nproc)
    errore(routine, "the BLACS grid of the run is not set up", 1);
  const blacs::grid_info g = blacs::blacs_gridinfo(blacs_context);
  // The broadcasts below compute the owner's rank as row * npcol + column. A grid numbered in
  // another way would send from the wrong process, so it is rejected here.
  if (g.nprow != nprow || g.npcol != npcol || g.myrow < 0 ||
      g.myrow * npcol + g.mycol != mp_world::world_rank)
    errore(routine, "the BLACS grid does not number the processes row by row", 1);
  const int ldf = ld_of(first_set), lds = ld_of(second_set), ldo = ld_of(out_set);
  // The block size is rounded up so that the longer grid side needs at most one block per process:
  // n = 5 on a 1 x 2 grid gives nb = 3.
  const int nb =
      std::max(1, static_cast<int>(std::ceil(static_cast<float>(n) /
                                             static_cast<float>(std::max(nprow, npcol)))));
  // Local storage is rounded up to whole blocks. For n = 5 and nb = 3, one process row gets 3 * (7
  // / 3) = 6 rows and each of two process columns gets 3 * (10 / 6) = 3.
  const int rows = nb * ((n + nb * nprow - 1) / (nb * nprow)),
            cols = nb * ((n + nb * npcol - 1) / (nb * npcol));
  std::vector<double> a(static_cast<std::size_t>(rows) * cols, 0.0), z(a.size(), 0.0),
      eigen(std::max(n, 1), 0.0);
  auto mine = [&](int i, int j) {
    return owner_of(i, nb, nprow) == g.myrow && owner_of(j, nb, npcol) == g.mycol;
  };
  // Valid only for elements that mine() accepts, because local_of yields an index even on a
  // process that does not own the element.
  auto at = [&](std::vector<double>& m, int i, int j) -> double& {
    return m[(local_of(i, nb, nprow) - 1) +
             static_cast<std::size_t>(local_of(j, nb, npcol) - 1) * rows];
  };
  for (int i = 1; i <= n; ++i)
    if (mine(i, i)) at(a, i, i) = 1.0;
  say("orthonormalize para1");
  // Each overlap needs a sum over all processes, so they all run through the full double loop in
  // the same order. Just the owner stores the value, and again only the upper triangle is filled.
  for (int i = 1; i <= n_first; ++i)
    for (int j = 1; j <= n_second; ++j) {
      double s = gv::local_dot(npw, first_set.data() + static_cast<std::size_t>(i - 1) * ldf,
                               second_set.data() + static_cast<std::size_t>(j - 1) * lds, gstart);
      mp::mp_sum(s, world());
      if (mine(i, n_first + j)) at(a, i, n_first + j) = s;
    }
  int desc_a[scalapack::dlen], desc_z[scalapack::dlen];
  int info = scalapack::descinit(desc_a, n, n, nb, nb, 0, 0, blacs_context, rows);
  if (info == 0) info = scalapack::descinit(desc_z, n, n, nb, nb, 0, 0, blacs_context, rows);
  say("orthonormalize para2");
  if (info == 0) {
    // A workspace query comes first, as with dsyev. The checks on info skip later calls after a
    // failure, and the status is shared once the block is left.
    double wq = 0.0;
    info = scalapack::pdsyev('V', 'U', n, a.data(), 1, 1, desc_a, eigen.data(), z.data(), 1, 1,
                             desc_z, &wq, -1);
    if (info == 0) {
      std::vector<double> work(std::max(1, static_cast<int>(wq)));
      info = scalapack::pdsyev('V', 'U', n, a.data(), 1, 1, desc_a, eigen.data(), z.data(), 1, 1,
                               desc_z, work.data(), static_cast<int>(work.size()));
    }
  }
  collective_status(info, routine, false);
  say("orthonormalize para3");
  say("EIGEN:", 1, eigen[0]);
  // The combinations are accumulated with += below, so out_set has to start from zero. All n
  // columns are cleared, including those beyond n_result.
  for (int k = 0; k < n; ++k)
    std::fill_n(out_set.data() + static_cast<std::size_t>(k) * ldo, npw, cplx{});
  n_result = 0;
  for (int k = 1; k <= n; ++k) {
    // pdsyev returns the eigenvalues whole on each process, so they skip the same k and their
    // broadcasts stay matched. Kept vectors are packed in ascending order of eigenvalue.
    if (!(eigen[k - 1] >= thr)) continue;
    ++n_result;
    const double f = 1.0 / std::sqrt(eigen[k - 1]);
    for (int r = 1; r <= n; ++r) {
      // The eigenvector element lives on one process but is needed by all, since each holds its
      // own part of the coefficients. The others start from 0 and receive the value.
      double zv = mine(r, k) ? at(z, r, k) : 0.0;
      const int owner = owner_of(r, nb, nprow) * npcol + owner_of(k, nb, npcol);
      mp::mp_bcast(zv, owner, world());
      // Matrix rows up to n_first refer to the first set and later ones to the second: with
      // n_first = 3, row 5 is column 2 of second_set.
      const cplx* x = r <= n_first
                          ? first_set.data() + static_cast<std::size_t>(r - 1) * ldf
                          : second_set.data() + static_cast<std::size_t>(r - n_first - 1) * lds;
      cplx* y = out_set.data() + static_cast<std::size_t>(n_result - 1) * ldo;
      for (int i = 0; i < npw; ++i) y[i] += x[i] * (zv * f);
    }
  }
  say("orthonormalize para4");
  say("orthonormalize_two_manifolds: basis dimension:", n_result);
}

}  // namespace sorvane::wannier_gw
