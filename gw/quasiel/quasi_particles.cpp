/*
 * Manages the life of the energy record: it is emptied, written by the root to a work file, read
 * back and broadcast to every process, and printed. The writer and the reader mirror each other,
 * so a change in the order of values on one side must be made on the other, in both the text and
 * the unformatted form. Read failures on the root are gathered in a message that all processes
 * judge together before the broadcasts that follow. The printing routines convert the energies on
 * the way out and leave the record as it is.
 */
#include "gw/quasiel/quasi_particles.hpp"

#include <vector>

#include "gw/preparation/checked_reads.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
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

constexpr int root = mp_world::world_root;
MPI_Comm comm() { return mp_world::run_comm; }
bool on_root() { return mp_world::world_rank == root; }

// States 1..max_i of spin s of a (state, spin) array.
template <class T>
std::vector<T> column_of(const record_array<T, 2>& a, int max_i, int s) {
  // Copies max_i rows even when the array has more, as e_exchange can after stage 1, so the data
  // on file have the length the reader expects. The array counts from 1, the vector from 0.
  std::vector<T> c(static_cast<std::size_t>(max_i));
  for (int i = 1; i <= max_i; ++i) c[i - 1] = a(i, s);
  return c;
}

void refuse_incomplete(const char* routine, const quasi_particles& qp) {
  // The spare array is left out of the test because the writer puts zeros in its place. Counts of
  // zero pass, as long as the arrays are present.
  const bool all = qp.e_dft.present() && qp.e_dft_xc.present() && qp.e_dft_hartree.present() &&
                   qp.e_exchange.present() && qp.e_hartree.present() && qp.e_gw.present() &&
                   qp.e_gw_pert.present() && qp.e_hf_pert.present();
  if (!all || qp.max_i < 0 || qp.nspin < 0)
    errore(routine,
           "the record holds no energies of " + std::to_string(qp.max_i) + " states and " +
               std::to_string(qp.nspin) + " spin channels (stage 1 has not filled it)",
           1);
}

}  // namespace

void initialize_quasi_particle(quasi_particles& qp) { free_memory_quasi_particles(qp); }

// Releases the arrays only. The counts may still be positive afterwards, so whether energies exist
// has to be judged by present(), as refuse_incomplete does.
void free_memory_quasi_particles(quasi_particles& qp) {
  qp.e_dft.release();
  qp.e_dft_xc.release();
  qp.e_dft_hartree.release();
  qp.e_exchange.release();
  qp.e_hartree.release();
  qp.e_gw.release();
  qp.e_gw_pert.release();
  qp.e_hf_pert.release();
  qp.e_spare.release();
  qp.e_gw_whole.release();
  qp.eigenvectors.release();
  qp.e_dft_xc_matrix.release();
  qp.e_exchange_matrix.release();
  qp.ene_remainder.release();
}

std::string quasi_particles_name() { return work_file_name("quasi_particles"); }
std::string bands_file_name() { return work_file_name("bands.dat"); }

void write_quasi_particles(const quasi_particles& qp, const input_options& o, bool with_spare) {
  constexpr const char* routine = "write_quasi_particles";
  if (!on_root()) return;
  refuse_incomplete(routine, qp);
  const int n = qp.max_i;
  const std::string path = quasi_particles_name();
  work_unit f;
  if (const int ios = f.open(path, "unknown", o.debug))
    errore(routine, io_failure("cannot open", path, ios), 1);
  // Status unknown opens an existing file as it is; rewinding and marking the end here cuts its
  // old contents, so a shorter record leaves no stale tail.
  fu::rewind(f.unit());
  fu::endfile(f.unit());
  const int u = f.unit();
  // The first nonzero status skips the writes after it and ends the loops, so the error reported
  // at the end is the one that came first.
  int ios = 0;
  if (o.debug) {
    ios = writel(u, qp.max_i);
    if (!ios) ios = writel(u, qp.nspin);
    if (!ios) ios = writel(u, qp.whole_s);
    // The text form keeps the values of one state together, while the unformatted form below
    // writes one whole array after another within a spin.
    for (int s = 1; s <= qp.nspin && !ios; ++s)
      for (int i = 1; i <= n && !ios; ++i) {
        ios = writel(u, qp.e_dft(i, s));
        if (!ios) ios = writel(u, qp.e_dft_xc(i, s));
        if (!ios) ios = writel(u, qp.e_dft_hartree(i, s));
        if (!ios) ios = writel(u, qp.e_exchange(i, s));
        if (!ios) ios = writel(u, qp.e_hartree(i, s));
        if (!ios) ios = writel(u, qp.e_gw(i, s));
        if (!ios) ios = writel(u, qp.e_gw_pert(i, s));
        if (!ios) ios = writel(u, qp.e_hf_pert(i, s));
        // An absent spare array is written as zeros so that a reader asking for nine values a
        // state still finds each at its place.
        if (!ios && with_spare) ios = writel(u, qp.e_spare.present() ? qp.e_spare(i, s) : 0.0);
      }
  } else {
    const int whole = qp.whole_s ? 1 : 0;
    ios = fu::write_items(u, qp.max_i);
    if (!ios) ios = fu::write_items(u, qp.nspin);
    if (!ios) ios = fu::write_items(u, whole);
    for (int s = 1; s <= qp.nspin && !ios; ++s) {
      ios = fu::write_items(u, column_of(qp.e_dft, n, s));
      if (!ios) ios = fu::write_items(u, column_of(qp.e_dft_xc, n, s));
      if (!ios) ios = fu::write_items(u, column_of(qp.e_dft_hartree, n, s));
      if (!ios) ios = fu::write_items(u, column_of(qp.e_exchange, n, s));
      if (!ios) ios = fu::write_items(u, column_of(qp.e_hartree, n, s));
      if (!ios) ios = fu::write_items(u, column_of(qp.e_gw, n, s));
      if (!ios) ios = fu::write_items(u, column_of(qp.e_gw_pert, n, s));
      if (!ios) ios = fu::write_items(u, column_of(qp.e_hf_pert, n, s));
      if (!ios && with_spare)
        ios = fu::write_items(u, qp.e_spare.present() ? column_of(qp.e_spare, n, s)
                                                      : std::vector<double>(std::size_t(n), 0.0));
    }
  }
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_quasi_particles(quasi_particles& qp, const input_options& o, bool with_spare) {
  constexpr const char* routine = "read_quasi_particles";
  // Emptying first also drops the arrays the file does not carry, such as eigenvectors and
  // ene_remainder, so they have to be built again after a read.
  free_memory_quasi_particles(qp);
  const std::string path = quasi_particles_name();
  int head[3] = {0, 0, 0};
  std::string message;
  // Declared outside the root's block because the unit stays open across the checks and
  // broadcasts: the second block goes on reading right after the header.
  work_unit f;
  if (on_root()) {
    int ios = f.open(path, "old", o.debug);
    if (ios) {
      // Stopping here would leave the other processes waiting in a broadcast, so the failure is
      // only noted and root_verdict deals with it.
      message = io_failure("cannot open", path, ios);
    } else if (o.debug) {
      bool whole = false;
      ios = readl(f.unit(), head[0]);
      if (!ios) ios = readl(f.unit(), head[1]);
      if (!ios) ios = readl(f.unit(), whole);
      head[2] = whole ? 1 : 0;
    } else {
      ios = fu::read_items(f.unit(), head[0]);
      if (!ios) ios = fu::read_items(f.unit(), head[1]);
      if (!ios) ios = fu::read_items(f.unit(), head[2]);
    }
    if (message.empty() && ios) message = io_failure("error reading", path, ios);
    // Negative counts would size the arrays; any other header is read as it stands.
    if (message.empty() && (head[0] < 0 || head[1] < 0))
      message = "\"" + path + "\" starts with " + std::to_string(head[0]) + " states, " +
                std::to_string(head[1]) + " spin channels and whole_s " + std::to_string(head[2]) +
                ": not a quasi-particle file";
    // Eight or nine arrays of every state and spin: 8 bytes a real unformatted, at least a
    // digit and a separator a value as text.
    if (message.empty())
      message = checked_reads::beyond_file(
          path, "the state count", head[0],
          checked_reads::bytes_of({head[0], head[1], with_spare ? 9 : 8}, o.debug ? 2 : 8));
  }
  // Nothing is allocated until the header has passed. For 100 states, 2 spins and eight arrays the
  // size test above asks for 100 * 2 * 8 * 8 = 12800 bytes unformatted, or 3200 as text. A complex
  // value counts as one real, so this is a lower bound.
  root_verdict(routine, message);
  for (int& h : head) mp::mp_bcast(h, root, comm());
  qp.max_i = head[0];
  qp.nspin = head[1];
  qp.whole_s = head[2] != 0;
  const int n = qp.max_i, ns = qp.nspin;
  // Every process allocates with the broadcast counts, since the array broadcasts below need a
  // target of the same size everywhere.
  qp.e_dft.allocate(n, ns);
  qp.e_dft_xc.allocate(n, ns);
  qp.e_dft_hartree.allocate(n, ns);
  qp.e_exchange.allocate(n, ns);
  qp.e_hartree.allocate(n, ns);
  qp.e_gw.allocate(n, ns);
  qp.e_gw_pert.allocate(n, ns);
  qp.e_hf_pert.allocate(n, ns);
  if (with_spare) qp.e_spare.allocate(n, ns);
  if (on_root()) {
    const int u = f.unit();
    int ios = 0;
    if (o.debug) {
      for (int s = 1; s <= ns && !ios; ++s)
        for (int i = 1; i <= n && !ios; ++i) {
          ios = readl(u, qp.e_dft(i, s));
          if (!ios) ios = readl(u, qp.e_dft_xc(i, s));
          if (!ios) ios = readl(u, qp.e_dft_hartree(i, s));
          if (!ios) ios = readl(u, qp.e_exchange(i, s));
          if (!ios) ios = readl(u, qp.e_hartree(i, s));
          if (!ios) ios = readl(u, qp.e_gw(i, s));
          if (!ios) ios = readl(u, qp.e_gw_pert(i, s));
          if (!ios) ios = readl(u, qp.e_hf_pert(i, s));
          if (!ios && with_spare) ios = readl(u, qp.e_spare(i, s));
        }
    } else {
      for (int s = 1; s <= ns && !ios; ++s) {
        ios = fu::read_items(u, qp.e_dft->column(s));
        if (!ios) ios = fu::read_items(u, qp.e_dft_xc->column(s));
        if (!ios) ios = fu::read_items(u, qp.e_dft_hartree->column(s));
        if (!ios) ios = fu::read_items(u, qp.e_exchange->column(s));
        if (!ios) ios = fu::read_items(u, qp.e_hartree->column(s));
        if (!ios) ios = fu::read_items(u, qp.e_gw->column(s));
        if (!ios) ios = fu::read_items(u, qp.e_gw_pert->column(s));
        if (!ios) ios = fu::read_items(u, qp.e_hf_pert->column(s));
        if (!ios && with_spare) ios = fu::read_items(u, qp.e_spare->column(s));
      }
    }
    if (ios) message = io_failure("error reading", path, ios);
  }
  root_verdict(routine, message);
  mp::mp_bcast(*qp.e_dft, root, comm());
  mp::mp_bcast(*qp.e_dft_xc, root, comm());
  mp::mp_bcast(*qp.e_dft_hartree, root, comm());
  mp::mp_bcast(*qp.e_exchange, root, comm());
  mp::mp_bcast(*qp.e_hartree, root, comm());
  mp::mp_bcast(*qp.e_gw, root, comm());
  mp::mp_bcast(*qp.e_gw_pert, root, comm());
  mp::mp_bcast(*qp.e_hf_pert, root, comm());
  if (with_spare) mp::mp_bcast(*qp.e_spare, root, comm());
  // From here on all processes work alike: the readers called below broadcast their data, so the
  // calls must not be moved under on_root().
  const prepared_names p{o.outdir, o.prefix};
  // The shift keeps the energies consistent with the new exchange: with an old exchange of -1.0, a
  // new one of -1.2 and a GW energy of -0.5, the GW energy becomes -0.5 + (-1.2 + 1.0) = -0.7. If
  // the file already carries the new exchange, the shift is zero.
  if (o.l_read_exchange) {
    farray<double, 2> x(n, ns);
    read_data_pw_exchange(x.view(), n, p, ns);
    for (int s = 1; s <= ns; ++s)
      for (int i = 1; i <= n; ++i) {
        // the old exchange energy leaves the quasi-particle energies before it is replaced
        qp.e_hf_pert(i, s) += x(i, s) - qp.e_exchange(i, s).real();
        // The old exchange is subtracted as a complex number, so its imaginary part leaves the GW
        // energies too; the Hartree-Fock energy is real and takes the real part only.
        qp.e_gw(i, s) += x(i, s) - qp.e_exchange(i, s);
        qp.e_gw_pert(i, s) += x(i, s) - qp.e_exchange(i, s);
        qp.e_exchange(i, s) = cplx(x(i, s), 0.0);
      }
  }
  if (o.l_dft_xc_file) {
    farray<double, 1> xc(n);
    read_data_pw_dft_xc(xc.view(), n, p);
    for (int i = 1; i <= n; ++i) qp.e_dft_xc(i, 1) = xc(i);
  }
}

// Uses the arrays without testing them, so the caller has to have checked the record. Lines run
// spin after spin: with 4 states and 2 spins, state 3 of spin 2 is the seventh line. One Rydberg
// is about 13.6057 eV, so 0.5 appears as about 6.80; imaginary parts are dropped.
bands_table bands_of(const quasi_particles& qp) {
  bands_table t;
  t.max_i = qp.max_i;
  t.nspin = qp.nspin;
  for (int s = 1; s <= qp.nspin; ++s)
    for (int i = 1; i <= qp.max_i; ++i)
      t.lines.push_back({i, qp.e_dft(i, s) * rytoev, qp.e_gw_pert(i, s).real() * rytoev,
                         qp.e_gw(i, s).real() * rytoev, qp.e_hf_pert(i, s) * rytoev});
  return t;
}

void printout_quasi_particles(const quasi_particles& qp) {
  if (!on_root()) return;
  refuse_incomplete("printout_quasi_particles", qp);
  for (int s = 1; s <= qp.nspin; ++s) {
    writel(6, "QUASI-PARTICLES ENERGIES IN Ev, Spin:", s, qp.nspin);
    for (int i = 1; i <= qp.max_i; ++i)
      edit::writef(6,
                   "('State:',i5,'DFT  :',f10.5,' GW-PERT  :',f10.5,' GW  :',f10.5, ' HF-pert "
                   ":',f10.5)",
                   i, qp.e_dft(i, s) * rytoev, qp.e_gw_pert(i, s).real() * rytoev,
                   qp.e_gw(i, s).real() * rytoev, qp.e_hf_pert(i, s) * rytoev);
    writel(6, "IMAGINARY ENERGIES IN Ev:");
    for (int i = 1; i <= qp.max_i; ++i)
      edit::writef(6, "('State:',i5,' GW (Im) :',f10.5)", i, qp.e_gw(i, s).imag() * rytoev);
  }
  // Written once, after the loop, because the table already covers all spins.
  write_bands_file(bands_file_name(), bands_of(qp));
}

void printout_quasi_particles_off(const quasi_particles& qp) {
  if (!on_root()) return;
  // A run without the whole matrix is a normal case, so it is reported and left before the tests
  // that would stop the run.
  if (!qp.whole_s) {
    writel(6, "OFF DIAGONAL ELEMENTS OF SE NOT AVAILABLE");
    return;
  }
  refuse_incomplete("printout_quasi_particles_off", qp);
  // refuse_incomplete does not look at e_gw_whole, and the work file never carries it, so it must
  // have been computed in the same run.
  if (!qp.e_gw_whole.present())
    errore("printout_quasi_particles_off",
           "whole_s is set but the record holds no energies of the whole self-energy matrix", 1);
  writel(6, "RESULTS FROM WHOLE SE MATRIX:");
  for (int s = 1; s <= qp.nspin; ++s) {
    writel(6, "QUASI-PARTICLES ENERGIES IN Ev, Spin:", s, qp.nspin);
    for (int i = 1; i <= qp.max_i; ++i)
      edit::writef(6, "('State:',i5,'DFT  :',f10.5,' GW  :',f10.5, ' HF-pert :',f10.5)", i,
                   qp.e_dft(i, s) * rytoev, qp.e_gw_whole(i, s).real() * rytoev,
                   qp.e_hf_pert(i, s) * rytoev);
    writel(6, "IMAGINARY ENERGIES IN Ev:");
    for (int i = 1; i <= qp.max_i; ++i)
      edit::writef(6, "('State:',i5,' GW (Im) :',f10.5)", i, qp.e_gw_whole(i, s).imag() * rytoev);
  }
}

}  // namespace sorvane::quasiel
