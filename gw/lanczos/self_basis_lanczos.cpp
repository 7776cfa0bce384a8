/*
 * Builds an orthonormal set for each state of the self-energy range from the products of that
 * state with the Coulomb-weighted polarizability basis. Both public routines share the helpers
 * that weight the basis, bring it and the states to the custom grid and write the files. They then
 * go through the states in blocks: form products and overlap on all processes, diagonalize each
 * overlap on one process, broadcast the weights, and write files and vectors. They differ in where
 * products and overlaps live, on plane waves or on the real-space points, and only the plane-wave
 * one can project out lower states.
 */
#include "gw/lanczos/self_basis_lanczos.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/lanczos/lanczos_basis_tools.hpp"
#include "gw/lanczos/pola_basis_lanczos.hpp"
#include "gw/pola_basis/wannier_uterms.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::wannier_gw {

namespace gv = gamma_vectors;
namespace kb = kpoint_basis;
using namespace lanczos_tools;

namespace {

using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;
using gw_run::world;

// The shared helpers use this name in their messages, also when the real-space routine calls them.
constexpr const char* routine = "self_basis_lanczos";

void verbose(const auto&... items) {
  if (options.l_verbose) say(items...);
}

// The Coulomb factor of each wavefunction plane wave.
std::vector<double> coulomb_factor() {
  const int npw = kb::npw;
  std::vector<double> fac(std::max(npw, 1), 0.0);
  // Without truncation the kernel is taken ready-made from vg_q, which must be loaded beforehand;
  // otherwise it is computed from the squared length gg of each G vector and divided by the cell
  // volume.
  if (!options.l_truncated_coulomb) {
    if (static_cast<long>(vg_q.size()) < npw)
      errore(routine, "the Coulomb kernel vg_q is not loaded", 1);
    for (int ig = 1; ig <= npw; ++ig) fac[ig - 1] = vg_q(ig);
  } else {
    for (int ig = 1; ig <= npw; ++ig)
      fac[ig - 1] = truncated_coulomb_factor(gvect::gg(kb::igk(ig))) / cell_base::omega;
  }
  return fac;
}

// v w_mu: the polarizability basis on the wavefunction plane waves times the Coulomb factor.
block coulomb_times_basis(int numpw) {
  const int npw = kb::npw, ldg = std::max(npw, 1);
  block w = read_polarizability_basis(numpw);
  const std::vector<double> fac = coulomb_factor();
  // Only the npw real entries of each column are scaled; the stride ldg differs from npw only on a
  // process without plane waves.
  for (int mu = 0; mu < numpw; ++mu)
    for (int ig = 0; ig < npw; ++ig) w[ig + static_cast<std::size_t>(mu) * ldg] *= fac[ig];
  return w;
}

// The weighted basis w (released here) on the grid's points, two per transform: ldr x numpw.
matrix basis_on_points(custom_grid& grid, block& w, int numpw) {
  const int ldg = std::max(kb::npw, 1), ldt = std::max(grid.npwt, 1);
  const long ldr = std::max(grid.nrxxt, 1L);
  matrix r(static_cast<std::size_t>(ldr) * numpw, 0.0);
  block vw_t(static_cast<std::size_t>(ldt) * numpw, cplx{});
  grid.move(numpw, w.data(), ldg, vw_t.data(), ldt, true);
  // Drops the plane-wave copy before the transforms to limit memory. The caller's w is empty from
  // here on.
  w = block();
  for (int mu = 0; mu < numpw; mu += 2) {
    // An odd numpw leaves the last function to be transformed alone.
    const bool pair = mu + 1 < numpw;
    grid.to_real(vw_t.data() + static_cast<std::size_t>(mu) * ldt,
                 pair ? vw_t.data() + static_cast<std::size_t>(mu + 1) * ldt : nullptr,
                 r.data() + static_cast<std::size_t>(mu) * ldr,
                 pair ? r.data() + static_cast<std::size_t>(mu + 1) * ldr : nullptr);
  }
  return r;
}

// The nbnds states of evc on the grid's plane waves.
block states_on_grid(custom_grid& grid, int nbnds) {
  const int ldt = std::max(grid.npwt, 1);
  block evc_t(static_cast<std::size_t>(ldt) * nbnds, cplx{});
  const auto& evc = wavefunctions_module::evc;
  // evc can have a longer first dimension than npw, so its own extent is the stride.
  const int lde = static_cast<int>(std::max<long>(evc.extent(1), 1));
  grid.move(nbnds, evc.data(), lde, evc_t.data(), ldt, true);
  return evc_t;
}

// The spin is tested before it is used as an index elsewhere. States are bounded by num_nbnds
// rather than by the valence count, since the range may include empty states.
void check_sizes(int n, int numpw, int ispin, bool l_full, int n_full, int first, int last) {
  if (numpw < 1) errore(routine, "the polarizability basis is empty", 1);
  if (n < 1 || n > numpw) errore(routine, "n_self_lanczos must lie in 1 .. numw_prod", 1);
  if (ispin < 1 || ispin > options.num_nbndv.extent(1))
    errore(routine, "spin index out of range", std::abs(ispin) + 1);
  const int nbnds = options.num_nbnds;
  // The bound 9999 comes from the four digits of the state in the file names.
  if (first < 1 || first > last || last > nbnds || last > 9999)
    errore(routine,
           "the states of the self-energy " + std::to_string(first) + " .. " +
               std::to_string(last) + " must lie in 1 .. num_nbnds = " + std::to_string(nbnds) +
               " (and at most 9999)",
           1);
  // n_full matters only with l_full; it must not exceed the number of states brought to the grid.
  if (l_full && n_full > nbnds) errore(routine, "n_full must be at most num_nbnds", 1);
  if (wavefunctions_module::evc.extent(2) < nbnds)
    errore(routine, "evc holds fewer bands than num_nbnds", nbnds);
}

// Needs the square-root weights in t_mat, so it is called before the inverse weights replace them.
void write_state_files(int j, int numpw, int n, const matrix& t_mat, const std::vector<double>& eig,
                       int ispin) {
  if (!io_roles.run_io) return;
  {
    result_file f(routine, pola_state_file_name(".s_mat_lanczos", ispin, j), false);
    f.write(j);
    f.write(options.num_nbndv(1));  // the first spin's count for both spins
    f.write(numpw);
    f.write(n);
    // Each column of the numpw x n matrix is its own record.
    for (int k = 0; k < n; ++k)
      f.write(std::span<const double>(t_mat.data() + static_cast<std::size_t>(k) * numpw, numpw));
  }
  result_file f(routine, pola_state_file_name(".s_eig_lanczos", ispin, j), false);
  f.write(n);
  f.write(std::span<const double>(eig.data(), n));
}

}  // namespace

// Zero means no limit was set: the range then starts at state 1 and, in the function below, ends
// at num_nbnds.
int self_first_state() { return options.s_first_state == 0 ? 1 : options.s_first_state; }
int self_last_state() {
  return options.s_last_state == 0 ? options.num_nbnds : options.s_last_state;
}

// A separate vector file per spin, so that the second spin does not overwrite the records of the
// first.
std::string self_vectors_extension(int ispin) {
  return ispin == 1 ? "vw_lanczos_ss" : "vw_lanczos_2ss";
}

void self_basis_lanczos(int /*nset*/, int n_self_lanczos, int numpw, int /*nsteps*/, int ispin,
                        bool l_full, int n_full) {
  say("Routine self_basis_lanczos");
  // The range is fixed once here, because first also sets the origin of the record numbers below.
  const int first = self_first_state(), last = self_last_state(), n = n_self_lanczos;
  check_sizes(n, numpw, ispin, l_full, n_full, first, last);
  check_wave_order(routine);
  const int npw = kb::npw, ldg = std::max(npw, 1), nbnds = options.num_nbnds;
  const int nproc = n_procs(), me = my_rank();

  block w = coulomb_times_basis(numpw);
  custom_grid grid(options.dual_vs);
  const int npwt = grid.npwt, ldt = std::max(npwt, 1);
  const long nrxxt = grid.nrxxt, ldr = std::max(nrxxt, 1L);
  state_vector_file out(self_vectors_extension(ispin));

  // The weighted basis on the grid's points, and the states on the grid.
  const matrix vw_r = basis_on_points(grid, w, numpw);
  const block evc_t = states_on_grid(grid, nbnds);
  verbose("self_basis_lanczos 1");

  // Each state of a block needs its own process, and at most 5 product arrays are kept at a time.
  const int nblk = std::min(nproc, 5);
  std::vector<block> prods(nblk);
  std::vector<double> psi_r(ldr);
  matrix omat(static_cast<std::size_t>(numpw) * numpw), my_omat;
  kept_directions mine;
  matrix t_mat(static_cast<std::size_t>(numpw) * n);
  std::vector<double> eig(n);
  block s_vec_t(static_cast<std::size_t>(ldt) * n), s_vec(static_cast<std::size_t>(ldg) * n);
  // With n_full at 0 or 1 nothing is projected out, even if l_full is set.
  const bool project = l_full && n_full > 1;

  // With first = 3, last = 10 and nblk = 5 the blocks are 3..7 and 8..10.
  for (int iv = first; iv <= last; iv += nblk) {
    start_clock("sl_loop");
    const int iv_end = std::min(iv + nblk - 1, last);
    // A: the products and their overlap, every state of the block.
    for (int j = iv; j <= iv_end; ++j) {
      // The slot number is also the rank of the process that solves this state.
      const int jb = j - iv;
      grid.to_real(evc_t.data() + static_cast<std::size_t>(j - 1) * ldt, nullptr, psi_r.data(),
                   nullptr);
      verbose("do fft");
      block& pr = prods[jb];
      pr.assign(static_cast<std::size_t>(ldt) * numpw, cplx{});
      for (int mu = 0; mu < numpw; mu += 2) {
        const bool pair = mu + 1 < numpw;
        const double* a = vw_r.data() + static_cast<std::size_t>(mu) * ldr;
        const double* b = pair ? a + ldr : nullptr;
        std::fill(grid.psic.begin(), grid.psic.end(), cplx{});
        // Two real products share one complex array, one in each part, and the transform separates
        // them into columns mu and mu + 1.
        for (long r = 0; r < nrxxt; ++r)
          grid.psic[r] = cplx(psi_r[r] * a[r], b ? psi_r[r] * b[r] : 0.0);
        grid.from_real_in_psic(pr.data() + static_cast<std::size_t>(mu) * ldt,
                               pair ? pr.data() + static_cast<std::size_t>(mu + 1) * ldt : nullptr);
      }
      if (project) {
        // fumat holds the overlaps of the first n_full states with the products. They must be
        // summed over the processes before the subtraction, or each process would remove only its
        // own partial share.
        matrix fumat(static_cast<std::size_t>(n_full) * numpw);
        gv::local_overlaps(npwt, n_full, numpw, evc_t.data(), ldt, pr.data(), ldt, grid.gstart_t,
                           fumat.data(), n_full);
        mp::mp_sum(fumat, world());
        gv::subtract_combination(npwt, n_full, numpw, evc_t.data(), ldt, fumat.data(), n_full,
                                 pr.data(), ldt);
      }
      verbose("calculate omat");
      // Taken after the projection, so the eigenvectors belong to the products that are combined
      // later.
      gv::local_overlaps(npwt, numpw, numpw, pr.data(), ldt, pr.data(), ldt, grid.gstart_t,
                         omat.data(), numpw);
      for (int mu = 0; mu < numpw; ++mu)
        mp::mp_sum(std::span<double>(omat.data() + static_cast<std::size_t>(mu) * numpw, numpw),
                   world());
      // The next state overwrites omat, so the solving process saves its own now.
      if (me == jb) my_omat = omat;
    }
    verbose("solve eig");
    // B: each state solved by the process of its slot; a failure anywhere stops every process.
    int info = 0;
    // Processes beyond the block, for instance rank 3 and up when 3 states remain, skip the solver
    // and keep info at 0.
    if (me <= iv_end - iv) {
      const int j = iv + me;
      // The overlaps can be tiny, so they are enlarged for the solver: an eigenvalue of 3e-12 is
      // seen as 0.03. Scaling leaves the eigenvectors unchanged.
      for (double& x : my_omat) x *= 1e10;
      matrix z;
      info = largest_eigenpairs(numpw, n, my_omat, mine.eig, z);
      if (info == 0) {
        // The factor must be undone before keep_directions, because the square-root and inverse
        // weights are formed from these eigenvalues and have to fit the unscaled products.
        for (double& x : mine.eig) x *= 1e-10;
        say("EIGEN S LOCAL:", j, 1, mine.eig[0]);
        say("EIGEN S LOCAL:", j, n, mine.eig[n - 1]);
        keep_directions(numpw, n, z, mine);
      }
    }
    stop_on_solver_failure(routine, info);
    verbose("write on file");
    // C: broadcast, files, the state's vectors.
    for (int j = iv; j <= iv_end; ++j) {
      const int jb = j - iv;
      // The first broadcast serves the files, the second, with the inverse weights, builds the
      // vectors.
      if (me == jb) {
        t_mat = mine.t_sqrt;
        eig = mine.eig;
      }
      mp::mp_bcast(t_mat, jb, world());
      mp::mp_bcast(eig, jb, world());
      write_state_files(j, numpw, n, t_mat, eig, ispin);
      if (me == jb) t_mat = mine.t_inv;
      mp::mp_bcast(t_mat, jb, world());
      // A real product on complex columns seen as 2 npwt real numbers, possible because the
      // weights are real.
      if (npwt > 0)
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npwt, n, numpw, 1.0,
                    re(prods[jb].data()), 2 * ldt, t_mat.data(), numpw, 0.0, re(s_vec_t.data()),
                    2 * ldt);
      verbose("do merge split", j, iv);
      grid.move(n, s_vec_t.data(), ldt, s_vec.data(), ldg, false);
      verbose("do davcio");
      // Records count from the first state of the range, not from state 1: with first = 3 and n =
      // 20, vector 4 of state 5 is record 44. A reader needs the same first state and n.
      for (int k = 1; k <= n; ++k)
        out.write(s_vec.data() + static_cast<std::size_t>(k - 1) * ldg, (j - first) * n + k);
    }
    stop_clock("sl_loop");
  }
  verbose("Exiting self_basis_lanczos");
}

void self_basis_lanczos_real(int /*nset*/, int n_self_lanczos, int numpw, int /*nsteps*/,
                             int ispin) {
  constexpr const char* routine_real = "self_basis_lanczos_real";
  say("Routine self_basis_lanczos");
  const int first = self_first_state(), last = self_last_state(), n = n_self_lanczos;
  // Passes no full projection: this form does not remove lower states from the products.
  check_sizes(n, numpw, ispin, false, 0, first, last);
  check_wave_order(routine_real);
  const int npw = kb::npw, ldg = std::max(npw, 1), nbnds = options.num_nbnds;
  const int nproc = n_procs(), me = my_rank();

  block w = coulomb_times_basis(numpw);
  custom_grid grid(options.dual_vs);
  const int npwt = grid.npwt, ldt = std::max(npwt, 1);
  const long nrxxt = grid.nrxxt, ldr = std::max(nrxxt, 1L);
  // BLAS takes int dimensions, while the grid sizes are kept as long.
  const int ldri = static_cast<int>(ldr);
  const double n_points = grid.points();
  state_vector_file out(self_vectors_extension(ispin));

  // The Coulomb-weighted basis on the grid's points, and the states on the grid.
  const matrix p_basis_r = basis_on_points(grid, w, numpw);
  const block evc_t = states_on_grid(grid, nbnds);
  verbose("self_basis_lanczos 1");

  // One state per process in each block.
  const int nblk = nproc;
  // Each process holds its points of the products of all states in a block, so this memory grows
  // with the number of processes times numpw.
  std::vector<matrix> prods_r(nblk);
  std::vector<double> psi_r(ldr);
  matrix omat(static_cast<std::size_t>(numpw) * numpw), my_omat;
  kept_directions mine;
  matrix t_mat(static_cast<std::size_t>(numpw) * n);
  std::vector<double> eig(n);
  matrix s_vec_r(static_cast<std::size_t>(ldr) * n);
  block s_vec_t(static_cast<std::size_t>(ldt) * n), s_vec(static_cast<std::size_t>(ldg) * n);

  for (int iv = first; iv <= last; iv += nblk) {
    start_clock("sl_loop");
    const int iv_end = std::min(iv + nblk - 1, last);
    // A: the products on the points and their overlap, every state of the block.
    for (int j = iv; j <= iv_end; ++j) {
      const int jb = j - iv;
      grid.to_real(evc_t.data() + static_cast<std::size_t>(j - 1) * ldt, nullptr, psi_r.data(),
                   nullptr);
      verbose("do fft");
      matrix& pr = prods_r[jb];
      pr.assign(static_cast<std::size_t>(ldr) * numpw, 0.0);
      // The products stay on the points without a transform, so the cut to plane waves comes only
      // after they are combined into vectors.
      for (int mu = 0; mu < numpw; ++mu) {
        const double* a = p_basis_r.data() + static_cast<std::size_t>(mu) * ldr;
        double* p = pr.data() + static_cast<std::size_t>(mu) * ldr;
        for (long r = 0; r < nrxxt; ++r) p[r] = psi_r[r] * a[r];
      }
      verbose("calculate omat");
      start_clock("sl_dgemm");
      // Called even without local points: the zero inner dimension with beta = 0 leaves a zero
      // matrix, which is what this process should add to the sum.
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, numpw, numpw, static_cast<int>(nrxxt),
                  1.0, pr.data(), ldri, pr.data(), ldri, 0.0, omat.data(), numpw);
      stop_clock("sl_dgemm");
      for (int mu = 0; mu < numpw; ++mu) {
        std::span<double> col(omat.data() + static_cast<std::size_t>(mu) * numpw, numpw);
        mp::mp_sum(col, world());
        // The sum over all points becomes an average; n_points is therefore the count of the whole
        // grid.
        for (double& x : col) x /= n_points;
      }
      if (me == jb) my_omat = omat;
    }
    verbose("solve eig");
    // B: each state solved by the process of its slot, without scaling.
    int info = 0;
    if (me <= iv_end - iv) {
      matrix z;
      start_clock("sl_dsyevX");
      info = largest_eigenpairs(numpw, n, my_omat, mine.eig, z);
      stop_clock("sl_dsyevX");
      // Runs only after success; on failure all processes stop below before mine is read.
      if (info == 0) keep_directions(numpw, n, z, mine);
    }
    stop_on_solver_failure(routine_real, info);
    verbose("write on file");
    // C: broadcast, files, the state's vectors built on the points and transformed.
    for (int j = iv; j <= iv_end; ++j) {
      const int jb = j - iv;
      start_clock("sl_mpbcast");
      // The weights go out twice, square-root form for the files, then inverse form for the
      // vectors, with the file writing in between.
      if (me == jb) {
        t_mat = mine.t_sqrt;
        eig = mine.eig;
      }
      mp::mp_bcast(t_mat, jb, world());
      mp::mp_bcast(eig, jb, world());
      stop_clock("sl_mpbcast");
      write_state_files(j, numpw, n, t_mat, eig, ispin);
      start_clock("sl_mpbcast");
      if (me == jb) t_mat = mine.t_inv;
      mp::mp_bcast(t_mat, jb, world());
      stop_clock("sl_mpbcast");
      start_clock("sl_dgemm");
      // Combines the products of this state into n vectors, still on the points.
      if (nrxxt > 0)
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(nrxxt), n, numpw,
                    1.0, prods_r[jb].data(), ldri, t_mat.data(), numpw, 0.0, s_vec_r.data(), ldri);
      stop_clock("sl_dgemm");
      say("do merge split", j, iv);
      start_clock("sl_merge");
      for (int k = 0; k < n; k += 2) {
        // For odd n the last vector travels alone with a zero imaginary part and no second output.
        const bool pair = k + 1 < n;
        const double* a = s_vec_r.data() + static_cast<std::size_t>(k) * ldr;
        std::fill(grid.psic.begin(), grid.psic.end(), cplx{});
        for (long r = 0; r < nrxxt; ++r) grid.psic[r] = cplx(a[r], pair ? a[r + ldr] : 0.0);
        grid.from_real_in_psic(
            s_vec_t.data() + static_cast<std::size_t>(k) * ldt,
            pair ? s_vec_t.data() + static_cast<std::size_t>(k + 1) * ldt : nullptr);
      }
      // Brings the vectors from the grid's plane waves back to those of the wavefunctions, the
      // layout of the records.
      grid.move(n, s_vec_t.data(), ldt, s_vec.data(), ldg, false);
      stop_clock("sl_merge");
      verbose("do davcio");
      // Same record numbering as the plane-wave form, and the same file for a given spin, so
      // running both leaves the vectors of the later one.
      for (int k = 1; k <= n; ++k)
        out.write(s_vec.data() + static_cast<std::size_t>(k - 1) * ldg, (j - first) * n + k);
    }
    stop_clock("sl_loop");
  }
  verbose("Exiting self_basis_lanczos");
}

}  // namespace sorvane::wannier_gw
