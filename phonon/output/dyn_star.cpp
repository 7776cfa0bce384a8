/*
 * Completes the dynamical matrix of one q point and writes it for the whole star of q. One driver
 * serves both public entry points: it fills missing rows, symmetrizes, folds the matrix over the
 * star, writes it as text or XML, adds the dielectric data and effective charges, and then
 * diagonalizes. The matrix in dynmat::dyn changes its basis in place along the way, so the order
 * of the steps matters. Tensors are rotated in crystal axes, where the operations are integer
 * matrices, and go back to Cartesian axes before they are written.
 */
#include "phonon/output/dyn_star.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "phonon/bare/dyndia.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/dielec.hpp"
#include "phonon/efield/raman_steps.hpp"
#include "phonon/efield/zstar.hpp"
#include "phonon/output/dfile_star.hpp"
#include "phonon/output/io_dyn_mat.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "phonon/symmetry/symdynph_gq.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "response/small_group_q.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "structure/symme.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

// Every block of phi to crystal axes (iflg <= 0) or to Cartesian axes (iflg > 0).
void blocks_to(fview<cplx, 4> phi, int nat, fview<const double, 2> at, fview<const double, 2> bg,
               int iflg) {
  // Each block passes through a 3 x 3 work array that trntnsc transforms in place. A call with -1
  // must be paired with a later call with +1, as nothing in phi records which axes it is in.
  farray<cplx, 2> w(3, 3);
  for (int nb = 1; nb <= nat; ++nb)
    for (int na = 1; na <= nat; ++na) {
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) w(i, j) = phi(i, j, na, nb);
      trntnsc(w.view(), at, bg, iflg);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) phi(i, j, na, nb) = w(i, j);
    }
}

}  // namespace

// The row runs over direction fastest and then over atom: i = 2 of atom 3 is row 3 (3 - 1) + 2 =
// 8. Axes are not changed.
void compact_dyn(int nat, fview<cplx, 2> dyn, fview<const cplx, 4> phi) {
  for (int nb = 1; nb <= nat; ++nb)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na)
        for (int i = 1; i <= 3; ++i) dyn(3 * (na - 1) + i, 3 * (nb - 1) + j) = phi(i, j, na, nb);
}

// Inverse of compact_dyn with the same index rule; the two must be changed together.
void scompact_dyn(int nat, fview<const cplx, 2> dyn, fview<cplx, 4> phi) {
  for (int nb = 1; nb <= nat; ++nb)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na)
        for (int i = 1; i <= 3; ++i) phi(i, j, na, nb) = dyn(3 * (na - 1) + i, 3 * (nb - 1) + j);
}

// Computes phi = u dyn u^H. Going through the intermediate product keeps the cost at the cube of
// 3nat instead of the fourth power that a direct double sum for each element would need.
void dyn_pattern_to_cart(int nat, fview<const cplx, 2> u, fview<const cplx, 2> dyn,
                         fview<cplx, 4> phi) {
  const int n = 3 * nat;
  farray<cplx, 2> t(n, n);  // u dyn
  for (int nu = 1; nu <= n; ++nu)
    for (int mu = 1; mu <= n; ++mu) {
      const cplx d = dyn(mu, nu);
      for (int i = 1; i <= n; ++i) t(i, nu) += u(i, mu) * d;
    }
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      cplx w = 0.0;
      for (int nu = 1; nu <= n; ++nu) w += t(i, nu) * std::conj(u(j, nu));
      // Splits a compact index into direction and atom: i = 8 gives (8 - 1) % 3 + 1 = 2 and (8 -
      // 1) / 3 + 1 = 3, so y of atom 3.
      phi((i - 1) % 3 + 1, (j - 1) % 3 + 1, (i - 1) / 3 + 1, (j - 1) / 3 + 1) = w;
    }
}

namespace {

// dyn (pattern basis) to Cartesian blocks, symmetrized in crystal axes by sym(phi), back to the
// compact Cartesian form.
template <class Sym>
void symmetrize_in_blocks(fview<cplx, 2> dyn, fview<const cplx, 2> u, fview<const double, 2> at,
                          fview<const double, 2> bg, int nat, Sym sym) {
  // dyn enters in the pattern basis and leaves in Cartesian axes. Running this twice on the same
  // matrix would apply u a second time to something no longer in that basis.
  farray<cplx, 4> phi(3, 3, nat, nat);
  dyn_pattern_to_cart(nat, u, dyn, phi.view());
  blocks_to(phi.view(), nat, at, bg, -1);
  sym(phi.view());
  blocks_to(phi.view(), nat, at, bg, +1);
  compact_dyn(nat, dyn, phi.view());
}

}  // namespace

// Takes no list of small-group operations, unlike symdyn_munu; the basis changes around the
// symmetrization are the same in both. dyn is overwritten with the Cartesian result.
void symdyn_munu_new(fview<cplx, 2> dyn, fview<const cplx, 2> u, std::span<const double, 3> xq,
                     fview<const int, 3> s, fview<const int, 1> invs, fview<const double, 3> rtau,
                     fview<const int, 2> irt, fview<const double, 2> at, fview<const double, 2> bg,
                     int nsymq, int nat, int minus_q_op, bool minus_q) {
  symmetrize_in_blocks(dyn, u, at, bg, nat, [&](fview<cplx, 4> phi) {
    symdynph_gq_new(xq, phi, s, invs, rtau, irt, nsymq, nat, minus_q_op, minus_q);
  });
}

// small_group_ops tells symdynph_gq which operations form the small group of q; otherwise as
// symdyn_munu_new.
void symdyn_munu(fview<cplx, 2> dyn, fview<const cplx, 2> u, std::span<const double, 3> xq,
                 fview<const int, 3> s, fview<const int, 1> invs, fview<const double, 3> rtau,
                 fview<const int, 2> irt, fview<const int, 1> small_group_ops,
                 fview<const double, 2> at, fview<const double, 2> bg, int nsymq, int nat,
                 int minus_q_op, bool minus_q) {
  symmetrize_in_blocks(dyn, u, at, bg, nat, [&](fview<cplx, 4> phi) {
    symdynph_gq(xq, phi, s, invs, rtau, irt, small_group_ops, nsymq, nat, minus_q_op, minus_q);
  });
}

// Adds the image of phi under one operation to phi2, which the caller must clear first and average
// afterwards. Both arrays are in crystal axes. Block (na, nb) lands on the pair of image atoms: if
// the operation swaps atoms 1 and 2, block (1, 2) is added to block (2, 1).
void rotate_and_add_dyn(fview<const cplx, 4> phi, fview<cplx, 4> phi2, int nat, int isym,
                        fview<const int, 3> s, fview<const int, 1> invs, fview<const int, 2> irt,
                        fview<const double, 3> rtau, std::span<const double, 3> sq) {
  // The tensor is rotated with the matrix of the inverse operation, while atoms and rtau are
  // looked up with the operation itself. Mixing up the two indices gives wrong results for
  // operations that are not their own inverse.
  const int is = invs(isym);
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      const int sna = irt(isym, na), snb = irt(isym, nb);
      double arg = 0.0;
      // Only the difference of the two rtau vectors enters, so diagonal blocks, with na equal to
      // nb, get no phase. sq must be the rotated q, not the original one.
      for (int c = 1; c <= 3; ++c) arg += sq[c - 1] * (rtau(c, isym, na) - rtau(c, isym, nb));
      const cplx phase = std::polar(1.0, -tpi * arg);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          cplx w = 0.0;
          for (int l = 1; l <= 3; ++l)
            for (int k = 1; k <= 3; ++k)
              w += static_cast<double>(s(i, k, is) * s(j, l, is)) * phi(k, l, na, nb);
          phi2(i, j, sna, snb) += phase * w;
        }
    }
}

// Produces the matrix of every star member from that of q and writes them in star order, each
// followed by -q when the star lacks it. dyn must be Cartesian on entry; when -q is in the star,
// dyn is also replaced by its symmetrized form, which the caller goes on to diagonalize.
void symfold_ph(fview<cplx, 2> dyn, fview<const double, 2> at, fview<const double, 2> bg, int nat,
                int nsym, fview<const int, 3> s, fview<const int, 1> invs, fview<const int, 2> irt,
                fview<const double, 3> rtau, int nqs, fview<double, 2> q_star,
                fview<const int, 1> star_index, int minus_q_index, int iudyn) {
  // Each member is reached by the same number of operations, so nsym must be a multiple of nqs: 48
  // operations and 8 members give 6 images for each. The average below divides by this number.
  if (nqs < 1 || nsym % nqs != 0) errore("symfold_ph", "wrong degeneracy", 1);
  farray<cplx, 4> phi(3, 3, nat, nat), phi2(3, 3, nat, nat);
  scompact_dyn(nat, dyn, phi.view());
  blocks_to(phi.view(), nat, at, bg, -1);
  const auto member = [&](int iq) {
    return std::array<double, 3>{q_star(1, iq), q_star(2, iq), q_star(3, iq)};
  };
  if (minus_q_index != 0) {
    phi2.fill(cplx(0.0));
    int isym = 1;
    while (isym <= nsym && star_index(isym) != minus_q_index) ++isym;
    if (isym > nsym) errore("symfold_ph", "no operation gives -q", 1);
    const auto mq = member(minus_q_index);
    rotate_and_add_dyn(phi.view(), phi2.view(), nat, isym, s, invs, irt, rtau, mq);
    for (int nb = 1; nb <= nat; ++nb)
      for (int na = 1; na <= nat; ++na)
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) {
            // The matrix at -q is the conjugate of the one at q. Rotating phi to -q and
            // conjugating therefore gives a second estimate of the matrix at q, and the mean of
            // the two obeys the relation.
            phi(i, j, na, nb) = 0.5 * (phi(i, j, na, nb) + std::conj(phi2(i, j, na, nb)));
            // phi2 takes a copy because phi must stay in crystal axes for the star loop, while the
            // copy goes to Cartesian axes and into dyn.
            phi2(i, j, na, nb) = phi(i, j, na, nb);
          }
    blocks_to(phi2.view(), nat, at, bg, +1);
    compact_dyn(nat, dyn, phi2.view());
  }
  const double nimg = static_cast<double>(nsym / nqs);
  // Blocks of the XML file are numbered q1, (-q1), q2, (-q2), ... in writing order.
  int m = 0;
  // phi2 must hold Cartesian blocks here. The counter advances on every XML block, including those
  // for -q, and so ends at the number of q vectors announced in the header.
  const auto write_one = [&](std::span<const double, 3> q) {
    if (output::dyn_xml)
      io_dyn_mat::write_dyn_mat(nat, ++m, q, phi2.view());
    else
      write_dyn_on_file(q, phi2.view(), nat, iudyn);
  };
  for (int iq = 1; iq <= nqs; ++iq) {
    // Cleared for each member, since the rotations accumulate and the previous pass left
    // Cartesian, possibly conjugated, data behind.
    phi2.fill(cplx(0.0));
    const auto sq = member(iq);
    for (int isym = 1; isym <= nsym; ++isym)
      if (star_index(isym) == iq)
        rotate_and_add_dyn(phi.view(), phi2.view(), nat, isym, s, invs, irt, rtau, sq);
    for (cplx& x : phi2) x /= nimg;
    blocks_to(phi2.view(), nat, at, bg, +1);
    write_one(sq);
    // Conjugation works on the Cartesian blocks just written, as the change of axes is real. No
    // further rotation is needed.
    if (minus_q_index == 0) {
      for (cplx& x : phi2) x = std::conj(x);
      const std::array<double, 3> mq{-sq[0], -sq[1], -sq[2]};
      write_one(mq);
    }
  }
}

// Rebuilds the full matrix from the rows of the representative atoms. No phase factor appears in
// the rotation, so it applies at q = 0 only. dyn is Cartesian on entry and on return.
void generate_dynamical_matrix(int nat, int nsym, fview<const int, 3> s, fview<const int, 1> invs,
                               fview<const int, 2> irt, fview<const double, 2> at,
                               fview<const double, 2> bg, int n_diff_sites,
                               fview<const int, 2> equiv_atoms, fview<const int, 1> has_equivalent,
                               fview<cplx, 2> dyn) {
  bool any = false;
  for (int na = 1; na <= nat; ++na) any = any || has_equivalent(na) == 1;
  // With no equivalent atoms every row was computed directly, and dyn is left exactly as it came.
  if (!any) return;
  const int n = 3 * nat;
  // The computed rows are copied because dyn is cleared and refilled below.
  farray<cplx, 2> phi(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) phi(i, j) = dyn(i, j);
  farray<cplx, 2> w(3, 3);
  const auto block = [&](fview<cplx, 2> m, int na, int nb, int iflg) {
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) w(i, j) = m(3 * (na - 1) + i, 3 * (nb - 1) + j);
    trntnsc(w.view(), at, bg, iflg);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) m(3 * (na - 1) + i, 3 * (nb - 1) + j) = w(i, j);
  };
  // Only rows of representative atoms go to crystal axes. The other rows of phi stay as they are
  // and are not used as a source, which relies on equiv_atoms(k, 1) naming atoms whose
  // has_equivalent is 0.
  for (int na = 1; na <= nat; ++na)
    if (has_equivalent(na) == 0)
      for (int nb = 1; nb <= nat; ++nb) block(phi.view(), na, nb, -1);
  farray<int, 2> done(n, n);
  dyn.fill(cplx(0.0));
  for (int isym = 1; isym <= nsym; ++isym) {
    const int is = invs(isym);
    for (int k = 1; k <= n_diff_sites; ++k) {
      const int na = equiv_atoms(k, 1), sna = irt(isym, na);
      for (int i = 1; i <= 3; ++i) {
        const int r = 3 * (sna - 1) + i;
        for (int nb = 1; nb <= nat; ++nb) {
          const int snb = irt(isym, nb);
          for (int j = 1; j <= 3; ++j) {
            const int c = 3 * (snb - 1) + j;
            // The first operation to reach an element fixes its value and later ones are skipped,
            // so the result is a copy by symmetry and not an average over operations.
            if (done(r, c) != 0) continue;
            cplx v = 0.0;
            for (int kk = 1; kk <= 3; ++kk)
              for (int l = 1; l <= 3; ++l)
                v += static_cast<double>(s(i, kk, is) * s(j, l, is)) *
                     phi(3 * (na - 1) + kk, 3 * (nb - 1) + l);
            dyn(r, c) = v;
            done(r, c) = 1;
          }
        }
      }
    }
  }
  // Every block of dyn was filled in crystal axes, so all of them are converted back, not just
  // those of the representatives.
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) block(dyn, na, nb, +1);
}

// Expects the electronic charges of the representative atoms in crystal axes and returns total
// charges in Cartesian axes for all atoms. The order is fixed: rotate to equivalent atoms, change
// axes, add the ionic charge, and only then apply the sum rule.
void generate_effective_charges_c(int nat, int nsym, fview<const int, 3> s,
                                  fview<const int, 1> invs, fview<const int, 2> irt,
                                  int n_diff_sites, fview<const int, 2> equiv_atoms,
                                  fview<const int, 1> has_equivalent, bool asr, int asr_atom,
                                  fview<const double, 1> zv, fview<const int, 1> ityp,
                                  fview<double, 3> zstar) {
  bool any = false;
  for (int na = 1; na <= nat; ++na) any = any || has_equivalent(na) == 1;
  if (any) {
    // Indexed from 1, with element 0 spare. Representatives start as done, so an operation that
    // maps one onto itself cannot overwrite the source values.
    std::vector<char> done(nat + 1, 1);
    for (int na = 1; na <= nat; ++na)
      if (has_equivalent(na) == 1) {
        done[na] = 0;
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) zstar(i, j, na) = 0.0;
      }
    for (int isym = 1; isym <= nsym; ++isym) {
      const int is = invs(isym);
      for (int k = 1; k <= n_diff_sites; ++k) {
        const int na = equiv_atoms(k, 1), sna = irt(isym, na);
        if (done[sna] != 0) continue;
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) {
            double v = 0.0;
            for (int l = 1; l <= 3; ++l)
              for (int kk = 1; kk <= 3; ++kk)
                v += static_cast<double>(s(i, kk, is) * s(j, l, is)) * zstar(kk, l, na);
            zstar(i, j, sna) = v;
          }
        done[sna] = 1;
      }
    }
  }
  for (int na = 1; na <= nat; ++na) {
    fview<double, 2> z(&zstar(1, 1, na), 3, 3);
    // This runs for all atoms even when there were no equivalent ones to generate. The ionic
    // charge is a multiple of the unit matrix and is added in Cartesian axes.
    symme::crys_to_cart(z);
    for (int i = 1; i <= 3; ++i) z(i, i) += zv(ityp(na));
  }
  if (asr && asr_atom > 0 && asr_atom <= nat)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        double sum = 0.0;
        for (int na = 1; na <= nat; ++na)
          if (na != asr_atom) sum += zstar(i, j, na);
        // The charge of asr_atom is replaced, not corrected, so that the sum over atoms vanishes.
        // If two other atoms have 1.2 and 0.9 in some component, it gets -2.1. An asr_atom outside
        // 1..nat turns the rule off.
        zstar(i, j, asr_atom) = -sum;
      }
}

// Must be written once, before any matrix. The order and widths of the fields form the layout that
// readers of the text file depend on.
void write_old_dyn_mat_head(int iudyn) {
  namespace ib = ions_base;
  namespace cb = cell_base;
  edit::writef(iudyn, "(\"Dynamical matrix file\")");
  edit::writef(iudyn, "(a)", control_ph::title);
  edit::writef(iudyn, "(i3,i5,i3,6f11.7)", ib::nsp, ib::nat, cb::ibrav, cb::celldm[0],
               cb::celldm[1], cb::celldm[2], cb::celldm[3], cb::celldm[4], cb::celldm[5]);
  // For ibrav = 0 the celldm values do not determine the lattice, so the vectors are written out,
  // one to a line.
  if (cb::ibrav == 0) {
    edit::writef(iudyn, "(\"Basis vectors\")");
    for (int j = 1; j <= 3; ++j)
      edit::writef(iudyn, "(2x,3f15.9)", cb::at(1, j), cb::at(2, j), cb::at(3, j));
  }
  for (int nt = 1; nt <= ib::nsp; ++nt) {
    // Padding before the cut gives a name of three characters in every case: "H" becomes "H" and
    // two blanks, and a longer label loses its tail.
    const std::string name = (ib::atm[nt - 1] + "   ").substr(0, 3);
    // The mass goes to the file multiplied by amu_ry, while dyndia later receives it without that
    // factor.
    listio::writel(iudyn, nt, std::string(" '") + name + " ' ", ib::amass[nt - 1] * amu_ry);
  }
  for (int na = 1; na <= ib::nat; ++na)
    edit::writef(iudyn, "(2i5,3f18.10)", na, ib::ityp(na), ib::tau(1, na), ib::tau(2, na),
                 ib::tau(3, na));
}

// Each atom pair gets a line with its numbers and three lines of three complex values, one line
// for each first direction i. A unit of 0 means that no text file is in use, and nothing is
// written.
void write_dyn_on_file(std::span<const double, 3> xq, fview<const cplx, 4> phi, int nat,
                       int iudyn) {
  if (iudyn == 0) return;
  edit::writef(iudyn,
               "(/,5x,\"Dynamical  Matrix in cartesian axes\",//,5x,\"q = ( \",3f14.9,\" ) \",/)",
               xq[0], xq[1], xq[2]);
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      edit::writef(iudyn, "(2i5)", na, nb);
      for (int i = 1; i <= 3; ++i)
        edit::writef(iudyn, "(3(2f12.8,2x))", phi(i, 1, na, nb).real(), phi(i, 1, na, nb).imag(),
                     phi(i, 2, na, nb).real(), phi(i, 2, na, nb).imag(), phi(i, 3, na, nb).real(),
                     phi(i, 3, na, nb).imag());
    }
}

namespace {

// The completion of the current q point, dynmatrix_new or (older) the older dynmatrix.
void complete_q_point(int iq, bool older) {
  namespace cp = control_ph;
  namespace md = modes;
  namespace pt = partial;
  namespace sb = symm_base;
  namespace cb = cell_base;
  namespace ib = ions_base;
  const int nat = ib::nat, n = 3 * nat;
  const int out = io_roles.out_unit;
  start_clock("dynmatrix");
  auto& dyn = dynmat::dyn;
  // When check is true an incomplete matrix is not diagonalized. Setting ldiag, limiting the atoms
  // through nat_todo_input or all_irreps_requested lifts this, and the missing parts then take
  // part as filled in below.
  const bool check = !cp::ldiag && pt::nat_todo_input <= 0 && !pt::all_irreps_requested;
  const std::span<const double, 3> xq(qpoint::xq.data(), 3);

  // Complete the missing representations from the computed ones, then symmetrize.
  if (!cp::lgamma_gamma) {
    // imode0 and jmode0 count the modes before the current representation. With dimensions 1, 2, 3
    // the third one covers modes 4 to 6. Both must advance for finished representations too.
    int imode0 = 0;
    for (int irr = 1; irr <= md::nirr; ++irr) {
      if (!pt::done_irr(irr)) {
        int jmode0 = 0;
        for (int jrr = 1; jrr <= md::nirr; ++jrr) {
          // A missing row is taken from the conjugate of the matching column in the finished rows,
          // as the matrix is Hermitian. Elements between two unfinished representations have no
          // source and become zero.
          for (int i = imode0 + 1; i <= imode0 + md::npert(irr); ++i)
            for (int j = jmode0 + 1; j <= jmode0 + md::npert(jrr); ++j)
              dyn(i, j) = pt::done_irr(jrr) ? std::conj(dyn(j, i)) : cplx(0.0);
          jmode0 += md::npert(jrr);
        }
      }
      imode0 += md::npert(irr);
    }
    if (older) {
      // The small group is operations 1..nsymq (set_small_group_of_q puts them first).
      farray<int, 1> small_group_ops(48);
      for (int k = 1; k <= 48; ++k) small_group_ops(k) = k;
      symdyn_munu(dyn.view(), md::u.view(), xq, sb::s.view(), sb::inv_op.view(), md::rtau.view(),
                  sb::atom_map.view(), small_group_ops.view(), cb::at.view(), cb::bg.view(),
                  md::nsymq, nat, lr_symm_base::isym_minus_q, md::minus_q);
    } else {
      symdyn_munu_new(dyn.view(), md::u.view(), xq, sb::s.view(), sb::inv_op.view(),
                      md::rtau.view(), sb::atom_map.view(), cb::at.view(), cb::bg.view(), md::nsymq,
                      nat, lr_symm_base::isym_minus_q, md::minus_q);
    }
  } else {
    // In this branch a representation index is used directly as a row index, so each
    // representation is a single displacement. Rows that were not computed are cleared before the
    // symmetry step.
    for (int i = 1; i <= md::nirr; ++i)
      if (!pt::comp_irr(i))
        for (int j = 1; j <= n; ++j) dyn(i, j) = 0.0;
    generate_dynamical_matrix(nat, sb::nsym, sb::s.view(), sb::inv_op.view(), sb::atom_map.view(),
                              cb::at.view(), cb::bg.view(), md::n_diff_sites,
                              md::equiv_atoms.view(), md::has_equivalent.view(), dyn.view());
    // The sum rule comes after the generation step because it needs the rows of all atoms.
    if (cp::asr) set_asr_c(nat, md::asr_atom, dyn.view());
  }

  // By now dyn is Cartesian in both branches, so modenum selects a Cartesian row here.
  if (cp::modenum != 0) {
    edit::writef(out, "(/,5x,\"Dynamical matrix:\")");
    for (int j = 1; j <= n; ++j)
      edit::writef(out, "(5x,2i5,2f10.6)", cp::modenum, j, dyn(cp::modenum, j).real(),
                   dyn(cp::modenum, j).imag());
    stop_ph(true);
  }

  if (check) {
    // The loop starts at 0, so entry 0 of done_irr has to be set as well as those of the
    // representations. The first unfinished entry decides.
    for (int irr = 0; irr <= md::nirr; ++irr) {
      if (pt::done_irr(irr)) continue;
      if (!cp::ldisp) {
        edit::writef(out, "(/,5x,\"Stopping because representation\",i5,\" is not done\")", irr);
        close_phq(true);
        if (older) stop_ph(true);  // the older form ends without collecting the image files
        stop_smoothly_ph(true);
      }
      edit::writef(out, "(/5x,\"Not diagonalizing because representation\",i5,\" is not done\")",
                   irr);
      // In a dispersion run only this q point is given up. The return comes before any header,
      // star or status output, and the clock is stopped here because the end of the function is
      // not reached.
      stop_clock("dynmatrix");
      return;
    }
  }

  int nqs = 0, minus_q_index = 0;
  farray<double, 2> q_star(3, 48);
  farray<int, 1> star_index(48);
  star_q(xq, cb::at.view(), cb::bg.view(), sb::nsym, sb::s.view(), sb::inv_op.view(), nqs,
         q_star.view(), star_index.view(), minus_q_index, true);

  // The XML file has no open text unit: the frequency block goes to its tail instead.
  const int iudyn = output::dyn_xml ? 0 : units_ph::iudyn;
  if (!output::dyn_xml) {
    write_old_dyn_mat_head(iudyn);
  } else {
    // Must agree with the number of blocks symfold_ph writes: a star of 4 members without -q gives
    // 8.
    const int nqs_file = minus_q_index == 0 ? 2 * nqs : nqs;
    farray<double, 2> m_loc(3, nat);
    // m_loc is taken over only when it has the full size 3 nat; otherwise the local array of the
    // right shape is passed.
    if (noncollin_module::m_loc.size() == static_cast<std::size_t>(3 * nat))
      m_loc = noncollin_module::m_loc;
    // The dielectric data go with the header when both the tensor and the charges are done.
    io_dyn_mat::dielectric_in diel;
    const fview<const double, 2> eps(efield_mod::epsilon.data(), 3, 3);
    // All conditions must hold together; if not, diel keeps its defaults and the header goes out
    // without the tensors.
    if (qpoint::lgamma && efield_mod::done_epsil && efield_mod::done_zeu) {
      diel.epsil = eps;
      diel.zstareu = efield_mod::zstareu.view();
      diel.lraman = &ramanm::lraman;
      if (ramanm::lraman) diel.ramtns = ramanm::ramtns.view();
    }
    io_dyn_mat::write_dyn_mat_header(trim_trailing(output::fildyn), ib::nsp, nat, cb::ibrav,
                                     spin_layout::nspin_mag, std::span<const double, 6>(cb::celldm),
                                     cb::at.view(), cb::bg.view(), cb::omega,
                                     std::span<const std::string>(ib::atm.data(), ib::nsp),
                                     std::span<const double>(ib::amass.data(), ib::nsp),
                                     ib::tau.view(), ib::ityp.view(), m_loc.view(), nqs_file, diel);
  }
  // Has to follow the header, since it appends the matrices to it, and precede dyndia, since it
  // may still change dyn.
  symfold_ph(dyn.view(), cb::at.view(), cb::bg.view(), nat, sb::nsym, sb::s.view(),
             sb::inv_op.view(), sb::atom_map.view(), md::rtau.view(), nqs, q_star.view(),
             star_index.view(), minus_q_index, iudyn);
  // The older form writes the rotated response files of the star itself.
  if (older) write_star_files(iq, nqs, q_star.view(), star_index.view(), minus_q_index);

  if (cp::epsil)
    write_epsilon_and_zeu(efield_mod::zstareu.view(),
                          fview<const double, 2>(efield_mod::epsilon.data(), 3, 3), nat, iudyn);
  // Charges already finished are only printed, and only at Gamma. Otherwise they are symmetrized
  // by one of two routes, depending on whether the full or the reduced set of displacements was
  // computed.
  if (efield_mod::done_zue) {
    if (qpoint::lgamma) summarize_zue();
  } else if (cp::zue && !cp::lgamma_gamma) {
    sym_and_write_zue();
  } else if (cp::zue) {
    // Only the representative atoms were computed (Cartesian unit patterns): their charges in
    // crystal axes, the others by symmetry and the sum rule.
    farray<double, 3> zstar(3, 3, nat);
    for (int na = 1; na <= nat; ++na)
      for (int c = 1; c <= 3; ++c)
        for (int p = 1; p <= 3; ++p)
          zstar(p, c, na) = efield_mod::zstarue0(3 * (na - 1) + c, p).real();
    // Contracts only the displacement index with the direct lattice vectors; the polarization
    // index p stays as it came from zstarue0. The sums go through v because each new component
    // needs all the old ones.
    for (int na = 1; na <= nat; ++na)
      for (int p = 1; p <= 3; ++p) {
        std::array<double, 3> v{};
        for (int i = 1; i <= 3; ++i)
          for (int k = 1; k <= 3; ++k) v[i - 1] += cb::at(k, i) * zstar(p, k, na);
        for (int i = 1; i <= 3; ++i) zstar(p, i, na) = v[i - 1];
      }
    generate_effective_charges_c(
        nat, sb::nsym, sb::s.view(), sb::inv_op.view(), sb::atom_map.view(), md::n_diff_sites,
        md::equiv_atoms.view(), md::has_equivalent.view(), cp::asr, md::asr_atom,
        fview<const double, 1>(ib::zv.data(), ib::nsp), ib::ityp.view(), zstar.view());
    // zstarue is (displacement, atom, polarization), as sym_and_write_zue leaves it.
    for (int na = 1; na <= nat; ++na)
      for (int c = 1; c <= 3; ++c)
        for (int p = 1; p <= 3; ++p) efield_mod::zstarue(c, na, p) = zstar(p, c, na);
    // Set before the summary and kept afterwards, so a later pass takes the branch that only
    // prints.
    efield_mod::done_zue = true;
    summarize_zue();
  }
  if (ramanm::lraman) write_ramtns(iudyn, std::as_const(ramanm::ramtns).view());

  // Species masses are copied to a 1-based array, the form that dyndia and the mode labelling
  // take.
  farray<double, 1> amass(ib::nsp);
  for (int nt = 1; nt <= ib::nsp; ++nt) amass(nt) = ib::amass[nt - 1];
  const std::array<double, 3> xqa{xq[0], xq[1], xq[2]};
  // Everything that needs the matrix itself has to be done before this call. The labelling below
  // works on dyn and w2 as dyndia leaves them.
  dyndia(xqa, n, nat, ib::nsp, ib::ityp.view(), amass.view(), iudyn, dyn.view(), dynmat::w2.view());

  if (cp::search_sym && older) {
    // The older labelling prints as it labels.
    find_mode_sym(dyn.view(), dynmat::w2.view(), ib::tau.view(), nat, md::nsymq, sb::s_cart.view(),
                  sb::atom_map.view(), xq, md::rtau.view(), amass.view(), ib::nsp, ib::ityp.view(),
                  1, true, cp::lgamma_gamma, cp::noncolin_magnetic, md::num_rap_mode.view());
  } else if (cp::search_sym) {
    // Labelling and printing are separate calls here, linked through num_rap_mode.
    int ierr = 0;
    find_mode_sym_new(dyn.view(), dynmat::w2.view(), ib::tau.view(), nat, md::nsymq,
                      sb::s_cart.view(), sb::atom_map.view(), xq, md::rtau.view(), amass.view(),
                      ib::nsp, ib::ityp.view(), 1, cp::lgamma_gamma, false, md::num_rap_mode.view(),
                      ierr);
    print_mode_sym(dynmat::w2.view(), md::num_rap_mode.view(), qpoint::lgamma,
                   cp::noncolin_magnetic);
  }
  // w2 is stored as it is in the column of the current q point; no square root is taken here.
  if (cp::qplot && !older)
    for (int i = 1; i <= n; ++i) disp::omega_disp(i, cp::current_iq) = dynmat::w2(i);

  // The stage is recorded only after all output of this q point, just before the status file is
  // written. A return or stop further up leaves the previous stage in place.
  cp::stopped_in = fixed_text("dynmatrix.", ph_lengths::stopped_in);
  cp::recover_code = 30;
  int ierr = 0;
  ph_restart::ph_writefile("status_ph", cp::current_iq, 0, ierr);
  stop_clock("dynmatrix");
}

}  // namespace

// Omits the rotated response files of the star and keeps w2 for the dispersion plot when qplot is
// set.
void dynmatrix_new(int iq) { complete_q_point(iq, false); }

// Writes the rotated response files itself, using the star already found for the matrix, and does
// not store w2 for the dispersion plot.
void dynmatrix(int iq) { complete_q_point(iq, true); }

}  // namespace sorvane
