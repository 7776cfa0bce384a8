/*
 * Differentiates fields by placing iG-weighted coefficients on the dense grid and transforming
 * back. Real-space input passes through forward_of first, while gradrho takes coefficients
 * directly; the inverse step is shared by all through complete_and_invert. Work arrays are reused
 * between directions, so what is cleared and what accumulates decides the result. The external_
 * functions only fill in the grid size and the G tables.
 */
#include "groundstate/potentials/gradutils.hpp"

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "numeric/gvect.hpp"
#include "runtime/allocation_failure.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr cplx ci{0.0, 1.0};

const fft_types::fft_dlay_descriptor& dense() { return fft_base::dfft_dense; }

// A complex work array of the dense grid, zero-filled.
std::vector<cplx> work_array(int nrxx) {
  // The transform needs nnr elements even if the caller's nrxx is smaller. The zeros matter as
  // well: callers fill only the positions of their G vectors.
  return std::vector<cplx>(static_cast<std::size_t>(std::max(nrxx, dense().nnr)), cplx{});
}

std::span<cplx> all_of(std::vector<cplx>& f) { return {f.data(), f.size()}; }

// Forward transform of the real field a into a new work array.
std::vector<cplx> forward_of(int nrxx, fview<const double, 1> a) {
  auto aux = work_array(nrxx);
  for (int r = 1; r <= nrxx; ++r) aux[r - 1] = a(r);
  fwfft_x("Dense", all_of(aux), dense());
  return aux;
}

// -G partners at Gamma, then the inverse transform.
void complete_and_invert(std::vector<cplx>& f, int ngm, fview<const int, 1> nl) {
  // With gamma_only just one of each pair G, -G is stored. Without its conjugate partner the
  // inverse transform would not give the real field.
  if (control_flags::gamma_only)
    for (int ig = 1; ig <= ngm; ++ig) f[gvect::nlm(ig) - 1] = std::conj(f[nl(ig) - 1]);
  invfft_x("Dense", all_of(f), dense());
}

// ga(ipol, :) from the coefficients aux (at nl), and the second derivatives when hessa is given.
void derivatives_of(int nrxx, const std::vector<cplx>& aux, int ngm, fview<const double, 2> g,
                    fview<const int, 1> nl, fview<double, 2> ga, fview<double, 3>* hessa) {
  // Example of the scales: g = 2 with tpiba = 0.5 multiplies a coefficient by i for the first
  // derivative and by -1 for the second.
  const double tpiba = cell_base::tpiba, tpiba2 = cell_base::tpiba2;
  auto gaux = work_array(nrxx);
  for (int ipol = 1; ipol <= 3; ++ipol) {
    // After an inverse transform gaux holds real-space values, and the next loop overwrites only
    // the G positions, so the rest must be cleared.
    std::fill(gaux.begin(), gaux.end(), cplx{});
    // aux is a full grid array and is therefore read at nl(ig), unlike the packed a(ig) in
    // gradrho.
    for (int ig = 1; ig <= ngm; ++ig) gaux[nl(ig) - 1] = ci * g(ipol, ig) * aux[nl(ig) - 1];
    complete_and_invert(gaux, ngm, nl);
    for (int r = 1; r <= nrxx; ++r) ga(ipol, r) = tpiba * gaux[r - 1].real();
    if (!hessa) continue;
    // Six transforms cover the nine elements; the mirror element is copied. The coefficients in
    // aux stay unchanged, so one forward transform serves the gradient and the second derivatives.
    for (int jpol = 1; jpol <= ipol; ++jpol) {
      std::fill(gaux.begin(), gaux.end(), cplx{});
      for (int ig = 1; ig <= ngm; ++ig)
        gaux[nl(ig) - 1] = -g(ipol, ig) * g(jpol, ig) * aux[nl(ig) - 1];
      complete_and_invert(gaux, ngm, nl);
      for (int r = 1; r <= nrxx; ++r) {
        (*hessa)(ipol, jpol, r) = tpiba2 * gaux[r - 1].real();
        (*hessa)(jpol, ipol, r) = (*hessa)(ipol, jpol, r);
      }
    }
  }
}

}  // namespace

void gradrho(int nrxx, fview<const cplx, 1> a, int ngm, fview<const double, 2> g,
             fview<const int, 1> nl, fview<double, 2> ga) try {
  const double tpiba = cell_base::tpiba;
  auto gaux = work_array(nrxx);
  for (int r = 1; r <= nrxx; ++r)
    for (int ipol = 1; ipol <= 3; ++ipol) ga(ipol, r) = 0.0;
  for (int ipol = 1; ipol <= 3; ++ipol) {
    std::fill(gaux.begin(), gaux.end(), cplx{});
    // a is packed by G index, so ig addresses it directly and nl is needed only for the grid
    // position.
    for (int ig = 1; ig <= ngm; ++ig) gaux[nl(ig) - 1] = ci * g(ipol, ig) * a(ig);
    complete_and_invert(gaux, ngm, nl);
    for (int r = 1; r <= nrxx; ++r) ga(ipol, r) += tpiba * gaux[r - 1].real();
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void gradient(int nrxx, fview<const double, 1> a, int ngm, fview<const double, 2> g,
              fview<const int, 1> nl, fview<double, 2> ga) try {
  const auto aux = forward_of(nrxx, a);
  // The null pointer stops each direction after the gradient, which leaves three inverse
  // transforms.
  derivatives_of(nrxx, aux, ngm, g, nl, ga, nullptr);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void ggradient(int nrxx, fview<const double, 1> a, int ngm, fview<const double, 2> g,
               fview<const int, 1> nl, fview<double, 2> ga, fview<double, 3> hessa) try {
  const auto aux = forward_of(nrxx, a);
  // The address is that of the local view parameter, valid for the duration of the call.
  derivatives_of(nrxx, aux, ngm, g, nl, ga, &hessa);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void hessian(int nrxx, fview<const double, 1> a, int ngm, fview<const double, 2> g,
             fview<const int, 1> nl, fview<double, 2> ga, fview<double, 3> hessa) try {
  ggradient(nrxx, a, ngm, g, nl, ga, hessa);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void laplacian(int nrxx, fview<const double, 1> a, int ngm, fview<const double, 1> gg,
               fview<const int, 1> nl, fview<double, 1> lapla) try {
  const auto aux = forward_of(nrxx, a);
  auto gaux = work_array(nrxx);
  // The coefficient at G = 0 keeps the zero from work_array, so the result averages to zero over
  // the cell.
  for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig)
    gaux[nl(ig) - 1] = -gg(ig) * aux[nl(ig) - 1];
  complete_and_invert(gaux, ngm, nl);
  for (int r = 1; r <= nrxx; ++r) lapla(r) = cell_base::tpiba2 * gaux[r - 1].real();
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void grad_dot(int nrxx, fview<const double, 2> a, int ngm, fview<const double, 2> g,
              fview<const int, 1> nl, double /*alat*/, fview<double, 1> da) try {
  auto aux = work_array(nrxx);
  auto gaux = work_array(nrxx);
  for (int ipol = 1; ipol <= 3; ++ipol) {
    // Only the first nrxx elements are refilled below; clearing removes the previous direction's
    // coefficients from a longer array.
    std::fill(aux.begin(), aux.end(), cplx{});
    for (int r = 1; r <= nrxx; ++r) aux[r - 1] = a(ipol, r);
    fwfft_x("Dense", all_of(aux), dense());
    // gaux is deliberately not cleared between directions: it collects the three terms of the
    // divergence, so a single inverse transform is enough.
    for (int ig = 1; ig <= ngm; ++ig) gaux[nl(ig) - 1] += ci * g(ipol, ig) * aux[nl(ig) - 1];
  }
  complete_and_invert(gaux, ngm, nl);
  for (int r = 1; r <= nrxx; ++r) da(r) = cell_base::tpiba * gaux[r - 1].real();
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void external_gradient(fview<const double, 1> a, fview<double, 2> grada) {
  // nnr is taken as the field length, so the views passed in must cover all the local dense-grid
  // points.
  gradient(dense().nnr, a, gvect::ngm, gvect::g.view(), gvect::nl.view(), grada);
}

void external_ggradient(fview<const double, 1> a, fview<double, 2> grada, fview<double, 3> hessa) {
  ggradient(dense().nnr, a, gvect::ngm, gvect::g.view(), gvect::nl.view(), grada, hessa);
}

void external_hessian(fview<const double, 1> a, fview<double, 2> grada, fview<double, 3> hessa) {
  hessian(dense().nnr, a, gvect::ngm, gvect::g.view(), gvect::nl.view(), grada, hessa);
}

void external_laplacian(fview<const double, 1> a, fview<double, 1> lapla) {
  // This one takes the squared lengths gg instead of the vectors g.
  laplacian(dense().nnr, a, gvect::ngm, gvect::gg.view(), gvect::nl.view(), lapla);
}

}  // namespace sorvane
