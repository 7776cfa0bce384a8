// potconvf: converts a dravol pseudopotential, named in the namelist dravol_pseudo on standard
// input, into the unified format, version 1, written on "fort.10".
#include "converters/dravol_reader.hpp"

int main() { return sorvane::run_potconvf(); }
