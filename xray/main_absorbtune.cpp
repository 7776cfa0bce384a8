// absorbtune: the manipulation of a cross-section file of absorbix (occupied-state cut, L2,3
// sum, Lorentzian convolution). Serial: it starts no parallel environment.
#include "platform/file_units.hpp"
#include "runtime/allocation_failure.hpp"
#include "xray/absorbtune_tool.hpp"

int main() {
  sorvane::allocation_failure::install();
  sorvane::absorbtune::absorbtune_main();
  sorvane::file_units::flush(6);
  return 0;
}
