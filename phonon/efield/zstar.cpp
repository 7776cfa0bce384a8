// Born effective charges from the field and from the displacement responses (see zstar.hpp).
#include "phonon/efield/zstar.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <span>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/dvpsi_e.hpp"
#include "phonon/efield/zstar_us.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/dvqpsi_us.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
namespace cp = control_ph;
namespace ef = efield_mod;

}  // namespace

// Reads the plane-wave list sequentially: the caller rewinds the unit and then calls this for ik =
// 1, 2, ... in order, without skipping a point.
void zstar_load_k_point(int ik) {
  const int ikk = qpoint::ikks(ik);
  // With a single k point nothing is read, and the basis and bands already in memory are used.
  if (qpoint::nksq > 1) {
    const int ios = file_units::read_items(units_ph::iuigkq, kpoint_basis::npw, kpoint_basis::igk);
    if (ios != file_units::ios_ok) errore("zstar", "reading igk", std::abs(ios));
    // At q = 0 the basis of k + q is that of k, and code working on the k + q side needs its size
    // too.
    eqv::npw_kq = kpoint_basis::npw;
    const long nword = units_ph::lrwfc;
    buffers::get_buffer(std::span<cplx>(wavefunctions_module::evc.data(), nword), nword,
                        units_ph::iuwfc, ikk);
  }
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
  const std::array<double, 3> xk{kpoint_set::xk(1, ikk), kpoint_set::xk(2, ikk),
                                 kpoint_set::xk(3, ikk)};
  // The projectors depend on npw and igk, so they are built after the read above.
  if (uspp::nkb > 0) init_us_2(kpoint_basis::npw, kpoint_basis::igk.view(), xk, uspp::vkb.view());
}

namespace {

// <a | b> over n coefficients starting at a and b, the first conjugated.
cplx dot(const cplx* a, const cplx* b, long n) {
  // Sums this process's coefficients alone; the reduction over processes is left to the callers.
  // With n = 0 the result is zero.
  cplx s{};
  for (long i = 0; i < n; ++i) s += std::conj(a[i]) * b[i];
  return s;
}

// One atom block of a summary: "atom" line, then three rows of a 3 x 3 tensor.
void print_atom(int o, int na, const char* const rows[3], const double t[3][3]) {
  const std::string name = fixed_text(ions_base::atm[ions_base::ityp(na) - 1], 3);
  edit::writef(o, "(10x,\" atom \",i6, a6)", na, name);
  for (int i = 0; i < 3; ++i)
    edit::writef(o, std::string("(6x,\"") + rows[i] + "  (\",3f15.5,\" )\")", t[i][0], t[i][1],
                 t[i][2]);
}

}  // namespace

// Overlaps the field responses on file with the bare perturbation of each mode, then goes from
// modes to atoms and from crystal to Cartesian field axes. The unit iudwf must still hold the
// field responses: add_zstar_ue reads displacement responses from the same unit with the same
// record formula.
void zstar_eu() {
  start_clock("zstar_eu");
  const int nat = ions_base::nat, nmodes = 3 * nat, nksq = qpoint::nksq;
  auto& z0 = ef::zstareu0;
  auto& z = ef::zstareu;
  z0.fill(cplx{});
  z.fill(0.0);
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  // The overlap runs over the full column, so coefficients beyond the plane waves of this k point
  // must be zero in at least one of the two factors.
  const long nrow = dvpsi.extent(1);
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    zstar_load_k_point(ik);
    const int ikk = qpoint::ikks(ik);
    const double w = kpoint_set::wk(ikk);
    const int nocc = control_lr::nbnd_occ(ikk);
    for (int nu = 1; nu <= nmodes; ++nu) {
      // The bare ionic perturbation; in norm-conserving runs with its core-charge term.
      dvqpsi_us(ik, modes::u.column(nu), !uspp::okvan);
      for (int k = 1; k <= 3; ++k) {
        buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                            units_ph::iudwf, (k - 1) * nksq + ik);
        for (int n = 1; n <= nocc; ++n) z0(k, nu) -= 2.0 * w * dot(&dpsi(1, n), &dvpsi(1, n), nrow);
      }
    }
  }
  // The ultrasoft part is added before the two sums over processes and is summed along with the
  // rest.
  if (uspp::okvan) zstar_eu_us();
  // First the plane waves spread over the band group, then the k points spread over the pools.
  mp::mp_sum(z0, mp_bands::bgrp_comm);
  mp::mp_sum(z0, mp_pools::pool_cross_comm);

  const auto& bg = cell_base::bg;
  const auto& u = modes::u;
  for (int na = 1; na <= nat; ++na)
    for (int j = 1; j <= 3; ++j) {
      // Index of a Cartesian displacement: atom 2 along z is 3 * 1 + 3 = 6.
      const int mu = 3 * (na - 1) + j;
      for (int i = 1; i <= 3; ++i) {
        double s = 0.0;
        for (int nu = 1; nu <= nmodes; ++nu) {
          cplx f{};
          // bg takes the field index from the lattice directions to Cartesian axes; the conjugated
          // pattern below takes the mode index to a single atom's displacement.
          for (int k = 1; k <= 3; ++k) f += bg(i, k) * z0(k, nu);
          s += (std::conj(u(mu, nu)) * f).real();
        }
        z(i, j, na) = s;
      }
    }
  symme::symtensor(nat, z.view());
  // The ionic charge goes on the diagonal. Without any electronic response the tensor would be zv
  // times the unit matrix.
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) z(i, i, na) += ions_base::zv[ions_base::ityp(na) - 1];
  // The flag has to be set before the summary, which returns at once without it.
  ef::done_zeu = true;
  summarize_zeu();
  int ierr = 0;
  ph_restart::ph_writefile("tensors", 0, 0, ierr);
  stop_clock("zstar_eu");
}

void summarize_zeu() {
  if (!ef::done_zeu) return;
  const int o = io_roles.out_unit;
  edit::writef(o, "(/,10x,\"Effective charges (d Force / dE) in cartesian axis\",/)");
  static const char* const rows[3] = {"Ex", "Ey", "Ez"};
  for (int na = 1; na <= ions_base::nat; ++na) {
    double t[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = ef::zstareu(i + 1, j + 1, na);
    print_atom(o, na, rows, t);
  }
}

// Handles one group of npe modes: with imode0 = 3 and npe = 2 rows 4 and 5 of the record are
// filled and the others stay zero. No sum over processes is taken here, so the record leaves as
// this process's share.
void add_zstar_ue(int imode0, int npe) {
  start_clock("add_zstar_ue");
  auto& zr = ef::zstarue0_rec;
  zr.fill(cplx{});
  const int nksq = qpoint::nksq;
  const bool noncolin = noncollin_module::noncolin;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  const long npwx = kpoint_basis::npwx;
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    zstar_load_k_point(ik);
    const int ikk = qpoint::ikks(ik);
    const double w = kpoint_set::wk(ikk);
    const int nocc = control_lr::nbnd_occ(ikk);
    const long npw = kpoint_basis::npw;
    for (int k = 1; k <= 3; ++k) {
      // Here the field term is the one built in dvpsi, once per direction, and the displacement
      // responses are read from file, the reverse of zstar_eu.
      dvpsi_e(ik, k);
      for (int p = 1; p <= npe; ++p) {
        const int nu = imode0 + p;
        buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                            units_ph::iudwf, (p - 1) * nksq + ik);
        for (int n = 1; n <= nocc; ++n) {
          zr(nu, k) -= 2.0 * w * dot(&dpsi(1, n), &dvpsi(1, n), npw);
          // The second spinor component starts at npwx, so it gets its own overlap over npw
          // coefficients and the padding between the two is left out.
          if (noncolin) zr(nu, k) -= 2.0 * w * dot(&dpsi(1 + npwx, n), &dvpsi(1 + npwx, n), npw);
        }
      }
    }
  }
  stop_clock("add_zstar_ue");
}

void sym_and_write_zue() {
  // Does nothing when these charges were not requested or are already done, so the section is not
  // appended to the file a second time.
  if (!cp::zue || ef::done_zue) return;
  const int nat = ions_base::nat, nmodes = 3 * nat;
  auto& z = ef::zstarue;
  const auto& z0 = ef::zstarue0;
  const auto& u = modes::u;
  const auto& bg = cell_base::bg;
  z.fill(0.0);
  for (int k = 1; k <= 3; ++k)
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j) {
        const int mu = 3 * (na - 1) + j;
        double s = 0.0;
        // The pattern is not conjugated here, unlike in zstar_eu: the displacement response stands
        // on the conjugated side of the overlap in add_zstar_ue.
        for (int nu = 1; nu <= nmodes; ++nu) s += (u(mu, nu) * z0(nu, k)).real();
        z(j, na, k) = s;
      }
  // zstarue is ordered (displacement, atom, field), whereas symtensor gets the field index first
  // and the atom last, as for zstareu. work holds that order, and the result is copied back
  // afterwards.
  farray<double, 3> work(3, 3, nat);
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double s = 0.0;
        for (int k = 1; k <= 3; ++k) s += bg(i, k) * z(j, na, k);
        work(i, j, na) = s;
      }
  symme::symtensor(nat, work.view());
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) z(j, na, i) = work(i, j, na);
  // The diagonal pairs the first and the last index, with the atom between them.
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) z(i, na, i) += ions_base::zv[ions_base::ityp(na) - 1];
  // One process writes the section: several appending to the same file would interleave it.
  if (!output::dyn_xml && io_roles.image_io) {
    const int iudyn = units_ph::iudyn;
    edit::writef(iudyn, "(/5x,                \"Effective Charges U-E: Z_{s,alpha}{beta}\",/)");
    for (int na = 1; na <= nat; ++na) {
      edit::writef(iudyn, "(5x,\"atom # \",i4)", na);
      // One line per displacement direction, with the three field directions across.
      for (int j = 1; j <= 3; ++j)
        edit::writef(iudyn, "(3e24.12)", z(j, na, 1), z(j, na, 2), z(j, na, 3));
    }
  }
  ef::done_zue = true;
  summarize_zue();
  int ierr = 0;
  ph_restart::ph_writefile("tensors", 0, 0, ierr);
}

void summarize_zue() {
  if (!ef::done_zue) return;
  const int o = io_roles.out_unit;
  edit::writef(o, "(/,10x,\"Effective charges (d P / du) in cartesian axis \",/)");
  static const char* const rows[3] = {"Px", "Py", "Pz"};
  for (int na = 1; na <= ions_base::nat; ++na) {
    double t[3][3];
    // Transposed on the way out, so that a printed row is a polarization direction and a column a
    // displacement.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = ef::zstarue(j + 1, na, i + 1);
    print_atom(o, na, rows, t);
  }
}

}  // namespace sorvane
