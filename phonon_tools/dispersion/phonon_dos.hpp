// The q grid of phondisp's density of states and the Eliashberg function of its la2f branch.
//
// gen_qpoints: the points of an unshifted nk1 x nk2 x nk3 grid in the irreducible wedge of the
// crystal's point group and the six tetrahedra per grid cube as indices of those points.
// a2fdos: the real-space linewidth matrices realfold writes ("elph_dir/a2Fphondisp.61" to
// ".70", one per broadening) interpolated to every q of the run and projected on its modes
// (read back from "dyna2F"), then either alpha^2 F(omega) and lambda per broadening ("a2F.dos1"
// to "a2F.dos10" and the summary "lambda") or the linewidths along the q list ("gam.lines" and
// the "elph.gamma.<n>" files the driver opened on units 201 to 210).
//
// Units: q Cartesian in 2 pi/alat; frequencies, energies and linewidths in Ry.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "phonon_tools/forceconst/fc_interp.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// The irreducible points of the grid in q(:, 1..nq) (q holds at most q.extent(2) points) and
// tetra(4, ntetra) the grid's tetrahedra as indices into them. Uses the lattice and crystal
// symmetry of at, bg and the atoms (tau in alat, species ityp); nosym keeps the identity alone
// and no time reversal. Leaves symm_base with the operations used and cell_base::at, bg set.
// Fatal ("gen_qpoints", "inconsistent ntetra") unless ntetra = 6 nk1 nk2 nk3, before any
// tetrahedron is made.
void gen_qpoints(int ibrav, fview<const double, 2> at, fview<const double, 2> bg, int nat,
                 fview<const double, 2> tau, fview<const int, 1> ityp, int nk1, int nk2, int nk3,
                 int ntetra, int& nq, fview<double, 2> q, fview<int, 2> tetra, bool nosym);

// One set of linewidth matrices gam(nr1, nr2, nr3, 3, 3, nat, nat) from the file open on unit
// (read on the I/O process after its first record, shared over the image; the unit is closed).
// Fatal: "readfg" "inconsistent nr1, nr2, nr3 read"; "readfG" "error in reading" (after a line
// with both label sets) for block labels out of order.
void readfg(int unit, int nr1, int nr2, int nr3, int nat, fview<double, 7> gam);

// Adds the interpolated linewidth matrix at q to gam (3, 3, nat, nat) of the supercell: the
// interpolation of setupmat on the matrices s.frc, without dipole term or non-analytic part.
// gam_blk (3, 3, nat_blk, nat_blk) is work.
void setgam(std::span<const double, 3> q, fview<std::complex<double>, 4> gam,
            fview<std::complex<double>, 4> gam_blk, const supercell_fc& s);

// The tetrahedron integral at energy e of gamma/omega of mode j, gamma and w (nmodes, nq): the
// linear interpolation of the ratio on the surface omega = e of every tetrahedron, weighted by
// the tetrahedron's density of states and 1/ntetra. A corner with w <= 1e-7 has ratio 0; an e
// on a corner frequency (or outside a tetrahedron's range) adds nothing for it.
double dos_gam(int nmodes, int j, int ntetra, fview<const int, 2> tetra,
               fview<const double, 2> gamma, fview<const double, 2> w, double e);

// The linewidths of the nq modes in "dyna2F" (z of every q, written by phondisp) from the ten
// real-space files, with the sum rule asr (unless "no") imposed on each set of matrices. s
// describes the supercell and force-constant cell as for setupmat (its frc, charges and
// non-analytic part are not used). dos: alpha^2 F on the energies emin + (k - 1/2) deltae,
// k = 1..ndos, over the tetrahedra; else the linewidth lists. freq (3 nat, nq) in Ry.
void a2fdos(const supercell_fc& s, int nq, int ibrav, bool dos, double emin, double deltae,
            int ndos, int ntetra, fview<const int, 2> tetra, std::string_view asr,
            fview<const double, 2> q, fview<const double, 2> freq);

}  // namespace sorvane
