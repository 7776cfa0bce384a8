// A failed allocation that no routine handles: the run stops like any other fatal error.
#pragma once

namespace sorvane::allocation_failure {

// From here on an allocation failure (std::bad_alloc, or a size beyond what a container can
// hold) that reaches the top of the program ends the run through errore, with the message
// "Allocation would exceed memory limit" and exit status 1, instead of an abort without a word.
// Routines that handle their own allocation failures keep doing so. Installing twice is harmless.
void install();

}  // namespace sorvane::allocation_failure
