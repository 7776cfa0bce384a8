// The OCCUPATIONS and BRILLOUIN_ZONE sections of a data file.
//
// Conventions as in svxml_cell_ions.hpp: writers on write_unit, readers on read_unit, readers
// return ierr and set only the outputs given, and only on success.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::svxml_module {

struct svxml_occ_in {
  bool lgauss = false;  // smearing; then ngauss, degauss and its unit must be given
  std::optional<int> ngauss{};
  std::optional<double> degauss{};
  std::optional<std::string_view> degauss_units{};
  bool ltetra = false;  // tetrahedra; then ntetra and tetra (4, ntetra) must be given
  std::optional<int> ntetra{};
  fview<const int, 2> tetra{};
  bool tfixed_occ = false;  // fixed occupations: input_occ (>= nstates_up, 1 or 2 columns)
  bool lsda = false;
  int nstates_up = 0, nstates_down = 0;
  fview<const double, 2> input_occ{};
};
void svxml_write_occ(const svxml_occ_in& in);

struct svxml_occ_out {
  bool* lgauss = nullptr;
  int* ngauss = nullptr;                 // 0 without smearing
  double* degauss = nullptr;             // -1 without smearing
  std::string* degauss_units = nullptr;  // "none" without smearing
  bool* ltetra = nullptr;
  int* ntetra = nullptr;
  fview<int, 2> tetra{};  // (4, ntetra), filled in place
  bool* tfixed_occ = nullptr;
  int *nstates_up = nullptr, *nstates_down = nullptr;
  fview<double, 2> input_occ{};  // filled in place (column 2 only for two spin channels)
};
// Files before 1.4.0 name the two counts of INFO "nelup" and "neldw".
void svxml_read_occ(const svxml_occ_out& out, int& ierr);

struct svxml_bz_in {
  int nks = 0;
  fview<const double, 2> xk{};  // (3, nks)
  fview<const double, 1> wk{};  // (nks)
  int k1 = 0, k2 = 0, k3 = 0;   // offsets
  int nk1 = 0, nk2 = 0, nk3 = 0;
  std::string_view units;
  double qnorm = 0;
  // Starting k points: written only when all three are given.
  std::optional<int> nks_start{};
  fview<const double, 2> xk_start{};
  fview<const double, 1> wk_start{};
};
void svxml_write_bz(const svxml_bz_in& in);

struct svxml_bz_out {
  int* nks = nullptr;
  fview<double, 2> xk{};
  fview<double, 1> wk{};
  int *k1 = nullptr, *k2 = nullptr, *k3 = nullptr;
  int *nk1 = nullptr, *nk2 = nullptr, *nk3 = nullptr;
  int* nks_start = nullptr;
  // Allocated here to (3, nks_start) and (nks_start) when unallocated and nks_start >= 1.
  farray<double, 2>* xk_start = nullptr;
  farray<double, 1>* wk_start = nullptr;
  double* qnorm = nullptr;  // 0 when absent
  std::string* units = nullptr;
};
void svxml_read_bz(const svxml_bz_out& out, int& ierr);

}  // namespace sorvane::svxml_module
