/*
 * Sets up the atoms of a supercell and ties each one to the force-constant atom it repeats. The
 * lattice tests share one method: crystal turns a Cartesian vector into components along a
 * lattice, and integer components mean a lattice translation. check_at applies it to the supercell
 * vectors, set_tau uses it to pick the cells that lie inside, and read_tau to match positions read
 * from input. In read_tau and write_tau the I/O process does the file work and broadcasts the
 * outcome, so that the processes of an image take the same error branch.
 */
#include "phonon_tools/forceconst/supercell.hpp"

#include <array>
#include <cmath>
#include <string>

#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

// With a null image communicator the value is left as it is, so the same calls work without a
// broadcast.
template <class V>
void bcast(V& v) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(v, io_roles.image_io_rank, mp_images::image_comm);
}

// Crystal components of v with respect to the lattice whose reciprocal vectors are bg.
std::array<double, 3> crystal(const std::array<double, 3>& v, fview<const double, 2> bg) {
  // Dotting with the reciprocal vectors inverts the lattice expansion, provided bg(:,i) . a_j is 1
  // for i = j and 0 otherwise, with no factor 2 pi.
  std::array<double, 3> c{};
  for (int i = 1; i <= 3; ++i) c[i - 1] = v[0] * bg(1, i) + v[1] * bg(2, i) + v[2] * bg(3, i);
  return c;
}

}  // namespace

void check_at(fview<const double, 2> at, fview<const double, 2> bg_blk, double alat,
              double& omega) {
  std::array<std::array<double, 3>, 3> c{};
  bool bad = false;
  // The loop does not stop at the first bad component, because the report below prints all three
  // rows.
  for (int j = 1; j <= 3; ++j) {
    c[j - 1] = crystal({at(1, j), at(2, j), at(3, j)}, bg_blk);
    for (double x : c[j - 1])
      if (std::abs(x - std::nearbyint(x)) > 1.0e-6) bad = true;
  }
  if (bad) {
    for (const auto& r : c) edit::writef(io_roles.out_unit, "(3f9.4)", r[0], r[1], r[2]);
    errore("check_at", "at not multiple of at_blk", 1);
  }
  const double det = at(1, 1) * (at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3)) -
                     at(1, 2) * (at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3)) +
                     at(1, 3) * (at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2));
  // The absolute value admits left-handed vectors. With at twice the unit matrix and alat = 10,
  // det = 8 and omega = 8000.
  omega = std::abs(det) * alat * alat * alat;
}

void set_tau(int nat, int nat_blk, fview<const double, 2> at, fview<const double, 2> at_blk,
             fview<double, 2> tau, fview<const double, 2> tau_blk, fview<int, 1> ityp,
             fview<const int, 1> ityp_blk, fview<int, 1> iat_blk) {
  std::array<double, 3> a1{at(1, 1), at(2, 1), at(3, 1)}, a2{at(1, 2), at(2, 2), at(3, 2)},
      a3{at(1, 3), at(2, 3), at(3, 3)}, b1{}, b2{}, b3{};
  // These are the reciprocal vectors of the supercell, not of the force-constant cell: the test
  // below asks where a translation falls within the supercell.
  recips(a1, a2, a3, b1, b2, b3);
  farray<double, 2> bg(3, 3);
  for (int i = 1; i <= 3; ++i) bg(i, 1) = b1[i - 1], bg(i, 2) = b2[i - 1], bg(i, 3) = b3[i - 1];
  int count = 0;
  for (int i1 = -8; i1 <= 8; ++i1)
    for (int i2 = -8; i2 <= 8; ++i2)
      for (int i3 = -8; i3 <= 8; ++i3) {
        std::array<double, 3> r{};
        for (int i = 1; i <= 3; ++i)
          r[i - 1] = i1 * at_blk(i, 1) + i2 * at_blk(i, 2) + i3 * at_blk(i, 3);
        const auto c = crystal(r, bg.view());
        bool inside = true;
        // The half-open interval keeps one copy of each translation, with a 1e-8 margin for
        // rounding. For a cell doubled along the first vector, i1 = 0 and 1 give 0 and 0.5 and are
        // kept; i1 = 2 gives 1, the image of 0, and is dropped.
        for (double x : c)
          if (!(x > -1.0e-8 && x < 0.99999999)) inside = false;
        if (!inside) continue;
        for (int i = 1; i <= 3; ++i) r[i - 1] = c[0] * at(i, 1) + c[1] * at(i, 2) + c[2] * at(i, 3);
        for (int nb = 1; nb <= nat_blk; ++nb) {
          ++count;
          // The test precedes the writes, since entry nat + 1 would fall outside the output
          // arrays.
          if (count > nat) errore("set_tau", "too many atoms", count);
          iat_blk(count) = nb;
          ityp(count) = ityp_blk(nb);
          for (int i = 1; i <= 3; ++i) tau(i, count) = tau_blk(i, nb) + r[i - 1];
        }
      }
  // A shortfall means that nat disagrees with the cell, or that the supercell reaches beyond the 8
  // cells searched each way.
  if (count != nat) errore("set_tau", "too few atoms: increase NNs", count);
}

void read_tau(int nat, int nat_blk, int ntyp, fview<const double, 2> bg_blk, fview<double, 2> tau,
              fview<const double, 2> tau_blk, fview<int, 1> ityp, fview<int, 1> iat_blk) {
  for (int na = 1; na <= nat; ++na) {
    std::array<double, 3> t{};
    int it = 0, ios = 0;
    if (io_roles.image_io) ios = listio::readl(5, t[0], t[1], t[2], it);
    // ios is shared before it is tested, so a failed read on the I/O process stops the others too.
    bcast(ios), bcast(t), bcast(it);
    if (ios != 0) errore("read_tau", "error reading the supercell atoms", na);
    if (it < 1 || it > ntyp) errore("read_tau", " wrong atomic type", na);
    for (int i = 1; i <= 3; ++i) tau(i, na) = t[i - 1];
    ityp(na) = it;
    iat_blk(na) = 0;
    // The search ends at the first match; 0 marks an atom without a partner, which works because
    // atoms count from 1.
    for (int nb = 1; nb <= nat_blk && iat_blk(na) == 0; ++nb) {
      const auto d =
          crystal({t[0] - tau_blk(1, nb), t[1] - tau_blk(2, nb), t[2] - tau_blk(3, nb)}, bg_blk);
      bool ok = true;
      // A difference of (1, 0, -1) passes and (0.5, 0, 0) fails. Written as a negated "less than",
      // the test also rejects NaN.
      for (double x : d)
        if (!(std::abs(x - std::nearbyint(x)) < 1.0e-6)) ok = false;
      if (ok) iat_blk(na) = nb;
    }
    if (iat_blk(na) == 0) errore("read_tau", " wrong atomic position ", na);
  }
}

void write_tau(std::string_view fltau, int nat, fview<const double, 2> tau,
               fview<const int, 1> ityp) {
  int ios = 0;
  const std::string name(trim_trailing(fltau));
  if (io_roles.image_io) {
    ios = file_units::open(4, {.file = name, .status = "new", .form = "formatted"});
    if (ios == 0) {
      for (int na = 1; na <= nat; ++na)
        edit::writef(4, "(3(f12.6),i3)", tau(1, na), tau(2, na), tau(3, na), ityp(na));
      file_units::close(4);
    }
  }
  // Processes that did not open the file learn the result here; without it they would carry on
  // after a failed open.
  bcast(ios);
  if (ios != 0) errore("write_tau", "cannot create " + name + " (it may exist already)", 1);
}

}  // namespace sorvane
