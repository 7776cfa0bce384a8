// The harmonic free-energy program harmfree (serial, no MPI).
#include "phonon_tools/serial/harmfree.hpp"

int main() { sorvane::harmfree_main(); }
