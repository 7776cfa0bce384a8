// The interatomic distance tool spanrel.
#include "path/spanrel.hpp"

int main() { return sorvane::spanrel::spanrel_main(); }
