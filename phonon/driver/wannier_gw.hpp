// Used by the GW preparation program (its input), which is not built yet.
// Shared settings and small records of the GW preparation program: references to matrices of
// different sizes, the options of the optimal-basis construction, and the size of the G-vector
// set of the polarizability basis.
#pragma once

#include <complex>
#include <memory>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// A reference to a real matrix, possibly absent; a copy refers to the same matrix.
struct real_matrix_pointer {
  std::shared_ptr<farray<double, 2>> p;
};
// The same for a complex matrix.
struct complex_matrix_pointer {
  std::shared_ptr<farray<std::complex<double>, 2>> p;
};

// Options of the optimal-basis construction.
struct optimal_options {
  bool zero_threshold = false;  // use the threshold 0 instead of `threshold`
  int basis_algorithm = 0;      // 0: optimal Gram-Schmidt; any other value is refused
  int gs_option = 0;            // passed to the Gram-Schmidt construction
  double threshold = 0.0;
};

inline int max_ngm = 0;              // G vectors of the polarizability basis on this process
inline double ecutoff_global = 0.0;  // energy cutoff of that basis, Ry

// max_ngm = the number of leading G vectors of this process (ascending |G|) whose kinetic
// energy |G|^2 tpiba2 is strictly below ecutoff_global; prints "MAX_NGM:", max_ngm and ngm
// (list-directed) on unit 6.
void max_ngm_set();

// Release the matrix of the record and leave the reference empty; the matrix must be present
// (fatal otherwise).
void free_real(real_matrix_pointer& m);
void free_complex(complex_matrix_pointer& m);

}  // namespace sorvane::wannier_gw
