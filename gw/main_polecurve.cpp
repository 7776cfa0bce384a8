// The self-energy refit tool polecurve.
#include "gw/polecurve_program.hpp"

int main() { return sorvane::quasiel::polecurve_main(); }
