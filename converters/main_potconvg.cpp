// potconvg: converts a Vanderbilt ultrasoft pseudopotential file (formatted form) into the
// unified format, version 1, written beside it with ".UPF" added to its name.
#include "converters/vanderbilt_readers.hpp"

int main() { return sorvane::run_vanderbilt_converter("potconvg", true); }
