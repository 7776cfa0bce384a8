// The matrix-element terms of the third-order tensor:
//   dpsidvdpsi: <dpsi|dV|dpsi> of one q = 0 perturbation between two response wavefunctions;
//   dpsidpsidv: -<dpsi|dpsi><psi|dV|psi>, overlaps of response wavefunctions times the band
//     matrices of the perturbing potential;
//   drhod2v (d0rhod2v, dqrhod2v): <psi|d^2 V|dpsi>, the second derivative of the bare
//     pseudopotential with respect to two displacements of one atom, the local part through
//     the response density, the non-local part through the projectors.
// Records of the work files (units_d3): response wavefunctions (nu - 1) nkpair + ik ("dqwf"
// modes of q at k+q, "dwf" q = 0 modes at k, "d0wf" q = 0 modes at k+q), band products
// (ik - 1) 3 nat + nu ("pdp" at q, "p0p" at q = 0). Metals weight the bands with their smeared
// occupations, read the "pv" products of gen_dpdvp (d3_products.hpp) in dpsidpsidv and correct
// the responses with dpsi_corr in drhod2v.
#pragma once

#include <mpi.h>

#include <array>
#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane {

// Local part: w(3 (a - 1) + al, 3 (a - 1) + be) -= sum_G tpiba^2 Omega (x + G)_al (x + G)_be
// v(G, s_a) e^{+i 2 pi (x + G).tau_a} fg(G) over this process's G vectors, or minus the complex
// conjugate of that sum when conjugate (the form of the densities of q). v is per G vector
// (ngm, ntyp). Not reduced. With print, each atom's index and its 3 x 3 block of w (this
// process's partial sum) go to the report after the block is complete.
void d2v_local(fview<const std::complex<double>, 1> fg, const std::array<double, 3>& x,
               fview<const double, 2> v, bool conjugate, fview<std::complex<double>, 2> w,
               bool print = false);

// Work arrays of the non-local part, grown on demand.
struct d2v_work {
  farray<std::complex<double>, 2> side, proj_psi, proj_dpsi;
};

// Non-local part of one k pair: w(3 (a - 1) + al, 3 (a - 1) + be) += 2 wk sum_bands
// sum_hh' D_hh' S (conj(S) when conjugate), S the second derivative in tau_a of
// <psi|beta_h><beta_h'|dpsi>: psi (npw plane waves igk of the point xk, projectors vkb) and dpsi
// (npwq plane waves igkq of xkq, projectors vkbq), nbnd bands each; the projectors carry the
// phase e^{-i (k + G).tau}. The projections are summed over comm (MPI_COMM_NULL: none).
void d2v_nonlocal(int npw, fview<const int, 1> igk, const std::array<double, 3>& xk,
                  fview<const std::complex<double>, 2> psi,
                  fview<const std::complex<double>, 2> vkb, int npwq, fview<const int, 1> igkq,
                  const std::array<double, 3>& xkq, fview<const std::complex<double>, 2> dpsi,
                  fview<const std::complex<double>, 2> vkbq, int nbnd, double wk, bool conjugate,
                  MPI_Comm comm, d2v_work& work, fview<std::complex<double>, 2> w);

// The potential of one mode and its action on bands, as dvscf and dvdpsi (d3_response.hpp):
// operators handed to the matrix elements, which tests check with model operators of known
// elements.
struct d3_potential_ops {
  std::function<void(int nu, fview<std::complex<double>, 1> dv, const std::array<double, 3>& x)>
      potential;
  std::function<void(
      int nu, const std::array<double, 3>& x, fview<const std::complex<double>, 1> dv,
      fview<const std::complex<double>, 2> b_x, fview<const std::complex<double>, 2> b_y, int npw,
      fview<const int, 1> igk, int npwq, fview<const int, 1> igkq,
      fview<const std::complex<double>, 2> psi, fview<std::complex<double>, 2> out)>
      apply;
};
// dvscf and dvdpsi.
d3_potential_ops d3_default_potential_ops();

// <dpsi|dV_nu0|dpsi> of the q = 0 mode nu0 (in q0mode) added to d3com::d3dyn and
// d3com::d3dyn_aux5. Fatal "dpsidvdpsi", "reading iunigk-iunigkq" on a failed "igk" read.
void dpsidvdpsi(int nu0, const d3_potential_ops& ops);
void dpsidvdpsi(int nu0);

// The overlap terms added to d3com::d3dyn and d3com::d3dyn_aux6.
void dpsidpsidv();

// <psi|d^2 V|dpsi> of every mode of q (outside the all-modes case) and every q = 0 mode of
// q0mode, from the response densities of vibrax's units; added to d3com::d3dyn.
void drhod2v();
// The term of the q = 0 mode nu0 with its response density drho (dense grid).
void d0rhod2v(int nu0, fview<const std::complex<double>, 1> drho);
// The term of the mode nu of q with its response density drho.
void dqrhod2v(int nu, fview<const std::complex<double>, 1> drho);

// Metals: the response dpsi (npw plane waves of k-list entry kq) of mode nu turned into the
// occupation-weighted form of the matrix elements: dpsi_i <- theta_i(kk) dpsi_i + sum_j w_ij/2
// p(j, i) psi_j, w the divided difference of the occupations theta(kk, i) and theta(kq, j) (minus
// the delta at energies within 1e-5 Ry), psi the bands of kq, p the band products of the mode;
// when kq is kk also + ef_sh(nu) delta_i / 2 psi_i for the occupied bands.
void dpsi_corr(fview<const std::complex<double>, 2> psi, fview<const std::complex<double>, 2> p,
               int kk, int kq, int nu, int npw, fview<std::complex<double>, 2> dpsi);

}  // namespace sorvane
