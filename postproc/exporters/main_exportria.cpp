// exportria: BerkeleyGW wavefunction, density and potential files from a saved run.
#include "postproc/exporters/exportria.hpp"

int main() { sorvane::exportria::exportria_main(); }
