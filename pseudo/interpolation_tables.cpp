/*
 * Sizes and allocates the interpolation tables without computing their entries. allocate_tables
 * stores the two grid lengths, frees the old arrays and allocates new ones, so the species data
 * and qnorm must be set before it.
 */
#include "pseudo/interpolation_tables.hpp"

#include <algorithm>
#include <cmath>

#include "pseudo/uspp.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::interpolation_tables {

int compute_nqx(double ecutwfc, double cell_factor) {
  // The cast truncates: ecutwfc = 25 with cell_factor = 1 gives 500 + 4 = 504 points.
  return static_cast<int>((std::sqrt(ecutwfc) / dq + 4.0) * cell_factor);
}

int compute_nqxq(double gcutm, double qnorm_, double cell_factor) {
  return static_cast<int>(((std::sqrt(gcutm) + qnorm_) / dq + 4.0) * cell_factor);
}

void allocate_tables(double ecutwfc, double gcutm, double cell_factor) {
  const int ntyp = ions_base::nsp;
  const int nbeta_max = uspp_param::nbeta_max;
  const int lmaxq = uspp_param::lmaxq;
  int nwfcm = 0;
  for (int nt = 1; nt <= ntyp && nt <= uspp_param::upf.extent(1); ++nt)
    nwfcm = std::max(nwfcm, uspp_param::upf(nt).number_of_wfc);
  nqx = compute_nqx(ecutwfc, cell_factor);
  nqxq = compute_nqxq(gcutm, qnorm, cell_factor);
  // Frees first because qrad and tab_d2y are allocated only conditionally; an earlier run's copy
  // would otherwise survive.
  deallocate_tables();
  if (lmaxq > 0) qrad.allocate(nqxq, nbeta_max * (nbeta_max + 1) / 2, lmaxq, ntyp);
  tab.allocate(nqx, nbeta_max, ntyp);
  if (spline_ps) tab_d2y.allocate(nqx, nbeta_max, ntyp);
  tab_at.allocate(nqx, nwfcm, ntyp);
}

void deallocate_tables() {
  qrad.deallocate();
  tab.deallocate();
  tab_d2y.deallocate();
  tab_at.deallocate();
}

}  // namespace sorvane::interpolation_tables
