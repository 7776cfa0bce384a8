#include "path/path_variables.hpp"

#include "runtime/error_handler.hpp"

namespace sorvane::path_variables {

namespace {
template <class A>
void check_free(const A& a, const char* name) {
  if (a.allocated()) errore("path_allocation", std::string(name) + " is already allocated", 1);
}
}  // namespace

void path_allocation() {
  const long n = coord_count, N = num_of_images;
  check_free(pos, "pos");
  check_free(posold, "posold");
  check_free(grad, "grad");
  check_free(grad_pes, "grad_pes");
  check_free(tangent, "tangent");
  check_free(pes, "pes");
  check_free(k, "k");
  check_free(error, "error");
  check_free(climbing, "climbing");
  check_free(frozen, "frozen");
  check_free(mass, "mass");
  check_free(elastic_grad, "elastic_grad");
  check_free(lang, "lang");
  pos.allocate(n, N);
  posold.allocate(n, N);
  grad.allocate(n, N);
  grad_pes.allocate(n, N);
  tangent.allocate(n, N);
  pes.allocate(N);
  k.allocate(N);
  error.allocate(N);
  climbing.allocate(N);
  frozen.allocate(N);
  mass.allocate(n);
  elastic_grad.allocate(n);
  lang.allocate(n, N);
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
