// The two independent Berry-phase electric fields of a swirl run: switch, amplitude and the
// direction index of each, as the input gives them. The field code itself comes with the
// Wannier-function and field options of the program; until then a run that switches a field on
// stops where the field would first act.
#pragma once

namespace sorvane::efield_module {

inline bool tefield = false;   // first field on
inline double efield = 0.0;    // its amplitude (a.u.)
inline int epol = 3;           // its direction: 1, 2 or 3
inline bool tefield2 = false;  // second field on
inline double efield2 = 0.0;
inline int epol2 = 1;

// Stores the direction and amplitude of the first field; stops when the field is on.
void efield_init(int epol_in, double efield_in);
// The banners of the first and second field; each stops when its field is on.
void efield_info();
void efield_info2();

}  // namespace sorvane::efield_module
