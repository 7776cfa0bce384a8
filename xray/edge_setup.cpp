/*
 * Turns an edge label into its core state and run count, and a core state with an angular momentum
 * of 1 or 2 into a save-file kind.
 */
#include "xray/edge_setup.hpp"

#include "runtime/error_handler.hpp"
#include "xray/absorbix_input.hpp"

namespace sorvane::absorbix {

void select_nl_init(std::string& edge, std::array<int, 2>& nl_init, int& n_lanczos) {
  edge = adjusted(edge);
  if (edge == "K") edge = "K1";
  if (edge == "K1") {
    nl_init = {1, 0};
    n_lanczos = 1;
  } else if (edge == "L1") {
    nl_init = {2, 0};
    n_lanczos = 1;
  } else if (edge == "L2") {
    // L2 and L3 share n = 2, l = 1; their run counts are 2j + 1 for j = 1/2 and 3/2.
    nl_init = {2, 1};
    n_lanczos = 2;
  } else if (edge == "L3") {
    nl_init = {2, 1};
    n_lanczos = 4;
  } else {
    errore("select_nl_init", "edge " + edge + " not known", 1);
  }
}

std::string save_file_kind_for(const std::array<int, 2>& nl, int xang_mom) {
  if (xang_mom == 1 && (nl[1] == 0 || nl[1] == 1)) return "xanes_dipole";
  if (xang_mom == 2 && nl[1] == 0) return "xanes_quadrupole";
  return "";
}

}  // namespace sorvane::absorbix
