// The exchange operator of the occupied states with the Coulomb interaction cut off at a
// radius, on two custom grids of one sphere: the state grid "GRID G to R" holds the occupied
// states in real space and the result, the product grid "GRID R to G" (a smaller wave sphere)
// the pair products and the kernel. Gamma point, real states: two real functions share every
// complex transform. Every operation is collective over the pool.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::exchange_custom {

using cplx = std::complex<double>;

struct exchange_cus {
  farray<double, 3> states_r;  // (grid_s.nlocal, max occupied, nspin) occupied states, real space
  double dual_s = 0.0;         // cutoff ratio of the state grid
  double ecut_p = 0.0;         // wave cutoff of the product grid (Ry)
  double r_trunc = 0.0;        // truncation radius (bohr)
  farray<double, 1> kernel;    // (grid_p.ngm_custom) truncated Coulomb kernel / volume
  int nbndv[2] = {0, 0};       // occupied states of each spin
  fft_custom::fft_cus grid_s;  // "GRID G to R"
  fft_custom::fft_cus grid_p;  // "GRID R to G"
  int nspin = 0;
};

// The truncated Coulomb interaction 2/r cut at r_trunc, at |G|^2 = q2 (tpiba2 units), divided by
// the volume: 8 pi/(tpiba2 q2) (1 - cos(sqrt(q2) r_trunc tpiba)), and 8 pi r_trunc^2/2 at G = 0.
double truncated_kernel(double q2, double r_trunc, double tpiba, double tpiba2, double omega);

// Sets up e: the two grids, the kernel, and the occupied states (plane-wave coefficients in the
// run's distribution, (npwx, >= max_nbndv, nspin)) in real space on the state grid.
void setup_exx_cus(int nspin, int max_nbndv, const int nbndv[2], fview<const cplx, 3> states,
                   exchange_cus& e, double dual_s, double ecut_p, double r_trunc);

// result = sum_v phi_v int v_trunc(x - y) phi_v(y) psi(y) dy over the spin-1 occupied states, in
// the run's distribution (npw coefficients each).
void fock_cus(std::span<const cplx> psi, std::span<cplx> result, exchange_cus& e);

// For the first n states (columns of states): "EXCHANGE FAST", i and <psi_i|fock_cus psi_i>, one
// line each. ispin is not used.
void dft_exchange_fast(int ispin, int n, fview<const cplx, 2> states, exchange_cus& e);

// hpsi(1..n, i) -= exxalfa fock_cus(psi(:, i)) for i = 1 .. m: the exchange of a hybrid
// functional added to H applied to the states (n the run's plane waves, lda >= n rows).
void fast_vexx(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi,
               exchange_cus& e, double exxalfa);

// sum over the spins s and their occupied states v of <psi_vs| K_s |psi_vs> (the integrals of
// "EXCHANGE FAST", positive), K_s the operator of fock_cus built on the occupied states of spin s
// (K_1 is fock_cus); states (npwx, >= nbndv, nspin) in the run's distribution.
double exchange_energy_fast(fview<const cplx, 3> states, exchange_cus& e);

// For the first n states (columns of states): "PERIODIC EXCHANGE", i and the integral of
// dft_exchange_fast in the supercell of the cell repeated mult(d) times along a_d: the states on
// the state grid are moved, between processes, to a third grid of that cell (the state grid's
// points and their copies, the product grid's sphere), into its first copy and zero elsewhere,
// so that the interaction meets no periodic image closer than the supercell's. Meant for pair
// products that vanish at the cell's faces; mult 1, 1, 1 gives dft_exchange_fast's values.
// ispin is not used.
void periodic_dft_exchange(int ispin, int n, fview<const cplx, 2> states, exchange_cus& e,
                           const std::array<int, 3>& mult);

// Releases states_r and kernel; fatal when they are not there. The grids stay set up.
void free_memory_exx_cus(exchange_cus& e);

// Releases the two grids as well.
void release_grids(exchange_cus& e);

}  // namespace sorvane::exchange_custom
