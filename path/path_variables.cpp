/*
 * Sizes the shared arrays of the path search and frees them again. Both dimensions are read at the
 * moment of allocation, so coord_count and num_of_images must be set first, and a later change of
 * either needs a deallocation before the next allocation. fix_atom_pos is sized elsewhere and only
 * released here.
 */
#include "path/path_variables.hpp"

#include <new>
#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane::path_variables {

namespace {
// One member: refuses a second allocation and names the member when memory runs out.
template <class A, class... D>
void take(A& a, const char* name, D... dims) {
  if (a.allocated()) errore("path_allocation", std::string(name) + " is already allocated", 1);
  try {
    a.allocate(dims...);
  } catch (const std::bad_alloc&) {
    errore("path_allocation", std::string("cannot allocate ") + name, 1);
  }
}
}  // namespace

void path_allocation() {
  const long n = coord_count, N = num_of_images;
  take(pos, "pos", n, N);
  take(posold, "posold", n, N);
  take(grad, "grad", n, N);
  take(grad_pes, "grad_pes", n, N);
  take(tangent, "tangent", n, N);
  take(pes, "pes", N);
  take(k, "k", N);
  take(error, "error", N);
  take(climbing, "climbing", N);
  take(frozen, "frozen", N);
  // mass and elastic_grad have no image dimension: the weights serve all images, and the spring
  // gradient is held for one image at a time.
  take(mass, "mass", n);
  take(elastic_grad, "elastic_grad", n);
  take(lang, "lang", n, N);
}

void path_deallocation() {
  pos.deallocate();
  posold.deallocate();
  grad.deallocate();
  grad_pes.deallocate();
  tangent.deallocate();
  pes.deallocate();
  k.deallocate();
  error.deallocate();
  climbing.deallocate();
  frozen.deallocate();
  mass.deallocate();
  elastic_grad.deallocate();
  lang.deallocate();
  fix_atom_pos.deallocate();
}

}  // namespace sorvane::path_variables
