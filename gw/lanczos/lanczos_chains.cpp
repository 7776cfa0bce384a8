/*
 * Runs Lanczos recurrences for many starting vectors at once and has the I/O process write their
 * coefficients and projections. The operator is composed beforehand: chain_hamiltonian prepares
 * the projectors and kinetic energies and wraps h_psi in the optional corrections, and
 * lanczos_state only calls the result. Corrections and valence removal share one pattern, overlaps
 * with the bands of evc followed by adding a combination of those bands. Inner products are summed
 * over the run before they are used, so the ranks take the same decisions and have to enter the
 * same calls in the same order.
 */
#include "gw/lanczos/lanczos_chains.hpp"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::wannier_gw {

namespace gv = gamma_vectors;

namespace {

constexpr const char* routine = "lanczos_state";

using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;
using gw_run::world;

// The flush happens with or without l_verbose, so earlier output also reaches unit 6 at each
// stage.
void trace(const char* text) {
  if (options.l_verbose) listio::writel(6, text);
  file_units::flush(6);
}

const double* re(const cplx* p) { return reinterpret_cast<const double*>(p); }
double* re(cplx* p) { return reinterpret_cast<double*>(p); }

// prod(v, j) = <e_v|psi_j> over n coefficients, summed over the run; e the first ne bands of evc.
std::vector<double> band_overlaps(int ne, int n, int m, fview<const cplx, 2> psi, int lda) {
  const auto& evc = wavefunctions_module::evc;
  // Checked before the overlaps so that they never read past the last column of evc.
  if (ne > 0 && evc.extent(2) < ne)
    errore("h_psi_scissor", "evc holds fewer bands than the correction needs", ne);
  std::vector<double> prod(static_cast<std::size_t>(std::max(ne, 0)) * std::max(m, 0), 0.0);
  if (ne > 0 && m > 0)
    gv::local_overlaps(n, ne, m, evc.data(), static_cast<int>(std::max<long>(evc.extent(1), 1)),
                       psi.data(), lda, gvect::first_nonzero_g, prod.data(), ne);
  // Reached also by a process with n = 0, which contributes zeros; skipping the sum there would
  // leave the other ranks waiting.
  mp::mp_sum(prod, world());
  return prod;
}

// hpsi += E prod over n coefficients.
void add_bands(int ne, int n, int m, const std::vector<double>& prod, fview<cplx, 2> hpsi,
               int lda) {
  if (ne < 1 || m < 1 || n < 1) return;
  const auto& evc = wavefunctions_module::evc;
  const int lde = static_cast<int>(std::max<long>(evc.extent(1), 1));
  // The coefficients are real, so each complex column is treated as 2 n reals and one real product
  // does the work: n = 3 gives 6 rows, and both leading dimensions double with it.
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * n, m, ne, 1.0, re(evc.data()), 2 * lde,
              prod.data(), ne, 1.0, re(hpsi.data()), 2 * lda);
}

// x -= E <E|x> for the nb columns of x (npw rows, leading dimension ldx), E the first ne bands
// of evc: one reduction for the block.
void remove_bands(int ne, int npw, int nb, cplx* x, int ldx) {
  if (ne < 1 || nb < 1) return;
  std::vector<double> prod =
      band_overlaps(ne, npw, nb, fview<const cplx, 2>(x, fbounds(ldx), fbounds(nb)), ldx);
  // The sign flip turns the adding product of add_bands into the subtraction. The overlaps are
  // taken for the whole block before x changes.
  for (double& p : prod) p = -p;
  add_bands(ne, npw, nb, prod, fview<cplx, 2>(x, fbounds(ldx), fbounds(nb)), ldx);
}

// Leading dimension of a, at least 1 because BLAS rejects 0 even for an empty array.
int lead(fview<const cplx, 2> a) { return static_cast<int>(std::max<long>(a.extent(1), 1)); }

// The chain file on the I/O process.
class chain_file {
 public:
  explicit chain_file(std::string name) : name_(std::move(name)) {
    unit_ = find_free_unit();
    file_units::open_spec spec;
    spec.file = name_;
    spec.status = "unknown";
    spec.form = "unformatted";
    if (const int ios = file_units::open(unit_, spec))
      errore(routine, "cannot open \"" + name_ + "\": " + file_units::iostat_message(ios), 1);
  }
  // The object owns its unit and closes it on destruction, so a copy would close the same unit
  // twice.
  chain_file(const chain_file&) = delete;
  ~chain_file() { file_units::close(unit_); }
  template <class... T>
  void write(const T&... items) {
    if (const int ios = file_units::write_items(unit_, items...))
      errore(routine, "error writing \"" + name_ + "\": " + file_units::iostat_message(ios), 1);
  }

 private:
  std::string name_;
  int unit_ = -1;
};

}  // namespace

// Shifts everything by s_c, then corrects the valence part by s_v - s_c. With scissor = (-0.5,
// 0.7), a valence band gets 0.7 - 1.2 = -0.5 and a vector orthogonal to the valence bands gets
// 0.7, both divided by rytoev. The values are read from the options at each call.
void h_psi_scissor(int ispin, int lda, int n, int m, fview<const cplx, 2> psi,
                   fview<cplx, 2> hpsi) {
  if (m < 1) return;
  if (ispin < 1 || ispin > options.num_nbndv.extent(1))
    errore("h_psi_scissor", "spin index out of range", std::abs(ispin) + 1);
  const int nv = options.num_nbndv(ispin);
  std::vector<double> prod = band_overlaps(nv, n, m, psi, lda);
  for (double& p : prod) p = (options.scissor(1) - options.scissor(2)) * p / rytoev;
  const double s_c = options.scissor(2) / rytoev;
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) hpsi(i, j) += s_c * psi(i, j);
  add_bands(nv, n, m, prod, hpsi, lda);
}

// The tail shift is added to the whole vector and taken off again in the band coefficients, so
// band i ends up shifted by exactly ene_gw(i) - et(i, 1), and only what lies outside the first
// n_gw_energies bands keeps gw_tail_shift. With n_gw_energies = 0 just the uniform shift remains.
void h_psi_self(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
  if (m < 1) return;
  const int ng = n_gw_energies;
  if (ng > 0 && (ene_gw.extent(1) < ng || band_set::et.extent(1) < ng))
    errore("h_psi_self", "fewer band energies than quasi-particle energies", ng);
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) hpsi(i, j) += gw_tail_shift * psi(i, j);
  std::vector<double> prod = band_overlaps(ng, n, m, psi, lda);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < ng; ++i)
      prod[i + static_cast<std::size_t>(j) * ng] *=
          ene_gw(i + 1) - band_set::et(i + 1, 1) - gw_tail_shift;
  add_bands(ng, n, m, prod, hpsi, lda);
}

block_operator corrected_operator(block_operator base, int ispin) {
  // The two switches are copied when the operator is built; changing them afterwards has no effect
  // on an operator that already exists.
  const bool self = options.l_selfconsistent, scissor = options.l_scissor;
  return [base = std::move(base), ispin, self, scissor](
             int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
    base(lda, n, m, psi, hpsi);
    if (self) h_psi_self(lda, n, m, psi, hpsi);
    if (scissor) h_psi_scissor(ispin, lda, n, m, psi, hpsi);
  };
}

// Projectors and kinetic energies are set up once, here, and not at each application. The returned
// operator therefore relies on uspp::vkb and the kinetic energies staying as they are while it is
// in use.
block_operator chain_hamiltonian(int ispin) {
  namespace kb = kpoint_basis;
  const std::array<double, 3> gamma{0.0, 0.0, 0.0};
  if (uspp::nkb > 0) init_us_2(kb::npw, kb::igk.view(), gamma, uspp::vkb.view());
  g2_kin(1);
  // The projections of the bands passed are sized for each call; those this operator made are
  // freed with it.
  struct projections {
    bool owned = false;
    ~projections() {
      if (owned && becmod::is_allocated_bec_type(becmod::becp))
        becmod::deallocate_bec_type(becmod::becp);
    }
  };
  // std::function may be copied, so the ownership record is shared: becp is freed when the last
  // copy of the operator goes, not when the first one does.
  auto held = std::make_shared<projections>();
  block_operator h = [held](int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
    auto& becp = becmod::becp;
    // becp is only ever enlarged here: one with room for at least m bands is reused, a smaller one
    // is replaced. Once replaced or created here it belongs to the operator, even if somebody else
    // allocated the earlier one.
    if (!becmod::is_allocated_bec_type(becp) || becp.nbnd < m) {
      if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
      becmod::allocate_bec_type(uspp::nkb, m, becp);
      held->owned = true;
    }
    h_psi(lda, n, m, psi, hpsi);
  };
  return corrected_operator(std::move(h), ispin);
}

// Kind 1 with label 7 and ispin 2 gives the suffix ".s_iter_lanczos2_0007"; kinds 0 and 2 leave
// the label out of the name.
std::string chain_file_name(int chain_kind, int label, int ispin) {
  const std::string two = ispin == 1 ? "" : "2";
  std::string suffix;
  if (chain_kind == 0) {
    suffix = ".p_iter_lanczos" + two;
  } else if (chain_kind == 1) {
    // The range keeps the number at four digits, which also fits the small buffer below.
    if (label < 0 || label > 9999) errore(routine, "label outside 0 .. 9999", 1);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", label);
    suffix = ".s_iter_lanczos" + two + "_" + digits;
  } else if (chain_kind == 2) {
    suffix = ".o_iter_lanczos" + two;
  } else {
    errore(routine, "unknown chain kind", std::abs(chain_kind) + 1);
  }
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + suffix;
}

void lanczos_state(fview<const cplx, 2> basis, int numpw, int chain_kind, int nsteps, int label,
                   int ispin, const block_operator& op) {
  start_clock(routine);
  if (numpw < 1) errore(routine, "no starting vectors", 1);
  // Step 2 is stored unconditionally after the first step, so a chain of one step would not fit
  // the store or the file layout.
  if (nsteps < 2) errore(routine, "a chain needs at least 2 steps", 1);
  if (label < 0 || label > 9999) errore(routine, "label outside 0 .. 9999", 1);
  if (basis.extent(2) < numpw) errore(routine, "basis has too few columns", numpw);
  const std::string name = chain_file_name(chain_kind, label, ispin);
  // Polarizability chains: the valence bands of evc are projected out of the starting vectors and
  // of every new Lanczos vector (H q keeps a valence part of the size of the bands' residual).
  int n_valence = 0;
  if (chain_kind == 0) {
    if (ispin < 1 || ispin > options.num_nbndv.extent(1))
      errore(routine, "spin index out of range", std::abs(ispin) + 1);
    n_valence = options.num_nbndv(ispin);
    if (n_valence > 0 && wavefunctions_module::evc.extent(2) < n_valence)
      errore(routine, "evc holds fewer bands than the valence states", n_valence);
  }
  const int npw = kpoint_basis::npw, gstart = gvect::first_nonzero_g, ldb = lead(basis);
  const int nproc = n_procs(), me = my_rank();
  const bool io = io_roles.run_io;
  const bool block_mode = numpw >= block_mode_from;
  // Rounding up guarantees no more blocks than ranks, so each block has an owner. For numpw = 1601
  // on 64 processes, nbs = 26 and nblocks = 62: the last block holds 1601 - 61 * 26 = 15 chains,
  // and ranks 62 and 63 own none.
  const int nbs = block_mode ? (numpw + nproc - 1) / nproc : numpw;
  const int nblocks = (numpw + nbs - 1) / nbs;

  // Block mode keeps numpw x nbs x nsteps reals on the owner of each block: asked before taking.
  std::vector<double> store;
  if (block_mode) {
    // The long long factor comes first so that the whole product is formed in 64 bits.
    const long long bytes = 8LL * numpw * nbs * nsteps;
    double limit = static_cast<double>(chain_store_limit > 0 ? chain_store_limit
                                                             : checked_reads::memory_available());
    // The smallest limit of the run decides, so all ranks stop together or go on together.
    mp::mp_min(limit, world());
    if (static_cast<double>(bytes) > limit) allocation_failed();
    if (me < nblocks) store.assign(static_cast<std::size_t>(numpw) * nbs * nsteps, 0.0);
  }

  std::vector<double> d(static_cast<std::size_t>(nsteps) * numpw, 0.0), f(d.size(), 0.0);
  // One-based access, step k running fastest: the nsteps values of a chain are contiguous, which
  // lets the end of the routine write each chain as a single span starting at D(1, i) or F(1, i).
  auto D = [&](int k, int i) -> double& {
    return d[(k - 1) + static_cast<std::size_t>(i - 1) * nsteps];
  };
  auto F = [&](int k, int i) -> double& {
    return f[(k - 1) + static_cast<std::size_t>(i - 1) * nsteps];
  };
  // At least 1, so that a process without plane waves still has valid columns and can join the
  // sums.
  const int ldv = std::max(npw, 1);
  farray<cplx, 2> q_prev(ldv, nbs), q_cur(ldv, nbs), q_next(ldv, nbs), hq(ldv, nbs);
  std::vector<double> omat(static_cast<std::size_t>(numpw) * nbs, 0.0);
  std::vector<double> work(nbs), work2(nbs), work3(nbs);
  std::vector<char> alive(nbs);
  std::unique_ptr<chain_file> file;

  auto col = [&](farray<cplx, 2>& a, int i) {
    return a.data() + static_cast<std::size_t>(i) * ldv;
  };
  // out(i) = <a_i|b_i> for the nb chains, one reduction.
  auto pair_dots = [&](int nb, farray<cplx, 2>& a, farray<cplx, 2>& b, std::vector<double>& out) {
    for (int i = 0; i < nb; ++i) out[i] = gv::local_dot(npw, col(a, i), col(b, i), gstart);
    mp::mp_sum(std::span<double>(out.data(), nb), world());
  };
  // omat(j, i) = <t_j|q_i>, summed chain by chain.
  auto projections = [&](int nb, farray<cplx, 2>& q, const char* checkpoint) {
    gv::local_overlaps(npw, numpw, nb, basis.data(), ldb, q.data(), ldv, gstart, omat.data(),
                       numpw);
    if (!block_mode && checkpoint) trace(checkpoint);
    for (int i = 0; i < nb; ++i)
      mp::mp_sum(std::span<double>(omat.data() + static_cast<std::size_t>(i) * numpw, numpw),
                 world());
  };
  auto open_file = [&] {
    if (!io) return;
    file = std::make_unique<chain_file>(name);
    file->write(numpw);
    file->write(label);
    file->write(nsteps);
  };
  // omat of step k: written at once (single mode) or kept by the block's owner.
  auto keep = [&](int b, int nb, int k) {
    if (!block_mode) {
      if (io)
        for (int i = 0; i < nb; ++i)
          file->write(
              std::span<const double>(omat.data() + static_cast<std::size_t>(i) * numpw, numpw));
      return;
    }
    if (me == b)
      std::copy(omat.begin(), omat.begin() + static_cast<std::size_t>(numpw) * nb,
                store.begin() + static_cast<std::size_t>(k - 1) * numpw * nbs);
  };
  auto conduction_part = [&](int nb, farray<cplx, 2>& x) {
    remove_bands(n_valence, npw, nb, x.data(), ldv);
  };
  // The output is cleared first, so an operator that adds to hpsi starts from zero and not from
  // the previous step.
  auto apply = [&](int nb, farray<cplx, 2>& in, farray<cplx, 2>& out) {
    for (int i = 0; i < nb; ++i) std::fill_n(col(out, i), ldv, cplx{});
    op(ldv, npw, nb, in.view(), out.view());
  };
  // A residual this small against |H q| means an invariant subspace: the chain ends.
  constexpr double ended = 1e-10;

  for (int b = 0; b < nblocks; ++b) {
    const int c0 = b * nbs, nb = std::min(nbs, numpw - c0);
    for (int i = 0; i < nb; ++i) {
      std::copy_n(basis.data() + static_cast<std::size_t>(c0 + i) * ldb, npw, col(q_cur, i));
      std::fill_n(col(q_prev, i), ldv, cplx{});
      alive[i] = 1;
    }
    conduction_part(nb, q_cur);
    say("lanczos_state:", label, ispin);
    // First step.
    apply(nb, q_cur, hq);
    pair_dots(nb, q_cur, q_cur, work);
    for (int i = 0; i < nb; ++i) {
      work[i] = std::sqrt(work[i]);
      // Written as a negated comparison so that a NaN norm stops the run too. The number reported
      // is the one-based index over all chains, not the one within the block.
      if (!(work[i] > 0.0)) errore(routine, "a starting vector has norm zero", c0 + i + 1);
    }
    pair_dots(nb, q_cur, hq, work2);
    for (int i = 0; i < nb; ++i) {
      // For |q| = 1 this is the plain first step r = H q - <q|H q> q; there is no previous vector
      // yet.
      const double a = work2[i] / work[i];
      cplx* r = col(q_next, i);
      const cplx* h = col(hq, i);
      const cplx* q = col(q_cur, i);
      for (int g = 0; g < npw; ++g) r[g] = h[g] / work[i] - a * q[g];
    }
    // Done before the norm is taken, so that bnorm measures what is left in the conduction
    // manifold and the normalized vector stays there.
    conduction_part(nb, q_next);
    pair_dots(nb, q_next, q_next, work3);
    pair_dots(nb, hq, hq, work);
    for (int i = 0; i < nb; ++i) {
      const double bnorm = std::sqrt(work3[i]);
      cplx* r = col(q_next, i);
      // With |H q| = 2 a residual of 2e-10 or less ends the chain. The second test catches a NaN,
      // for which the first is false.
      if (bnorm <= ended * std::sqrt(work[i]) || !(bnorm > 0.0)) {
        alive[i] = 0;
        std::fill_n(r, ldv, cplx{});
      } else {
        for (int g = 0; g < npw; ++g) r[g] /= bnorm;
      }
    }
    // work was overwritten by the norms of hq, so the diagonal is computed afresh.
    pair_dots(nb, q_cur, hq, work);
    for (int i = 0; i < nb; ++i) D(1, c0 + i + 1) = work[i];
    if (options.l_verbose) {
      std::vector<double> line(work.begin(), work.begin() + nb);
      listio::writel(6, "Lanczos Diagonal 1", line);
    }
    file_units::flush(6);
    // An ended chain has q_next = 0, so its f comes out as zero without a special case.
    pair_dots(nb, hq, q_next, work);
    for (int i = 0; i < nb; ++i) F(1, c0 + i + 1) = work[i];
    trace("CHECKPOINT1");
    projections(nb, q_cur, "CHECKPOINT2");
    // The three header records have to precede the first projections, which single mode writes in
    // the next call.
    if (!block_mode) open_file();
    keep(b, nb, 1);
    trace("CHECKPOINT3");
    projections(nb, q_next, "CHECKPOINT4");
    keep(b, nb, 2);

    for (int l = 2; l <= nsteps; ++l) {
      // Two swaps rotate the buffers without copying: (prev, cur, next) becomes (cur, next, prev).
      // q_next then holds the oldest vector, and the recurrence below overwrites it.
      std::swap(q_prev, q_cur);
      std::swap(q_cur, q_next);
      trace("lanczos h_psi");
      apply(nb, q_cur, hq);
      trace("lanczos alfa beta gamma");
      std::vector<double> g(nb), beta(nb), alpha(nb);
      pair_dots(nb, hq, hq, g);
      pair_dots(nb, q_prev, hq, beta);
      pair_dots(nb, q_cur, hq, alpha);
      for (int i = 0; i < nb; ++i) {
        cplx* r = col(q_next, i);
        // An ended chain stays in the block with zero vectors, keeping the column numbering and
        // the collective calls unchanged. A linear operator maps zero to zero, so its later d, f
        // and omat are zero as well.
        if (!alive[i] || !(g[i] > 0.0)) {
          alive[i] = 0;
          std::fill_n(r, ldv, cplx{});
          continue;
        }
        g[i] = std::sqrt(g[i]);
        const double bt = beta[i] / g[i], al = alpha[i] / g[i];
        const cplx *h = col(hq, i), *qp = col(q_prev, i), *qc = col(q_cur, i);
        // Dividing by |H q| first changes only the length of r, which is normalized afterwards.
        // The true size returns through f = <H q|q_next>: for orthonormal vectors with |H q| = 4
        // and c = 0.25, f = 1.
        for (int k = 0; k < npw; ++k) r[k] = h[k] / g[i] - bt * qp[k] - al * qc[k];
      }
      conduction_part(nb, q_next);
      pair_dots(nb, q_next, q_next, work);
      for (int i = 0; i < nb; ++i) {
        cplx* r = col(q_next, i);
        if (!alive[i]) continue;
        const double c = std::sqrt(work[i]);
        if (c <= ended || !(c > 0.0)) {
          // r is hq / |hq| less its components: relative to |H q| already.
          alive[i] = 0;
          std::fill_n(r, ldv, cplx{});
        } else {
          for (int k = 0; k < npw; ++k) r[k] /= c;
        }
      }
      trace("lanczos d f omat");
      // In the step where a chain ends, q_cur is still nonzero: d(l) keeps its value while f(l) is
      // zero.
      pair_dots(nb, hq, q_cur, work);
      for (int i = 0; i < nb; ++i) D(l, c0 + i + 1) = work[i];
      pair_dots(nb, hq, q_next, work);
      for (int i = 0; i < nb; ++i) F(l, c0 + i + 1) = work[i];
      // Step l stores the vector of step l + 1, since the first two were stored before the loop.
      // The last step still builds q_next because f(nsteps) needs it, but its projections would be
      // record nsteps + 1.
      if (l < nsteps) {
        projections(nb, q_next, nullptr);
        keep(b, nb, l + 1);
      }
    }
  }

  if (block_mode) {
    open_file();
    std::vector<double> column(numpw);
    // Step outside, chain inside: the same record order as single mode. All ranks walk the loops
    // because each broadcast is collective, with the block number serving as the owner's rank.
    for (int k = 1; k <= nsteps; ++k)
      for (int b = 0; b < nblocks; ++b) {
        const int nb = std::min(nbs, numpw - b * nbs);
        for (int i = 0; i < nb; ++i) {
          if (me == b)
            std::copy_n(store.begin() + (static_cast<std::size_t>(k - 1) * nbs + i) * numpw, numpw,
                        column.begin());
          mp::mp_bcast(column, b, world());
          if (io) file->write(column);
        }
      }
  }
  if (io) {
    for (int i = 1; i <= numpw; ++i) file->write(std::span<const double>(&D(1, i), nsteps));
    for (int i = 1; i <= numpw; ++i) file->write(std::span<const double>(&F(1, i), nsteps));
  }
  // Closes the file before the routine returns; on processes that opened none this does nothing.
  file.reset();
  stop_clock(routine);
}

}  // namespace sorvane::wannier_gw
