/*
 * Projects the response orbitals in place by forming their real overlap matrix with one set of
 * ground-state orbitals and subtracting the other set weighted by it. The overlaps are summed over
 * the band group before the subtraction, so each process updates its own plane waves with the full
 * matrix.
 */
#include "tdresponse/library/lr_ortho.hpp"

#include <cblas.h>

#include "groundstate/driver/band_set.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

using cplx = std::complex<double>;

void lr_ortho(fview<cplx, 2> vecs, fview<const cplx, 2> evc_gs, int /*ik_gs*/, int /*ik_resp*/,
              fview<const cplx, 2> sevc_gs, bool inverse) {
  start_clock("lr_ortho");
  if (lr_state::lr_verbosity > 5 && io_roles.image_io)
    edit::writef(io_roles.out_unit, "(a)", "<lr_ortho>");
  const int nbnd = band_set::nbnd, npw = kpoint_set::ngk(1);
  const long ld = vecs.shape().ext[0];
  if (band_set::smearing_on)
    errore("lr_ortho", "degauss with gamma point algorithm is not allowed", 1);
  if (nbnd <= 0) {
    stop_clock("lr_ortho");
    return;
  }
  // ps = 2 X^T vecs over the real rows, less the G = 0 term once.
  const fview<const cplx, 2> x = inverse ? sevc_gs : evc_gs;
  // x gives the overlaps and y is what gets subtracted; the inverse flag swaps the two roles.
  const fview<const cplx, 2> y = inverse ? evc_gs : sevc_gs;
  farray<double, 2> ps(nbnd, nbnd);
  if (npw > 0) {
    // Complex columns are read as 2 npw real rows, hence the doubled leading dimension. The factor
    // 2 stands for the half of the sphere that is not stored.
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nbnd, nbnd, 2 * npw, 2.0,
                reinterpret_cast<const double*>(x.data()), static_cast<int>(2 * ld),
                reinterpret_cast<const double*>(vecs.data()), static_cast<int>(2 * ld), 0.0,
                ps.data(), nbnd);
    // G = 0 has no partner, yet was doubled. With 0.3 from G = 0 and 0.35 from the rest, 2 x 0.65
    // - 0.3 = 1. The stride 2 ld picks the real part of each band's first coefficient.
    if (gvect::first_nonzero_g == 2)
      cblas_dger(CblasColMajor, nbnd, nbnd, -1.0, reinterpret_cast<const double*>(x.data()),
                 static_cast<int>(2 * ld), reinterpret_cast<const double*>(vecs.data()),
                 static_cast<int>(2 * ld), ps.data(), nbnd);
  }
  // Processes without plane waves skip the products but must still join this collective sum.
  mp::mp_sum(ps, mp_bands::bgrp_comm);
  farray<cplx, 2> ps_c(nbnd, nbnd);
  for (long i = 0; i < static_cast<long>(ps.size()); ++i) ps_c.data()[i] = ps.data()[i];
  if (npw > 0) {
    const cplx one(1.0, 0.0), minus(-1.0, 0.0);
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, nbnd, nbnd, &minus, y.data(),
                static_cast<int>(ld), ps_c.data(), nbnd, &one, vecs.data(), static_cast<int>(ld));
  }
  stop_clock("lr_ortho");
}

}  // namespace sorvane
