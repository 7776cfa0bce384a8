// A failed allocation that no routine handles: the run stops like any other fatal error.
#pragma once

namespace sorvane::allocation_failure {

// From here on an allocation failure that reaches the top of the program ends the run through
// errore with exit status 1, instead of an abort without a word: "Allocation would exceed memory
// limit" when the memory is not there, "Integer overflow when calculating the amount of memory to
// allocate" when the size itself cannot be represented.
// Routines that handle their own allocation failures keep doing so. Installing twice is harmless.
void install();

}  // namespace sorvane::allocation_failure
