/*
 * Builds the valence and conduction records from the wavefunction file and turns them into real
 * functions on the reduced grid. The make_ functions borrow the global evc through evc_buffer,
 * read one record per spin channel into it and copy out the wanted bands with their energies from
 * the band set. The wfng_to_wfnr functions then pass those coefficients through run_to_grid and
 * columns_to_real. The plane-wave count is taken from kpoint_basis, so that module must describe
 * the current set before a record is built.
 */
#include "gw/excitor/bse_states.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_grid_columns.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::bse {

namespace {

namespace kb = kpoint_basis;
namespace bs = band_set;

// evc (npwx, nbnd) for one build; it must be free on entry, and is released at the end.
struct evc_buffer {
  // Ties the global evc to a scope: the constructor refuses an array that is in use, since
  // allocating over it would lose its contents, and the destructor releases it when the builder
  // returns.
  explicit evc_buffer(const char* routine) {
    auto& evc = wavefunctions_module::evc;
    if (evc.allocated())
      errore(routine, "Attempting to allocate already allocated variable 'evc'", 1);
    try {
      evc = farray<cplx, 2>(std::max(kb::npwx, 1), std::max(bs::nbnd, 1));
    } catch (const std::bad_alloc&) {
      allocation_failed();
    }
  }
  ~evc_buffer() { wavefunctions_module::evc.deallocate(); }
  void read(int record) {
    io_files::davcio(wavefunctions_module::evc, static_cast<int>(2 * pp_wfc::wfc_record_length),
                     pp_wfc::iunwfc, record, -1);
  }
};

// x rounded to single precision, out of line so that no vectorization drops the rounding.
[[gnu::noinline]] double single(double x) { return static_cast<float>(x); }

// Both bounds are inclusive, so lo = 0 lets a channel be empty.
void check_count(const char* routine, int s, int n, int lo, int hi) {
  if (n < lo || n > hi)
    errore(routine,
           "num_nbndv(" + std::to_string(s) + ") = " + std::to_string(n) + " must lie in " +
               std::to_string(lo) + ".." + std::to_string(hi) + " for the " +
               std::to_string(bs::nbnd) + " bands of the run",
           1);
}

}  // namespace

// With n_val = {4, 3} two channels give 4; with one channel the second entry is ignored.
int nvmax_of(int nspin, const int n_val[2]) {
  return nspin == 1 ? n_val[0] : std::max(n_val[0], n_val[1]);
}

// Only the arrays are released here and in the functions below; the counts keep their old values
// until a builder sets them.
void initialize_v_state(v_state& v) {
  v.e.deallocate();
  v.pw_coeffs.deallocate();
}
void initialize_c_state(c_state& c) {
  c.e.deallocate();
  c.pw_coeffs.deallocate();
}
void initialize_v_state_r(v_state_r& v) { v.val_r.deallocate(); }
void initialize_c_state_r(c_state_r& c) { c.cond_r.deallocate(); }
void free_v_state(v_state& v) {
  v.pw_coeffs.deallocate();
  v.e.deallocate();
}
void free_c_state(c_state& c) {
  c.pw_coeffs.deallocate();
  c.e.deallocate();
}
void free_v_state_r(v_state_r& v) { v.val_r.deallocate(); }
void free_c_state_r(c_state_r& c) { c.cond_r.deallocate(); }

// Both entries of n_val are copied even with one spin channel, so the caller must pass two.
void make_v_state(const int n_val[2], v_state& v) {
  constexpr const char* routine = "make_v_state";
  start_clock(routine);
  v.nspin = spin_layout::nspin;
  v.n_val[0] = n_val[0];
  v.n_val[1] = n_val[1];
  // The second channel may hold no valence state.
  for (int s = 1; s <= v.nspin; ++s)
    check_count(routine, s, n_val[s - 1], s == 1 ? 1 : 0, bs::nbnd);
  v.npw = kb::npw;
  v.gstart = gvect::first_nonzero_g;
  const int nvmax = nvmax_of(v.nspin, v.n_val);
  evc_buffer buffer(routine);
  try {
    v.pw_coeffs = farray<cplx, 3>(std::max(v.npw, 1), nvmax, v.nspin);
    v.e = farray<double, 2>(nvmax, v.nspin);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
  // Channels share the width nvmax, so the smaller one leaves unused columns. With n_val = {4, 3},
  // column 4 of channel 2 stays zero, as does its energy.
  v.pw_coeffs.fill(cplx{});
  v.e.fill(0.0);
  const auto& evc = wavefunctions_module::evc;
  for (int s = 1; s <= v.nspin; ++s) {
    buffer.read(s);
    for (int k = 1; k <= n_val[s - 1]; ++k) {
      // evc has npwx rows, of which only the first npw belong to this basis.
      for (int g = 1; g <= v.npw; ++g) v.pw_coeffs(g, k, s) = evc(g, k);
      v.e(k, s) = bs::et(k, s);
    }
  }
  mp::mp_barrier(gw_run::world());
  stop_clock(routine);
}

void make_c_state(const int n_val[2], c_state& c) {
  constexpr const char* routine = "make_c_state";
  start_clock(routine);
  c.nspin = spin_layout::nspin;
  check_count(routine, 1, n_val[0], 1, bs::nbnd);
  c.npw = kb::npw;
  c.gstart = gvect::first_nonzero_g;
  // Fixed by channel 1 and used for every channel. With nbnd = 10 and n_val = {4, 3}, n_cond is 6
  // and channel 2 supplies bands 4..9; the check below therefore limits its count to 4.
  c.n_cond = bs::nbnd - n_val[0];
  // Every channel's conduction bands must lie among the run's bands.
  for (int s = 2; s <= c.nspin; ++s) check_count(routine, s, n_val[s - 1], 0, bs::nbnd - c.n_cond);
  evc_buffer buffer(routine);
  try {
    // An extent of at least one keeps the array allocated when there are no conduction bands.
    c.pw_coeffs = farray<cplx, 2>(std::max(c.npw, 1), std::max(c.n_cond, 1));
    c.e = farray<double, 1>(std::max(c.n_cond, 1));
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
  c.pw_coeffs.fill(cplx{});
  c.e.fill(0.0);
  const auto& evc = wavefunctions_module::evc;
  // Each pass writes the same columns and energies, so the order of the channels decides which one
  // remains.
  for (int s = 1; s <= c.nspin; ++s) {
    buffer.read(s);
    const int first = n_val[s - 1];
    for (int k = 1; k <= c.n_cond; ++k) {
      for (int g = 1; g <= c.npw; ++g) c.pw_coeffs(g, k) = evc(g, first + k);
      c.e(k) = bs::et(first + k, s);
    }
  }
  mp::mp_barrier(gw_run::world());
  stop_clock(routine);
}

void v_wfng_to_wfnr(const v_state& v, fft_custom::fft_cus& fc, v_state_r& v_r) {
  constexpr const char* routine = "v_wfng_to_wfnr";
  start_clock(routine);
  const int nvmax = nvmax_of(v.nspin, v.n_val);
  const int npwt = std::max(fc.npw_custom, 1);
  farray<cplx, 2> t(npwt, std::max(nvmax, 1));
  v_r.nspin = v.nspin;
  v_r.n_val[0] = v.n_val[0];
  v_r.n_val[1] = v.n_val[1];
  v_r.n_r_local = fc.nlocal;
  v_r.val_r = farray<double, 3>(std::max(fc.nlocal, 1), std::max(nvmax, 1), v.nspin);
  v_r.val_r.fill(0.0);
  for (int s = 1; s <= v.nspin; ++s) {
    const int n = v.n_val[s - 1];
    // A view of channel s inside the three-dimensional array, without a copy. Its row extent must
    // match the allocated max(npw, 1), or every column after the first would start at the wrong
    // element.
    const fview<const cplx, 2> col(v.npw > 0 ? &v.pw_coeffs(1, 1, s) : v.pw_coeffs.data(),
                                   fbounds(std::max(v.npw, 1)), fbounds(nvmax));
    // The work array serves every channel, so it is cleared to keep the previous channel's
    // coefficients out.
    t.fill(cplx{});
    run_to_grid(fc, n, col, t.view());
    const fview<double, 2> out(&v_r.val_r(1, 1, s), fbounds(std::max(fc.nlocal, 1)),
                               fbounds(std::max(nvmax, 1)));
    // Only the n occupied columns are written; the others keep the zeros set above.
    columns_to_real(fc, n, t.view(), out);
  }
  stop_clock(routine);
}

void c_wfng_to_wfnr(const c_state& c, fft_custom::fft_cus& fc, c_state_r& c_r) {
  constexpr const char* routine = "c_wfng_to_wfnr";
  start_clock(routine);
  farray<cplx, 2> t(std::max(fc.npw_custom, 1), std::max(c.n_cond, 1));
  t.fill(cplx{});
  c_r.n_cond = c.n_cond;
  c_r.n_r_local = fc.nlocal;
  c_r.cond_r = farray<double, 2>(std::max(fc.nlocal, 1), std::max(c.n_cond, 1));
  c_r.cond_r.fill(0.0);
  // The conduction record has no spin index, so one pass over its n_cond columns is enough.
  run_to_grid(fc, c.n_cond, c.pw_coeffs.view(), t.view());
  columns_to_real(fc, c.n_cond, t.view(), c_r.cond_r.view());
  stop_clock(routine);
}

void c_times_cstate(fview<const double, 1> f, const c_state& c_in, c_state& c_out) {
  for (int i = 1; i <= c_in.n_cond; ++i) {
    const double fi = single(f(i));
    for (int g = 1; g <= c_in.npw; ++g) c_out.pw_coeffs(g, i) *= fi;
  }
}

}  // namespace sorvane::bse
