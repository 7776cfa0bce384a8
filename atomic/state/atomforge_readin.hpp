// The input of atomforge: namelists input, inputp and test with the configuration cards, read on
// the root process, checked, broadcast, and turned into the atomic-code state.
#pragma once

#include <string_view>

namespace sorvane {

// input_file: the name given with -i (blank: standard input).
void atomforge_readin(std::string_view input_file);

// The broadcast groups of the reader: every process gets the root's values.
void bcast_input();
void bcast_config();
void bcast_inputp();
void bcast_psconfig();
void bcast_test();
void bcast_pstsconfig();

}  // namespace sorvane
