// The gradient-corrected exchange-correlation response of vibragrad: the kernels of the ground
// state (cg_setupdgc), their action on a density change (dgradcor1) with the gradient and the
// divergence it needs (gradient1, grad_dot1), and the potential change of a core-charge change.
// One spin channel; the Gamma trick throughout (a field's -G coefficient is the conjugate of
// its G coefficient).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "numeric/gvect.hpp"
#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "pseudo/local_potential.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "xc/funct.hpp"

namespace sorvane::vibragrad {

namespace {
namespace cg = cg_common;
using cplx = std::complex<double>;
constexpr cplx ci{0.0, 1.0};
// A point takes part in the gradient correction when |rho| exceeds epsr and |grad rho|^2 exceeds
// epsg. The second bound is on the square, so the gradient itself has to exceed 1e-5.
constexpr double epsr = 1.0e-6, epsg = 1.0e-10;

std::span<cplx> whole(std::vector<cplx>& a) { return {a.data(), a.size()}; }
// The transforms run over the nnr points of the dense grid, so a smaller nrxx must not shrink the
// work array below that size.
std::size_t grid_size(int nrxx) {
  return static_cast<std::size_t>(std::max(nrxx, fft_base::dfft_dense.nnr));
}
}  // namespace

// Returns before the clock starts when the functional has no gradients. gradient_response leaves
// under the same test, so it never asks for the kernels in that case.
void cg_setupdgc() {
  if (!funct::dft_is_gradient()) return;
  start_clock("setup_dgc");
  setup_dgc();
  stop_clock("setup_dgc");
}

// Gradient of a real field given by its G coefficients: component c is i G_c a(G), brought to real
// space. Just the nl entries of a are read, so a caller may pass coefficients whose -G half is
// empty. g is in units of 2 pi/alat, and tpiba is applied after the transforms.
void gradient1(int nrxx, fview<const cplx, 1> a, int ngm, fview<const double, 2> g,
               fview<const int, 1> nl, fview<const int, 1> nlm, double alat, fview<double, 2> ga) {
  const double tpiba = 2.0 * std::numbers::pi / alat;
  std::vector<cplx> w(grid_size(nrxx));
  // x in the real part, y in the imaginary part of one transform.
  for (int ig = 1; ig <= ngm; ++ig) {
    const cplx f = a(nl(ig));
    const cplx x = ci * g(1, ig) * f, y = ci * g(2, ig) * f;
    // The -G value has to conjugate x and y separately and leave the i between them alone. Writing
    // conj(x + i y) at nlm would make the transformed field real, and the y component could no
    // longer be read from its imaginary part.
    w[nl(ig) - 1] = x + ci * y;
    w[nlm(ig) - 1] = std::conj(x) + ci * std::conj(y);
  }
  invfft_x("Dense", whole(w), fft_base::dfft_dense);
  for (int r = 1; r <= nrxx; ++r) {
    ga(1, r) = tpiba * w[r - 1].real();
    ga(2, r) = tpiba * w[r - 1].imag();
  }
  // The array still holds the x and y components in real space. Clearing it keeps them out of the
  // grid entries that the loop over G does not set.
  std::fill(w.begin(), w.end(), cplx{});
  for (int ig = 1; ig <= ngm; ++ig) {
    const cplx z = ci * g(3, ig) * a(nl(ig));
    w[nl(ig) - 1] = z;
    w[nlm(ig) - 1] = std::conj(z);
  }
  invfft_x("Dense", whole(w), fft_base::dfft_dense);
  for (int r = 1; r <= nrxx; ++r) ga(3, r) = tpiba * w[r - 1].real();
}

// Divergence of a real vector field: the components go to G space, i G . a(G) is summed there, and
// one inverse transform gives the result. da is overwritten, and tpiba comes last because g is in
// units of 2 pi/alat.
void grad_dot1(int nrxx, fview<const double, 2> a, int ngm, fview<const double, 2> g,
               fview<const int, 1> nl, fview<const int, 1> nlm, double alat, fview<cplx, 1> da) {
  const double tpiba = 2.0 * std::numbers::pi / alat;
  std::fill_n(da.data(), da.size(), cplx{});
  std::vector<cplx> w(grid_size(nrxx));
  // a_x + i a_y in one transform, separated at G and -G.
  for (int r = 1; r <= nrxx; ++r) w[r - 1] = cplx(a(1, r), a(2, r));
  fwfft_x("Dense", whole(w), fft_base::dfft_dense);
  for (int ig = 1; ig <= ngm; ++ig) {
    // With a_x(G) = 1 and a_y(G) = 2, both equal at -G, p is 1 + 2i and m is 1 - 2i. Then x = (p +
    // m)/2 = 1 and y = 4i/(2i) = 2.
    const cplx p = w[nl(ig) - 1], m = std::conj(w[nlm(ig) - 1]);
    const cplx x = 0.5 * (p + m), y = (p - m) / (2.0 * ci);
    da(nl(ig)) += ci * (g(1, ig) * x + g(2, ig) * y);
  }
  std::fill(w.begin(), w.end(), cplx{});
  for (int r = 1; r <= nrxx; ++r) w[r - 1] = a(3, r);
  fwfft_x("Dense", whole(w), fft_base::dfft_dense);
  for (int ig = 1; ig <= ngm; ++ig) da(nl(ig)) += ci * g(3, ig) * w[nl(ig) - 1];
  // The -G half is set once the three components have been summed at G; done earlier it would miss
  // the z term and the field would not come out real.
  for (int ig = 1; ig <= ngm; ++ig) da(nlm(ig)) = std::conj(da(nl(ig)));
  invfft_x("Dense", std::span<cplx>(da.data(), static_cast<std::size_t>(nrxx)),
           fft_base::dfft_dense);
  for (int r = 1; r <= nrxx; ++r) da(r) *= tpiba;
}

// Adds to dvxc a local term minus the divergence of the changed vector field h. drho and drhoc
// must describe the same density change, the first in real space and the second by G coefficients,
// because the gradient is built from drhoc. The output is accumulated, so the caller chooses its
// starting value.
void dgradcor1(fview<const double, 2> rho, fview<const double, 3> grho,
               fview<const double, 3> dvxc_rr, fview<const double, 3> dvxc_sr,
               fview<const double, 3> dvxc_ss, fview<const double, 3> dvxc_s,
               fview<const double, 2> drho, fview<const cplx, 2> drhoc, int nrxx, int nspin,
               fview<const int, 1> nl, fview<const int, 1> nlm, int ngm, fview<const double, 2> g,
               double alat, double omega, fview<cplx, 2> dvxc) {
  (void)omega;
  if (nspin != 1)
    errore("dgradcor1", "the gradient-corrected response takes one spin channel", nspin);
  const long nr = std::max(nrxx, 1);
  farray<double, 2> gdrho(3, nr), h(3, nr);
  // Points that fail the thresholds below keep h = 0. The divergence transforms the whole grid, so
  // an unset value at one point would spread to the others.
  h.fill(0.0);
  gradient1(nrxx, fview<const cplx, 1>(&drhoc(1, 1), drhoc.extent(1)), ngm, g, nl, nlm, alat,
            gdrho.view());
  for (int r = 1; r <= nrxx; ++r) {
    const double g2 = grho(1, r, 1) * grho(1, r, 1) + grho(2, r, 1) * grho(2, r, 1) +
                      grho(3, r, 1) * grho(3, r, 1);
    if (!(std::abs(rho(r, 1)) > epsr && g2 > epsg)) continue;
    double s1 = 0.0;
    for (int x = 1; x <= 3; ++x) s1 += grho(x, r, 1) * gdrho(x, r);
    dvxc(r, 1) += dvxc_rr(r, 1, 1) * drho(r, 1) + dvxc_sr(r, 1, 1) * s1;
    // Product rule for a vector field of the form coefficient times grad rho: ps is the change of
    // the coefficient and multiplies grad rho, while the unchanged coefficient dvxc_s multiplies
    // the gradient of the density change.
    const double ps = dvxc_sr(r, 1, 1) * drho(r, 1) + dvxc_ss(r, 1, 1) * s1;
    for (int x = 1; x <= 3; ++x) h(x, r) = ps * grho(x, r, 1) + dvxc_s(r, 1, 1) * gdrho(x, r);
  }
  farray<cplx, 1> div(nr);
  grad_dot1(nrxx, std::as_const(h).view(), ngm, g, nl, nlm, alat, div.view());
  for (int r = 1; r <= nrxx; ++r) dvxc(r, 1) -= div(r);
}

void gradient_response(fview<const double, 1> drho, fview<const cplx, 1> drhoc,
                       fview<cplx, 1> dvxc) {
  if (!funct::dft_is_gradient()) return;
  require_gradient_kernels("dgradcor1");
  const int nrxx = fft_base::dfft_dense.nnr;
  const long nr = std::max(nrxx, 1);
  // The points where the kernels act are selected on the valence density.
  farray<double, 2> rho(nr, 1);
  const auto& valence = scf_state::rho.r_space;
  for (int r = 1; r <= nrxx; ++r) rho(r, 1) = valence(r, 1);
  using namespace gc_lr;
  // The one-dimensional arguments are passed as matrices with one column, which is the spin index
  // dgradcor1 expects.
  dgradcor1(std::as_const(rho).view(), grho.view(), dvxc_rr.view(), dvxc_sr.view(), dvxc_ss.view(),
            dvxc_s.view(), fview<const double, 2>(drho.data(), nr, 1),
            fview<const cplx, 2>(drhoc.data(), drhoc.extent(1), 1), nrxx, 1, gvect::nl.view(),
            gvect::nlm.view(), gvect::ngm, gvect::g.view(), cell_base::alat, cell_base::omega,
            fview<cplx, 2>(dvxc.data(), dvxc.extent(1), 1));
}

// Assigns dv rather than adding to it. drhoc_g is read just for a functional with gradients, so
// callers may pass an empty view otherwise.
void core_xc_change(fview<const cplx, 1> drhoc_g, fview<const double, 1> drhoc,
                    fview<double, 1> dv) {
  const int nrxx = fft_base::dfft_dense.nnr;
  for (int r = 1; r <= nrxx; ++r) dv(r) = cg::dmuxc(r) * drhoc(r);
  if (!funct::dft_is_gradient()) return;
  farray<cplx, 1> gc(std::max(nrxx, 1));
  // dgradcor1 adds to its output, so gc has to start from zero.
  gc.fill(cplx{});
  gradient_response(drhoc, drhoc_g, gc.view());
  for (int r = 1; r <= nrxx; ++r) dv(r) += gc(r).real();
}

}  // namespace sorvane::vibragrad
