// The band-structure program bands.
#include "postproc/bands/bands.hpp"

int main() { sorvane::bands::bands_main(); }
