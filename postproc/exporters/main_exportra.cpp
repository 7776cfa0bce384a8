// exportra: files for GW codes and dielectric spectra from a saved run.
#include "postproc/exporters/exportra.hpp"

int main() { sorvane::exportra::exportra_main(); }
