// The multi-instance ground-state launcher multarvel.
#include "launchers/launcher.hpp"

int main() { return sorvane::launchers::multarvel_main(); }
