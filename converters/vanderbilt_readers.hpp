// The converters' readers of Vanderbilt ultrasoft files: `read_vdb` the formatted form (free-form
// groups, the title line in its fixed layout), `read_uspp` the unformatted form (framed records),
// both into `vanderbilt_data` through the record sequence the run's reader shares
// (pseudo/vanderbilt_layout.hpp). `convert_uspp` turns the record into `upf_v1_data`.
//
// The counts a file gives are checked before arrays are sized by them: states, channels, mesh,
// projectors and their mesh (at most the mesh), l of states and projectors (0 to 3), n of the
// states (1 to 9), each state's channel. A bad file stops the run with a message naming it.
#pragma once

#include <string_view>

#include "pseudo/vanderbilt_layout.hpp"

namespace sorvane {

inline read_uspp_module::vanderbilt_record vanderbilt_data;

// Formatted file on `unit` (open, at its start). Prints nothing.
void read_vdb(int unit);

// Unformatted file on `unit` (open, at its start). Prints "Pseudopotential successfully read".
void read_uspp(int unit);

// Fills write_upf_v1::upf_v1_data from vanderbilt_data, releasing the arrays it copies. Prints
// the functional code it found; a code without a functional stops the run.
void convert_uspp();

// The program potconvg (formatted) or potconvh (unformatted): the file named by the only
// argument or typed at the prompt, converted into the file of the same name with ".UPF" added.
int run_vanderbilt_converter(std::string_view program, bool formatted);

}  // namespace sorvane
