// The displaced-supercell input generator stepwise.
#include "postproc/forceconst/stepwise.hpp"

int main() { sorvane::forceconst::stepwise_main(); }
