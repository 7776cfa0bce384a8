// The GW preparation program quasiprep.
#include "gw/preparation/quasiprep.hpp"

int main() { sorvane::wannier_gw::quasiprep_main(); }
