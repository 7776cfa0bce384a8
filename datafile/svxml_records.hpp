// Record files of the data directory on the calling process: the wavefunction file and the
// G-vector file of one k point, and the charge-density file, from and into whole arrays.
//
// The wavefunction and density files have the layouts that xml_io_base writes and reads over
// processes (xml_io_records.hpp); the G-vector file "gkvectors.dat" of a k point (root
// "GK-VECTORS": NUMBER_OF_GK-VECTORS, MAX_NUMBER_OF_GK-VECTORS, GAMMA_ONLY, K-POINT_COORDS with
// its UNITS, INDEX, GRID) is written and read only here. Paths: svxml_wfc_filename of write_dir
// or read_dir; the density file write_dir/charge-density.dat (binary) or .xml (textual).
//
// Nothing here stops the run: a failure comes back as a code, 0 on success, otherwise the
// toolkit's error handle (its record is left to the caller) or one of the codes below. The file
// is closed on every way out. Readers set their scalar results only on success; arrays are
// read straight into the caller's storage and may be partly filled after a failure.
// The writers hand their status back when given `ierr`.
#pragma once

#include <complex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::svxml_module {

using cplx = std::complex<double>;

inline constexpr int svxml_err_no_density_file = -1;  // neither charge-density.dat nor .xml
inline constexpr int svxml_err_spin_and_spinor = 1;   // ispin and spinor component both given
inline constexpr int svxml_err_record_length = 2;     // records of ngw values under igwx != ngw
inline constexpr int svxml_err_no_index_list = 3;     // index list absent or too short
inline constexpr int svxml_err_outside_array = 4;     // an array too small for what it must hold
inline constexpr int svxml_err_no_plane_number = 71;  // one-plane vector without a plane number
inline constexpr int svxml_err_allocation = 5014;     // work vector not allocated

struct svxml_write_wfc_options {
  std::optional<int> ispin{};            // names the file evc<ispin>.dat
  std::optional<int> ipol{};             // spinor component: evc<ipol>.dat
  fview<const int, 1> igk{};             // index list: row of wf_kindip of plane wave i
  fview<const cplx, 2> wf{};             // (>= ngw, >= nbnd): band j from column j
  fview<const cplx, 2> wf_kindip{};      // band j: wf_kindip(igk(i), j), i = 1..ngw
  std::optional<double> scale_factor{};  // INFO carries it only when given
  int* ierr = nullptr;
};
// Writes evc.1 .. evc.nbnd of ngw values each (wf before wf_kindip; neither: INFO alone).
// INFO "ispin" is 1 when no ispin is given. Codes 1, 2 (ngw != igwx with bands to write),
// 3 (wf_kindip without igk, or igk shorter than ngw), 4, 5014, or the toolkit's.
void svxml_write_wfc(int nbnd, int nk, int nspin, int ik, int ngw, int igwx, bool gamma_only,
                     const svxml_write_wfc_options& opt = {});

struct svxml_read_wfc_options {
  std::optional<int> ispin{};
  std::optional<int> ipol{};
  fview<const int, 1> igk{};   // entries 1..igwx: rows of wf_kindip
  bool* gamma_only = nullptr;  // from INFO, or from PLANE_WAVES of the data file open on
                               // read_unit when older_than_1_4_0
  fview<cplx, 2> wf{};         // bands ibnds..ibnde into columns 1, 2, ... (igwx rows each)
  fview<cplx, 2> wf_kindip{};  // columns zeroed, then value i into row igk(i)
};
// Codes 1; 3 (igk absent or shorter than igwx), 4 (wf or wf_kindip too small, an entry of igk
// outside the rows of wf_kindip), 5014; or the toolkit's (missing file, element, attribute,
// a record of another size or type).
void svxml_read_wfc(int ibnds, int ibnde, int ik, int& ngw, int& igwx, int& ierr,
                    const svxml_read_wfc_options& opt = {});

// xk (>= 3) in k_units; index (>= npwk); igk (3, >= npwk) the Miller indices of each plane wave.
// Codes 4 or the toolkit's through ierr when given.
void svxml_write_gk(int ik, int npwk, int npwkx, bool gamma_only, fview<const double, 1> xk,
                    std::string_view k_units, fview<const int, 1> index, fview<const int, 2> igk,
                    int* ierr = nullptr);

struct svxml_read_gk_options {
  fview<double, 1> xk{};  // (>= 3)
  fview<int, 1> index{};  // (>= npwk) read when given
  fview<int, 2> igk{};    // (3, >= npwk) read when given
};
// GAMMA_ONLY from PLANE_WAVES of the data file open on read_unit when older_than_1_4_0. Codes 4
// (an array too small for the file's npwk) or the toolkit's.
void svxml_read_gk(int ik, int& npwk, int& npwkx, bool& gamma_only, std::string& k_units, int& ierr,
                   const svxml_read_gk_options& opt = {});

struct svxml_write_rho_options {
  fview<const double, 3> rho{};  // (>= nr1, >= nr2, >= nr3)
  std::optional<int> nr1x{};     // leading dimensions of rhov (absent: nr1, nr2)
  std::optional<int> nr2x{};
  fview<const double, 1> rhov{};  // point (i, j, k) at (i-1) + (j-1) nr1x + (k-1) nr1x nr2x
  std::optional<bool> binary{};   // absent or true: charge-density.dat, false: .xml (textual)
  int* ierr = nullptr;
};
// Writes CHARGE-DENSITY with INFO and one plane z.k of nr1 x nr2 values per k (rho before rhov;
// neither: INFO alone). Codes 4 or the toolkit's through ierr when given.
void svxml_write_rho(int nr1, int nr2, int nr3, const svxml_write_rho_options& opt = {});

struct svxml_read_rho_options {
  int* nr1 = nullptr;  // the file's grid
  int* nr2 = nullptr;
  int* nr3 = nullptr;
  fview<double, 3> rho{};   // (>= nr1, >= nr2, >= nr3) of the file: every plane
  std::optional<int> ip{};  // the plane read into rhoz
  fview<double, 1> rhoz{};  // (>= nr1 nr2)
};
// Reads read_dir/charge-density.dat, or else .xml. Codes -1, 71, 4, 5014 or the toolkit's.
void svxml_read_rho(int& ierr, const svxml_read_rho_options& opt = {});

}  // namespace sorvane::svxml_module
