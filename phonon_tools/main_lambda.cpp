// The electron-phonon coupling constant program lambda (serial, no MPI).
#include "phonon_tools/serial/lambda.hpp"

int main() { sorvane::lambda_main(); }
