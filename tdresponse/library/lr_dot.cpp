/*
 * Computes weighted scalar products of sets of response orbitals, and prints norms and overlaps as
 * diagnostics. lr_dot takes a real half-sphere product at Gamma, or a complex product over pairs
 * of k points for loss runs, and brings both to one spin channel. The diagnostics use the
 * unweighted products or a density sum. Reductions run on every process while only the image's I/O
 * process prints, so these routines must be called collectively.
 */
#include "tdresponse/library/lr_dot.hpp"

#include <cblas.h>

#include <span>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
namespace kps = kpoint_set;
using cplx = std::complex<double>;

const double* re(const cplx* p) { return reinterpret_cast<const double*>(p); }

// Divides out the spin factor of the weights: a band with weight 2 in an unpolarized run ends up
// with 1. Spin-polarized and spinor runs are left as they are.
double degeneracy() { return (spin_layout::nspin == 2 || noncollin_module::noncolin) ? 1.0 : 2.0; }

void print(const char* format, double v) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, v);
}

// The Gamma-point product on this process only.
double gamma_product_local(const cplx* a, const cplx* b, int npw) {
  // Counts G and -G through the factor 2, then removes the second copy of G = 0 on the process
  // that holds it. This is valid only for orbitals that are real in real space.
  double s = 2.0 * cblas_ddot(2 * npw, re(a), 1, re(b), 1);
  if (gvect::first_nonzero_g == 2) s -= a[0].real() * b[0].real();
  return s;
}

}  // namespace

double gamma_product(fview<const cplx, 1> a, fview<const cplx, 1> b, int npw) {
  double s = gamma_product_local(a.data(), b.data(), npw);
  mp::mp_sum(s, mp_bands::bgrp_comm);
  return s;
}

// No overlap operator is applied here: for an S product the caller passes S y as the second
// argument. The first argument is the conjugated one, which matters in the complex branch.
cplx lr_dot(fview<const cplx, 3> x, fview<const cplx, 3> y) {
  if (ls::lr_verbosity > 5 && io_roles.image_io) edit::writef(io_roles.out_unit, "(a)", "<lr_dot>");
  start_clock("lr_dot");
  const int nbnd = band_set::nbnd;
  cplx result{};
  if (!ls::eels) {
    const int npw = kps::ngk(1);
    double s = 0.0;
    for (int i = 1; i <= nbnd; ++i) {
      const double w = band_set::wg(i, 1);
      s += 2.0 * w * cblas_ddot(2 * npw, re(&x(1, i, 1)), 1, re(&y(1, i, 1)), 1);
      if (gvect::first_nonzero_g == 2) s -= w * x(1, i, 1).real() * y(1, i, 1).real();
    }
    mp::mp_sum(s, mp_bands::bgrp_comm);
    result = s;
  } else {
    farray<int, 1> igkq(kpoint_basis::npwx);
    farray<double, 1> gk(kpoint_basis::npwx);
    const long ld = static_cast<long>(kpoint_basis::npwx) * noncollin_module::npol;
    for (int ik = 1; ik <= qpoint::nksq; ++ik) {
      const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
      int npwq = 0;
      // Called only for npwq, the number of plane waves at k+q; the index list and kinetic
      // energies are scratch. The response orbitals live at k+q, so the count at k would be the
      // wrong length.
      gk_sort(std::span<const double, 3>(&kps::xk(1, ikq), 3), gvect::ngm, gvect::g.view(),
              gvecw::gcut_wave, npwq, igkq.view(), gk.view());
      // A spinor's second component starts npwx entries after the first, so the product spans both
      // full blocks. Padding beyond npwq is included and must therefore be zero in at least one
      // vector.
      const long n = noncollin_module::noncolin ? ld : npwq;
      for (int i = 1; i <= control_lr::nbnd_occ(ikk); ++i) {
        cplx d{};
        cblas_zdotc_sub(static_cast<int>(n), &x(1, i, ik), 1, &y(1, i, ik), 1, &d);
        // Bands and weight belong to the k point of the pair, while the orbitals are indexed by
        // the pair itself.
        result += kps::wk(ikk) * d;
      }
    }
    // Each pool holds its own pairs and each process its own plane waves, so both sums are needed.
    mp::mp_sum(result, mp_pools::pool_cross_comm);
    mp::mp_sum(result, mp_bands::bgrp_comm);
  }
  result /= degeneracy();
  if (ls::lr_verbosity > 5 && io_roles.image_io)
    edit::writef(io_roles.out_unit, "(a)", "<end of lr_dot>");
  stop_clock("lr_dot");
  return result;
}

void check_vector_gamma(fview<const cplx, 1> x) {
  const double n = gamma_product(x, x, kps::ngk(1));
  print("(\"<x> = \",E15.8)", n);
}

// Sums the coefficients as stored, without doubling G. The imaginary part of a product of x with
// itself is zero.
void check_vector_f(fview<const cplx, 1> x) {
  cplx s{};
  cblas_zdotc_sub(kps::ngk(1), x.data(), 1, x.data(), 1, &s);
  mp::mp_sum(s, mp_bands::bgrp_comm);
  if (io_roles.image_io)
    edit::writef(io_roles.out_unit, "(\"<x> = \",E15.8,1x,E15.8,1x)", s.real(), s.imag());
}

void check_all_bands_gamma(fview<const cplx, 2> x, fview<const cplx, 2> sx, int na, int nb) {
  for (int i = 1; i <= na; ++i)
    for (int j = 1; j <= nb; ++j) {
      // The product is collective, so it stays outside the I/O test: skipping it on other
      // processes would leave the reduction waiting.
      const double v = gamma_product(x.column(i), sx.column(j), kps::ngk(1));
      if (io_roles.image_io)
        edit::writef(io_roles.out_unit, "(\"<x,\",I2.2,\"|S|x,\",I2.2,\"> =\",E15.8)", i, j, v);
    }
}

void check_density_gamma(fview<const cplx, 1> rx, int n) {
  const double omega = cell_base::omega;
  const long nnr = fft_base::dfft_dense.nnr;
  for (int i = 1; i <= n; i += 2) {
    const double w1 = band_set::wg(i, 1) / omega;
    // With an odd n the last band has no partner: for n = 3 and i = 3 its own weight is used
    // again, and no band beyond n is read.
    const double w2 = (i + 1 <= n ? band_set::wg(i + 1, 1) : band_set::wg(i, 1)) / omega;
    double s = 0.0;
    for (long p = 1; p <= nnr; ++p) {
      const cplx v = rx(p);
      s += w1 * v.real() * v.real() + w2 * v.imag() * v.imag();
    }
    mp::mp_sum(s, mp_bands::bgrp_comm);
    if (io_roles.image_io)
      edit::writef(io_roles.out_unit,
                   "(\"Contribution of bands \",I2.2,\" and \",I2.2,\" to total density\",E15.8)",
                   i, i + 1, s);
  }
}

}  // namespace sorvane
