// The cut-offs of swirl's three plane-wave sets (wavefunctions, smooth and dense density grids)
// from the input, their counterparts on |G|^2, and the size of the interpolation tables of the
// pseudopotential form factors. Energies in Ry; cut-offs on |G|^2 in units of (2 pi / a)^2.
//
// The cut-offs live in the plane-wave basis modules (numeric/gvect.hpp): gvecw::ecutwfc,
// gvect::ecutrho, gvecs::dual, gvecs::smooth_differs (the double grid), gvecw::gcut_wave,
// gvect::gcutm (gcut_rho), gvecs::gcut_smooth (gcuts), gvecw::kg_cut (gcut_kwave) and the modified
// kinetic functional gvecw::qcutz, q2sigma, ecfixed; the rest is here.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::cutoffs {

inline double ecuts = 0.0;       // smooth-grid cut-off (Ry)
inline double ecut_kwave = 0.0;  // wavefunction sphere widened by the largest k (Ry)
inline double refg = 0.05;       // step of the interpolation tables
inline int mmx = 5000;           // points of the interpolation tables
inline bool interpolation_tables_on = true;

// From the input ecutwfc, ecutrho, ecfixed, qcutz, q2sigma and refg; ends with the table size.
void ecutoffs_setup(double ecutwfc, double ecutrho, double ecfixed, double qcutz, double q2sigma,
                    double refg_in);
// The |G|^2 cut-offs for lattice parameter alat (bohr); with a k-point list (units 2 pi / alat,
// nks points) the wavefunction sphere is widened by the largest k.
void gcutoffs_setup(double alat, bool tk_inp, int nks, fview<const double, 2> xk);
// mmx = nint(2 ecutrho / refg) when the cell moves, nint(1.2 ecutrho / refg) otherwise.
void set_interpolation_table_size(int& mmx_out, double refg_in, double ecutrho);
// The cut-off block of the run summary; ref_alat > 0 names a reference cell.
void cutoffs_print_info(double ref_alat);

}  // namespace sorvane::cutoffs
