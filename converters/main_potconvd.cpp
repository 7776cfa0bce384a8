// potconvd: an FHI98PP (or ABINIT code 6) pseudopotential table into the unified format,
// version 2, written beside it with ".UPF" added to its name.
#include "converters/fhi_converter.hpp"

int main() { return sorvane::fhi::run_potconvd(); }
