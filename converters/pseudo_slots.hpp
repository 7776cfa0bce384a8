// The two-slot store of the mixing tools (virtual, interpolate) and their own reader of the
// unified format version 1, as write_upf_v1 writes it.
//
// Every section is searched from the start of the file, so their order does not matter; inside a
// section values are read by words (list-directed), except the functional name (columns 1-20)
// and each projector's point count (columns 1-6). A file beyond the store's capacities, or with
// D indices outside its projectors, is refused with a message naming the file.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::pseudo_slots {

inline constexpr int ndmx = 2000;  // mesh points
inline constexpr int nchix = 6;    // wavefunctions
inline constexpr int nbrx = 8;     // projectors
inline constexpr int lqmax = 5;    // angular components of Q
inline constexpr int nqfx = 8;     // Taylor coefficients of Q

// Slot `is` (1 or 2) is the last index of every field; values stay in the file's units.
inline farray<std::string, 1> psd(2);  // element, 2 characters
inline farray<bool, 1> tvanp(2);       // ultrasoft
inline farray<bool, 1> nlcc(2);
inline farray<std::string, 1> dft(2);  // columns 1-20 of the functional line
inline farray<double, 1> zp(2);
inline farray<double, 1> etotps(2);               // Ry
inline farray<double, 1> ecutwfc(2), ecutrho(2);  // Ry
inline farray<int, 1> lmax(2);
inline farray<int, 1> mesh(2);
inline farray<int, 1> ntwfc(2), nbeta(2);
inline farray<std::string, 2> elsw(nchix, 2);
inline farray<int, 2> lchiw(nchix, 2);
inline farray<double, 2> ocw(nchix, 2);
inline farray<double, 2> r(ndmx, 2), rab(ndmx, 2);
inline farray<double, 2> rho_atc(ndmx, 2);
inline farray<double, 2> vloc0(ndmx, 2);  // Ry
inline farray<int, 2> lll(nbrx, 2), ikk2(nbrx, 2);
inline farray<double, 3> betar(ndmx, nbrx, 2);
inline farray<double, 3> dion(nbrx, nbrx, 2);  // Ry
inline farray<int, 1> nqf(2), nqlc(2);
inline farray<double, 2> rinner(lqmax, 2);
inline farray<double, 3> qqq(nbrx, nbrx, 2);
inline farray<double, 4> qfunc(ndmx, nbrx, nbrx, 2);
inline farray<double, 5> qfcoef(nqfx, lqmax, nbrx, nbrx, 2);
inline farray<double, 3> chi(ndmx, nchix, 2);
inline farray<double, 2> rho_at(ndmx, 2);
inline std::string pseudotype;  // type word of the file read last

// Reads the file open on `iunps` (formatted, at any position) into slot `is`, between the lines
// " Reading pseudopotential file in UPF format..." and " ...done".
void read_pseudo(int is, int iunps);

}  // namespace sorvane::pseudo_slots
