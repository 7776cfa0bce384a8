/*
 * Builds, copies, checks and transfers logarithmic radial meshes, and solves the radial Poisson
 * equation on them. The points are evenly spaced in x = ln(r zmesh), and the other arrays follow
 * from r, so code that changes r must refresh them too. A grid gets its arrays from do_mesh,
 * radial_grid_copy or allocate_radial_grid; read_grid_from_file fills arrays that are already
 * there. hartree relies on the even spacing and the stored square roots, and calls series for the
 * behaviour near the origin.
 */
#include "pseudo/radial_grids.hpp"

#include <lapacke.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::radial_grids {

namespace {

// Leaves mesh as it was, so each caller sets it afterwards, directly or through
// allocate_radial_grid.
void release(radial_grid_type& g) {
  g.r.deallocate();
  g.r2.deallocate();
  g.rab.deallocate();
  g.sqr.deallocate();
  g.inv_r.deallocate();
  g.inv_r2.deallocate();
  g.inv_r3.deallocate();
}

}  // namespace

void nullify_radial_grid(radial_grid_type& grid) {
  grid.mesh = -1;
  release(grid);
}

void allocate_radial_grid(radial_grid_type& grid, int mesh) {
  if (mesh > ndmx) errore("allocate_radial_grid", "mesh>ndmx", 1);
  // A negative mesh gives empty arrays but is stored as passed, so copying a grid with mesh -1
  // gives another with mesh -1.
  const long n = mesh > 0 ? mesh : 0;
  grid.r.allocate(n);
  grid.r2.allocate(n);
  grid.rab.allocate(n);
  grid.sqr.allocate(n);
  grid.inv_r.allocate(n);
  grid.inv_r2.allocate(n);
  grid.inv_r3.allocate(n);
  grid.mesh = mesh;
}

void deallocate_radial_grid(radial_grid_type& grid) {
  release(grid);
  grid.mesh = -1;
}

void deallocate_radial_grid(farray<radial_grid_type, 1>& grids) {
  for (auto& g : grids) {
    release(g);
    // Zero, unlike the -1 of the single-grid version, passes the sign test in check_mesh, whose
    // loop then has nothing to do.
    g.mesh = 0;
  }
}

void radial_grid_copy(const radial_grid_type& source, radial_grid_type& target) {
  // Copy through locals first: source and target may share their arrays.
  const radial_grid_type src = source;
  // src still refers to the arrays, so their data outlive this release even when source and target
  // are the same grid.
  release(target);
  allocate_radial_grid(target, src.mesh);
  const shared_array<double, 1>* from[] = {&src.r,     &src.r2,     &src.rab,   &src.sqr,
                                           &src.inv_r, &src.inv_r2, &src.inv_r3};
  shared_array<double, 1>* to[] = {&target.r,     &target.r2,     &target.rab,   &target.sqr,
                                   &target.inv_r, &target.inv_r2, &target.inv_r3};
  for (int a = 0; a < 7; ++a) {
    for (int i = 1; i <= src.mesh; ++i) (*to[a])(i) = (*from[a])(i);
  }
  target.xmin = src.xmin;
  target.rmax = src.rmax;
  target.zmesh = src.zmesh;
  target.dx = src.dx;
}

void do_mesh(double rmax, double zmesh, double& xmin, double dx, int ibound,
             radial_grid_type& grid) {
  const double xmax = std::log(rmax * zmesh);
  int mesh = static_cast<int>((xmax - xmin) / dx + 1.0);
  // An even count is raised to the next odd one: (xmax - xmin) / dx = 9.4 gives 10, then 11, while
  // 10.4 gives 11 and stays. Unless ibound is 1, a raised count puts the last point slightly
  // beyond rmax.
  mesh = 2 * (mesh / 2) + 1;
  if (mesh > ndmx - 1) errore("do_mesh", "ndmx is too small", 1);
  // Keeps dx and shifts the start: in the two cases above xmin moves down by 0.6 dx and up by 0.4
  // dx.
  if (ibound == 1) xmin = xmax - dx * (mesh - 1);

  release(grid);
  allocate_radial_grid(grid, mesh);
  for (int i = 1; i <= mesh; ++i) {
    const double r = std::exp(xmin + (i - 1) * dx) / zmesh;
    grid.r(i) = r;
    grid.r2(i) = r * r;
    grid.rab(i) = r * dx;
    grid.sqr(i) = std::sqrt(r);
    grid.inv_r(i) = 1.0 / r;
    grid.inv_r2(i) = 1.0 / (r * r);
    grid.inv_r3(i) = 1.0 / (r * r * r);
  }
  grid.mesh = mesh;
  grid.dx = dx;
  grid.xmin = xmin;
  grid.rmax = rmax;
  grid.zmesh = zmesh;
}

void check_mesh(const radial_grid_type& grid) {
  if (grid.mesh < 0) errore("check_mesh", "grid%mesh < 0 ", 1);
  for (int i = 1; i <= grid.mesh; ++i) {
    const double r = grid.r(i);
    if (std::abs(grid.r2(i) / (r * r) - 1.0) > 1.0e-8)
      errore("check_mesh", " r2(i) is different ", i);
    if (std::abs(grid.sqr(i) / std::sqrt(r) - 1.0) > 1.0e-8)
      errore("check_mesh", " sqr(i) is different ", i);
    // Holds for a purely logarithmic mesh only, where dr/dx = r.
    if (std::abs(grid.rab(i) / (r * grid.dx) - 1.0) > 1.0e-8)
      errore("check_mesh", " rab(i) is different ", i);
  }
}

// rab, the inverses and rmax are not written: the reader derives the first two and leaves rmax as
// it finds it.
void write_grid_on_file(int unit, const radial_grid_type& grid) {
  edit::writef(unit, "(i8)", grid.mesh);
  edit::writef(unit, "(e20.10)", grid.dx);
  edit::writef(unit, "(e20.10)", grid.xmin);
  edit::writef(unit, "(e20.10)", grid.zmesh);
  for (const shared_array<double, 1>* a : {&grid.r, &grid.r2, &grid.sqr}) {
    for (int i = 1; i <= grid.mesh; ++i) edit::writef(unit, "(e20.10)", (*a)(i));
  }
}

void read_grid_from_file(int unit, radial_grid_type& grid) {
  const char* routine = "read_grid_from_file";
  auto check = [&](int ios) {
    // The sign is removed because errore would return on a negative code.
    if (ios != 0) errore(routine, "error reading the radial grid", ios < 0 ? -ios : ios);
  };
  int mesh = 0;
  check(edit::readf(unit, "(i8)", mesh));
  // The arrays must already hold the points read: a larger mesh would write past them.
  if (mesh < 0 || static_cast<std::size_t>(mesh) > grid.r.size() ||
      static_cast<std::size_t>(mesh) > grid.r2.size() ||
      static_cast<std::size_t>(mesh) > grid.sqr.size() ||
      static_cast<std::size_t>(mesh) > grid.rab.size() ||
      static_cast<std::size_t>(mesh) > grid.inv_r.size() ||
      static_cast<std::size_t>(mesh) > grid.inv_r2.size() ||
      static_cast<std::size_t>(mesh) > grid.inv_r3.size())
    errore(routine, "mesh read does not fit the grid's arrays", 1);
  grid.mesh = mesh;
  check(edit::readf(unit, "(e20.10)", grid.dx));
  check(edit::readf(unit, "(e20.10)", grid.xmin));
  check(edit::readf(unit, "(e20.10)", grid.zmesh));
  for (shared_array<double, 1>* a : {&grid.r, &grid.r2, &grid.sqr}) {
    for (int i = 1; i <= mesh; ++i) check(edit::readf(unit, "(e20.10)", (*a)(i)));
  }
  for (int i = 1; i <= mesh; ++i) {
    const double r = grid.r(i);
    grid.rab(i) = r * grid.dx;
    grid.inv_r(i) = 1.0 / r;
    grid.inv_r2(i) = 1.0 / grid.r2(i);
    grid.inv_r3(i) = 1.0 / (r * r * r);
  }
}

// Takes divided differences of first (s), second (t) and third (g) order, then expands Newton's
// form into powers of r. The four radii must differ. For f = r^3 at r = 1, 2, 3, 4: s = 7, 19, 37,
// t = 6, 9, g = 1, and b = 0, 0, 0, 1.
void series(fview<const double, 1> f, fview<const double, 1> r, fview<const double, 1> r2,
            fview<double, 1> b) {
  const double s1 = (f(2) - f(1)) / (r(2) - r(1));
  const double s2 = (f(3) - f(2)) / (r(3) - r(2));
  const double s3 = (f(4) - f(3)) / (r(4) - r(3));
  const double t1 = (s2 - s1) / (r(3) - r(1));
  const double t2 = (s3 - s2) / (r(4) - r(2));
  const double g = (t2 - t1) / (r(4) - r(1));
  b(4) = g;
  b(3) = t1 - g * (r(1) + r(2) + r(3));
  b(2) = s1 - b(3) * (r(1) + r(2)) - g * (r(1) * r(2) + r2(1) + r2(2));
  b(1) = f(1) - r(1) * (b(2) + r(1) * (b(3) + r(1) * g));
}

// Works with y = vh sqrt(r), which obeys y'' = (k + 1/2)^2 y - (2k + 1) sqrt(r) f in x, without a
// first derivative. Points 2..mesh-1 are the unknowns; both end values are eliminated through the
// known behaviour of y there and filled in after the solve.
void hartree(int k, int nst, int mesh, const radial_grid_type& grid, fview<const double, 1> f,
             fview<double, 1> vh) {
  const char* routine = "hartree";
  if (mesh != grid.mesh) errore(routine, " grid dimension mismatch", 1);
  const int k21 = 2 * k + 1;
  const int nk1 = nst - k - 1;
  // The series start needs f to vanish faster than r^(k+1) at the origin: otherwise the run
  // ends with this line on the report output, without an error report.
  if (nk1 <= 0) {
    const std::string line = edit::sformat("(5x,'stop in \"hartree\": k=',i3,'  nst=',i3)", k, nst);
    file_units::write_formatted(6, line);
    plain_stop(routine, line);
  }
  std::vector<double> dbuf, ebuf, gbuf;
  try {
    dbuf.assign(mesh + 4, 0.0);
    ebuf.assign(mesh + 4, 0.0);
    gbuf.assign(mesh + 1, 0.0);
  } catch (const std::bad_alloc&) {
    errore(routine, " error allocating d or e", 1);
  }
  fview<double, 1> d(dbuf.data(), mesh + 4), e(ebuf.data(), mesh + 4), g(gbuf.data(), mesh + 1);
  const fview<const double, 1> r = grid.r, r2 = grid.r2, sqr = grid.sqr;

  double c2 = 0.0, c3 = 0.0;
  if (nk1 < 3) {
    e(1) = 0.0;
    for (int i = 1; i <= 4; ++i) d(i) = -k21 * f(i) / std::pow(r(i), nst);
    // The offset nk1 lines the coefficients up with the powers of r they drive. With k = 0, nst =
    // 2 they start at e(1), and both c2 and c3 are set; with nst = 3 they start at e(2), so c2
    // stays 0. From nk1 = 3 on, both vanish.
    series(fview<const double, 1>(d.data(), 4), r, r2, fview<double, 1>(&e(nk1), 4));
    c2 = e(1) / (4.0 * k + 6.0);
    c3 = e(2) / (6.0 * k + 12.0);
  }

  const double ch = grid.dx * grid.dx / 12.0;
  const double xkh2 = ch * (k + 0.5) * (k + 0.5);
  const double ei = 1.0 - xkh2;
  const double di = -(2.0 + 10.0 * xkh2);

  // Numerov's equations with the sign flipped, so that the diagonal is positive as dptsv needs.
  // This overwrites d and e, so c2 and c3 must be taken before.
  for (int i = 2; i <= mesh; ++i) {
    d(i) = -di;
    e(i) = -ei;
    g(i) = k21 * ch * sqr(i) * f(i);
  }
  g(1) = k21 * ch * sqr(1) * f(1);

  // Near the origin y = r^(k+1/2) (c0 + c2 r^2 + c3 r^3). Eliminating c0 gives y(1) as f0 y(2)
  // plus a known term: the first goes into d(2), the second into vh(2).
  const double f0 = std::pow(sqr(1) / sqr(2), k21);
  d(2) -= ei * f0;
  // Outside the charge vh falls as r^-(k+1), hence y(mesh) = fn y(mesh-1).
  const double fn = std::pow(sqr(mesh - 1) / sqr(mesh), k21);
  d(mesh - 1) -= ei * fn;

  for (int i = 2; i <= mesh - 1; ++i) vh(i) = g(i - 1) + 10.0 * g(i) + g(i + 1);
  vh(2) -= ei * std::pow(sqr(1), k21) *
           (c2 * (r2(2) - r2(1)) + c3 * (r(2) * r(2) * r(2) - r(1) * r(1) * r(1)));

  // vh goes in as the right-hand side and comes back as y; the factorisation overwrites d and e.
  const lapack_int info =
      LAPACKE_dptsv(LAPACK_COL_MAJOR, mesh - 2, 1, &d(2), &e(2), &vh(2), mesh - 2);
  // A negative status (an illegal argument) must stop as well: codes <= 0 would return.
  if (info != 0) errore(routine, "error in lapack", info < 0 ? -info : info);

  // The solved y(2) fixes c0 through the same series, which then yields y(1).
  const double c0 = vh(2) / std::pow(sqr(2), k21) - c2 * r2(2) - c3 * r(2) * r2(2);
  vh(1) = std::pow(sqr(1), k21) * (c0 + c2 * r2(1) + c3 * r(1) * r(1) * r(1));
  vh(mesh) = vh(mesh - 1) * fn;
  for (int i = 1; i <= mesh; ++i) vh(i) /= sqr(i);
}

}  // namespace sorvane::radial_grids
