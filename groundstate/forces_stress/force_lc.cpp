// Local-pseudopotential force: the density against the derivative of each atom's local
// potential, summed over the G vectors.
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/esm_settings.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;
}  // namespace

// The density goes to G space once, and each atom then makes its own sum over G. forcelc is
// assigned, not added to, so earlier contents are lost.
void force_lc(int nat, fview<const double, 2> tau, fview<const int, 1> ityp, double alat,
              double omega, int ngm, int /*ngl*/, fview<const int, 1> igtongl,
              fview<const double, 2> g, fview<const double, 2> rho, fview<const int, 1> nl,
              int nspin, int first_nonzero_g, bool gamma_only, fview<const double, 2> vloc,
              fview<double, 2> forcelc) {
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  std::vector<cplx> aux(static_cast<std::size_t>(std::max(nnr, 1)));
  // With nspin 2 the two columns are added to give the total charge; otherwise column 1 alone is
  // used.
  for (int ir = 1; ir <= nnr; ++ir) aux[ir - 1] = nspin == 2 ? rho(ir, 1) + rho(ir, 2) : rho(ir, 1);
  fwfft_x("Dense", std::span<cplx>(aux.data(), nnr), dfft);

  const double fact = (gamma_only ? 2.0 : 1.0) * omega * tpi / alat;
  for (int na = 1; na <= nat; ++na) {
    const int nt = ityp(na);
    double f[3] = {0.0, 0.0, 0.0};
    for (int ig = first_nonzero_g; ig <= ngm; ++ig) {
      const double arg =
          tpi * (g(1, ig) * tau(1, na) + g(2, ig) * tau(2, na) + g(3, ig) * tau(3, na));
      const cplx c = aux[nl(ig) - 1];
      // The bracket is the imaginary part of c exp(i arg). vloc is tabulated per shell of equal
      // |G|, so igtongl maps the vector to its shell first.
      const double w =
          vloc(igtongl(ig), nt) * (std::sin(arg) * c.real() + std::cos(arg) * c.imag());
      for (int i = 0; i < 3; ++i) f[i] += g(i + 1, ig) * w;
    }
    for (int i = 1; i <= 3; ++i) forcelc(i, na) = fact * f[i - 1];
  }

  // The open-boundary term has to follow the loop, whose assignment would erase it, and precede
  // the sum over processes. It reads the same transformed density in aux.
  if (esm::esm_on && esm_bc_is_not_pbc())
    esm::esm_force_lc(std::span<const cplx>(aux.data(), nnr), forcelc);
  mp::mp_sum(forcelc, mp_bands::bgrp_comm);
}

}  // namespace sorvane
