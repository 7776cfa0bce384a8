// The Fermi-surface program surfacer.
#include "postproc/surfacer.hpp"

int main() { sorvane::surfacer::surfacer_main(); }
