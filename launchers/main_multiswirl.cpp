// The multi-instance Car-Parrinello launcher multiswirl.
#include "launchers/launcher.hpp"

int main() { return sorvane::launchers::multiswirl_main(); }
