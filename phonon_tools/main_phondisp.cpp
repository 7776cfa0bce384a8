// The phonon dispersion program phondisp.
#include "phonon_tools/dispersion/phondisp.hpp"

int main() { sorvane::phondisp_main(); }
