// The path program pathorn.
#include "path/path_main.hpp"

int main() { return sorvane::path_main::pathorn_main(); }
