#include "pseudo/addusdens.hpp"

#include <string>

#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
}
}  // namespace

void addusdens(fview<double, 2> rho, bool tqr) {
  // Without augmentation both forms add nothing.
  if (!uspp::okvan) return;
  if (tqr)
    not_yet_available("addusdens_r");
  else
    addusdens_g(rho);
}

void addusdens_g(fview<double, 2>) {
  if (!uspp::okvan) return;
  not_yet_available("addusdens_g");
}

void compute_becsum(int) {
  if (!uspp::okvan) return;
  not_yet_available("compute_becsum");
}

}  // namespace sorvane
