// The runs the atomforge driver dispatches to, and the driver itself.
#pragma once

#include <string_view>

namespace sorvane {

// The all-electron atom of test configuration `ic`; ild: also the logarithmic derivatives.
void all_electron(bool ild, int ic);
// Pseudopotential generation from the all-electron atom.
void gener_pseudo();
// Transferability tests of the pseudopotential on the test configurations.
void run_test();
// The pseudopotential file of the run.
void atomforge_writeout();
// The all-electron atom written as a pseudopotential file.
void write_ae_pseudo();
// The half-occupation (LDA-1/2) run.
void run_lda_half();

// The whole program on the input file given (blank: standard input); the exit status.
int atomforge_main(std::string_view input_file);

}  // namespace sorvane
