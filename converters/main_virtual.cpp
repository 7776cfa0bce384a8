// virtual: the pseudopotential of a virtual atom, x A + (1 - x) B, from two unified-format
// version-1 files named on standard input; written to "NewPseudo.UPF".
#include "converters/mixers.hpp"

int main() { return sorvane::run_virtual(); }
