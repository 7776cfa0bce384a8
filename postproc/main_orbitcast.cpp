// orbitcast: projections of Kohn-Sham states on atomic orbitals and projected densities of
// states.
#include "postproc/projections/orbitcast.hpp"

int main() { sorvane::do_orbitcast(); }
