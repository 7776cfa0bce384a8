// The record polaw: one square matrix on the polarizability basis at one point of the imaginary
// time or frequency grid (P, W or the reducible P~), with its label, time flag, grid value,
// complex factor and the kind of what it holds. Each point lives in two work files: the header
// "polaw." + five digits of the label ("polaw.-" for a negative label) and the matrix file
// "polawd." (one direct-access record per column, so a process can read or write a block of
// columns). The header holds label, time flag, value, order and factor; the kind is the name
// the program gives the record in memory (the reader says what it reads the point as).
#pragma once

#include <string>

#include "gw/quasiel/basic_structures.hpp"

namespace sorvane::quasiel {

// What the matrix is; with ontime it says P(iw), P(tau), W(iw), W(tau) or P~(iw).
enum class polaw_kind : int {
  none = 0,            // not named
  polarizability = 1,  // irreducible polarizability P
  screened = 2,        // screened interaction W
  reducible = 3,       // reducible polarizability P~ = V^-1 W V^-1
};

struct polaw_content {
  polaw_kind kind = polaw_kind::none;
  bool ontime = false;
};
inline constexpr polaw_content p_on_frequency{polaw_kind::polarizability, false};
inline constexpr polaw_content p_on_time{polaw_kind::polarizability, true};
inline constexpr polaw_content w_on_frequency{polaw_kind::screened, false};
inline constexpr polaw_content w_on_time{polaw_kind::screened, true};
inline constexpr polaw_content reducible_on_frequency{polaw_kind::reducible, false};

struct polaw {
  int label = 0;                   // grid point; names the files; may be negative
  bool ontime = false;             // imaginary time (true) or imaginary frequency
  double time = 0.0;               // the time or frequency of the point
  int numpw = 0;                   // order of the matrix (the basis dimension)
  record_array<double, 2> matrix;  // (numpw, numpw), or (numpw, block) after a range read
  cplx factor{0.0, 0.0};           // complex prefactor of the real matrix
  polaw_kind kind = polaw_kind::none;
};

std::string polaw_header_name(int label);
std::string polaw_matrix_name(int label);

void initialize_polaw(polaw& w);
void free_memory_polaw(polaw& w);
// label := -label.
void conjugate_polaw(polaw& w);

// The header (text in debug mode) and the whole matrix file of the record's label.
void write_polaw(const polaw& w, bool debug);
// The point of label into w, taken as the expected content. Prints "Read polaw" and
// numpw on every call, more lines when verbose.
void read_polaw(int label, polaw& w, bool debug, bool verbose, polaw_content expected);
// Collective: the root reads the point (unformatted header) and every process receives all of it.
void read_polaw_global(int label, polaw& w, polaw_content expected);
// The header and matrix records first..last (1 <= first, last <= numpw, checked before any file
// is touched): from columns first..last of the matrix when full, from its columns
// 1..last-first+1 otherwise. The other records of the matrix file stay as they are.
void write_polaw_range(const polaw& w, bool debug, int first, int last, bool full);
// Records first..last into columns first..last of a numpw x numpw matrix when full (the other
// columns zero), into a numpw x (last-first+1) matrix otherwise.
void read_polaw_range(int label, polaw& w, bool debug, int first, int last, bool full,
                      polaw_content expected);
// n + 1 barriers of the run (none for n < 0): the share of a process with no point to save.
void fake_polarization_io(int n);

}  // namespace sorvane::quasiel
