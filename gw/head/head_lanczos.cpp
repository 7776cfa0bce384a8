/*
 * Builds one Lanczos chain per band, advancing all bands in step so that each step costs one block
 * application of H. lanczos_state_k wraps the k-point Hamiltonian, with the optional scissor
 * terms, into an operator and hands it to lanczos_chains_k, which knows nothing else of the
 * physics. Vectors are split by plane waves over the processes, so every overlap and norm is a
 * local sum followed by a collective one. All processes of comm must therefore make the same calls
 * with the same nb and nsteps.
 */
#include "gw/head/head_lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/head/head_input.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/constants.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "response/h_psiq.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::head {

namespace {

// Residuals below this fraction of |H q| end a chain.
constexpr double invariant_subspace = 1e-10;

// Per band v: sum_G conj(a(G, v)) b(G, v) over the first n rows, summed over comm.
std::vector<cplx> dots(fview<const cplx, 2> a, fview<const cplx, 2> b, int n, int nb,
                       MPI_Comm comm) {
  std::vector<cplx> s(static_cast<std::size_t>(nb));
  for (int v = 1; v <= nb; ++v) {
    cplx t{};
    for (int g = 1; g <= n; ++g) t += std::conj(a(g, v)) * b(g, v);
    s[v - 1] = t;
  }
  // One reduction for the whole block instead of one per band; the result is the same on every
  // process, so later branches on it agree.
  mp::mp_sum(s, comm);
  return s;
}

std::vector<double> norms(fview<const cplx, 2> a, int n, int nb, MPI_Comm comm) {
  std::vector<double> s(static_cast<std::size_t>(nb));
  for (int v = 1; v <= nb; ++v) {
    double t = 0.0;
    for (int g = 1; g <= n; ++g) t += std::norm(a(g, v));
    s[v - 1] = t;
  }
  mp::mp_sum(s, comm);
  // The root is taken after the reduction, because squared moduli add up over processes and norms
  // do not.
  for (double& x : s) x = std::sqrt(x);
  return s;
}

void print_values(bool verbose, const char* label, const auto& values) {
  if (!verbose || mp_world::world_rank != mp_world::world_root) return;
  // The label and the values in one list-directed record.
  listio::writel(6, label, values);
  file_units::flush(6);
}

}  // namespace

void lanczos_chains_k(const head_operator& h, MPI_Comm comm, int npw, int nb, int nsteps,
                      fview<const cplx, 2> psi, fview<cplx, 2> d, fview<cplx, 2> f,
                      fview<cplx, 3> omat, fview<const cplx, 3> dirs, fview<cplx, 3> basis,
                      bool verbose) {
  constexpr const char* routine = "lanczos_state_k";
  // Rows 1 and 2 of omat and basis are written unconditionally, so a shorter chain would write
  // past a one-row array.
  if (nsteps < 2) errore(routine, "the chains need at least two steps", 1);
  if (nb < 1) return;
  const int lda = static_cast<int>(psi.extent(1));
  if (npw > lda || dirs.extent(1) != lda || basis.extent(1) != lda || basis.extent(2) < nsteps ||
      d.extent(1) < nsteps || f.extent(1) < nsteps || omat.extent(1) < nsteps)
    errore(routine, "array sizes do not match the chain", 1);
  const bool io = mp_world::world_rank == mp_world::world_root;
  const bool say = verbose && io;
  farray<cplx, 2> q1(lda, nb), q2(lda, nb), q3(lda, nb), h1(lda, nb), h2(lda, nb);
  // Clearing the full arrays leaves zeros in the basis rows beyond npw, which the loops below
  // never write.
  basis.fill(cplx{});
  d.fill(cplx{});
  f.fill(cplx{});
  omat.fill(cplx{});

  // Overlaps of the direction vectors of every band with a chain vector, into row j of omat.
  auto direction_overlaps = [&](int j, const farray<cplx, 2>& q) {
    // All 3 nb overlaps are packed into one array for a single reduction, the direction running
    // fastest: v = 2, i = 3 lands at index 5.
    std::vector<cplx> o(static_cast<std::size_t>(3 * nb));
    for (int v = 1; v <= nb; ++v)
      for (int i = 1; i <= 3; ++i) {
        cplx t{};
        for (int g = 1; g <= npw; ++g) t += std::conj(dirs(g, v, i)) * q(g, v);
        o[static_cast<std::size_t>((v - 1) * 3 + i - 1)] = t;
      }
    mp::mp_sum(o, comm);
    for (int v = 1; v <= nb; ++v)
      for (int i = 1; i <= 3; ++i) omat(j, i, v) = o[static_cast<std::size_t>((v - 1) * 3 + i - 1)];
  };
  auto scale = [&](farray<cplx, 2>& q, int v, double s) {
    for (int g = 1; g <= npw; ++g) q(g, v) *= s;
  };
  // Zero maps to zero, so a vanished vector stays zero through the scalings instead of turning
  // into NaN.
  auto inverse = [](double x) { return x > 0.0 ? 1.0 / x : 0.0; };

  // 1. The normalized start vectors.
  for (int v = 1; v <= nb; ++v)
    for (int g = 1; g <= npw; ++g) q1(g, v) = psi(g, v);
  {
    const auto n0 = norms(q1.view(), npw, nb, comm);
    for (int v = 1; v <= nb; ++v) scale(q1, v, inverse(n0[v - 1]));
  }

  // 3. The first step.
  h1.fill(cplx{});
  h(lda, npw, nb, q1.view(), h1.view());
  auto n1 = norms(h1.view(), npw, nb, comm);
  print_values(verbose, "Lanczos N1", n1);
  auto d1 = dots(q1.view(), h1.view(), npw, nb, comm);
  std::vector<cplx> alpha(static_cast<std::size_t>(nb));
  for (int v = 1; v <= nb; ++v) alpha[v - 1] = d1[v - 1] * inverse(n1[v - 1]);
  print_values(verbose, "Lanczos alpha", alpha);
  for (int v = 1; v <= nb; ++v) {
    // H q1 is scaled to unit length before its q1 part is removed. If H q1 = 3 q1 + 4 u with u a
    // unit vector orthogonal to q1, then n1 = 5, alpha = 0.6 and q2 = 0.8 u, so beta = 0.8 and the
    // normalized q2 is u.
    const double s = inverse(n1[v - 1]);
    for (int g = 1; g <= npw; ++g) q2(g, v) = h1(g, v) * s - alpha[v - 1] * q1(g, v);
  }
  auto beta = norms(q2.view(), npw, nb, comm);
  print_values(verbose, "Lanczos beta", beta);
  for (int v = 1; v <= nb; ++v) {
    // Relative to |h1| / n1 = 1; a start vector without H q gives no basis beyond itself.
    if (beta[v - 1] < invariant_subspace || n1[v - 1] == 0.0)
      scale(q2, v, 0.0);
    else
      scale(q2, v, 1.0 / beta[v - 1]);
  }

  // 4. The first two rows.
  for (int v = 1; v <= nb; ++v) d(1, v) = d1[v - 1];
  print_values(verbose, "Lanczos Diagonal 1", d1);
  {
    // Taken with the unscaled H q1, so f holds the true matrix element of H: 4 in the example
    // above, which is n1 * beta. A zeroed q2 gives 0.
    const auto f1 = dots(q2.view(), h1.view(), npw, nb, comm);
    for (int v = 1; v <= nb; ++v) f(1, v) = f1[v - 1];
  }
  if (say) gw_run::say("CHECKPOINT1");
  // Row j of omat and column j of basis must describe the same vector, so both are filled from q1
  // and q2 here and from q3 in the loop.
  direction_overlaps(1, q1);
  direction_overlaps(2, q2);
  for (int v = 1; v <= nb; ++v)
    for (int g = 1; g <= npw; ++g) {
      basis(g, 1, v) = q1(g, v);
      basis(g, 2, v) = q2(g, v);
    }

  // 5. The three-term recurrence.
  for (int j = 2; j <= nsteps; ++j) {
    if (say) gw_run::say("lanczos h_psi");
    h2.fill(cplx{});
    h(lda, npw, nb, q2.view(), h2.view());
    if (say) gw_run::say("lanczos alfa beta gamma");
    n1 = norms(h2.view(), npw, nb, comm);
    const auto a = dots(q1.view(), h2.view(), npw, nb, comm);
    const auto dl = dots(q2.view(), h2.view(), npw, nb, comm);
    for (int v = 1; v <= nb; ++v) {
      const double s = inverse(n1[v - 1]);
      const cplx al = a[v - 1] * s, de = dl[v - 1] * s;
      // Subtracting the two latest vectors is enough in exact arithmetic: for a Hermitian H, H q2
      // has no part along earlier ones. The coefficients carry the factor s because H q2 is itself
      // scaled to unit length.
      for (int g = 1; g <= npw; ++g) q3(g, v) = h2(g, v) * s - al * q1(g, v) - de * q2(g, v);
    }
    const auto gamma = norms(q3.view(), npw, nb, comm);
    for (int v = 1; v <= nb; ++v) {
      // Normalizing a residual this small would blow rounding noise up into a false basis vector.
      // Once q3 is zeroed, the band's next H q2 and its norm are zero too, so the chain stays at
      // zero while other bands continue.
      if (gamma[v - 1] < invariant_subspace || n1[v - 1] == 0.0)
        scale(q3, v, 0.0);
      else
        scale(q3, v, 1.0 / gamma[v - 1]);
    }
    if (say) gw_run::say("lanczos d f omat");
    const auto fj = dots(q3.view(), h2.view(), npw, nb, comm);
    for (int v = 1; v <= nb; ++v) {
      // The expectation value of a Hermitian H is real, so only rounding is dropped with the
      // imaginary part.
      d(j, v) = cplx(dl[v - 1].real(), 0.0);
      f(j, v) = fj[v - 1];
    }
    // The last step still yields d and f for row nsteps, but its q3 would be vector nsteps + 1,
    // for which there is no column.
    if (j < nsteps) {
      direction_overlaps(j + 1, q3);
      for (int v = 1; v <= nb; ++v)
        for (int g = 1; g <= npw; ++g) basis(g, j + 1, v) = q3(g, v);
    }
    // The order matters: after both swaps q1 holds the old q2, q2 the new vector, and q3 the
    // oldest one, whose first npw rows the next step overwrites.
    std::swap(q1, q2);
    std::swap(q2, q3);
  }
}

// Shifts occupied and empty states by different energies without needing the empty ones. With
// scissor = {-0.5, 1.0} eV, an occupied band gets 1.0 + (-0.5 - 1.0) = -0.5 eV, and a state
// orthogonal to all occupied bands gets 1.0 eV. This relies on the occupied bands being
// orthonormal.
void h_psi_scissor_k(int nocc, fview<const cplx, 2> evc, MPI_Comm comm, const double scissor[2],
                     int /*lda*/, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
  if (m < 1) return;
  const double s_v = scissor[0] / rytoev, s_c = scissor[1] / rytoev;
  std::vector<cplx> p(static_cast<std::size_t>(nocc) * m);
  for (int j = 1; j <= m; ++j)
    for (int b = 1; b <= nocc; ++b) {
      cplx t{};
      for (int g = 1; g <= n; ++g) t += std::conj(evc(g, b)) * psi(g, j);
      p[static_cast<std::size_t>((j - 1) * nocc + b - 1)] = t;
    }
  // The projections must be complete over all processes before they are used, since each process
  // holds only its own plane waves of evc and psi.
  mp::mp_sum(p, comm);
  for (int j = 1; j <= m; ++j) {
    // The terms are added, so hpsi must already hold the product with H.
    for (int g = 1; g <= n; ++g) hpsi(g, j) += s_c * psi(g, j);
    for (int b = 1; b <= nocc; ++b) {
      const cplx c = (s_v - s_c) * p[static_cast<std::size_t>((j - 1) * nocc + b - 1)];
      for (int g = 1; g <= n; ++g) hpsi(g, j) += c * evc(g, b);
    }
  }
}

void lanczos_state_k(int ik, int nb, int nsteps, fview<const cplx, 2> psi, fview<cplx, 2> d,
                     fview<cplx, 2> f, fview<cplx, 3> omat, fview<const cplx, 3> dirs,
                     fview<cplx, 3> basis) {
  const MPI_Comm comm = mp_world::run_comm;
  const int npw = kpoint_basis::npw;
  const int nocc = control_lr::nbnd_occ(qpoint::ikks(ik));
  const auto& evc = wavefunctions_module::evc;
  const double sc[2] = {keys.scissor[0], keys.scissor[1]};
  const bool scissor = keys.l_scissor;
  // The lambda captures by reference, which is sound because h is used only within this call,
  // while the locals still exist.
  head_operator h = [&](int lda, int n, int m, fview<const cplx, 2> x, fview<cplx, 2> hx) {
    farray<cplx, 2> in(lda, m), spsi(lda, m);
    for (int j = 1; j <= m; ++j)
      for (int g = 1; g <= lda; ++g) in(g, j) = x(g, j);
    // h_psiq has to fill hx first, because the scissor terms are added to it. It works on a copy
    // of the input, while the scissor projections read x directly.
    h_psiq(lda, n, m, in.view(), hx, spsi.view());
    if (scissor)
      h_psi_scissor_k(nocc, fview<const cplx, 2>(evc.data(), evc.extent(1), nocc), comm, sc, lda, n,
                      m, x, hx);
  };
  lanczos_chains_k(h, comm, npw, nb, nsteps, psi, d, f, omat, dirs, basis, true);
}

}  // namespace sorvane::head
