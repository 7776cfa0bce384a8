// swirl: the Car-Parrinello molecular-dynamics program (Hartree units, Gamma point).
#include "md/driver/cpr_loop.hpp"

int main() { return sorvane::swirl::swirl_main(); }
