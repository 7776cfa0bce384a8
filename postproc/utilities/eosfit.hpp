// eosfit: equation-of-state fits E(V) by a bounded random search, the pressures of the fitted
// forms and the XML file of the results.
//
// Units: volumes bohr^3, energies Ry, K0 kbar, K0'' 1/kbar. Forms (istat): 1 Birch first kind,
// 2 Birch second kind (fitted K0''), 3 Keane, 4 Murnaghan.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/constants.hpp"

namespace sorvane::eosfit {

inline constexpr int max_points = 100;

// The data points and the form being fitted.
struct eos_data {
  int istat = 1;
  double cell_factor = 0.0;  // volume = f a^3 for cubic lattices, 0 otherwise
  std::vector<double> v;     // volumes (bohr^3)
  std::vector<double> e;     // energies (Ry)
};

// Number of fitted parameters of a form: 3 for 1 and 4, 4 for 2 and 3.
int npar_of(int istat);

// Fitted energies efit (E0 included), E0 and chi^2 of the parameter set par (V0, K0, K0', K0'').
void eqstate(const eos_data& d, const std::array<double, 4>& par, std::vector<double>& efit,
             double& emin, double& chisq);

// Pressures (kbar) at x = V/V0; each equals -dE/dV of the energy of eqstate.
double birch(double x, double k0, double dk0, double d2k0);
double keane(double x, double k0, double dk0, double d2k0);
// The pressure of form istat at volume v.
double pressure(int istat, double v, const std::array<double, 4>& par);

struct fit_result {
  std::array<double, 4> par{};  // K0'' = 0 for forms 1 and 4
  double emin = 0.0;
  double chisq = 0.0;
  std::vector<double> efit;
};
// The bounded random search (randy, not reseeded). The start volume must lie in the bounds.
fit_result find_minimum(const eos_data& d);

}  // namespace sorvane::eosfit

namespace sorvane::eosfit_xml {

// Writes the XML file of a fit (fileout + ".xml", or "eosfit.xml" for an empty name). ierr: 0,
// 11 no free unit, 12 the file cannot be opened.
void write_eosfitdata_xml(const eosfit::eos_data& d, const eosfit::fit_result& r,
                          std::string_view fileout, int& ierr);

}  // namespace sorvane::eosfit_xml
