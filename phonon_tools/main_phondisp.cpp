// The phonon dispersion program phondisp.
#include "phonon_tools/phondisp.hpp"

int main() { sorvane::phondisp_main(); }
