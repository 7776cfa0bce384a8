// The finite-difference force-constant program finiforce.
#include "postproc/forceconst/finiforce.hpp"

int main() { sorvane::forceconst::finiforce_main(); }
