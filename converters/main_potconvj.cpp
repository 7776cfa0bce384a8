// potconvj: converts an oldswirl pseudopotential file into the unified format, version 1,
// written beside it with ".UPF" added to its name; the wavefunctions' labels and occupations
// are asked on standard input.
#include "converters/old_format_converters.hpp"

int main() { return sorvane::run_potconvj(); }
