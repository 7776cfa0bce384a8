// The electron-phonon coupling constant program lambda (serial, no MPI).
#include "phonon_tools/lambda.hpp"

int main() { sorvane::lambda_main(); }
