// The GW preparation program quasiprep.
#include "gw/quasiprep.hpp"

int main() { sorvane::wannier_gw::quasiprep_main(); }
