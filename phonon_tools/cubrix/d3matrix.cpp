// The tensor file of cubrix and the auxiliary partial-tensor files.
#include "phonon_tools/cubrix/d3matrix.hpp"

#include <algorithm>

#include "phonon_tools/cubrix/d3_symdyn.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "response/small_group_q.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The three values (real and imaginary parts) of one line triple.
void write_values(int unit, const cplx& x, const cplx& y, const cplx& z) {
  // The format holds three numbers and is reused for the other three, so a call writes two lines:
  // Re x, Im x, Re y, then Im y, Re z, Im z.
  edit::writef(unit, "(3e24.12)", x.real(), x.imag(), y.real(), y.imag(), z.real(), z.imag());
}

}  // namespace

void write_d3dyn(std::span<const double, 3> xq, fview<const cplx, 6> phi, int nat, int unit,
                 fview<const bool, 1> cart_todo) {
  // Nothing below communicates, so the other processes can leave at once.
  if (!io_roles.image_io) return;
  edit::writef(unit, "(/,5x,'Third derivative in cartesian axes',//,5x,'q = ( ',3f14.9,' ) ',/)",
               xq[0], xq[1], xq[2]);
  for (int a = 1; a <= nat; ++a)
    for (int alpha = 1; alpha <= 3; ++alpha) {
      const int m = 3 * (a - 1) + alpha;
      // An unlisted row leaves no heading either; the number after "modo:" therefore tells which
      // row follows, and the numbers may have gaps.
      if (!cart_todo(m)) continue;
      edit::writef(unit, "(/,12x,\"modo:\",i5,/)", m);
      // The third direction runs within a line pair and beta from pair to pair, so each atom pair
      // takes one index line and six value lines.
      for (int b = 1; b <= nat; ++b)
        for (int c = 1; c <= nat; ++c) {
          edit::writef(unit, "(2i3)", b, c);
          for (int beta = 1; beta <= 3; ++beta)
            write_values(unit, phi(alpha, beta, 1, a, b, c), phi(alpha, beta, 2, a, b, c),
                         phi(alpha, beta, 3, a, b, c));
        }
    }
}

// The order of the calls matters: qstar_d3 receives no patterns, so d3_symdyn must already have
// brought the tensor to Cartesian axes, and it needs the star that star_q fills in.
void d3matrix(fview<cplx, 3> d3dyn, fview<const cplx, 2> u, fview<const cplx, 2> u_q0,
              std::span<const double, 3> xq, fview<const int, 3> s, fview<const int, 1> invs,
              fview<const double, 3> rtau, fview<const int, 2> irt, fview<const int, 1> small_ops,
              fview<const double, 2> at, fview<const double, 2> bg, int nsym_q, int nsym_q0,
              int irot_mq, bool minus_q, int mode_first, int mode_last, const d3_structure& cell,
              int tensor_unit, fview<const bool, 1> cart_todo) {
  start_clock("d3matrix");
  const int nat = cell.nat;
  d3_symdyn(d3dyn, u, u_q0, xq, s, invs, rtau, irt, small_ops, at, bg, nsym_q, nat, irot_mq,
            minus_q, mode_first, mode_last);

  int n_star = 0, minus_q_index = 0;
  farray<double, 2> star_vecs(3, 48);
  farray<int, 1> star_index(48);
  // The star is made with the operations of the whole crystal, not the small group of q used in
  // the symmetrization. Its arrays have room for 48 vectors, the largest order of a crystal point
  // group.
  star_q(xq, at, bg, nsym_q0, s, invs, n_star, star_vecs.view(), star_index.view(), minus_q_index,
         true);

  // The guard covers the header alone; the calls before and after it run on every process.
  if (io_roles.image_io) {
    edit::writef(tensor_unit, "(a)", "Derivative of the force constants");
    // Cut and padded to a fixed width, so the line has 75 characters whatever the input; the
    // species labels below get the same treatment with three, "Si" becoming "Si ".
    std::string title(cell.title.substr(0, 75));
    title.resize(75, ' ');
    edit::writef(tensor_unit, "(a)", title);
    edit::writef(tensor_unit, "(i3,i5,i3,6f11.7)", cell.ntyp, nat, cell.ibrav, cell.celldm[0],
                 cell.celldm[1], cell.celldm[2], cell.celldm[3], cell.celldm[4], cell.celldm[5]);
    for (int nt = 1; nt <= cell.ntyp; ++nt) {
      std::string label = cell.atm[nt - 1].substr(0, 3);
      label.resize(3, ' ');
      listio::writel(tensor_unit, nt, " '", label, "' ", cell.amass[nt - 1]);
    }
    for (int na = 1; na <= nat; ++na)
      edit::writef(tensor_unit, "(2i5,3f15.7)", na, cell.ityp(na), cell.tau(1, na), cell.tau(2, na),
                   cell.tau(3, na));
  }
  qstar_d3(d3dyn, at, bg, nat, nsym_q0, s, invs, irt, rtau, n_star, star_vecs.view(),
           star_index.view(), minus_q_index, tensor_unit, cart_todo);
  stop_clock("d3matrix");
}

void writed3dyn_5(fview<const cplx, 3> d3, std::string_view name, int iflag, fview<const cplx, 2> u,
                  fview<const cplx, 2> u_q0, int nat) {
  if (!io_roles.image_io) return;
  const int n = 3 * nat;
  farray<cplx, 3> w(n, n, n);
  // The input is read-only, so the change of basis goes to a work copy. Every iflag other than -1
  // takes the plain copy.
  if (iflag == -1)
    d3_pattern_to_cart(d3, u, u_q0, 1, n, w.view());
  else
    std::copy(d3.data(), d3.data() + w.size(), w.data());
  const std::string file(trim_trailing(name));
  constexpr int unit = 57;
  // The same unit serves each auxiliary file in turn, which works because it is closed at the end
  // of every call.
  if (file_units::open(unit, {.file = file, .status = "unknown", .form = "formatted"}) != 0)
    errore("writed3dyn_5", "cannot open " + file, 1);
  for (int i = 1; i <= n; ++i) {
    listio::writel(unit);
    listio::writel(unit, "               modo:", i);
    listio::writel(unit);
    for (int b = 1; b <= nat; ++b)
      for (int c = 1; c <= nat; ++c) {
        edit::writef(unit, "(2i3)", b, c);
        for (int beta = 1; beta <= 3; ++beta) {
          const int j = 3 * (b - 1) + beta;
          write_values(unit, w(i, j, 3 * (c - 1) + 1), w(i, j, 3 * (c - 1) + 2),
                       w(i, j, 3 * (c - 1) + 3));
        }
      }
  }
  file_units::close(unit);
}

// Step 2 treats d3dyn as being in the pattern basis and step 3 as Cartesian, so step 2 belongs
// before d3matrix, which converts the tensor in place, and step 3 after it. Step 1 must precede
// the terms that fill the partial tensors.
void write_aux(int step, fview<const cplx, 3> d3dyn, const std::array<fview<cplx, 3>, 9>& aux,
               fview<const cplx, 2> u, fview<const cplx, 2> u_q0, int nat) {
  if (step == 1) {
    for (const fview<cplx, 3>& t : aux) std::fill(t.data(), t.data() + t.size(), cplx(0.0));
  } else if (step == 2) {
    // aux4: what the six written partial tensors do not hold.
    const fview<cplx, 3>& a4 = aux[3];
    const long len = static_cast<long>(a4.size());
    for (long m = 0; m < len; ++m) {
      cplx x = d3dyn.data()[m];
      // Takes the six parts from the total, so that files 1 and 4 to 9 add up to "d3mat.ns" apart
      // from rounding. With a total of 10 and parts summing to 6.5, aux4 becomes 3.5. Partial
      // tensors 2 and 3 are neither subtracted nor written, so their share of the total ends up in
      // aux4.
      for (int k : {5, 6, 7, 8, 9, 1}) x -= aux[k - 1].data()[m];
      a4.data()[m] = x;
    }
    for (int k : {1, 4, 5, 6, 7, 8, 9})
      writed3dyn_5(aux[k - 1], "d3mat." + std::to_string(k), -1, u, u_q0, nat);
    writed3dyn_5(d3dyn, "d3mat.ns", -1, u, u_q0, nat);
  } else if (step == 3) {
    writed3dyn_5(d3dyn, "d3mat.sy", 1, u, u_q0, nat);
  }
}

}  // namespace sorvane
