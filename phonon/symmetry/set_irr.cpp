/*
 * Finds displacement patterns that transform as irreducible representations of the small group of
 * q. A random Hermitian matrix is symmetrized and diagonalized; its eigenvectors are the patterns,
 * and equal eigenvalues mark partners of one representation. Labels from mode_symmetry can reorder
 * the patterns before group_patterns counts them, and the results are then broadcast from root.
 * set_irr determines the small group itself and addresses it through an index list, while
 * set_irr_new expects its operations at 1..nsymq. find_irrep chooses between set_irr_new and plain
 * single-component displacements.
 */
#include "phonon/symmetry/set_irr.hpp"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "numeric/random_numbers.hpp"
#include "phonon/output/write_modes_out.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "phonon/symmetry/symdynph_gq.hpp"
#include "platform/edit_format.hpp"
#include "response/small_group_q.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
using random_numbers::randy;

// Same limit as max_classes, the size of the label tables in mode_symmetry.
constexpr int max_labels = 12;

// One random entry: real at q = 0, otherwise real part drawn first.
cplx draw(bool lgamma) {
  // One number is consumed at q = 0 and two elsewhere, so lgamma also shifts which numbers later
  // entries receive.
  const double re = 2.0 * randy() - 1.0;
  if (lgamma) return {re, 0.0};
  const double im = 2.0 * randy() - 1.0;
  return {re, im};
}

// Fills phi as a Hermitian matrix: diagonal elements are real and each off-diagonal one is stored
// with its conjugate at the transposed place. Blocks between atoms that connected rejects stay
// zero. The loop order fixes which random number goes where, so changing it changes the resulting
// patterns.
template <class Connected>
void fill_random(int nat, fview<cplx, 4> phi, bool lgamma, Connected connected) {
  phi.fill(0.0);
  for (int na = 1; na <= nat; ++na)
    for (int ipol = 1; ipol <= 3; ++ipol) {
      phi(ipol, ipol, na, na) = cplx(2.0 * randy() - 1.0, 0.0);
      for (int jpol = ipol + 1; jpol <= 3; ++jpol) {
        phi(ipol, jpol, na, na) = draw(lgamma);
        phi(jpol, ipol, na, na) = std::conj(phi(ipol, jpol, na, na));
      }
      for (int nb = na + 1; nb <= nat; ++nb) {
        if (!connected(na, nb)) continue;
        for (int jpol = 1; jpol <= 3; ++jpol) {
          phi(ipol, jpol, na, nb) = draw(lgamma);
          phi(jpol, ipol, nb, na) = std::conj(phi(ipol, jpol, na, nb));
        }
      }
    }
}

// Dividing by the sum halves the usual relative difference: 1.0 and 1.0001 give about 5e-5 and
// pass as equal below 1e-4. Values of opposite sign give 1. Two exact zeros give NaN, which fails
// the comparison and counts as different.
double relative_gap(double e1, double e2) {
  return std::abs(e1 - e2) / (std::abs(e1) + std::abs(e2));
}

// Column, eigenvalue and label move together, since later steps read all three by the same pattern
// index.
void swap_patterns(fview<cplx, 2> u, fview<double, 1> eigen, fview<int, 1> label, int n, int a,
                   int b) {
  for (int k = 1; k <= n; ++k) std::swap(u(k, a), u(k, b));
  std::swap(eigen(a), eigen(b));
  std::swap(label(a), label(b));
}

// phi (crystal axes) to Cartesian, diagonalized: eigenvalues ascending in eigen, eigenvectors
// in u, each with its first non-negligible component made real and negative.
void diagonalize(const q_symmetry& q, farray<cplx, 4>& phi, fview<cplx, 2> u,
                 fview<double, 1> eigen) {
  const int nat = q.nat, n = 3 * nat;
  farray<cplx, 2> dyn(n, n);
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      // Converts the block inside phi itself, so phi is Cartesian afterwards and must not be
      // passed here twice.
      trntnsc(fview<cplx, 2>(&phi(1, 1, na, nb), 3, 3), q.at, q.bg, 1);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) dyn(3 * (na - 1) + i, 3 * (nb - 1) + j) = phi(i, j, na, nb);
    }
  cdiagh(n, dyn.data(), n, &eigen(1), &u(1, 1));
  for (int imode = 1; imode <= n; ++imode) {
    int k = 0;
    for (int c = 1; c <= n && k == 0; ++c)
      if (std::abs(u(c, imode)) > 1.0e-9) k = c;
    // Without a usable component there is no phase to fix, and index 0 would be read below.
    if (k == 0) errore("set_irr", "one mode is zero", imode);
    // An eigenvector is defined only up to a phase; this picks one. For a first component 0.6i, p
    // is i and the new value is -0.6i * (-i) = -0.6. p is taken before the loop because the loop
    // overwrites u(k, imode).
    const cplx p = u(k, imode) / std::abs(u(k, imode));
    for (int c = 1; c <= n; ++c) u(c, imode) = -u(c, imode) * std::conj(p);
  }
}

// Patterns ordered by label (unlabelled ones, label below 1, first), each label's patterns in
// their previous order; then accidentally degenerate patterns of different labels are brought
// next to each other. A label above 12 is fatal.
void order_by_label(fview<cplx, 2> u, fview<double, 1> eigen, fview<int, 1> label, int n,
                    bool print_exchange) {
  // Counting sort with bucket 0 for unlabelled patterns. Labels 3, 1, 3, -1 give the starting
  // offsets 0, 1 and 2 for buckets 0, 1 and 3, so the patterns move to positions 3, 2, 4 and 1.
  std::array<int, max_labels + 1> count{};
  auto bucket = [&](int l) { return l < 1 ? 0 : l; };
  for (int imode = 1; imode <= n; ++imode) {
    // Has to come before the count, which would otherwise index past the array.
    if (label(imode) > max_labels) errore("set_irr", "problem with the representation", 1);
    count[bucket(label(imode))] += 1;
  }
  std::array<int, max_labels + 1> next{};
  for (int l = 1; l <= max_labels; ++l) next[l] = next[l - 1] + count[l - 1];
  // The patterns are moved from copies, as writing straight into u would overwrite columns not yet
  // moved.
  farray<cplx, 2> u_old(n, n);
  std::copy(u.data(), u.data() + static_cast<long>(n) * n, u_old.data());
  farray<double, 1> e_old(n);
  farray<int, 1> l_old(n);
  for (int imode = 1; imode <= n; ++imode) {
    e_old(imode) = eigen(imode);
    l_old(imode) = label(imode);
  }
  for (int imode = 1; imode <= n; ++imode) {
    const int to = ++next[bucket(l_old(imode))];
    for (int k = 1; k <= n; ++k) u(k, to) = u_old(k, imode);
    eigen(to) = e_old(imode);
    label(to) = l_old(imode);
  }
  // Sorting by label can separate equal eigenvalues, and group_patterns compares neighbours only.
  // The partner jmode is moved to imode + 1, and the pattern that was there goes to jmode.
  for (int imode = 1; imode <= n - 1; ++imode)
    for (int jmode = imode + 1; jmode <= n; ++jmode)
      if (label(imode) != label(jmode) && relative_gap(eigen(imode), eigen(jmode)) < 1.0e-4) {
        if (print_exchange)
          edit::writef(io_roles.out_unit, "(\"Eigenvectors exchange needed\",2i5)", imode, jmode);
        swap_patterns(u, eigen, label, n, jmode, imode + 1);
      }
}

// Degenerate eigenvalues (relative gap below 1e-4) form one representation.
void group_patterns(fview<const double, 1> eigen, pattern_views& out, int n) {
  int& irrep_count = *out.irrep_count;
  // Entries beyond irrep_count stay 0 and the others add up to n. Eigenvalues 1, 1, 2 give npert =
  // 2, 1, 0 and irrep_count = 2.
  for (int imode = 1; imode <= n; ++imode) out.npert(imode) = 0;
  irrep_count = 1;
  out.npert(1) = 1;
  for (int imode = 2; imode <= n; ++imode) {
    if (relative_gap(eigen(imode), eigen(imode - 1)) < 1.0e-4) {
      out.npert(irrep_count) += 1;
    } else {
      ++irrep_count;
      out.npert(irrep_count) = 1;
    }
  }
}

void name_patterns(pattern_views& out, int n) {
  for (int imode = 1; imode <= n; ++imode) {
    const int l = out.num_rap_mode(imode);
    // Unlabelled patterns get 15 blanks. Names are read from mode_symmetry, so its tables must
    // still be those used for the labels.
    std::string name = l > 0 ? mode_symmetry::rap_names(l) : std::string();
    name.resize(15, ' ');
    out.name_rap_mode(imode) = name;
  }
}

}  // namespace

// Atoms na and nb are connected when an operation of the small group, or the one that sends q to
// -q, maps na to nb. Here the operation index is used directly.
void random_matrix_new(fview<const int, 2> irt, int nsymq, bool minus_q, int minus_q_op, int nat,
                       fview<cplx, 4> phi, bool lgamma) {
  fill_random(nat, phi, lgamma, [&](int na, int nb) {
    for (int isymq = 1; isymq <= nsymq; ++isymq)
      if (irt(isymq, na) == nb) return true;
    return minus_q && nsymq >= 1 && irt(minus_q_op, na) == nb;
  });
}

// As random_matrix_new, but operation numbers are looked up in small_group_ops; minus_q_op is
// already a number in the full list.
void random_matrix(fview<const int, 2> irt, fview<const int, 1> small_group_ops, int nsymq,
                   bool minus_q, int minus_q_op, int nat, fview<cplx, 4> phi, bool lgamma) {
  fill_random(nat, phi, lgamma, [&](int na, int nb) {
    for (int isymq = 1; isymq <= nsymq; ++isymq)
      if (irt(small_group_ops(isymq), na) == nb) return true;
    return minus_q && nsymq >= 1 && irt(minus_q_op, na) == nb;
  });
}

// With search_sym, prepare_sym_analysis must have been called for the same operations beforehand,
// as it is not called here. eigen is filled locally and is not broadcast.
void set_irr_new(const q_symmetry& q, const pattern_options& opt, pattern_views out,
                 fview<double, 1> eigen, MPI_Comm comm, int root) {
  const int nat = q.nat;
  const int n = 3 * nat;
  fview<cplx, 2> u = out.u;
  int& irrep_count = *out.irrep_count;

  randy(0);
  farray<cplx, 4> phi(3, 3, nat, nat);
  // A generic symmetric matrix has no degeneracies beyond those symmetry imposes, which is why
  // equal eigenvalues can be read as one representation. The symmetrization must precede the
  // diagonalization.
  random_matrix_new(q.irt, q.nsymq, q.minus_q, q.minus_q_op, nat, phi.view(), q.lgamma);
  symdynph_gq_new(q.xq, phi.view(), q.s, q.invs, q.rtau, q.irt, q.nsymq, nat, q.minus_q_op,
                  q.minus_q);
  diagonalize(q, phi, u, eigen);

  if (opt.iverbosity == 1) {
    // Temporary values that let write_modes_out print one pattern at a time; group_patterns
    // overwrites them below.
    for (int imode = 1; imode <= n; ++imode) out.npert(imode) = 1;
    for (int imode = 1; imode <= n; ++imode) {
      edit::writef(io_roles.out_unit, "(2x,\"autoval = \", e10.4)", eigen(imode));
      write_modes_out(u, out.npert, imode, imode - 1);
    }
  }

  if (opt.search_sym) {
    int ierr = 0;
    // Runs without mass scaling and from mode 1 on, as no rigid motions are left out. A
    // multiplicity that is not an integer is fatal here.
    find_mode_sym_new(u, eigen, opt.tau, nat, q.nsymq, q.sr, q.irt, q.xq, q.rtau, opt.amass,
                      opt.ntyp, opt.ityp, 0, false, true, out.num_rap_mode, ierr);
    order_by_label(u, eigen, out.num_rap_mode, n, true);
  }
  group_patterns(eigen, out, n);
  if (opt.search_sym) name_patterns(out, n);

  // Eigenvectors within a degenerate set are not unique, so root's choice replaces the local ones.
  // The broadcasts are collective: search_sym must agree on all ranks, or their number would
  // differ.
  if (comm == MPI_COMM_NULL) return;
  mp::mp_bcast(u, root, comm);
  mp::mp_bcast(out.npert, root, comm);
  mp::mp_bcast(irrep_count, root, comm);
  if (opt.search_sym) {
    mp::mp_bcast(out.num_rap_mode, root, comm);
    for (int imode = 1; imode <= n; ++imode) mp::mp_bcast(out.name_rap_mode(imode), root, comm);
  }
}

// Uses the unit matrix as patterns, so each Cartesian component of each atom is a representation
// of its own. Nothing is diagonalized or broadcast.
void set_irr_nosym_new(int nat, bool search_sym, pattern_views out) {
  const int n = 3 * nat;
  *out.irrep_count = n;
  for (int imode = 1; imode <= n; ++imode) {
    out.npert(imode) = 1;
    for (int k = 1; k <= n; ++k) out.u(k, imode) = k == imode ? 1.0 : 0.0;
  }
  if (search_sym)
    for (int imode = 1; imode <= n; ++imode) {
      out.num_rap_mode(imode) = 1;
      out.name_rap_mode(imode) = "A" + std::string(14, ' ');
    }
}

void find_irrep(const q_symmetry& q, const pattern_options& opt, pattern_views out,
                bool gamma_tricks, int modenum, MPI_Comm comm, int root) {
  // Symmetry patterns need more than one operation in the full group, no gamma_tricks and modenum
  // = 0. The eigenvalues serve only the grouping and are dropped on return.
  if (q.nsym > 1 && !gamma_tricks && modenum == 0) {
    farray<double, 1> eigen(3 * q.nat);
    set_irr_new(q, opt, out, eigen.view(), comm, root);
  } else {
    set_irr_nosym_new(q.nat, opt.search_sym, out);
  }
}

void set_irr(q_symmetry& q, fview<const int, 2> ft_grid, fview<const int, 1> t_rev, bool magnetic,
             const pattern_options& opt, bool patterns_known, fview<int, 1> small_group_ops,
             fview<double, 2> g_sym_q, std::span<double, 3> g_minus_q, pattern_views out,
             fview<double, 1> eigen, MPI_Comm comm, int root) {
  const int nat = q.nat, n = 3 * nat;
  fview<cplx, 2> u = out.u;
  q.lgamma = q.xq[0] == 0.0 && q.xq[1] == 0.0 && q.xq[2] == 0.0;
  // Supplies the operation list, nsymq and the G vectors that everything below depends on.
  smallgq(q.xq, q.at, q.bg, q.s, q.nsym, small_group_ops, q.nsymq, q.minus_q_op, q.minus_q, g_sym_q,
          g_minus_q);

  // The labels need a symmorphic small group or one that needs no G.
  bool search = opt.search_sym;
  if (search) {
    // Both flags are gathered over the whole small group, not per operation: one fractional
    // translation together with one nonzero G, even from different operations, turns the search
    // off.
    bool symmorphic = true, no_g = true;
    for (int k = 1; k <= q.nsymq; ++k)
      for (int i = 1; i <= 3; ++i) {
        if (ft_grid(i, small_group_ops(k)) != 0) symmorphic = false;
        if (!(std::abs(g_sym_q(i, k)) < 1.0e-8)) no_g = false;
      }
    search = symmorphic || no_g;
  }
  // Defaults that remain when no labels are searched for or the patterns are already known.
  for (int imode = 1; imode <= n; ++imode) {
    out.num_rap_mode(imode) = -1;
    out.name_rap_mode(imode) = std::string(15, ' ');
  }
  // The operations of the list gathered in order, for the point group and the labels.
  farray<double, 3> sr_l(3, 3, 48), rtau_l(3, 48, nat);
  // The symmetry routines number operations 1..nsymq. With small_group_ops = 1, 5, slot 2 holds
  // operation 5, and class_elements refers to slot 2. find_mode_sym must therefore get these
  // gathered arrays and not those of q.
  farray<int, 2> irt_l(48, nat);
  farray<int, 1> t_rev_l(48);
  for (int k = 1; k <= q.nsymq; ++k) {
    const int op = small_group_ops(k);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) sr_l(i, j, k) = q.sr(i, j, op);
    for (int na = 1; na <= nat; ++na) {
      irt_l(k, na) = q.irt(op, na);
      for (int i = 1; i <= 3; ++i) rtau_l(i, k, na) = q.rtau(i, op, na);
    }
    t_rev_l(k) = t_rev(op);
  }
  if (search) prepare_sym_analysis(q.nsymq, sr_l.view(), t_rev_l.view(), magnetic);

  // Known patterns keep the caller's u and eigen, so eigen must then arrive valid, with degenerate
  // values adjacent, because the grouping below still uses it.
  if (!patterns_known) {
    randy(0);
    farray<cplx, 4> phi(3, 3, nat, nat);
    random_matrix(q.irt, small_group_ops, q.nsymq, q.minus_q, q.minus_q_op, nat, phi.view(),
                  q.lgamma);
    symdynph_gq(q.xq, phi.view(), q.s, q.invs, q.rtau, q.irt, small_group_ops, q.nsymq, nat,
                q.minus_q_op, q.minus_q);
    diagonalize(q, phi, u, eigen);
    if (opt.iverbosity == 1)
      for (int imode = 1; imode <= n; ++imode) {
        const int u6 = io_roles.out_unit;
        std::vector<double> re(n), im(n);
        for (int k = 1; k <= n; ++k) re[k - 1] = u(k, imode).real(), im[k - 1] = u(k, imode).imag();
        edit::writef(u6, "(2x,\"autoval = \", e10.4)", eigen(imode));
        edit::writef(u6, "(2x,\"Real(aut_vet)= ( \",6f10.5,\")\")", re);
        edit::writef(u6, "(2x,\"Imm(aut_vet)= ( \",6f10.5,\")\")", im);
      }
    if (search) {
      // This variant does not stop on a non-integer multiplicity. Modes it leaves at -1 go to the
      // front in order_by_label.
      find_mode_sym(u, eigen, opt.tau, nat, q.nsymq, sr_l.view(), irt_l.view(), q.xq, rtau_l.view(),
                    opt.amass, opt.ntyp, opt.ityp, 0, false, false, magnetic, out.num_rap_mode);
      order_by_label(u, eigen, out.num_rap_mode, n, false);
    }
  }
  group_patterns(eigen, out, n);
  if (search) name_patterns(out, n);

  // The small group data are sent along with the patterns, so that all ranks hold a matching set.
  // Labels and names go out even without a search, as they were given defaults above; eigen is not
  // sent.
  if (comm == MPI_COMM_NULL) return;
  mp::mp_bcast(g_sym_q, root, comm);
  mp::mp_bcast(g_minus_q, root, comm);
  mp::mp_bcast(u, root, comm);
  mp::mp_bcast(q.nsymq, root, comm);
  mp::mp_bcast(out.npert, root, comm);
  mp::mp_bcast(*out.irrep_count, root, comm);
  mp::mp_bcast(small_group_ops, root, comm);
  mp::mp_bcast(q.minus_q_op, root, comm);
  mp::mp_bcast(q.minus_q, root, comm);
  mp::mp_bcast(out.num_rap_mode, root, comm);
  for (int imode = 1; imode <= n; ++imode) mp::mp_bcast(out.name_rap_mode(imode), root, comm);
}

}  // namespace sorvane
