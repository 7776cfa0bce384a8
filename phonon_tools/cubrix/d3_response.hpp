// The response wavefunctions, densities and potentials of cubrix: the self-consistent
// first-order potential of a mode rebuilt from vibrax's response density (dvscf), its action
// with the bare non-local term on a set of bands (dvdpsi), the density response of one k pair
// (incdrhoscf2), the symmetrization of the q = 0 densities (psymd0rho, symd0rho), the
// core-corrected densities of the exchange-correlation and core terms (drho_cc, drho_drc), the
// set-up of the run's response data (d3_init) and the non-self-consistent Sternheimer solutions
// of the three calculation types (gen_dwfc, solve_linter_d3, ch_psi_all2).
//
// Modes are columns of modes::u (wavevector q) or of *d3com::u_q0 (q = 0); a wavevector x that
// is exactly (0, 0, 0) selects the q = 0 set (patterns, d3com::vloc_q0, d3com::drc_q0, the unit
// of fild0rho), anything else the set of q (modes::u, eqv::vlocq, nlcc_ph::drc, the unit of
// fildrho). Grids: dense nnr points (fft_base::dfft_dense), smooth nnrs (fft_base::dffts).
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// dv (at least dense nnr points) = the self-consistent first-order potential of mode nu at
// wavevector x: xc kernel times the response density (with its core part), Hartree term and
// bare local potential of the displaced atoms. With a separate smooth grid the result is
// moved to it (the first smooth nnr values). Reads record nu of the valence response-density
// unit (collective over the image).
void dvscf(int nu, fview<std::complex<double>, 1> dv, const std::array<double, 3>& x);

// out(:, n) = dV_nu psi(:, n) for every column n of psi: the local potential dv (smooth grid,
// from dvscf) applied on the grid, plus the displacement derivative of the non-local term
// (diagonal dvan coefficients). psi lives on the npw plane waves igk of the point with the
// projectors b_x, out on the npwq plane waves igkq of the point with the projectors b_y. x
// selects the patterns (see above). Scalar products are summed over the pool.
void dvdpsi(int nu, const std::array<double, 3>& x, fview<const std::complex<double>, 1> dv,
            fview<const std::complex<double>, 2> b_x, fview<const std::complex<double>, 2> b_y,
            int npw, fview<const int, 1> igk, int npwq, fview<const int, 1> igkq,
            fview<const std::complex<double>, 2> psi, fview<std::complex<double>, 2> out);

// drho (smooth nnr) += 2 weight / omega sum over all nbnd bands of conj(psi_n) dpsi_n, psi_n
// the bands wavefunctions_module::evc on kpoint_basis::igk (npw), dpsi_n (flag 1: eqv::dpsi,
// else zero) on eqv::igkq (npw_kq); eqv::dvpsi holds dpsi afterwards. mode is not used.
// Fatal "US not allowed" with ultrasoft species. Clock "incdrhoscf".
void incdrhoscf2(fview<std::complex<double>, 1> drho, double weight, int ik,
                 fview<std::complex<double>, 2> dbecsum, int mode, int flag);

// The npe densities dv (dense nnr, npe) of representation irr of q = 0 symmetrized in place
// under the crystal's operations (d3com::irr_mat0) and made real. Collective over the pool.
// Clock "psymd0rho".
void psymd0rho(int npe, int irr, fview<std::complex<double>, 2> dv);

// The same on the whole grid dv (nr1x nr2x nr3x, npe): the imaginary parts dropped, then the
// average over the nsym operations ops(1..nsym) of s (rotations in crystal axes) with the
// fractional translations ftau (grid units) and the representation matrices t (npert_max,
// npert_max, 48, irreps). Clock "symd0rho".
void symd0rho(int npe, int irr, fview<std::complex<double>, 2> dv, fview<const int, 3> s,
              fview<const int, 2> ftau, int nsym, fview<const int, 1> ops,
              fview<const std::complex<double>, 4> t, int nr1, int nr2, int nr3, int nr1x, int nr2x,
              int nr3x);

// With a core correction (d3com::any_nlcc), the response densities plus the core responses of
// every mode into the "_cc" units (units_d3::iud0rho_cc, and iudrho_cc when q is not zero;
// one file when q is zero). Nothing without a core correction. The driver passes +1.
void drho_cc(int iflag);

// Record m of unit_out = record m of unit_in + scale times the core response of pattern m
// (columns of u, wavevector x, core components dcore (ngm, ntyp)) for m = 1..3 nat; ends with a
// barrier of the image.
void drho_drc(int unit_in, int unit_out, fview<const std::complex<double>, 2> u,
              const std::array<double, 3>& x, fview<const std::complex<double>, 2> dcore,
              double scale);

// The set-up after the work files are open: the core components at q = 0 (d3com::drc_q0), the
// phonon tables at q (phq_init), the "igk" file, the local potential at q = 0
// (d3com::vloc_q0), and vibrax's response densities rewritten in place with their symmetrized
// form.
void d3_init();

// The response wavefunctions of type isw (1: modes of q at k+q, 2: modes of q = 0 at k+q,
// 3: modes of q = 0 at k) for every representation, with their band-product records.
void gen_dwfc(int isw);

// The linear systems of representation irr (modes mode_offset+1 .. mode_offset+npe) for type
// isw at every k pair; writes the response bands and band products. Clock "solve_linter".
void solve_linter_d3(int irr, int mode_offset, int npe, int isw);

// ah = (H - e S + alpha_pv S P S) h for the m columns of h at the response point (P over all
// nbnd bands eqv::evc_kq there); ik is not used. The operator of cgsolve_all.
void ch_psi_all2(int n, fview<std::complex<double>, 2> h, fview<std::complex<double>, 2> ah,
                 fview<const double, 1> e, int ik, int m);

// Metals: the Fermi-energy shifts d3com::ef_sh of the npe modes of representation irr of
// q = 0 from their density responses drhoscf (dense nnr, npe).
void set_efsh(fview<std::complex<double>, 2> drhoscf, int mode_offset, int irr, int npe);

}  // namespace sorvane
