/*
 * Couples the run to a classical partner program over MPI: at each step it receives positions and
 * charges, adds the field of the partner's charges to the local potential, and returns forces. A
 * negative coupling mode turns the exchanges off, and mode 2 adds the electrostatic terms to the
 * plain exchange. Initialization allocates the send buffer, the position update sizes the other
 * arrays, and the potential step fills the forces on the QM ions that the force update later adds,
 * so the calls must come in that order. Only the run's I/O process talks to the partner; the other
 * processes get the data by broadcast.
 */
#include "groundstate/dynamics/qmmm.hpp"

#include <cmath>
#include <string>

#include "input/input_parameters.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::qmmm {

namespace {

constexpr double force_factor = 592.9110208772718;  // Ry/bohr -> kcal/(mol angstrom)
constexpr double e2 = 2.0;
// Compared with distances in units of alat, so it excludes only sites that are extremely far away.
constexpr double distance_cutoff = 50000.0;  // lattice units
constexpr int tag_start = 1, tag_positions = 2, tag_forces = 3;

bool ionode() { return io_roles.run_io; }
// Must be reached by every process of the run, since a broadcast waits for all of them; calls
// placed inside an ionode() branch would hang.
void bcast_all(auto& value) { mp::mp_bcast(value, io_roles.run_io_rank, mp_world::run_comm); }
int out() { return io_roles.out_unit; }

// The exchanges go through the partner's communicator; behind the null communicator (the
// daemon-based communication) this system has no transport, so the first exchange stops.
void require_partner(const char* routine) {
  if (partner_comm == MPI_COMM_NULL)
    errore(routine,
           "QMMM: no transport for the daemon-based communication: the partner must share a "
           "communicator with the run",
           1);
}

// Both overloads receive from rank 0 of the partner with the same tag, so messages are told apart
// only by their order. The sequence of calls in qmmm_update_positions is therefore part of the
// protocol, and count and type must match what the partner sends.
void recv(int* data, int count) {
  require_partner("qmmm_update_positions");
  MPI_Recv(data, count, MPI_INT, 0, tag_positions, partner_comm, MPI_STATUS_IGNORE);
}
void recv(double* data, int count) {
  require_partner("qmmm_update_positions");
  MPI_Recv(data, count, MPI_DOUBLE, 0, tag_positions, partner_comm, MPI_STATUS_IGNORE);
}

// Position of local point p (from 0) of the dense grid, lattice units. Padding points of the
// leading dimensions get positions like the others.
std::array<double, 3> grid_point(long p, const fft_types::fft_dlay_descriptor& d) {
  // The local index is first shifted by the planes held by lower ranks and then split into three
  // indices. With nr1x = nr2x = 10, an offset of 2 planes and p = 37, g is 237, giving i3 = 2, i2
  // = 3 and i1 = 7.
  const long m12 = static_cast<long>(d.nr1x) * d.nr2x;
  const long g = static_cast<long>(d.plane_offset.span()[d.my_rank]) * m12 + p;
  const long i3 = g / m12, i2 = (g % m12) / d.nr1x, i1 = g % d.nr1x;
  // Divides by the true grid dimensions, not the padded ones, because the padding does not belong
  // to the period of the cell.
  const double f[3] = {static_cast<double>(i1) / d.nr1, static_cast<double>(i2) / d.nr2,
                       static_cast<double>(i3) / d.nr3};
  std::array<double, 3> r{};
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 3; ++j) r[c] += cell_base::at(c + 1, j + 1) * f[j];
  return r;
}

// Only partner atoms tagged -1 act as point charges in the potential and in both force sums; the
// others are skipped and keep a zero electrostatic force.
bool charge_site(int i) { return qa_tag(i) == -1; }

// Plain distance without periodic images. The MM atoms have already been wrapped into one box by
// qmmm_update_positions.
double distance(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

// Smoothed Coulomb kernel (rc^4 - d^4)/(rc^5 - d^5). It tends to 1/d far away and stays finite at
// the centre, where it equals 1/rc; with rc = 1 and d = 2 it gives 15/31, about 0.484 instead of
// 0.5.
double kernel(double d, double rc) {
  const double d4 = d * d * d * d, r4 = rc * rc * rc * rc;
  const double den = r4 * rc - d4 * d;
  // At d = rc numerator and denominator both vanish, so the limit 4/(5 rc) is returned. The test
  // is relative to rc^5 and thus independent of the length unit.
  if (std::abs(den) < 1e-14 * r4 * rc) return 4.0 / (5.0 * rc);
  return (r4 - d4) / den;
}

// Derivative of kernel with respect to d, by the quotient rule. It must stay consistent with
// kernel, or the forces no longer match the potential. The value at d = rc is again the analytic
// limit.
double kernel_derivative(double d, double rc) {
  const double d3 = d * d * d, d4 = d3 * d, r4 = rc * rc * rc * rc;
  const double den = r4 * rc - d4 * d;
  if (std::abs(den) < 1e-14 * r4 * rc) return -2.0 / (5.0 * rc * rc);
  return (5.0 * d4 * (r4 - d4) - 4.0 * d3 * den) / (den * den);
}

void qmmm_config(std::optional<int> mode, std::optional<MPI_Comm> comm,
                 std::optional<int> verbosity, std::optional<int> steps) {
  // Arguments left out keep the current setting, so the function can be called several times with
  // different subsets.
  if (mode) coupling_mode = *mode;
  if (comm) partner_comm = *comm;
  if (verbosity) coupling_verbosity = *verbosity;
  if (steps) partner_steps = *steps;
}

void qmmm_initialization() {
  // The sign is tested before the broadcast, so every process must already agree on whether
  // coupling is on; otherwise some would return while others wait.
  if (coupling_mode < 0) return;
  bcast_all(coupling_mode);
  bcast_all(partner_steps);
  nat_qm = input_parameters::nat;
  if (ionode()) {
    edit::writef(out(), "(/,5X,A)", "QMMM: Initializing QM/MM interface");
    edit::writef(out(), "(5X,A)",
                 partner_comm == MPI_COMM_NULL ? "QMMM: Using MS2 daemon based communication"
                                               : "QMMM: Using MPI based communication");
    const char* kind[3] = {"QMMM: Running in dummy mode", "QMMM: Using mechanical coupling",
                           "QMMM: Using electrostatic coupling"};
    // The table has three entries, for modes 0 to 2; a larger mode prints nothing instead of
    // reading past the end.
    if (coupling_mode <= 2) edit::writef(out(), "(5X,A)", kind[coupling_mode]);
  }
  if (trim_trailing(input_parameters::calculation) != "md") {
    if (ionode()) {
      edit::writef(out(), "(5X,A)", "QMMM Error: 'md' calculation required.");
      // Flushed before the abort, which may end the processes without writing out buffered text.
      file_units::flush(out());
    }
    mp::mp_abort(255, mp_world::run_comm);
  }
  // The partner sets the length of the run: its step count replaces the one from the input, and
  // the log records the change.
  if (partner_steps != input_parameters::nstep) {
    if (ionode())
      edit::writef(out(), "(5X,A,I6,A,I6)", "QMMM: Adjusting number of steps from",
                   input_parameters::nstep, " to", partner_steps);
    input_parameters::nstep = partner_steps;
  }
  if (ionode() && partner_comm != MPI_COMM_NULL)
    MPI_Send(&nat_qm, 1, MPI_INT, 0, tag_start, partner_comm);
  bcast_all(input_parameters::nstep);
  // A buffer that still exists means a second initialization without qmmm_shutdown. The minimum of
  // one column below keeps this test meaningful even with zero atoms.
  if (tmp_buf.size() != 0) errore("qmmm_initialization", "tmp_buf is already allocated", 1);
  tmp_buf = farray<double, 2>(3, std::max(nat_qm, 1));
}

// Receives one configuration, converts it to lattice units, centres the QM part in the cell, wraps
// the MM atoms and broadcasts the result. Counts come first, since the arrays on all processes
// must have their new sizes before the data are received and broadcast.
void qmmm_update_positions() {
  if (coupling_mode < 0) return;
  const int nat = ions_base::nat;
  auto& tau = ions_base::tau;
  if (ionode()) {
    if (coupling_verbosity > 0) edit::writef(out(), "(/,5X,A)", "QMMM: update positions");
    recv(&nat_all, 1);
    recv(&nat_qm, 1);
    recv(&nat_mm, 1);
    listio::writel(out(), "    QMMM: nat_all = ", nat_all);
    listio::writel(out(), "    QMMM: nat_qm  = ", nat_qm);
    listio::writel(out(), "    QMMM: nat_mm  = ", nat_mm);
  }
  bcast_all(nat_all);
  bcast_all(nat_qm);
  bcast_all(nat_mm);
  // The QM positions go into the run's atoms; the partner's lists fill arrays that grow with
  // its counts.
  if (nat_qm != nat)
    errore("qmmm_update_positions", "the partner's QM atoms are not the atoms of the run", nat_qm);
  if (nat_mm < 0 || nat_mm > nat_all)
    errore("qmmm_update_positions", "the partner's MM atoms are more than all its atoms", nat_mm);
  // The five arrays share one size, so testing aradii covers them all. They only grow: a smaller
  // nat_all leaves unused entries at the end.
  if (aradii.size() < static_cast<std::size_t>(std::max(nat_all, 1))) {
    aradii = farray<double, 1>(std::max(nat_all, 1));
    aradii_alat = farray<double, 1>(std::max(nat_all, 1));
    charge_mm = farray<double, 1>(std::max(nat_all, 1));
    tau_mm = farray<double, 2>(3, std::max(nat_all, 1));
    qa_tag = farray<int, 1>(std::max(nat_all, 1));
  }
  // Allocated once, because the check above ties nat_qm to the fixed number of atoms in the run.
  if (charge.size() == 0) {
    charge = farray<double, 1>(std::max(nat_qm, 1));
    force_qm_esf = farray<double, 2>(3, std::max(nat_qm, 1));
    force_qm_esf.fill(0.0);
  }
  if (force_mm.extent(2) < std::max(nat_mm, 1))
    force_mm = farray<double, 2>(3, std::max(nat_mm, 1));
  // Cleared at each step, so that without electrostatic coupling the partner receives zeros for
  // its atoms.
  force_mm.fill(0.0);
  const double alat = cell_base::alat;
  if (ionode()) {
    recv(cell_mm.data(), 9);
    recv(aradii.data(), nat_all);
    recv(tau.data(), 3 * nat_qm);
    recv(charge.data(), nat_qm);
    recv(charge_mm.data(), nat_all);
    recv(tau_mm.data(), 3 * nat_all);
    recv(qa_tag.data(), nat_all);
    // Length of alat in angstrom, used to turn the partner's angstrom values into lattice units:
    // with alat = 10 bohr, s is about 5.29. The radii are kept in both units.
    const double s = alat * bohr_radius_angs;
    for (int i = 1; i <= nat_all; ++i) {
      aradii_alat(i) = aradii(i) / s;
      for (int c = 1; c <= 3; ++c) tau_mm(c, i) /= s;
    }
    for (int na = 1; na <= nat; ++na)
      for (int c = 1; c <= 3; ++c) tau(c, na) /= s;
    auto centroid = [&] {
      std::array<double, 3> m{};
      for (int na = 1; na <= nat; ++na)
        for (int c = 0; c < 3; ++c) m[c] += tau(c + 1, na) / nat;
      return m;
    };
    // Only the first configuration sets the target r0, the middle of the cell. Later steps reuse
    // it, so the QM atoms stay centred while the partner's system drifts.
    if (first_centering) {
      r0 = centroid();
      edit::writef(out(), "(5X,A,3F10.6)", "QMMM: r0(old) ", r0[0], r0[1], r0[2]);
      for (int c = 0; c < 3; ++c)
        r0[c] = 0.5 * (cell_base::at(c + 1, 1) + cell_base::at(c + 1, 2) + cell_base::at(c + 1, 3));
      edit::writef(out(), "(5X,A,3F10.6)", "QMMM: r0(new) ", r0[0], r0[1], r0[2]);
      first_centering = false;
    }
    qm_centroid = centroid();
    for (int c = 0; c < 3; ++c) {
      const double shift = r0[c] - qm_centroid[c];
      for (int na = 1; na <= nat; ++na) tau(c + 1, na) += shift;
      // MM atoms take the same shift, which preserves their distances to the QM atoms. Other modes
      // do not use those distances.
      if (coupling_mode == 2)
        for (int i = 1; i <= nat_mm; ++i) tau_mm(c + 1, i) += shift;
    }
    // Entries 7 to 9 must vanish because the wrapping below treats the box directions
    // independently, using entries 1 to 3 as lower and 4 to 6 as upper bounds.
    for (int k = 7; k <= 9; ++k)
      if (cell_mm(k) > 1e-8 || cell_mm(k) < -1e-8)
        errore("ms2_minimum_image", "Only support orthogonal MM box", 1);
    for (int c = 1; c <= 3; ++c) {
      const double length = (cell_mm(c + 3) - cell_mm(c)) / (bohr_radius_angs * alat);
      for (int i = 1; i <= nat_mm; ++i) {
        // Wraps each coordinate to within half a box length of 0.5. For length 2 and coordinate
        // 1.8, u is 0.65, becomes -0.35 after rounding, and the atom moves to -0.2.
        double u = (tau_mm(c, i) - 0.5) / length;
        u -= std::round(u);  // halves away from zero
        tau_mm(c, i) = u * length + 0.5;
      }
    }
  }
  bcast_all(cell_mm);
  bcast_all(aradii);
  bcast_all(aradii_alat);
  bcast_all(tau);
  bcast_all(charge);
  bcast_all(charge_mm);
  bcast_all(tau_mm);
  bcast_all(qa_tag);
  // What remains is printout, so the other processes leave once they hold the data.
  if (!ionode()) return;
  edit::writef(out(), "()");
  edit::writef(out(), "(5X,A)", "QMMM: cell_mm    ");
  edit::writef(out(), "(9F6.3)", std::span<const double>(cell_mm.data(), 9));
  edit::writef(out(), "()");
  for (int i = 1; i <= nat_qm; ++i)
    edit::writef(out(), "(5X,A,3F10.6,2X,A,F10.6)", "QMMM: tau    ", tau(1, i), tau(2, i),
                 tau(3, i), " charge    ", charge(i));
  edit::writef(out(), "()");
  for (int i = 1; i <= nat_all; ++i)
    edit::writef(out(), "(5X,A,3F10.6,2X,A,F10.6,2X,A,F10.6,A,I1)", "QMMM: tau_mm ", tau_mm(1, i),
                 tau_mm(2, i), tau_mm(3, i), " charge_mm ", charge_mm(i), " aradii ", aradii(i),
                 " QA ", qa_tag(i));
}

// Adds the potential of the MM charges to the local grid points and computes the force they exert
// on the QM ions. The force is only stored here; qmmm_update_forces adds it later.
void qmmm_add_esf(fview<double, 1> vltot, const fft_types::fft_dlay_descriptor& dfft) {
  if (coupling_mode != 2) return;
  const double alat = cell_base::alat;
  const long npoints = static_cast<long>(dfft.my_npp) * dfft.plane_size;
  for (long p = 0; p < npoints; ++p) {
    const auto r = grid_point(p, dfft);
    double v = 0.0;
    for (int i = 1; i <= nat_mm; ++i) {
      if (!charge_site(i)) continue;
      const double d = distance(&tau_mm(1, i), r.data());
      // The minus sign reflects the electron's negative charge: a positive MM charge lowers the
      // potential. Distances are in lattice units, so one division by alat gives the energy.
      if (d <= distance_cutoff) v -= e2 * charge_mm(i) * kernel(d, aradii_alat(i)) / alat;
    }
    vltot(p + 1) += v;
  }
  force_qm_esf.fill(0.0);
  for (int j = 1; j <= ions_base::nat; ++j) {
    const double z = ions_base::zv[ions_base::ityp(j) - 1];
    for (int i = 1; i <= nat_mm; ++i) {
      if (!charge_site(i)) continue;
      const double d = distance(&ions_base::tau(1, j), &tau_mm(1, i));
      const double k = kernel_derivative(d, aradii_alat(i));
      // The kernel derivative is negative beyond d = 0, so a positive charge pushes the ion away.
      // Every process computes the complete sum, and no reduction is needed.
      for (int c = 1; c <= 3; ++c)
        force_qm_esf(c, j) -= e2 * charge_mm(i) * z * k * (ions_base::tau(c, j) - tau_mm(c, i)) / d;
    }
  }
  // Two powers of alat, since the derivative of an inverse distance scales as an inverse square.
  for (auto& f : force_qm_esf) f /= alat * alat;
  if (ionode()) listio::writel(out(), "****** END OF ADD_ESF COMPUTATION ******");
}

// Force on each MM charge from the electron density and from the QM ions. It is collective because
// of the sum over processes, and it uses the positions left by qmmm_update_positions.
void qmmm_force_esf(fview<const double, 2> rho, int nspin,
                    const fft_types::fft_dlay_descriptor& dfft) {
  force_mm.fill(0.0);
  const double alat = cell_base::alat;
  const long npoints = static_cast<long>(dfft.my_npp) * dfft.plane_size;
  for (int i = 1; i <= nat_mm; ++i) {
    if (!charge_site(i)) continue;
    double f[3] = {0.0, 0.0, 0.0};
    for (long p = 0; p < npoints; ++p) {
      const auto r = grid_point(p, dfft);
      const double d = distance(&tau_mm(1, i), r.data());
      const double k = kernel_derivative(d, aradii_alat(i)) / d;
      double density = 0.0;
      for (int s = 1; s <= nspin; ++s) density += rho(p + 1, s);
      // Opposite in sign to the ion term below, because electrons attract a positive charge.
      for (int c = 0; c < 3; ++c) f[c] += density * k * (tau_mm(c + 1, i) - r[c]);
    }
    for (int c = 0; c < 3; ++c) force_mm(c + 1, i) = f[c] * charge_mm(i);
  }
  // The electron part covers local grid points only and has to be summed here. The ion part is
  // added afterwards, as each process computes it in full and summing it would count it once per
  // process.
  mp::mp_sum(force_mm, mp_bands::bgrp_comm);
  // e2 times the volume of one grid point, which turns the sum over points into an integral.
  const double scale =
      e2 * cell_base::omega / (static_cast<double>(dfft.nr1) * dfft.nr2 * dfft.nr3);
  for (auto& f : force_mm) f *= scale;
  for (int i = 1; i <= nat_mm; ++i) {
    if (!charge_site(i)) continue;
    for (int j = 1; j <= ions_base::nat; ++j) {
      const double z = ions_base::zv[ions_base::ityp(j) - 1];
      const double d = distance(&tau_mm(1, i), &ions_base::tau(1, j));
      const double k = kernel_derivative(d, aradii_alat(i));
      for (int c = 1; c <= 3; ++c)
        force_mm(c, i) -= e2 * charge_mm(i) * z * k * (tau_mm(c, i) - ions_base::tau(c, j)) / d;
    }
  }
  for (auto& f : force_mm) f /= alat * alat;
  if (ionode()) listio::writel(out(), "****** END OF FORCE_ESF COMPUTATION ******");
}

void qmmm_update_forces(fview<const double, 2> force, fview<const double, 2> rho, int nspin,
                        const fft_types::fft_dlay_descriptor& dfft) {
  if (coupling_mode < 0) return;
  if (ionode() && coupling_verbosity > 0) edit::writef(out(), "(/,5X,A)", "QMMM: update forces");
  // Every process must take part in this call because of the reduction inside it; the early return
  // for the others can only come after it.
  if (coupling_mode == 2) qmmm_force_esf(rho, nspin, dfft);
  if (!ionode()) return;
  for (int j = 1; j <= nat_qm; ++j)
    for (int c = 1; c <= 3; ++c) {
      // Converted in tmp_buf because the run's own forces are read-only here and stay in Ry/bohr.
      double f = force(c, j);
      if (coupling_mode == 2) f += force_qm_esf(c, j);
      tmp_buf(c, j) = f * force_factor;
    }
  require_partner("qmmm_update_forces");
  // The QM forces go first and the MM forces second. Both messages carry the same tag, so the
  // partner depends on this order.
  MPI_Send(tmp_buf.data(), 3 * nat_qm, MPI_DOUBLE, 0, tag_forces, partner_comm);
  // Scaled in place, so force_mm is no longer in Ry/bohr after this call; the next position update
  // clears it.
  for (auto& f : force_mm) f *= force_factor;
  MPI_Send(force_mm.data(), 3 * nat_mm, MPI_DOUBLE, 0, tag_forces, partner_comm);
}

// Releases the arrays by replacing them with empty ones, which also lets the size tests in
// initialization and position update start afresh. The mode, the counts and the centring target
// are left as they are.
void qmmm_shutdown() {
  if (coupling_mode < 0) return;
  if (ionode()) edit::writef(out(), "(/,5X,A)", "QMMM: Shutting down QM/MM coupling");
  for (auto* a : {&aradii, &aradii_alat, &charge, &charge_mm}) *a = farray<double, 1>();
  for (auto* a : {&tau_mm, &force_mm, &force_qm_esf, &tmp_buf}) *a = farray<double, 2>();
  qa_tag = farray<int, 1>();
}

}  // namespace sorvane::qmmm
