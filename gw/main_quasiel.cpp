// The GW program quasiel.
#include "gw/quasiel/quasiel_driver.hpp"

int main() { return sorvane::quasiel::quasiel_main(); }
