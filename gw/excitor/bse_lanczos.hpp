// The Lanczos route of the Bethe-Salpeter program: the absorption without excitonic eigenstates.
// For each Cartesian direction a Lanczos chain of the excitonic Hamiltonian starts from the
// dipole right-hand side d of the direction (normalized; its weight <d|d> kept), every new
// vector projected on the conduction manifold; the tridiagonal coefficients give the resolvent
// <d|(w - H)^-1|d> = <d|d> / (w - a_1 - b_1^2 / (w - a_2 - ...)) on the complex grid
// w_i = E_i + 0.001 i Ry. The spectra are eps2 = -(8 pi / Omega) Im and eps1 = 1 - (8 pi / Omega)
// Re of it (the prefactor of the eigenvector route, so that both routes give one spectrum),
// with their Gaussian-broadened forms.
//
// Files (tmp_dir + prefix): ".lczrestart_ab.dat" (I/O process; record 1 a(1..n, 1..3), record 2
// b), per direction and process ".lcz_is.<ipol 5 digits>.<rank 5 digits>" (q_cur) and
// ".lcz_ip1s." (q_next), each with the records of an exciton file (label, npw, n_val, ene, the
// columns), ene holding the weight <d|d> of the direction; ".eps2x.dat" .. ".eps1z.dat" (I/O
// process): a header line, then E (eV), the broadened and the unbroadened value.
//
// A residual that vanishes exactly stays zero, so the later coefficients are 0 and end the
// continued fraction at that level. A zero dipole gives an empty chain of weight 0 and no
// response (eps2 0, eps1 1).
#pragma once

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_states.hpp"
#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

// The operators of the chains: the Hamiltonian, the projection on the conduction manifold and
// the starting vector of a direction. All collective. Operator arguments of the solver, not
// seams: the chains run on any self-adjoint operator (tests give dense ones of known spectrum).
struct lanczos_problem {
  int npw = 0, n_val = 0;
  std::function<void(const exc& x, exc& hx)> apply;  // hx allocated with x's shape
  std::function<void(exc& x)> project;
  std::function<void(int ipol, exc& d)> start;  // d allocated npw x n_val
};

// The problem of the program: exc_h_a with the five records, pc_operator_exc for every spin
// channel of v, dvpsi_e of k point 1. The records must outlive the problem.
lanczos_problem program_lanczos_problem(const v_state& v, const v_state_r& v_r, const c_state& c,
                                        const c_state& c_corr, fft_custom::fft_cus& fc);

// The checks of nit_lcz (at least 2), nlcz_restart (1 .. nit_lcz on a restart), spectra_nstep
// (at least 2) and spectra_broad (positive). Fatal "lanczos".
void check_lanczos_input();

// The file names.
std::string lanczos_coefficient_file();
std::string lanczos_vector_file(bool next, int ipol, int rank);
std::string eps_file_name(int iflag, int ipol);  // iflag 1: eps2, 0: eps1

// Fills a and b (nit_lcz x 3) and weight (3) and writes the coefficient and vector files; with
// l_restart_lcz reads them first and continues from step nlcz_restart + 1. Timer
// "lanczos_iterations". Collective.
void lanczos_iterations(const lanczos_problem& p, farray<double, 2>& a, farray<double, 2>& b,
                        double weight[3]);

// The resolvent 1 / z_1 of the chain of direction ipol (levels 1 .. a's row count) at the
// complex energies w (Ry).
std::vector<std::complex<double>> lanczos_resolvent(const farray<double, 2>& a,
                                                    const farray<double, 2>& b, int ipol,
                                                    const std::vector<std::complex<double>>& w);

// The continued fractions on the grid of the input, then print_spectrum of eps2 and of eps1.
// Timer "lanczos_cf". Collective.
void lanczos_cf(const farray<double, 2>& a, const farray<double, 2>& b, const double weight[3]);

// eps (spectra_nstep x 3) holds the response terms -weight Im(1/z) (iflag 1) or -weight Re(1/z)
// (iflag 0); scaled in place by 8 pi / Omega (plus 1 for eps1), broadened and written. Timer
// "print_spectrum". Collective.
void print_spectrum(farray<double, 2>& eps, int iflag);

// The route. Timer "lanczos". Collective.
void lanczos(v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr, fft_custom::fft_cus& fc);

}  // namespace sorvane::bse
