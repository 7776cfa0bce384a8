// The conjugate-gradient solver and the two operators of vibragrad (see vibragrad_cgsolve.hpp).
#include "phonon_tools/vibragrad/vibragrad_cgsolve.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hamiltonian/vloc_psi.hpp"
#include "numeric/gamma_vectors.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "xc/funct.hpp"

namespace sorvane::vibragrad {

namespace {

namespace cg = cg_common;
using cplx = std::complex<double>;
constexpr double e2_fpi = 8.0 * std::numbers::pi;  // e2 4 pi in Rydberg units

// True on the process whose local list starts with G = 0: its first nonzero vector is then number
// 2, so row 1 of a band is the G = 0 coefficient.
bool g0_here() { return gvect::first_nonzero_g == 2; }

// The real scalar products of every band pair of a against b, as one number per band: the
// diagonal of pw_dot, summed over the pool, and their sum.
double band_sum(int npw, int nbnd, fview<const cplx, 2> a, fview<const cplx, 2> b) {
  std::vector<double> c(std::max(nbnd, 1));
  pw_dot('Y', npw, nbnd, a, b, fview<double, 1>(c.data(), nbnd));
  double s = 0.0;
  for (int i = 0; i < nbnd; ++i) s += c[i];
  return s;
}

// out(1..npw, :) = P in(1..npw, :) (or a copy), rows beyond npw zero.
void apply_p(int npw, int nbnd, bool precondition, fview<const double, 1> p,
             fview<const cplx, 2> in, fview<cplx, 2> out) {
  const long rows = out.extent(1);
  for (int ib = 1; ib <= nbnd; ++ib) {
    for (int ig = 1; ig <= npw; ++ig) out(ig, ib) = precondition ? p(ig) * in(ig, ib) : in(ig, ib);
    // The solver updates x and g over all npwx rows, so leftovers here would enter the solution
    // through the direction h.
    for (long ig = npw + 1; ig <= rows; ++ig) out(ig, ib) = cplx{};
  }
}

// A real function has c(-G) = conj(c(G)), so its G = 0 coefficient must be real. Other processes
// have nothing to clear.
void zero_g0_imaginary(int nbnd, fview<cplx, 2> h) {
  if (!g0_here()) return;
  for (int ib = 1; ib <= nbnd; ++ib) h(1, ib) = cplx(h(1, ib).real(), 0.0);
}

// The projections of h on the projectors in becmod::becp, sized for nb bands.
void project_on_beta(int npw, int nb, fview<const cplx, 2> h) {
  auto& becp = becmod::becp;
  // becp is reused while the band count matches, and rebuilt when a_h_bands is called with another
  // nb.
  if (!becmod::is_allocated_bec_type(becp) || becp.nbnd != nb) {
    if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
    becmod::allocate_bec_type(uspp::nkb, nb, becp);
  }
  becmod::calbec(npw, std::as_const(uspp::vkb).view(), h, becp, nb);
}

std::span<cplx> whole(farray<cplx, 1>& a) { return {a.data(), a.size()}; }

}  // namespace

// Worked case with one band: S = 0.5 and <evc|P g> = 0.2 give L' = 0.4, and g - 0.4 evc then has
// overlap 0.2 - 0.4 * 0.5 = 0. On return pu still holds P g from before the subtraction, so a
// caller that needs the projected one must apply P again.
void cg_project(int npw, fview<const cplx, 2> evc, int nbnd, fview<const double, 2> overlap,
                bool orthonormal, bool precondition, fview<const double, 1> diagonal,
                fview<cplx, 2> g, fview<cplx, 2> pu) {
  if (nbnd <= 0) return;
  apply_p(npw, nbnd, precondition, diagonal, g, pu);
  farray<double, 2> lambda(nbnd, nbnd);
  becmod::calbec_gamma(npw, evc, pu, lambda.view(), nbnd, mp_pools::pool_comm);
  if (!orthonormal) {
    // Overwrites lambda with the solution; overlap must already hold the factor from
    // cg_preconditioner, not S itself.
    const int info = LAPACKE_dpotrs(LAPACK_COL_MAJOR, 'U', nbnd, nbnd, overlap.data(),
                                    static_cast<int>(overlap.extent(1)), lambda.data(), nbnd);
    if (info != 0) errore("cgsolve", "error in potrs", std::abs(info));
  }
  // The coefficients are real, so each complex column is treated as 2 npw real numbers, with
  // doubled leading dimensions. A process without plane waves skips only this local product.
  if (npw > 0)
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, nbnd, nbnd, -1.0,
                reinterpret_cast<const double*>(evc.data()), 2 * static_cast<int>(evc.extent(1)),
                lambda.data(), nbnd, 1.0, reinterpret_cast<double*>(g.data()),
                2 * static_cast<int>(g.extent(1)));
}

void cg_preconditioner(const char* routine, int npw, fview<const double, 1> g2kin,
                       fview<const cplx, 2> evc, int nbnd, fview<double, 1> precond,
                       fview<double, 2> overlap) {
  for (long ig = 1; ig <= precond.extent(1); ++ig) precond(ig) = 1.0;
  // Damps the large kinetic energies and leaves the small ones alone: g2kin = 0.25 gives 1, g2kin
  // = 4 gives 0.25. P stays positive, which the Cholesky factorization of S relies on.
  for (int ig = 1; ig <= npw; ++ig) precond(ig) = 1.0 / std::max(1.0, g2kin(ig));
  farray<cplx, 2> work(evc.extent(1), nbnd);
  zvscal(npw, nbnd, precond, evc, work.view());
  becmod::calbec_gamma(npw, std::as_const(work).view(), evc, overlap, nbnd, mp_pools::pool_comm);
  // Only the upper triangle becomes the factor, so later solves must also pass 'U'.
  const int info = LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', nbnd, overlap.data(),
                                  static_cast<int>(overlap.extent(1)));
  if (info != 0) errore(routine, "cannot factorize", std::abs(info));
}

// g is the gradient A x - b and h the search direction, hence the minus signs in the updates. g is
// carried along by recurrence, so A is applied once per iteration and never again to x.
void cgsolve(const cg_operator& h_op, int npw, fview<const cplx, 2> evc, int npwx, int nbnd,
             fview<const double, 2> overlap, int nbndx, bool orthonormal, bool precondition,
             fview<const double, 1> diagonal, bool startwith0, fview<const double, 1> e,
             fview<cplx, 2> b, fview<cplx, 2> g, fview<cplx, 2> h, fview<cplx, 2> Ah,
             fview<cplx, 2> pu, int niter, double eps, int& iter, fview<cplx, 2> x) {
  start_clock("cgsolve");
  (void)nbndx;
  // The operators take their band count from the second extent of h, so the arrays are cut to nbnd
  // columns.
  const auto cols = [&](fview<cplx, 2> a) { return a.columns(1, nbnd); };
  // 1. g = A x - b (b is not read after this).
  if (startwith0)
    std::fill_n(g.data(), static_cast<long>(npwx) * nbnd, cplx{});
  else
    h_op(e, cols(x), cols(g));
  for (int ib = 1; ib <= nbnd; ++ib)
    for (int ig = 1; ig <= npwx; ++ig) g(ig, ib) -= b(ig, ib);
  // 2-4. Projected gradient, first direction, r_old.
  cg_project(npw, evc, nbnd, overlap, orthonormal, precondition, diagonal, g, pu);
  // Computed afresh because the projection has just changed g.
  apply_p(npw, nbnd, precondition, diagonal, g, h);
  double r_old = band_sum(npw, nbnd, g, h);
  iter = 1;
  cgsolve_converged = true;
  // A right-hand side with no component outside the bands: x = 0 is the solution.
  if (r_old == 0.0) {
    // Also avoids 0/0 in the step length. x is left as it was passed.
    iter = 0;
    stop_clock("cgsolve");
    return;
  }
  if (niter < 1) {
    cgsolve_converged = r_old <= eps;
    stop_clock("cgsolve");
    return;
  }
  const int o = io_roles.out_unit;
  for (;;) {
    h_op(e, cols(h), cols(Ah));
    // On the first pass pu is still the unprojected P g left by cg_project.
    apply_p(npw, nbnd, precondition, diagonal, g, pu);
    // <P g|A h> stands for <h|A h>: the two agree as long as successive directions are conjugate.
    // With r_old = 2 and a product of 4 the step is 0.5.
    const double lambda = r_old / band_sum(npw, nbnd, pu, Ah);
    for (int ib = 1; ib <= nbnd; ++ib)
      for (int ig = 1; ig <= npwx; ++ig) {
        x(ig, ib) -= lambda * h(ig, ib);
        g(ig, ib) -= lambda * Ah(ig, ib);
      }
    // A h can have components along the occupied bands, so the projection is repeated after each
    // step.
    cg_project(npw, evc, nbnd, overlap, orthonormal, precondition, diagonal, g, pu);
    apply_p(npw, nbnd, precondition, diagonal, g, pu);
    const double r_new = band_sum(npw, nbnd, g, pu);
    // Tested before the iteration limit, so a solve that meets eps on iteration niter still counts
    // as converged.
    if (r_new <= eps) break;
    if (iter == niter) {
      cgsolve_converged = false;
      edit::writef(o,
                   "(\"   *** Conjugate Gradient minimization\",\" not converged after \",i3,"
                   "\" iterations\"/\" residual norm |Ax-b|^2 : \",e10.4)",
                   iter, r_new);
      break;
    }
    // Ratio of the new to the old <g|P g>: 0.5 after 2 gives 0.25, the share of the old direction
    // that is kept.
    const double beta = r_new / r_old;
    for (int ib = 1; ib <= nbnd; ++ib)
      for (int ig = 1; ig <= npw; ++ig) h(ig, ib) = pu(ig, ib) + beta * h(ig, ib);
    ++iter;
    r_old = r_new;
  }
  stop_clock("cgsolve");
}

// Needs g2kin set for the current k point, and overwrites the shared arrays auxr, aux2 and aux3 as
// well as becp. auxr gathers the response density with a minus sign, which is undone when dv is
// formed.
void a_h_bands(int nb, fview<const cplx, 2> psi, fview<const double, 1> e, fview<cplx, 2> h,
               fview<cplx, 2> ah) {
  start_clock("a_h");
  const int npw = kpoint_basis::npw, lda = static_cast<int>(ah.extent(1));
  const auto& dffts = fft_base::dffts;
  const auto& dense = fft_base::dfft_dense;
  const int nrxx = dense.nnr;
  auto& auxr = cg::auxr;
  auto& aux2 = cg::aux2;
  auto& aux3 = cg::aux3;
  const auto& g2kin = kpoint_basis::g2kin;
  const auto& igk = kpoint_basis::igk;
  const auto& nls = gvecs::nls;
  const auto& nlsm = gvecs::nlsm;
  const double omega = cell_base::omega;

  // 1-2.
  std::fill_n(auxr.data(), auxr.size(), 0.0);
  zero_g0_imaginary(nb, h);
  for (int ib = 1; ib <= nb; ++ib) {
    for (int ig = 1; ig <= npw; ++ig) ah(ig, ib) = (g2kin(ig) - e(ib)) * h(ig, ib);
    for (int ig = npw + 1; ig <= lda; ++ig) ah(ig, ib) = cplx{};
  }

  // 3. Two bands per transform: the response density and the local potential on h together.
  const long npts = static_cast<long>(dffts.nr1x) * dffts.nr2x * dffts.my_npp;
  farray<cplx, 1> wpsi(std::max(dffts.nnr, 1));
  const auto& vrs = local_potential::vrs;
  const cplx i1(0.0, 1.0);
  // Two electrons per band, times two because psi h enters together with its conjugate.
  const double w = 4.0 / omega;
  for (int ib = 1; ib <= nb; ib += 2) {
    // With nb = 5 the passes take bands 1-2, 3-4 and then 5 alone, with zero as its partner.
    const bool pair = ib < nb;
    std::fill_n(wpsi.data(), wpsi.size(), cplx{});
    std::fill_n(aux2.data(), aux2.size(), cplx{});
    for (int ig = 1; ig <= npw; ++ig) {
      const cplx a = psi(ig, ib), b = pair ? psi(ig, ib + 1) : cplx{};
      const cplx ha = h(ig, ib), hb = pair ? h(ig, ib + 1) : cplx{};
      wpsi(nls(igk(ig))) = a + i1 * b;
      // Both band functions are real, so a + i b has the coefficient conj(a) + i conj(b) at -G,
      // which equals conj(a - i b).
      wpsi(nlsm(igk(ig))) = std::conj(a - i1 * b);
      aux2(nls(igk(ig))) = ha + i1 * hb;
      aux2(nlsm(igk(ig))) = std::conj(ha - i1 * hb);
    }
    invfft_x("Wave", whole(wpsi), dffts);
    invfft_x("Wave", whole(aux2), dffts);
    for (long r = 1; r <= npts; ++r) {
      // The real parts belong to band ib and the imaginary parts to ib + 1: 1 + 2i with 3 + 4i
      // adds 1 * 3 + 2 * 4 = 11. This must precede the next line, which overwrites h by V h.
      auxr(r) -= w * (wpsi(r).real() * aux2(r).real() + wpsi(r).imag() * aux2(r).imag());
      aux2(r) *= vrs(r, 1);
    }
    fwfft_x("Wave", whole(aux2), dffts);
    for (int ig = 1; ig <= npw; ++ig) {
      const cplx fp = aux2(nls(igk(ig))), fm = aux2(nlsm(igk(ig)));
      if (pair) {
        // Undoes the packing: with A = 2 and B = 3, fp = 2 + 3i and conj(fm) = 2 - 3i, so half the
        // sum is 2 and the difference over 2i is 3.
        ah(ig, ib) += 0.5 * (fp + std::conj(fm));
        ah(ig, ib + 1) += (fp - std::conj(fm)) / (2.0 * i1);
      } else {
        ah(ig, ib) += fp;
      }
    }
  }

  // 4. The nonlocal term.
  if (uspp::nkb > 0) {
    // Has to come first: add_vuspsi is given neither h nor its projections.
    project_on_beta(npw, nb, h);
    add_vuspsi(lda, npw, nb, ah);
  }

  // 5. The response density in reciprocal space; the local kernel on it.
  for (int r = 1; r <= nrxx; ++r) {
    aux2(r) = cplx(auxr(r), 0.0);
    // auxr was filled on the points of the wave grid and is read here by dense-grid index, so both
    // grids must number the same points.
    aux3(r) = cplx(cg::dmuxc(r) * auxr(r), 0.0);
  }
  fwfft_x("Dense", whole(aux2), dense);

  // 6. The gradient correction of the kernel.
  if (funct::dft_is_gradient()) {
    start_clock("dgradcorr");
    gradient_response(std::as_const(auxr).view(), std::as_const(aux2).view(), aux3.view());
    stop_clock("dgradcorr");
  }

  // 7. The Hartree term; only the G sphere (and its mirror) is transformed back.
  farray<cplx, 1> vh(std::max(nrxx, 1));
  vh.fill(cplx{});
  const double fac = e2_fpi / cell_base::tpiba2;
  // Starting past G = 0 avoids the division by zero and leaves the average of the Hartree
  // potential at zero.
  for (int ig = gvect::first_nonzero_g; ig <= gvect::ngm; ++ig) {
    const cplx v = fac * aux2(gvect::nl(ig)) / gvect::gg(ig);
    vh(gvect::nl(ig)) = v;
    vh(gvect::nlm(ig)) = std::conj(v);
  }
  invfft_x("Dense", whole(vh), dense);

  // 8. The potential of the density change on the unperturbed bands.
  farray<double, 1> dv(std::max(nrxx, 1));
  // The minus sign turns the potential of the negated density in auxr into that of the true one.
  for (int r = 1; r <= nrxx; ++r) dv(r) = -(vh(r).real() + aux3(r).real());
  vloc_psi_gamma(lda, npw, nb, psi, dv.view(), ah);

  // 9.
  zero_g0_imaginary(nb, ah);
  stop_clock("a_h");
}

void a_h(fview<const double, 1> e, fview<cplx, 2> h, fview<cplx, 2> ah) {
  const int nbnd = static_cast<int>(h.extent(2));
  a_h_bands(nbnd, std::as_const(wavefunctions_module::evc).view().columns(1, nbnd), e, h, ah);
}

// The same kinetic, local and nonlocal terms as a_h_bands without the response of the density, so
// each band is treated independently of the others.
void h_h(fview<const double, 1> e, fview<cplx, 2> h, fview<cplx, 2> ah) {
  start_clock("h_h");
  const int npw = kpoint_basis::npw, lda = static_cast<int>(ah.extent(1));
  const int nb = static_cast<int>(h.extent(2));
  zero_g0_imaginary(nb, h);
  for (int ib = 1; ib <= nb; ++ib) {
    for (int ig = 1; ig <= npw; ++ig) ah(ig, ib) = (kpoint_basis::g2kin(ig) - e(ib)) * h(ig, ib);
    for (int ig = npw + 1; ig <= lda; ++ig) ah(ig, ib) = cplx{};
  }
  vloc_psi_gamma(lda, npw, nb, h, local_potential::vrs.column(1), ah);
  if (uspp::nkb > 0) {
    project_on_beta(npw, nb, h);
    add_vuspsi(lda, npw, nb, ah);
  }
  zero_g0_imaginary(nb, ah);
  stop_clock("h_h");
}

// The order matters: g2kin feeds the preconditioner and is read again by a_h at every product. The
// k point's basis and evc must be loaded before construction.
response_solver::response_solver(const char* routine) {
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp);
  auto& g2kin = kpoint_basis::g2kin;
  for (int ig = 1; ig <= npw; ++ig) {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) {
      // k + G is in units of 2 pi / alat; tpiba2 converts its square to the kinetic energy.
      const double q = kpoint_set::xk(c, 1) + gvect::g(c, kpoint_basis::igk(ig));
      s += q * q;
    }
    g2kin(ig) = s * cell_base::tpiba2;
  }
  precond_.allocate(npwx);
  overlap_.allocate(nbnd, nbnd);
  cg_preconditioner(routine, npw, g2kin.view(), wavefunctions_module::evc.view(), nbnd,
                    precond_.view(), overlap_.view());
  g_.allocate(npwx, nbnd);
  h_.allocate(npwx, nbnd);
  pu_.allocate(npwx, nbnd);
  edit::writef(io_roles.out_unit,
               "(/\" ***  Starting Conjugate Gradient minimization\",9x,\"***\")");
}

// becp is global, so two solvers alive at once would share it and the first to go would free it
// for both.
response_solver::~response_solver() { becmod::deallocate_bec_type(becmod::becp); }

// dvpsi serves both as right-hand side and as storage for A h, so its contents are lost and it
// must be filled again before the next call.
int response_solver::solve() {
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  // Required by the startwith0 argument below, which makes the solver take A x as zero.
  std::fill_n(cg::dpsi.data(), cg::dpsi.size(), cplx{});
  int iter = 0;
  cgsolve(a_h, npw, wavefunctions_module::evc.view(), npwx, nbnd, overlap_.view(), nbnd, false,
          true, precond_.view(), true, band_set::et.column(1), cg::dvpsi.view(), g_.view(),
          h_.view(), cg::dvpsi.view(), pu_.view(), cg::niter_ph, cg::tr2_ph, iter, cg::dpsi.view());
  return iter;
}

}  // namespace sorvane::vibragrad
