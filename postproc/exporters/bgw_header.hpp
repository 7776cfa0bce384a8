// What every BerkeleyGW file of exportria shares: the file path, the header records H1 to H8
// built from the loaded run, the global G list and the framed block records.
//
// Binary files are unformatted sequential (4-byte length before and after each record), 4-byte
// integers, 8-byte reals, complex as two reals. A block is a record with the count of
// sub-records (always 1 here), then per sub-record a record with its entry count n and a record
// with the n entries.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::bgw {

using cplx = std::complex<double>;

// The paths of the exported files: trimmed outdir, "/", trimmed name. A path longer than the
// 256 characters the file names are held in is refused (errore from routine), never cut.
inline constexpr std::size_t path_length = 256;
std::string file_path(std::string_view outdir, std::string_view name, std::string_view routine);

// Cell-symmetry flag of H2: 0 cubic, 1 hexagonal; -1 when ibrav (or symm_type for ibrav 0) is
// not one the format knows.
int cell_symmetry_flag(int ibrav, std::string_view symm_type);

// A component of a fractional translation (crystal axes, units of the lattice vectors) folded
// into (-0.5, 0.5]: 0.75 -> -0.25, 0.5 -> 0.5, -0.5 -> 0.5.
double fold_translation(double x);

// The 32-character title, date and time texts of record H1.
struct title_record {
  std::string title, date, time;
};
// kind "WFN", "RHO", "VXC" or "VKB"; real_or_complex 1 real, 2 complex (VKB always complex).
title_record make_title(std::string_view kind, int real_or_complex);
// The date and time texts of H1 from the 9-character texts of date_and_tim (" 7Mar2024",
// "13: 5: 9 ").
title_record dated_title(std::string_view title, std::string_view cdate, std::string_view ctime);

// Records H4 to H8 from cell_base, symm_base, ions_base and the dense grid.
struct cell_records {
  double celvol = 0.0, alat = 0.0;                   // bohr^3, bohr
  farray<double, 2> avec = farray<double, 2>(3, 3);  // lattice vectors (alat), one per column
  farray<double, 2> adot = farray<double, 2>(3, 3);  // their metric (bohr^2)
  double recvol = 0.0, tpiba = 0.0;                  // bohr^-3, bohr^-1
  farray<double, 2> bvec = farray<double, 2>(3, 3);  // reciprocal vectors (2 pi/alat)
  farray<double, 2> bdot = farray<double, 2>(3, 3);  // their metric (bohr^-2)
  int nsym = 0;                                      // symmetry operations
  farray<std::int32_t, 3> rot;                       // (3, 3, nsym) crystal axes
  farray<double, 2> translation;                     // (3, nsym) radians
  int nat = 0;
  farray<double, 2> apos;                 // (3, nat) alat
  farray<std::int32_t, 1> atomic_number;  // (nat)
  int cell_symmetry = 0;
};
// Stops with errore(routine, "cell_symmetry", 1) for an unknown lattice.
cell_records make_cell_records(std::string_view routine, std::string_view symm_type);

// The fractional translation of one operation from its FFT-grid translation t and rotation s,
// folded and in radians (record H7).
void translation_radians(fview<const int, 2> s, std::span<const int, 3> t,
                         std::span<const int, 3> nr, std::span<double, 3> out);

// Miller indices (3, ngm_g) of every G vector of the density basis in the global order, on every
// process: summed over the pool (each pool holds the whole G set).
farray<std::int32_t, 2> global_miller();

// Opens path as a new unformatted sequential file ("replace") on a free unit; fatal on failure.
int open_binary(const std::string& path, std::string_view routine);
// Opens path formatted ("replace"); fatal on failure.
int open_text(const std::string& path, std::string_view routine);
// Closes the unit keeping the file; fatal when the close fails (a lost write).
void close_file(int unit, const std::string& path, std::string_view routine);

// Fatal when a write failed (status ios).
void check_write(int ios, const std::string& path, std::string_view routine);

// H1, then the caller writes H2 and H3, then write_cell_records writes H4 to H8.
void write_title(int unit, const title_record& t, const std::string& path,
                 std::string_view routine);
void write_cell_records(int unit, const cell_records& c, const std::string& path,
                        std::string_view routine);

// A block of one sub-record: count 1, n, then the entries (bytes of n entries of any type).
void write_block(int unit, std::int32_t n, std::span<const std::byte> entries,
                 const std::string& path, std::string_view routine);

}  // namespace sorvane::bgw
