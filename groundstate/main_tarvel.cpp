// tarvel: the plane-wave ground-state program (self-consistent field, bands, relaxation and
// dynamics of the ions and the cell).
#include "groundstate/driver/run_tarvel.hpp"

int main() { return sorvane::tarvel_main(); }
