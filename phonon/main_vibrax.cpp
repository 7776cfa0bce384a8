// vibrax: the phonon program (lattice dynamics by density-functional perturbation theory).
#include "phonon/driver/ph_driver.hpp"

int main() { return sorvane::vibrax_main(); }
