// The atoms of a supercell of the force-constant cell: the lattice check (`check_at`), the atoms
// by lattice translations (`set_tau`) or read from the input (`read_tau`), and their file
// (`write_tau`). iat_blk(na) is the force-constant atom that supercell atom na copies.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// Every column of at (alat) must be an integer combination of the force-constant vectors
// (reciprocal bg_blk); omega = |det at| alat^3. Fatal ("check_at") otherwise, after printing
// the nine crystal components.
void check_at(fview<const double, 2> at, fview<const double, 2> bg_blk, double alat, double& omega);
// The nat atoms of the translations within +-8 force-constant cells that lie in the supercell.
// Fatal ("set_tau"): more or fewer than nat atoms.
void set_tau(int nat, int nat_blk, fview<const double, 2> at, fview<const double, 2> at_blk,
             fview<double, 2> tau, fview<const double, 2> tau_blk, fview<int, 1> ityp,
             fview<const int, 1> ityp_blk, fview<int, 1> iat_blk);
// nat records "x y z species" from unit 5 on the I/O process (broadcast). Fatal ("read_tau"): a
// species outside 1..ntyp, a position that is no lattice translate of a force-constant atom, a
// missing or unreadable record.
void read_tau(int nat, int nat_blk, int ntyp, fview<const double, 2> bg_blk, fview<double, 2> tau,
              fview<const double, 2> tau_blk, fview<int, 1> ityp, fview<int, 1> iat_blk);
// The positions and species "(3(f12.6),i3)" to a new file (I/O process). Fatal ("write_tau")
// when the file exists or cannot be opened.
void write_tau(std::string_view fltau, int nat, fview<const double, 2> tau,
               fview<const int, 1> ityp);

}  // namespace sorvane
