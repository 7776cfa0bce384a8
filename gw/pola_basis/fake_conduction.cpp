#include "gw/pola_basis/fake_conduction.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/diago_cg.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/kernels/optimal_driver.hpp"
#include "gw/kernels/pola_lanczos.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "structure/cell_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::fake_cond_mod {

namespace {

namespace gv = gamma_vectors;
namespace fq = fft_custom_quasiel;
using wannier_gw::options;

using gw_run::io_node;
using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;
using gw_run::world;

// The thresholded builder prints every trace line, verbose or not, and keeps no clocks.
bool every_trace = false;
struct every_trace_on {
  every_trace_on() { every_trace = true; }
  ~every_trace_on() { every_trace = false; }
};
void clock_on(const char* name) {
  if (!every_trace) start_clock(name);
}
void clock_off(const char* name) {
  if (!every_trace) stop_clock(name);
}

void verbose(const auto&... items) {
  if (options.l_verbose || every_trace) say(items...);
}
// A memory trace line: its label and the kilobytes in use.
void memory(const char* label) {
  if (!options.l_verbose && !every_trace) return;
  int kb = 0;
  memstat(kb);
  say(label, kb);
}
void memory(const char* label, long added_kb) {
  if (!options.l_verbose && !every_trace) return;
  int kb = 0;
  memstat(kb);
  say(label, kb, " new kb = ", added_kb);
}

// The builder that is running, for its fatal stops.
const char* stop_routine = "fake_conduction_wannier";

// A stop every process reaches together: the line, then a plain stop (status 1, no error frame).
[[noreturn]] void collective_stop(const std::string& message, const auto&... items) {
  say(items...);
  plain_stop(stop_routine, message);
}

int raised(int capacity, int needed) {
  const int step = std::max(fcw_capacity_step, 1);
  capacity = std::max(capacity, step);
  while (capacity < needed) capacity += step;
  return capacity;
}

// The custom grid and the two-function transforms of the Gamma-point convention.
struct grid_work {
  fft_custom::fft_cus& fc;
  std::vector<cplx> psic;
  int npwt, gstart_t;
  long nrxxt;
  explicit grid_work(fft_custom::fft_cus& grid)
      : fc(grid),
        psic(fq::work_length(grid)),
        npwt(grid.npw_custom),
        gstart_t(grid.first_nonzero_custom),
        nrxxt(grid.nlocal) {}

  void transform(int sign) {
    fq::cft3t(fc, psic, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t, sign);
  }
  // Real functions of coefficient vectors a and b (b may be null) into ra, rb (rb may be null).
  void to_real(const cplx* a, const cplx* b, double* ra, double* rb) {
    std::fill(psic.begin(), psic.end(), cplx{});
    const cplx im(0.0, 1.0);
    for (int n = 1; n <= npwt; ++n) {
      const cplx x = a[n - 1], y = b ? b[n - 1] : cplx{};
      psic[fc.fftpos_custom(n) - 1] = x + im * y;
      psic[fc.fftpos_custom_minus(n) - 1] = std::conj(x) + im * std::conj(y);
    }
    transform(2);
    for (long r = 0; r < nrxxt; ++r) {
      ra[r] = psic[r].real();
      if (rb) rb[r] = psic[r].imag();
    }
  }
  // Coefficients of the real functions ra, rb (rb may be null) into a, b.
  void to_coefficients(const double* ra, const double* rb, cplx* a, cplx* b) {
    std::fill(psic.begin(), psic.end(), cplx{});
    for (long r = 0; r < nrxxt; ++r) psic[r] = cplx(ra[r], rb ? rb[r] : 0.0);
    transform(-2);
    const cplx two_i(0.0, 2.0);
    for (int n = 1; n <= npwt; ++n) {
      const cplx A = psic[fc.fftpos_custom(n) - 1], B = psic[fc.fftpos_custom_minus(n) - 1];
      if (!rb) {
        a[n - 1] = A;
      } else {
        a[n - 1] = (A + std::conj(B)) / 2.0;
        b[n - 1] = (A - std::conj(B)) / two_i;
      }
    }
  }
};

// Columns between the run's plane waves and the grid's: a copy when the grid holds the run's
// plane waves in the run's order on every process, else each column gathered whole on the root
// and scattered by the other distribution.
bool same_plane_waves(const grid_work& w) {
  const int npw = kpoint_basis::npw;
  bool same = w.npwt == npw;
  for (int g = 1; g <= npw && same; ++g)
    same = w.fc.ig_l2g_custom(g) == gvect::ig_l2g(kpoint_basis::igk(g));
  int flag = same ? 1 : 0;
  mp::mp_min(flag, world());
  return flag == 1;
}
void move_columns(int ncol, const cplx* from, int ldf, cplx* to, int ldt, const grid_work& w,
                  bool to_grid) {
  if (ncol < 1) return;
  const int npw = kpoint_basis::npw;
  const int n_from = to_grid ? npw : w.npwt, n_to = to_grid ? w.npwt : npw;
  if (same_plane_waves(w)) {
    for (int j = 0; j < ncol; ++j)
      std::copy_n(from + static_cast<long>(j) * ldf, n_from, to + static_cast<long>(j) * ldt);
    return;
  }
  std::vector<std::int32_t> run(std::max(npw, 1), 0), grid(std::max(w.npwt, 1), 0);
  for (int g = 1; g <= npw; ++g) run[g - 1] = gvect::ig_l2g(kpoint_basis::igk(g));
  for (int g = 1; g <= w.npwt; ++g) grid[g - 1] = w.fc.ig_l2g_custom(g);
  const auto& m_from = to_grid ? run : grid;
  const auto& m_to = to_grid ? grid : run;
  std::vector<cplx> global(std::max(w.fc.ngm_custom_g, 1));
  const int me = my_rank(), np = n_procs();
  for (int j = 0; j < ncol; ++j) {
    std::fill(global.begin(), global.end(), cplx{});
    std::span<const cplx> in(from + static_cast<long>(j) * ldf, std::max(n_from, 1));
    std::span<cplx> out(to + static_cast<long>(j) * ldt, std::max(n_to, 1));
    mp_wave::mergewf(in, global, n_from, m_from, me, np, 0, world());
    mp_wave::splitwf(out, global, n_to, m_to, me, np, 0, world());
  }
}
void run_to_grid(int ncol, const cplx* from, int ldf, cplx* to, int ldt, const grid_work& w) {
  move_columns(ncol, from, ldf, to, ldt, w, true);
}
void grid_to_run(int ncol, const cplx* from, int ldf, cplx* to, int ldt, const grid_work& w) {
  move_columns(ncol, from, ldf, to, ldt, w, false);
}

// Direct-access files of the builder: one record of `words` 8-byte words per column.
struct direct_file {
  int unit;
  direct_file(const char* ext, int words) : unit(find_free_unit()) {
    bool exists = false;
    io_files::diropn(unit, ext, std::max(words, 1), exists);
  }
  ~direct_file() { file_units::close(unit); }
  void write(const void* data, int words, int rec) {
    io_files::davcio(std::span<std::byte>(static_cast<std::byte*>(const_cast<void*>(data)),
                                          static_cast<std::size_t>(words) * 8),
                     words, unit, rec, 1);
  }
  void read(void* data, int words, int rec) {
    io_files::davcio(
        std::span<std::byte>(static_cast<std::byte*>(data), static_cast<std::size_t>(words) * 8),
        words, unit, rec, -1);
  }
};

void write_text(const std::string& suffix, const std::vector<long>& values) {
  if (!io_node()) return;
  const std::string name = text_file_name(suffix);
  std::ofstream f(name, std::ios::trunc);
  for (long v : values) f << v << '\n';
  f.flush();
  if (!f) errore("fake_conduction_wannier", "cannot write \"" + name + "\"", 1);
}

// The restart files, one code for the plane-wave and the real-space builders: "oap" holds the
// fake states of both spins, the status file is written by the I/O process alone and read by it,
// the restart point broadcast. Nothing records the sizes of the run that wrote them.
int restart_point(int& number, int& capacity) {
  int st[4] = {0, 0, 0, 0};  // present, last, number, capacity
  if (io_node()) {
    int last = 0;
    if (read_restart_status(last, number, capacity))
      st[0] = 1, st[1] = last, st[2] = number, st[3] = capacity;
  }
  MPI_Bcast(st, 4, MPI_INT, 0, world());
  number = st[2];
  capacity = st[3];
  return st[1];
}

void write_status(int last, int number, int capacity) {
  write_text(".restart_fk0_status", {last, number, capacity});
  MPI_Barrier(world());
}

}  // namespace

int n_eig_max_of(int numpw_pw) {
  int n = 300;
  if (numpw_pw > 6019) n = numpw_pw / 20;
  if (numpw_pw < n) n = numpw_pw / 2;
  return n;
}

std::string text_file_name(const std::string& suffix) {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + suffix;
}

bool read_restart_status(int& last, int& number, int& capacity) {
  const std::string name = text_file_name(".restart_fk0_status");
  std::ifstream f(name);
  if (!f) return false;
  if (!(f >> last >> number >> capacity))
    errore("read_restart_status", "cannot read three integers from \"" + name + "\"", 1);
  return true;
}

int read_nfcws() {
  const std::string name = text_file_name(".nfcws");
  std::ifstream f(name);
  int n = 0;
  if (!(f >> n) || n < 0) errore("read_nfcws", "cannot read \"" + name + "\"", 1);
  return n;
}

int read_nfcws_file(const std::string& path) {
  std::ifstream f(path);
  int n = 0;
  if (!(f >> n) || n < 0) errore("read_nfcws_file", "cannot read \"" + path + "\"", 1);
  return n;
}

std::vector<std::vector<cplx>> read_fcw_file(const std::string& path, int count) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) errore("read_fcw_file", "cannot open \"" + path + "\"", 1);
  const long size = static_cast<long>(in.tellg());
  const long bytes = static_cast<long>(sizeof(cplx));
  if (count < 1 || size % (count * bytes))
    errore("read_fcw_file",
           "\"" + path + "\" does not hold " + std::to_string(count) + " records of equal length",
           1);
  const long m = size / (count * bytes);
  in.seekg(0);
  std::vector<std::vector<cplx>> v(count, std::vector<cplx>(m));
  for (auto& r : v) in.read(reinterpret_cast<char*>(r.data()), m * bytes);
  if (!in) errore("read_fcw_file", "cannot read \"" + path + "\"", 1);
  return v;
}

std::vector<double> read_fmat_files(const std::vector<std::string>& paths, int count) {
  const int np = static_cast<int>(paths.size());
  std::vector<double> m(static_cast<std::size_t>(count) * count, 0.0);
  for (int p = 0; p < np; ++p) {
    const wannier_gw::column_block b = wannier_gw::block_of(count, p, np);
    std::ifstream in(paths[p], std::ios::binary | std::ios::ate);
    if (!in) errore("read_fmat_files", "cannot open \"" + paths[p] + "\"", 1);
    const long size = static_cast<long>(in.tellg());
    if (size < 8L * count * std::max(b.nsize, 0))
      errore("read_fmat_files", "\"" + paths[p] + "\" is short", 1);
    in.seekg(0);
    if (b.nsize > 0)
      in.read(reinterpret_cast<char*>(m.data() + static_cast<std::size_t>(b.nbegin - 1) * count),
              8L * count * b.nsize);
  }
  return m;
}

farray<cplx, 2> read_fcw(int count, int npw) {
  farray<cplx, 2> v(std::max(npw, 1), std::max(count, 1));
  v.fill(cplx{});
  direct_file f("fcw", 2 * npw);
  for (int k = 1; k <= count && npw > 0; ++k) f.read(&v(1, k), 2 * npw, k);
  return v;
}

farray<double, 2> read_fmat(int number, int nproc, int rank) {
  const wannier_gw::column_block b = wannier_gw::block_of(number, rank, nproc);
  farray<double, 2> m(std::max(number, 1), std::max(b.nsize, 1));
  m.fill(0.0);
  direct_file f("fmat", number);
  for (int k = 1; k <= b.nsize; ++k) f.read(&m(1, k), number, k);
  return m;
}

void free_fake_conduction() {
  fcw_state.deallocate();
  fcw_mat.deallocate();
}

namespace {

// What the three builders share up to the orthonormalized fake conduction states on the custom
// plane waves: the grid, the sizes, the fake states and, for the two builders that keep one, the
// restart point. grid_work refers to fc, so the record stays where it is made.
struct fake_setup {
  fft_custom::fft_cus fc;
  std::unique_ptr<grid_work> w;
  int npwt = 0, gstart_t = 0;
  long nrxxt = 0;
  int numpw_pw = 0, numpw[2] = {0, 0}, numpw_max = 0, nbndv_max = 0, ld = 1, ldt = 1;
  farray<cplx, 3> state_fc_t;  // (ldt, numpw_max, nspin)
  int last_done = 0, restart_number = 0, restart_capacity = 0;
};

// The grid, g2kin, the fake conduction states (plane waves projected, explicit states appended,
// orthonormalized) moved to the custom plane waves; with a restart point of the status file the
// orthonormalized states of both spins come from "oap" instead. `kind` tells the builders'
// restart files apart: 1 plane waves, 2 real space; 0 the thresholded builder, which has one spin
// channel and no restart files.
void prepare_fake_states(fake_setup& f, int kind, double cutoff,
                         fview<const cplx, 3> valence_states, bool l_frac,
                         fview<const cplx, 3> ks_states, bool l_cond) {
  const MPI_Comm comm = world();
  const int nproc = n_procs(), rank = my_rank();
  const bool restartable = kind != 0;
  const int nspin = restartable ? spin_layout::nspin : 1, npw = kpoint_basis::npw;
  const int gstart = gvect::first_nonzero_g;
  auto nbndv = [&](int is) { return options.num_nbndv(is); };

  // Set-up: the custom grid, the kinetic energies and the sizes.
  say("Call initialize_fft_custom");
  memory("memory0");
  fft_custom::fft_cus& fc = f.fc;
  fc.ecut_custom = gvecw::ecutwfc;
  fc.dual_custom = options.dual_pb;
  fq::initialize_fft_custom(fc);
  memory("memory0.0");
  f.w = std::make_unique<grid_work>(fc);
  grid_work& w = *f.w;
  const int npwt = w.npwt, gstart_t = w.gstart_t;
  const long nrxxt = w.nrxxt;

  int n_pw = 0;
  for (int ig = 1; ig <= npw; ++ig) {
    const int g = kpoint_basis::igk(ig);
    const double g2 = (gvect::g(1, g) * gvect::g(1, g) + gvect::g(2, g) * gvect::g(2, g) +
                       gvect::g(3, g) * gvect::g(3, g)) *
                      cell_base::tpiba2;
    kpoint_basis::g2kin(ig) = g2;
    if (g2 <= cutoff) ++n_pw;
  }
  mp::mp_sum(n_pw, comm);
  const int numpw_pw = 2 * (n_pw - 1) + 1;
  int numpw[2];
  for (int is = 1; is <= 2; ++is) {
    numpw[is - 1] = numpw_pw;
    if (l_frac) numpw[is - 1] += options.num_nbndv(is) - options.num_nbndv_min(is);
    if (l_cond) numpw[is - 1] += options.num_nbnds - options.num_nbndv(is);
  }
  const int numpw_max = std::max(numpw[0], numpw[1]);
  const int nbndv_max = nspin == 1 ? nbndv(1) : std::max(nbndv(1), nbndv(2));
  const int ld = std::max(npw, 1), ldt = std::max(npwt, 1);

  farray<cplx, 3> state_fc(ld, std::max(numpw_max, 1), nspin);
  state_fc.fill(cplx{});
  say(restartable ? "Number of projected orthonormalized plane waves:"
                  : "Number of fake conduction states:",
      numpw_pw);
  if (restartable)
    memory("memory0.1", (static_cast<long>(ld) * std::max(numpw_max, 1) * nspin) / 64);
  else  // state_fc, the global vector of the reordering and an index of the custom plane waves
    memory("memory0.1",
           (16 * (static_cast<long>(npw) * numpw_pw + fc.ngm_custom_g) + 4L * npwt) / 1024);

  // Plane-wave fake states of spin 1, process after process with one running counter.
  const double s = 0.7071067690849304;
  int counter = 0;
  for (int p = 0; p < nproc; ++p) {
    if (p == rank) {
      for (int ig = gstart; ig <= npw; ++ig) {
        if (kpoint_basis::g2kin(ig) > cutoff) continue;
        if (counter + 2 <= numpw_max) {
          state_fc(ig, counter + 1, 1) = cplx(s, 0.0);
          state_fc(ig, counter + 2, 1) = cplx(0.0, s);
        }
        counter += 2;
      }
      if (gstart == 2) {
        if (counter + 1 <= numpw_max) state_fc(1, counter + 1, 1) = cplx(1.0, 0.0);
        ++counter;
      }
    }
    int c = p == rank ? counter : 0;
    mp::mp_sum(c, comm);
    counter = c;
  }
  if (counter != numpw_pw || numpw_pw < 1)
    collective_stop("ERROR FAKE CONDUCTION " + std::to_string(counter), "ERROR FAKE CONDUCTION",
                    counter);
  verbose("FAKE1");
  if (nspin == 2)
    for (int ii = 1; ii <= numpw_pw; ++ii)
      for (int ig = 1; ig <= npw; ++ig) state_fc(ig, ii, 2) = state_fc(ig, ii, 1);

  // Projection, then the explicit states.
  using wavefunctions_module::evc;
  auto set_valence = [&](int is) {
    for (int b = 1; b <= nbndv(is); ++b)
      for (int ig = 1; ig <= npw; ++ig) evc(ig, b) = valence_states(ig, b, is);
  };
  for (int is = 1; is <= nspin; ++is)
    for (int ii = 1; ii <= numpw_pw; ++ii) {
      set_valence(is);
      wannier_gw::pc_operator(fview<cplx, 1>(&state_fc(1, ii, is), fbounds(ld)), is, l_cond);
    }
  for (int is = 1; is <= nspin; ++is) {
    int col = numpw_pw;
    auto take = [&](int b) {
      ++col;
      for (int ig = 1; ig <= npw; ++ig) state_fc(ig, col, is) = ks_states(ig, b, is);
    };
    if (l_frac)
      for (int b = options.num_nbndv_min(is) + 1; b <= nbndv(is); ++b) take(b);
    if (l_cond)
      for (int b = nbndv(is) + 1; b <= options.num_nbnds; ++b) take(b);
  }
  verbose("CASE ORTHONORMALIZATION ONLY");

  // Orthonormalization, or the basis of an interrupted run.
  if (restartable) f.last_done = restart_point(f.restart_number, f.restart_capacity);
  const int last_done = f.last_done;
  f.state_fc_t = farray<cplx, 3>(ldt, std::max(numpw_max, 1), nspin);
  farray<cplx, 3>& state_fc_t = f.state_fc_t;
  state_fc_t.fill(cplx{});
  if (last_done <= 0) {
    if (restartable) verbose("Call optimal driver");
    // Only the real-space builder times these steps (its moves only when they redistribute).
    const bool timed = kind == 2, merged = timed && options.dual_pb != 4.0;
    if (timed) clock_on("fc_optimal");
    for (int is = 1; is <= nspin; ++is) {
      wannier_gw::optimal_options opt;
      opt.zero_threshold = true;
      opt.basis_algorithm = 0;
      int out = 0, info = 0;
      wannier_gw::optimal_driver(numpw[is - 1], state_fc.column(is), ld, opt, out, info);
    }
    if (timed) clock_off("fc_optimal");
    if (kind != 2) memory("memory0.3");
    if (merged) clock_on("fc_merge");
    for (int is = 1; is <= nspin; ++is)
      run_to_grid(numpw[is - 1], &state_fc(1, 1, is), ld, &state_fc_t(1, 1, is), ldt, w);
    if (merged) clock_off("fc_merge");
    if (restartable) {
      direct_file oap("oap", 2 * npwt);
      int rec = 0;
      for (int is = 1; is <= nspin; ++is)
        for (int ii = 1; ii <= numpw[is - 1]; ++ii)
          if (npwt > 0) oap.write(&state_fc_t(1, ii, is), 2 * npwt, ++rec);
    }
  } else {
    if (kind != 2) memory("memory0.3");
    verbose("Read OAP from disk");
    direct_file oap("oap", 2 * npwt);
    int rec = 0;
    for (int is = 1; is <= nspin; ++is)
      for (int ii = 1; ii <= numpw[is - 1]; ++ii)
        if (npwt > 0) oap.read(&state_fc_t(1, ii, is), 2 * npwt, ++rec);
  }
  f.npwt = npwt;
  f.gstart_t = gstart_t;
  f.nrxxt = nrxxt;
  f.numpw_pw = numpw_pw;
  f.numpw[0] = numpw[0];
  f.numpw[1] = numpw[1];
  f.numpw_max = numpw_max;
  f.nbndv_max = nbndv_max;
  f.ld = ld;
  f.ldt = ldt;
}

// The weight of the products of fake state ii with valence state iv of spin is in the product
// matrix: 1, or with fractional occupations |wg(iv)| for a plane-wave fake state and
// |wg(j) - wg(iv)| for the explicit state j, halved with one spin channel.
double product_weight(bool l_frac, int ii, int iv, int is, int numpw_pw) {
  if (!l_frac) return 1.0;
  double wt = 0.0;
  if (ii <= numpw_pw) {
    wt = std::abs(band_set::wg(iv, is));
  } else {
    const int j = options.num_nbndv_min(is) + ii - numpw_pw;
    wt = std::abs(band_set::wg(j, is) - band_set::wg(iv, is));
  }
  if (spin_layout::nspin == 1) wt *= 0.5;
  return wt;
}

// The start of every builder: nothing of an earlier build is held; routine names its stops.
void enter_builder(const char* routine) {
  if (fcw_state.allocated() || fcw_mat.allocated())
    errore(routine, "fcw_state or fcw_mat allocated on entry", 1);
  stop_routine = routine;
}

// Columns 1..count of c (custom plane waves, leading dimension ldc) as real functions on the
// custom grid in r (leading dimension ldr), two per transform.
void states_to_real(grid_work& w, int count, const cplx* c, long ldc, double* r, long ldr) {
  for (int ii = 1; ii <= count; ii += 2) {
    const bool pair = ii < count;
    const long k = ii - 1;
    w.to_real(c + k * ldc, pair ? c + (k + 1) * ldc : nullptr, r + k * ldr,
              pair ? r + (k + 1) * ldr : nullptr);
  }
}

// The valence states of each spin on the custom plane waves, (ldt, nbndv_max, nspin).
farray<cplx, 3> valence_on_grid(const fake_setup& f, fview<const cplx, 3> valence_states,
                                int nspin) {
  farray<cplx, 3> evc_t(f.ldt, std::max(f.nbndv_max, 1), nspin);
  evc_t.fill(cplx{});
  for (int is = 1; is <= nspin; ++is)
    run_to_grid(options.num_nbndv(is), &valence_states(1, 1, is),
                static_cast<int>(valence_states.extent(1)), &evc_t(1, 1, is), f.ldt, *f.w);
  return evc_t;
}

// The products of fake state ii of spin is with the nv valence states, their overlaps in tmp
// (fcw_number x nv), scaled by the square roots of their weights with fractional occupations.
void weigh_products(std::vector<double>& tmp, bool l_frac, int ii, int nv, int is, int numpw_pw) {
  if (!l_frac) return;
  for (int iv = 1; iv <= nv; ++iv) {
    const double fw = std::sqrt(product_weight(true, ii, iv, is, numpw_pw));
    for (int k = 0; k < fcw_number; ++k)
      tmp[static_cast<std::size_t>(iv - 1) * fcw_number + k] *= fw;
  }
}

// The product matrix started: the fcw states spread over the processes (fewer states than
// processes is a stop), fcw_mat zero on the columns of this process's block.
wannier_gw::column_block start_fcw_mat() {
  if (fcw_number < n_procs()) collective_stop("too many processors", "too many processors");
  const wannier_gw::column_block blk = wannier_gw::block_of(fcw_number, my_rank(), n_procs());
  fcw_mat = farray<double, 2>(fcw_number, std::max(blk.l_blk, 1));
  fcw_mat.fill(0.0);
  return blk;
}

// fcw_mat += t t^T on the columns of this process's block, t the overlaps (fcw_number x nb).
void add_to_fcw_mat(const double* t, int nb, const wannier_gw::column_block& blk) {
  if (blk.nsize > 0)
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, fcw_number, blk.nsize, nb, 1.0, t,
                fcw_number, t + (blk.nbegin - 1), fcw_number, 1.0, fcw_mat.data(), fcw_number);
}

// The fcw states fcw_out on the run's plane waves, and the product matrix, to the files "fcw",
// ".nfcws" and "fmat"; the custom grid released.
void write_fcw_files(fake_setup& f, const farray<cplx, 2>& fcw_out,
                     const wannier_gw::column_block& blk) {
  const int npw = kpoint_basis::npw;
  memory("memory11");
  {
    direct_file out("fcw", 2 * npw);
    for (int k = 1; k <= fcw_number; ++k)
      if (npw > 0) out.write(&fcw_out(1, k), 2 * npw, k);
  }
  write_text(".nfcws", {fcw_number});
  {
    direct_file out("fmat", fcw_number);
    for (int k = 1; k <= blk.nsize; ++k) out.write(&fcw_mat(1, k), fcw_number, k);
  }
  verbose("Call deallocate_fft_custom");
  fq::deallocate_fft_custom(f.fc);
}

// The last status, "finished", and the trace of the memory the results hold.
void close_builder(int fcw_capacity) {
  write_status(-1, fcw_number, fcw_capacity);
  memory("memory12");
  verbose("memory fcw_state = ", static_cast<long>(fcw_state.size()) / 64, " kb");
  verbose("memory fcw_mat   = ", static_cast<long>(fcw_mat.size()) * 8 / 1024, " kb");
}

// The end of the real-space builders: the fcw states, real functions on the custom grid, to the
// custom plane waves two per transform (G = 0 cleared) and to the run's plane waves, the files
// "fcw", ".nfcws" and "fmat", and the grid released. The thresholded builder traces the memory
// once its states are back in plane waves.
void finish_real_space(fake_setup& f, farray<double, 2>& fcw_state_r,
                       const wannier_gw::column_block& blk, int ld, int ldt,
                       bool thresholded = false) {
  grid_work& w = *f.w;
  fcw_state = farray<cplx, 2>(ldt, std::max(fcw_number, 1));
  fcw_state.fill(cplx{});
  for (int k = 1; k <= fcw_number; k += 2) {
    const bool pair = k < fcw_number;
    w.to_coefficients(&fcw_state_r(1, k), pair ? &fcw_state_r(1, k + 1) : nullptr, &fcw_state(1, k),
                      pair ? &fcw_state(1, k + 1) : nullptr);
    if (f.gstart_t == 2) {
      fcw_state(1, k) = cplx{};
      if (pair) fcw_state(1, k + 1) = cplx{};
    }
  }
  if (thresholded) {
    MPI_Barrier(world());
    memory("memory9");
  }
  fcw_state_r.deallocate();

  farray<cplx, 2> fcw_out(ld, std::max(fcw_number, 1));
  fcw_out.fill(cplx{});
  const bool merged = options.dual_pb != 4.0;
  if (merged) clock_on("fc_merge");
  grid_to_run(fcw_number, fcw_state.data(), ldt, fcw_out.data(), ld, w);
  if (merged) clock_off("fc_merge");
  write_fcw_files(f, fcw_out, blk);
  // ".nfcws" is complete before any process goes on to read it.
  MPI_Barrier(world());
}

}  // namespace

void fake_conduction_wannier(double cutoff, double s_cutoff, fview<const cplx, 3> valence_states,
                             bool l_frac, fview<const cplx, 3> ks_states, bool l_cond) {
  enter_builder("fake_conduction_wannier");
  const MPI_Comm comm = world();
  const int nproc = n_procs(), rank = my_rank();
  const int nspin = spin_layout::nspin;
  auto nbndv = [&](int is) { return options.num_nbndv(is); };

  fake_setup f;
  prepare_fake_states(f, 1, cutoff, valence_states, l_frac, ks_states, l_cond);
  fft_custom::fft_cus& fc = f.fc;
  grid_work& w = *f.w;
  const int npwt = f.npwt, gstart_t = f.gstart_t;
  const long nrxxt = f.nrxxt;
  const int numpw_pw = f.numpw_pw, numpw_max = f.numpw_max, nbndv_max = f.nbndv_max;
  const int* numpw = f.numpw;
  const int ld = f.ld, ldt = f.ldt;
  farray<cplx, 3>& state_fc_t = f.state_fc_t;
  const int last_done = f.last_done, restart_number = f.restart_number,
            restart_capacity = f.restart_capacity;
  int fcw_capacity = raised(0, 0);

  const long nrx = std::max<long>(nrxxt, 1);
  const bool iter = options.l_iter_algorithm;
  farray<double, 3> state_real;
  if (iter) {
    state_real = farray<double, 3>(nrx, std::max(numpw_max, 1), nspin);
    for (int is = 1; is <= nspin; ++is)
      states_to_real(w, numpw[is - 1], &state_fc_t(1, 1, is), ldt, &state_real(1, 1, is), nrx);
    memory("memory0.4", nrx * std::max(numpw_max, 1) * nspin / 128);
  }

  // The valence states on the custom plane waves.
  const farray<cplx, 3> evc_t = valence_on_grid(f, valence_states, nspin);
  memory("memory0.5", static_cast<long>(ldt) * std::max(nbndv_max, 1) * nspin / 64);

  // Restart point.
  const int iv_start = last_done > 0 ? last_done + 1 : 1;
  farray<cplx, 2> fcw_old;
  fcw_number = 0;
  if (iv_start > 1) {
    fcw_number = restart_number;
    fcw_capacity = raised(restart_capacity, fcw_number);
    fcw_state = farray<cplx, 2>(ldt, fcw_capacity);
    fcw_state.fill(cplx{});
    direct_file fsr("fsr", 2 * npwt);
    for (int k = 1; k <= fcw_number; ++k)
      if (npwt > 0) fsr.read(&fcw_state(1, k), 2 * npwt, k);
  }

  std::vector<double> valence_r(nrx), pair_a(nrx), pair_b(nrx);
  const int prod_cols = std::max(nspin * numpw_max, 1);
  farray<cplx, 2> state_g(ldt, prod_cols);
  const int n_eig_max = n_eig_max_of(numpw_pw);
  // Rows of the projection work matrix: grown with the fcw states, announced when regrown.
  int mat2_capacity = iv_start > 1 ? fcw_capacity : raised(0, 0);

  for (int iv = iv_start; iv <= nbndv_max; ++iv) {
    MPI_Barrier(comm);
    say("FK state:", iv, nrxxt, npwt, numpw_pw);
    memory("memory1");
    MPI_Barrier(comm);
    memory("memory2", (2 * static_cast<long>(state_g.size()) + 3 * nrxxt) / 128);
    int n_prod = 0;
    state_g.fill(cplx{});
    for (int is = 1; is <= nspin; ++is) {
      if (nbndv(is) < iv) continue;
      std::fill(w.psic.begin(), w.psic.end(), cplx{});
      for (int n = 1; n <= npwt; ++n) {
        w.psic[fc.fftpos_custom(n) - 1] = evc_t(n, iv, is);
        w.psic[fc.fftpos_custom_minus(n) - 1] = std::conj(evc_t(n, iv, is));
      }
      MPI_Barrier(comm);
      memory("memory3");
      w.transform(2);
      MPI_Barrier(comm);
      memory("memory4");
      for (long r = 0; r < nrxxt; ++r) valence_r[r] = w.psic[r].real();
      if (gstart_t == 2) verbose("FAKE modulus valence", iv, evc_t(1, iv, is));
      verbose("Start FFTs part");
      for (int ii = 1; ii <= numpw[is - 1]; ii += 2) {
        const bool pair = ii < numpw[is - 1];
        if (iter) {
          std::copy_n(&state_real(1, ii, is), nrxxt, pair_a.data());
          if (pair) std::copy_n(&state_real(1, ii + 1, is), nrxxt, pair_b.data());
        } else {
          w.to_real(&state_fc_t(1, ii, is), pair ? &state_fc_t(1, ii + 1, is) : nullptr,
                    pair_a.data(), pair ? pair_b.data() : nullptr);
        }
        for (long r = 0; r < nrxxt; ++r) {
          pair_a[r] *= valence_r[r];
          pair_b[r] = pair ? pair_b[r] * valence_r[r] : 0.0;
        }
        w.to_coefficients(pair_a.data(), pair ? pair_b.data() : nullptr, &state_g(1, n_prod + ii),
                          pair ? &state_g(1, n_prod + ii + 1) : nullptr);
        if (gstart_t == 2) {
          state_g(1, n_prod + ii) = cplx{};
          if (pair) state_g(1, n_prod + ii + 1) = cplx{};
        }
      }
      n_prod += numpw[is - 1];
    }
    verbose("End FFTs part");
    MPI_Barrier(comm);
    memory("memory5");
    verbose("Start Projection part");

    // Projection on the fcw states so far.
    if (iv == 2 || (iv == iv_start && iv > 1)) {
      mat2_capacity = raised(mat2_capacity, fcw_number);
    } else if (iv > 2 && mat2_capacity < fcw_number) {
      mat2_capacity = raised(mat2_capacity, fcw_number);
      verbose("Updated dimension of tmp_mat2", mat2_capacity);
    }
    if (fcw_number > 0 && n_prod > 0) {
      std::vector<double> tmp2(static_cast<std::size_t>(fcw_number) * n_prod, 0.0);
      if (npwt > 0)
        gv::local_overlaps(npwt, fcw_number, n_prod, fcw_state.data(), ldt, state_g.data(), ldt,
                           gstart_t, tmp2.data(), fcw_number);
      mp::mp_sum(tmp2, comm);
      if (npwt > 0)
        gv::subtract_combination(npwt, fcw_number, n_prod, fcw_state.data(), ldt, tmp2.data(),
                                 fcw_number, state_g.data(), ldt);
    }
    memory("memory6");
    verbose("End Projection part");
    verbose("FK2");

    int n_new = 0;
    farray<cplx, 2> fresh;  // the new states of this valence state
    long released_kb = 0;   // omat, eig and omat2, freed at the end of this valence state
    if (!iter) {
      // The largest eigenvectors of the overlap of the projected products.
      const wannier_gw::column_block b = wannier_gw::block_of(n_prod, rank, nproc);
      farray<double, 2> omat(std::max(n_prod, 1), std::max(b.nsize, 1));
      omat.fill(0.0);
      // No more eigenvectors than the products give; none at all when n_eig_max is 0.
      const int max_state = std::min(n_eig_max, n_prod);
      farray<double, 2> omat2(std::max(n_prod, 1), std::max(max_state, 1));
      memory("memory6.1", static_cast<long>(omat.size() + omat2.size()) / 128);
      const int c = (n_prod + nproc - 1) / nproc;
      std::vector<double> tmp(static_cast<std::size_t>(std::max(n_prod, 1)) * std::max(c, 1));
      for (int p = 0; p < nproc; ++p) {
        const int j1 = p * c + 1, j2 = std::min(j1 + c - 1, n_prod);
        if (j2 < j1) continue;
        const int nc = j2 - j1 + 1;
        std::fill(tmp.begin(), tmp.end(), 0.0);
        if (npwt > 0)
          gv::local_overlaps(npwt, n_prod, nc, state_g.data(), ldt, &state_g(1, j1), ldt, gstart_t,
                             tmp.data(), n_prod);
        mp::mp_sum(std::span<double>(tmp.data(), static_cast<std::size_t>(n_prod) * nc), comm);
        if (p == rank)
          for (int j = 0; j < nc; ++j)
            std::copy_n(tmp.data() + static_cast<long>(j) * n_prod, n_prod, &omat(1, j + 1));
      }
      std::vector<double>().swap(tmp);
      memory("memory6.2");
      farray<double, 1> eig(std::max(n_prod, 1));
      eig.fill(0.0);
      omat2.fill(0.0);
      // The solver's threshold on the change of an eigenvalue, kept above the rounding of the
      // eigenvalues themselves: below it a state's iterations run out without converging and the
      // later starting vectors come out dependent on the states found.
      double scale = 0.0;
      for (int k = 1; k <= b.nsize; ++k) scale = std::max(scale, omat(b.nbegin + k - 1, k));
      mp::mp_max(scale, comm);
      const double ethr = std::max(s_cutoff * 1e-6, 1e-13 * scale);
      verbose("Before diago_cg", n_eig_max);
      int found = 0;
      if (max_state > 0)
        wannier_gw::diago_cg(n_prod, omat.view(), 1000, max_state, eig.view(), omat2.view(),
                             s_cutoff, ethr, found, true);
      verbose("After diago_cg");
      memory("memory6.3", static_cast<long>(eig.size()) / 128);
      released_kb = static_cast<long>(omat.size() + eig.size() + omat2.size()) / 128;
      // Every vector the solver delivers becomes a state, the one at which the search stopped
      // below the cut-off included.
      n_new = found;
      if (iv == 1) {
        for (int k = 1; k <= found; ++k) verbose("FK eigen:", eig(k));
        verbose("FK orthonormal states:", n_new, n_prod);
      } else {
        verbose("FK orthonormal states:", n_new);
      }
      fresh = farray<cplx, 2>(ldt, std::max(n_new, 1));
      fresh.fill(cplx{});
      if (n_new > 0 && npwt > 0) {
        for (int k = 1; k <= n_new; ++k) {
          const double f = 1.0 / std::sqrt(std::abs(eig(k)));
          for (int j = 1; j <= n_prod; ++j) omat2(j, k) *= f;
        }
        // fresh = state_g omat2 on the interleaved real view.
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * npwt, n_new, n_prod, 1.0,
                    reinterpret_cast<const double*>(state_g.data()), 2 * ldt, omat2.data(),
                    static_cast<int>(omat2.extent(1)), 0.0, reinterpret_cast<double*>(fresh.data()),
                    2 * ldt);
      }
    } else {
      memory("memory6.6");
      // Incremental Gram-Schmidt; q_1 .. q_m kept in the first columns of state_g.
      int m = 0;
      std::vector<double> cvec(std::max(prod_cols, 1));
      for (int j = 1; j <= n_prod; ++j) {
        double n2 = npwt > 0 ? gv::local_dot(npwt, &state_g(1, j), &state_g(1, j), gstart_t) : 0;
        if (m == 0) {
          mp::mp_sum(n2, comm);
          if (n2 >= s_cutoff && n2 > 0.0) {
            const double f = 1.0 / std::sqrt(n2);
            for (int g = 1; g <= npwt; ++g) state_g(g, 1) = state_g(g, j) * f;
            m = 1;
          }
          continue;
        }
        std::fill(cvec.begin(), cvec.end(), 0.0);
        if (npwt > 0)
          gv::local_overlaps(npwt, m, 1, state_g.data(), ldt, &state_g(1, j), ldt, gstart_t,
                             cvec.data(), m);
        cvec[m] = n2;
        mp::mp_sum(std::span<double>(cvec.data(), m + 1), comm);
        n2 = cvec[m];
        double rho = n2;
        for (int k = 0; k < m; ++k) rho -= cvec[k] * cvec[k];
        // A residual that is rounding noise of its product, or not positive, cannot be
        // normalized: dropped whatever s_cutoff says.
        if (std::abs(rho) < s_cutoff || !(rho > wannier_gw::residual_floor * n2) || !(rho > 0.0))
          continue;
        if (j != m + 1)
          for (int g = 1; g <= npwt; ++g) state_g(g, m + 1) = state_g(g, j);
        if (npwt > 0)
          gv::subtract_combination(npwt, m, 1, state_g.data(), ldt, cvec.data(), m,
                                   &state_g(1, m + 1), ldt);
        ++m;
        double nn = npwt > 0 ? gv::local_dot(npwt, &state_g(1, m), &state_g(1, m), gstart_t) : 0.0;
        mp::mp_sum(nn, comm);
        const double f = 1.0 / std::sqrt(nn);
        for (int g = 1; g <= npwt; ++g) state_g(g, m) *= f;
      }
      n_new = m;
      memory("memory6.7");
      say("FK GS", n_new);
      fresh = farray<cplx, 2>(ldt, std::max(n_new, 1));
      for (int k = 1; k <= n_new; ++k)
        for (int g = 1; g <= ldt; ++g) fresh(g, k) = state_g(g, k);
    }

    // Append: the diagonalization puts the new states first, Gram-Schmidt after the old ones.
    const int old = fcw_number, total = old + n_new;
    const int needed = raised(fcw_capacity, total + (iv == 1 && !iter ? 1 : 0));
    const int first_new = iter ? old + 1 : 1, first_old = iter ? 1 : n_new + 1;
    const bool regrown = !fcw_state.allocated() || needed != fcw_capacity;
    if (!regrown) {
      // Room left: in place (old columns moved up from the last, as the ranges may overlap),
      // without a new array and a copy of every state per valence state.
      if (first_old != 1)
        for (int k = old; k >= 1; --k)
          std::copy_n(&fcw_state(1, k), ldt, &fcw_state(1, first_old + k - 1));
    } else {
      farray<cplx, 2> next(ldt, needed);
      next.fill(cplx{});
      for (int k = 1; k <= old; ++k)
        std::copy_n(&fcw_state(1, k), ldt, &next(1, first_old + k - 1));
      fcw_state = std::move(next);
    }
    for (int k = 1; k <= n_new; ++k)
      std::copy_n(&fresh(1, k), ldt, &fcw_state(1, first_new + k - 1));
    fcw_capacity = needed;
    fcw_number = total;
    const long state_kb = static_cast<long>(fcw_state.size()) / 64;
    if (!iter) {
      if (iv == 1) {
        verbose("FK4");
        memory("memory6.3.0", state_kb);
      } else {
        memory("memory6.3.1", regrown ? state_kb : 0L);
        memory("memory6.3.2");
      }
    }
    if (n_new > 0) {
      direct_file fsr("fsr", 2 * npwt);
      for (int k = 1; k <= n_new; ++k)
        if (npwt > 0) fsr.write(&fresh(1, k), 2 * npwt, old + k);
    }
    if (!iter) {
      memory("memory6.4");
      if (iv < nbndv_max) {
        verbose("FK5");
        memory("memory6.4.1", iv == 1 || regrown ? state_kb : 0L);
      }
      verbose("FK6");
      verbose("FK7");
      if (options.l_verbose) {
        int kb = 0;
        memstat(kb);
        say("memory6.5", kb, " old kb = ", released_kb);
      }
    }
    memory("memory6.8");
    write_status(iv, fcw_number, fcw_capacity);
  }
  state_g.deallocate();
  fcw_old.deallocate();
  verbose("FK8");
  memory("memory7");

  // The product matrix.
  const wannier_gw::column_block blk = start_fcw_mat();
  if (!fcw_state.allocated()) fcw_state = farray<cplx, 2>(ldt, fcw_capacity);
  verbose("FK9");
  farray<double, 2> evc_r(nrx, std::max(nbndv_max, 1));
  memory("memory8");
  std::vector<double> basis_r(nrx);
  farray<cplx, 2> prods(ldt, std::max(nbndv_max, 1));
  std::vector<double> tmp(static_cast<std::size_t>(fcw_number) * std::max(nbndv_max, 1));
  say("Calculate FK matrix");
  const double n_points = static_cast<double>(fc.nr1t) * fc.nr2t * fc.nr3t;
  for (int is = 1; is <= nspin; ++is) {
    const int nv = nbndv(is);
    for (int iv = 1; iv <= nv; ++iv) {
      w.to_real(&evc_t(1, iv, is), nullptr, &evc_r(1, iv), nullptr);
      double sq = 0.0;
      for (long r = 1; r <= nrxxt; ++r) sq += evc_r(r, iv) * evc_r(r, iv);
      mp::mp_sum(sq, comm);
      verbose("Modulus:", nrxxt, static_cast<long>(n_points), sq / n_points);
    }
    MPI_Barrier(comm);
    memory("memory9");
    if (nv < 1) continue;
    for (int ii = 1; ii <= numpw[is - 1]; ++ii) {
      if (iter)
        std::copy_n(&state_real(1, ii, is), nrxxt, basis_r.data());
      else
        w.to_real(&state_fc_t(1, ii, is), nullptr, basis_r.data(), nullptr);
      for (int iv = 1; iv <= nv; iv += 2) {
        const bool pair = iv < nv;
        for (long r = 0; r < nrxxt; ++r) {
          pair_a[r] = basis_r[r] * evc_r(r + 1, iv);
          pair_b[r] = pair ? basis_r[r] * evc_r(r + 1, iv + 1) : 0.0;
        }
        w.to_coefficients(pair_a.data(), pair ? pair_b.data() : nullptr, &prods(1, iv),
                          pair ? &prods(1, iv + 1) : nullptr);
      }
      std::fill(tmp.begin(), tmp.end(), 0.0);
      if (npwt > 0)
        gv::local_overlaps(npwt, fcw_number, nv, fcw_state.data(), ldt, prods.data(), ldt, gstart_t,
                           tmp.data(), fcw_number);
      mp::mp_sum(std::span<double>(tmp.data(), static_cast<std::size_t>(fcw_number) * nv), comm);
      weigh_products(tmp, l_frac, ii, nv, is, numpw_pw);
      memory("memory10");
      verbose("TOTAL NUMBER OF FCW STATES:", fcw_number, ii,
              static_cast<long>(fft_base::dfft_dense.nnr), nrxxt, band_set::wg(1, is));
      MPI_Barrier(comm);
      add_to_fcw_mat(tmp.data(), nv, blk);
    }
  }

  // The result files.
  farray<cplx, 2> fcw_out(ld, fcw_number);
  fcw_out.fill(cplx{});
  grid_to_run(fcw_number, fcw_state.data(), ldt, fcw_out.data(), ld, w);
  write_fcw_files(f, fcw_out, blk);
  close_builder(fcw_capacity);
}

void fake_conduction_real(double cutoff, double s_cutoff, fview<const cplx, 3> valence_states,
                          bool l_frac, fview<const cplx, 3> ks_states, bool l_cond) {
  enter_builder("fake_conduction_real");
  const int nspin = spin_layout::nspin;
  auto nbndv = [&](int is) { return options.num_nbndv(is); };

  fake_setup f;
  prepare_fake_states(f, 2, cutoff, valence_states, l_frac, ks_states, l_cond);
  grid_work& w = *f.w;
  const long nrxxt = f.nrxxt;
  const int numpw_pw = f.numpw_pw, numpw_max = f.numpw_max, nbndv_max = f.nbndv_max;
  const int* numpw = f.numpw;
  const int ldt = f.ldt;
  const long nrx = std::max<long>(nrxxt, 1);
  const int ldr = static_cast<int>(nrx);
  const double n_points = static_cast<double>(f.fc.nr1t) * f.fc.nr2t * f.fc.nr3t;

  // The fake states as real functions, two per transform.
  farray<double, 3> state_real(nrx, std::max(numpw_max, 1), nspin);
  state_real.fill(0.0);
  for (int is = 1; is <= nspin; ++is)
    states_to_real(w, numpw[is - 1], &f.state_fc_t(1, 1, is), ldt, &state_real(1, 1, is), nrx);
  f.state_fc_t.deallocate();
  memory("memory0.4", nrx * std::max(numpw_max, 1) * nspin / 128);

  // The valence states on the custom plane waves (a plain copy when the grids agree).
  const bool merged = options.dual_pb != 4.0;
  if (merged) start_clock("fc_merge");
  const farray<cplx, 3> evc_t = valence_on_grid(f, valence_states, nspin);
  if (merged) stop_clock("fc_merge");
  memory("memory0.5", static_cast<long>(ldt) * std::max(nbndv_max, 1) * nspin / 64);

  // Restart point: the fcw states of the completed valence states from "fsr".
  const int iv_start = f.last_done > 0 ? f.last_done + 1 : 1;
  int fcw_capacity = raised(0, 0);
  fcw_number = 0;
  if (iv_start > 1) {
    fcw_number = f.restart_number;
    fcw_capacity = raised(f.restart_capacity, fcw_number);
  }
  farray<double, 2> fcw_state_r(nrx, fcw_capacity);
  fcw_state_r.fill(0.0);
  if (iv_start > 1 && nrxxt > 0) {
    direct_file fsr("fsr", static_cast<int>(nrxxt));
    for (int k = 1; k <= fcw_number; ++k) fsr.read(&fcw_state_r(1, k), static_cast<int>(nrxxt), k);
  }

  // Sums over the processes of local real-space sums, divided by N.
  auto reduce = [&](double* v, std::size_t n) {
    start_clock("mpsum");
    mp::mp_sum(std::span<double>(v, n), world());
    stop_clock("mpsum");
    for (std::size_t i = 0; i < n; ++i) v[i] /= n_points;
  };
  // c(1 .. ma, 1 .. nb) = a^T b over the local points (a, b of leading dimension ldr).
  auto local_products = [&](int ma, int nb, const double* a, const double* b, double* c, int ldc) {
    start_clock("fc_dgemm");
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, ma, nb, static_cast<int>(nrxxt), 1.0, a,
                ldr, b, ldr, 0.0, c, ldc);
    stop_clock("fc_dgemm");
  };

  std::vector<double> valence_r(nrx);
  const int prod_cols = std::max(nspin * numpw_max, 1);
  farray<double, 2> state_g(nrx, prod_cols);
  // Rows of the projection work matrix: grown with the fcw states, announced when regrown.
  int mat2_capacity = iv_start > 1 ? fcw_capacity : raised(0, 0);

  for (int iv = iv_start; iv <= nbndv_max; ++iv) {
    start_clock("fc_loop");
    say("FK state:", iv, nrxxt, f.npwt, numpw_pw);
    memory("memory1");
    memory("memory2", (2L * static_cast<long>(state_g.size()) + 3 * nrxxt) / 128);
    int n_prod = 0;
    for (int is = 1; is <= nspin; ++is) {
      if (nbndv(is) < iv) continue;
      std::fill(w.psic.begin(), w.psic.end(), cplx{});
      for (int n = 1; n <= f.npwt; ++n) {
        w.psic[f.fc.fftpos_custom(n) - 1] = evc_t(n, iv, is);
        w.psic[f.fc.fftpos_custom_minus(n) - 1] = std::conj(evc_t(n, iv, is));
      }
      memory("memory3");
      w.transform(2);
      memory("memory4");
      for (long r = 0; r < nrxxt; ++r) valence_r[r] = w.psic[r].real();
      if (f.gstart_t == 2) verbose("FAKE modulus valence", iv, evc_t(1, iv, is));
      for (int i = 1; i <= numpw[is - 1]; ++i)
        for (long r = 1; r <= nrxxt; ++r)
          state_g(r, n_prod + i) = valence_r[r - 1] * state_real(r, i, is);
      n_prod += numpw[is - 1];
    }
    memory("memory5");
    verbose("Start Projection part");

    // Projection on the fcw states so far, in one block.
    if (iv > 1 && mat2_capacity < fcw_number) {
      mat2_capacity = raised(mat2_capacity, fcw_number);
      verbose("Updated dimension of tmp_mat2", mat2_capacity);
    }
    if (fcw_number > 0 && n_prod > 0) {
      std::vector<double> tmp2(static_cast<std::size_t>(fcw_number) * n_prod, 0.0);
      local_products(fcw_number, n_prod, fcw_state_r.data(), state_g.data(), tmp2.data(),
                     fcw_number);
      reduce(tmp2.data(), tmp2.size());
      start_clock("fc_dgemm");
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(nrxxt), n_prod,
                  fcw_number, -1.0, fcw_state_r.data(), ldr, tmp2.data(), fcw_number, 1.0,
                  state_g.data(), ldr);
      stop_clock("fc_dgemm");
    }
    memory("memory6");
    verbose("End Projection part");
    verbose("FK2");
    memory("memory6.6");

    // Gram-Schmidt; q_1 .. q_m kept in the first columns of state_g. A residual that is rounding
    // noise of its product, or not positive, is dropped whatever s_cutoff says: it cannot be
    // normalized.
    int m = 0;
    std::vector<double> cvec(static_cast<std::size_t>(prod_cols) + 1, 0.0);
    for (int j = 1; j <= n_prod; ++j) {
      if (m > 0) local_products(m, 1, state_g.data(), &state_g(1, j), cvec.data(), m);
      double n2 = 0.0;
      for (long r = 1; r <= nrxxt; ++r) n2 += state_g(r, j) * state_g(r, j);
      cvec[m] = n2;
      reduce(cvec.data(), m + 1);
      n2 = cvec[m];
      double rho = n2;
      for (int k = 0; k < m; ++k) rho -= cvec[k] * cvec[k];
      if (std::abs(rho) < s_cutoff || !(rho > wannier_gw::residual_floor * n2) || !(rho > 0.0))
        continue;
      if (j != m + 1) std::copy_n(&state_g(1, j), nrx, &state_g(1, m + 1));
      if (m > 0 && nrxxt > 0) {
        start_clock("fc_dgemm");
        cblas_dgemv(CblasColMajor, CblasNoTrans, static_cast<int>(nrxxt), m, -1.0, state_g.data(),
                    ldr, cvec.data(), 1, 1.0, &state_g(1, m + 1), 1);
        stop_clock("fc_dgemm");
      }
      ++m;
      double nn = 0.0;
      for (long r = 1; r <= nrxxt; ++r) nn += state_g(r, m) * state_g(r, m);
      reduce(&nn, 1);
      if (!(nn > 0.0)) {  // cancelled to nothing after all: not a direction
        --m;
        continue;
      }
      const double fn = 1.0 / std::sqrt(nn);
      for (long r = 1; r <= nrxxt; ++r) state_g(r, m) *= fn;
    }
    const int n_new = m;
    memory("memory6.7");
    say("FK GS", n_new);

    // Append, the storage grown in steps when it is full.
    const int total = fcw_number + n_new;
    if (total > fcw_capacity) {
      const int capacity = raised(fcw_capacity, total);
      farray<double, 2> next(nrx, capacity);
      next.fill(0.0);
      for (int k = 1; k <= fcw_number; ++k) std::copy_n(&fcw_state_r(1, k), nrx, &next(1, k));
      fcw_state_r = std::move(next);
      fcw_capacity = capacity;
    }
    for (int k = 1; k <= n_new; ++k)
      std::copy_n(&state_g(1, k), nrx, &fcw_state_r(1, fcw_number + k));
    if (n_new > 0 && nrxxt > 0) {
      direct_file fsr("fsr", static_cast<int>(nrxxt));
      for (int k = 1; k <= n_new; ++k)
        fsr.write(&fcw_state_r(1, fcw_number + k), static_cast<int>(nrxxt), fcw_number + k);
    }
    fcw_number = total;
    memory("memory6.8");
    write_status(iv, fcw_number, fcw_capacity);
    stop_clock("fc_loop");
  }
  verbose("FK8");
  memory("memory7");

  // The product matrix from the real-space products.
  const wannier_gw::column_block blk = start_fcw_mat();
  verbose("FK9");
  farray<double, 2> evc_r(nrx, std::max(nbndv_max, 1));
  evc_r.fill(0.0);
  memory("memory8");
  // The products of one fake state with every valence state: as many columns as valence
  // states, which may outnumber the products of a valence state.
  state_g = farray<double, 2>(nrx, std::max(nbndv_max, 1));
  std::vector<double> tmp(static_cast<std::size_t>(fcw_number) * std::max(nbndv_max, 1));
  say("Calculate FK matrix");
  for (int is = 1; is <= nspin; ++is) {
    const int nv = nbndv(is);
    for (int iv = 1; iv <= nv; ++iv) {
      w.to_real(&evc_t(1, iv, is), nullptr, &evc_r(1, iv), nullptr);
      double sq = 0.0;
      for (long r = 1; r <= nrxxt; ++r) sq += evc_r(r, iv) * evc_r(r, iv);
      reduce(&sq, 1);
      verbose("Modulus:", nrxxt, static_cast<long>(n_points), sq);
    }
    memory("memory9");
    if (nv < 1) continue;
    for (int ii = 1; ii <= numpw[is - 1]; ++ii) {
      for (int iv = 1; iv <= nv; ++iv)
        for (long r = 1; r <= nrxxt; ++r) state_g(r, iv) = evc_r(r, iv) * state_real(r, ii, is);
      local_products(fcw_number, nv, fcw_state_r.data(), state_g.data(), tmp.data(), fcw_number);
      reduce(tmp.data(), static_cast<std::size_t>(fcw_number) * nv);
      weigh_products(tmp, l_frac, ii, nv, is, numpw_pw);
      memory("memory10");
      verbose("TOTAL NUMBER OF FCW STATES:", fcw_number, ii,
              static_cast<long>(fft_base::dfft_dense.nnr), nrxxt, band_set::wg(1, is));
      start_clock("fc_dgemm");
      add_to_fcw_mat(tmp.data(), nv, blk);
      stop_clock("fc_dgemm");
    }
  }
  state_g.deallocate();
  state_real.deallocate();

  finish_real_space(f, fcw_state_r, blk, f.ld, ldt);
  close_builder(fcw_capacity);
}

void fake_conduction_wannier_real(double cutoff, double s_cutoff) {
  enter_builder("fake_conduction_wannier_real");
  const every_trace_on all_lines;
  const MPI_Comm comm = world();
  const int nv = options.num_nbndv(1);
  const double thres = options.wannier_thres;
  // The memory trace lines; last_kb is the value last measured.
  int last_kb = 0;
  auto mem_line = [&](const char* label) {
    memstat(last_kb);
    say(label, last_kb);
  };
  auto mem_line_new = [&](const char* label, long added_kb) {
    memstat(last_kb);
    say(label, last_kb, " new kb = ", added_kb);
  };

  // The valence orbitals are the first num_nbndv(1) columns of evc as the driver left them.
  using wavefunctions_module::evc;
  const fview<const cplx, 3> orbitals(evc.data(), fbounds(evc.extent(1)), fbounds(evc.extent(2)),
                                      fbounds(1));
  fake_setup f;
  prepare_fake_states(f, 0, cutoff, orbitals, false, orbitals, false);
  fft_custom::fft_cus& fc = f.fc;
  grid_work& w = *f.w;
  const int npwt = f.npwt, gstart_t = f.gstart_t;
  const long nrxxt = f.nrxxt;
  const int numpw_pw = f.numpw_pw;
  const int ld = f.ld, ldt = f.ldt;
  const long nrx = std::max<long>(nrxxt, 1);
  const int ldr = static_cast<int>(nrx);
  const double n_points = static_cast<double>(fc.nr1t) * fc.nr2t * fc.nr3t;

  farray<double, 2> state_real(nrx, std::max(numpw_pw, 1));
  state_real.fill(0.0);
  states_to_real(w, numpw_pw, f.state_fc_t.data(), ldt, state_real.data(), nrx);
  f.state_fc_t.deallocate();
  mem_line_new("memory0.4", static_cast<long>(npwt) * numpw_pw / 64);

  farray<cplx, 2> evc_t(ldt, std::max(nv, 1));
  evc_t.fill(cplx{});
  run_to_grid(nv, evc.data(), static_cast<int>(evc.extent(1)), evc_t.data(), ldt, w);
  mem_line_new("memory0.5", static_cast<long>(npwt) * nv / 64);

  int fcw_capacity = raised(0, 0);
  farray<double, 2> fcw_state_r(nrx, fcw_capacity);
  fcw_state_r.fill(0.0);
  std::vector<double> valence_r(nrx), valence_c(nrx);
  std::vector<long> kept_points(nrx);
  fcw_number = 0;

  // Valence orbital iv as a real function on the custom grid, then its kept points: where its
  // square reaches wannier_thres. Returns their number. The first pass traces each stage.
  auto keep_points = [&](int iv, bool trace) {
    std::fill(w.psic.begin(), w.psic.end(), cplx{});
    for (int n = 1; n <= npwt; ++n) {
      w.psic[fc.fftpos_custom(n) - 1] = evc_t(n, iv);
      w.psic[fc.fftpos_custom_minus(n) - 1] = std::conj(evc_t(n, iv));
    }
    if (trace) {
      MPI_Barrier(comm);
      mem_line("memory3");
    }
    w.transform(2);
    if (trace) {
      MPI_Barrier(comm);
      mem_line("memory4");
    }
    for (long r = 0; r < nrxxt; ++r) valence_r[r] = w.psic[r].real();
    if (trace && gstart_t == 2) say("FAKE modulus valence", iv, evc_t(1, iv));
    long n_kept = 0;
    for (long r = 1; r <= nrxxt; ++r)
      if (valence_r[r - 1] * valence_r[r - 1] >= thres) kept_points[n_kept++] = r;
    // A process that keeps no point shows 0 as its last one.
    if (trace) say("Start products", n_kept, nrxxt, n_kept > 0 ? kept_points[n_kept - 1] : 0L);
    for (long k = 0; k < n_kept; ++k) valence_c[k] = valence_r[kept_points[k] - 1];
    if (trace) say("End products part");
    return n_kept;
  };
  // fcw states 1 .. count at the kept points (n_kept rows, leading dimension at least 1).
  auto on_kept = [&](long n_kept, int count, int capacity) {
    farray<double, 2> c(std::max<long>(n_kept, 1), std::max(capacity, 1));
    c.fill(0.0);
    for (int j = 1; j <= count; ++j)
      for (long k = 0; k < n_kept; ++k) c(k + 1, j) = fcw_state_r(kept_points[k], j);
    return c;
  };

  // First pass: the fcw basis grown one product at a time, by Gram-Schmidt on the grid.
  for (int iv = 1; iv <= nv; ++iv) {
    MPI_Barrier(comm);
    say("FK state:", iv, nrxxt, npwt, numpw_pw);
    mem_line("memory1");
    MPI_Barrier(comm);
    mem_line_new("memory2", 8 * nrxxt / 1024);
    const long n_kept = keep_points(iv, true);
    MPI_Barrier(comm);
    mem_line("memory5");
    const int ldc = static_cast<int>(std::max<long>(n_kept, 1));
    farray<double, 2> fcw_state_c = on_kept(n_kept, fcw_number, fcw_capacity);
    std::vector<double> product_c(std::max<long>(n_kept, 1)), tmp_vec(fcw_capacity + 1);
    for (int ii = 1; ii <= numpw_pw; ++ii) {
      // The product at the kept points; it is zero on every other point.
      for (long k = 0; k < n_kept; ++k)
        product_c[k] = state_real(kept_points[k], ii) * valence_c[k];
      double n2 = 0.0;
      for (long k = 0; k < n_kept; ++k) n2 += product_c[k] * product_c[k];
      if (iv == 1 && ii == 1) {
        // The first product is kept whatever its norm; one of zero norm (nothing kept) cannot
        // be normalized and leaves the basis empty for the next one.
        mp::mp_sum(n2, comm);
        n2 /= n_points;
        if (!(n2 > 0.0)) continue;
        const double fn = 1.0 / std::sqrt(n2);
        std::fill_n(&fcw_state_r(1, 1), nrx, 0.0);
        for (long k = 0; k < n_kept; ++k) {
          fcw_state_c(k + 1, 1) = product_c[k] * fn;
          fcw_state_r(kept_points[k], 1) = fcw_state_c(k + 1, 1);
        }
        fcw_number = 1;
        continue;
      }
      // Overlaps with the fcw states so far and the squared norm, one sum over the processes.
      std::fill(tmp_vec.begin(), tmp_vec.end(), 0.0);
      if (fcw_number > 0 && n_kept > 0)
        cblas_dgemv(CblasColMajor, CblasTrans, static_cast<int>(n_kept), fcw_number, 1.0,
                    fcw_state_c.data(), ldc, product_c.data(), 1, 0.0, tmp_vec.data(), 1);
      tmp_vec[fcw_number] = n2;
      mp::mp_sum(std::span<double>(tmp_vec.data(), fcw_number + 1), comm);
      for (int j = 0; j <= fcw_number; ++j) tmp_vec[j] /= n_points;
      n2 = tmp_vec[fcw_number];
      double rho = n2;
      for (int j = 0; j < fcw_number; ++j) rho -= tmp_vec[j] * tmp_vec[j];
      // A residual that is rounding noise of its product, or not positive, is no direction of
      // its own and cannot be normalized: dropped whatever s_cutoff says.
      if (std::abs(rho) < s_cutoff || !(rho > wannier_gw::residual_floor * n2) || !(rho > 0.0))
        continue;
      const int j = fcw_number + 1;
      if (j > fcw_capacity) {
        // Full: the storage grows by a step, the states kept.
        const int capacity = raised(fcw_capacity, j);
        farray<double, 2> next(nrx, capacity);
        next.fill(0.0);
        for (int k = 1; k <= fcw_number; ++k) std::copy_n(&fcw_state_r(1, k), nrx, &next(1, k));
        fcw_state_r = std::move(next);
        farray<double, 2> next_c(ldc, capacity);
        next_c.fill(0.0);
        for (int k = 1; k <= fcw_number; ++k) std::copy_n(&fcw_state_c(1, k), ldc, &next_c(1, k));
        fcw_state_c = std::move(next_c);
        tmp_vec.resize(capacity + 1, 0.0);
        fcw_capacity = capacity;
      }
      double* col = &fcw_state_r(1, j);
      std::fill_n(col, nrx, 0.0);
      for (long k = 0; k < n_kept; ++k) col[kept_points[k] - 1] = product_c[k];
      if (fcw_number > 0 && nrxxt > 0)
        cblas_dgemv(CblasColMajor, CblasNoTrans, static_cast<int>(nrxxt), fcw_number, -1.0,
                    fcw_state_r.data(), ldr, tmp_vec.data(), 1, 1.0, col, 1);
      const double fn = 1.0 / std::sqrt(std::abs(rho));
      for (long r = 0; r < nrxxt; ++r) col[r] *= fn;
      for (long k = 0; k < n_kept; ++k) fcw_state_c(k + 1, j) = col[kept_points[k] - 1];
      fcw_number = j;
    }
    say("memory6.8", last_kb);
  }

  say("FK8");
  mem_line("memory7");
  // Second pass: the product matrix, blocks of up to 100 products.
  const wannier_gw::column_block blk = start_fcw_mat();
  say("FK9");
  mem_line("memory8");
  constexpr int block = 100;
  const long dense_points = fft_base::dfft_dense.nnr;
  std::vector<double> tmp_mat(static_cast<std::size_t>(fcw_number) * block);
  for (int iv = 1; iv <= nv; ++iv) {
    const long n_kept = keep_points(iv, false);
    const int ldc = static_cast<int>(std::max<long>(n_kept, 1));
    farray<double, 2> products_c(ldc, std::max(numpw_pw, 1));
    products_c.fill(0.0);
    for (int ii = 1; ii <= numpw_pw; ++ii)
      for (long k = 0; k < n_kept; ++k)
        products_c(k + 1, ii) = state_real(kept_points[k], ii) * valence_c[k];
    const farray<double, 2> fcw_state_c = on_kept(n_kept, fcw_number, fcw_number);
    for (int i0 = 1; i0 <= numpw_pw; i0 += block) {
      const int nb = std::min(i0 + block - 1, numpw_pw) - i0 + 1;
      std::fill(tmp_mat.begin(), tmp_mat.end(), 0.0);
      if (n_kept > 0)
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, fcw_number, nb,
                    static_cast<int>(n_kept), 1.0, fcw_state_c.data(), ldc, &products_c(1, i0), ldc,
                    0.0, tmp_mat.data(), fcw_number);
      const std::size_t used = static_cast<std::size_t>(fcw_number) * nb;
      mp::mp_sum(std::span<double>(tmp_mat.data(), used), comm);
      for (std::size_t i = 0; i < used; ++i) tmp_mat[i] /= n_points;
      mem_line("memory10");
      say("TOTAL NUMBER OF FCW STATES:", fcw_number, i0, dense_points, nrxxt, n_kept);
      add_to_fcw_mat(tmp_mat.data(), nb, blk);
    }
  }
  state_real.deallocate();
  finish_real_space(f, fcw_state_r, blk, ld, ldt, true);
  mem_line("memory12");
  say("memory fcw_state = ", static_cast<long>(fcw_state.size()) / 64, " kb");
  say("memory fcw_mat   = ", static_cast<long>(fcw_mat.size()) / 128, " kb");
}

}  // namespace sorvane::fake_cond_mod
