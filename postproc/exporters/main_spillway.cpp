// spillway: a saved run as an export directory of toolkit files.
#include "postproc/exporters/spillway.hpp"

int main() { sorvane::spillway::spillway_main(); }
