// The exact-exchange pair kernel of a hybrid Wannier run: once per electronic step, for every
// pair of nearby Wannier orbitals and for every orbital with itself, the potential of the pair
// density on a sphere around the pair's centre (exx_poisson.hpp), and from these the
// exact-exchange energy, its derivative with respect to the cell matrix and the exchange
// potential times orbital of every state, left on the smooth grid in exx_module::exx_potential.
// Orbitals and pair contributions travel between the tasks of the image as their values on the
// pair sphere. Hartree atomic units, lengths in bohr.
#pragma once

#include <mpi.h>

#include <complex>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "md/exx/exx_module.hpp"
#include "md/exx/exx_pair_list.hpp"
#include "platform/farray.hpp"

namespace sorvane::exx_kernel {

using mat3 = exx_module::mat3;
using vec3 = exx_pair_list::vec3;

// The starting-guess history of one slot: the interior potentials of its last three solves (v1
// the newest) and the pair distances they were solved at.
struct solve_history {
  std::vector<double> v1, v2, v3;
  double d1 = 0.0, d2 = 0.0, d3 = 0.0;
  int solves = 0;
};

// Histories of this task, indexed by local state slot and pair position (pairs by (slot, k),
// self terms by slot), not by state numbers: they follow the pair list of each step. A slot
// first used after the first step starts from a zero history.
inline std::map<std::pair<int, int>, solve_history> pair_histories;
inline std::map<int, solve_history> self_histories;

// What the kernel reads of the run, gathered by exx_gs from the modules (a test fills it).
struct kernel_input {
  int nfi = 1;
  int nbsp = 0, nspin = 1;
  int first_down = 0;  // first state (from 1) of the second spin
  mat3 h{}, ainv{};    // cell matrix (columns are the vectors) and its inverse
  double omega = 0.0;
  int ibrav = 0;
  bool isotropic = false;  // isotropic cell dynamics
  double alpha = 0.0;      // exact-exchange fraction
  bool report = false;     // a report step: the ".ncg" lines are written
  bool writes_files = false;
  double tps = 0.0;
  MPI_Comm comm = MPI_COMM_WORLD;
};

// The result of one kernel call (energy and cell derivative summed over the image, doubled with
// one spin).
struct kernel_result {
  double energy = 0.0;
  mat3 dexx_dh{};
  int nj_max = 0;
};

// The kernel on orbitals already in real space: psi (nnrtot x my_nbsp(me)) the orbitals of this
// task on the whole dense grid (exx_module::index_my_nbsp), wfc (nbsp) the Wannier centres;
// vpsil (out, same shape) the exchange potential times orbital of this task's states. With more
// tasks than states every task holds one state or copy; the contributions of the copies are
// left on their tasks. Collective over in.comm.
kernel_result exx_pairs_kernel(const kernel_input& in, const farray<double, 2>& psi,
                               std::span<const vec3> wfc, farray<double, 2>& vpsil);

// One exact-exchange step of the run: exx_psi, the kernel, the energy into energies::exx,
// exx_dexx_dh, and vpsil moved onto the smooth grid into exx_module::exx_potential.
void exx_gs(int nfi, fview<const std::complex<double>, 2> c0);

// With more tasks than states: vpsil (nnrtot x 1, the product of the copy's state on the whole
// grid) summed over the copies of every state into exx_module::exx_potential, laid out as the
// wave transforms of the smooth grid leave the bands: column 2m+1 and 2m+2 hold the two bands of
// this process's slot in the m-th pass of 2 x ntg bands, on the planes of its task group.
// Collective over the image.
void exx_potential_of_copies(const farray<double, 2>& vpsil, int nbsp);

// The tag of the message of pair position k of task p (from 1) among nproc tasks: 1..ub, ub
// the largest tag the library promises (MPI_TAG_UB); messages of one pair of tasks are matched
// in the order both sides walk, so tags repeat safely beyond ub.
int message_tag(int k, int p, int nproc, int ub);

// Forgets every history and the cell derivative exx_module::exx_dexx_dh (exx_finalize).
void exx_kernel_finalize();

}  // namespace sorvane::exx_kernel
