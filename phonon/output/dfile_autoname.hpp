// Names of the rotated response files of the star of q: a per-directory index file
// "<dir><prefix>.<stem>.dfile_dir" maps q vectors to generated names "<stem>.<a>_<b>_<c>", the
// crystal components of q written as exact fractions by real2frac.
//
// One index line per q (list-directed): the Cartesian components (2 pi / alat), the crystal
// components q . a_j, the q index stored with the entry and the file name. Only the image's I/O
// process touches the index; elsewhere dfile_name returns a blank name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::dfile_autoname {

// x as a text of 64 characters: "0" (|x| < 1e-6), an integer, a fraction "<n>o<d>" with the
// smallest denominator d <= 48000, or, with a warning on unit 6, "0x" and the 16 hexadecimal
// digits of the bits of x.
std::string real2frac(double x);

// "<stem>.<real2frac(q . a1)>_<...a2>_<...a3>".
std::string dfile_generate_name(std::span<const double, 3> xq, fview<const double, 2> at,
                                std::string_view stem);

// Opens "<dirname>.<stem>.dfile_dir" (dirname: directory followed by the prefix) for appending
// on a free unit and returns the unit; fatal "Cannot open: <name>" on failure.
int open_dfile_directory(std::string_view stem, std::string_view dirname);

// The file name for xq. ext not beginning with "auto:" is the name itself; otherwise the index
// of the stem after "auto:" is searched (modulo reciprocal-lattice vectors, or exactly when
// equiv is given and false); a missing entry is added with index_q when generate is true and
// is fatal otherwise. The name comes back trimmed.
std::string dfile_name(std::span<const double, 3> xq, fview<const double, 2> at,
                       std::string_view ext, std::string_view dirname, bool generate, int index_q,
                       std::optional<bool> equiv = std::nullopt);

// The name of the response file of the stem fildrho (or fildvscf) for xq in the phonon scratch
// directory: from the index of the saved-data directory (saved_tmp_dir followed by the prefix)
// when the stem begins with "auto:", else the stem itself; generate adds a missing entry. Blank off
// the I/O process.
std::string response_file_name(std::string_view stem, std::span<const double, 3> xq, bool generate);

// On the I/O process: closes unit when it is open and opens the direct-access response file of
// the stem for xq in tmp_dir (response_file_name, adding a missing index entry) with records of
// recl words. Returns the name (blank elsewhere).
std::string open_response_file(int unit, std::string_view stem, std::span<const double, 3> xq,
                               int recl);

// The first n entries of the index of ext (with or without "auto:"): the Cartesian vectors into
// xq(3, n) and the stored q indices into iq_index(n), on the I/O process; elsewhere xq is
// zeroed. The caller broadcasts.
void dfile_get_qlist(fview<double, 2> xq, int n, std::string_view ext, std::string_view dirname,
                     fview<int, 1> iq_index);

}  // namespace sorvane::dfile_autoname
