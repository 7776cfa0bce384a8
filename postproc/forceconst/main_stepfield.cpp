// The finite-field tensor program stepfield.
#include "postproc/forceconst/stepfield.hpp"

int main() { sorvane::forceconst::stepfield_main(); }
