// orbitcast: projections of Kohn-Sham states on atomic orbitals and projected densities of
// states.
#include "postproc/orbitcast.hpp"

int main() { sorvane::do_orbitcast(); }
