// dataswap: a data directory copied with its density files turned textual or binary.
#include "postproc/exporters/dataswap.hpp"

int main() { sorvane::dataswap::dataswap_main(); }
