// Electron-phonon export for an outside many-body program (see elph_yambo.hpp).
#include "phonon/elph/elph_yambo.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "datafile/xml_io_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elphon.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "response/lr_state.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The I/O process's answer, the same on every process of the image.
int bcast_image(int value) {
  // Collective over the image: every process must reach this call, and what the others pass in is
  // overwritten.
  mp::mp_bcast(value, io_roles.image_io_rank, mp_images::image_comm);
  return value;
}

// Only the I/O process looks at the disk, so all processes take the same branch even if their file
// systems differ.
bool directory_exists(const std::string& dir) {
  int exists = 0;
  if (io_roles.image_io) {
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // absent.
    exists = std::filesystem::is_directory(dir, ec) ? 1 : 0;
  }
  return bcast_image(exists) != 0;
}

}  // namespace

// Unfolds the eigenvectors into vec and, at q = 0 only, turns the elements from patterns into
// Cartesian displacements. For other q, cart and disp are left untouched, so the caller must not
// use them.
void debye_waller(fview<const cplx, 3> g_k, fview<const cplx, 2> u, fview<const cplx, 2> dyn,
                  bool lgamma, fview<cplx, 2> cart, fview<cplx, 4> disp, fview<cplx, 3> vec) {
  const int nbnd = static_cast<int>(g_k.extent(1)), n3 = static_cast<int>(g_k.extent(3));
  const int nat = n3 / 3, nb2 = nbnd * nbnd;
  // Row 3 (a - 1) + d of dyn is direction d of atom a: row 5 is atom 2, direction 2.
  for (int nu = 1; nu <= n3; ++nu)
    for (int d = 1; d <= 3; ++d)
      for (int a = 1; a <= nat; ++a) vec(nu, a, d) = dyn(3 * (a - 1) + d, nu);
  if (!lgamma) return;
  // cart(b, mu) = sum_nu' g(b, nu') conj(u(mu, nu')).
  const cplx one(1.0), zero(0.0);
  // The two band indices are contiguous and act as one row index of length nb2, so a single matrix
  // product treats all band pairs.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, nb2, n3, n3, &one, g_k.data(), nb2,
              u.data(), static_cast<int>(u.extent(1)), &zero, cart.data(), nb2);
  // Column 3 (a - 1) + d of cart becomes the block (a, d) of disp, the same numbering as in vec.
  for (int d = 1; d <= 3; ++d)
    for (int a = 1; a <= nat; ++a) std::copy_n(&cart(1, 3 * (a - 1) + d), nb2, &disp(1, 1, a, d));
}

void elph_yambo_eval_and_io() {
  namespace ep = el_phon;
  namespace ks = kpoint_set;
  // Writes nothing until the elements of all representations are done, since the sums over
  // patterns below need every one of them.
  for (int irr = 1; irr <= modes::nirr; ++irr)
    if (!ep::done_elph(irr)) return;
  const int nat = ions_base::nat, n3 = 3 * nat, nbnd = band_set::nbnd;
  const int nb2 = nbnd * nbnd;
  const bool lgamma = qpoint::lgamma, io = io_roles.image_io;
  const int nksq = qpoint::nksq, nkq = qpoint::nksqtot;
  const int nkstot = ks::nkstot, nks = ks::nks;
  // The number is padded to six digits: current_iq = 12 gives elph_dir/s.dbph_000012.
  const std::string name = edit::sformat("(a,i6.6)", "elph_dir/s.dbph_", control_ph::current_iq);
  const std::string part = name + ".part";

  if (!directory_exists("elph_dir")) xml_io_base::create_directory("elph_dir/");
  edit::writef(io_roles.out_unit,
               "(5x,\"electron-phonon interaction (to be used in YAMBO)  ...\"/)");

  // Every pool's k points: the elements, the coordinates and the band energies of the whole run.
  farray<cplx, 4> g(nbnd, nbnd, std::max(nkq, 1), n3);
  el_ph_collect(n3, std::as_const(ep::el_ph_mat).view(), g.view(), nkq, nksq);
  farray<double, 2> xk(3, std::max(nkstot, 1)), et(std::max(nbnd, 1), std::max(nkstot, 1));
  xk_collect(xk.view(), fview<const double, 2>(ks::xk.data(), 3, std::max(nks, 1)), nkstot, nks);
  // poolcollect works in place: each pool puts its own nks points first, in an array that has room
  // for all nkstot.
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nbnd; ++ib) et(ib, ik) = band_set::et(ib, ik);
  poolcollect(et.view(), nbnd, nkstot, nks);
  // Positions of k and k+q in the run's list: one list at q = 0, pairs (k, k+q) otherwise.
  auto ikk = [&](int ik) { return lgamma ? ik : 2 * ik - 1; };
  // For q other than zero, pair 3 occupies positions 5 and 6 of the list; at q = 0 both functions
  // return 3.
  auto ikq = [&](int ik) { return lgamma ? ik : 2 * ik; };

  int ios = 0, iun = 0;
  if (io) {
    iun = find_free_unit();
    ios = file_units::open(iun, {.file = part, .status = "replace", .form = "unformatted"});
  }
  // Only the I/O process opened the file; sharing the status makes all processes stop together
  // instead of waiting for one that has left.
  ios = bcast_image(ios);
  if (ios != file_units::ios_ok)
    errore("elph_yambo_eval_and_io",
           "opening file " + part + ": " + file_units::iostat_message(ios), std::abs(ios));

  if (io) {
    // A failed write is remembered and reported after the file is closed.
    auto put = [&](int status) {
      // Keeps the first failure. Later writes are still attempted, but their status cannot replace
      // it.
      if (ios == file_units::ios_ok) ios = status;
    };
    put(file_units::write_items(iun, n3, nkq, nbnd));
    farray<double, 2> kpts(3, std::max(nkq, 1));
    // Only the k of each pair is stored; k+q follows from xq in the same record.
    for (int ik = 1; ik <= nkq; ++ik)
      for (int i = 1; i <= 3; ++i) kpts(i, ik) = xk(i, ikk(ik));
    put(file_units::write_items(
        iun, cell_base::alat, qpoint::xq,
        std::span<const double>(kpts.data(), 3 * static_cast<size_t>(nkq))));
    put(file_units::write_items(iun, std::span<const double>(dynmat::w2.data(), n3)));

    const auto& u = modes::u;
    const auto& dyn = dynmat::dyn;
    // w(nu', nu) = sum_mu conj(u(mu, nu')) dyn(mu, nu): patterns to modes in one product.
    farray<cplx, 2> w(n3, n3), mode(nb2, n3), cart(nb2, n3);
    farray<cplx, 4> disp(nbnd, nbnd, nat, 3);
    farray<cplx, 3> vec(n3, nat, 3);
    const cplx one(1.0), zero(0.0);
    // w does not depend on k, so it is formed once before the loop.
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, n3, n3, n3, &one, u.data(),
                static_cast<int>(u.extent(1)), dyn.data(), static_cast<int>(dyn.extent(1)), &zero,
                w.data(), n3);
    farray<cplx, 3> g_k(nbnd, nbnd, n3);
    for (int ik = 1; ik <= nkq; ++ik) {
      // In g the index ik stands between the bands and the modes; the copy makes the elements of
      // one k contiguous, as the products require.
      for (int nu = 1; nu <= n3; ++nu) std::copy_n(&g(1, 1, ik, nu), nb2, &g_k(1, 1, nu));
      debye_waller(std::as_const(g_k).view(), u.view(), dyn.view(), lgamma, cart.view(),
                   disp.view(), vec.view());
      // mode(b, nu) = sum over nu' of g_k(b, nu') w(nu', nu): the elements for the phonon modes
      // instead of the patterns.
      cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nb2, n3, n3, &one, g_k.data(), nb2,
                  w.data(), n3, &zero, mode.data(), nb2);
      put(file_units::write_items(iun, mode));
      put(file_units::write_items(iun, vec));
      // A k point takes five records at q = 0 and four otherwise, so a reader has to know which
      // case it has.
      if (lgamma) put(file_units::write_items(iun, disp));
      put(file_units::write_items(iun, std::span<const double>(&et(1, ikk(ik)), nbnd)));
      put(file_units::write_items(iun, std::span<const double>(&et(1, ikq(ik)), nbnd)));
    }
    const int closed = file_units::close(iun);
    // Closing can report a write that failed late, so its status counts before the file gets its
    // final name.
    put(closed);
    if (ios == file_units::ios_ok) {
      std::error_code ec;
      // The final name appears only after all records are written and the file is closed. After a
      // failed write the partial file keeps its ".part" name.
      std::filesystem::rename(part, name, ec);
      if (ec) ios = file_units::err_system;
    }
  }
  // Shares the outcome of the writes, the close and the rename, so that a failure on the I/O
  // process stops the whole image.
  ios = bcast_image(ios);
  if (ios != file_units::ios_ok)
    errore("elph_yambo_eval_and_io",
           "writing file " + name + ": " + file_units::iostat_message(ios), std::abs(ios));
}

}  // namespace sorvane
