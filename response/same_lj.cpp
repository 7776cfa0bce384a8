/*
 * Tells whether two projectors of one species agree in nhtol and in the index indv.
 */
#include "response/same_lj.hpp"

#include <cmath>

#include "pseudo/uspp.hpp"

namespace sorvane {

bool same_lj(int ih, int jh, int t) {
  using uspp::indv, uspp::nhtoj, uspp::nhtol;
  return nhtol(ih, t) == nhtol(jh, t) && std::abs(nhtoj(ih, t) - nhtoj(jh, t)) < 1e8 &&
         indv(ih, t) == indv(jh, t);
}

}  // namespace sorvane
