/*
 * Supplies the shared groundwork of the Lanczos basis steps: result and vector files, a custom FFT
 * grid, the reading of the polarizability basis, and the dense eigenproblem with its scaling
 * factors. The grid object matches its plane waves to the run's by global index, so that vectors
 * can be moved between the two distributions and transformed two at a time. On the matrix side,
 * the eigenpairs come out in ascending order, and the step that drops null directions relies on
 * that order to find the largest.
 */
#include "gw/lanczos/lanczos_basis_tools.hpp"

#include <cblas.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/list_io.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"

namespace sorvane::wannier_gw::lanczos_tools {

namespace fq = fft_custom_quasiel;
namespace kb = kpoint_basis;
using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::world;

// Reading insists on an existing file (status "old") and opens it read-only; a failed open in
// either mode stops the run with the file name and the system's message.
result_file::result_file(const char* routine, std::string name, bool read)
    : routine_(routine), name_(std::move(name)) {
  unit_ = find_free_unit();
  file_units::open_spec spec;
  spec.file = name_;
  spec.status = read ? "old" : "unknown";
  spec.form = "unformatted";
  if (read) spec.action = "read";
  if (const int ios = file_units::open(unit_, spec))
    errore(routine_, "cannot open \"" + name_ + "\": " + file_units::iostat_message(ios), 1);
}

// A record holds npw complex numbers, counted as 2 npw real words: npw = 1000 gives 2000. The
// minimum of 1 keeps the record length positive on a process without plane waves.
state_vector_file::state_vector_file(const std::string& extension)
    : unit(find_free_unit()), words(std::max(2 * kb::npw, 1)) {
  bool exists = false;
  io_files::diropn(unit, extension, words, exists);
}

// Goes through a buffer of at least one element, matching the minimum record length, so v itself
// needs no more than npw elements. The final argument 1 writes; the read below passes -1.
void state_vector_file::write(const cplx* v, int rec) {
  std::vector<cplx> buf(std::max(kb::npw, 1));
  std::copy_n(v, kb::npw, buf.begin());
  io_files::davcio(buf, words, unit, rec, 1);
}

void state_vector_file::read(cplx* v, int rec) {
  std::vector<cplx> buf(std::max(kb::npw, 1));
  io_files::davcio(buf, words, unit, rec, -1);
  std::copy_n(buf.begin(), kb::npw, v);
}

custom_grid::custom_grid(double dual) {
  fc.ecut_custom = gvecw::ecutwfc;
  fc.dual_custom = dual;
  if (options.l_verbose) gw_run::say("Call initialize_fft_custom");
  fq::initialize_fft_custom(fc);
  psic.assign(fq::work_length(fc), cplx{});
  npwt = fc.npw_custom;
  gstart_t = fc.first_nonzero_custom;
  nrxxt = fc.nlocal;
  const int npw = kb::npw;
  // Both maps take a local plane-wave index to its global G index. They are the common language in
  // which move matches the two distributions.
  run_map.assign(std::max(npw, 1), 0);
  grid_map.assign(std::max(npwt, 1), 0);
  for (int g = 1; g <= npw; ++g) run_map[g - 1] = gvect::ig_l2g(kb::igk(g));
  for (int g = 1; g <= npwt; ++g) grid_map[g - 1] = fc.ig_l2g_custom(g);
  bool s = npwt == npw;
  for (int g = 1; g <= npw && s; ++g) s = grid_map[g - 1] == run_map[g - 1];
  int flag = s ? 1 : 0;
  // The minimum makes the shortcut unanimous: a single process whose lists differ sets same to
  // false everywhere. Without that, some processes would copy locally while others waited in the
  // collective reordering.
  mp::mp_min(flag, world());
  same = flag == 1;
}

custom_grid::~custom_grid() {
  if (options.l_verbose) gw_run::say("Call deallocate_fft_custom");
  fq::deallocate_fft_custom(fc);
}

void custom_grid::transform(int sign) {
  fq::cft3t(fc, psic, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t, sign);
}

// Transforms one or two real functions at once by loading a + i b. Coefficients at -G are the
// conjugates of those at G, so each function is real on the grid, and a is found in the real part
// and b in the imaginary part. A null b counts as zero.
void custom_grid::to_real(const cplx* a, const cplx* b, double* ra, double* rb) {
  // The loop fills only the positions of G and -G; the rest of the work array must be zero, not
  // left over from an earlier transform.
  std::fill(psic.begin(), psic.end(), cplx{});
  const cplx im(0.0, 1.0);
  for (int g = 1; g <= npwt; ++g) {
    const cplx x = a[g - 1], y = b ? b[g - 1] : cplx{};
    psic[fc.fftpos_custom(g) - 1] = x + im * y;
    psic[fc.fftpos_custom_minus(g) - 1] = std::conj(x) + im * std::conj(y);
  }
  transform(2);
  for (long r = 0; r < nrxxt; ++r) {
    ra[r] = psic[r].real();
    if (rb) rb[r] = psic[r].imag();
  }
}

// The inverse of to_real, starting from values the caller has put in psic, which the transform
// overwrites.
void custom_grid::from_real_in_psic(cplx* a, cplx* b) {
  transform(-2);
  const cplx two_i(0.0, 2.0);
  for (int g = 1; g <= npwt; ++g) {
    const cplx A = psic[fc.fftpos_custom(g) - 1], B = psic[fc.fftpos_custom_minus(g) - 1];
    if (!b) {
      a[g - 1] = A;
    } else {
      // Separates the two functions using B, the value at -G. For a = 1 and b = 2, A and B are
      // both 1 + 2i, so (A + conj(B)) / 2 = 1 and (A - conj(B)) / 2i = 4i / 2i = 2.
      a[g - 1] = (A + std::conj(B)) / 2.0;
      b[g - 1] = (A - std::conj(B)) / two_i;
    }
  }
}

void custom_grid::move(int ncol, const cplx* from, int ldf, cplx* to, int ldt, bool to_grid) {
  if (ncol < 1) return;
  const int n_from = to_grid ? kb::npw : npwt, n_to = to_grid ? npwt : kb::npw;
  // With identical lists on every process, the columns are copied locally and no communication is
  // needed.
  if (same) {
    for (int j = 0; j < ncol; ++j)
      std::copy_n(from + static_cast<long>(j) * ldf, n_from, to + static_cast<long>(j) * ldt);
    return;
  }
  const auto& m_from = to_grid ? run_map : grid_map;
  const auto& m_to = to_grid ? grid_map : run_map;
  const fview<const cplx, 2> c1(from, fbounds(ldf), fbounds(ncol));
  const fview<cplx, 2> c2(to, fbounds(ldt), fbounds(ncol));
  const fview<const int, 1> map1(m_from.data(), fbounds(static_cast<long>(m_from.size())));
  const fview<const int, 1> map2(m_to.data(), fbounds(static_cast<long>(m_to.size())));
  fft_custom::reorderwfp_col(ncol, n_from, n_to, c1, c2, n_from, n_to, map1, map2,
                             std::max(fc.ngm_custom_g, 1), my_rank(), n_procs(), world());
}

// Converting the first factor makes the whole product double; a 2048 cubed grid has 8589934592
// points, more than a 32-bit int holds.
double custom_grid::points() const { return static_cast<double>(fc.nr1t) * fc.nr2t * fc.nr3t; }

// Returns the vectors as columns of stride max(npw, 1); each record is read in its stored layout
// and converted to the run's plane waves.
block read_polarizability_basis(int numpw) {
  const int npw = kb::npw, ld = std::max(npw, 1);
  block w(static_cast<std::size_t>(ld) * numpw, cplx{});
  const int unit = open_basis_file();
  farray<cplx, 1> record(std::max(max_ngm, 1)), x(ld);
  for (int i = 1; i <= numpw; ++i) {
    read_basis_record(unit, i, record.view());
    basis_record_to_wave(record.view(), x.view());
    std::copy_n(x.data(), npw, w.data() + static_cast<std::size_t>(i - 1) * ld);
  }
  file_units::close(unit);
  return w;
}

// Finds the n largest eigenpairs of a symmetric matrix, in ascending order, so w[n - 1] is the
// largest. Returns 0 on success.
int largest_eigenpairs(int numpw, int n, const matrix& a, std::vector<double>& w, matrix& z,
                       bool trace) {
  // dsyevr destroys its input, so it works on a copy and a stays intact.
  matrix copy(static_cast<std::size_t>(numpw) * (numpw + 1), 0.0);
  std::copy(a.begin(), a.end(), copy.begin());
  const char jobz = 'V', range = 'I', uplo = 'U';
  const double vl = 0.0, vu = 0.0, abstol = 0.0;
  // Eigenvalues are numbered upwards: numpw = 10 and n = 3 select numbers 8 to 10.
  const int il = numpw - n + 1, iu = numpw;
  int m = 0, info = 0, lwork = -1, liwork = -1, iq = 0;
  double wq = 0.0;
  std::vector<double> wall(numpw + 1);
  std::vector<int> isuppz(2 * numpw + 2);
  z.assign(static_cast<std::size_t>(numpw) * (n + 1), 0.0);
  if (trace) gw_run::say("ATT1");
  // With both lengths at -1 this call only reports the workspace sizes needed.
  LAPACK_dsyevr(&jobz, &range, &uplo, &numpw, copy.data(), &numpw, &vl, &vu, &il, &iu, &abstol, &m,
                wall.data(), z.data(), &numpw, isuppz.data(), &wq, &lwork, &iq, &liwork, &info);
  if (info != 0) return info;
  if (trace) gw_run::say("ATT2");
  lwork = std::max(1, static_cast<int>(wq));
  liwork = std::max(1, iq);
  std::vector<double> work(lwork + numpw);
  std::vector<int> iwork(liwork + numpw);
  if (trace) gw_run::say("ATT3", numpw, n, numpw, numpw, lwork, liwork);
  LAPACK_dsyevr(&jobz, &range, &uplo, &numpw, copy.data(), &numpw, &vl, &vu, &il, &iu, &abstol, &m,
                wall.data(), z.data(), &numpw, isuppz.data(), work.data(), &lwork, iwork.data(),
                &liwork, &info);
  if (trace) gw_run::say("ATT4");
  // Finding fewer pairs than requested also counts as failure, with a code above numpw.
  if (info == 0 && m != n) info = numpw + 1;
  w.assign(wall.begin(), wall.begin() + n);
  z.resize(static_cast<std::size_t>(numpw) * n);
  return info;
}

// Builds the columns z * sqrt(lambda) and z / sqrt(lambda); an eigenvalue of 4 scales them by 2
// and 0.5. Expects ascending eigenvalues and n >= 1, since the floor is relative to the last one.
void keep_directions(int numpw, int n, const matrix& z, kept_directions& s) {
  const double floor = null_direction_floor * std::max(s.eig[n - 1], 0.0);
  s.t_sqrt.assign(static_cast<std::size_t>(numpw) * n, 0.0);
  s.t_inv.assign(s.t_sqrt.size(), 0.0);
  for (int k = 0; k < n; ++k) {
    const double lam = s.eig[k];
    // The negated comparisons also catch NaN. A dropped direction keeps its place, with eigenvalue
    // 0 and zero columns, so the numbering of the others does not shift.
    if (!(lam > floor) || !(lam > 0.0)) {
      s.eig[k] = 0.0;
      continue;
    }
    const double r = std::sqrt(lam), ri = 1.0 / r;
    for (int i = 0; i < numpw; ++i) {
      const double zi = z[i + static_cast<std::size_t>(k) * numpw];
      s.t_sqrt[i + static_cast<std::size_t>(k) * numpw] = zi * r;
      s.t_inv[i + static_cast<std::size_t>(k) * numpw] = zi * ri;
    }
  }
}

void stop_on_solver_failure(const char* stop_routine, int info) {
  int high = info, low = info;
  mp::mp_max(high, world());
  mp::mp_min(low, world());
  // Keeps the code of larger magnitude, so a failure on one process stops all: codes 0, 0 and -4
  // give high = 0, low = -4 and status -4.
  const int status = std::abs(low) > std::abs(high) ? low : high;
  if (status != 0) {
    gw_run::say("ROUTINE pola_lanczos DSYEVR, INFO:", status);
    plain_stop(stop_routine, "ROUTINE pola_lanczos DSYEVR, INFO: " + std::to_string(status));
  }
}

}  // namespace sorvane::wannier_gw::lanczos_tools
