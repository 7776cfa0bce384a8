// Response densities and potentials rotated to every q of the star of the current q (and to -q
// when time reversal adds it), written into a directory shared by all q points with an index of
// generated names (dfile_autoname) and, on request, a pattern file beside each data file.
//
// A rotated file has the record length of the response-density file; record m is the response
// to pattern m (basis "modes") or to the Cartesian displacement m = 3 (atom - 1) + direction
// (basis "cartesian") on the full dense grid, every magnetization component. In the basis
// "modes" the patterns are those of the current q (set_irr of xq, not of the star member): the
// pattern file written beside each rotated file lists them.
#pragma once

#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "phonon/driver/phcom.hpp"
#include "platform/farray.hpp"

namespace sorvane {

namespace dfile_star {

// The representations of a rotated q as set_irr leaves them (or the Cartesian basis).
struct rotated_pattern_repr {
  farray<int, 1> npert;            // (3nat)
  farray<int, 1> small_group_ops;  // (48)
  int nsymq = 0;
  int isym_minus_q = 0;
  int n_repr = 0;
  farray<double, 2> g_shift;                        // (3, 48)
  farray<double, 1> g_shift_minus_q;                // (3)
  farray<double, 1> pattern_eigenvalues;            // (3nat)
  farray<std::complex<double>, 2> u;                // (3nat, 3nat)
  farray<std::complex<double>, 4> rep_sym;          // (npert_max, npert_max, 48, 3nat)
  farray<std::complex<double>, 3> rep_sym_minus_q;  // (npert_max, npert_max, 3nat)
  bool minus_q = false;
  farray<int, 1> num_rap_mode;           // (3nat)
  farray<std::string, 1> name_rap_mode;  // (3nat) 15 characters
};

void allocate_rotated_pattern_repr(rotated_pattern_repr& rep, int nat, int npert_max);
void deallocate_rotated_pattern_repr(rotated_pattern_repr& rep);

// Rotates the response file `source` of the current q (records 1..3nat in tmp_dir) to the nq
// members sxq(3, 48) of its star (isq(isym): the member operation isym produces) and, with
// minus_q_missing and q != 0, to their opposites (complex conjugates). s(3, 3, 48) crystal-axis
// rotations, sr(3, 3, 48) Cartesian ones, invs(48) the inverses, irt(48, nat) the atom map.
// Collective over the image (the patterns are built on every process); only the I/O process
// reads and writes files. descr.ext gains the "auto:" prefix when it lacks it.
void write_dfile_star(open_star_descriptor& descr, std::string_view source, int nsym,
                      std::span<const double, 3> xq, fview<const std::complex<double>, 2> u, int nq,
                      fview<const double, 2> sxq, fview<const int, 1> isq, fview<const int, 3> s,
                      fview<const double, 3> sr, fview<const int, 1> invs, fview<const int, 2> irt,
                      int ntyp, fview<const int, 1> ityp, bool minus_q_missing, int iq_index);

}  // namespace dfile_star

// For drho_star and dvscf_star when open, the rotated files of fildrho (index -1) and fildvscf
// (index iq) for the star sxq(3, 48) of qpoint::xq (nq members, isq(isym) the member of each
// operation, imq the member -q or 0), the work file's unit closed first when it is open.
void write_star_files(int iq, int nq, fview<const double, 2> sxq, fview<const int, 1> isq, int imq);

// After q point iq: the star of qpoint::xq and, for drho_star and dvscf_star when open, the
// rotated files of fildrho (index -1) and fildvscf (index iq).
void rotate_dvscf_star(int iq);

}  // namespace sorvane
