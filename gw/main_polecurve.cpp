// The self-energy refit tool polecurve.
#include "gw/polecurve/polecurve_program.hpp"

int main() { return sorvane::quasiel::polecurve_main(); }
