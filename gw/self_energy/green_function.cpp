/*
 * Builds the real form of the imaginary-time Green's function, one matrix per spin channel, and
 * moves it to and from work files. go_green loads the states with read_data_pw_u, takes their
 * energies or a copy of the Hartree-Fock ones, and for each time point it owns calls
 * create_green_part and then write_green on one reused record. create_green_part takes mu from
 * green_chemical_potential and splits the states at the count returned by occupied. The label and
 * the zero flag together choose the file, so both must be set before a write. write_green and
 * read_green share one order of fields and must change together.
 */
#include "gw/self_energy/green_function.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gw/preparation/checked_reads.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel {

namespace {

namespace fu = file_units;
using listio::readl;
using listio::writel;

// The occupied count of each channel, checked against the states.
int occupied(const wannier_u& u, int s) {
  const int o = u.nums_occ[s - 1];
  // The chemical potential starts from the energy of state o, so o = 0 would index before the
  // first state. o = nums is accepted and means that the channel has no empty state.
  if (o < 1 || o > u.nums)
    errore("create_green_part",
           "spin " + std::to_string(s) + ": " + std::to_string(o) + " occupied states of " +
               std::to_string(u.nums) + " (the Green's function needs at least one)",
           1);
  return o;
}

// The energy of state b of channel s in the exponentials.
double energy(const wannier_u& u, const farray<double, 2>* hf, bool use_hf, int b, int s) {
  if (!use_hf) return u.ene(b, s);
  // A table with a single column serves both channels: for s = 2, col is 1 with one column and 2
  // with two.
  const int col = hf->shape().ext[1] >= s ? s : 1;
  return (*hf)(b, col);
}

}  // namespace

void initialize_green(green& g) {
  g.gf.release();
  g.gf_p.release();
}

void free_memory_green(green& g) {
  g.gf.release();
  g.gf_p.release();
}

std::string green_file_name(int label, bool zero) {
  // Label 0 has two names, the negative form being used when zero is set, so both parts of G at
  // time 0 can exist side by side. For other labels zero does not change the name.
  return work_file_name("green.", label, label < 0 || (label == 0 && zero));
}

double green_chemical_potential(const wannier_u& u, const farray<double, 2>* hf) {
  if (u.nspin == 1) {
    const int o = occupied(u, 1);
    auto e = [&](int b) { return hf ? (*hf)(b, 1) : u.ene(b, 1); };
    // A full channel has no state o + 1 to read, so the energy of state o stands alone. With -0.5
    // and 0.1 on either side of the gap, mu is -0.2.
    return o >= u.nums ? e(o) : (e(o) + e(o + 1)) / 2;
  }
  const int o1 = occupied(u, 1), o2 = occupied(u, 2);
  const double homo = std::max(u.ene(o1, 1), u.ene(o2, 2));
  // Testing the larger count keeps both o1 + 1 and o2 + 1 inside the states; if either channel is
  // full, lumo is not formed and homo is returned.
  if (std::max(o1, o2) >= u.nums) return homo;
  const double lumo = std::min(u.ene(o1 + 1, 1), u.ene(o2 + 1, 2));
  return (homo + lumo) / 2;
}

void create_green_part(green& g, const wannier_u& u, double tau, bool debug, bool zero, bool use_hf,
                       const farray<double, 2>* hf) {
  constexpr const char* routine = "create_green_part";
  // Both forms are released first, so a reused record does not keep a complex matrix beside the
  // new real one.
  free_memory_green(g);
  if (u.nspin < 1 || u.nspin > 2 || u.nums < 1 || !u.umat.present())
    errore(routine,
           "no states: nspin " + std::to_string(u.nspin) + ", nums " + std::to_string(u.nums), 1);
  if (use_hf && (!hf || hf->shape().ext[0] < u.nums))
    errore(routine,
           "the Hartree-Fock energies do not cover the " + std::to_string(u.nums) + " states", 1);
  g.l_part = true;
  g.nspin = u.nspin;
  g.nums = u.nums;
  const int n = u.nums;
  // The two-spin branch reads the energies of u only, so with two channels the exponentials may
  // use hf while mu does not.
  const double mu = green_chemical_potential(u, use_hf && u.nspin == 1 ? hf : nullptr);
  g.gf_p.allocate(n, n, u.nspin);
  g.gf_p->fill(0.0);
  g.ontime = true;
  g.zero = zero;
  g.time = tau;
  // The sign of tau picks the part; zero decides only at tau exactly 0, where the sign cannot.
  const bool empty = tau < 0.0 || (tau == 0.0 && zero);
  g.factor = empty ? cplx(0.0, -1.0) : cplx(0.0, 1.0);
  for (int s = 1; s <= u.nspin; ++s) {
    const int o = occupied(u, s);
    // When all n states are occupied, the empty range runs from n + 1 to n: the loops over b do
    // nothing and the matrix stays zero.
    const int b0 = empty ? o + 1 : 1, b1 = empty ? n : o;
    std::vector<double> w(static_cast<std::size_t>(n + 1), 0.0);
    // Slot 0 of w is unused so that b indexes it directly. With mu = -0.2, an occupied state at
    // -0.5 weighs exp(-0.3 * 2) = 0.549 at tau = 2, and an empty one at 0.1 weighs exp(0.3 * -2) =
    // 0.549 at tau = -2, so both parts decay away from time 0.
    for (int b = b0; b <= b1; ++b) w[b] = std::exp((energy(u, hf, use_hf, b, s) - mu) * tau);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= j; ++i) {
        double x = 0.0;
        for (int b = b0; b <= b1; ++b) {
          x += u.umat(b, i, s).real() * u.umat(b, j, s).real() * w[b];
          if (debug) {
            if (empty)
              writel(6, "Create green:", tau, i, j, u.ene(b, s), u.nums_occ[0] + 1,
                     u.nums_occ[1] + 1, u.umat(j, b, s));
            else
              writel(6, "Create green:", tau, i, j, u.ene(b, s), u.umat(b, i, s), u.umat(b, j, s));
          }
        }
        // The product of the two U values is symmetric in i and j, so only i <= j is summed and
        // the result is mirrored.
        g.gf_p(i, j, s) = x;
        g.gf_p(j, i, s) = x;
        if (debug && !empty) writel(6, "Create green2:", i, j, x, -mu);
      }
  }
}

void write_green(const green& g, bool debug) {
  constexpr const char* routine = "write_green";
  // The form named by l_part is the one that gets written, so it is the one that must be
  // allocated.
  const bool have = g.l_part ? g.gf_p.present() : g.gf.present();
  if (g.nums < 1 || g.nspin < 1 || g.nspin > 2 || !have)
    errore(routine,
           "label " + std::to_string(g.label) + ": no matrix of " + std::to_string(g.nums) +
               " functions and " + std::to_string(g.nspin) + " spin channels",
           1);
  const std::string path = green_file_name(g.label, g.zero);
  work_unit f;
  if (const int ios = f.open(path, "unknown", debug))
    errore(routine, io_failure("cannot open", path, ios), 1);
  const int u = f.unit();
  // The file may exist from an earlier run; ending it at its start keeps old records from trailing
  // behind a shorter matrix.
  fu::rewind(u);
  fu::endfile(u);
  const int n = g.nums;
  int ios = 0;
  if (debug) {
    ios = writel(u, g.label);
    if (!ios) ios = writel(u, g.ontime);
    if (!ios) ios = writel(u, g.time);
    if (!ios) ios = writel(u, g.nspin);
    if (!ios) ios = writel(u, g.nums);
    if (!ios) ios = writel(u, g.zero);
    if (!ios) ios = writel(u, g.l_part);
    if (!ios) ios = writel(u, g.factor);
    for (int s = 1; s <= g.nspin && !ios; ++s)
      for (int j = 1; j <= n && !ios; ++j) {
        if (g.l_part) {
          std::vector<double> c(&g.gf_p(1, j, s), &g.gf_p(1, j, s) + n);
          ios = writel(u, c);
        } else {
          std::vector<cplx> c(&g.gf(1, j, s), &g.gf(1, j, s) + n);
          ios = writel(u, c);
        }
      }
  } else {
    // The unformatted file stores the logicals as integers 0 or 1, which read_green reads back as
    // integers and checks. Each later write runs only while ios is 0, so the first failure is the
    // one reported at the end.
    const int ontime = g.ontime, zero = g.zero, part = g.l_part;
    ios = fu::write_items(u, g.label);
    if (!ios) ios = fu::write_items(u, ontime);
    if (!ios) ios = fu::write_items(u, g.time);
    if (!ios) ios = fu::write_items(u, g.nspin);
    if (!ios) ios = fu::write_items(u, g.nums);
    if (!ios) ios = fu::write_items(u, zero);
    if (!ios) ios = fu::write_items(u, part);
    if (!ios) ios = fu::write_items(u, g.factor);
    // Each column is written as one item. Taking n values from the address of element (1, j, s)
    // relies on the first index being contiguous in storage.
    for (int s = 1; s <= g.nspin && !ios; ++s)
      for (int j = 1; j <= n && !ios; ++j)
        ios = g.l_part ? fu::write_items(u, std::span<const double>(&g.gf_p(1, j, s), n))
                       : fu::write_items(u, std::span<const cplx>(&g.gf(1, j, s), n));
  }
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_green(int label, green& g, bool debug, bool zero) {
  constexpr const char* routine = "read_green";
  free_memory_green(g);
  const std::string path = green_file_name(label, zero);
  work_unit f;
  if (const int ios = f.open(path, "old", debug))
    errore(routine, io_failure("cannot open", path, ios), 1);
  const int u = f.unit();
  int ios = 0;
  int flags[3] = {0, 0, 0};  // ontime, zero, l_part
  if (debug) {
    bool b[3] = {false, false, false};
    ios = readl(u, g.label);
    if (!ios) ios = readl(u, b[0]);
    if (!ios) ios = readl(u, g.time);
    if (!ios) ios = readl(u, g.nspin);
    if (!ios) ios = readl(u, g.nums);
    if (!ios) ios = readl(u, b[1]);
    if (!ios) ios = readl(u, b[2]);
    if (!ios) ios = readl(u, g.factor);
    // Text files hold real logicals; turning them into 0 or 1 lets both formats share the checks
    // below.
    for (int k = 0; k < 3; ++k) flags[k] = b[k] ? 1 : 0;
  } else {
    ios = fu::read_items(u, g.label);
    if (!ios) ios = fu::read_items(u, flags[0]);
    if (!ios) ios = fu::read_items(u, g.time);
    if (!ios) ios = fu::read_items(u, g.nspin);
    if (!ios) ios = fu::read_items(u, g.nums);
    if (!ios) ios = fu::read_items(u, flags[1]);
    if (!ios) ios = fu::read_items(u, flags[2]);
    if (!ios) ios = fu::read_items(u, g.factor);
  }
  if (ios) errore(routine, io_failure("error reading", path, ios), 1);
  for (int k = 0; k < 3; ++k)
    if (flags[k] != 0 && flags[k] != 1)
      errore(routine,
             "\"" + path + "\": a flag " + std::to_string(flags[k]) + " that is no logical", 1);
  // The sizes are checked before they are used to compute a byte count or to allocate.
  if (g.nums < 1 || g.nspin < 1 || g.nspin > 2)
    errore(routine,
           "\"" + path + "\": " + std::to_string(g.nums) + " functions and " +
               std::to_string(g.nspin) + " spin channels",
           1);
  g.ontime = flags[0] == 1;
  g.zero = flags[1] == 1;
  g.l_part = flags[2] == 1;
  // The file length is compared with the size the header implies before allocating, so a corrupt
  // nums cannot trigger a huge allocation. For nums = 100 and one spin channel, the real form
  // needs 80000 bytes unformatted and at least 20000 as text.
  const int n = g.nums;
  // n x n reals (or complex values) of each spin: 8 bytes (16) each unformatted, at least a
  // digit and a separator as text
  checked_reads::check_in_file(
      routine, path, "nums", n,
      checked_reads::bytes_of({n, n, g.nspin}, debug ? 2 : (g.l_part ? 8 : 16)));
  if (g.l_part)
    g.gf_p.allocate(n, n, g.nspin);
  else
    g.gf.allocate(n, n, g.nspin);
  for (int s = 1; s <= g.nspin && !ios; ++s)
    for (int j = 1; j <= n && !ios; ++j) {
      // Text columns go through a temporary vector, while unformatted ones are read straight into
      // the matrix.
      if (debug) {
        if (g.l_part) {
          std::vector<double> c(static_cast<std::size_t>(n));
          ios = readl(u, c);
          std::copy(c.begin(), c.end(), &g.gf_p(1, j, s));
        } else {
          std::vector<cplx> c(static_cast<std::size_t>(n));
          ios = readl(u, c);
          std::copy(c.begin(), c.end(), &g.gf(1, j, s));
        }
      } else {
        ios = g.l_part ? fu::read_items(u, std::span<double>(&g.gf_p(1, j, s), n))
                       : fu::read_items(u, std::span<cplx>(&g.gf(1, j, s), n));
      }
    }
  if (ios) errore(routine, io_failure("error reading", path, ios), 1);
}

void go_green(const times_freqs& tf, const input_options& o, const quasi_particles& qp) {
  green g;
  initialize_green(g);
  wannier_u u;
  read_data_pw_u(u, prepared_names{o.outdir, o.prefix});
  const bool use_hf = o.l_hf_energies;
  farray<double, 2> hf;
  if (use_hf) {
    // The record may cover more states than u but not fewer, since every state of u can enter the
    // sums.
    if (!qp.e_hf_pert.present() || qp.e_hf_pert->shape().ext[0] < u.nums)
      errore("go_green",
             "l_hf_energies: the quasi-particle record holds no Hartree-Fock energies of the " +
                 std::to_string(u.nums) + " states",
             1);
    // The copy is cut to the states of u and keeps the column count of the record, which energy
    // uses to pick a column.
    hf = farray<double, 2>(u.nums, qp.e_hf_pert->shape().ext[1]);
    for (long s = 1; s <= hf.shape().ext[1]; ++s)
      for (int b = 1; b <= u.nums; ++b) hf(b, s) = qp.e_hf_pert(b, s);
  }
  const farray<double, 2>* hfp = use_hf ? &hf : nullptr;
  const int n = tf.n;
  for (int t = -n; t <= n; ++t) {
    if (!para.is_my_time(t)) continue;
    // On the FFT grid the step is tf.tau / n: with tf.tau = 5 and n = 10, t = -4 gives tau = -2.
    // Otherwise the grid supplies its own, possibly uneven, times.
    const double tau = o.l_fft_timefreq ? t * (tf.tau / n) : tf.time_nodes(t);
    writel(6, "Green: ", t, tau);
    create_green_part(g, u, tau, o.debug, false, use_hf, hfp);
    // create_green_part leaves the label alone, and write_green builds the file name from it, so
    // it is set between the two calls.
    g.label = t;
    writel(6, "Green created: ", t, tau);
    write_green(g, o.debug);
  }
  // The loop writes the occupied part at t = 0 because it passes zero as false. The empty part is
  // written once, by a single process, under its own name.
  if (para.is_my_last) {
    writel(6, "green 0");
    create_green_part(g, u, 0.0, o.debug, true, use_hf, hfp);
    g.label = 0;
    write_green(g, o.debug);
    writel(6, "green 0 created");
  }
  // No process leaves the stage until all of them have written their files, so a later reader can
  // count on every time point.
  mp::mp_barrier(mp_world::run_comm);
  free_memory_green(g);
  free_wannier_u(u);
}

}  // namespace sorvane::quasiel
