// The third-order derivative program cubrix.
#include "phonon_tools/cubrix/cubrix.hpp"

int main() { return sorvane::cubrix_main(); }
