// Conjugate-gradient electrons of swirl: the switch and settings of the minimisation, the state it
// leaves for the rest of the step, and the wavefunctions of the previous step from which the
// start of the next minimisation is extrapolated. The minimisation itself (runcg_uspp) is in
// cg_minimise.hpp.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cg_module {

inline bool tcg = false;           // electrons minimised by conjugate gradients at every step
inline int maxiter = 100;          // iteration limit of one minimisation
inline double conv_thr = 1.0e-5;   // energy-change threshold of the convergence test (Hartree)
inline double passop = 0.3;        // trial step of the line search
inline int niter_cg_restart = 20;  // the search direction restarts every this many iterations
inline farray<std::complex<double>, 2> c0old;  // (ngw, nbspx) states of the previous step
inline int cg_iteration = 0;          // iteration counter of the current or last minimisation
inline bool energy_known = false;     // the energy at the current states is known
inline double energy_accepted = 0.0;  // energy at the point accepted by the last line search

// Stores the five input values and, with tcg, prints the summary box (every process, unit 6).
// With tcg a restart period of 0 stops the run: the minimisation takes its iteration count
// modulo the period (a negative one acts as its absolute value).
void cg_init(bool tcg_in, int maxiter_in, double conv_thr_in, double passop_in,
             int niter_cg_restart_in);
// The summary box, when tcg is on.
void cg_info();
// c0old (ngw, nbspx); a second allocation stops the run.
void allocate_cg(int ngw, int nbspx);
void deallocate_cg();
// The history of the first nbsp columns of c0 (ngw rows): on the first step and on steps whose
// number is 1 modulo 10, c0old = c0; otherwise c0 and c0old are exchanged and
// c0 = 2 c0old - c0, the linear extrapolation from the previous states.
void cg_update(bool first_step, int nfi, fview<std::complex<double>, 2> c0, int nbsp);
// The timers of the minimisation, in their fixed order.
void print_clock_tcg();

}  // namespace sorvane::cg_module
