// Symmetry labels of phonon modes: the point group of the small group of q with its classes and
// character table, the decomposition of groups of degenerate modes into its irreducible
// representations, the labelled report, and two geometric services (equivalent sites, linear
// molecules).
//
// Modes are 3 nat x 3 nat complex, one per column, component 3 (na - 1) + ipol for direction ipol
// of atom na; w2 their eigenvalues (squared frequencies in Ry units, negative when unstable).
#pragma once

#include <complex>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::mode_symmetry {

inline constexpr int max_classes = 12;

// Point group of the small group of q, written by prepare_sym_analysis.
inline std::string pg_name;      // 11 characters
inline int pg_code = 0;          // 1..32
inline std::string pg_name_mag;  // group of the operations without time reversal (magnetic runs)
inline int pg_code_mag = 0;
inline int n_classes = 0;
inline farray<int, 1> class_size(max_classes);
inline farray<int, 2> class_elements(8, max_classes);  // operation indices, first = representative
inline farray<int, 1> class_column(max_classes);       // table column of each class
// character_table(irap, column); column 1 is the identity class: Re gives the dimension.
inline farray<std::complex<double>, 2> character_table(max_classes, max_classes);
inline farray<std::string, 1> rap_names(max_classes);    // 15 characters
inline farray<std::string, 1> class_names(max_classes);  // 5 characters
inline farray<std::string, 1> ir_raman(max_classes);  // 3 characters: "I+R", "I  ", "R  ", blanks

}  // namespace sorvane::mode_symmetry

namespace sorvane {

// The point group of operations 1..nsym (Cartesian sr(3, 3, nsym)) into mode_symmetry; with
// magnetic also the group of the operations with t_rev = 0 (pg_name_mag, pg_code_mag).
void prepare_sym_analysis(int nsym, fview<const double, 3> sr, fview<const int, 1> t_rev,
                          bool magnetic);

// Labels modes(3 nat, 3 nat) by the representations of mode_symmetry: num_rap_mode(3 nat) gets
// 0 (not labelled: |frequency| below 0.001 cm-1) or the representation index. Groups of modes
// whose frequencies differ by at most 0.05 cm-1 are decomposed together. mass_scale = 1 first
// multiplies the components of every atom by sqrt(amu amass(ityp(na))); is_molecule starts the
// groups after the rigid motions. A multiplicity that is not an integer is fatal
// ("find_mode_sym", "unknown mode symmetry", 1) with stop_on_failure, else ierr = 1.
// tau(3, nat), sr(3, 3, nsym), irt(48, nat), rtau(3, 48, nat), amass(ntyp), ityp(nat).
void find_mode_sym_new(fview<const std::complex<double>, 2> modes, fview<const double, 1> w2,
                       fview<const double, 2> tau, int nat, int nsym, fview<const double, 3> sr,
                       fview<const int, 2> irt, std::span<const double, 3> xq,
                       fview<const double, 3> rtau, fview<const double, 1> amass, int ntyp,
                       fview<const int, 1> ityp, int mass_scale, bool is_molecule,
                       bool stop_on_failure, fview<int, 1> num_rap_mode, int& ierr);

// Older form, labelling and (with print) printing in one pass; it never stops. Labels start at
// -1; a decomposition that is not an integer prints a question mark and still labels with the
// rounded multiplicity. The report ends with a line of stars; magnetic as print_mode_sym.
void find_mode_sym(fview<const std::complex<double>, 2> modes, fview<const double, 1> w2,
                   fview<const double, 2> tau, int nat, int nsym, fview<const double, 3> sr,
                   fview<const int, 2> irt, std::span<const double, 3> xq,
                   fview<const double, 3> rtau, fview<const double, 1> amass, int ntyp,
                   fview<const int, 1> ityp, int mass_scale, bool print, bool is_molecule,
                   bool magnetic, fview<int, 1> num_rap_mode);

// Prints the labelled frequencies on unit 6 under "Mode symmetry, <group> point group:";
// magnetic prints both group names; with_activity adds the infrared/Raman activity (q = 0).
void print_mode_sym(fview<const double, 1> w2, fview<const int, 1> num_rap_mode, bool with_activity,
                    bool magnetic);

// rmode(:, na) = exp(i 2 pi q . rtau(:, irot, na)) sr3^T mode(:, irt(irot, na)), mode and
// rmode (3, nat).
void rotate_mod(fview<const std::complex<double>, 2> mode, fview<std::complex<double>, 2> rmode,
                fview<const double, 2> sr3, fview<const int, 2> irt, fview<const double, 3> rtau,
                std::span<const double, 3> xq, int nat, int irot);

// Whether the nat atoms at tau(3, nat) lie on one line (true for fewer than three atoms).
bool is_linear(int nat, fview<const double, 2> tau);

// Sites of atoms related by operations 1..nsym: n_diff_sites sites, n_equiv_atoms(site) atoms
// each, equiv_atoms(site, k) the k-th (nat x nat); has_equivalent(na) = 1 for every atom that is
// not the first of its site.
void find_equiv_sites(int nat, int nsym, fview<const int, 2> irt, fview<int, 1> has_equivalent,
                      int& n_diff_sites, fview<int, 1> n_equiv_atoms, fview<int, 2> equiv_atoms);

}  // namespace sorvane
