/*
 * Merges the per-state vectors of the self-energy states into one orthonormal basis, then derives
 * everything that depends on that basis. S holds the basis so far, V the vectors of the state
 * being added and W the result of each merge, which is copied back to S. Once the basis is final,
 * its Lanczos chains, the optional contour terms, the basis files and the projections of each
 * state's vectors are produced in turn. The per-state vector file, and with l_ts_eigen the
 * eigenvalue files, must already exist. Choices that steer collective calls rest on broadcast or
 * summed values, so the processes stay in step.
 */
#include "gw/lanczos/global_self_lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/kernels/optimal_driver.hpp"
#include "gw/kernels/pola_lanczos.hpp"
#include "gw/lanczos/contour_terms.hpp"
#include "gw/lanczos/lanczos_basis_tools.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/lanczos/self_basis_lanczos.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"

namespace sorvane::wannier_gw {

namespace gv = gamma_vectors;
namespace kb = kpoint_basis;
using namespace lanczos_tools;

namespace {

using gw_run::say;
using gw_run::world;

constexpr const char* routine = "global_self_lanczos";

// The eigenvalues of a state's vectors from its ".s_eig_lanczos" (I/O process, broadcast);
// record 1 is not used.
void read_state_eigenvalues(int j, int n, int ispin, std::vector<double>& eigen) {
  eigen.assign(n, 0.0);
  int count = 0;
  const std::string name = pola_state_file_name(".s_eig_lanczos", ispin, j);
  if (io_roles.run_io) {
    result_file f(routine, name, true);
    f.read(count);
    f.read(eigen);
  }
  // Every process needs the same values, since they decide how many vectors are read and whether
  // the collective merge is entered at all.
  mp::mp_bcast(eigen, io_roles.run_io_rank, world());
}

// Whether a vector read from "vw_lanczos_ss" is other than zero (a direction the per-state basis
// dropped is stored as zeros); collective.
bool nonzero_vector(const cplx* v, int npw) {
  double s = 0.0;
  for (int g = 0; g < npw; ++g) s += std::norm(v[g]);
  // The sum over processes gives one common answer; a vector may well vanish on one process's
  // plane waves and not on another's.
  mp::mp_sum(s, world());
  return s > 0.0;
}

// The basis s_1 .. s_nums on this process's points of the smooth grid, "sreal2full".
void write_real_basis(const block& s, int nums, int ld) {
  const int nnr = fft_base::dffts.nnr, words = std::max(nnr, 1);
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "sreal2full", words, exists);
  std::vector<double> ra(words, 0.0), rb(words, 0.0);
  // Two real functions share one transform, so the loop steps by 2. With nums = 5 the pairs are
  // records 1 and 2, then 3 and 4, and record 5 is transformed alone with null second arguments.
  for (int m = 0; m < nums; m += 2) {
    const bool pair = m + 1 < nums;
    const cplx* a = s.data() + static_cast<std::size_t>(m) * ld;
    vectors_to_real(a, pair ? a + ld : nullptr, ra.data(), pair ? rb.data() : nullptr);
    io_files::davcio(ra, words, unit, m + 1, 1);
    if (pair) io_files::davcio(rb, words, unit, m + 2, 1);
  }
  file_units::close(unit);
}

}  // namespace

// Convenience form that builds the operator for this spin and forwards everything else unchanged.
void global_self_lanczos(int n_self_lanczos, int n_self_lanczos_eff, double s_self_lanczos,
                         int& nums, int nsteps, int numw_prod, int ispin, bool l_ts_eigen,
                         int state, bool l_full) {
  global_self_lanczos(n_self_lanczos, n_self_lanczos_eff, s_self_lanczos, nums, nsteps, numw_prod,
                      ispin, l_ts_eigen, state, l_full, chain_hamiltonian(ispin));
}

void global_self_lanczos(int n_self_lanczos, int n_self_lanczos_eff, double s_self_lanczos,
                         int& nums, int nsteps, int numw_prod, int ispin, bool l_ts_eigen,
                         int state, bool l_full, const block_operator& op) {
  if (ispin < 1 || ispin > options.num_nbndv.extent(1))
    errore(routine, "spin index out of range", std::abs(ispin) + 1);
  const int n = n_self_lanczos, n_eff = n_self_lanczos_eff;
  // n_eff <= n <= numw_prod also guarantees that the vectors of any one state fit in the initial 6
  // * numw_prod columns.
  if (n < 1 || n_eff < 1 || n_eff > n || n > numw_prod)
    errore(routine,
           "the counts must satisfy 1 <= n_self_lanczos_eff <= n_self_lanczos <= numw_prod", 1);
  if (nsteps < 2) errore(routine, "nsteps_lanczos_self must be at least 2", 1);
  // The records of "vw_lanczos_ss" count from the first state of the self-energy.
  const int s_first = self_first_state(), s_last = self_last_state();
  const bool big = options.l_big_system;
  if (big && (state < s_first || state > s_last))
    errore(routine,
           "state " + std::to_string(state) + " is not among the states of the self-energy " +
               std::to_string(s_first) + " .. " + std::to_string(s_last),
           1);
  const int first = big ? state : s_first, last = big ? state : s_last;
  if (first < 1 || first > last || last > 9999)
    errore(routine, "the states of the self-energy must lie in 1 .. 9999", 1);
  const int npw = kb::npw, ld = std::max(npw, 1), gstart = gvect::first_nonzero_g;
  // The chain label counts from the first self-energy state: state 7 with s_first = 5 gives label
  // 3.
  const int label = big ? state - s_first + 1 : 1;
  // Each state owns n consecutive records even though only the first n_eff are read. With s_first
  // = 5 and n = 10, vector 3 of state 6 is record 13.
  auto record = [&](int j, int k) { return (j - s_first) * n + k; };

  // The eigenvalues are read with l_ts_eigen only; without them a vector is taken unless the
  // per-state basis dropped its direction.
  std::vector<double> eigen(n, 0.0);
  if (l_ts_eigen) read_state_eigenvalues(first, n, ispin, eigen);
  int cap = 6 * numw_prod;
  // Sets the block to c zeroed columns and discards what it held, so it must not be used where the
  // contents are still needed.
  auto cols = [&](block& b, int c) { b.assign(static_cast<std::size_t>(ld) * c, cplx{}); };
  auto column = [&](block& b, int k) { return b.data() + static_cast<std::size_t>(k) * ld; };
  block S, V, W;
  cols(S, cap);
  state_vector_file vs(self_vectors_extension(ispin));
  // The first state: vector 1 always (the first kept one), the others by eigenvalue.
  nums = 0;
  bool started = false;
  for (int k = 1; k <= n_eff; ++k) {
    if (!l_ts_eigen) {
      // The vector is read straight into the next free column and counted only if nonzero;
      // otherwise the next read overwrites it.
      vs.read(column(S, nums), record(first, k));
      if (nonzero_vector(column(S, nums), npw)) ++nums;
    } else if (eigen[k - 1] > 0.0) {
      // With a threshold of 0.1 and eigenvalues 0.05, 0.3, 0.02, the first is taken because
      // nothing was started yet, the second passes the threshold and the third is left out.
      const bool take = !started || eigen[k - 1] > s_self_lanczos;
      started = true;
      if (take) vs.read(column(S, nums++), record(first, k));
    }
  }
  if (nums == 0) errore(routine, "state " + std::to_string(first) + " has no vector", 1);
  cols(V, cap);
  cols(W, cap);
  std::vector<double> weights;
  for (int j = first + 1; j <= last; ++j) {
    if (l_ts_eigen) read_state_eigenvalues(j, n, ispin, eigen);
    int ns = 0;
    weights.clear();
    for (int k = 1; k <= n_eff; ++k) {
      if (!l_ts_eigen) {
        vs.read(column(V, ns), record(j, k));
        if (nonzero_vector(column(V, ns), npw)) ++ns;
      } else if (eigen[k - 1] > 0.0) {
        vs.read(column(V, ns++), record(j, k));
        // weights stays parallel to the columns of V. No threshold is applied here: s_self_lanczos
        // goes to the orthonormalization instead.
        weights.push_back(eigen[k - 1]);
      }
    }
    if (ns == 0) continue;
    // A merge can return up to nums + ns columns, so W must hold that many. With numw_prod = 100,
    // cap = 600, nums = 580 and ns = 50, cap grows to 700.
    if (cap < nums + ns) {
      while (cap < nums + ns) cap += numw_prod;
      cols(W, cap);
      // V already contains the vectors just read, so it is resized with its contents kept, whereas
      // W is only output and may be cleared.
      V.resize(static_cast<std::size_t>(ld) * cap);
    }
    const fview<const cplx, 2> s_view(S.data(), fbounds(ld), fbounds(nums));
    const fview<cplx, 2> w_view(W.data(), fbounds(ld), fbounds(cap));
    int count = 0;
    // Both routes get the same threshold and output block. The projected one takes V as writable
    // and uses the eigenvalue weights only with l_ts_eigen, since otherwise weights is empty.
    if (options.l_pmatrix)
      orthonormalize_two_manifolds_scalapack(
          s_view, nums, fview<const cplx, 2>(V.data(), fbounds(ld), fbounds(ns)), ns,
          s_self_lanczos, w_view, count);
    else
      orthonormalize_two_manifolds_prj(
          s_view, nums, fview<cplx, 2>(V.data(), fbounds(ld), fbounds(ns)), ns, s_self_lanczos,
          w_view, count, l_ts_eigen,
          fview<const double, 1>(weights.data(), fbounds(static_cast<long>(weights.size()))));
    // S may be cleared and enlarged only now: s_view pointed into it during the merge, and the new
    // basis is already complete in W.
    if (static_cast<long>(S.size()) < static_cast<long>(ld) * cap) cols(S, cap);
    std::copy_n(W.begin(), static_cast<std::size_t>(ld) * count, S.begin());
    nums = count;
  }
  say("TOTAL NUMBER OF GLOBAL S VECTORS: ", nums);
  if (!big) {
    if (options.l_verbose) say("Call optimal driver");
    optimal_options opt;
    opt.zero_threshold = true;
    opt.basis_algorithm = 0;
    int kept = 0, info = 0;
    optimal_driver(nums, fview<cplx, 2>(S.data(), fbounds(ld), fbounds(nums)), ld, opt, kept, info);
    // A vector Gram-Schmidt finds dependent is rounding noise: it must not stay in the basis.
    nums = std::min(nums, kept);
  }
  // Taken after the last change of nums, so the chains, the contour terms and the files all see
  // the same final basis.
  const fview<const cplx, 2> s_view(S.data(), fbounds(ld), fbounds(nums));
  lanczos_state(s_view, nums, 1, nsteps, label, ispin, op);
  if (options.l_contour) contour_terms(nums, s_view, ispin, big ? state : 1);
  {
    state_vector_file out("s_vectors");
    for (int i = 0; i < nums; ++i) out.write(column(S, i), i + 1);
  }
  if (l_full) write_real_basis(S, nums, ld);
  // The projections of every state's vectors on the basis.
  std::vector<double> t_mat(static_cast<std::size_t>(nums) * n_eff);
  // Grows V if n_eff columns do not fit, and never shrinks it; the old contents no longer matter.
  V.resize(std::max(V.size(), static_cast<std::size_t>(ld) * n_eff));
  for (int j = first; j <= last; ++j) {
    // All n_eff vectors are read here, including dropped or below-threshold ones, so column k of
    // the matrix always belongs to vector k of the state.
    for (int k = 1; k <= n_eff; ++k) vs.read(column(V, k - 1), record(j, k));
    gv::local_overlaps(npw, nums, n_eff, S.data(), ld, V.data(), ld, gstart, t_mat.data(), nums);
    // Must come before the test for the I/O process, as every process contributes its share of the
    // plane waves.
    mp::mp_sum(t_mat, world());
    if (!io_roles.run_io) continue;
    result_file f(routine, pola_state_file_name(".st_mat_lanczos", ispin, j), false);
    f.write(nums);
    f.write(n_eff);
    f.write(j);
    for (int k = 0; k < n_eff; ++k)
      f.write(std::span<const double>(t_mat.data() + static_cast<std::size_t>(k) * nums, nums));
  }
}

}  // namespace sorvane::wannier_gw
