/*
 * Turns the products of each valence state with the polarizability basis into a small orthonormal
 * set per state, then merges these sets into one basis for the whole spin. Both per-state routines
 * share one worker that takes the states in blocks: all processes build a state's overlap
 * together, one process diagonalizes it, and the broadcast result goes to files and vector
 * records. The global step takes its input from those files, so the per-state step must have run
 * before it for the same spin and the same n_pola_lanczos. The merged basis is handed to the
 * chains and then projected on the vectors of each state.
 */
#include "gw/lanczos/pola_basis_lanczos.hpp"

#include <cblas.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/kernels/pola_lanczos.hpp"
#include "gw/lanczos/lanczos_basis_tools.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/fft_custom.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::wannier_gw {

namespace gv = gamma_vectors;
namespace kb = kpoint_basis;

namespace {

using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;
using gw_run::world;

void verbose(const auto&... items) {
  if (options.l_verbose) say(items...);
}

using namespace lanczos_tools;

// A state's products: their overlap and, on its diagonalizing process, the kept directions.
using state_solution = kept_directions;

// Shared by both forms: the directions of one state from its overlap (diagonalizing process).
int solve_state(int v, int numpw, int n, const matrix& omat, state_solution& s, bool real_form) {
  matrix z;
  // A nonzero status returns before keep_directions, so s then holds no usable directions; the
  // caller hands the status to stop_on_solver_failure before it reads s.
  const int info = largest_eigenpairs(numpw, n, omat, s.eig, z, options.l_verbose);
  if (info != 0) return info;
  if (real_form) {
    for (int k = 1; k <= n; ++k) say("EIGEN:", v, k, s.eig[k - 1]);
  } else {
    // The eigenvalues ascend, so these two lines show the smallest and the largest of the n pairs.
    say("EIGEN T LOCAL:", v, 1, s.eig[0]);
    say("EIGEN T LOCAL:", v, n, s.eig[n - 1]);
  }
  keep_directions(numpw, n, z, s);
  return 0;
}

// Called before the arrays are sized. The spin test must come before num_nbndv(ispin) is read, and
// the code given to errore stays at least 1 even for ispin = 0.
void check_sizes(const char* routine, int n, int numpw, int ispin) {
  if (numpw < 1) errore(routine, "the polarizability basis is empty", 1);
  if (n < 1 || n > numpw) errore(routine, "n_pola_lanczos must lie in 1 .. numw_prod", 1);
  if (ispin < 1 || ispin > options.num_nbndv.extent(1))
    errore(routine, "spin index out of range", std::abs(ispin) + 1);
  const int nv = options.num_nbndv(ispin);
  // The state number has four digits in the file names, so state 10000 could not be named.
  if (nv > 9999) errore(routine, "more than 9999 valence states", 1);
  // With no valence states evc is not needed: the block loop of pola_basis then does not run.
  if (nv > 0 && wavefunctions_module::evc.extent(2) < nv)
    errore(routine, "evc holds fewer bands than the valence states", nv);
}

// Expects t_mat with the square-root weights, numpw x n by columns. pola_basis reuses the same
// array for the inverse weights, so the call has to come before that.
void write_state_files(int v, int nv, int numpw, int n, const matrix& t_mat,
                       const std::vector<double>& eig, int ispin, const char* routine) {
  if (!io_roles.run_io) return;
  {
    result_file f(routine, pola_state_file_name(".p_mat_lanczos", ispin, v), false);
    f.write(v);
    f.write(nv);
    f.write(numpw);
    f.write(n);
    // One record per column: with numpw = 100, column k = 2 starts at element 200.
    for (int k = 0; k < n; ++k)
      f.write(std::span<const double>(t_mat.data() + static_cast<std::size_t>(k) * numpw, numpw));
  }
  result_file f(routine, pola_state_file_name(".p_eig_lanczos", ispin, v), false);
  f.write(n);
  f.write(std::span<const double>(eig.data(), n));
}

// The per-state basis in both forms.
void pola_basis(int n, int numpw, int ispin, bool real_form) {
  const char* routine = real_form ? "pola_basis_lanczos_real" : "pola_basis_lanczos";
  say(real_form ? "Routine pola_basis_lanczos_real" : "Routine pola_basis_lanczos");
  check_sizes(routine, n, numpw, ispin);
  check_wave_order(routine);
  // Leading dimensions are at least 1, as BLAS demands, even on a process that holds no plane
  // waves or points; the true counts npw, npwt and nrxxt still bound the work.
  const int npw = kb::npw, ldg = std::max(npw, 1), nv = options.num_nbndv(ispin);
  const int nproc = n_procs(), me = my_rank();
  custom_grid grid(options.dual_vt);
  const int npwt = grid.npwt, ldt = std::max(npwt, 1);
  const long nrxxt = grid.nrxxt, ldr = std::max(nrxxt, 1L);
  state_vector_file vw(pola_vectors_extension(ispin));
  verbose("pola_basis_lanczos 1");

  // The basis on the grid's plane waves and on its points, two functions per transform.
  block pb_t(static_cast<std::size_t>(ldt) * numpw, cplx{});
  {
    // The scope frees the copy on the wavefunction plane waves as soon as the grid copy exists.
    const block w = read_polarizability_basis(numpw);
    // The last argument sets the direction: true goes from the wavefunction plane waves to the
    // grid's, false (used for the finished vectors) goes back.
    grid.move(numpw, w.data(), ldg, pb_t.data(), ldt, true);
  }
  if (!real_form) verbose("do fft");
  matrix pb_r(static_cast<std::size_t>(ldr) * numpw, 0.0);
  for (int j = 0; j < numpw; j += 2) {
    // An odd count leaves the last function alone: with numpw = 5 the passes are (0,1), (2,3) and
    // 4 with null pointers for its partner.
    const bool pair = j + 1 < numpw;
    grid.to_real(pb_t.data() + static_cast<std::size_t>(j) * ldt,
                 pair ? pb_t.data() + static_cast<std::size_t>(j + 1) * ldt : nullptr,
                 pb_r.data() + static_cast<std::size_t>(j) * ldr,
                 pair ? pb_r.data() + static_cast<std::size_t>(j + 1) * ldr : nullptr);
  }
  // The valence states on the grid.
  farray<cplx, 2> evc_t(ldt, std::max(nv, 1));
  {
    const auto& evc = wavefunctions_module::evc;
    const int lde = static_cast<int>(std::max<long>(evc.extent(1), 1));
    grid.move(nv, evc.data(), lde, evc_t.data(), ldt, true);
  }
  farray<double, 2> evc_r;
  // The real form needs the states on the points for both the products and the projection, so it
  // keeps them all; the other form transforms one state at a time into psi_r.
  if (real_form) {
    evc_r = farray<double, 2>(ldr, std::max(nv, 1));
    for (int v = 1; v <= nv; ++v) grid.to_real(&evc_t(1, v), nullptr, &evc_r(1, v), nullptr);
  }
  // Number of points of the whole grid, not of this process. The first factor is converted to
  // double, so the product cannot overflow an int.
  const double points = static_cast<double>(grid.fc.nr1t) * grid.fc.nr2t * grid.fc.nr3t;
  // A block may not have more states than processes, because each state needs its own
  // diagonalizing process. The caps 12 and 5 bound how many product arrays are held at once; with
  // 8 processes the complex form uses blocks of 5, and processes 5 to 7 solve nothing.
  const int nblk = std::min(nproc, real_form ? 12 : 5);
  std::vector<block> prods(real_form ? 0 : nblk);
  std::vector<matrix> prods_r(real_form ? nblk : 0);
  std::vector<double> psi_r(ldr);
  matrix omat(static_cast<std::size_t>(numpw) * numpw), my_omat;
  state_solution mine;
  // Allocated at full size on every process, since these two arrays also receive the broadcasts.
  matrix t_mat(static_cast<std::size_t>(numpw) * n);
  std::vector<double> eig(n);
  block wp_t(static_cast<std::size_t>(ldt) * n), wp_g(static_cast<std::size_t>(ldg) * n);
  matrix wp_r(real_form ? static_cast<std::size_t>(ldr) * n : 0);
  const fview<const cplx, 2> evc_t_view(evc_t.data(), fbounds(ldt), fbounds(std::max(nv, 1)));

  // With nv = 12 and nblk = 5 the blocks are 1..5, 6..10 and 11..12.
  for (int v_start = 1; v_start <= nv; v_start += nblk) {
    const int v_end = std::min(v_start + nblk - 1, nv);
    // A: products, projection and overlap of every state of the block.
    for (int v = v_start; v <= v_end; ++v) {
      // p is both the slot of the state's products and the rank of the process that diagonalizes
      // its overlap.
      const int p = v - v_start;
      if (!real_form) {
        grid.to_real(&evc_t(1, v), nullptr, psi_r.data(), nullptr);
        block& pr = prods[p];
        pr.assign(static_cast<std::size_t>(ldt) * numpw, cplx{});
        for (int j = 0; j < numpw; j += 2) {
          const bool pair = j + 1 < numpw;
          // The loop below sets only the first nrxxt entries; clearing first keeps values of an
          // earlier transform out of the rest.
          std::fill(grid.psic.begin(), grid.psic.end(), cplx{});
          const double* a = pb_r.data() + static_cast<std::size_t>(j) * ldr;
          const double* b = pair ? a + ldr : nullptr;
          // Both products are real, so one goes into the real part and the next into the imaginary
          // part, and a single transform yields both columns.
          for (long r = 0; r < nrxxt; ++r)
            grid.psic[r] = cplx(psi_r[r] * a[r], b ? psi_r[r] * b[r] : 0.0);
          grid.from_real_in_psic(
              pr.data() + static_cast<std::size_t>(j) * ldt,
              pair ? pr.data() + static_cast<std::size_t>(j + 1) * ldt : nullptr);
        }
        verbose("do pc_operator");
        // The projection changes the products in place and must precede the overlap, because the
        // eigenvectors are later applied to these same projected columns.
        pc_operator_t_m(numpw, fview<cplx, 2>(pr.data(), fbounds(ldt), fbounds(numpw)), evc_t_view,
                        ispin, grid.fc);
        verbose("calculate omat");
        gv::local_overlaps(npwt, numpw, numpw, pr.data(), ldt, pr.data(), ldt, grid.gstart_t,
                           omat.data(), numpw);
        // Each process has summed over its own plane waves only. Reducing column by column keeps a
        // single reduction at numpw numbers.
        for (int j = 0; j < numpw; ++j)
          mp::mp_sum(std::span<double>(omat.data() + static_cast<std::size_t>(j) * numpw, numpw),
                     world());
      } else {
        verbose("do fft", nrxxt, numpw, p + 1);
        matrix& pr = prods_r[p];
        pr.assign(static_cast<std::size_t>(ldr) * numpw, 0.0);
        for (int j = 0; j < numpw; ++j)
          for (long r = 0; r < nrxxt; ++r)
            pr[r + static_cast<std::size_t>(j) * ldr] =
                pb_r[r + static_cast<std::size_t>(j) * ldr] * evc_r(r + 1, v);
        pc_operator_t_r(
            numpw, fview<double, 2>(pr.data(), fbounds(ldr), fbounds(numpw)),
            fview<const double, 2>(evc_r.data(), fbounds(ldr), fbounds(std::max(nv, 1))), ispin,
            grid.fc);
        verbose("calculate omat");
        // A process without points skips the product below but still joins the sum, so it must
        // contribute zeros and not the overlap of the previous state.
        std::fill(omat.begin(), omat.end(), 0.0);
        if (nrxxt > 0)
          cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, numpw, numpw,
                      static_cast<int>(nrxxt), 1.0, pr.data(), static_cast<int>(ldr), pr.data(),
                      static_cast<int>(ldr), 0.0, omat.data(), numpw);
        for (int j = 0; j < numpw; ++j) {
          std::span<double> c(omat.data() + static_cast<std::size_t>(j) * numpw, numpw);
          mp::mp_sum(c, world());
          // Dividing the sum over all points by their number makes it a grid average, the
          // real-space counterpart of the plane-wave overlap.
          for (double& x : c) x /= points;
        }
      }
      // omat is overwritten by the next state, so the process in charge of this one takes its copy
      // now.
      if (me == p) my_omat = omat;
    }
    // B: each state diagonalized by the process of its place in the block; a failure anywhere
    // stops every process.
    verbose("solve eig");
    int info = 0;
    // False on processes beyond the block, which also happens to more of them in a short last
    // block; their info stays 0.
    if (me < v_end - v_start + 1) {
      verbose("solve eig", me + v_start);
      info = solve_state(me + v_start, numpw, n, my_omat, mine, real_form);
    }
    stop_on_solver_failure(routine, info);
    // C: broadcast, files, the state's vectors.
    for (int v = v_start; v <= v_end; ++v) {
      const int p = v - v_start;
      // Two rounds use the same array: first the square-root weights for the files, then the
      // inverse weights that build the vectors. The files must be written between the two
      // broadcasts.
      if (me == p) {
        t_mat = mine.t_sqrt;
        eig = mine.eig;
      }
      mp::mp_bcast(t_mat, p, world());
      mp::mp_bcast(eig, p, world());
      verbose("pola_basis_lanczos t_mat");
      write_state_files(v, nv, numpw, n, t_mat, eig, ispin, routine);
      if (me == p) t_mat = mine.t_inv;
      mp::mp_bcast(t_mat, p, world());
      verbose("pola_basis update wp_g");
      if (!real_form) {
        verbose("pola_basis update wp_g dgemm");
        // The weights are real, so each complex column is treated as a real one of length 2 npwt
        // and a real matrix product is enough.
        if (npwt > 0)
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npwt, n, numpw, 1.0,
                      re(prods[p].data()), 2 * ldt, t_mat.data(), numpw, 0.0, re(wp_t.data()),
                      2 * ldt);
      } else {
        verbose("pola_basis update wp_g dgemm");
        // Here the vectors are first combined on the points, then transformed in pairs to plane
        // waves.
        if (nrxxt > 0)
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(nrxxt), n, numpw,
                      1.0, prods_r[p].data(), static_cast<int>(ldr), t_mat.data(), numpw, 0.0,
                      wp_r.data(), static_cast<int>(ldr));
        for (int k = 0; k < n; k += 2) {
          const bool pair = k + 1 < n;
          std::fill(grid.psic.begin(), grid.psic.end(), cplx{});
          const double* a = wp_r.data() + static_cast<std::size_t>(k) * ldr;
          for (long r = 0; r < nrxxt; ++r) grid.psic[r] = cplx(a[r], pair ? a[r + ldr] : 0.0);
          grid.from_real_in_psic(
              wp_t.data() + static_cast<std::size_t>(k) * ldt,
              pair ? wp_t.data() + static_cast<std::size_t>(k + 1) * ldt : nullptr);
        }
        // The transform keeps only the grid's plane waves, so the projection done on the points is
        // applied once more to the vectors in their final representation.
        for (int k = 0; k < n; ++k)
          pc_operator_t(
              fview<cplx, 1>(wp_t.data() + static_cast<std::size_t>(k) * ldt, fbounds(ldt)),
              evc_t_view, ispin, grid.fc);
      }
      say("pola_basis update merge-split", v, v_start);
      grid.move(n, wp_t.data(), ldt, wp_g.data(), ldg, false);
      for (int k = 1; k <= n; ++k) {
        verbose("pola_basis update davcio", v);
        // Records are numbered over the full n per state, with dropped vectors stored as zeros:
        // for n = 10, vector 2 of state 3 is record 22.
        vw.write(wp_g.data() + static_cast<std::size_t>(k - 1) * ldg, (v - 1) * n + k);
      }
      verbose("pola_basis update done");
    }
  }
  verbose("Exiting pola_basis_lanczos");
}

// The eigenvalues of a state's vectors from its ".p_eig_lanczos" (I/O process, broadcast).
void read_state_eigenvalues(int v, int n, int ispin, std::vector<double>& eigen) {
  const char* routine = "global_pola_lanczos";
  // Sized on all processes, because the broadcast below fills the same n numbers everywhere.
  eigen.assign(n, 0.0);
  int count = 0;
  if (io_roles.run_io) {
    result_file f(routine, pola_state_file_name(".p_eig_lanczos", ispin, v), true);
    f.read(count);
    // A different count means the files were made with another n_pola_lanczos, and then the record
    // numbers of the vector file would not match either.
    if (count != n)
      errore(routine,
             "\"" + pola_state_file_name(".p_eig_lanczos", ispin, v) + "\" holds " +
                 std::to_string(count) + " eigenvalues, n_pola_lanczos is " + std::to_string(n),
             1);
    f.read(eigen);
  }
  mp::mp_bcast(eigen, io_roles.run_io_rank, world());
}

}  // namespace

std::string pola_state_file_name(const std::string& family, int ispin, int state) {
  // Keeps the number at four digits, which also fits the buffer with its terminating null.
  if (state < 0 || state > 9999) errore("pola_state_file_name", "state outside 0 .. 9999", 1);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", state);
  // For spin 2 and state 37 the family ".p_eig_lanczos" ends as ".p_eig_lanczos20037".
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + family + (ispin == 1 ? "" : "2") + digits;
}

// Each spin its own vector file: one name for both would leave only spin 2's vectors after a
// two-spin run, and a restart at the global basis would build spin 1's from them.
std::string pola_vectors_extension(int ispin) { return ispin == 1 ? "vw_lanczos" : "vw_lanczos2"; }

void check_wave_order(const char* routine) {
  // A too short igk already counts as bad, and the loop is then skipped, so igk is not read past
  // its end.
  int bad = static_cast<long>(kb::igk.size()) < kb::npw ? 1 : 0;
  for (int ig = 1; ig <= kb::npw && !bad; ++ig)
    if (kb::igk(ig) != ig) bad = 1;
  // The maximum gives all processes the same verdict, so they enter errore together; every process
  // therefore has to make this call.
  mp::mp_max(bad, world());
  if (bad)
    errore(routine,
           "the wavefunction plane waves are not the leading G vectors in order (igk(ig) = ig): "
           "the basis records cannot be read as wavefunctions",
           1);
}

void pola_basis_lanczos(int /*nset*/, int n_pola_lanczos, int numpw, int /*nsteps*/, int ispin) {
  pola_basis(n_pola_lanczos, numpw, ispin, false);
}

void pola_basis_lanczos_real(int /*nset*/, int n_pola_lanczos, int numpw, int /*nsteps*/,
                             int ispin) {
  pola_basis(n_pola_lanczos, numpw, ispin, true);
}

void global_pola_lanczos(int n_pola_lanczos, int n_pola_lanczos_eff, double s_pola_lanczos,
                         int& numt, int nsteps, int numw_prod, int ispin, bool l_ts_eigen) {
  global_pola_lanczos(n_pola_lanczos, n_pola_lanczos_eff, s_pola_lanczos, numt, nsteps, numw_prod,
                      ispin, l_ts_eigen, chain_hamiltonian(ispin));
}

void global_pola_lanczos(int n_pola_lanczos, int n_pola_lanczos_eff, double s_pola_lanczos,
                         int& numt, int nsteps, int numw_prod, int ispin, bool l_ts_eigen,
                         const block_operator& op) {
  const char* routine = "global_pola_lanczos";
  if (ispin < 1 || ispin > options.num_nbndv.extent(1))
    errore(routine, "spin index out of range", std::abs(ispin) + 1);
  const int nv = options.num_nbndv(ispin);
  // Without valence states no file is touched and numt keeps the caller's value.
  if (nv == 0) return;
  const int n = n_pola_lanczos, n_eff = n_pola_lanczos_eff;
  if (n < 1 || n_eff < 1 || n_eff > n || n > numw_prod)
    errore(routine,
           "the counts must satisfy 1 <= n_pola_lanczos_eff <= n_pola_lanczos <= numw_prod", 1);
  // Written as a negated comparison so that a NaN is refused too.
  if (!(s_pola_lanczos > 0.0)) errore(routine, "s_pola_lanczos must be positive", 1);
  const int npw = kb::npw, ld = std::max(npw, 1), gstart = gvect::first_nonzero_g;
  // Every state's eigenvalues are read: a direction the per-state step dropped (eigenvalue 0,
  // zero vector) never enters the basis.
  std::vector<double> eigen;
  read_state_eigenvalues(1, n, ispin, eigen);
  // Capacity in columns, a starting guess that the loop over the states enlarges when needed.
  int cap = 6 * numw_prod;
  // Sets c zero columns and discards the old contents, so it must not be used on a block whose
  // vectors are still wanted.
  auto cols = [&](block& b, int c) { b.assign(static_cast<std::size_t>(ld) * c, cplx{}); };
  block T, V, W;
  cols(T, cap);
  state_vector_file vw(pola_vectors_extension(ispin));
  auto column = [&](block& b, int k) { return b.data() + static_cast<std::size_t>(k) * ld; };
  numt = 0;
  int first = -1;
  for (int k = 1; k <= n_eff; ++k)
    if (eigen[k - 1] > 0.0) {
      // The first kept vector enters regardless of its size, so the basis has a start. With
      // l_ts_eigen and s_pola_lanczos = 0.01, eigenvalues 0.001, 0.005, 0.02 admit vectors 1 and
      // 3.
      const bool take = first < 0 || !l_ts_eigen || eigen[k - 1] > s_pola_lanczos;
      if (first < 0) first = k;
      if (take) vw.read(column(T, numt++), k);
    }
  if (numt == 0) errore(routine, "state 1 has no polarizability Lanczos vector", 1);
  cols(V, cap);
  cols(W, cap);
  std::vector<double> weights;
  for (int v = 2; v <= nv; ++v) {
    read_state_eigenvalues(v, n, ispin, eigen);
    int ns = 0;
    weights.clear();
    for (int k = 1; k <= n_eff; ++k)
      if (eigen[k - 1] > 0.0) {
        // Kept vectors are packed without gaps and weights follows the same order. The record
        // stride is n, not n_eff: with n = 10 and n_eff = 8, vector 3 of state 2 is record 13.
        vw.read(column(V, ns++), (v - 1) * n + k);
        weights.push_back(eigen[k - 1]);
      }
    if (ns == 0) continue;
    // The result can need numt + ns columns at most. With numw_prod = 100, cap = 600, numt = 580
    // and ns = 50, cap becomes 700. V is resized because it already holds this state's vectors,
    // while W can be cleared.
    if (cap < numt + ns) {
      while (cap < numt + ns) cap += numw_prod;
      cols(W, cap);
      V.resize(static_cast<std::size_t>(ld) * cap);
    }
    verbose("Call orthonormalize_two_manifolds");
    const fview<const cplx, 2> t_view(T.data(), fbounds(ld), fbounds(numt));
    const fview<cplx, 2> w_view(W.data(), fbounds(ld), fbounds(cap));
    int count = 0;
    // Only the projected variant receives the eigenvalues and l_ts_eigen.
    if (options.l_pmatrix) {
      orthonormalize_two_manifolds_scalapack(
          t_view, numt, fview<const cplx, 2>(V.data(), fbounds(ld), fbounds(ns)), ns,
          s_pola_lanczos, w_view, count);
    } else {
      orthonormalize_two_manifolds_prj(
          t_view, numt, fview<cplx, 2>(V.data(), fbounds(ld), fbounds(ns)), ns, s_pola_lanczos,
          w_view, count, l_ts_eigen,
          fview<const double, 1>(weights.data(), fbounds(static_cast<long>(weights.size()))));
    }
    verbose("Done orthonormalize_two_manifolds", ispin);
    // T grows only now, since t_view pointed into it during the orthonormalization. Its old
    // vectors may go: W holds the complete new basis.
    if (static_cast<long>(T.size()) < static_cast<long>(ld) * cap) cols(T, cap);
    std::copy_n(W.begin(), static_cast<std::size_t>(ld) * count, T.begin());
    numt = count;
  }
  say("TOTAL NUMBER OF GLOBAL T VECTORS: ", numt);
  lanczos_state(fview<const cplx, 2>(T.data(), fbounds(ld), fbounds(numt)), numt, 0, nsteps, 1,
                ispin, op);
  matrix t_mat(static_cast<std::size_t>(numt) * n_eff);
  for (int v = 1; v <= nv; ++v) {
    // All n_eff records are read, zero vectors included, so that column k of the result stays tied
    // to vector k.
    for (int k = 1; k <= n_eff; ++k) vw.read(column(V, k - 1), (v - 1) * n + k);
    gv::local_overlaps(npw, numt, n_eff, T.data(), ld, V.data(), ld, gstart, t_mat.data(), numt);
    // The sum needs every process, so the test for the I/O process comes after it.
    mp::mp_sum(t_mat, world());
    if (!io_roles.run_io) continue;
    result_file f(routine, pola_state_file_name(".pt_mat_lanczos", ispin, v), false);
    f.write(numt);
    f.write(n_eff);
    f.write(v);
    for (int k = 0; k < n_eff; ++k)
      f.write(std::span<const double>(t_mat.data() + static_cast<std::size_t>(k) * numt, numt));
  }
}

}  // namespace sorvane::wannier_gw
