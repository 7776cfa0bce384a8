/*
 * Sums the basis overlaps against the transformation U once and stores the results, so that later
 * stages work with short lists of Wannier functions instead of pairs. The builders check their
 * inputs, number the functions of each basis vector in order of first appearance, and add the
 * overlaps at those positions. The one-record form stays in memory until written, while the
 * per-state forms go to disk state by state. Writers and readers share the item order and the
 * debug switch, so a file must be read with the debug setting it was written with. In the
 * collective readers the root reads and checks, its verdict reaches every process, and only then
 * is data broadcast.
 */
#include "gw/self_energy/compact_product.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "gw/preparation/checked_reads.hpp"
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

constexpr int root = mp_world::world_root;
MPI_Comm comm() { return mp_world::run_comm; }
bool on_root() { return mp_world::world_rank == root; }

// Channel 1 adds nothing to a file name and channel 2 adds "_s2"; another value stops the run
// before a name is formed.
std::string spin_piece(int spin) {
  if (spin != 1 && spin != 2)
    errore("contraction_file_name", "spin channel " + std::to_string(spin) + " (1 or 2)", 1);
  return spin == 1 ? std::string() : std::string("_s2");
}

// The inputs the builders need, checked: the whole basis, pairs inside 1..nums, states of U.
void check_inputs(const char* routine, const q_mat& q, const wannier_u& u, int states, int spin) {
  // The builders index q.wp by the global number p up to numpw, so a distributed or partly filled
  // basis would be read past its end.
  if (q.is_parallel || !q.wp_present || static_cast<int>(q.wp.size()) < q.numpw)
    errore(routine, "the products must hold the whole basis of " + std::to_string(q.numpw), 1);
  if (u.nums < 1 || spin < 1 || spin > u.nspin)
    errore(routine,
           "spin channel " + std::to_string(spin) + " of " + std::to_string(u.nspin) + " and " +
               std::to_string(u.nums) + " states",
           1);
  // Zero states is accepted: the valence-conduction builders pass 0 because they take their state
  // range from nums and nums_occ.
  if (states < 0 || states > u.nums)
    errore(routine, std::to_string(states) + " states to contract of " + std::to_string(u.nums), 1);
  // The function numbers later index mark, l and the columns of U without further tests, so each
  // one is checked here once.
  for (int p = 1; p <= q.numpw; ++p) {
    const wannier_p& w = q.wp[p - 1];
    for (int k = 1; k <= w.numij; ++k)
      for (int m = 1; m <= 2; ++m)
        if (w.ij(m, k) < 1 || w.ij(m, k) > u.nums)
          errore(routine,
                 "basis vector " + std::to_string(p) + ", pair " + std::to_string(k) +
                     ": Wannier function " + std::to_string(w.ij(m, k)) + " outside 1.." +
                     std::to_string(u.nums),
                 1);
  }
}

// The list of the Wannier functions of P in order of first appearance; mark(a) their position.
int index_list(const wannier_p& w, std::vector<int>& mark, int* l) {
  // mark is indexed by function number, with element 0 unused, and must be cleared because callers
  // reuse it from one basis vector to the next.
  std::fill(mark.begin(), mark.end(), 0);
  int n = 0;
  // A function enters the list at its first appearance only, so l never needs more than nums
  // places. Pairs (3,5), (5,5), (2,3) give l = 3, 5, 2 with mark(3) = 1, mark(5) = 2, mark(2) = 3,
  // and the result is 3.
  auto add = [&](int a) {
    if (mark[a] == 0) {
      mark[a] = ++n;
      l[n - 1] = a;
    }
  };
  for (int k = 1; k <= w.numij; ++k) {
    add(w.ij(1, k));
    if (w.ij(2, k) != w.ij(1, k)) add(w.ij(2, k));
  }
  return n;
}

// Builds numl and l for the whole basis. index_list writes straight into column p of l, and the
// places after numl(p) keep the zero set here.
void fill_index(const q_mat& q, int nums, record_array<int, 1>& numl, record_array<int, 2>& l) {
  numl.allocate(q.numpw);
  l.allocate(nums, q.numpw);
  l->fill(0);
  std::vector<int> mark(static_cast<std::size_t>(nums + 1));
  for (int p = 1; p <= q.numpw; ++p) numl(p) = index_list(q.wp[p - 1], mark, &l(1, p));
}

// Open for writing (status "unknown", emptied) or reading (status "old"): the status of open.
int open_work(work_unit& f, const std::string& path, bool write, bool debug) {
  const int ios = f.open(path, write ? "unknown" : "old", debug);
  // Status "unknown" also opens an existing file with its old contents, so the end-of-file mark is
  // written at the start to drop what was there.
  if (!ios && write) {
    fu::rewind(f.unit());
    fu::endfile(f.unit());
  }
  return ios;
}

// One item as list-directed text with debug, as an unformatted record otherwise; returns the I/O
// status, 0 on success.
template <class T>
int put(int unit, bool debug, const T& v) {
  return debug ? writel(unit, v) : fu::write_items(unit, v);
}
template <class T>
int get(int unit, bool debug, T& v) {
  return debug ? readl(unit, v) : fu::read_items(unit, v);
}
// The items one after the other while all goes well: the status of the first failure, or 0.
template <class... T>
int put_all(int unit, bool debug, const T&... v) {
  // Each item goes out as a record of its own, so get_all must name the same items in the same
  // order.
  return each_while_ok([&](const auto& x) { return put(unit, debug, x); }, v...);
}
template <class... T>
int get_all(int unit, bool debug, T&... v) {
  return each_while_ok([&](auto& x) { return get(unit, debug, x); }, v...);
}

// The work file path opened for writing (emptied) or reading, or a stop of routine.
void open_work_or_stop(const char* routine, work_unit& f, const std::string& path, bool write,
                       bool debug) {
  if (const int ios = open_work(f, path, write, debug))
    errore(routine, io_failure("cannot open", path, ios), 1);
}

// The header and index lists of a contraction or contraction_index file.
template <class R>
int write_index_part(int u, bool debug, const R& c) {
  // read_dims takes these three numbers back first, and read_lists then takes numl and the lists
  // in the order written below.
  int ios = put_all(u, debug, c.numpw, c.nums, c.max_i);
  if (!ios)
    ios = debug ? writel(u, std::span<const int>(c.numl.data(), c.numpw))
                : fu::write_items(u, std::span<const int>(c.numl.data(), c.numpw));
  // Only the numl(p) used places of a list are stored. Text puts one number per record, the
  // unformatted form one record per basis vector.
  for (int p = 1; p <= c.numpw && !ios; ++p) {
    if (debug) {
      for (int k = 1; k <= c.numl(p) && !ios; ++k) ios = writel(u, c.l(k, p));
    } else {
      ios = fu::write_items(u, std::span<const int>(&c.l(1, p), c.numl(p)));
    }
  }
  return ios;
}

// Returns a message instead of stopping, because only the root runs it and the other processes
// must learn of the failure through root_verdict.
template <class R>
std::string read_dims(int u, bool debug, R& c, const std::string& path) {
  if (const int ios = get_all(u, debug, c.numpw, c.nums, c.max_i))
    return io_failure("error reading", path, ios);
  // Negative dimensions, or no functions at all, are refused before they can reach the size
  // estimates and allocations. Zero basis vectors or zero states pass.
  if (c.numpw < 0 || c.nums < 1 || c.max_i < 0)
    return "\"" + path + "\": " + std::to_string(c.numpw) + " basis vectors, " +
           std::to_string(c.nums) + " functions, " + std::to_string(c.max_i) + " states";
  // The lists of every basis vector are in the file; their table numpw x nums is taken.
  if (std::string m = checked_reads::beyond_file(path, "numpw", c.numpw,
                                                 checked_reads::bytes_of({c.numpw}, debug ? 2 : 4));
      !m.empty())
    return m;
  return checked_reads::beyond_memory(
      "\"" + path + "\": the index of numpw " + std::to_string(c.numpw) + " and nums", c.nums,
      checked_reads::bytes_of({c.numpw, c.nums}, 4));
}

// Fills numl and l, which read_index_header must have allocated. An empty string means success.
template <class R>
std::string read_lists(int u, bool debug, R& c, const std::string& path) {
  int ios = debug ? readl(u, std::span<int>(c.numl.data(), c.numpw))
                  : fu::read_items(u, std::span<int>(c.numl.data(), c.numpw));
  if (ios) return io_failure("error reading", path, ios);
  // The file holds no entries beyond numl(p), so the unused places get the same zeros that
  // fill_index gives them.
  c.l->fill(0);
  for (int p = 1; p <= c.numpw; ++p) {
    // The length is tested before it is used as the size of a read into column p, which has room
    // for nums numbers.
    if (c.numl(p) < 0 || c.numl(p) > c.nums)
      return "\"" + path + "\": basis vector " + std::to_string(p) + " lists " +
             std::to_string(c.numl(p)) + " of " + std::to_string(c.nums) + " functions";
    if (debug) {
      for (int k = 1; k <= c.numl(p) && !ios; ++k) ios = readl(u, c.l(k, p));
    } else {
      ios = fu::read_items(u, std::span<int>(&c.l(1, p), c.numl(p)));
    }
    if (ios) return io_failure("error reading", path, ios);
    // Consumers use these entries as function numbers, so a value outside 1..nums is reported here
    // with the basis vector that names it.
    for (int k = 1; k <= c.numl(p); ++k)
      if (c.l(k, p) < 1 || c.l(k, p) > c.nums)
        return "\"" + path + "\": basis vector " + std::to_string(p) + " names function " +
               std::to_string(c.l(k, p));
  }
  return {};
}

// numl and l must already have equal shapes on every process, which read_index_header ensures by
// sharing the dimensions before it allocates.
template <class R>
void bcast_index(R& c) {
  mp::mp_bcast(*c.numl, root, comm());
  mp::mp_bcast(*c.l, root, comm());
}

template <class R>
void bcast_dims(R& c) {
  mp::mp_bcast(c.numpw, root, comm());
  mp::mp_bcast(c.nums, root, comm());
  mp::mp_bcast(c.max_i, root, comm());
}

// Collective: the dimensions of a contraction or contraction_index file read on the root (the
// open, read_dims, then more() for what else they must meet), the verdict a stop of routine on
// every process, the dimensions shared and numl and l allocated.
template <class R, class More>
void read_index_header(const char* routine, work_unit& f, R& c, const std::string& path, bool debug,
                       More more) {
  // Stays empty on the other processes; only the root's message decides the verdict.
  std::string m;
  if (on_root()) {
    if (const int ios = open_work(f, path, false, debug))
      m = io_failure("cannot open", path, ios);
    else
      m = read_dims(f.unit(), debug, c, path);
    // more() runs only after the dimensions were read and accepted, so it may compute sizes from
    // them.
    if (m.empty()) m = more();
  }
  // All processes meet here before the dimensions are shared, so a failed read ends the run
  // everywhere and no process allocates from bad numbers.
  root_verdict(routine, m);
  bcast_dims(c);
  c.numl.allocate(c.numpw);
  c.l.allocate(c.nums, c.numpw);
}

// The state file into cs, on the calling process: empty on success.
std::string read_state_file(const contraction_index& ci, contraction_state& cs,
                            const input_options& o, int spin) {
  // The caller's cs.state selects the file; the header read below then overwrites it with the
  // number stored in the file.
  const std::string path = contraction_state_file_name(cs.state, spin);
  work_unit f;
  if (const int ios = open_work(f, path, false, o.debug))
    return io_failure("cannot open", path, ios);
  const int u = f.unit();
  int ios = get_all(u, o.debug, cs.numpw, cs.nums, cs.max_i, cs.state);
  if (ios) return io_failure("error reading", path, ios);
  // The sizes must agree with the index, since the positions k in cmat have meaning only through
  // the lists of ci. max_i is not compared.
  if (cs.numpw != ci.numpw || cs.nums != ci.nums)
    return "\"" + path + "\" holds " + std::to_string(cs.numpw) + " basis vectors and " +
           std::to_string(cs.nums) + " functions, its index " + std::to_string(ci.numpw) + " and " +
           std::to_string(ci.nums);
  cs.cmat.allocate(ci.numpw, ci.nums);
  // Text runs over k fastest within each basis vector, while the unformatted form has one record
  // of numpw numbers for each k. write_contraction_state uses the same two orders.
  if (o.debug) {
    for (int p = 1; p <= ci.numpw && !ios; ++p)
      for (int k = 1; k <= ci.nums && !ios; ++k) ios = readl(u, cs.cmat(p, k));
  } else {
    for (int k = 1; k <= ci.nums && !ios; ++k)
      ios = fu::read_items(u, std::span<double>(&cs.cmat(1, k), ci.numpw));
  }
  if (ios) return io_failure("error reading", path, ios);
  return {};
}

}  // namespace

std::string contraction_file_name(int spin) {
  return work_file_name("contraction" + spin_piece(spin));
}
std::string contraction_index_file_name(int spin) {
  return work_file_name("contraction_index" + spin_piece(spin));
}
// Channel 2 puts an extra underscore before the digits: state 7 gives "contraction00007" in
// channel 1 and "contraction_s2_00007" in channel 2.
std::string contraction_state_file_name(int state, int spin) {
  return work_file_name("contraction" + std::string(spin == 2 ? "_s2_" : spin_piece(spin)) +
                        five_digits(state));
}
std::string contraction_pola_state_file_name(int state) {
  return work_file_name("contraction_pola" + five_digits(state));
}

// The result depends on count as well as i, so the building and the reading of a set of states
// must pass the same count to agree on the owner.
bool owns_contracted_state(int i, int count) {
  // The table is used only if it has exactly count entries; std::max keeps a negative count from
  // turning into a huge unsigned size.
  if (para.set && para.is_my_state.size() == static_cast<std::size_t>(std::max(count, 0)) &&
      count >= 1)
    return para.is_my_state(i);
  return block_of(count, 1, mp_world::nproc, mp_world::world_rank).owns(i);
}

// Any arrays from an earlier call are released first, so c can be reused. Nothing is communicated
// or written to a work file here.
void do_contraction(const q_mat& q, const wannier_u& u, contraction& c, int max_i, int spin) {
  check_inputs("do_contraction", q, u, max_i, spin);
  free_memory_contraction(c);
  c.numpw = q.numpw;
  c.nums = u.nums;
  c.max_i = max_i;
  writel(6, "routine do_contraction allocate dimension", c.nums, c.nums, max_i);
  fill_index(q, c.nums, c.numl, c.l);
  c.cmat.allocate(c.numpw, c.nums, max_i);
  // The sums below only add, and positions beyond numl(P) are never touched, so this zero is their
  // final value.
  c.cmat->fill(cplx(0.0, 0.0));
  std::vector<int> mark(static_cast<std::size_t>(c.nums + 1));
  for (int p = 1; p <= c.numpw; ++p) {
    const wannier_p& w = q.wp[p - 1];
    std::vector<int> l(static_cast<std::size_t>(c.nums));
    // Only mark is wanted here; l is scratch. The same routine filled c.l, so mark[a] is exactly
    // the place where c.l(., p) holds a.
    index_list(w, mark, l.data());
    for (int k = 1; k <= w.numij; ++k) {
      const int a = w.ij(1, k), b = w.ij(2, k);
      const double ov = w.overlap(k);
      for (int i = 1; i <= max_i; ++i) {
        // Each function of the pair collects U of its partner. A pair (3,5) with overlap 0.5 adds
        // 0.5 conj U(i,5) at the place of 3 and 0.5 conj U(i,3) at the place of 5.
        c.cmat(p, mark[a], i) += ov * std::conj(u.umat(i, b, spin));
        // A pair of a function with itself, such as (5,5), has one term only; without the test it
        // would count twice.
        if (b != a) c.cmat(p, mark[b], i) += ov * std::conj(u.umat(i, a, spin));
      }
    }
  }
}

// Every process builds the index, but only the root writes it. There is no barrier at the end: on
// return a process can rely on its own state files, not on those of others.
void do_contraction_index_state(const q_mat& q, const wannier_u& u, int max_i,
                                const input_options& o, int spin) {
  check_inputs("do_contraction_index_state", q, u, max_i, spin);
  contraction_index ci;
  ci.numpw = q.numpw;
  ci.nums = u.nums;
  ci.max_i = max_i;
  writel(6, "routine do_contraction_state_index allocate dimension", ci.nums, ci.nums, max_i);
  file_units::flush(6);
  contraction_state cs;
  cs.numpw = ci.numpw;
  cs.nums = ci.nums;
  cs.max_i = max_i;
  // One numpw x nums buffer serves all owned states in turn, so memory does not grow with max_i.
  cs.cmat.allocate(ci.numpw, ci.nums);
  writel(6, "DO CONT INDEX 1");
  file_units::flush(6);
  fill_index(q, ci.nums, ci.numl, ci.l);
  if (on_root()) write_contraction_index(ci, o, spin);
  std::vector<int> mark(static_cast<std::size_t>(ci.nums + 1));
  std::vector<int> l(static_cast<std::size_t>(ci.nums));
  for (int i = 1; i <= max_i; ++i) {
    if (!owns_contracted_state(i, max_i)) continue;
    for (int p = 1; p <= ci.numpw; ++p) {
      const wannier_p& w = q.wp[p - 1];
      index_list(w, mark, l.data());
      // The buffer still holds the previous state, so the whole row is cleared, including the
      // places beyond the list of this basis vector.
      for (int k = 1; k <= ci.nums; ++k) cs.cmat(p, k) = 0.0;
      for (int k = 1; k <= w.numij; ++k) {
        const int a = w.ij(1, k), b = w.ij(2, k);
        const double ov = w.overlap(k);
        // Same sum as in do_contraction with the real part of U, for which the conjugate makes no
        // difference.
        cs.cmat(p, mark[a]) += ov * u.umat(i, b, spin).real();
        if (b != a) cs.cmat(p, mark[b]) += ov * u.umat(i, a, spin).real();
      }
    }
    // Must be set before the write, which takes the file name and the header from cs.state.
    cs.state = i;
    write_contraction_state(ci, cs, o, spin);
  }
  free_memory_contraction_index(ci);
  free_memory_contraction_state(cs);
}

// Sums o (U(v,a) U(c,b) + U(v,b) U(c,a)) over the pairs of P, with U of channel 1 and no
// conjugate. The result stays in r.
void do_contraction_pola(const q_mat& q, const wannier_u& u, contraction_pola& r) {
  check_inputs("do_contraction_pola", q, u, 0, 1);
  free_memory_contraction_pola(r);
  r.numpw = q.numpw;
  r.nums = u.nums;
  r.nums_occ = u.nums_occ[0];
  // States 1..nv are occupied and the rest are conduction states, stored from 1: with 10 states
  // and 4 occupied, c = 5..10 lands at 1..6.
  const int nv = r.nums_occ, nc = r.nums - nv;
  r.cmat.allocate(r.numpw, std::max(nv, 0), std::max(nc, 0));
  r.cmat->fill(cplx(0.0, 0.0));
  for (int p = 1; p <= r.numpw; ++p) {
    const wannier_p& w = q.wp[p - 1];
    for (int v = 1; v <= nv; ++v)
      for (int c = nv + 1; c <= r.nums; ++c)
        for (int k = 1; k <= w.numij; ++k) {
          const int a = w.ij(1, k), b = w.ij(2, k);
          const double ov = w.overlap(k);
          r.cmat(p, v, c - nv) += ov * u.umat(v, a, 1) * u.umat(c, b, 1);
          // The exchanged term belongs to two different functions only; for a = b it would repeat
          // the line before it.
          if (b != a) r.cmat(p, v, c - nv) += ov * u.umat(v, b, 1) * u.umat(c, a, 1);
        }
  }
}

// One valence state of the do_contraction_pola sum with real parts of U. The conduction index
// comes first, so the numbers of one basis vector lie together and can be written as one record.
void do_contraction_pola_state_single(int v, const q_mat& q, const wannier_u& u,
                                      contraction_pola_state& r) {
  check_inputs("do_contraction_pola_state_single", q, u, 0, 1);
  free_memory_contraction_pola_state(r);
  r.numpw = q.numpw;
  r.nums = u.nums;
  r.nums_occ = u.nums_occ[0];
  r.state = v;
  const int nv = r.nums_occ, nc = r.nums - nv;
  // v selects a row of U and names the file, so a conduction state or 0 is stopped before anything
  // is allocated.
  if (v < 1 || v > nv)
    errore("do_contraction_pola_state_single",
           "state " + std::to_string(v) + " is not one of the " + std::to_string(nv) +
               " occupied states",
           1);
  r.cmat.allocate(std::max(nc, 0), r.numpw);
  r.cmat->fill(0.0);
  for (int p = 1; p <= r.numpw; ++p) {
    const wannier_p& w = q.wp[p - 1];
    for (int k = 1; k <= w.numij; ++k) {
      const int a = w.ij(1, k), b = w.ij(2, k);
      const double ov = w.overlap(k);
      for (int c = nv + 1; c <= r.nums; ++c) {
        r.cmat(c - nv, p) += ov * u.umat(v, a, 1).real() * u.umat(c, b, 1).real();
        if (b != a) r.cmat(c - nv, p) += ov * u.umat(v, b, 1).real() * u.umat(c, a, 1).real();
      }
    }
  }
}

void do_contraction_pola_state(const q_mat& q, const wannier_u& u, const input_options& o) {
  contraction_pola_state r;
  for (int v = 1; v <= u.nums_occ[0]; ++v) {
    // Deals the states out in turn: with 4 processes, states 1 and 5 go to rank 1 and state 4 to
    // rank 0.
    if (v % mp_world::nproc != mp_world::world_rank) continue;
    writel(6, "Contracting occupied state :", v);
    do_contraction_pola_state_single(v, q, u, r);
    write_contraction_pola_state(r, o);
    free_memory_contraction_pola_state(r);
  }
  // No process leaves before all have written their states, so any of the files may be read after
  // the return.
  mp::mp_barrier(comm());
}

void write_contraction(const contraction& c, const input_options& o, int spin) {
  constexpr const char* routine = "write_contraction";
  // The other processes return at once without waiting for the root.
  if (!on_root()) return;
  const std::string path = contraction_file_name(spin);
  work_unit f;
  open_work_or_stop(routine, f, path, true, o.debug);
  const int u = f.unit();
  int ios = write_index_part(u, o.debug, c);
  for (int p = 1; p <= c.numpw && !ios; ++p) {
    if (o.debug) {
      for (int k = 1; k <= c.numl(p) && !ios; ++k)
        for (int i = 1; i <= c.max_i && !ios; ++i) ios = writel(u, c.cmat(p, k, i));
    } else {
      // One record per basis vector, with the list position running fastest inside each state: for
      // numl 2 and max_i 3 the order is (k,i) = 11, 21, 12, 22, 13, 23. Text runs over i fastest
      // instead.
      std::vector<cplx> rec;
      for (int i = 1; i <= c.max_i; ++i)
        for (int k = 1; k <= c.numl(p); ++k) rec.push_back(c.cmat(p, k, i));
      ios = fu::write_items(u, rec);
    }
  }
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_contraction(contraction& c, const input_options& o, int spin) {
  constexpr const char* routine = "read_contraction";
  free_memory_contraction(c);
  const std::string path = contraction_file_name(spin);
  work_unit f;
  // Besides the index, the full three-index array must fit in memory, counted at 16 bytes per
  // complex number; the root tests this before any process allocates it.
  read_index_header(routine, f, c, path, o.debug, [&] {
    return checked_reads::beyond_memory(
        "\"" + path + "\": the contractions of numpw " + std::to_string(c.numpw) + " and max_i",
        c.max_i, checked_reads::bytes_of({c.numpw, c.nums, c.max_i}, 16));
  });
  std::string m;
  c.cmat.allocate(c.numpw, c.nums, c.max_i);
  // The file holds only the numl(P) used positions, so the others must get their zero here.
  c.cmat->fill(cplx(0.0, 0.0));
  if (on_root()) {
    writel(6, "CR-READ", c.numpw, c.nums, c.max_i);
    const int u = f.unit();
    m = read_lists(u, o.debug, c, path);
    if (m.empty() && !o.debug) writel(6, "CR-READ L");
    for (int p = 1; p <= c.numpw && m.empty(); ++p) {
      int ios = 0;
      if (o.debug) {
        for (int k = 1; k <= c.numl(p) && !ios; ++k)
          for (int i = 1; i <= c.max_i && !ios; ++i) ios = readl(u, c.cmat(p, k, i));
      } else {
        std::vector<cplx> rec(static_cast<std::size_t>(c.numl(p)) * c.max_i);
        ios = fu::read_items(u, rec);
        for (int i = 1; i <= c.max_i && !ios; ++i)
          for (int k = 1; k <= c.numl(p); ++k)
            c.cmat(p, k, i) = rec[std::size_t(i - 1) * c.numl(p) + (k - 1)];
        if (!ios) writel(6, "CR-READ Q", p);
      }
      if (ios) m = io_failure("error reading", path, ios);
    }
  }
  // Read errors in the lists or the data become a common stop here, before the other processes
  // enter the broadcasts.
  root_verdict(routine, m);
  bcast_index(c);
  writel(6, "CR-SEND L");
  // One state at a time keeps each message at numpw * nums numbers, whatever max_i is. The state
  // is the last index, so its slice is contiguous and can be copied as a block.
  for (int i = 1; i <= c.max_i; ++i) {
    std::vector<cplx> slice(static_cast<std::size_t>(c.numpw) * c.nums);
    if (on_root()) std::copy(&c.cmat(1, 1, i), &c.cmat(1, 1, i) + slice.size(), slice.begin());
    mp::mp_bcast(slice, root, comm());
    std::copy(slice.begin(), slice.end(), &c.cmat(1, 1, i));
    writel(6, "CR-SEND Q", i);
  }
}

void write_contraction_index(const contraction_index& c, const input_options& o, int spin) {
  constexpr const char* routine = "write_contraction_index";
  if (!on_root()) return;
  const std::string path = contraction_index_file_name(spin);
  work_unit f;
  open_work_or_stop(routine, f, path, true, o.debug);
  if (const int ios = write_index_part(f.unit(), o.debug, c))
    errore(routine, io_failure("error writing", path, ios), 1);
}

void read_contraction_index(contraction_index& c, const input_options& o, int spin) {
  constexpr const char* routine = "read_contraction_index";
  free_memory_contraction_index(c);
  const std::string path = contraction_index_file_name(spin);
  work_unit f;
  // The index has no further arrays, so nothing is added to the checks of read_dims.
  read_index_header(routine, f, c, path, o.debug, [] { return std::string(); });
  std::string m;
  if (on_root()) {
    writel(6, "CR-READ", c.numpw, c.nums, c.max_i);
    m = read_lists(f.unit(), o.debug, c, path);
    if (m.empty()) writel(6, "CR-READ L");
  }
  root_verdict(routine, m);
  bcast_index(c);
  writel(6, "CR-SEND L");
}

void write_contraction_state(const contraction_index& ci, const contraction_state& cs,
                             const input_options& o, int spin) {
  constexpr const char* routine = "write_contraction_state";
  const std::string path = contraction_state_file_name(cs.state, spin);
  // The loops below run over the dimensions of ci while the data belong to cs, so cmat must exist
  // with exactly that shape.
  if (!cs.cmat.present() || cs.cmat->shape().ext[0] != ci.numpw ||
      cs.cmat->shape().ext[1] != ci.nums)
    errore(routine,
           "state " + std::to_string(cs.state) + ": no " + std::to_string(ci.numpw) + " x " +
               std::to_string(ci.nums) + " contraction",
           1);
  work_unit f;
  open_work_or_stop(routine, f, path, true, o.debug);
  const int u = f.unit();
  int ios = put_all(u, o.debug, cs.numpw, cs.nums, cs.max_i, cs.state);
  if (o.debug) {
    for (int p = 1; p <= ci.numpw && !ios; ++p)
      for (int k = 1; k <= ci.nums && !ios; ++k) ios = writel(u, cs.cmat(p, k));
  } else {
    for (int k = 1; k <= ci.nums && !ios; ++k)
      ios = fu::write_items(u, std::span<const double>(&cs.cmat(1, k), ci.numpw));
  }
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_contraction_state(const contraction_index& ci, contraction_state& cs,
                            const input_options& o, int spin) {
  // Releases only cmat; cs.state survives, and the caller must have set it to the wanted state.
  free_memory_contraction_state(cs);
  if (std::string m = read_state_file(ci, cs, o, spin); !m.empty())
    errore("read_contraction_state", m, 1);
}

void read_contraction_state_central(const contraction_index& ci, contraction_state& cs,
                                    const input_options& o, int spin) {
  free_memory_contraction_state(cs);
  std::string m;
  // The root's cs.state chooses the file; the other processes receive the number with the data.
  if (on_root()) m = read_state_file(ci, cs, o, spin);
  root_verdict("read_contraction_state_central", m);
  mp::mp_bcast(cs.numpw, root, comm());
  mp::mp_bcast(cs.nums, root, comm());
  mp::mp_bcast(cs.max_i, root, comm());
  mp::mp_bcast(cs.state, root, comm());
  // The root already allocated cmat while reading; the others need the same shape before they can
  // receive it.
  if (!on_root()) cs.cmat.allocate(ci.numpw, ci.nums);
  mp::mp_bcast(*cs.cmat, root, comm());
}

void write_contraction_pola_state(const contraction_pola_state& r, const input_options& o) {
  constexpr const char* routine = "write_contraction_pola_state";
  const std::string path = contraction_pola_state_file_name(r.state);
  const int nc = r.nums - r.nums_occ;
  work_unit f;
  open_work_or_stop(routine, f, path, true, o.debug);
  const int u = f.unit();
  // The reader needs nums and nums_occ before the data, since their difference is the length of
  // each record that follows.
  int ios = put_all(u, o.debug, r.numpw, r.nums, r.nums_occ, r.state);
  for (int p = 1; p <= r.numpw && !ios; ++p) {
    if (o.debug) {
      for (int c = 1; c <= nc && !ios; ++c) ios = writel(u, r.cmat(c, p));
    } else {
      ios = fu::write_items(u, std::span<const double>(&r.cmat(1, p), std::max(nc, 0)));
    }
  }
  if (ios) errore(routine, io_failure("error writing", path, ios), 1);
}

void read_contraction_pola_state(contraction_pola_state& r, const input_options& o) {
  constexpr const char* routine = "read_contraction_pola_state";
  free_memory_contraction_pola_state(r);
  // r.state must be set by the caller; the header read below replaces it, along with the
  // dimensions.
  const std::string path = contraction_pola_state_file_name(r.state);
  work_unit f;
  open_work_or_stop(routine, f, path, false, o.debug);
  const int u = f.unit();
  int ios = get_all(u, o.debug, r.numpw, r.nums, r.nums_occ, r.state);
  if (ios) errore(routine, io_failure("error reading", path, ios), 1);
  const int nc = r.nums - r.nums_occ;
  // nums_occ may equal nums, which leaves no conduction states and empty columns, but may not
  // exceed it.
  if (r.numpw < 0 || r.nums < 1 || r.nums_occ < 0 || nc < 0)
    errore(routine,
           "\"" + path + "\": " + std::to_string(r.numpw) + " basis vectors, " +
               std::to_string(r.nums) + " states, " + std::to_string(r.nums_occ) + " occupied",
           1);
  // The dimensions are held against the file before the allocation, at 8 bytes per number, or 2 in
  // text, where a number takes at least a digit and a separator.
  checked_reads::check_in_file(routine, path, "numpw", r.numpw,
                               checked_reads::bytes_of({nc, r.numpw}, o.debug ? 2 : 8));
  r.cmat.allocate(nc, r.numpw);
  for (int p = 1; p <= r.numpw && !ios; ++p) {
    if (o.debug) {
      for (int c = 1; c <= nc && !ios; ++c) ios = readl(u, r.cmat(c, p));
    } else {
      ios = fu::read_items(u, std::span<double>(&r.cmat(1, p), nc));
    }
  }
  if (ios) errore(routine, io_failure("error reading", path, ios), 1);
}

// Only the arrays go; numpw, nums and max_i keep their last values, so they do not show whether
// the record is filled.
void free_memory_contraction(contraction& c) {
  c.numl.release();
  c.l.release();
  c.cmat.release();
}
void free_memory_contraction_index(contraction_index& c) {
  c.numl.release();
  c.l.release();
}
void free_memory_contraction_state(contraction_state& c) { c.cmat.release(); }
void free_memory_contraction_pola(contraction_pola& c) { c.cmat.release(); }
void free_memory_contraction_pola_state(contraction_pola_state& c) { c.cmat.release(); }

}  // namespace sorvane::quasiel
