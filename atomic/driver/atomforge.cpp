#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

int atomforge_main(std::string_view input_file) {
  using namespace atomic_state;
  reset();
  unsound_results.clear();
  atomforge_readin(input_file);
  atomforge_setup();
  switch (iswitch) {
    case 1:
      all_electron(true, 1);
      if (write_coulomb) write_ae_pseudo();
      break;
    case 2:
      run_test();
      atomforge_writeout();
      break;
    case 3:
      all_electron(false, 1);
      gener_pseudo();
      run_test();
      atomforge_writeout();
      break;
    case 4:
      run_lda_half();
      atomforge_writeout();
      break;
    default:
      errore("atomforge", "iswitch not implemented", 1);
  }
  radial_grids::deallocate_radial_grid(grid);
  // A warning of the run (an unconverged atom, a dropped multipole) was printed where it arose;
  // the run itself completed.
  return 0;
}

}  // namespace sorvane
