// The zone-centre dynamical-matrix program gammavib.
#include "phonon_tools/zonecentre/gammavib.hpp"

int main() { sorvane::gammavib_main(); }
