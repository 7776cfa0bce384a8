// potconvi: converts an RRKJ3 pseudopotential file into the unified format, version 1, written
// beside it with ".UPF" added to its name.
#include "converters/old_format_converters.hpp"

int main() { return sorvane::run_potconvi(); }
