// vibragrad: phonons at Gamma by conjugate gradients, from a Gamma-only ground state.
#include "phonon_tools/vibragrad/vibragrad_common.hpp"

int main() { return sorvane::vibragrad::vibragrad_main(); }
