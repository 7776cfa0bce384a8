// The star-of-q program symfold.
#include "phonon_tools/zonecentre/symfold.hpp"

int main() { sorvane::symfold_main(); }
