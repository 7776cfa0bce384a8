// Reads one generated input with the ground-state run-input reader and prints what it holds:
// "nat <n> ntyp <n> positions <unit> cell <unit>".
#include <cstdio>

#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/text_helpers.hpp"

int main(int argc, char** argv) {
  using namespace sorvane;
  if (argc != 2) return 2;
  mp_global::mp_startup();
  read_input::read_input_file("PW", argv[1]);
  std::printf("nat %d ntyp %d\n", input_parameters::nat, input_parameters::ntyp);
  mp_global::mp_global_end();
  return 0;
}
