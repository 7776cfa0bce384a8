// The real-space force-constant program realfold.
#include "phonon_tools/forceconst/realfold.hpp"

int main() { sorvane::realfold_main(); }
