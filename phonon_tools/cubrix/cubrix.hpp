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

// The computation steps the chain calls, in the order it calls them. The program uses
// cubrix_default_steps(); a test may put others in their place to follow the chain.
struct cubrix_steps {
  std::function<void(int)> gen_dwfc;    // response wavefunctions of type 1, 3, 2
  std::function<void()> gen_dpdvp;      // products of response wavefunctions and potentials
  std::function<void(int)> dpsidvdpsi;  // <dpsi|dH|dpsi> of q = 0 mode nu
  std::function<void()> dpsidpsidv;
  std::function<void()> drhod2v;
  std::function<void()> d3vrho;
  std::function<void()> d3ionq;  // the Ewald term
  std::function<void()> d3_valence;
  std::function<void(int)> drho_cc;
  std::function<void()> d3_exc;
  std::function<void()> d3dyn_cc;
  std::function<void(int)> write_aux;  // steps 1, 2, 3 (called only with wraux)
  std::function<void()> d3matrix;
  std::function<void(int)> stop_at_request;  // the istop stop; must not return
};

cubrix_steps cubrix_default_steps();

// Where a run resumed from restart label ilab continues: the first step (7 = from the
// beginning, 24 = the output) and, for step 13, the first mode of the mode loop. nmodes = 3 nat.
struct cubrix_resume {
  int step = 7;
  int first_mode = 1;
};
cubrix_resume cubrix_resume_point(int ilab, int nmodes);

// Steps 5 to 25 of the program, from the cleared tensor to the written output: the restart
// file read with recv, the computation steps with their labels, timing lines and istop stops.
// Needs the set-up done (d3com state, work files open, the "CUBRIX" timer running).
void cubrix_chain(const cubrix_steps& steps);

// The program: returns only through stop_d3 (status 0), errore or an istop stop.
int cubrix_main();

}  // namespace sorvane
