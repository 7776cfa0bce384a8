// The third-order derivative program cubrix.
#include "phonon_tools/cubrix.hpp"

int main() { return sorvane::cubrix_main(); }
