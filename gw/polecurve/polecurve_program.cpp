/*
 * Refits the self-energy from sample files of an earlier run and solves the quasi-particle
 * equation for a range of states. The band energies, the occupied count and the state labels are
 * read first, because the labels name the sample files and the count sets the mid-gap energy. The
 * samples then go into a self_storage, the fit turns them into a self_expansion, and the solver
 * evaluates that expansion at real and complex energies. Reading is done on the root and the
 * results are broadcast; a read error goes through root_verdict before the data are used.
 */
#include "gw/polecurve/polecurve_program.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "gw/quasiel/bands_file.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "gw/quasiel/quasiel_driver.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::quasiel {

namespace {

using listio::readl;
using listio::writel;

constexpr int root = mp_world::world_root;
MPI_Comm comm() { return mp_world::run_comm; }
bool on_root() { return mp_world::world_rank == root; }
std::string str(long v) { return std::to_string(v); }

// The file of a state's data: "re_on_im" (which 0) or "im_on_im" (which 1) + five digits.
std::string sigma_file(int which, int label) {
  return work_file_name(which == 0 ? "re_on_im" : "im_on_im", label, false);
}

}  // namespace

void read_polecurve_data(const input_options& o, polecurve_data& d) {
  constexpr const char* routine = "polecurve";
  const int max_i = o.max_i;
  if (max_i < 2)
    errore(routine, "max_i " + str(max_i) + ": the mid-gap energy needs at least two states", 1);
  d.e_dft.assign(static_cast<std::size_t>(max_i), 0.0);
  d.e_hf.assign(static_cast<std::size_t>(max_i), 0.0);
  d.order.assign(static_cast<std::size_t>(max_i), 0);
  // Without l_order each state keeps its own index as its label, so state 7 reads the files of
  // label 7.
  for (int i = 1; i <= max_i; ++i) d.order[i - 1] = i;

  // "bands.dat" in quasiel's layout (spin channel 1 taken from a file of two) or in the refit
  // tool's own, which carries n_occ on its first line.
  std::string m;
  const std::string bands = bands_file_name();
  std::optional<int> n_occ;
  if (on_root()) {
    bands_table t;
    m = read_refit_bands_file(bands, max_i, t, n_occ);
    if (m.empty() && t.max_i != max_i)
      m = "\"" + bands + "\" holds " + str(t.max_i) + " states, the option max_i is " + str(max_i);
    // The test of m in the loop condition leaves the table untouched after a failed read or a
    // wrong state count. The file is in eV, hence the division by rytoev.
    for (int i = 1; m.empty() && i <= max_i; ++i) {
      d.e_dft[i - 1] = t.at(i, 1).e_dft / rytoev;
      d.e_hf[i - 1] = t.at(i, 1).e_hf / rytoev;
    }
  }
  root_verdict(routine, m);
  // Only the root has looked into the file, so the optional is split into a flag and a number that
  // can be broadcast. Without the flag the processes could disagree on the branch below, which all
  // of them must take together.
  bool in_file = n_occ.has_value();
  d.n_occ = n_occ.value_or(0);
  mp::mp_bcast(in_file, root, comm());
  mp::mp_bcast(d.n_occ, root, comm());
  std::string source = "\"" + bands + "\" gives n_occ " + str(d.n_occ);
  if (!in_file) {
    // quasiel's layout carries no occupied count: that of spin channel 1 of the prepared data.
    wannier_u u;
    read_data_pw_u(u, prepared_names{o.outdir, o.prefix});
    d.n_occ = u.nums_occ[0];
    source = "the prepared data have " + str(d.n_occ) + " occupied states";
  }
  // The upper limit is strict because e_dft[n_occ] is state n_occ + 1: with max_i = 10, n_occ = 9
  // passes and 10 is refused.
  if (d.n_occ < 1 || d.n_occ >= max_i)
    errore(routine,
           source + ": the mid-gap energy needs 1 <= n_occ and n_occ + 1 <= max_i (" + str(max_i) +
               ")",
           1);

  if (o.l_order) {
    const std::string path = work_file_name("order.dat");
    if (on_root()) {
      work_unit f;
      int ios = f.open(path, "old", true);
      if (ios) m = io_failure("cannot open", path, ios);
      for (int i = 1; m.empty() && i <= max_i; ++i) {
        // The first integer and the real of a line are read and dropped. Lines are matched to
        // states by position, so line i gives the label of state i whatever its first number says.
        int ignored = 0, label = 0;
        double value = 0.0;
        ios = readl(f.unit(), ignored, label, value);
        if (ios)
          m = io_failure(("line " + str(i) + " of").c_str(), path, ios);
        else if (label < 0 || label > max_work_label)
          m = "line " + str(i) + " of \"" + path + "\": label " + str(label) + " outside 0.." +
              str(max_work_label);
        else
          d.order[i - 1] = label;
      }
    }
    root_verdict(routine, m);
  }
  mp::mp_bcast(d.e_dft, root, comm());
  mp::mp_bcast(d.e_hf, root, comm());
  mp::mp_bcast(d.order, root, comm());
}

void read_polecurve_sigma(const input_options& o, const times_freqs& tf, const polecurve_data& d,
                          self_storage& ss) {
  constexpr const char* routine = "polecurve";
  if (tf.grid_fit == 0)
    errore(routine,
           "grid_fit 0 fits Sigma on the frequency grid, but the files hold it on the fit grid: "
           "use grid_fit 1 or 2 as the run did",
           1);
  free_memory_self_storage(ss);
  ss.ontime = false;
  ss.whole_s = false;
  ss.n = o.n;
  ss.n_grid_fit = tf.n_grid_fit;
  ss.max_i = o.max_i;
  ss.i_min = o.i_min;
  ss.i_max = o.i_max;
  ss.nspin = 1;
  ss.tau = o.tau;
  // The fit grid runs from -m to m, so m = 20 asks for 41 lines in each file.
  const int m = ss.n_grid_fit, np = 2 * m + 1;
  ss.diag_freq_fit.allocate(ss.max_i, np, 1);
  // States outside i_min..i_max get no samples and stay zero, as does the storage of the other
  // processes until the broadcast.
  ss.diag_freq_fit->fill(cplx());
  for (int i = o.i_min; i <= o.i_max; ++i) {
    std::string msg;
    if (on_root()) {
      // The second unit is taken once the first is open: a free unit is the highest one not
      // connected, so both taken first would be the same.
      const std::string pr = sigma_file(0, d.order[i - 1]), pi = sigma_file(1, d.order[i - 1]);
      work_unit re;
      if (const int ios = re.open(pr, "old", true)) msg = io_failure("cannot open", pr, ios);
      work_unit im;
      if (msg.empty())
        if (const int ios = im.open(pi, "old", true)) msg = io_failure("cannot open", pi, ios);
      int ios = 0;
      // A file that failed to open has already set msg, and the loop is then skipped, so an
      // unopened unit is not read.
      for (int k = 1; msg.empty() && k <= np; ++k) {
        double a[4], b[4];
        ios = readl(re.unit(), a[0], a[1], a[2], a[3]);
        if (ios) {
          msg = io_failure(("line " + str(k) + " of").c_str(), pr, ios);
          break;
        }
        ios = readl(im.unit(), b[0], b[1], b[2], b[3]);
        if (ios) {
          msg = io_failure(("line " + str(k) + " of").c_str(), pi, ios);
          break;
        }
        // The third column is the data point the fit is made from.
        ss.diag_freq_fit(i, k, 1) = cplx(a[2], b[2]);
      }
    }
    // The verdict is given once per state, so every process must go through the same range
    // i_min..i_max.
    root_verdict(routine, msg);
  }
  mp::detail::bcast_flat(ss.diag_freq_fit.data(), static_cast<std::size_t>(ss.diag_freq_fit.size()),
                         root, comm());
}

void solve_polecurve(const input_options& o, const polecurve_data& d, const self_expansion& se,
                     polecurve_energies& e) {
  const int n_occ = d.n_occ;
  // Zero-based indexing makes these the highest occupied and the lowest empty state: 0.3 and 0.5
  // Ry give mu = 0.4 Ry.
  const double mu = 0.5 * (d.e_dft[n_occ - 1] + d.e_dft[n_occ]);
  // An empty range gives zero-length results, and the loop below does not run.
  const int count = o.i_max >= o.i_min ? o.i_max - o.i_min + 1 : 0;
  e.e_pert.assign(static_cast<std::size_t>(count), cplx());
  e.e_qp.assign(static_cast<std::size_t>(count), cplx());
  for (int i = o.i_min; i <= o.i_max; ++i) {
    const double w = d.e_dft[i - 1] - mu;
    cplx s, ds;
    value_on_frequency(se, i, w, s, 1);
    derivative_on_frequency(se, i, w, ds, 1);
    writel(6, "value, zeta:", i, s, ds, -mu);
    // With w = -0.1, e_hf - e_dft = -0.2, s = 0.1 and ds = -0.25, the correction is -0.1 / 1.25 =
    // -0.08 and en = -0.18.
    cplx en = w + (d.e_hf[i - 1] + s - d.e_dft[i - 1]) / (1.0 - ds);
    writel(6, "GW-PERT energy", i, (en.real() + mu) * rytoev);
    e.e_pert[i - o.i_min] = en + mu;
    // The linearised energy is the starting point. The count is fixed and there is no convergence
    // test, so the printed iterations are the way to see whether a state has settled.
    for (int k = 1; k <= 10; ++k) {
      value_on_frequency_complex(se, i, en, s, 1);
      writel(6, "Iteration energy", k, s);
      // The Hartree-Fock energy and mu are real, so the imaginary part of the energy comes from s
      // alone.
      en = cplx(d.e_hf[i - 1] - mu + s.real(), s.imag());
    }
    // Adding mu returns to the energy scale of the band file. It is real and leaves the imaginary
    // part as it was.
    e.e_qp[i - o.i_min] = en + mu;
  }
  file_units::flush(6);
}

void print_polecurve_tables(const input_options& o, const polecurve_data& d,
                            const polecurve_energies& e) {
  if (!on_root()) return;
  writel(6, "QUASI-PARTICLES ENERGIES IN Ev:");
  for (int i = o.i_min; i <= o.i_max; ++i)
    edit::writef(6,
                 "('State:',i5,'LDA  :',f10.5,' GW-PERT  :',f10.5,' GW  :',f10.5, ' HF-pert "
                 ":',f10.5)",
                 i, d.e_dft[i - 1] * rytoev, e.e_pert[i - o.i_min].real() * rytoev,
                 e.e_qp[i - o.i_min].real() * rytoev, d.e_hf[i - 1] * rytoev);
  writel(6, "IMAGINARY ENERGIES IN Ev:");
  for (int i = o.i_min; i <= o.i_max; ++i)
    edit::writef(6, "('State:',i5,' GW (Im) :',f10.5)", i, e.e_qp[i - o.i_min].imag() * rytoev);
  file_units::flush(6);
}

int polecurve_main() {
  io_files::tmp_dir = fixed_text("", io_files::name_length);
  // The start of the GW program's runs.
  startup();
  if (on_root()) writel(6, "PROGRAM POLECURVE: Version 0.2");
  self_storage ss;
  self_on_real sr;
  initialize_self_storage(ss);
  initialize_self_on_real(sr);
  input_options o;
  read_input_quasiel(o);
  file_units::flush(6);
  // The state range is set up before the files are read, and the samples are read only after the
  // time and frequency grids exist, since these fix how many lines a file must have.
  setup_para_quasiel(o.n, o.max_i, o.i_min, o.i_max);
  times_freqs tf;
  setup_timefreq(tf, o);
  file_units::flush(6);

  polecurve_data d;
  read_polecurve_data(o, d);
  read_polecurve_sigma(o, tf, d, ss);
  // The fit itself reads no real-axis record; the files are still read when asked for, so that
  // a run that names them finds out whether they are there.
  if (o.n_real_axis >= 0) create_self_on_real(o, sr);

  self_expansion se;
  initialize_self_expansion(se);
  polecurve_energies e;
  create_self_energy_fit(tf, se, ss, o, sr, false);
  // From here on the expansion se carries all that the solver needs, so the samples can go before
  // the energies are computed.
  free_memory_self_storage(ss);
  free_memory_self_on_real(sr);
  solve_polecurve(o, d, se, e);
  free_memory_self_expansion(se);
  print_polecurve_tables(o, d, e);

  free_memory_times_freqs(tf);
  free_memory_para_quasiel();
  stop_run();
  return 0;
}

}  // namespace sorvane::quasiel
