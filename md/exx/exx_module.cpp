// Set-up, tables and distribution of exact exchange with Wannier orbitals (exx_module.hpp).
#include "md/exx/exx_module.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "fft/fft_base.hpp"
#include "input/input_parameters.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/exx/exx_kernel.hpp"
#include "md/wannier/wannier_base.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "xc/funct.hpp"

namespace sorvane::exx_module {

namespace {

constexpr const char* routine = "exx_module";
const std::string dashes = "----------------------------------------------------";

// The checks below carry on without a return after calling this, so they count on errore with code
// 1 not coming back.
void fail(const std::string& message) { errore(routine, message, 1); }

// Gives 1 for n = 0 and n = 1, since the loop starts at 2. The largest argument setclm passes is 9
// + 9 = 18, and 18! is about 6.4e15, which a double still holds exactly.
double factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

// Cartesian offset of grid point (i, j, k) from the cell centre and its fractions.
struct offset {
  // s1 to s3 are fractions of the cell vectors, x, y and z the same offset in bohr, and d its
  // length, the value compared with the sphere radii.
  double s1, s2, s3, x, y, z, d;
};
// Indices count from 1 and the centre is grid point n / 2 with integer division, so it always
// falls on a grid point. With exx_nr1 = 100, i = 50 gives s1 = 0, i = 1 gives -0.49 and i = 100
// gives 0.5. The columns of exx_cell are the cell vectors, hence h[0][1] * s2 in x. Distances are
// not reduced to a nearest periodic image.
offset grid_offset(int i, int j, int k) {
  offset o{};
  o.s1 = double(i) / exx_nr1 - double(exx_nr1 / 2) / exx_nr1;
  o.s2 = double(j) / exx_nr2 - double(exx_nr2 / 2) / exx_nr2;
  o.s3 = double(k) / exx_nr3 - double(exx_nr3 / 2) / exx_nr3;
  const auto& h = exx_cell;
  o.x = h[0][0] * o.s1 + h[0][1] * o.s2 + h[0][2] * o.s3;
  o.y = h[1][0] * o.s1 + h[1][1] * o.s2 + h[1][2] * o.s3;
  o.z = h[2][0] * o.s1 + h[2][1] * o.s2 + h[2][2] * o.s3;
  o.d = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
  return o;
}

// Brings an index back into 1..n by at most one period, so i has to lie between 1 - n and 2n. With
// n = 100, 101 becomes 1 and 0 becomes 100.
int fold(int i, int n) {
  if (i > n) i -= n;
  if (i < 1) i += n;
  return i;
}

// One grid step along cell vector a.
std::array<double, 3> step(int a) {
  const double n = a == 0 ? exx_nr1 : (a == 1 ? exx_nr2 : exx_nr3);
  return {exx_cell[0][a] / n, exx_cell[1][a] / n, exx_cell[2][a] / n};
}
double norm(const std::array<double, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
double dot(const std::array<double, 3>& u, const std::array<double, 3>& v) {
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

// The longest single move of the stencil: a grid step along one cell vector or, when two cell
// vectors are not orthogonal (their mixed weights are used), along a diagonal of two.
double longest_stencil_step() {
  // The result depends on exx_cell and the grid sizes, which have to be set before. In a plane
  // with two steps of length s at 120 degrees, the sum of the two has length s but the difference
  // 1.73 s, which is why both diagonals are tried.
  double hmax = 0.0;
  for (int a = 0; a < 3; ++a) hmax = std::max(hmax, norm(step(a)));
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) {
      const auto u = step(a), v = step(b);
      // The tolerance is relative to the two lengths, so rounding in a cell meant to be orthogonal
      // does not count as a skew angle.
      if (std::abs(dot(u, v)) <= 1.0e-12 * norm(u) * norm(v)) continue;
      hmax = std::max({hmax, norm({u[0] + v[0], u[1] + v[1], u[2] + v[2]}),
                       norm({u[0] - v[0], u[1] - v[1], u[2] - v[2]})});
    }
  return hmax;
}

// Every stencil neighbour of the first n_ps sphere points must be one of the first n_me.
void check_stencil_cover(int n_ps, int n_me, const char* kind) {
  // Relies on the numbering of exx_setup: the points of a smaller sphere come first, so comparing
  // a neighbour's number with n_me tells whether it lies in the larger sphere. It can therefore
  // run only after sp_ijk and sp_of_grid are filled.
  static constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int p = 1; p <= n_ps; ++p) {
    const int ijk[3] = {sp_ijk(1, p), sp_ijk(2, p), sp_ijk(3, p)};
    auto bad = [&](int di, int dj, int dk) {
      const int q = sphere_point_at(ijk[0] + di, ijk[1] + dj, ijk[2] + dk);
      // A number below 1 marks a grid point that belongs to no sphere; one above n_me belongs to a
      // larger sphere than the one checked.
      return q < 1 || q > n_me;
    };
    bool out = false;
    for (int m = 1; m <= nord && !out; ++m) {
      out = bad(m, 0, 0) || bad(-m, 0, 0) || bad(0, m, 0) || bad(0, -m, 0) || bad(0, 0, m) ||
            bad(0, 0, -m);
      for (const auto& ab : pairs) {
        const auto u = step(ab[0]), v = step(ab[1]);
        // Mixed moves are tested under the same orthogonality condition as in
        // longest_stencil_step; the two have to stay in agreement, or the width test and this one
        // would assume different stencils.
        if (std::abs(dot(u, v)) <= 1.0e-12 * norm(u) * norm(v)) continue;
        int s[3] = {0, 0, 0};
        // The four sign combinations reach the points (m, m), (m, -m), (-m, m) and (-m, -m) in the
        // plane of the two vectors, the third index staying put.
        for (int sa : {-m, m})
          for (int sb : {-m, m}) {
            s[0] = s[1] = s[2] = 0;
            s[ab[0]] = sa;
            s[ab[1]] = sb;
            out = out || bad(s[0], s[1], s[2]);
          }
      }
    }
    if (out)
      fail(std::string("EXX calculation error :   the stencil of the ") + kind +
           " Poisson sphere reaches beyond its multipole-expansion sphere: "
           "increase the expansion radius or the grid");
  }
}

}  // namespace

// Fills the factors (l - m)! / (l + m)! for 0 <= m <= l; for example clm(2, 1) = 1! / 3! = 1/6 and
// clm(2, 2) = 1/24. An array that already has a size is kept as it is, so it must span at least
// 0..min(lmax_, 9) in both indices. Entries with m > l or l > 9 are not written.
void setclm(int lmax_, farray<double, 2>& clm_) {
  if (clm_.size() == 0) clm_ = farray<double, 2>({0, lmax_}, {0, lmax_});
  const int top = std::min(lmax_, 9);
  for (int l = 0; l <= top; ++l)
    for (int m = 0; m <= l; ++m) clm_(l, m) = factorial(l - m) / factorial(l + m);
}

// These orderings make the four spheres nest the way exx_setup needs for its shells. The self
// Poisson radius and the pair expansion radius are left unordered between themselves, and
// exx_setup sorts those two with min and max.
void check_radii(const exx_parameters& p) {
  const std::string e = "EXX calculation error :   ";
  if (p.exx_ps_rcut_pair > p.exx_ps_rcut_self)
    fail(e + "The exx_ps_rcut_pair should be set smaller than or equal to the exx_ps_rcut_self");
  if (p.exx_me_rcut_pair <= p.exx_ps_rcut_pair)
    fail(e + "The exx_ps_rcut_pair should be set smaller than the exx_me_rcut_pair");
  if (p.exx_me_rcut_self <= p.exx_ps_rcut_pair)
    fail(e + "The exx_ps_rcut_pair should be set smaller than the exx_me_rcut_self");
  if (p.exx_me_rcut_pair > p.exx_me_rcut_self)
    fail(e + "The exx_me_rcut_pair should be set smaller than or equal to the exx_me_rcut_self");
  if (p.exx_me_rcut_self <= p.exx_ps_rcut_self)
    fail(e + "The exx_ps_rcut_self should be set smaller than the exx_me_rcut_self");
  // The solver accepts only a tolerance in (0, 1); anything else would return the guess.
  if (!(p.exx_poisson_eps > 0.0 && p.exx_poisson_eps < 1.0))
    fail(e + "The exx_poisson_eps should be set larger than 0 and smaller than 1");
}

// The order of the tests matters: nbsp is known to be positive before it divides, and nproc >= nr3
// holds before nproc / nr3 is used further down. Warnings are printed on the way, and the first
// broken condition ends the walk.
void check_layout(const exx_layout& l) {
  const std::string e = "EXX calculation error :  ";
  const int nproc = l.nproc, nbsp = l.nbsp;
  if (nbsp < 1) fail(e + " the run has no electronic states");
  // With as many tasks as states or more, each state gets the same number of tasks, nproc / nbsp
  // in distribute_orbitals. For 64 states, 128 tasks pass and 96 do not.
  if (nproc >= nbsp && nproc % nbsp != 0)
    fail(e + " number of MPI tasks has to be integer multiple of number of electronic states ");
  if (nproc > nbsp && nproc < l.nr3)
    fail(e +
         "for systems with few electronic states (less than nr3x) the number of MPI tasks has to "
         "be less or equal to the number of electronic states ");
  if (nproc > nbsp && nbsp % 2 != 0)
    fail(e +
         " for odd number of electronic states the number of MPI tasks has to be less or equal "
         "to the number of electronic states ");
  // Suggests the largest perfect square that does not exceed la_n: for la_n = 130 the root is
  // rounded down to 11 and the message names 121. An ndiag other than 0 skips the test.
  if (l.la_n < nproc && l.ndiag == 0) {
    const int r = static_cast<int>(std::floor(std::sqrt(double(l.la_n))));
    std::string text = edit::sformat(
        "(3X,\"EXX calculation error : use -ndiag N option in the execution of swirl.x.  Set N "
        "to any perfect square number which is equal to or less than the number of electronic "
        "states  ***** Use -ndiag\",1X,I7)",
        r * r);
    // Brings the message to a fixed length of 300 characters, padded with blanks.
    text.resize(300, ' ');
    fail(text);
  }
  const int ntg = l.ntg;
  const int out = io_roles.out_unit;
  const bool io = io_roles.image_io;
  if (nproc <= nbsp) {
    if (ntg > 1)
      fail(e +
           " use taskgroup (-ntg) = 1 when number of MPI tasks is less or equal to the number of "
           "electronic states");
  } else {
    if (l.nnr_smooth % ntg != 0)
      fail(e +
           "(nr1x * nr2x) is not integer multiple of the number of task groups. Change task "
           "groups such that  (nr1x * nr2x) becomes integer multiple of the number of task "
           "groups. Otherwise restrict number of MPI tasks  up to the number of electronic "
           "states.");
    if (l.nnr_smooth % 2 != 0)
      fail(e +
           "(nr1x * nr2x) is an odd number. The calculation will work when the number of MPI "
           "tasks is smaller than or equal to the electronic bands. Otherwise, change ecutwfc to "
           "make (nr1x * nr2x) an even number.");
    // Bands are handled in passes of 2 x ntg, and no pass may be partly filled. With 64 states and
    // ntg = 4 a pass takes 8 bands and there are 8 passes.
    if (nbsp % (2 * ntg) != 0)
      fail(e +
           "number of electronic states is not integer multiple of two times the number of task "
           "groups.  Either change the number of taskgroups or restrict number of MPI tasks up "
           "to the number of electronic states.");
    const std::string stars(94, '*');
    // How many whole sets of nr3 tasks there are. It is at least 1 here, because fewer tasks than
    // nr3 were refused above for nproc > nbsp.
    const int k = nproc / l.nr3;
    auto banner = [&](const char* middle) {
      if (!io) return;
      listio::writel(out);
      listio::writel(out, stars);
      listio::writel(out, middle);
      listio::writel(out, stars);
    };
    const char* suggestion =
        "*****************************   EXX PARALLELIZATION SUGGESTION   "
        "*****************************";
    if (k == 1) {
      banner(suggestion);
      // The smallest multiple of nbsp that is not below 2 x nr3, which is what two task groups
      // need. For nbsp = 64 and nr3 = 90 the integer division (180 + 63) / 64 gives 3, so 192
      // tasks are suggested.
      const int n = nbsp * ((2 * l.nr3 + nbsp - 1) / nbsp);
      if (io)
        listio::writel(out, "You may want to use number of MPI tasks = ", n,
                       "(combined with -ntg 2)");
    } else if (ntg < k) {
      banner(suggestion);
      if (io) listio::writel(out, "You may want to change number of taskgroups (-ntg) to ", k);
    }
    // A single task group cannot serve more tasks than states, so this branch always ends in fail;
    // the advice has to be printed before it.
    if (ntg == 1) {
      banner(
          "*****************************         Possible Solutions         "
          "*****************************");
      if (io) {
        for (const char* line :
             {"For the following error printing, we offer the following solutions:",
              " 1. (generic) Use numer of MPI tasks equal to the number of electronic states and "
              "-ntg 1",
              " 2. (advance) Tune numer of MPI tasks as integral multiple of the number of "
              "electronic states ",
              "              such that this number is greater than or equal to the nr3x * "
              "(Taskgroups number)",
              "              Notice that the (Taskgroups number) should be at least 2.",
              "              (See EXX PARALLELIZATION SUGGESTION above)"})
          listio::writel(out, line);
      }
      fail(e +
           "One needs number of task groups =  2^n where n is a positive integer when number of "
           "MPI tasks is greater than  the number of electronic states. See above for Possible "
           "Solutions");
    }
    // ntg = 1 was refused just above, so this leaves 2, 4, 8 and so on.
    if (!std::has_single_bit(static_cast<unsigned>(ntg)))
      fail(e +
           "One needs number of task groups =  2^n where n is a positive integer when number of "
           "MPI tasks is greater than  the number of electronic states.");
    // Each task group needs at least nr3 tasks: nr3 = 90 with ntg = 2 asks for 180 or more.
    if (nproc < l.nr3 * ntg)
      fail(e +
           "(nr3x * number of taskgroups) is greater than the number of MPI tasks. Change the "
           "number of MPI tasks or the number  of taskgroups or both. To estimate ntg, find the "
           "value of nr3x in the output and compute (MPI task/nr3x) and take  the integer value.");
  }
  if (l.nscf) fail("Non self-consistent EXX calculation is possibly not working");
  // nproc == nbsp with ntg > 1 has already failed in the first branch, so this test matters for
  // nproc > nbsp.
  if (nbsp <= nproc && ntg > 1 && nproc % ntg != 0)
    fail(
        "EXX calculation is not working when  number of MPI tasks (nproc_image) is not integer "
        "multiple of number of taskgroups");
}

// Counts grid points within each radius; np_me includes those of np_ps, so it is the size of the
// whole larger sphere and not of the shell between them. The grid sizes and exx_cell must be set
// first. exx_setup sizes its arrays and ranges from these counts, so both have to measure distance
// with the same grid_offset.
void getnpinsp(double rcut_ps, double rcut_me, int& np_ps, int& np_me) {
  np_ps = np_me = 0;
  for (int k = 1; k <= exx_nr3; ++k)
    for (int j = 1; j <= exx_nr2; ++j)
      for (int i = 1; i <= exx_nr1; ++i) {
        const double d = grid_offset(i, j, k).d;
        if (d <= rcut_ps) {
          ++np_ps;
          ++np_me;
        } else if (d <= rcut_me) {
          ++np_me;
        }
      }
}

// Returns the sphere number of a grid point, from 1, or a value below 1 when the point lies in no
// sphere. The indices may stick out of the grid by up to one period.
int sphere_point_at(int i, int j, int k) {
  return sp_of_grid(fold(i, exx_nr1), fold(j, exx_nr2), fold(k, exx_nr3));
}

// Numbers the sphere points shell by shell from the centre outwards, so that each of the four
// spheres is simply the first np points of one list. Loops over a Poisson sphere run from 1 to its
// count, and a potential array on a small sphere uses the same indices as one on a large sphere.
// Within a shell the grid order is kept. The counts of getnpinsp have to be current.
void exx_setup() {
  const auto& p = params;
  // sp_ijk doubles as the mark that the tables exist; exx_finalize releases it, after which a new
  // set-up is possible.
  if (sp_ijk.size() != 0) fail("sp_ijk is already allocated");
  sp_ijk = farray<int, 2>(3, np_me_self);
  sp_of_grid = farray<int, 3>(exx_nr1, exx_nr2, exx_nr3);
  grid_of_ijk = farray<int, 3>(exx_nr1, exx_nr2, exx_nr3);
  for (auto* a : {&sp_x, &sp_y, &sp_z, &sp_s1, &sp_s2, &sp_s3}) *a = farray<double, 1>(np_me_self);
  const double lo = std::min(p.exx_ps_rcut_self, p.exx_me_rcut_pair);
  const double hi = std::max(p.exx_ps_rcut_self, p.exx_me_rcut_pair);
  const int nlo = std::min(np_ps_self, np_me_pair), nhi = std::max(np_ps_self, np_me_pair);
  // Last number used so far in each shell. With np_ps_pair = 1000, np_me_pair = 2500, np_ps_self =
  // 3000 and np_me_self = 6000 it starts at {0, 1000, 2500, 3000}, and the shells fill 1..1000,
  // 1001..2500, 2501..3000 and 3001..6000.
  std::array<int, 4> next = {0, np_ps_pair, nlo, nhi};
  const std::array<int, 4> first = next;
  const std::array<int, 4> expected = {np_ps_pair, nlo - np_ps_pair, nhi - nlo, np_me_self - nhi};
  const std::array<int, 4> limit = {np_ps_pair, nlo, nhi, np_me_self};
  int running = 0;
  for (int k = 1; k <= exx_nr3; ++k)
    for (int j = 1; j <= exx_nr2; ++j)
      for (int i = 1; i <= exx_nr1; ++i) {
        // Running number of the point in the dense grid with i fastest, that is i + (j - 1) nr1 +
        // (k - 1) nr1 nr2. On a 100 x 100 x n grid, point (3, 2, 1) gets 103. Points outside the
        // spheres are numbered too.
        grid_of_ijk(i, j, k) = ++running;
        const offset o = grid_offset(i, j, k);
        int shell = -1;
        // The tests go from the smallest radius up, so a point on a boundary belongs to the inner
        // shell, in line with the <= of getnpinsp.
        if (o.d <= p.exx_ps_rcut_pair)
          shell = 0;
        else if (o.d <= lo)
          shell = 1;
        else if (o.d <= hi)
          shell = 2;
        else if (o.d <= p.exx_me_rcut_self)
          shell = 3;
        // Points beyond the largest sphere get no number; sphere_point_at and the stencil tests
        // recognise them by an entry below 1.
        if (shell < 0) continue;
        const int q = ++next[shell];
        // A shell larger than counted would write past its range: counted below, not stored.
        if (q > limit[shell]) continue;
        sp_of_grid(i, j, k) = q;
        sp_ijk(1, q) = i;
        sp_ijk(2, q) = j;
        sp_ijk(3, q) = k;
        sp_x(q) = o.x;
        sp_y(q) = o.y;
        sp_z(q) = o.z;
        sp_s1(q) = o.s1;
        sp_s2(q) = o.s2;
        sp_s3(q) = o.s3;
      }
  static const char* names[] = {"1st", "2nd", "3rd", "4th"};
  for (int s = 0; s < 4; ++s) {
    // next also advances for points that were not stored, so the difference shows the true size of
    // the shell, too large as well as too small.
    const int found = next[s] - first[s];
    if (found != expected[s]) {
      if (io_roles.image_io) {
        listio::writel(io_roles.out_unit,
                       std::string("number of points in the ") + names[s] + " shell does not match",
                       found, expected[s]);
        listio::writel(io_roles.out_unit, "STOP in exx_setup");
      }
      plain_stop("exx_setup", "STOP in exx_setup");
    }
  }
  // The Poisson spheres with their stencil must fit in the cell (no stencil wraps around).
  const double h3 = nord * longest_stencil_step();
  for (int a = 0; a < 3; ++a) {
    // Width of the cell across the faces spanned by the other two vectors: omega / |b x c|.
    const auto& c = exx_cell;
    const int b = (a + 1) % 3, d = (a + 2) % 3;
    const std::array<double, 3> u{c[0][b], c[1][b], c[2][b]}, v{c[0][d], c[1][d], c[2][d]};
    const std::array<double, 3> w{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                  u[0] * v[1] - u[1] * v[0]};
    const double vol = std::abs(c[0][a] * w[0] + c[1][a] * w[1] + c[2][a] * w[2]);
    // The sphere with its margin has to fit between opposite faces on both sides of the centre,
    // hence the factor 2. With a radius of 6 bohr and h3 = 1.5 each width must be at least 15
    // bohr. Dividing the volume by the face area gives the perpendicular width, which in a skewed
    // cell is shorter than the cell vector.
    if (vol / norm(w) < 2.0 * (p.exx_ps_rcut_self + h3))
      fail(
          "EXX calculation error :   the cell is too small for the self Poisson sphere: each "
          "width of the cell has to be at least 2 (exx_ps_rcut_self + 3 grid steps)");
  }
  // Both kinds are tested because each has its own gap between Poisson and expansion radius; a
  // wide gap for one says nothing about the other.
  check_stencil_cover(np_ps_self, np_me_self, "self");
  check_stencil_cover(np_ps_pair, np_me_pair, "pair");
}

// planes holds the number of grid planes of each task and its length sets the number of tasks.
// Fills two views of the same layout: from task to states (my_nbsp, index_my_nbsp) and from state
// to owner (rk_of_obtl, lindex_of_obtl). nbsp has to be at least 1.
void distribute_orbitals(int nbsp, int nr1, int nr2, std::span<const int> planes) {
  const int nproc = static_cast<int>(planes.size());
  my_nbsp.assign(nproc, 0);
  my_nxyz.assign(nproc, 0);
  if (nbsp < nproc) {
    nproc_per_state = nproc / nbsp;
    max_my_nbsp = 1;
    index_my_nbsp = farray<int, 2>(1, nproc);
    for (int p = 1; p <= nproc; ++p) {
      my_nbsp[p - 1] = 1;
      // The entry is the task number itself, so tasks past nbsp carry an index larger than any
      // state number; they hold copies.
      index_my_nbsp(1, p) = p;
    }
  } else {
    nproc_per_state = 1;
    max_my_nbsp = (nbsp + nproc - 1) / nproc;
    index_my_nbsp = farray<int, 2>(max_my_nbsp, nproc);
    int before = 0;
    for (int p = 1; p <= nproc; ++p) {
      // Contiguous blocks, with the remainder going to the first tasks. For 10 states on 4 tasks
      // the counts are 3, 3, 2, 2 and max_my_nbsp is 3.
      my_nbsp[p - 1] = nbsp / nproc + (p <= nbsp % nproc ? 1 : 0);
      // Unused slots are filled with nbsp + 1, which is no valid state. In the example of 10
      // states on 4 tasks, the third task gets 7, 8, 11.
      for (int i = 1; i <= max_my_nbsp; ++i)
        index_my_nbsp(i, p) = i <= my_nbsp[p - 1] ? before + i : nbsp + 1;
      before += my_nbsp[p - 1];
    }
  }
  for (int p = 0; p < nproc; ++p) my_nxyz[p] = planes[p] * nr1 * nr2;
  rk_of_obtl.assign(nbsp, 0);
  lindex_of_obtl.assign(nbsp, 0);
  int before = 0;
  // Stops once every state has an owner, so with more tasks than states the first nbsp tasks are
  // the owners and copies are not entered. Ranks count from 0 here, slots from 1.
  for (int p = 0; p < nproc && before < nbsp; ++p) {
    const int own = std::min(my_nbsp[p], nbsp - before);
    for (int i = 1; i <= own; ++i) {
      rk_of_obtl[before + i - 1] = p;
      lindex_of_obtl[before + i - 1] = i;
    }
    before += own;
  }
}

// The order is fixed by dependencies: the options are copied into params before check_radii, the
// grid sizes and exx_cell are set before getnpinsp counts points, and the counts are known before
// exx_setup allocates and numbers. Only the task with image_io prints, while the settings and
// tables are made on each task.
void exx_initialize() {
  namespace eb = electrons_base;
  namespace cf = control_flags;
  const int out = io_roles.out_unit;
  const bool io = io_roles.image_io;
  const int nbsp = eb::nbsp, nproc = mp_images::nproc_image;
  const auto& dffts = fft_base::dffts;
  const auto& dfftp = fft_base::dfft_dense;
  const int ntg = dffts.ntg;
  if (io) {
    edit::writef(out, "(/,3X,\"" + dashes + "\")");
    edit::writef(out, "(3X,\"Exact Exchange Using Wannier Function Initialization\")");
    edit::writef(out, "(3X,\"" + dashes + "\")");
    edit::writef(out, "(/,3X,\"Parallelization info :\")");
    edit::writef(out, "(5X,\"electronic states   \",3X,I7)", nbsp);
    edit::writef(out, "(5X,\"MPI tasks           \",3X,I7)", nproc);
    edit::writef(out, "(5X,\"Taskgroups          \",3X,I7)", ntg);
  }
  exx_fraction = funct::get_exx_fraction();
  // A run from scratch begins with exact exchange switched off, since Wannier functions have to be
  // generated first; any other restart mode turns it on at once.
  if (trim_trailing(input_parameters::restart_mode) == "from_scratch") {
    if (io)
      edit::writef(out,
                   "(/,3X,\"This is an exact exchange calculation from scratch.\",/ ,3X,\"To "
                   "generate Wannier functions, exact exchange will\",/ ,3X,\"be turned off in "
                   "the beginning ...  \")");
    funct::stop_exx();
  } else {
    funct::start_exx();
  }
  const auto& o = wannier_base::options;
  params.exx_neigh = o.exx_neigh;
  params.exx_dis_cutoff = o.exx_dis_cutoff;
  params.exx_poisson_eps = o.exx_poisson_eps;
  params.exx_ps_rcut_self = o.exx_ps_rcut_self;
  params.exx_ps_rcut_pair = o.exx_ps_rcut_pair;
  params.exx_me_rcut_self = o.exx_me_rcut_self;
  params.exx_me_rcut_pair = o.exx_me_rcut_pair;
  const auto& p = params;
  if (io) {
    edit::writef(out,
                 "(/,3X,\"parameters used in exact exchange calculation\",/ ,5X,\"radius to "
                 "compute pairs:\",F6.1,1X,\"A.U.\",3X,\"maximum number of neighbors:\",I5)",
                 p.exx_dis_cutoff, p.exx_neigh);
    edit::writef(out,
                 "(/,3X,\"parameters used to solve Poisson equation\",/ ,5X,\"radius for self "
                 "potential:\",F6.1,1X,\"A.U.\"   ,3X,\"radius for pair potential:\",F6.1,1X,"
                 "\"A.U.\",/ ,5X,\"Poisson solver discretized using\",I4,3X,\"points in each "
                 "dimension\")",
                 p.exx_ps_rcut_self, p.exx_ps_rcut_pair, 2 * nord + 1);
    edit::writef(out,
                 "(/,3X,\"parameters used for multipole expansion\",/   ,5X,\"radius for self "
                 "potential:\",F6.1,1X,\"A.U.\"   ,3X,\"radius for pair potential:\",F6.1,1X,"
                 "\"A.U.\",/ ,5X,\"maximum angular momentum:\",I4)",
                 p.exx_me_rcut_self, p.exx_me_rcut_pair, lmax);
  }
  check_radii(p);
  exx_layout l;
  l.nbsp = nbsp;
  l.nproc = nproc;
  l.nr3 = dfftp.nr3;
  l.ntg = ntg;
  l.nnr_smooth = dffts.nnr;
  const auto& descla = cp_main_variables::descla;
  // With two spins the smaller matrix decides, because the limit on the diagonalisation tasks has
  // to hold for both. An empty descriptor list falls back on the number of states.
  l.la_n = descla.empty() ? nbsp : descla[0].n;
  if (eb::nspin == 2 && descla.size() > 1) l.la_n = std::min(l.la_n, descla[1].n);
  l.ndiag = command_line_options::cmd_ndiag;
  l.nscf = cf::wannier_hybrid_nscf;
  check_layout(l);

  exx_nr1 = dfftp.nr1;
  exx_nr2 = dfftp.nr2;
  exx_nr3 = dfftp.nr3;
  n_exx = 0;
  // setclm leaves an allocated table alone, so a leftover from an earlier set-up is refused here
  // rather than silently reused.
  if (clm.size() != 0) fail("clm is already allocated");
  setclm(lmax, clm);
  // These two get only their shape here, with the stencil offset -nord..nord as first index and
  // the cell directions 1..3 after it; this function writes no weights into them.
  coe_1st_derv = farray<double, 2>({-nord, nord}, {1, 3});
  coeke = farray<double, 3>({-nord, nord}, {1, 3}, {1, 3});
  // npp is indexed from 1 whereas ranks start at 0. A task may own no planes, so the sizes below
  // are kept at 1 or more.
  const int planes = dffts.npp(mp_images::image_rank + 1);
  if (nbsp <= nproc && !dffts.use_tg)
    exx_potential = farray<double, 2>(std::max(1, dffts.nr1x * dffts.nr2x * planes), nproc);
  else if (nbsp <= nproc)
    // The planes of the task group, which the wave transforms leave on every member.
    exx_potential = farray<double, 2>(
        std::max(
            {1, dffts.nnr, dffts.nr1x * dffts.nr2x * dffts.tg_planes(mp_images::image_rank + 1)}),
        nproc / ntg);
  else
    // Indexed like the smooth grid's own planes (leading sizes nr1x, nr2x) by the forces.
    exx_potential = farray<double, 2>(std::max(1, dffts.nr1x * dffts.nr2x * planes), nbsp);

  // In a moving cell the spheres are laid out once in the cell of the input, so the point counts
  // and numbering do not change as the cell does. Otherwise the current cell is taken, whose
  // indices start at 1.
  if (cf::cell_in_motion)
    exx_cell = exx_cell_input;
  else
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) exx_cell[a][b] = cell_base::h(a + 1, b + 1);
  if (cf::cell_in_motion && io) {
    edit::writef(out,
                 "(/,3X,\"This is a variable cell calculation. In this implementation\",/ "
                 ",3X,\"the number of grid points used in Poisson sphere and\",/ ,3X,\"multipole "
                 "expansion sphere are kept constant as computed\",/ ,3X,\"from the simulation "
                 "cell given in the input...\")");
    edit::writef(out, "(/3X,\"cell from input:\")");
    // Prints one cell vector per line, which is a column of exx_cell.
    for (int b = 0; b < 3; ++b)
      edit::writef(out, "(3X,3F12.6)", exx_cell[0][b], exx_cell[1][b], exx_cell[2][b]);
  }
  getnpinsp(p.exx_ps_rcut_self, p.exx_me_rcut_self, np_ps_self, np_me_self);
  getnpinsp(p.exx_ps_rcut_pair, p.exx_me_rcut_pair, np_ps_pair, np_me_pair);
  exx_setup();
  if (io) {
    edit::writef(out,
                 "(/,3X,\"number of grid points in Poisson spehere \",/ ,5X,\"self "
                 "potential:\",I8,3X,\"pair potential:\",I8)",
                 np_ps_self, np_ps_pair);
    edit::writef(out,
                 "(/,3X,\"number of grid points in multipole expansion spehere: \",/ ,5X,\"self "
                 "potential:\",I8,3X,\"pair potential:\",I8)",
                 np_me_self, np_me_pair);
  }
  std::vector<int> npl(nproc);
  for (int q = 0; q < nproc; ++q) npl[q] = dffts.npp(q + 1);
  distribute_orbitals(nbsp, exx_nr1, exx_nr2, npl);
  if (io) {
    listio::writel(out);
    edit::writef(out, "(3X,\"" + dashes + "\")");
  }
}

// Releases what exx_initialize allocated, including clm and sp_ijk, whose presence would make
// another initialization fail. The solve histories are dropped too, so a later run does not start
// its solves from potentials of this one. The parameters, grid sizes and point counts keep their
// values until the next exx_initialize overwrites them.
void exx_finalize() {
  for (auto* a : {&clm, &coe_1st_derv, &exx_potential}) a->deallocate();
  sp_ijk.deallocate();
  coeke.deallocate();
  sp_of_grid.deallocate();
  grid_of_ijk.deallocate();
  for (auto* a : {&sp_x, &sp_y, &sp_z, &sp_s1, &sp_s2, &sp_s3}) a->deallocate();
  index_my_nbsp.deallocate();
  my_nxyz.clear();
  my_nbsp.clear();
  rk_of_obtl.clear();
  lindex_of_obtl.clear();
  exx_kernel::exx_kernel_finalize();
  n_exx = 0;
}

// Sums rho times offset times the gradient of v over the first np sphere points and multiplies the
// resulting 3 x 3 matrix by the transposed inverse cell. rho needs np values, but v must also
// cover the stencil neighbours of those points, which lie outside the first np. No volume element,
// exchange fraction or sign is applied here, so those are left to the caller.
mat3 exx_energy_cell_derivative(int np, std::array<int, 3> centre, std::span<const double> v,
                                double ha, double hb, double hc, std::span<const double> rho,
                                const mat3& ainv) {
  mat3 t{};
  const double hs[3] = {ha, hb, hc};
  for (int p = 1; p <= np; ++p) {
    const int ijk[3] = {sp_ijk(1, p), sp_ijk(2, p), sp_ijk(3, p)};
    double g[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a)
      for (int m = 1; m <= nord; ++m) {
        int fwd[3] = {ijk[0], ijk[1], ijk[2]}, bwd[3] = {ijk[0], ijk[1], ijk[2]};
        fwd[a] += m;
        bwd[a] -= m;
        const int np_ = sphere_point_at(fwd[0], fwd[1], fwd[2]);
        const int nm_ = sphere_point_at(bwd[0], bwd[1], bwd[2]);
        if (np_ < 1 || nm_ < 1)
          errore("exx_energy_cell_derivative", "a stencil neighbour is not a sphere point", 1);
        // A central first derivative: its weights are antisymmetric, so one weight serves the pair
        // of points m steps ahead and behind, and the point itself drops out. The weights of
        // coe_1st_derv must have been set before the call.
        g[a] += coe_1st_derv(m, a + 1) * (v[np_ - 1] - v[nm_ - 1]);
      }
    double x[3];
    // Offset from the centre in grid steps times the step length, weighted with the density. Index
    // 53 with centre 50 and a step of 0.2 gives 0.6. The difference is not folded, so centre must
    // use the same unwrapped grid indices as sp_ijk.
    for (int a = 0; a < 3; ++a) x[a] = (ijk[a] - centre[a]) * hs[a] * rho[p - 1];
    for (int a = 0; a < 3; ++a)
      for (int b = a; b < 3; ++b) t[a][b] += x[a] * g[b];
  }
  // The sum above fills only b >= a; the lower half is mirrored here before the product, which
  // reads full rows of t.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < a; ++b) t[a][b] = t[b][a];
  mat3 d{};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      double s = 0.0;
      // ainv is read as [b][c], so this is t times the transpose of ainv. The order of the indices
      // matters as soon as the cell is not symmetric.
      for (int c = 0; c < 3; ++c) s += t[a][c] * ainv[b][c];
      d[a][b] = 2.0 * s;
    }
  return d;
}

}  // namespace sorvane::exx_module
