// The file of the Wannier electron-phonon mode for one q point (see elph_wannier.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "numeric/lattice_vectors.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elph_wannier.hpp"
#include "phonon/elph/elphon.hpp"
#include "platform/file_units.hpp"
#include "response/lr_state.hpp"
#include "response/small_group_q.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
using i32 = std::int32_t;
constexpr int nsx = symm_base::max_sym;

// The crystal's operations with the small group of q first, on copies: the run's own list is
// shared state that every process must keep in the same order.
struct star_data {
  int nsym = 0, nqs = 0, minus_q_index = 0;
  farray<int, 3> s{farray<int, 3>(3, 3, nsx)};
  farray<int, 2> irt;
  // invs(n) is the position of the inverse of operation n in the reordered list, not in the run's
  // own.
  farray<int, 1> invs{farray<int, 1>(nsx)};
  farray<double, 3> rtau;
  farray<double, 2> q_star{farray<double, 2>(3, nsx)};
  farray<int, 1> star_index{farray<int, 1>(nsx)};
};

// The steps depend on each other: the small group is flagged, the operations are reordered, and
// the inverses, rtau and the star are then derived from the reordered copies. All tables thus
// share one numbering, which differs from that of symm_base.
star_data star_of_q(std::span<const double, 3> xq) {
  namespace sb = symm_base;
  const int nat = ions_base::nat, nsym = sb::nsym;
  star_data d;
  d.nsym = nsym;
  d.irt = farray<int, 2>(nsx, nat);
  d.rtau = farray<double, 3>(3, nsx, nat);
  std::array<bool, nsx> flags{};
  for (int i = 0; i < nsym; ++i) flags[static_cast<std::size_t>(i)] = true;
  bool minus_q = true;
  smallg_q(xq, 0, cell_base::at.view(), cell_base::bg.view(), nsym, sb::s.view(),
           std::span<bool, nsx>(flags), minus_q);
  // The flagged operations moved to the front as copy_sym moves them: each flagged operation
  // swaps places with the first position not yet taken by one.
  std::vector<int> order(static_cast<std::size_t>(nsym));
  // order[n - 1] is the number in the run's list of the operation that ends up at position n.
  for (int i = 1; i <= nsym; ++i) order[static_cast<std::size_t>(i - 1)] = i;
  // With flags T F T T, k = 3 swaps positions 2 and 3 and k = 4 swaps 3 and 4, giving 1 3 4 2.
  // Flagged operations keep their relative order, but the others may not: F F T gives 3 2 1.
  for (int k = 1, j = 0; k <= nsym; ++k) {
    if (!flags[static_cast<std::size_t>(k - 1)]) continue;
    ++j;
    if (j < k)
      std::swap(order[static_cast<std::size_t>(j - 1)], order[static_cast<std::size_t>(k - 1)]);
  }
  for (int n = 1; n <= nsym; ++n) {
    // The matrix and the atom map are taken from the same source number, so they stay paired.
    const int from = order[static_cast<std::size_t>(n - 1)];
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) d.s(i, j, n) = sb::s(i, j, from);
    for (int na = 1; na <= nat; ++na) d.irt(n, na) = sb::atom_map(from, na);
  }
  // The inverses are searched anew because the positions have changed. The matrices are integer in
  // crystal axes, so the product can be compared with the identity exactly, and the first match is
  // the only one.
  for (int n = 1; n <= nsym; ++n)
    for (int m = 1; m <= nsym; ++m) {
      bool identity = true;
      for (int i = 1; i <= 3 && identity; ++i)
        for (int j = 1; j <= 3 && identity; ++j) {
          int p = 0;
          for (int k = 1; k <= 3; ++k) p += d.s(i, k, m) * d.s(k, j, n);
          identity = p == (i == j ? 1 : 0);
        }
      if (identity) {
        d.invs(n) = m;
        break;
      }
    }
  sgam_ph_new(cell_base::at.view(), cell_base::bg.view(), nsym, d.s.view(), d.irt.view(),
              ions_base::tau.view(), d.rtau.view(), nat);
  d.q_star.fill(0.0);
  d.star_index.fill(0);
  star_q(xq, cell_base::at.view(), cell_base::bg.view(), nsym, d.s.view(), d.invs.view(), d.nqs,
         d.q_star.view(), d.star_index.view(), d.minus_q_index, false);
  // Only the first nqs vectors are the star's (the routine works in the last column).
  for (int n = d.nqs + 1; n <= nsx; ++n)
    for (int i = 1; i <= 3; ++i) d.q_star(i, n) = 0.0;
  return d;
}

}  // namespace

// Collecting the matrix elements and the bands needs every pool, so it precedes the return of the
// processes that do not write. The sequence of records below is the file format: a reader must
// follow the same order and the same loop nesting.
void elphsum_wannier(int iq) {
  namespace ib = ions_base;
  namespace cb = cell_base;
  namespace ep = el_phon;
  const int nat = ib::nat, ntyp = ib::nsp, nmodes = 3 * nat, nbnd = band_set::nbnd;
  const int nksq = qpoint::nksq, nksqtot = qpoint::nksqtot;
  const auto [b1, b2] =
      elph_band_window("elphsum_wannier", ep::elph_nbnd_min, ep::elph_nbnd_max, nbnd);
  std::string prefix(trim_trailing(io_files::prefix));
  // Leading blanks go too; for an all-blank prefix the search returns npos and the erase leaves an
  // empty string.
  prefix.erase(0, prefix.find_first_not_of(' '));
  const std::string name = prefix + "_elph.mat.q_" + int_to_char(iq);

  // Every pool's k points: the elements, the band energies (coordinates are in xk_col).
  farray<cplx, 4> el_all(nbnd, nbnd, std::max(nksqtot, 1), nmodes);
  el_ph_collect(nmodes, ep::el_ph_mat.view(), el_all.view(), nksqtot, nksq);
  const int nkstot = kpoint_set::nkstot, nks = kpoint_set::nks;
  farray<double, 2> et_all(nbnd, std::max(nkstot, 1));
  // Each pool fills its own nks columns from the front; poolcollect turns them into the list over
  // all nkstot points, which the writing loop indexes by global number.
  for (int k = 1; k <= nks; ++k)
    for (int b = 1; b <= nbnd; ++b) et_all(b, k) = band_set::et(b, k);
  poolcollect(et_all.view(), nbnd, nkstot, nks);
  const std::span<const double, 3> xq(qpoint::xq.data(), 3);
  const star_data st = star_of_q(xq);
  if (!io_roles.image_io) return;

  const int u = find_free_unit();
  file_units::open_spec how;
  how.file = name;
  how.status = "unknown";
  how.form = "unformatted";
  const int ios = file_units::open(u, how);
  if (ios != file_units::ios_ok) errore("elphsum_wannier", "opening file" + name, std::abs(ios));
  file_units::rewind(u);
  // Each write is checked, so a failure stops the run with the file's name instead of leaving a
  // truncated file unnoticed.
  auto put = [&](int status) {
    if (status != file_units::ios_ok)
      errore("elphsum_wannier", "writing file " + name + ": " + file_units::iostat_message(status),
             std::abs(status));
  };
  // cryst_to_cart converts in place, so the vector is copied first and the run's q and k points
  // keep their Cartesian values.
  auto crystal = [](const double* v) {
    std::array<double, 3> c{v[0], v[1], v[2]};
    cryst_to_cart(1, c.data(), cb::at.view(), -1);
    return c;
  };
  // Integers are written through i32, which fixes them at four bytes in the file.
  put(file_units::write_items(u, crystal(qpoint::xq.data())));
  put(file_units::write_items(u, kpoint_set::nelec));
  put(file_units::write_items(u, i32(b1), i32(b2), i32(nbnd)));
  put(file_units::write_items(u, i32(nmodes), i32(nksqtot), i32(nat), i32(ntyp)));
  put(file_units::write_items(u, i32(cb::ibrav), cb::celldm));
  {
    std::string labels;
    // Labels are cut or padded to three characters, so a reader can split the string by position:
    // "Si" takes up "Si" and one blank.
    for (int nt = 0; nt < ntyp; ++nt) {
      std::string l = ib::atm[static_cast<std::size_t>(nt)].substr(0, 3);
      l.resize(3, ' ');
      labels += l;
    }
    std::vector<double> mass(ib::amass.begin(), ib::amass.begin() + ntyp);
    std::vector<i32> ityp(static_cast<std::size_t>(nat));
    for (int na = 1; na <= nat; ++na) ityp[static_cast<std::size_t>(na - 1)] = ib::ityp(na);
    std::vector<double> tau(ib::tau.data(), ib::tau.data() + 3 * nat);
    put(file_units::write_items(u, labels, mass, ityp, tau));
  }
  put(file_units::write_items(u, std::span<const double>(dynmat::w2.data(), std::size_t(nmodes))));
  put(file_units::write_items(u, modes::u));
  put(file_units::write_items(u, dynmat::dyn));

  // An empty band window gives nb = 0 rather than a negative size for the buffers.
  const int nb = std::max(b2 - b1 + 1, 0);
  std::vector<double> et(static_cast<std::size_t>(nb));
  std::vector<cplx> g(static_cast<std::size_t>(nb) * nb);
  for (int ik = 1; ik <= nksqtot; ++ik) {
    // Away from Gamma the list alternates k and k+q, so ik = 3 reads point 5, whose partner is
    // point 6. At Gamma the two coincide and the list holds each point once.
    const int ikk = qpoint::lgamma ? ik : 2 * ik - 1;
    put(file_units::write_items(u, crystal(&qpoint::xk_col(1, ikk))));
    for (int b = b1; b <= b2; ++b) et[static_cast<std::size_t>(b - b1)] = et_all(b, ikk);
    put(file_units::write_items(u, et));
    for (int nu = 1; nu <= nmodes; ++nu) {
      // The band at k+q runs fastest, as in el_all. For a window 5..7 (nb = 3), i = 6 and j = 7 go
      // to element 1 * 3 + 2 = 5. All nb * nb elements are overwritten for each mode, so g can be
      // reused.
      for (int i = b1; i <= b2; ++i)
        for (int j = b1; j <= b2; ++j)
          g[static_cast<std::size_t>((i - b1) * nb + (j - b1))] = el_all(j, i, ik, nu);
      put(file_units::write_items(u, g));
    }
  }

  for (int j = 1; j <= 3; ++j)
    put(file_units::write_items(u,
                                std::array<double, 3>{cb::at(1, j), cb::at(2, j), cb::at(3, j)}));
  for (int j = 1; j <= 3; ++j)
    put(file_units::write_items(u,
                                std::array<double, 3>{cb::bg(1, j), cb::bg(2, j), cb::bg(3, j)}));
  put(file_units::write_items(u, i32(st.nsym), i32(st.nqs), i32(st.minus_q_index)));
  // Operations are written in the reordered numbering, so those of the small group of q come
  // first.
  for (int isym = 1; isym <= st.nsym; ++isym) {
    put(file_units::write_items(u, i32(isym), i32(st.invs(isym)), i32(st.star_index(isym))));
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        put(file_units::write_items(u, i32(i), i32(j), i32(st.s(i, j, isym))));
    for (int na = 1; na <= nat; ++na)
      put(file_units::write_items(u, i32(na), i32(st.irt(isym, na))));
    // The atom number is not written here, so it is known only from the loop order, atoms running
    // inside the Cartesian component.
    for (int i = 1; i <= 3; ++i)
      for (int na = 1; na <= nat; ++na)
        put(file_units::write_items(u, i32(i), i32(isym), st.rtau(i, isym, na)));
    // This is vector number isym of the star, not the image of q under operation isym. With nsym =
    // 8 and nqs = 4, operations 5 to 8 carry the zero vectors set in star_of_q.
    for (int i = 1; i <= 3; ++i) put(file_units::write_items(u, i32(i), st.q_star(i, isym)));
  }
  file_units::close(u);
}

}  // namespace sorvane
