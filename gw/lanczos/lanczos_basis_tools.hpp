// The pieces the per-state Lanczos bases of the GW preparation share (polarizability and
// self-energy): the sequential result files of the I/O process, the per-process direct-access
// files of the states' vectors, the custom grid with its transforms of two real functions at a
// time and its moves of columns between the run's plane waves and the grid's, the polarizability
// basis read from "wiwjwfc_red", and the largest eigenpairs of a symmetric matrix.
#pragma once

#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "numeric/fft_custom.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::wannier_gw::lanczos_tools {

using cplx = std::complex<double>;
using matrix = std::vector<double>;  // column-major real matrices
using block = std::vector<cplx>;     // column-major complex blocks

inline double* re(cplx* p) { return reinterpret_cast<double*>(p); }

// A sequential unformatted result file of the I/O process; every failure stops the run.
class result_file {
 public:
  result_file(const char* routine, std::string name, bool read);
  result_file(const result_file&) = delete;
  ~result_file() { file_units::close(unit_); }
  template <class... T>
  void write(const T&... items) {
    if (const int ios = file_units::write_items(unit_, items...))
      errore(routine_, "error writing \"" + name_ + "\": " + file_units::iostat_message(ios), 1);
  }
  template <class... T>
  void read(T&&... items) {
    if (const int ios = file_units::read_items(unit_, std::forward<T>(items)...))
      errore(routine_, "error reading \"" + name_ + "\": " + file_units::iostat_message(ios), 1);
  }

 private:
  const char* routine_;
  std::string name_;
  int unit_ = -1;
};

// This process's direct-access vector file of the extension, records of 2 npw words.
struct state_vector_file {
  int unit, words;
  explicit state_vector_file(const std::string& extension);
  state_vector_file(const state_vector_file&) = delete;
  ~state_vector_file() { file_units::close(unit); }
  void write(const cplx* v, int rec);
  void read(cplx* v, int rec);
};

// The custom grid of wave cutoff ecutwfc and ratio dual, set up for the lifetime of the record.
struct custom_grid {
  fft_custom::fft_cus fc;
  std::vector<cplx> psic;
  int npwt = 0, gstart_t = 1;
  long nrxxt = 0;
  bool same = false;  // the grid's plane waves are the run's, in the same order on every process
  std::vector<int> run_map, grid_map;

  explicit custom_grid(double dual);
  custom_grid(const custom_grid&) = delete;
  ~custom_grid();

  void transform(int sign);
  // The real functions of coefficient vectors a and b (b may be null) into ra, rb.
  void to_real(const cplx* a, const cplx* b, double* ra, double* rb);
  // psic holds ra + i rb on the points: the coefficients into a, b (b may be null).
  void from_real_in_psic(cplx* a, cplx* b);
  // ncol columns from the run's plane waves to the grid's (to_grid) or back.
  void move(int ncol, const cplx* from, int ldf, cplx* to, int ldt, bool to_grid);
  // The number of grid points, as a real.
  double points() const;
};

// The first numpw vectors of "wiwjwfc_red" on the wavefunction plane waves (npw x numpw).
block read_polarizability_basis(int numpw);

// The n largest eigenpairs of the symmetric numpw x numpw matrix a (upper triangle): eigenvalues
// ascending into w, eigenvectors into z (numpw x n). LAPACK works on a copy with a spare column.
// Returns the solver's status (numpw + 1 when it found fewer than n). With trace, the stages
// "ATT1" .. "ATT4" are printed (ATT3 with the sizes and the two workspace lengths).
int largest_eigenpairs(int numpw, int n, const matrix& a, std::vector<double>& w, matrix& z,
                       bool trace = false);

// Collective: a failure of the eigensolver on any process (info not 0) prints "ROUTINE
// pola_lanczos DSYEVR, INFO:" with the status of largest magnitude, its sign kept, and stops
// every process plainly (no error frame).
void stop_on_solver_failure(const char* stop_routine, int info);

// Only directions above this fraction of the largest kept eigenvalue have an inverse square root
// worth taking: the others are dropped.
inline constexpr double null_direction_floor = 1e-12;

// The kept directions of one overlap: t_sqrt(:, k) = z_k sqrt(lambda_k), t_inv(:, k) = z_k /
// sqrt(lambda_k); a direction at or below null_direction_floor of the largest (or not positive)
// keeps its place with zero columns and eigenvalue 0.
struct kept_directions {
  matrix t_sqrt, t_inv;  // numpw x n
  std::vector<double> eig;
};
void keep_directions(int numpw, int n, const matrix& z, kept_directions& s);

}  // namespace sorvane::wannier_gw::lanczos_tools
