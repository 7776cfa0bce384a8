/*
 * Sizes the input ion arrays from nat, which must be set first; re-allocating frees the old
 * arrays.
 */
#include "path/path_input_parameters.hpp"

namespace sorvane::path_input_parameters_module {

void allocate_path_input_ions(int n) {
  pos.deallocate();
  typ.deallocate();
  pos.allocate(3L * nat, n);
  typ.allocate(nat);
}

void deallocate_path_input_ions() {
  pos.deallocate();
  typ.deallocate();
  climbing.deallocate();
}

}  // namespace sorvane::path_input_parameters_module
