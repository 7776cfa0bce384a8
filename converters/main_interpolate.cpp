// interpolate: a unified-format version-1 file moved onto a new logarithmic radial mesh given on
// standard input; written to "NewPseudo.UPF".
#include "converters/mixers.hpp"

int main() { return sorvane::run_interpolate(); }
