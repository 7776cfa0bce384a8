// Plain-text files of radial functions, of their Bessel transforms, and of functions of the
// energy; written by the root process.
#include <algorithm>
#include <cmath>
#include <string>

#include "atomic/allelectron/all_electron.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "numeric/sph_bes.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

// Opens unit 19 on the root, shares the status and stops every process on failure; true on
// the root.
bool open_on_root(const std::string& name, std::string_view routine) {
  int ios = 0;
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "unknown";
    ios = file_units::open(19, spec);
  }
  // Only the root has a real status before this call. The broadcast lets errore act on the same
  // value in every process; otherwise the root would stop while the others ran on.
  mp::mp_bcast(ios, io_roles.run_io_rank, mp_world::run_comm);
  errore(routine, "opening file " + name, std::abs(ios));
  return io_roles.run_io;
}

}  // namespace

// The shared open contains a broadcast, so every process has to call this with the same filename;
// an empty one returns before the broadcast and writes nothing. Only the root gets past the open,
// reads the columns of dat and closes the unit.
void write_wfcfile(const std::string& filename, fview<const double, 2> dat,
                   fview<const std::string, 1> el, int ncol) {
  const std::string name(trim_trailing(filename));
  if (name.empty()) return;
  if (!open_on_root(name, "write_wfcfile")) return;
  const auto& grid = atomic_state::grid;
  std::vector<io::out_item> items;
  // The clamp keeps a negative ncol from turning into a huge unsigned size. The vector counts from
  // 0 while el counts from 1, hence the shifted index below.
  std::vector<std::string> labels(static_cast<std::size_t>(std::max(ncol, 0)));
  for (int n = 1; n <= ncol; ++n) labels[n - 1] = el(n);
  for (const std::string& l : labels) items.push_back(io::out(l));
  // A label takes 18 blanks and 2 characters, which matches the 20 columns of one f20.12 number in
  // the rows below.
  edit::write(19, "(\"#\",12x,\"r\",38(18x,a2))", items);
  std::vector<double> row(static_cast<std::size_t>(std::max(ncol, 0)) + 1);
  for (int i = 1; i <= grid.mesh; ++i) {
    items.clear();
    row[0] = grid.r(i);
    // Element 0 of row belongs to the radius, so function n lands in element n without a shift.
    for (int n = 1; n <= ncol; ++n) row[n] = dat(i, n);
    for (const double& v : row) items.push_back(io::out(v));
    edit::write(19, "(38f20.12)", items);
  }
  file_units::close(19);
}

void write_efun(const std::string& filename, fview<const double, 2> dat, fview<const double, 1> e,
                int npoints, int ncol) {
  const std::string name(trim_trailing(filename));
  if (name.empty()) return;
  if (!open_on_root(name, "write_efun")) return;
  std::vector<double> row(static_cast<std::size_t>(std::max(ncol, 0)) + 1);
  std::vector<io::out_item> items;
  for (int i = 1; i <= npoints; ++i) {
    row[0] = e(i);
    for (int j = 1; j <= ncol; ++j) {
      const double v = dat(i, j);
      // Values are held within +-90000 so that they fit f20.12: 1e7 becomes 90000 and -2e6 becomes
      // -90000. The negated first test also sends NaN to 90000. The energy in row[0] is not
      // limited.
      row[j] = !(v <= 90000.0) ? 90000.0 : (v < -90000.0 ? -90000.0 : v);
    }
    items.clear();
    for (const double& v : row) items.push_back(io::out(v));
    edit::write(19, "(38f20.12)", items);
  }
  file_units::close(19);
}

void write_wfcfile_ft(const std::string& filename, fview<const double, 2> dat, int n) {
  using namespace atomic_state;
  const std::string name(trim_trailing(filename));
  // There is no broadcast here, so the other processes simply leave. A failed open does not stop
  // the run either: the status is tested at each write, and the other file is still written.
  if (!io_roles.run_io || name.empty()) return;
  file_units::open_spec spec;
  spec.status = "unknown";
  spec.file = name + ".q";
  const int ios19 = file_units::open(19, spec);
  spec.file = name + ".norm_q";
  const int ios29 = file_units::open(29, spec);
  const int mesh = grid.mesh;
  // This is 0.04 rounded to single precision, so a double literal would change the written digits
  // slightly. The damping reaches exp(-1) near r = 5.
  const double a = static_cast<double>(0.04f);
  farray<double, 2> damped(ndmx, std::max(n, 1));
  farray<double, 1> norm(std::max(n, 1)), f(ndmx), jl(ndmx);
  for (int c = 1; c <= n; ++c) {
    for (int i = 1; i <= mesh; ++i) {
      damped(i, c) = std::exp(-a * grid.r2(i)) * dat(i, c);
      f(i) = damped(i, c) * damped(i, c);
    }
    // The last argument is the power of r with which the integrand starts at the origin, here that
    // of a squared function going as r^(l+1): l = 1 gives 4.
    norm(c) = int_0_inf_dr(f.view(), grid, mesh, 2 * (lls(c) + 1));
  }
  const double rmax = grid.r(mesh), pi = 3.14159265358979323846;
  // The grid of q has step pi/rmax and ends just below 10: rmax = 100 gives 318 steps and a last q
  // of about 9.99.
  const int nq = static_cast<int>(10.0 * rmax / pi);
  std::vector<double> sum(static_cast<std::size_t>(std::max(n, 0)), 0.0), fq(sum), frac(sum);
  for (int k = 1; k <= nq; ++k) {
    const double q = k * pi / rmax;
    for (int c = 1; c <= n; ++c) {
      sph_bes(mesh, grid.r.view(), q, lls(c), jl.view());
      for (int i = 1; i <= mesh; ++i) f(i) = jl(i) * damped(i, c) * grid.r(i);
      fq[c - 1] = int_0_inf_dr(f.view(), grid, mesh, 2 * (lls(c) + 1));
      // The transform's norm is (2/pi) times the integral of fq^2 q^2 dq with dq = pi/rmax. sum
      // carries on from one q to the next, whereas fq and frac are replaced each time.
      sum[c - 1] += fq[c - 1] * fq[c - 1] * q * q * (2.0 / pi) * (pi / rmax);
      // This is the share of the damped function's norm found up to the current q; it approaches 1
      // once q covers the whole function.
      frac[c - 1] = sum[c - 1] / norm(c);
    }
    std::vector<io::out_item> items{io::out(q)};
    for (const double& v : fq) items.push_back(io::out(v));
    if (ios19 == 0) edit::write(19, "(15f12.6)", items);
    items.assign(1, io::out(q));
    for (const double& v : frac) items.push_back(io::out(v));
    if (ios29 == 0) edit::write(29, "(15f12.6)", items);
  }
  file_units::close(29);
  file_units::close(19);
}

}  // namespace sorvane
