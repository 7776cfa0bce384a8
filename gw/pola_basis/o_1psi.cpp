/*
 * Applies an operator O of the form -sum_v v R_v v to real functions held as half-sphere plane
 * waves, and uses it to build, extend, check and store a polarizability basis. o_1psi_gamma
 * selects R by ptype; optimal_operator wraps it for the eigensolvers that o_basis_init and o_bands
 * run. The helpers vectors_to_real and real_to_vectors carry data between coefficients and the
 * smooth grid, two real functions per complex FFT where possible. The code shares kpoint_basis
 * (npw, igk, g2kin) and the dffts layout, and g2kin is refilled here before it is used. Sums over
 * processes occur throughout, so all processes must make the same calls in the same order.
 */
#include "gw/pola_basis/o_1psi.hpp"

#include <cblas.h>
#include <lapack.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/kernels/optimal_driver.hpp"
#include "gw/kernels/pola_lanczos.hpp"
#include "gw/pola_basis/fake_conduction.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/quasiprep.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/wfc_gamma_real.hpp"
#include "numeric/gvect.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::wannier_gw {

namespace {

namespace gv = gamma_vectors;
namespace kb = kpoint_basis;

using gw_run::io_node;
using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;
using gw_run::world;

// The smooth-grid buffer of one transform.
struct smooth_buffer {
  // The length comes from smooth_buffer_length, not nnr, because the stick layout of the transform
  // can need more room than the real-space points.
  farray<cplx, 1> data = farray<cplx, 1>(std::max<long>(smooth_buffer_length(), 1));
  std::span<cplx> span() { return {data.data(), static_cast<std::size_t>(data.size())}; }
};

// Plain |G|^2 with no k vector added, which holds for the Gamma point; g is in units of 2 pi / a,
// so tpiba2 brings it to energy units.
double kinetic(int ig) {
  const int g = kb::igk(ig);
  return (gvect::g(1, g) * gvect::g(1, g) + gvect::g(2, g) * gvect::g(2, g) +
          gvect::g(3, g) * gvect::g(3, g)) *
         cell_base::tpiba2;
}

// Refills the shared g2kin from scratch, since other code such as the fake-conduction builders
// overwrites it. A larger array is kept as it is, so just entries 1 .. npw are meaningful
// afterwards.
void set_g2kin() {
  const int npw = kb::npw;
  if (kb::g2kin.size() < static_cast<std::size_t>(std::max(npw, 1)))
    kb::g2kin = farray<double, 1>(std::max(npw, 1));
  for (int ig = 1; ig <= npw; ++ig) kb::g2kin(ig) = kinetic(ig);
}

// The zero imaginary part of the G = 0 coefficient of a real function.
void real_g0(cplx* a) {
  // first_nonzero_g is 2 on the process that holds G = 0 at index 1. Elsewhere the first
  // coefficient is an ordinary plane wave whose imaginary part must stay.
  if (gvect::first_nonzero_g == 2 && kb::npw > 0) a[0] = a[0].real();
}

// The valence orbitals in pairs (v, v + 1), the last alone when nval is odd: f(v, pair).
template <class F>
void valence_pairs(int nval, F&& f) {
  // With nval = 5 the calls are (1, true), (3, true), (5, false), so a callback may touch v + 1
  // just when pair is true.
  for (int v = 1; v <= nval; v += 2) f(v, v < nval);
}

// The variant-0 preconditioner diagonal, allocated for the life of one application.
farray<double, 2> h_diag;

// R_v = (H - e_v)^-1 on the conduction manifold.
void response_variant(int nval, fview<const double, 2> val_real, const std::vector<double>& f,
                      fview<cplx, 1> opsi, double lin_thr) {
  const int npw = kb::npw, nnr = fft_base::dffts.nnr;
  // h_diag lives at namespace scope, so an allocated one means that another application has not
  // reached its deallocate below; two at once would overwrite each other's diagonal.
  if (h_diag.allocated()) errore("o_1psi_gamma", "h_diag is already allocated", 1);
  start_clock("opsi_total");
  // becp is shared with other code and may have another band count, so it is rebuilt for nkb
  // projectors and nval bands before the Hamiltonian is applied.
  if (becmod::is_allocated_bec_type(becmod::becp)) becmod::deallocate_bec_type(becmod::becp);
  becmod::allocate_bec_type(uspp::nkb, nval, becmod::becp);
  const std::array<double, 3> gamma{0.0, 0.0, 0.0};
  if (uspp::nkb > 0) init_us_2(npw, kb::igk.view(), gamma, uspp::vkb.view());
  set_g2kin();
  const int ld = std::max(npw, 1);
  h_diag = farray<double, 2>(ld, nval);
  // The diagonal is the same kinetic energy for each band; it is stored once per band because the
  // solver takes one column per right-hand side.
  for (int v = 1; v <= nval; ++v)
    for (int ig = 1; ig <= npw; ++ig) h_diag(ig, v) = kb::g2kin(ig);
  farray<cplx, 2> d0psi(ld, nval), dpsi(ld, nval);
  std::vector<double> pa(nnr), pb(nnr);
  // First pass: builds the right-hand sides P_c (f v), with two products sharing one transform.
  valence_pairs(nval, [&](int v, bool pair) {
    for (int r = 0; r < nnr; ++r) {
      pa[r] = f[r] * val_real(r + 1, v);
      if (pair) pb[r] = f[r] * val_real(r + 1, v + 1);
    }
    start_clock("opsi_fft");
    real_to_vectors(pa.data(), pair ? pb.data() : nullptr, &d0psi(1, v),
                    pair ? &d0psi(1, v + 1) : nullptr);
    stop_clock("opsi_fft");
    start_clock("opsi_pc");
    for (int w = v; w <= (pair ? v + 1 : v); ++w) {
      // The split of a pair already yields real G = 0 values, but a single function comes back as
      // the raw FFT value, whose imaginary part can hold rounding noise.
      real_g0(&d0psi(1, w));
      pc_operator(d0psi.column(w), 1, false);
    }
    stop_clock("opsi_pc");
  });
  say("DEBUG1");
  // The right-hand sides are copied into dpsi as the starting guess; d0psi must stay intact
  // because the solver needs both.
  dpsi = d0psi;
  say("DEBUG1.5");
  // One shift per valence orbital, taken from the first k-point column of the band energies.
  farray<double, 1> e(nval);
  for (int v = 1; v <= nval; ++v) e(v) = band_set::et(v, 1);
  int kter = 0;
  bool converged = false;
  double anorm = 0.0;
  // Solves (H - e_v) x_v = P_c (f v) for the nval bands in one call, to the threshold lin_thr.
  // Each band has its own shift, and thus its own matrix.
  cgsolve_all(hpsi_quasiprep, cg_psi_quasiprep, e.view(), d0psi.view(), dpsi.view(), h_diag.view(),
              ld, npw, lin_thr, 1, kter, converged, anorm, nval, 1);
  say("DEBUG2", kter, converged, anorm);
  std::vector<cplx> a(ld), b(ld);
  valence_pairs(nval, [&](int v, bool pair) {
    start_clock("opsi_pc");
    // The iterative solution is projected again, because rounding and the finite threshold can let
    // valence components back in.
    pc_operator(dpsi.column(v), 1, false);
    if (pair) pc_operator(dpsi.column(v + 1), 1, false);
    stop_clock("opsi_pc");
    start_clock("opsi_fft");
    vectors_to_real(&dpsi(1, v), pair ? &dpsi(1, v + 1) : nullptr, pa.data(),
                    pair ? pb.data() : nullptr);
    stop_clock("opsi_fft");
    // The second multiplication by the same orbital closes the product v R_v v; pa and pb are
    // reused, since the right-hand sides are already in d0psi.
    for (int r = 0; r < nnr; ++r) {
      pa[r] *= val_real(r + 1, v);
      if (pair) pb[r] *= val_real(r + 1, v + 1);
    }
    real_to_vectors(pa.data(), pair ? pb.data() : nullptr, a.data(), pair ? b.data() : nullptr);
    // Accumulates with a minus sign onto the opsi that o_1psi_gamma set to zero. A positive v R_v
    // v thus gives a negative O, and its strongest directions have the lowest eigenvalues.
    for (int ig = 1; ig <= npw; ++ig) opsi(ig) -= a[ig - 1] + (pair ? b[ig - 1] : cplx{});
  });
  // Must be freed here, or the check at the top would stop the next application.
  h_diag.deallocate();
  becmod::deallocate_bec_type(becmod::becp);
  stop_clock("opsi_total");
}

// R_v = 1.
void projection_variant(int nval, fview<const double, 2> val_real, const std::vector<double>& f,
                        fview<cplx, 1> opsi) {
  // Takes the same path as response_variant with the linear solve left out, so it needs no
  // projectors, band energies or diagonal, and a and b can serve both the inner and the outer
  // transform.
  const int npw = kb::npw, nnr = fft_base::dffts.nnr, ld = std::max(npw, 1);
  start_clock("opsi_total");
  std::vector<double> pa(nnr), pb(nnr);
  farray<cplx, 1> a(ld), b(ld);
  valence_pairs(nval, [&](int v, bool pair) {
    for (int r = 0; r < nnr; ++r) {
      pa[r] = f[r] * val_real(r + 1, v);
      if (pair) pb[r] = f[r] * val_real(r + 1, v + 1);
    }
    start_clock("opsi_fft");
    real_to_vectors(pa.data(), pair ? pb.data() : nullptr, a.data(), pair ? b.data() : nullptr);
    stop_clock("opsi_fft");
    real_g0(a.data());
    if (pair) real_g0(b.data());
    start_clock("opsi_pc");
    // One projection is enough here: nothing acts between the two multiplications by v that could
    // bring valence components back.
    pc_operator(a.view(), 1, false);
    if (pair) pc_operator(b.view(), 1, false);
    stop_clock("opsi_pc");
    start_clock("opsi_fft");
    vectors_to_real(a.data(), pair ? b.data() : nullptr, pa.data(), pair ? pb.data() : nullptr);
    stop_clock("opsi_fft");
    for (int r = 0; r < nnr; ++r) {
      pa[r] *= val_real(r + 1, v);
      if (pair) pb[r] *= val_real(r + 1, v + 1);
    }
    real_to_vectors(pa.data(), pair ? pb.data() : nullptr, a.data(), pair ? b.data() : nullptr);
    // a and b now hold the finished terms of orbitals v and v + 1; the missing partner of an odd
    // last orbital counts as zero.
    for (int ig = 1; ig <= npw; ++ig) opsi(ig) -= a(ig) + (pair ? b(ig) : cplx{});
  });
  stop_clock("opsi_total");
}

// One factor sum_v v, R = P_c diag(hdiag) P_c.
void summed_variant(int nval, fview<const double, 2> val_real, const std::vector<double>& f,
                    fview<cplx, 1> opsi, fview<const double, 1> hdiag) {
  const int npw = kb::npw, nnr = fft_base::dffts.nnr, ld = std::max(npw, 1);
  std::vector<double> s(nnr, 0.0), w(nnr);
  // Summing the orbitals first costs the same number of transforms for any nval, but also brings
  // in cross terms: for two orbitals the result contains v1 R v2 and v2 R v1 beside the diagonal
  // terms.
  for (int v = 1; v <= nval; ++v)
    for (int r = 0; r < nnr; ++r) s[r] += val_real(r + 1, v);
  for (int r = 0; r < nnr; ++r) w[r] = f[r] * s[r];
  farray<cplx, 1> c(ld);
  real_to_vectors(w.data(), nullptr, c.data(), nullptr);
  real_g0(c.data());
  pc_operator(c.view(), 1, false);
  // The diagonal stands between two projections, which keeps R symmetric and its result inside the
  // conduction manifold even though hdiag does not commute with P_c.
  for (int ig = 1; ig <= npw; ++ig) c(ig) *= hdiag(ig);
  pc_operator(c.view(), 1, false);
  vectors_to_real(c.data(), nullptr, w.data(), nullptr);
  for (int r = 0; r < nnr; ++r) w[r] *= s[r];
  real_to_vectors(w.data(), nullptr, c.data(), nullptr);
  // Assigned rather than accumulated, as there is a single term.
  for (int ig = 1; ig <= npw; ++ig) opsi(ig) = -c(ig);
}

// O f = -F M F^T f.
void product_matrix_variant(fview<const cplx, 1> psi, fview<cplx, 1> opsi, const fcw_data& fcw) {
  const int npw = kb::npw, n = fcw.number;
  // With no states the result stays at the zero set by o_1psi_gamma.
  if (n < 1) return;
  if (fcw.states.extent(1) < npw || fcw.states.extent(2) < n)
    errore("o_1psi_gamma", "the fcw states are smaller than their count", 1);
  // Blocks are ceil(n / nproc) columns long, so late processes may hold fewer or none: n = 10 on
  // four processes gives 3, 3, 3, 1, and n = 2 gives 1, 1, 0, 0.
  const column_block blk = block_of(n, my_rank(), n_procs());
  if (blk.nsize > 0 && (fcw.mat.extent(1) < n || fcw.mat.extent(2) < blk.nsize))
    errore("o_1psi_gamma", "the product matrix is smaller than this process's columns", 1);
  const int ldf = static_cast<int>(fcw.states.extent(1));
  std::vector<double> p(n, 0.0), s(n, 0.0);
  // p = F^T f from this process's plane waves, completed by the sum below. first_nonzero_g is
  // passed because G = 0 counts once in the half-sphere product and other G count twice.
  gv::local_overlaps(npw, n, 1, fcw.states.data(), ldf, psi.data(), std::max(npw, 1),
                     gvect::first_nonzero_g, p.data(), n);
  mp::mp_sum(p, world());
  // Each local column k is dotted with p and gives entry nbegin + k - 1 of s. This equals M p
  // because M is symmetric. The other entries stay zero, so the sum over processes assembles the
  // whole vector.
  if (blk.nsize > 0)
    cblas_dgemv(CblasColMajor, CblasTrans, n, blk.nsize, 1.0, fcw.mat.data(),
                static_cast<int>(fcw.mat.extent(1)), p.data(), 1, 0.0, s.data() + blk.nbegin - 1,
                1);
  mp::mp_sum(s, world());
  // The weights s are real, so the complex states can be treated as a real matrix with 2 npw rows
  // and a leading dimension of 2 ldf. The factor -1 gives the sign of O, and beta = 0 overwrites
  // opsi.
  if (npw > 0)
    cblas_dgemv(CblasColMajor, CblasNoTrans, 2 * npw, n, -1.0,
                reinterpret_cast<const double*>(fcw.states.data()), 2 * ldf, s.data(), 1, 0.0,
                reinterpret_cast<double*>(opsi.data()), 1);
}

// The record entry of each wave plane wave: the position of igk(ig) in the density ordering
// (gvect order) when it is among the first max_ngm, else 0.
int record_entry(int ig) {
  const int g = kb::igk(ig);
  return g <= max_ngm ? g : 0;
}

// The full path is formed here because o_basis_write deletes the file by name, while diropn is
// given just the extension; the process suffix keeps each process to its own file.
std::string basis_file_name() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + ".wiwjwfc_red" + io_files::proc_suffix;
}

// The plane-wave fill: rank after rank, every wave plane wave G != 0 with g2kin <= cutoff gives
// the columns (s, 0) and (0, s) at its row after counter; returns the final counter.
int plane_wave_fill(fview<cplx, 2> basis, int counter, double cutoff) {
  // In the half-sphere product a coefficient with G != 0 counts twice, so a lone s has squared
  // norm 2 * s^2 = 1. The real and the imaginary column are the two independent real functions,
  // cosine and sine, of one G.
  constexpr double s = 0.7071067690849304;  // sqrt(1/2) in single precision
  const int npw = kb::npw, nproc = n_procs(), me = my_rank();
  const long ncol = basis.extent(2);
  // Processes take turns: c is zero except on process p, so the sum hands p's new counter to the
  // others. If process 0 starts at 0 and adds three plane waves, it passes on 6, and process 1
  // begins at column 7.
  for (int p = 0; p < nproc; ++p) {
    int c = 0;
    if (p == me) {
      c = counter;
      for (int ig = gvect::first_nonzero_g; ig <= npw; ++ig) {
        if (kb::g2kin(ig) > cutoff) continue;
        // Checked before the two writes, so column ncol is the last that can be touched.
        if (c + 2 > ncol) errore("plane_wave_fill", "more plane waves than basis columns", 1);
        basis(ig, c + 1) = cplx(s, 0.0);
        basis(ig, c + 2) = cplx(0.0, s);
        c += 2;
      }
    }
    mp::mp_sum(c, world());
    counter = c;
  }
  return counter;
}

// The files of the fake-conduction builders: F and this process's columns of M.
struct fcw_files {
  int number = 0;
  farray<cplx, 2> states;
  farray<double, 2> mat;
  // The views refer to this object's arrays, so it must outlive every use of the returned
  // fcw_data.
  fcw_data view() const { return {number, states.view(), mat.view()}; }
};

// With numpw, a request above the fcw count is lowered to it and the new size printed.
fcw_files read_fcw_files(bool trace, int* numpw = nullptr) {
  fcw_files f;
  int n = 0;
  // The count file is written by the I/O process, so it is read there and broadcast; the other
  // processes need n to size their own reads.
  if (io_node()) n = fake_cond_mod::read_nfcws();
  mp::mp_bcast(n, 0, world());
  f.number = n;
  // The product matrix has n eigenvectors and cannot supply more: a request for 500 with 320
  // states becomes 320. Callers must size their arrays from the lowered value.
  if (numpw && n < *numpw) {
    *numpw = n;
    say("Set polarizability basis dimension:", *numpw);
  }
  auto att = [&](const char* label) {
    if (trace) say(label, n);
  };
  att("ATT1");  // the column blocks
  att("ATT2");  // the arrays
  // These are per-process files in this process's own plane-wave and column layout, so the run
  // must be distributed as the one that wrote them.
  f.states = fake_cond_mod::read_fcw(n, kb::npw);
  att("ATT3");
  f.mat = fake_cond_mod::read_fmat(n, n_procs(), my_rank());
  att("ATT4");
  att("ATT5");
  return f;
}

// The numpw largest eigenpairs of the symmetric n x n matrix m (upper triangle) by dsyevr,
// ascending: e(1 .. numpw), z (n x numpw). Returns LAPACK's status.
int largest_eigenpairs(int n, int numpw, std::vector<double> m, double* e, double* z) {
  // m is taken by value because dsyevr destroys its input matrix.
  m.resize(m.size() + n, 0.0);  // a spare column: LAPACK never reads past the matrix
  const char jobz = 'V', range = 'I', uplo = 'U';
  const double vl = 0.0, vu = 0.0, abstol = 1.0e-8;
  // LAPACK numbers eigenvalues in ascending order, so the largest numpw have indices n - numpw + 1
  // to n: for n = 10 and numpw = 3 these are 8 to 10. It needs 1 <= numpw <= n.
  const int il = n - numpw + 1, iu = n;
  int found = 0, info = 0, lwork = -1, liwork = -1, iquery = 0;
  double query = 0.0;
  std::vector<int> isuppz(2 * std::max(numpw, 1));
  // Sized n even for a partial range, as dsyevr requires; the wanted values come first and are
  // copied to e at the end.
  std::vector<double> w(n);
  // With lwork and liwork at -1 this call computes nothing but the best workspace sizes, returned
  // in query and iquery.
  LAPACK_dsyevr(&jobz, &range, &uplo, &n, m.data(), &n, &vl, &vu, &il, &iu, &abstol, &found,
                w.data(), z, &n, isuppz.data(), &query, &lwork, &iquery, &liwork, &info);
  if (info != 0) return info;
  lwork = std::max(1, static_cast<int>(query));
  liwork = std::max(1, iquery);
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  LAPACK_dsyevr(&jobz, &range, &uplo, &n, m.data(), &n, &vl, &vu, &il, &iu, &abstol, &found,
                w.data(), z, &n, isuppz.data(), work.data(), &lwork, iwork.data(), &liwork, &info);
  // The value -100 cannot be mistaken for dsyevr's own negative codes, which give the position of
  // a bad argument and end at -21.
  if (info == 0 && found != numpw) info = -100;  // fewer eigenpairs than asked for
  std::copy_n(w.begin(), numpw, e);
  return info;
}

}  // namespace

// Returns the larger of the column storage in reciprocal space (this process's wave sticks times
// nr3x) and the real-space points nnr. The floor of 1 keeps the buffer non-empty on a process
// without grid points. wsticks_proc is indexed from 1, hence my_rank + 1.
long smooth_buffer_length() {
  const auto& d = fft_base::dffts;
  long sticks = 0;
  if (d.wsticks_proc.size() > 0) sticks = long(d.wsticks_proc(d.my_rank + 1)) * d.nr3x;
  return std::max<long>({sticks, d.nnr, 1});
}

// Transforms a + i b in one FFT: both functions are real in space, so the real part of the result
// is a and the imaginary part is b. b and rb are null together for a single function. The inputs
// hold npw coefficients and the outputs nnr values, grid padding included.
void vectors_to_real(const cplx* a, const cplx* b, double* ra, double* rb) {
  const int npw = kb::npw, nnr = fft_base::dffts.nnr;
  smooth_buffer buf;
  const std::span<cplx> w = buf.span();
  pair_to_smooth_grid(std::span<const cplx>(a, npw),
                      b ? std::span<const cplx>(b, npw) : std::span<const cplx>{}, w);
  for (int r = 0; r < nnr; ++r) {
    ra[r] = w[r].real();
    if (rb) rb[r] = w[r].imag();
  }
}

// The inverse of vectors_to_real, keeping just the npw wave plane waves, so whatever a product has
// beyond them is cut off. The arrays ra and rb are left unchanged.
void real_to_vectors(const double* ra, const double* rb, cplx* a, cplx* b) {
  const int npw = kb::npw, nnr = fft_base::dffts.nnr;
  smooth_buffer buf;
  const std::span<cplx> w = buf.span();
  // The buffer can be longer than nnr; the tail past the grid points must not hold stale values
  // during the transform.
  std::fill(w.begin(), w.end(), cplx{});
  for (int r = 0; r < nnr; ++r) w[r] = cplx(ra[r], rb ? rb[r] : 0.0);
  fwfft_x("Wave", w, fft_base::dffts);
  const cplx im(0.0, 1.0);
  for (int ig = 1; ig <= npw; ++ig) {
    const int g = kb::igk(ig);
    const cplx p = w[gvecs::nls(g) - 1];
    // For one real function the coefficient at -G is the conjugate of the one at G, so nothing has
    // to be separated.
    if (!b) {
      a[ig - 1] = p;
      continue;
    }
    // A real function obeys A(-G) = conj A(G), so p = A + iB and m = A - iB. With A = 3 and B = 2,
    // p = 3 + 2i and m = 3 - 2i; half the sum gives 3 and -i/2 times the difference 4i gives 2.
    const cplx m = std::conj(w[gvecs::nlsm(g) - 1]);
    a[ig - 1] = 0.5 * (p + m);
    b[ig - 1] = -0.5 * im * (p - m);
  }
}

// Fills the val_real array that the operator methods take. It is a copy on the grid, so it must be
// made again if the valence columns of evc change, as the fake-conduction builders do.
void evc_to_real(int nval, fview<double, 2> val_real) {
  using wavefunctions_module::evc;
  const int nnr = fft_base::dffts.nnr;
  if (nval > 0 && (val_real.extent(1) < nnr || val_real.extent(2) < nval))
    errore("evc_to_real", "the array of real orbitals is too small", 1);
  valence_pairs(nval, [&](int v, bool pair) {
    vectors_to_real(&evc(1, v), pair ? &evc(1, v + 1) : nullptr, &val_real(1, v),
                    pair ? &val_real(1, v + 1) : nullptr);
  });
}

// Dispatches on ptype: 0 solves the linear system with lin_thr, 1 just projects, 2 uses the summed
// orbitals and hdiag, 3 and above use fcw. A negative ptype yields zero. psi and opsi must be
// different arrays, because opsi is cleared before psi is read.
void o_1psi_gamma(int nval, fview<const double, 2> val_real, fview<const cplx, 1> psi,
                  fview<cplx, 1> opsi, fview<const double, 1> hdiag, int ptype, const fcw_data& fcw,
                  double lin_thr) {
  const int npw = kb::npw, nnr = fft_base::dffts.nnr;
  for (int ig = 1; ig <= npw; ++ig) opsi(ig) = cplx{};
  std::vector<double> f;
  // Only variants 0 to 2 work on the grid; the product-matrix form uses the coefficients directly
  // and saves the transform.
  if (ptype >= 0 && ptype <= 2) {
    f.resize(nnr);
    vectors_to_real(psi.data(), nullptr, f.data(), nullptr);
  }
  if (ptype == 0)
    response_variant(nval, val_real, f, opsi, lin_thr);
  else if (ptype == 1)
    projection_variant(nval, val_real, f, opsi);
  else if (ptype == 2)
    summed_variant(nval, val_real, f, opsi, hdiag);
  else if (ptype >= 3)
    product_matrix_variant(psi, opsi, fcw);
  // The basis never carries the G = 0 component.
  if (gvect::first_nonzero_g == 2 && npw > 0) opsi(1) = cplx{};
}

// Has the form of variant 1, but projects on the grid by explicit overlaps with the nval orbitals
// instead of pc_operator. The product f v is not cut to the wave plane waves before the
// projection, so the two results can differ slightly.
void o_1psi_gamma_real(int nval, fview<const double, 2> val_real, fview<const cplx, 1> psi,
                       fview<cplx, 1> opsi) {
  const int npw = kb::npw, nnr = fft_base::dffts.nnr;
  const auto& d = fft_base::dffts;
  // The first factor is converted to double, so the product of the three dimensions cannot
  // overflow an int.
  const double npoints = double(d.nr1) * d.nr2 * d.nr3;
  for (int ig = 1; ig <= npw; ++ig) opsi(ig) = cplx{};
  std::vector<double> f(nnr), q(nnr), u(nnr, 0.0), o(std::max(nval, 1));
  vectors_to_real(psi.data(), nullptr, f.data(), nullptr);
  for (int v = 1; v <= nval; ++v) {
    for (int r = 0; r < nnr; ++r) q[r] = f[r] * val_real(r + 1, v);
    // Overlaps with every valence orbital over the grid points (padding skipped).
    std::fill(o.begin(), o.end(), 0.0);
    walk_local_grid(d, [&](int n, int, int, int) {
      for (int w = 1; w <= nval; ++w) o[w - 1] += val_real(n, w) * q[n - 1];
    });
    mp::mp_sum(o, world());
    // All overlaps were taken from the untouched q, so the subtractions do not depend on their
    // order. This is a projection because the orbitals are orthonormal under (1/N) sum_r; the
    // division by npoints supplies that 1/N.
    for (int w = 1; w <= nval; ++w) {
      const double c = o[w - 1] / npoints;
      for (int r = 0; r < nnr; ++r) q[r] -= c * val_real(r + 1, w);
    }
    for (int r = 0; r < nnr; ++r) u[r] -= q[r] * val_real(r + 1, v);
  }
  real_to_vectors(u.data(), nullptr, opsi.data(), nullptr);
  // G = 0 is kept here as a real value, while o_1psi_gamma clears it.
  if (gvect::first_nonzero_g == 2 && npw > 0) opsi(1) = opsi(1).real();
}

// The lambda copies the views and fcw, so a temporary fcw_data may be passed, as o_bands does. The
// arrays behind the views are not copied and must outlive the operator. The threshold stays an
// argument, so the solver can choose it at each application.
pw_operator optimal_operator(int nval, fview<const double, 2> val_real,
                             fview<const double, 1> hdiag, int ptype, const fcw_data& fcw) {
  return [=](fview<const cplx, 1> psi, fview<cplx, 1> opsi, double lin_thr) {
    o_1psi_gamma(nval, val_real, psi, opsi, hdiag, ptype, fcw, lin_thr);
  };
}

// Fills the basis with random vectors and lets o_rinitcgg turn them into a starting set for O,
// using the same array as input and output.
void o_basis_init(int numpw, fview<cplx, 2> basis, int nval, fview<const double, 2> val_real,
                  double /*cutoff*/, int ptype, const fcw_data& fcw, double ethr) {
  const int npw = kb::npw;
  set_g2kin();
  farray<double, 1> ones(std::max(npw, 1));
  ones.fill(1.0);
  for (int i = 1; i <= numpw; ++i)
    for (int ig = 1; ig <= npw; ++ig) {
      // Two draws per coefficient: r is the amplitude and a the phase as a fraction of a turn, so
      // a = 0.25 makes it purely imaginary. Dividing by g2 + 1 favours smooth functions; g2 = 3
      // leaves a quarter. Changing the draw order changes the start vectors.
      const double r = random_numbers::randy();
      const double a = random_numbers::randy();
      const double g2 = gvect::gg(kb::igk(ig));
      basis(ig, i) =
          r * cplx(std::cos(2.0 * std::numbers::pi * a), std::sin(2.0 * std::numbers::pi * a)) /
          (g2 + 1.0);
    }
  // A real function has a real G = 0 coefficient; the eigensolvers clean the imaginary part
  // after normalizing, which would leave a vector short of unit norm.
  for (int i = 1; i <= numpw; ++i) real_g0(&basis(1, i));
  farray<double, 1> e(std::max(numpw, 1));
  const int ld = static_cast<int>(basis.extent(1));
  // A unit diagonal makes variant 2 a plain projection of the summed orbital; the other variants
  // ignore it.
  o_rinitcgg(ld, npw, numpw, numpw, basis, basis, e.view(),
             optimal_operator(nval, val_real, ones.view(), ptype, fcw), ethr);
  for (int i = 1; i <= numpw; ++i) say("E", i, e(i));
}

// Produces the final basis by ptype: 0 to 2 refine the vectors already in basis iteratively, 3 and
// 4 take eigenvectors of the product matrix, and 5 uses bare plane waves. numpw can change: it is
// lowered to the fcw count for 3 and 4, and set to the number of plane-wave states for 5.
void o_bands(int nval, fview<const double, 2> val_real, int& numpw, fview<cplx, 2> basis,
             double ethr, double cutoff, int ptype) {
  const int npw = kb::npw, gstart = gvect::first_nonzero_g;
  const int ld = static_cast<int>(basis.extent(1));
  // Types 3 and 4 are left out here, since their numpw may still be lowered; they are checked
  // after the files are read.
  if (ptype >= 0 && ptype <= 5 && ptype != 3 && ptype != 4 && basis.extent(2) < numpw)
    errore("o_bands", "the basis array has fewer columns than numw_prod", 1);
  farray<double, 1> e(std::max(numpw, 1));
  if (ptype >= 0 && ptype <= 2) {
    say("PTYPE = 1 or 2 NOT IMPLEMENTED YET");
    say("setting preconditioning");
    set_g2kin();
    farray<double, 1> ones(std::max(npw, 1));
    ones.fill(1.0);
    const pw_operator op = optimal_operator(nval, val_real, ones.view(), ptype, fcw_data{});
    for (int i = 1; i <= numpw; ++i) real_g0(&basis(1, i));
    say("call o_rcgdiagg", 0);
    // Each call continues from the vectors and eigenvalues the previous one left, and the loop
    // ends once no vector is reported unconverged.
    for (int call = 1; call <= 50; ++call) {
      int notconv = 0;
      double avg_iter = 0.0;
      o_rcgdiagg(ld, npw, numpw, basis, e.view(), ones.view(), ethr, 100, true, notconv, avg_iter,
                 op);
      if (notconv <= 0) break;
    }
    for (int i = 1; i <= numpw; ++i) say("Eigen:", i, e(i));
    farray<cplx, 1> w(std::max(npw, 1));
    for (int i = 1; i <= numpw; ++i) {
      // Prints the cosine between x and O x, a check of each eigenvector: for a unit x with O x =
      // -2 x, p = -2 and nw = 4 give -1. A value away from -1 means x is not yet an eigenvector.
      op(basis.column(i), w.view(), ethr);
      const double nw = gv::dot(npw, w.data(), w.data(), gstart, world());
      const double p = gv::dot(npw, &basis(1, i), w.data(), gstart, world());
      say("Eig prod:", i, nw > 0.0 ? p / std::sqrt(nw) : 0.0);
    }
  } else if (ptype == 3 || ptype == 4) {
    fcw_files f = read_fcw_files(true, &numpw);
    const int n = f.number;
    if (basis.extent(2) < numpw)
      errore("o_bands", "the basis array has fewer columns than numw_prod", 1);
    const column_block blk = block_of(n, my_rank(), n_procs());
    farray<double, 2> z(std::max(n, 1), std::max(numpw, 1));
    // Allocated again because numpw may have been lowered by the read.
    e = farray<double, 1>(std::max(numpw, 1));
    if (ptype == 3) {
      int found = 0;
      if (numpw > 0)
        diago_cg(n, f.mat.view(), 1000, numpw, e.view(), z.view(), 0.0, 1.0e-8, found, true);
      for (int i = 1; i <= numpw; ++i) e(i) = -e(i);
    } else {
      std::vector<double> full(static_cast<std::size_t>(n) * n, 0.0);
      // Puts the local columns at their global place in a zeroed n x n matrix, so the sums below
      // complete it. With n = 10 and nbegin = 4, the first local entry lands at offset 30, the top
      // of column 4.
      for (int k = 1; k <= blk.nsize; ++k)
        for (int i = 1; i <= n; ++i)
          full[static_cast<std::size_t>(blk.nbegin + k - 2) * n + i - 1] = f.mat(i, k);
      // Reduced one column at a time, so each message is n values long, not n * n.
      for (int j = 0; j < n; ++j)
        mp::mp_sum(std::span<double>(full.data() + static_cast<std::size_t>(j) * n, n), world());
      int status = 0;
      if (io_node() && numpw > 0)
        status = largest_eigenpairs(n, numpw, std::move(full), e.data(), z.data());
      // The I/O process's status reaches every process; a failure ends all of them.
      mp::mp_sum(status, world());
      if (status != 0) {
        say("ROUTINE fake_conduction_wannier, INFO:", status);
        plain_stop("o_bands", "the eigensolver of the product matrix failed, status " +
                                  std::to_string(status));
      }
      // The other processes contribute zeros, so the sums below act as a broadcast of the I/O
      // process's eigenvectors and eigenvalues.
      if (!io_node()) {
        z.fill(0.0);
        e.fill(0.0);
      }
      for (int j = 1; j <= numpw; ++j) mp::mp_sum(z.column(j), world());
      mp::mp_sum(e, world());
      for (int i = 1; i <= numpw; ++i) say("POLARIZABILITY eigen:", i, e(i));
    }
    // Basis = F z, as a real product with 2 npw rows since z is real. Orthonormal fcw states and
    // orthonormal columns of z give orthonormal basis vectors.
    if (npw > 0 && numpw > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npw, numpw, n, 1.0,
                  reinterpret_cast<const double*>(f.states.data()),
                  2 * static_cast<int>(f.states.extent(1)), z.data(), static_cast<int>(z.extent(1)),
                  0.0, reinterpret_cast<double*>(basis.data()), 2 * ld);
  } else if (ptype == 5) {
    const int count = plane_wave_count(cutoff);
    // G = 0 is counted but gives no column, and each other G gives two: a count of 8 makes 14
    // states.
    const int n = 2 * (count - 1);
    // plane_wave_fill writes one row per column, and on one process only, so the columns must be
    // zero beforehand on all processes.
    for (int i = 1; i <= std::min<long>(numpw, basis.extent(2)); ++i)
      for (int ig = 1; ig <= npw; ++ig) basis(ig, i) = cplx{};
    say("Number of G states", n);
    if (numpw < n) {
      say("numw_prod too small:", n);
      plain_stop("o_bands", "numw_prod too small: " + std::to_string(n) + " plane-wave states");
    }
    numpw = n;
    const int counter = plane_wave_fill(basis, 0, cutoff);
    // The number of columns filled must agree with the count made beforehand; a mismatch would
    // leave empty columns in the basis or use more than were counted.
    if (counter != n) {
      say("ERROR G STATES", counter);
      plain_stop("o_bands",
                 "ERROR G STATES: " + std::to_string(counter) + " instead of " + std::to_string(n));
    }
  }
}

// Reads the stored basis back, applies O to each vector and prints the cosine between x and O x.
// It needs the file from o_basis_write, and numpw must not exceed its record count.
void o_basis_test(int nval, fview<const double, 2> val_real, int numpw, bool lcutoff,
                  double ecutoff) {
  const int npw = kb::npw, gstart = gvect::first_nonzero_g;
  int count = 0;
  // The search stops at the first G vector past the cutoff, so it relies on gg being in ascending
  // order.
  if (lcutoff) {
    while (count < gvect::ngm && gvect::gg(count + 1) * cell_base::tpiba2 < ecutoff) ++count;
  } else {
    count = gvect::ngm;
  }
  say("NGM MAX:", count, gvect::ngm);
  const int ptype = options.pmat_type;
  fcw_files f;
  // The lower types ignore fcw, so for them f stays empty and no scratch files are needed.
  if (ptype >= 3) f = read_fcw_files(false);
  farray<double, 1> ones(std::max(npw, 1));
  ones.fill(1.0);
  const int unit = open_basis_file();
  farray<cplx, 1> record(std::max(max_ngm, 1)), x(std::max(npw, 1)), ox(std::max(npw, 1));
  for (int i = 1; i <= numpw; ++i) {
    read_basis_record(unit, i, record.view());
    basis_record_to_wave(record.view(), x.view());
    o_1psi_gamma(nval, val_real, x.view(), ox.view(), ones.view(), ptype, f.view(),
                 options.pmat_ethr);
    const double n2 = gv::dot(npw, ox.data(), ox.data(), gstart, world());
    const double p = gv::dot(npw, x.data(), ox.data(), gstart, world());
    say("o basis test:", i, n2 > 0.0 ? p / std::sqrt(n2) : 0.0);
  }
  file_units::close(unit);
}

// Counts over all processes with an inclusive cutoff and G = 0 included, which is why callers
// subtract 1. It also leaves g2kin freshly set for the plane_wave_fill that follows, with the same
// comparison.
int plane_wave_count(double cutoff) {
  set_g2kin();
  int n = 0;
  for (int ig = 1; ig <= kb::npw; ++ig)
    if (kb::g2kin(ig) <= cutoff) ++n;
  mp::mp_sum(n, world());
  return n;
}

// Adds the number of columns o_extra_pw will append for this cutoff, before it drops dependent
// ones, so the result is an upper bound on the final size.
void update_numwp(int& numpw, double cutoff) {
  const int n = plane_wave_count(cutoff);
  numpw += 2 * (n - 1);
}

// Appends the plane waves below cutoff after the numpw existing vectors, then orthonormalizes the
// whole set. For example, 100 vectors and 14 additions make 114; if 6 of them are already spanned,
// numpw ends at 108.
void o_extra_pw(fview<cplx, 2> basis, int& numpw, int numpw_max, double cutoff) {
  const int npw = kb::npw;
  const int n_add = 2 * (plane_wave_count(cutoff) - 1);
  // Tested before anything is written, against both the caller's limit and the real column count.
  if (numpw + n_add > std::min<long>(numpw_max, basis.extent(2)))
    errore("o_extra_pw", "the basis array has no room for the added plane waves", 1);
  for (int i = numpw + 1; i <= numpw + n_add; ++i)
    for (int ig = 1; ig <= npw; ++ig) basis(ig, i) = cplx{};
  say("Number of G states added to the polarizability basis", n_add);
  // The fill starts after the existing columns, so the returned counter is the total and not the
  // number added.
  const int counter = plane_wave_fill(basis, numpw, cutoff);
  if (counter != numpw + n_add) {
    say("ERROR G STATES", counter);
    plain_stop("o_extra_pw", "ERROR G STATES: " + std::to_string(counter) + " instead of " +
                                 std::to_string(numpw + n_add));
  }
  numpw += n_add;
  say("UPDATED DIMESION OF POLARIZABILITY BASIS: ", numpw);
  optimal_options opt;
  opt.zero_threshold = true;
  opt.basis_algorithm = 0;
  int kept = 0, info = 0;
  optimal_driver(numpw, basis, std::max(npw, 1), opt, kept, info);
  if (info != 0) {
    say("PROBLEM WITH OPTIMAL_DRIVER");
    plain_stop("o_extra_pw", "PROBLEM WITH OPTIMAL_DRIVER");
  }
  // Plane waves already in the basis leave only rounding noise: they are dropped, never
  // normalized (the second dimension line gives the count kept).
  numpw = std::min(numpw, kept);
  say("UPDATED DIMESION OF POLARIZABILITY BASIS: ", numpw);
}

// Writes one record per vector, with the coefficients moved from wave order to density order,
// which basis_record_to_wave undoes on reading. With l_pbc a constant function is appended and
// numpw grows by one, so callers must use the updated value.
void o_basis_write(int& numpw, fview<const cplx, 2> basis, bool lcutoff, double ecutoff,
                   bool l_pbc) {
  const int npw = kb::npw, ngm = gvect::ngm;
  int count = ngm;
  if (lcutoff) {
    count = 0;
    while (count < ngm && gvect::gg(count + 1) * cell_base::tpiba2 < ecutoff) ++count;
  }
  say("NGM MAX:", count, ngm);
  if (basis.extent(2) < numpw) errore("o_basis_write", "fewer basis vectors than numw_prod", 1);
  const int words = basis_record_words();
  // Record lengths are counted in doubles, and a complex coefficient takes two.
  farray<cplx, 1> record(words / 2);
  // Rewritten from the start: records of an earlier, larger basis must not survive.
  std::error_code ec;
  // The error-code form does not throw, so a first run without an old file goes on.
  std::filesystem::remove(basis_file_name(), ec);
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "wiwjwfc_red", words, exists);
  // Entry j of a record is the j-th G vector of the density ordering; the coefficient of the
  // wave plane wave ig goes to the entry of igk(ig), one grid's positions for both ends.
  for (int i = 1; i <= numpw; ++i) {
    // Cleared for each vector, because entries without a matching wave plane wave are not assigned
    // and must read back as zero.
    record.fill(cplx{});
    for (int ig = 1; ig <= npw; ++ig)
      if (const int j = record_entry(ig)) record(j) = basis(ig, i);
    if (gvect::first_nonzero_g == 2) record(1) = cplx{};
    io_files::davcio(record, words, unit, i, 1);
  }
  if (l_pbc) {
    // The increased numpw is both the new count and the number of the extra record. G = 0 counts
    // once in the norm, so a coefficient of 1 is a unit vector; processes without G = 0 write a
    // record of zeros.
    ++numpw;
    record.fill(cplx{});
    if (gvect::first_nonzero_g == 2 && max_ngm > 0) record(1) = cplx(1.0, 0.0);
    io_files::davcio(record, words, unit, numpw, 1);
  }
  file_units::close(unit);
}

// The floor of one coefficient gives a process without G vectors a valid, non-zero record length.
// Writer and reader both take the length from here, so records line up.
int basis_record_words() { return 2 * std::max(max_ngm, 1); }

// The caller owns the returned unit and must close it.
int open_basis_file() {
  // Opened as every direct-access file is: a missing file is created empty, and the first read
  // of a record then stops with davcio's read error.
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "wiwjwfc_red", basis_record_words(), exists);
  return unit;
}

// The last argument of davcio sets the direction: -1 reads, while the writer passes 1.
void read_basis_record(int unit, int i, fview<cplx, 1> record) {
  io_files::davcio(record, basis_record_words(), unit, i, -1);
}

// Plane waves outside the first max_ngm density vectors have no entry in the record and are set to
// zero.
void basis_record_to_wave(fview<const cplx, 1> record, fview<cplx, 1> x) {
  for (int ig = 1; ig <= kb::npw; ++ig) {
    const int j = record_entry(ig);
    x(ig) = j ? record(j) : cplx{};
  }
}

// Reads the files of all processes on one process. total_words is the record length summed over
// them. With 10 words (80 bytes) and files of 144 and 96 bytes, 240 / 80 gives 3 records; the
// first file then holds 144 / 48 = 3 coefficients per record and the second 2.
basis_files read_basis_files(const std::vector<std::string>& paths, long total_words) {
  constexpr const char* routine = "read_basis_files";
  if (total_words < 2 || total_words % 2) errore(routine, "the record words must be even", 1);
  std::vector<long> sizes;
  long total = 0;
  for (const std::string& path : paths) {
    // Opened at the end, so tellg gives the file size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) errore(routine, "cannot open \"" + path + "\"", 1);
    sizes.push_back(static_cast<long>(in.tellg()));
    total += sizes.back();
  }
  const long bytes = 8L * total_words;
  if (total % bytes)
    errore(
        routine,
        "the files do not hold whole records of " + std::to_string(total_words) + " words together",
        1);
  basis_files out;
  out.count = static_cast<int>(total / bytes);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    // Without records the divisions below would be by zero. An empty entry is still added, so
    // records[p] keeps matching paths[p].
    if (out.count == 0) {
      out.records.emplace_back();
      continue;
    }
    if (sizes[p] % (16L * out.count))
      errore(routine,
             "\"" + paths[p] + "\" does not hold " + std::to_string(out.count) +
                 " records of equal length",
             1);
    // Each file can have its own record length, since processes hold different numbers of G
    // vectors; a complex coefficient takes 16 bytes.
    const long m = sizes[p] / (16L * out.count);
    std::ifstream in(paths[p], std::ios::binary);
    std::vector<std::vector<cplx>> recs(out.count, std::vector<cplx>(m));
    for (auto& r : recs)
      if (!in.read(reinterpret_cast<char*>(r.data()), 16L * m))
        errore(routine, "cannot read \"" + paths[p] + "\"", 1);
    out.records.push_back(std::move(recs));
  }
  return out;
}

}  // namespace sorvane::wannier_gw
