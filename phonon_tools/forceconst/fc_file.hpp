// The text force-constant file: its writer (realfold) and its reader `readfc` (phondisp).
//
// Layout, record by record: "(i3,i5,i3,6f11.7)" ntyp, nat, ibrav, celldm(1..6); with ibrav 0
// the three lattice vectors "(2x,3f15.9)"; per species, list-directed, its index, the name
// between single quotes and the mass in Rydberg mass units; per atom "(2i5,3f18.10)" index,
// species, position (alat); one logical (effective charges follow); when true, epsil in three
// rows "(3f15.7)" and per atom "(i5)" its index and zeu(i, 1..3, na) in three rows; the grid
// "(4i4)"; per (i, j, na, nb) (nb fastest) "(4i4)" i, j, na, nb then nr1 nr2 nr3 lines
// "(3i4,2x,1pe18.11)" m1, m2, m3, frc(m1, m2, m3, i, j, na, nb), m1 fastest.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane::ifconstants {

inline constexpr int ntypx = 10;        // entries of the mass table
inline std::array<double, 6> celldm{};  // lattice parameters of the file
inline farray<double, 2> tau_blk;       // (3, nat_blk), alat
inline farray<int, 1> ityp_blk;         // (nat_blk)
inline farray<double, 3> zeu;           // (3, 3, nat_blk)
inline farray<double, 7> frc;           // (nr1, nr2, nr3, 3, 3, nat, nat), Ry/bohr^2

}  // namespace sorvane::ifconstants

namespace sorvane {

// Reads the text file flfrc on the image's I/O process; every process parses the same text.
// amass_blk (ntypx entries, atomic mass units) is in and out: a zero entry takes the file's
// mass, another keeps its value. Fills ifconstants::celldm, tau_blk, ityp_blk, zeu, frc.
// Fatal ("readfc"): a type or atom index out of order ("wrong data read", the expected index),
// a block header out of order ("error in reading", 1), more species than the mass table, a
// missing or short file, a cell (lattice parameter or vectors) that is not finite. The grid
// indices of the value lines are not used; other values are taken as read.
void readfc(std::string_view flfrc, int& nr1, int& nr2, int& nr3, fview<double, 2> epsil,
            int& nat_blk, int& ibrav, double& alat, fview<double, 2> at_blk, int& ntyp_blk,
            fview<double, 1> amass_blk, double& omega_blk, bool& has_zeu);

// Writes the text file on the open unit (caller: the I/O process). at in units of celldm(1),
// amass as it stands in the dynamical-matrix files, phid (nr1 nr2 nr3, 3, 3, nat, nat): the real
// parts are written.
void write_fc_text(int unit, int ntyp, int nat, int ibrav, std::span<const double, 6> celldm,
                   fview<const double, 2> at, std::span<const std::string> atm,
                   std::span<const double> amass, fview<const double, 2> tau,
                   fview<const int, 1> ityp, bool has_zeu, fview<const double, 2> epsil,
                   fview<const double, 3> zeu, int nr1, int nr2, int nr3,
                   fview<const std::complex<double>, 5> phid);

// The blocks of that file alone, after its grid line: for each (i, j, a, b) the line "i j a b"
// and the real parts of phid(m, i, j, a, b) over the cells m1 m2 m3 (m1 fastest).
void write_fc_blocks(int unit, int nat, int nr1, int nr2, int nr3,
                     fview<const std::complex<double>, 5> phid);

}  // namespace sorvane
