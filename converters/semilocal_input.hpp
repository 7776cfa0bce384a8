// What the semilocal converters into version 2 (potconvb, potconvd) ask the user and build the
// same way: the wavefunction labels and occupations, and the Kleinman-Bylander projectors of
// semilocal channels.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"

namespace sorvane::semilocal_input {

// Asks "Wavefunction # i: label (e.g. 4s), occupancy > " for i = 1..nwfc and fills the record's
// wavefunction attributes (label, n from its first character, l from its second: S, P, D, F
// in either case, any other letter i - 1; zero radii and energies). A label whose first
// character is not a digit repeats the question; the end of standard input is fatal.
void ask_wavefunctions(std::string_view routine, pseudo_types::pseudo_upf& upf, int nwfc);

// A line of standard input after a prompt (the end of the input is fatal).
std::string answer(std::string_view routine);

// Checks that the wavefunctions outside the local channel lloc are one per non-local channel
// 0..l_max (lloc excluded), so that every projector has its own channel.
void check_channels(std::string_view routine, const pseudo_types::pseudo_upf& upf, int lloc);

// Projector k of channel l from the semilocal potentials v(:, l) and v(:, lloc) (Ry) and the
// wavefunction u of the channel: extent one past the last point where they differ, times
// compare_scale, by more than 1e-6 (odd, at most the mesh), beta = u (v_l - v_lloc) up to it,
// D = 1 / <u|beta>.
void kleinman_bylander(std::string_view routine, pseudo_types::pseudo_upf& upf, int k, int l,
                       fview<const double, 1> vl, fview<const double, 1> vlocal,
                       fview<const double, 1> u, double compare_scale);

// The program shell of a converter into version 2: the file from the argument or the prompt
// (blank: "usage: PROGRAM "file-to-be-converted"", status 1; missing: status 2), read on unit 1,
// converted into a record, written as the name with ".UPF" added (a name beyond 256 characters
// is refused) through write_upf_v2 on unit 2, then the closing notices. Returns 0.
int run_v2_converter(std::string_view program, const std::function<void(int unit)>& read,
                     const std::function<void(pseudo_types::pseudo_upf&)>& convert);

}  // namespace sorvane::semilocal_input
