// potconvb: a CPMD pseudopotential file into the unified format, version 2, written beside it
// with ".UPF" added to its name.
#include "converters/cpmd_converter.hpp"

int main() { return sorvane::cpmd::run_potconvb(); }
