// The Fermi-surface program surfacer.
#include "postproc/bands/surfacer.hpp"

int main() { sorvane::surfacer::surfacer_main(); }
