// The two independent Berry-phase electric fields of a swirl run: switch, intensity and
// direction (a cell axis, 1..3) of each, their summaries, and the tables the field code works
// on (berry_tables.hpp, berry_phase.hpp and efield_driver.hpp build and use them).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::efield_module {

using cplx = std::complex<double>;

// Field 1.
inline bool tefield = false;  // field on
inline double efield = 0.0;   // its intensity (a.u.)
inline int epol = 3;          // its direction
inline int berry_dir = 0;     // direction fixed at set-up
inline double berry_field = 0.0;
inline cplx berry_det{};
inline double berry_el = 0.0, berry_ion = 0.0;
inline farray<int, 3> ctable, ctabin;  // (n_G, 2, 3) neighbour tables per direction
inline farray<cplx, 2> qmat;           // (nbspx, nbspx)
inline farray<cplx, 4> gqq, gqqm0;     // (nhm, nhm, nax, nsp)

// Field 2.
inline bool tefield2 = false;
inline double efield2 = 0.0;
inline int epol2 = 3;
inline int berry_dir2 = 0;
inline double berry_field2 = 0.0;
inline cplx berry_det2{};
inline double berry_el2 = 0.0, berry_ion2 = 0.0;
inline farray<int, 3> ctable2, ctabin2;
inline farray<cplx, 2> qmat2;
inline farray<cplx, 4> gqq2, gqqm02;

// Shared by both fields, whichever is on: the work vector of the wavefunction force and the
// owner of each global wave-function G vector; the remote-neighbour tables of axes 1 and 2
// (m, 2, processes of the band group), made with the neighbour tables.
inline farray<cplx, 1> df;         // (n_G)
inline farray<int, 1> whose_is_g;  // (ngw_g)
inline farray<int, 3> ctable_missing_1, ctable_missing_2, ctable_missing_rev_1,
    ctable_missing_rev_2, ctabin_missing_1, ctabin_missing_2, ctabin_missing_rev_1,
    ctabin_missing_rev_2;
inline int nmiss_ctable[2] = {0, 0}, nmiss_ctabin[2] = {0, 0};
inline bool remote_tables_made = false;  // by the first field set-up; cleared with the tables

// Stores the direction and intensity of field 1 (efield_init2: of field 2). A field that is on
// with a direction outside 1..3 stops the run (the tables are indexed by it); efield_init checks
// both fields, whose switches the input transfer has set.
void efield_init(int epol_in, double efield_in);
void efield_init2(int epol_in, double efield_in);
// The summary boxes, on the I/O process.
void efield_info();
void efield_info2();
// Field 1's tables and the shared ones; field 2's tables, and the shared ones when field 1 has
// not made them. A table made twice stops the run.
void allocate_efield(int ngw, int ngw_g, int nbspx, int nhm, int nax, int nsp);
void allocate_efield2(int ngw, int ngw_g, int nbspx, int nhm, int nax, int nsp);
// Field 1's and the shared tables; field 2's.
void deallocate_efield();
void deallocate_efield2();

}  // namespace sorvane::efield_module
