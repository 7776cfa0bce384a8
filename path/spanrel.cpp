/*
 * Measures how close the atoms of a periodic cell lie to one another and writes a text report. The
 * program entry sets up cell and atoms from the input, then run_spanrel works on them in two
 * passes, both taking their geometry from pair_distance. The first pass compares different atoms,
 * separates overlaps from ordinary distances and prints the latter sorted; an overlap ends the
 * work there. The second pass searches afresh around each atom, this time with its own periodic
 * images included, and derives the angles.
 */
#include "path/spanrel.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "input/read_input.hpp"
#include "numeric/constants.hpp"
#include "numeric/hpsort.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::spanrel {

namespace {

constexpr int result_unit = 2041;
constexpr double rad_to_deg = 57.29577951308232;

std::string species(int atom) { return ions_base::atm[ions_base::ityp(atom) - 1]; }

// Initial value of the neighbour distances: a slot still holding it found no neighbour.
constexpr double neighbour_none = 100000.0;  // angstrom

// A default slot loses the comparison with any distance below 100000, so the insertion needs no
// count of the slots already filled.
struct neighbour {
  double distance = neighbour_none;  // angstrom
  std::array<double, 3> r{};         // units of alat
};

}  // namespace

pair_image pair_distance(int i, int j, int t1, int t2, int t3) {
  using cell_base::at, cell_base::bg, ions_base::tau;
  const std::array<int, 3> t{t1, t2, t3};
  std::array<double, 3> s{};
  pair_image p;
  // The difference is projected on bg to give fractional coordinates, whole cells are subtracted
  // there, and at takes the result back to Cartesian axes. A fractional difference of 0.9 with t =
  // 1 leaves -0.1, the short way across the cell boundary.
  for (int k = 1; k <= 3; ++k) {
    double sk = 0.0;
    for (int x = 1; x <= 3; ++x) sk += (tau(x, i) - tau(x, j)) * bg(x, k);
    s[k - 1] = sk - t[k - 1];
    if (t[k - 1] != 0) p.translated = true;
  }
  double r2 = 0.0;
  for (int x = 1; x <= 3; ++x) {
    p.r[x - 1] = s[0] * at(x, 1) + s[1] * at(x, 2) + s[2] * at(x, 3);
    r2 += p.r[x - 1] * p.r[x - 1];
  }
  p.distance = std::sqrt(r2) * cell_base::alat * bohr_radius_angs;
  return p;
}

bool run_spanrel() {
  const int nat = ions_base::nat, u = result_unit;
  const int out = io_roles.out_unit;
  if (const int ios = file_units::open(
          u, {.file = "spanrel.out", .status = "replace", .action = "write", .form = "formatted"});
      ios != 0)
    errore("spanrel", "cannot open spanrel.out: " + file_units::iostat_message(ios), 1);
  edit::writef(out, "(/,5X,'Output written to file spanrel.out')");

  // Every pair at every translation of -1, 0, 1 cells along each vector; the 10000th distance
  // below dmax ends the whole scan.
  struct entry {
    int i, j;
    double d;
    bool translated;
  };
  std::vector<entry> list;
  int overlaps = 0, found = 0;
  // A lambda, so that one return leaves all five loops; pairs after that point are neither listed
  // nor tested for overlap. Since j starts at i + 1, an atom is not compared with its own images
  // here.
  const auto scan = [&] {
    for (int i = 1; i <= nat; ++i)
      for (int j = i + 1; j <= nat; ++j)
        for (int t1 = -1; t1 <= 1; ++t1)
          for (int t2 = -1; t2 <= 1; ++t2)
            for (int t3 = -1; t3 <= 1; ++t3) {
              const pair_image p = pair_distance(i, j, t1, t2, t3);
              // Overlaps are taken out first and never enter the list. The count is per
              // translation, so one pair can add to it more than once.
              if (p.distance < overlap_threshold) {
                ++overlaps;
                if (p.translated)
                  edit::writef(u, "(' Atom',i4,' and',i4,' overlap (with lattice translation)')", i,
                               j);
                else
                  edit::writef(u, "(' Atom',i4,' and',i4,' overlap')", i, j);
              } else if (p.distance < dmax) {
                if (++found > max_distances) {
                  edit::writef(out,
                               "(/,80('*'),/,' Serious warning: more than ',i4,' distances "
                               "smaller than',f6.2,' A found',/,80('*'))",
                               max_distances, dmax);
                  return;
                }
                list.push_back({i, j, p.distance, p.translated});
              }
            }
  };
  scan();

  if (overlaps > 0) {
    edit::writef(out,
                 "(/,80('*'),/,' Fatal error: ',i3,' overlapping atoms (see file spanrel.out)',/,"
                 "80('*'))",
                 overlaps);
    file_units::close(u);
    return false;
  }

  // Shortest first; equal distances in the order found.
  const int n = static_cast<int>(list.size());
  // At least one element, so that ind(1) exists when no distance was found; the table then has its
  // heading only.
  farray<double, 1> d(std::max(n, 1));
  farray<int, 1> ind(std::max(n, 1));
  for (int k = 1; k <= n; ++k) d(k) = list[k - 1].d;
  ind(1) = 0;
  hpsort(n, d.view(), ind.view());
  edit::writef(u,
               "('Distances between atoms, up to dmax=',f6.2,' A   (* = with lattice "
               "translation)',/,'  #1  #2   bond       d')",
               dmax);
  for (int k = 1; k <= n; ++k) {
    // ind gives the position in list of the k-th shortest distance. The distance is printed from
    // the entry itself, which keeps it with its own pair.
    const entry& e = list[ind(k) - 1];
    edit::writef(u, "(2i4,a4,'-',a3,f10.5,' A ',a1)", e.i, e.j, species(e.i), species(e.j), e.d,
                 std::string(e.translated ? "*" : " "));
  }

  // The four nearest neighbours of every atom, with the angles between them.
  edit::writef(u, "(/,'Nearest neighbors for each atom (up to ',i1,')',/)", nearest_count);
  const double alat_angs = cell_base::alat * bohr_radius_angs;
  for (int i = 1; i <= nat; ++i) {
    std::array<neighbour, nearest_count> nb{};
    int candidates = 0;
    for (int j = 1; j <= nat; ++j)
      for (int t1 = -1; t1 <= 1; ++t1)
        for (int t2 = -1; t2 <= 1; ++t2)
          for (int t3 = -1; t3 <= 1; ++t3) {
            const pair_image p = pair_distance(i, j, t1, t2, t3);
            // With j = i the zero translation gives distance 0 and is dropped here, while the
            // other translations count as neighbours. The negated form also drops a distance that
            // is not a number.
            if (!(p.distance > neighbour_floor)) continue;
            ++candidates;
            // Into the ascending list of four; equal distances keep the order found.
            neighbour carry{p.distance, p.r};
            // The displaced entry is carried on to the later slots. With 2.0, 2.5 and two empty
            // slots, a new 2.2 passes 2.0, takes the place of 2.5, and 2.5 moves into the third
            // slot.
            for (neighbour& slot : nb)
              if (carry.distance < slot.distance) std::swap(carry, slot);
          }
    if (candidates < nearest_count) errore("spanrel", "internal error", 1);

    std::array<double, 6> angle{};
    int a = 0;
    // Pairs run 1-2, 1-3, 1-4, 2-3, 2-4, 3-4, the order of the printed angles. The vectors point
    // from neighbour to atom; reversing both leaves the angle between them unchanged.
    for (int k = 0; k < nearest_count; ++k)
      for (int l = k + 1; l < nearest_count; ++l) {
        double dot = 0.0;
        for (int x = 0; x < 3; ++x) dot += nb[k].r[x] * nb[l].r[x];
        // Both sides in angstrom.
        double c = dot * alat_angs * alat_angs / (nb[k].distance * nb[l].distance);
        // Rounding can push the cosine of collinear neighbours just past 1, where acos would
        // return NaN.
        if (std::abs(c) > 1.0) c = c > 0.0 ? 1.0 : -1.0;
        angle[a++] = std::acos(c) * rad_to_deg;
      }
    // Distance from the origin of the Cartesian axes, with the position used as it stands and not
    // folded into the cell.
    double centre = 0.0;
    for (int x = 1; x <= 3; ++x) centre += ions_base::tau(x, i) * ions_base::tau(x, i);
    centre = std::sqrt(centre) * alat_angs;
    edit::writef(u, "(' atom ',i3,' species ',a3,': neighbors at ',4f8.3,' A')", i, species(i),
                 nb[0].distance, nb[1].distance, nb[2].distance, nb[3].distance);
    edit::writef(u, "(9x,'d(center):',f6.3,' A  angles  :',6f8.1)", centre, angle[0], angle[1],
                 angle[2], angle[3], angle[4], angle[5]);
  }
  file_units::close(u);
  return true;
}

int spanrel_main() {
  mp_global::mp_startup();
  environment::environment_start("SPANREL");
  if (mp_world::nproc > 1) errore("spanrel", "run on a single process!", 1);
  // The input must be read and processed before run_spanrel, which takes atoms and cell from
  // ions_base and cell_base and receives no arguments.
  read_input::read_input_file("PW", command_line_options::cmd_input_file);
  iosys();
  // Overlapping atoms are reported in spanrel.out and on standard output; the run still ends
  // normally.
  run_spanrel();
  file_units::flush(io_roles.out_unit);
  mp_global::mp_global_end();
  do_stop(0);
}

}  // namespace sorvane::spanrel
