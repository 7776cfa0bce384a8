// The third-order program cubrix: set-up, the chain of computation steps with their restart
// labels, the symmetrized tensor and the end of the run.
//
// Restart labels (recorded in "recv_d3" after each step) and where a resumed run continues:
// 1 -> the q = 0 wavefunctions at k, 2 -> those at k+q, 3 -> the products, 4 -> the mode loop
// from mode 1, 401 + nu -> the mode loop from mode nu + 1 (nu up to 3 nat), 5 -> <dpsi|dpsi>,
// 6 -> drhod2v, 7 -> d3vrho, 8 -> the Ewald term, 9 -> the valence term, 10 -> the core
// densities, 11 -> the xc term, 12 -> the core term, 13 -> the symmetrization and output. Any
// other label starts from the first computation step with the tensor cleared.
#pragma once

#include <functional>
#include <string>

namespace sorvane {

// The computation steps of the chain, in the order it calls them.
enum class cubrix_step {
  gen_dwfc,    // response wavefunctions of type arg (1, 3, 2)
  gen_dpdvp,   // products of response wavefunctions and potentials
  dpsidvdpsi,  // <dpsi|dH|dpsi> of q = 0 mode arg
  dpsidpsidv,
  drhod2v,
  d3vrho,
  d3ionq,  // the Ewald term
  d3_valence,
  drho_cc,  // core densities, flag arg
  d3_exc,
  d3dyn_cc,
  write_aux,  // step arg (1, 2, 3; called only with wraux)
  d3matrix,
  stop_at_request  // the istop stop of value arg; does not return
};

// Runs one step of the chain on the program's state.
void cubrix_run_step(cubrix_step step, int arg);

// Kept as a parameter of the chain for its tests: which steps a stopped and resumed run repeats
// is a question of order that only steps recording their calls can answer (a whole run for each
// of the stop points would take minutes). The program uses cubrix_run_step.
using cubrix_step_runner = std::function<void(cubrix_step step, int arg)>;

// Where a run resumed from restart label ilab continues: the first step (7 = from the
// beginning, 24 = the output) and, for step 13, the first mode of the mode loop.
struct cubrix_resume {
  int step = 7;
  int first_mode = 1;
};
cubrix_resume cubrix_resume_point(int ilab);

// Steps 5 to 25 of the program, from the cleared tensor to the written output: the restart
// file read with recv, the computation steps with their labels, timing lines and istop stops.
// Needs the set-up done (d3com state, work files open, the "CUBRIX" timer running).
void cubrix_chain(const cubrix_step_runner& run = cubrix_run_step);

// The program: returns only through stop_d3 (status 0), errore or an istop stop.
int cubrix_main();

}  // namespace sorvane
