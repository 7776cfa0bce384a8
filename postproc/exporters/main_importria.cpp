// importria: BerkeleyGW wavefunction and density files into the data directory of a saved run.
#include "postproc/exporters/importria.hpp"

int main() { sorvane::importria::importria_main(); }
