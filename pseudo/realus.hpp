// Real-space augmentation and projectors. With tqr the augmentation functions Q_ij(r - tau) are
// tabulated at the dense-grid points of this process inside each atom's augmentation sphere
// (tabp), and the augmentation charge, the D integrals and the augmentation forces are sums over
// those points. With real_space the projectors beta(r - tau) are tabulated at the smooth-grid
// points inside each atom's projector sphere (betasave), and the projections of a band already
// in real space (the work array psic, two real bands packed at Gamma) are dot products there.
//
//   realus::generate_qpointlist();                 // after the atoms are placed
//   realus::addusdens_r(rho, true);                // rho += sum becsum Q_ij, rescaled to nelec
//   realus::newq_r(v, deeq, false, nspin_mag);     // deeq = integral (vltot + v) Q_ij
//   realus::betapointlist();                       // projector points
//   realus::calbec_rs_gamma(ib, last, becp.r);     // projections of the pair held in psic
//   realus::calbec_rs_k(ib, last);                 // at k: becp.k(:, ib) of the band in psic
//
// At a general k point psic holds the periodic part sqrt(omega) u_k(r) of one band (the inverse
// transform of its k+G coefficients), and the Bloch sum of a projector at a point r of atom tau
// with nearest-image vector d = r - tau - R is exp(i k.R) beta(d): so the projection carries
// exp(i k.(tau + d)) at each point and the added terms its conjugate. set_xkphase tabulates it.
//
// The lists are distributed like the grid: every sum over points is completed over the band
// group's processes (mp_bands::bgrp_comm), so all of them must call together.
#pragma once

#include <complex>
#include <vector>

#include "fft/fft_types.hpp"
#include "platform/farray.hpp"

namespace sorvane::realus {

// Level of the real-space treatment asked by a response input (0: none); above 2 the response's
// H and S of Gamma-only runs are applied wholly in real space.
inline int real_space_debug = 0;

// One atom's list: the points of this process inside its augmentation sphere, in scan order.
struct realsp_augmentation {
  int npt = 0;
  farray<int, 1> boxpt;      // (npt) 1-based position in this process's slab of the grid
  farray<double, 1> boxr;    // (npt) distance from the atom, bohr
  farray<double, 2> boxxyz;  // (3, npt) vector from the atom to the point (nearest image), bohr
  farray<double, 2> qbox;    // (npt, nh (nh + 1) / 2) Q_ij at the point, packed pairs ih <= jh
};

// Dense-grid lists, indexed by atom; empty until the first build.
inline std::vector<realsp_augmentation> tabp;
// Smooth-grid lists of hybrid-functional runs: tab_smooth_own when the grids differ, else
// tab_smooth points at tabp.
inline std::vector<realsp_augmentation> tab_smooth_own;
inline std::vector<realsp_augmentation>* tab_smooth = nullptr;
// Augmentation-sphere radius of each species, alat units (0 without augmentation); computed on
// the first build and kept until deallocate_realsp.
inline farray<double, 1> sphere_q;

// Projector points on the smooth grid (real_space runs).
inline farray<double, 1> sphere_beta;  // (ntyp) projector-sphere radius, alat units
inline farray<int, 1> npt_beta;        // (nat) points of each atom on this process
inline farray<int, 2> boxpt_beta;      // (maxpt, nat) their slab positions
inline farray<double, 3> betasave;     // (nat, nh_max, maxpt) beta_ih(r - tau), bohr^-3/2
inline farray<double, 3> xyz_beta;     // (3, maxpt, nat) nearest-image vector d = r - tau, bohr
// exp(i k.(tau + d)) at the projector points for the k point xkphase_k (2 pi/alat); unallocated
// until set_xkphase, freed by every betapointlist.
inline farray<std::complex<double>, 2> xkphase;  // (maxpt, nat)
inline double xkphase_k[3] = {0.0, 0.0, 0.0};

// Writes the report line and builds tabp on the dense grid (and tab_smooth for hybrid
// functionals) for the current positions.
void generate_qpointlist();
// Builds tab on the layout dfft for the current positions (nothing when no species has
// augmentation). "rough-estimate is too rough" (code 3) when a sphere holds more points than
// its estimate.
void qpointlist(const fft_types::fft_dlay_descriptor& dfft, std::vector<realsp_augmentation>& tab);
void deallocate_realsp_aug(std::vector<realsp_augmentation>& tab);
// Frees sphere_q, tabp and tab_smooth.
void deallocate_realsp();

// rho(:, is) += sum over ultrasoft atoms, pairs and points of qbox becsum(ij, na, is), every
// magnetic component. With rescale: the charge (charge-carrying components, summed over the
// band group, the band groups and the pools) must lie within 0.1 % of nelec (1 % with
// real_space), else "WRONG CHARGE ..."; the density is then scaled to nelec exactly.
void addusdens_r(fview<double, 2> rho, bool rescale);
// deeq(ih, jh, na, is) = integral of vr(:, is) (plus vltot, except with skip_vltot or for the
// magnetization components of a noncollinear density) times Q_ij(r - tau_na); the whole array
// is overwritten. Builds the lists when they are missing.
void newq_r(fview<const double, 2> vr, fview<double, 4> deeq, bool skip_vltot, int nspin_mag);
// dqr(p, ij, k) = d Q_ij(r_p - tau_ia) / d tau_k at the npt points of atom ia (species nt).
void real_space_dq(int nt, int ia, int npt, int nij, fview<double, 3> dqr);
// forcenl(k, na) += - sum becsum(ij, na, is) integral (vltot + v(:, is)) dQ_ij / dtau_k, Ry/bohr.
void addusforce_r(fview<const double, 2> v, fview<double, 2> forcenl);

// Builds the projector points and values for the current positions on the smooth grid.
// "real space routines for USPP only" without augmentation.
void betapointlist();
// Columns ib (and ib + 1 when ib < last) of becr = projections of the bands held in the real and
// imaginary parts of psic (smooth grid, inverse transform without factor).
void calbec_rs_gamma(int ib, int last, fview<double, 2> becr);
// The phases xkphase for k point ik (kpoint_set::xk); nothing when they are already those of
// its vector. Needs the projector points.
void set_xkphase(int ik);
// Column ib of becmod::becp.k = projections of the one complex band held in psic (periodic part
// at the k point of xkphase, inverse transform without factor); summed over the band group.
void calbec_rs_k(int ib, int last);

}  // namespace sorvane::realus
