// The scratch files of the ionic dynamics: the restart file "md" (two text records in Verlet
// runs, one in damped and Langevin runs), the damped-dynamics history ".bfgs", and the names of
// the statistics files. A file written for another system (atom count, species masses) is
// refused, never continued.
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane::dynamics_files {

struct md_record {
  // Record 1.
  double energy = 0.0;
  int step = 0;
  farray<double, 2> tau;  // (3, nat) alat
  bool start_flag = false;
  // Record 2 (Verlet only).
  bool has_second = false;
  double temp_now = 0.0, temp_sum = 0.0;
  farray<double, 1> mass;
  double total_mass = 0.0, elapsed_ps = 0.0;
  farray<double, 2> tau_start;
};

// tmp_dir + prefix + extension (extension with its dot).
std::string scratch_name(const std::string& extension);
std::string md_name();

// Reads the "md" file of a Verlet or damped run; false when there is none.
bool read_md_record(md_record& rec);
// Rewrites it: record 1, and record 2 when rec.has_second.
void write_md_record(const md_record& rec);
// The single step counter of a Langevin run; false when there is no file.
bool read_md_step(int& step);
void write_md_step(int step);

// The damped-dynamics history: positions (bohr), gradient, inverse Hessian, all of length n.
bool read_damp_history(farray<double, 1>& pos, farray<double, 1>& grad,
                       farray<double, 2>& inv_hess);
void write_damp_history(const farray<double, 1>& pos, const farray<double, 1>& grad,
                        const farray<double, 2>& inv_hess);

// The forces after the constraint terms, with their total.
void print_constrained_forces();

}  // namespace sorvane::dynamics_files
