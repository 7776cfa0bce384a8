// The path re-meshing tool routeblend.
#include "path/routeblend.hpp"

int main() { return sorvane::routeblend::routeblend_main(); }
