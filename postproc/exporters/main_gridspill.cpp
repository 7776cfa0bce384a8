// gridspill: the bands of a saved run as real-space grids, one direct-access record each.
#include "postproc/exporters/gridspill.hpp"

int main() { sorvane::gridspill::gridspill_main(); }
