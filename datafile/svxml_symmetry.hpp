// The SYMMETRIES and PLANE_WAVES sections of a data file; PLANE_WAVES can carry the Miller
// indices of the G vectors in the linked file "gvectors.dat" beside the data file.
//
// Conventions as in svxml_cell_ions.hpp: writers on write_unit, readers on read_unit, readers
// return ierr and set only the outputs given, and only on success.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::svxml_module {

inline constexpr int max_symmetries = 48;  // operations a reader can hold

struct svxml_symmetry_in {
  int ibrav = 0;  // not recorded
  int nrot = 0, nsym = 0;
  bool invsym = false, noinv = false, time_reversal = true, no_t_rev = false;
  fview<const double, 2> ft{};           // (3, >= nsym) fractional translations
  fview<const int, 3> s{};               // (3, 3, >= nrot) rotations
  std::span<const std::string> sname{};  // >= nrot names
  std::string_view s_units;              // "Crystal"
  fview<const int, 2> irt{};             // (>= nsym, nat): image of each atom
  int nat = 0;
  fview<const int, 1> t_rev{};  // (>= nsym) 1: combined with time reversal
};
void svxml_write_symmetry(const svxml_symmetry_in& in);

struct svxml_symmetry_out {
  int *nsym = nullptr, *nrot = nullptr;
  bool *invsym = nullptr, *noinv = nullptr, *time_reversal = nullptr, *no_t_rev = nullptr;
  fview<double, 2> ft{};           // the first nsym columns filled
  fview<int, 3> s{};               // the first nrot matrices filled
  std::span<std::string> sname{};  // the first nrot names
  std::string* s_units = nullptr;
  fview<int, 1> t_rev{};  // the first nsym tags
  fview<int, 2> irt{};    // rows 1..nsym, all nat columns
  int* nat = nullptr;
};
// Absent section: found false, nothing set. Missing NUMBER_OF_BRAVAIS_SYMMETRIES reads nrot =
// nsym; missing time-reversal flags read false, true, false. A section with more than
// max_symmetries operations, or nsym above nrot, is refused with ierr 1. Outputs too small for
// what was read are a fatal error.
void svxml_read_symmetry(const svxml_symmetry_out& out, bool& found, int& ierr);

struct svxml_planewaves_in {
  double ecutwfc = 0, ecutrho = 0;  // in the unit given
  int npwx = 0;                     // largest number of plane waves of a k point
  bool gamma_only = false;
  int nr1 = 0, nr2 = 0, nr3 = 0, ngm = 0;
  int nr1s = 0, nr2s = 0, nr3s = 0, ngms = 0;
  int nr1b = 0, nr2b = 0, nr3b = 0;
  fview<const int, 2> igv{};  // (3, ngm) Miller indices, written with lgvec
  bool lgvec = false;
  std::string_view cutoff_units;
};
void svxml_write_planewaves(const svxml_planewaves_in& in);

struct svxml_planewaves_out {
  double *ecutwfc = nullptr, *ecutrho = nullptr;
  int* npwx = nullptr;
  bool* gamma_only = nullptr;
  int *nr1 = nullptr, *nr2 = nullptr, *nr3 = nullptr, *ngm = nullptr;
  int *nr1s = nullptr, *nr2s = nullptr, *nr3s = nullptr, *ngms = nullptr;
  int *nr1b = nullptr, *nr2b = nullptr, *nr3b = nullptr;
  fview<int, 2> igv{};  // given: (3, ngm) read from "gvectors.dat"
  std::string* cutoff_units = nullptr;
};
// The Miller indices are read straight into igv, so they may be partly filled on a failure
// after them; every other output is set only on success.
void svxml_read_planewaves(const svxml_planewaves_out& out, int& ierr);

}  // namespace sorvane::svxml_module
