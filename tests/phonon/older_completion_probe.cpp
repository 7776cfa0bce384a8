// vibrax with the older completion of a q point: a link-time wrapper (tests/phonon/CMakeLists.txt)
// sends the driver's call of dynmatrix_new to dynmatrix, the form that no caller of the program
// reaches, so that check_older_completion.sh can compare the two on the same input.
#include "phonon/driver/ph_driver.hpp"
#include "phonon/output/dyn_star.hpp"

// The mangled name of sorvane::dynmatrix_new(int): a changed signature fails to link.
extern "C" void __wrap__ZN7sorvane13dynmatrix_newEi(int iq) { sorvane::dynmatrix(iq); }

int main() { return sorvane::vibrax_main(); }
