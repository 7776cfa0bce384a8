// The Lanczos route (see bse_lanczos.hpp).
//
// The chain of a direction is kept as the pair (q_cur, q_next) = (q_it, q_it+1) after step it;
// step it + 1 shifts the pair and forms q_it+2 from H q_it+1. A fresh chain starts from the
// pair (0, d / |d|) with b(0) = 0, so its first steps are the general step; a restart reads the
// pair and the coefficients back, and continues with the very same operations, so that a chain
// of 10 steps continued by 10 more equals one of 20.
#include "gw/excitor/bse_lanczos.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <span>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_contract.hpp"
#include "gw/excitor/bse_dipole.hpp"
#include "gw/excitor/bse_hamiltonian.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_products.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::bse {

namespace {

using cplx = std::complex<double>;

// The imaginary part of the energies of the continued fraction (Ry).
constexpr double lanczos_eta = 0.001;

std::string stem() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix));
}

std::string five_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", n);
  return buf;
}

double dot(const exc& x, const exc& y) {
  double s = 0.0;
  sproduct_exc(x, y, s);
  return s;
}

void say_each(const char* text) {
  listio::writel(6, text);
  file_units::flush(6);
}

// A fatal stop on every process when any process failed: the message of the lowest such rank.
void collective_stop(bool bad, const std::string& message, const char* routine) {
  const MPI_Comm comm = gw_run::world();
  const int nproc = gw_run::n_procs();
  // A process without an error offers nproc, which is above every rank, so the minimum is the
  // lowest failing rank, or nproc when there is none. With 4 processes and failures on ranks 1 and
  // 3 it is 1.
  int first = bad ? gw_run::my_rank() : nproc;
  MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, comm);
  if (first == nproc) return;
  std::string text = message;
  mp::mp_bcast(text, first, comm);
  errore(routine, text, 1);
}

// One record each for the label, the plane-wave count, the valence count and the weight, then one
// per valence state; read_vector expects this very order and these sizes. After the first failure
// the remaining writes are skipped, and the unit is closed before the fatal stop.
void write_vector(const std::string& name, const exc& x, double weight) {
  constexpr const char* routine = "lanczos_iterations";
  const int unit = find_free_unit();
  int ios = wannier_gw::open_unformatted(unit, name, "replace");
  if (ios) errore(routine, "cannot open \"" + name + "\": " + file_units::iostat_message(ios), 1);
  const std::int32_t label = x.label, npw = x.npw, n_val = x.n_val;
  ios = file_units::write_items(unit, label);
  if (!ios) ios = file_units::write_items(unit, npw);
  if (!ios) ios = file_units::write_items(unit, n_val);
  if (!ios) ios = file_units::write_items(unit, weight);
  for (int v = 1; v <= x.n_val && !ios; ++v)
    ios = file_units::write_items(
        unit, std::span<const cplx>(x.a.data() + x.a.extent(1) * (v - 1), x.npw));
  file_units::close(unit);
  if (ios) errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(ios), 1);
}

// Reads a vector file of this run's shape into x (allocated npw x n_val); "" or what is wrong.
std::string read_vector(const std::string& name, exc& x, double& weight) {
  // Failures come back as text and do not stop the run here, because the file belongs to one
  // process and the caller needs collective_stop to bring the others down too.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec))
    return "the Lanczos vector file \"" + name +
           "\" is missing: a restart needs the files of the previous run, on as many processes";
  const int unit = find_free_unit();
  if (const int ios = wannier_gw::open_unformatted(unit, name, "old"))
    return "cannot open \"" + name + "\": " + file_units::iostat_message(ios);
  std::string err;
  // Does nothing once err is set, so the first message survives. The record length is compared
  // before the read, so that a file of another layout cannot write past item.
  auto record = [&](auto* item, std::int64_t bytes, const char* what) {
    if (!err.empty()) return;
    std::int64_t len = -1;
    if (file_units::next_record_length(unit, len) != 0 || len < 0) {
      err = "\"" + name + "\" is short: no record of " + what;
      return;
    }
    if (len != bytes) {
      err = "\"" + name + "\": the record of " + what + " holds " + std::to_string(len) +
            " bytes, " + std::to_string(bytes) + " expected";
      return;
    }
    const std::span<std::byte> b(reinterpret_cast<std::byte*>(item), bytes);
    if (file_units::read_record(unit, std::span<const std::span<std::byte>>(&b, 1)) != 0)
      err = "error reading \"" + name + "\"";
  };
  std::int32_t label = 0, npw = 0, n_val = 0;
  record(&label, 4, "the label");
  record(&npw, 4, "the plane-wave count");
  record(&n_val, 4, "the valence count");
  record(&weight, 8, "the weight");
  if (err.empty() && (npw != x.npw || n_val != x.n_val))
    err = "\"" + name + "\" holds " + std::to_string(npw) + " plane waves and " +
          std::to_string(n_val) + " valence states, this run " + std::to_string(x.npw) + " and " +
          std::to_string(x.n_val) + ": it was written by another run";
  for (int v = 1; v <= x.n_val && err.empty(); ++v)
    record(x.a.data() + x.a.extent(1) * (v - 1), 16L * x.npw, "a column");
  file_units::close(unit);
  return err;
}

// Root reads the coefficients of nlcz_restart steps into a and b; broadcast to all.
void read_coefficients(farray<double, 2>& a, farray<double, 2>& b) {
  constexpr const char* routine = "lanczos_iterations";
  const int n = input.nlcz_restart;
  std::string err;
  std::vector<double> ra(3L * n), rb(3L * n);
  // Only the I/O process touches the file. It keeps a failure in err instead of stopping, since
  // the others go straight to the broadcast of bad below.
  if (gw_run::io_node()) {
    gw_run::say("Restarting lanczos");
    const std::string name = lanczos_coefficient_file();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) {
      err = "the Lanczos coefficient file \"" + name + "\" is missing";
    } else {
      const int unit = find_free_unit();
      if (const int ios = wannier_gw::open_unformatted(unit, name, "old")) {
        err = "cannot open \"" + name + "\": " + file_units::iostat_message(ios);
      } else {
        // Two records, a then b, each with 24 bytes per step: 3 directions of 8 bytes. With
        // nlcz_restart = 10 a record must hold 240 bytes; one of 480 is reported as 20 steps.
        for (std::vector<double>* r : {&ra, &rb}) {
          if (!err.empty()) break;
          std::int64_t len = -1;
          if (file_units::next_record_length(unit, len) != 0 || len < 0) {
            err = "\"" + name + "\" is short: " + (r == &ra ? "no record of a" : "no record of b");
          } else if (len % 24 != 0) {
            err = "\"" + name + "\" is not a Lanczos coefficient file";
          } else if (len != 24L * n) {
            err = "\"" + name + "\" holds the coefficients of " + std::to_string(len / 24) +
                  " steps per direction: nlcz_restart = " + std::to_string(n) +
                  " must be that count";
          } else {
            const std::span<std::byte> bytes(reinterpret_cast<std::byte*>(r->data()), len);
            if (file_units::read_record(unit, std::span<const std::span<std::byte>>(&bytes, 1)))
              err = "error reading \"" + name + "\"";
          }
        }
        file_units::close(unit);
      }
    }
  }
  int bad = err.empty() ? 0 : 1;
  mp::mp_bcast(bad, 0, gw_run::world());
  if (bad) {
    mp::mp_bcast(err, 0, gw_run::world());
    errore(routine, err, 1);
  }
  mp::mp_bcast(ra, 0, gw_run::world());
  mp::mp_bcast(rb, 0, gw_run::world());
  for (int d = 1; d <= 3; ++d)
    for (int it = 1; it <= n; ++it) {
      // The record runs through the steps of one direction before the next: with n = 10, step 3 of
      // direction 2 is ra[12]. Rows above n stay as the caller set them.
      a(it, d) = ra[(d - 1) * n + it - 1];
      b(it, d) = rb[(d - 1) * n + it - 1];
    }
}

void write_coefficients(const farray<double, 2>& a, const farray<double, 2>& b) {
  constexpr const char* routine = "lanczos_iterations";
  const std::string name = lanczos_coefficient_file();
  const int unit = find_free_unit();
  int ios = wannier_gw::open_unformatted(unit, name, "replace");
  if (ios) errore(routine, "cannot open \"" + name + "\": " + file_units::iostat_message(ios), 1);
  // Both arrays are nit_lcz x 3 and go out as one record each. A later restart has to give this
  // run's nit_lcz as its nlcz_restart, or read_coefficients refuses the file.
  const long n = 3L * input.nit_lcz;
  ios = file_units::write_items(unit, std::span<const double>(a.data(), n));
  if (!ios) ios = file_units::write_items(unit, std::span<const double>(b.data(), n));
  file_units::close(unit);
  if (ios) errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(ios), 1);
}

// y = h - alpha x - beta w over this process's amplitudes.
void residual(const exc& h, double alpha, const exc& x, double beta, const exc& w, exc& y) {
  for (int v = 1; v <= h.n_val; ++v)
    for (int g = 1; g <= h.npw; ++g) y.a(g, v) = h.a(g, v) - alpha * x.a(g, v) - beta * w.a(g, v);
}

void scale(exc& x, double f) {
  for (int v = 1; v <= x.n_val; ++v)
    for (int g = 1; g <= x.npw; ++g) x.a(g, v) *= f;
}

}  // namespace

// The problem returned holds references to the arguments in apply and project, so those have to
// outlive it. start takes a copy of n_val, because p is a local here.
lanczos_problem program_lanczos_problem(const v_state& v, const v_state_r& v_r, const c_state& c,
                                        const c_state& c_corr, fft_custom::fft_cus& fc) {
  lanczos_problem p;
  p.npw = v.npw;
  p.n_val = input.num_nbndv(1);
  p.apply = [&v, &v_r, &c, &c_corr, &fc](const exc& x, exc& hx) {
    exc_h_a(x, hx, v, v_r, c, c_corr, fc);
  };
  p.project = [&v](exc& x) {
    for (int s = 1; s <= v.nspin; ++s) pc_operator_exc(x, v, s);
  };
  p.start = [n_val = p.n_val](int ipol, exc& d) {
    // The buffer has npwx rows, which can be more than d uses, so only the first d.npw are copied
    // over. The lower bound of 1 keeps it from being empty.
    farray<cplx, 2> work(std::max(kpoint_basis::npwx, 1), std::max(n_val, 1));
    dvpsi_e(1, ipol, work.view());
    for (int j = 1; j <= n_val; ++j)
      for (int g = 1; g <= d.npw; ++g) d.a(g, j) = work(g, j);
  };
  return p;
}

void check_lanczos_input() {
  constexpr const char* routine = "lanczos";
  if (input.nit_lcz < 2)
    errore(routine, "nit_lcz = " + std::to_string(input.nit_lcz) + ": at least 2 steps", 1);
  // nlcz_restart = nit_lcz is allowed: no step is left to do, and the stored chain just gives its
  // spectrum again, for instance on another energy grid.
  if (input.l_restart_lcz && (input.nlcz_restart < 1 || input.nlcz_restart > input.nit_lcz))
    errore(routine,
           "nlcz_restart = " + std::to_string(input.nlcz_restart) +
               " lies outside 1 .. nit_lcz = " + std::to_string(input.nit_lcz),
           1);
  // Both spectrum routines divide by spectra_nstep - 1, and a spectra_broad of 0 would divide by
  // zero in the Gaussian. The negated comparison below also turns away a NaN.
  if (input.spectra_nstep < 2) errore(routine, "spectra_nstep must be at least 2", 1);
  if (!(input.spectra_broad > 0.0)) errore(routine, "spectra_broad must be positive", 1);
}

std::string lanczos_coefficient_file() { return stem() + ".lczrestart_ab.dat"; }

// Each process has its own pair of files per direction, which ties a restart to the same number of
// processes: direction 2 on rank 3 gives ".lcz_is.00002.00003" and ".lcz_ip1s.00002.00003".
std::string lanczos_vector_file(bool next, int ipol, int rank) {
  return stem() + (next ? ".lcz_ip1s." : ".lcz_is.") + five_digits(ipol) + "." + five_digits(rank);
}

std::string eps_file_name(int iflag, int ipol) {
  static const char axis[] = {'x', 'y', 'z'};
  return stem() + (iflag == 1 ? ".eps2" : ".eps1") + axis[ipol - 1] + ".dat";
}

// Collective. Brings H to tridiagonal form for each direction: a(it, ipol) is the diagonal, b(it,
// ipol) the coupling of step it to step it + 1, and weight the squared norm of the dipole,
// computed for a fresh chain and read back for a restart. a and b are allocated here, whatever the
// caller passes. At the end the last pair of vectors and all coefficients are on disk.
void lanczos_iterations(const lanczos_problem& p, farray<double, 2>& a, farray<double, 2>& b,
                        double weight[3]) {
  constexpr const char* routine = "lanczos_iterations";
  start_clock(routine);
  check_lanczos_input();
  const MPI_Comm comm = gw_run::world();
  const bool root = gw_run::io_node();
  const int nit = input.nit_lcz, rank = gw_run::my_rank();
  a = farray<double, 2>(nit, 3);
  b = farray<double, 2>(nit, 3);
  a.fill(0.0);
  b.fill(0.0);
  exc q_prev, q_cur, q_next, hq;
  allocate_exc(q_prev, p.npw, p.n_val, 1);
  allocate_exc(q_cur, p.npw, p.n_val, 1);
  allocate_exc(q_next, p.npw, p.n_val, 1);
  allocate_exc(hq, p.npw, p.n_val, 1);
  if (input.l_restart_lcz) read_coefficients(a, b);
  for (int ipol = 1; ipol <= 3; ++ipol) {
    int start = 1;
    bool ended = false;
    if (!input.l_restart_lcz) {
      say_each("before dvpsi");
      q_next.a.fill(cplx{});
      p.start(ipol, q_next);
      say_each("after dvpsi");
      q_cur.a.fill(cplx{});
      // Taken before normalize_exc, which discards the length: the chain itself only knows d /
      // |d|, and lanczos_cf needs <d|d> to scale the result.
      weight[ipol - 1] = dot(q_next, q_next);
      if (!(weight[ipol - 1] > 0.0)) {
        // No absorption along this direction: an empty chain.
        if (root) gw_run::say("lanczos: the dipole of direction", ipol, "vanishes: no absorption");
        weight[ipol - 1] = 0.0;
        q_next.a.fill(cplx{});
        ended = true;
      } else {
        normalize_exc(q_next);
        say_each("after normalize_exc");
      }
    } else {
      double w_cur = 0.0, w_next = 0.0;
      const std::string cur_name = lanczos_vector_file(false, ipol, rank);
      const std::string next_name = lanczos_vector_file(true, ipol, rank);
      std::string err = read_vector(cur_name, q_cur, w_cur);
      if (err.empty()) err = read_vector(next_name, q_next, w_next);
      collective_stop(!err.empty(), err, routine);
      weight[ipol - 1] = w_cur;
      // A weight of 0 in the file marks an empty chain of the previous run; its vectors are zero
      // and its coefficients stay zero.
      ended = !(w_cur > 0.0);
      // The stored pair is (q_n, q_n+1) with n = nlcz_restart; for n = 10 step 11 is next, and it
      // takes b(10) from the coefficient file.
      start = input.nlcz_restart + 1;
    }
    for (int it = start; it <= nit && !ended; ++it) {
      if (root && it % 10 == 0) listio::writel(6, "lanczos iteration #", it);
      // The order matters: q_cur has to be saved before q_next overwrites it. After the two copies
      // q_next is free to take the new residual.
      q_prev.a = q_cur.a;
      q_cur.a = q_next.a;
      p.apply(q_cur, hq);
      if (it == 1) say_each("after exc_h_a");
      a(it, ipol) = dot(q_cur, hq);
      // The three-term recurrence: H q_it less its parts along q_it and q_it-1. The first step has
      // no b(it - 1) to read, and q_prev is zero there as well.
      residual(hq, a(it, ipol), q_cur, it > 1 ? b(it - 1, ipol) : 0.0, q_prev, q_next);
      b(it, ipol) = std::sqrt(std::max(dot(q_next, q_next), 0.0));
      // Keeps the next vector in the conduction manifold. Its norm is then measured afresh, so
      // that it has unit length even where the projection removed something.
      p.project(q_next);
      // A residual that vanishes exactly is left zero (not divided by its norm): the later
      // steps then give zeros.
      const double n2 = dot(q_next, q_next);
      if (n2 > 0.0)
        scale(q_next, 1.0 / std::sqrt(n2));
      else
        q_next.a.fill(cplx{});
      mp::mp_barrier(comm);
    }
    write_vector(lanczos_vector_file(false, ipol, rank), q_cur, weight[ipol - 1]);
    write_vector(lanczos_vector_file(true, ipol, rank), q_next, weight[ipol - 1]);
  }
  if (root) {
    write_coefficients(a, b);
    for (int ipol = 1; ipol <= 3; ++ipol)
      for (int it = 1; it <= nit; ++it) listio::writel(6, "ipol, it, a", ipol, it, a(it, ipol));
    for (int ipol = 1; ipol <= 3; ++ipol)
      for (int it = 1; it <= nit; ++it) listio::writel(6, "ipol, it, b", ipol, it, b(it, ipol));
    file_units::flush(6);
  }
  for (exc* x : {&q_prev, &q_cur, &q_next, &hq}) free_memory_exc_a(*x);
  stop_clock(routine);
}

// Evaluates the first diagonal element of (w - T)^-1, T the tridiagonal matrix of the chain, as a
// continued fraction from the last step back to the first; two steps give 1 / (w - a_1 - b_1^2 /
// (w - a_2)). b(n) does not enter, and a b of 0 cuts off the steps after it.
std::vector<cplx> lanczos_resolvent(const farray<double, 2>& a, const farray<double, 2>& b,
                                    int ipol, const std::vector<cplx>& w) {
  const int n = static_cast<int>(a.extent(1));
  std::vector<cplx> z(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) z[i] = w[i] - a(n, ipol);
  for (int it = n - 1; it >= 1; --it) {
    const double b2 = b(it, ipol) * b(it, ipol);
    // Each w needs a positive imaginary part: the fraction can only add to it, so z stays away
    // from zero and the division is defined.
    for (std::size_t i = 0; i < w.size(); ++i) z[i] = w[i] - a(it, ipol) - b2 / z[i];
  }
  for (cplx& x : z) x = 1.0 / x;
  return z;
}

void lanczos_cf(const farray<double, 2>& a, const farray<double, 2>& b, const double weight[3]) {
  start_clock("lanczos_cf");
  const int n = input.spectra_nstep;
  const double d = (input.spectra_e_max - input.spectra_e_min) / (n - 1);
  std::vector<cplx> w(n);
  // The grid is in eV and the chain in Ry, hence the division. The defaults, 0 to 10 eV in 100
  // points, give a spacing of 10/99, about 0.101 eV. lanczos_eta supplies the positive imaginary
  // part that lanczos_resolvent needs.
  for (int i = 0; i < n; ++i) w[i] = cplx((input.spectra_e_min + i * d) / rytoev, lanczos_eta);
  farray<double, 2> eps2(n, 3), eps1(n, 3);
  for (int ipol = 1; ipol <= 3; ++ipol) {
    // A direction without dipole has no chain: no response.
    const std::vector<cplx> g =
        weight[ipol - 1] > 0.0 ? lanczos_resolvent(a, b, ipol, w) : std::vector<cplx>(n);
    for (int i = 1; i <= n; ++i) {
      // With a positive imaginary part in w that of g is negative, so the minus sign makes eps2
      // non-negative. Far above the transitions g goes as 1 / w, which lets eps1 die out before
      // the offset is added.
      eps2(i, ipol) = -weight[ipol - 1] * g[i - 1].imag();
      eps1(i, ipol) = -weight[ipol - 1] * g[i - 1].real();
    }
  }
  print_spectrum(eps2, 1);
  print_spectrum(eps1, 0);
  stop_clock("lanczos_cf");
}

// Overwrites eps with the scaled, unsmoothed values and writes them beside the smoothed ones.
// Every process does the arithmetic; only the I/O process opens files. iflag 1 means the imaginary
// part, with offset 0, and another value the real part.
void print_spectrum(farray<double, 2>& eps, int iflag) {
  constexpr const char* routine = "print_spectrum";
  start_clock(routine);
  const int n = input.spectra_nstep;
  const double d = (input.spectra_e_max - input.spectra_e_min) / (n - 1);
  std::vector<double> e(n);
  for (int i = 0; i < n; ++i) e[i] = input.spectra_e_min + i * d;
  // The prefactor of the eigenvector route, with the weight <d|d> of the normalized chain, so
  // that both routes give one spectrum and eps1 tends to 1 far above the transitions.
  const double f = 8.0 * std::numbers::pi / cell_base::omega, offset = iflag == 1 ? 0.0 : 1.0;
  const double b2 = 2.0 * input.spectra_broad * input.spectra_broad;
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int i = 1; i <= n; ++i) eps(i, ipol) = offset + f * eps(i, ipol);
  // The Gaussian weights once for the three directions.
  farray<double, 2> g(n, 3);
  for (int i = 0; i < n; ++i) {
    double s[3] = {0.0, 0.0, 0.0}, wsum = 0.0;
    for (int k = 0; k < n; ++k) {
      // A Gaussian of width spectra_broad in eV. With the defaults neighbouring points lie 0.101
      // eV apart against a width of 0.01, so their weight is about exp(-51) and the two columns
      // nearly coincide; smoothing shows once the width nears the spacing.
      const double wt = std::exp(-(e[i] - e[k]) * (e[i] - e[k]) / b2);
      for (int ipol = 1; ipol <= 3; ++ipol) s[ipol - 1] += wt * eps(k + 1, ipol);
      wsum += wt;
    }
    // wsum is at least 1, from the point itself. Dividing by it keeps a constant spectrum constant
    // up to the ends of the grid, where one side of the Gaussian is missing.
    for (int ipol = 1; ipol <= 3; ++ipol) g(i + 1, ipol) = s[ipol - 1] / wsum;
  }
  if (gw_run::io_node()) {
    for (int ipol = 1; ipol <= 3; ++ipol) {
      const std::string name = eps_file_name(iflag, ipol);
      const int unit = find_free_unit();
      file_units::open_spec spec;
      spec.file = name;
      spec.status = "replace";
      spec.form = "formatted";
      if (const int ios = file_units::open(unit, spec))
        errore(routine, "cannot open \"" + name + "\": " + file_units::iostat_message(ios), 1);
      listio::writel(unit, iflag == 1 ? "# Energy(eV)   Eps2 Eps2(Nogaussbroad)"
                                      : "# Energy(eV)   Eps1 Eps1(Nogaussbroad)");
      for (int i = 1; i <= n; ++i) listio::writel(unit, e[i - 1], g(i, ipol), eps(i, ipol));
      file_units::close(unit, "keep");
    }
  }
  stop_clock(routine);
}

void lanczos(v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr, fft_custom::fft_cus& fc) {
  start_clock("lanczos");
  check_lanczos_input();
  const bool root = gw_run::io_node();
  const bool contracted = input.l_contraction;
  // The pair potentials have to exist before H is first applied, and one build serves the steps of
  // all three directions. They are released only after the spectrum, under the same flag.
  if (contracted) {
    if (root) gw_run::say("CALL contract_w_build");
    contract_w_build(fc);
    load_partner_table(partner_table);
    if (root) gw_run::say("CALL contract_v_build");
    contract_v_build(fc);
  }
  farray<double, 2> a, b;
  double weight[3] = {0.0, 0.0, 0.0};
  lanczos_iterations(program_lanczos_problem(v, v_r, c, c_corr, fc), a, b, weight);
  lanczos_cf(a, b, weight);
  if (contracted) {
    free_memory_contrac_w();
    free_imat(partner_table);
  }
  stop_clock("lanczos");
}

}  // namespace sorvane::bse
