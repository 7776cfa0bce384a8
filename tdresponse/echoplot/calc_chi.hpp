// The susceptibility of the Lanczos chains at one complex frequency: one tridiagonal solve per
// chain.
#pragma once

#include <array>
#include <complex>
#include <vector>

#include "tdresponse/echoplot/lanczos_chains.hpp"

namespace sorvane::echoplot {

using chi_tensor = std::array<std::array<std::complex<double>, 3>, 3>;  // chi[i][j]: 0-based

// The work arrays of calc_chi, sized once for the chains.
struct chi_work {
  std::vector<std::complex<double>> a, b, c;  // diagonal, sub- and superdiagonal
  std::vector<std::complex<double>> r;        // the solution of one chain
  explicit chi_work(int itermax);
};

// chi(i, j) = s 2 (spin factor) norm0(i) zeta(i, j, :)^H (w - T_i)^-1 e_1 with w = frequency +
// i broadening (Ry) and T_i the tridiagonal matrix of chain i (beta below, gamma above the
// diagonal); s = -1, or +1 for the loss chains. Only the n_ipol x n_ipol leading block is set,
// the rest is zero. In e^2 a_0^2 per Ry. Fatal ("calc_chi") when a system is singular.
void calc_chi(double frequency, double broadening, const lanczos_chains& c, bool eels, chi_work& w,
              chi_tensor& chi);

}  // namespace sorvane::echoplot
