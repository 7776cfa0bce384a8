/*
 * Assigns irreducible representations to phonon modes by comparing how the modes transform with a
 * character table. prepare_sym_analysis has to run first, because it fills the mode_symmetry
 * globals that the labelling and printing read. group_modes then gathers neighbouring modes of
 * nearly equal frequency, applies one operation per class through rotate_mod and stores the
 * traces. multiplicity projects these traces onto a row of the table, and the two find_mode_sym
 * variants turn the result into a label per mode. print_mode_sym reports from such labels, while
 * find_equiv_sites stands apart and needs only the atom mapping.
 */
#include "phonon/symmetry/mode_symmetry.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/point_group.hpp"
#include "structure/point_group_classes.hpp"
#include "structure/point_group_tables.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

// Square roots of the eigenvalues in cm-1, negative for unstable modes.
double frequency(double w2) {
  return (w2 < 0.0 ? -1.0 : 1.0) * std::sqrt(std::abs(w2)) * ry_to_cmm1;
}

}  // namespace

void prepare_sym_analysis(int nsym, fview<const double, 3> sr, fview<const int, 1> t_rev,
                          bool magnetic) {
  using namespace mode_symmetry;
  // The order matters: find_group sets pg_code, from which the table and then the class division
  // are built. Both describe the group of all nsym operations, in a magnetic run too.
  find_group(nsym, sr, pg_name, pg_code);
  int n_table = 0;
  set_irr_rap(pg_code, n_table, character_table.view(), rap_names.view(), class_names.view(),
              ir_raman.view());
  divide_class(pg_code, nsym, sr, n_classes, class_size.view(), class_elements.view(),
               class_column.view());
  // Operations without time reversal are packed into slots 1..n, since find_group takes a count
  // and a gapless list. With t_rev = 0, 1, 0 this gives n = 2, holding operations 1 and 3. Only
  // the name and code of this subgroup are kept.
  if (magnetic) {
    farray<double, 3> unitary(3, 3, 48);
    int n = 0;
    for (int isym = 1; isym <= nsym; ++isym) {
      if (t_rev(isym) != 0) continue;
      ++n;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) unitary(i, j, n) = sr(i, j, isym);
    }
    find_group(n, unitary.view(), pg_name_mag, pg_code_mag);
  }
}

void rotate_mod(fview<const cplx, 2> mode, fview<cplx, 2> rmode, fview<const double, 2> sr3,
                fview<const int, 2> irt, fview<const double, 3> rtau, std::span<const double, 3> xq,
                int nat, int irot) {
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) rmode(i, na) = 0.0;
  for (int na = 1; na <= nat; ++na) {
    // The displacement written to na comes from its image atom nb and picks up a Bloch phase. With
    // xq = (0.5, 0, 0) and rtau = (1, 0, 0), arg is pi and the phase -1, so the displacement
    // changes sign.
    const int nb = irt(irot, na);
    double arg = 0.0;
    for (int i = 1; i <= 3; ++i) arg += xq[i - 1] * rtau(i, irot, na);
    arg *= tpi;
    const cplx phase(std::cos(arg), std::sin(arg));
    for (int i = 1; i <= 3; ++i) {
      cplx x = 0.0;
      // sr3(j, i) applies the transpose, which for an orthogonal matrix is the inverse rotation.
      // mode and rmode must not share storage, because atoms already written may still have to be
      // read as images.
      for (int j = 1; j <= 3; ++j) x += sr3(j, i) * mode(j, nb);
      rmode(i, na) += phase * x;
    }
  }
}

// Compares the direction from atom 1 to atom 2 with the direction from atom 1 to every further
// atom. The absolute value of the cosine is used, so atoms on either side of atom 1 count as
// aligned; the tolerance of 1e-4 allows an angle of about 0.8 degrees.
bool is_linear(int nat, fview<const double, 2> tau) {
  if (nat < 3) return true;
  double a[3], an = 0.0;
  for (int i = 1; i <= 3; ++i) {
    a[i - 1] = tau(i, 2) - tau(i, 1);
    an += a[i - 1] * a[i - 1];
  }
  an = std::sqrt(an);
  for (int na = 3; na <= nat; ++na) {
    double b[3], bn = 0.0, ab = 0.0;
    for (int i = 1; i <= 3; ++i) {
      b[i - 1] = tau(i, na) - tau(i, 1);
      bn += b[i - 1] * b[i - 1];
      ab += a[i - 1] * b[i - 1];
    }
    bn = std::sqrt(bn);
    // Written as a negated "less than" so that a NaN, as from 0/0 when an atom coincides with atom
    // 1, ends in false.
    if (!(std::abs(1.0 - std::abs(ab) / (an * bn)) < 1.0e-4)) return false;
  }
  return true;
}

namespace {

// Modes scaled as the labelling needs them, their frequencies, the groups of degenerate modes
// and the traces of each group on the representative of every class.
struct mode_groups {
  // Indexed by mode number from 1; element 0 is unused.
  std::vector<double> w1;
  // Inclusive, 1-based mode ranges; both vectors have one entry per group.
  std::vector<int> first, last;
  // Classes count from 1. Groups skipped for a vanishing frequency keep zero traces.
  std::vector<std::vector<cplx>> trace;  // [group][class]
};

// Builds the groups and their traces for both labelling routines. Since no norm is divided out, a
// trace equals a character only when the columns of z, after any scaling, are orthonormal. The
// class data of mode_symmetry must belong to the same operation numbering as sr, irt and rtau.
mode_groups group_modes(fview<const cplx, 2> modes, fview<const double, 1> w2,
                        fview<const double, 2> tau, int nat, fview<const double, 3> sr,
                        fview<const int, 2> irt, std::span<const double, 3> xq,
                        fview<const double, 3> rtau, fview<const double, 1> amass,
                        fview<const int, 1> ityp, int mass_scale, bool is_molecule) {
  using namespace mode_symmetry;
  const int nmodes = 3 * nat;
  mode_groups g;
  farray<cplx, 2> z(nmodes, nmodes);
  for (int m = 1; m <= nmodes; ++m)
    for (int k = 1; k <= nmodes; ++k) z(k, m) = modes(k, m);
  // The scaling acts on the copy z, so the caller's modes stay as they were.
  if (mass_scale == 1)
    for (int m = 1; m <= nmodes; ++m)
      for (int na = 1; na <= nat; ++na) {
        const double f = std::sqrt(amu_ry * amass(ityp(na)));
        for (int i = 1; i <= 3; ++i) z(3 * (na - 1) + i, m) *= f;
      }
  g.w1.assign(nmodes + 1, 0.0);
  for (int m = 1; m <= nmodes; ++m) g.w1[m] = frequency(w2(m));

  int start = 1;
  // Rigid motions are the first 5 modes of a linear molecule and the first 6 of any other. A
  // diatomic has 6 modes and keeps just mode 6; a single atom would start at 6 of 3, which leaves
  // no groups at all.
  if (is_molecule) start = is_linear(nat, tau) ? 6 : 7;
  if (start <= nmodes) {
    g.first.push_back(start);
    // Only neighbours are compared, so w2 must be ordered with degenerate modes adjacent. Small
    // steps chain: 100.00, 100.04 and 100.08 form one group although its ends are 0.08 apart.
    for (int i = start + 1; i <= nmodes; ++i)
      if (std::abs(g.w1[i] - g.w1[i - 1]) > 0.05) {
        g.last.push_back(i - 1);
        g.first.push_back(i);
      }
    g.last.push_back(nmodes);
  }

  farray<cplx, 2> rmode(3, nat);
  g.trace.assign(g.first.size(), std::vector<cplx>(n_classes + 1));
  for (std::size_t k = 0; k < g.first.size(); ++k) {
    if (std::abs(g.w1[g.first[k]]) < 0.001) continue;
    for (int c = 1; c <= n_classes; ++c) {
      // A trace is the same for all operations of a class, so the representative is enough.
      const int irot = class_elements(1, c);
      cplx t = 0.0;
      for (int m = g.first[k]; m <= g.last[k]; ++m) {
        // Views column m of z as a 3 x nat array without copying, which works because component 3
        // (na - 1) + i is stored contiguously by atom.
        fview<const cplx, 2> zm(&z(1, m), 3, nat);
        rotate_mod(zm, rmode.view(), sr.column(irot), irt, rtau, xq, nat, irot);
        for (int na = 1; na <= nat; ++na)
          for (int i = 1; i <= 3; ++i) t += std::conj(zm(i, na)) * rmode(i, na);
      }
      g.trace[k][c] = t;
    }
  }
  return g;
}

// Multiplicity of representation irap in a group with traces trace.
cplx multiplicity(int irap, const std::vector<cplx>& trace, int nsym) {
  using namespace mode_symmetry;
  // Orthogonality of characters: the sum over classes, weighted by class size, divided by the
  // group order. For a group of identity and inversion with traces 1 and -1, the even
  // representation gets (1 - 1) / 2 = 0 and the odd one (1 + 1) / 2 = 1.
  cplx times = 0.0;
  for (int c = 1; c <= n_classes; ++c)
    times += static_cast<double>(class_size(c)) * character_table(irap, class_column(c)) *
             std::conj(trace[c]);
  return times / static_cast<double>(nsym);
}

// Rounds the absolute value but subtracts the signed one, so a multiplicity of -1 gives a
// difference of 2 and is refused. 1.00005 passes, 1.0002 does not.
bool is_integer(cplx times) {
  const double re = times.real();
  return !(std::abs(static_cast<double>(std::lround(std::abs(re))) - re) > 1.0e-4 ||
           std::abs(times.imag()) > 1.0e-5);
}

void header(bool magnetic) {
  using namespace mode_symmetry;
  const int u6 = io_roles.out_unit;
  if (magnetic)
    edit::writef(u6, "(/,5x,\"Mode symmetry, \",a11,\" [\",a11,\"] magnetic point group:\",/)",
                 pg_name, pg_name_mag);
  else
    edit::writef(u6, "(/,5x,\"Mode symmetry, \",a11,\" point group:\",/)", pg_name);
}

// Name and activity of a representation in 19 characters.
std::string label_text(int irap, bool with_activity) {
  // Padding or cutting to 15 + 1 + 3 characters keeps the a19 field and its columns aligned.
  std::string name = mode_symmetry::rap_names(irap);
  name.resize(15, ' ');
  std::string activity = with_activity ? mode_symmetry::ir_raman(irap) : std::string("   ");
  activity.resize(3, ' ');
  return name + " " + activity;
}

}  // namespace

void find_mode_sym_new(fview<const cplx, 2> modes, fview<const double, 1> w2,
                       fview<const double, 2> tau, int nat, int nsym, fview<const double, 3> sr,
                       fview<const int, 2> irt, std::span<const double, 3> xq,
                       fview<const double, 3> rtau, fview<const double, 1> amass, int ntyp,
                       fview<const int, 1> ityp, int mass_scale, bool is_molecule,
                       bool stop_on_failure, fview<int, 1> num_rap_mode, int& ierr) {
  using namespace mode_symmetry;
  (void)ntyp;
  ierr = 0;
  for (int m = 1; m <= 3 * nat; ++m) num_rap_mode(m) = 0;
  const mode_groups g =
      group_modes(modes, w2, tau, nat, sr, irt, xq, rtau, amass, ityp, mass_scale, is_molecule);
  for (std::size_t k = 0; k < g.first.size(); ++k) {
    if (std::abs(g.w1[g.first[k]]) < 0.001) continue;
    // p walks through the group while representations claim modes in table order. Where a group
    // holds several representations, the labels therefore say how many modes each one has, not
    // which individual mode transforms that way.
    int p = g.first[k];
    for (int irap = 1; irap <= n_classes; ++irap) {
      const cplx times = multiplicity(irap, g.trace[k], nsym);
      // After a failure that does not stop the run, the remaining representations are still tried,
      // so a group can end up partly labelled with ierr = 1.
      if (!is_integer(times)) {
        if (stop_on_failure) errore("find_mode_sym", "unknown mode symmetry", 1);
        ierr = 1;
        continue;
      }
      if (std::abs(times) > 1.0e-5) {
        // Column 1 is the identity, whose character is the dimension. A two-dimensional
        // representation found once labels 2 modes, found twice 4; the loop never goes past the
        // group's last mode.
        const long d = std::lround(character_table(irap, 1).real());
        const long n = d * std::lround(times.real());
        for (long c = 0; c < n && p <= g.last[k]; ++c) num_rap_mode(p++) = irap;
      }
    }
  }
}

void find_mode_sym(fview<const cplx, 2> modes, fview<const double, 1> w2,
                   fview<const double, 2> tau, int nat, int nsym, fview<const double, 3> sr,
                   fview<const int, 2> irt, std::span<const double, 3> xq,
                   fview<const double, 3> rtau, fview<const double, 1> amass, int ntyp,
                   fview<const int, 1> ityp, int mass_scale, bool print, bool is_molecule,
                   bool magnetic, fview<int, 1> num_rap_mode) {
  using namespace mode_symmetry;
  (void)ntyp;
  const int nmodes = 3 * nat;
  const int u6 = io_roles.out_unit;
  for (int m = 1; m <= nmodes; ++m) num_rap_mode(m) = -1;
  const mode_groups g =
      group_modes(modes, w2, tau, nat, sr, irt, xq, rtau, amass, ityp, mass_scale, is_molecule);
  if (print) header(magnetic);
  for (std::size_t k = 0; k < g.first.size(); ++k) {
    const double w = g.w1[g.first[k]];
    if (std::abs(w) < 0.001) continue;
    int p = g.first[k];
    for (int irap = 1; irap <= n_classes; ++irap) {
      const cplx times = multiplicity(irap, g.trace[k], nsym);
      if (!is_integer(times) && print)
        edit::writef(u6,
                     "(5x,\"omega(\",i3,\" -\",i3,\") = \",f12.1,2x,\"[cm-1]\",3x, \"-->   ?\")",
                     g.first[k], g.last[k], w);
      if (!(std::abs(times) > 1.0e-5)) continue;
      const long d = std::lround(character_table(irap, 1).real());
      const long mult = std::lround(times.real());
      // Remembers where this representation starts, for the printed range. A group 4-6 made of a
      // two-dimensional and then a one-dimensional representation prints 4-5 and 6-6.
      const int from = p;
      for (long c = 0; c < d * mult && p <= nmodes; ++c) num_rap_mode(p++) = irap;
      // Labelled with the rounded multiplicity, integer or not.
      if (!print || p == from) continue;
      if (mult == 1)
        edit::writef(u6,
                     "(5x,\"omega(\",i3,\" -\",i3,\") = \",f12.1,2x,\"[cm-1]\",3x,\"--> \",a19)",
                     from, p - 1, w, label_text(irap, true));
      else
        edit::writef(u6,
                     "(5x,\"omega(\",i3,\" -\",i3,\") = \",f12.1,2x,\"[cm-1]\",3x,\"--> \",i3,a19)",
                     from, p - 1, w, static_cast<int>(mult), label_text(irap, true));
    }
  }
  if (print) edit::writef(u6, "(/,1x,74(\"*\"))");
}

// Works from stored labels and does no decomposition, but the tables must still be those the
// labels were made with. Label 0 prints a question mark; any other value is used directly as a
// table index.
void print_mode_sym(fview<const double, 1> w2, fview<const int, 1> num_rap_mode, bool with_activity,
                    bool magnetic) {
  using namespace mode_symmetry;
  const int u6 = io_roles.out_unit;
  const int nmodes = static_cast<int>(w2.size());
  header(magnetic);
  int next = 0;
  for (int imode = 1; imode <= nmodes; ++imode) {
    const double w1 = frequency(w2(imode));
    if (imode < next || std::abs(w1) < 0.001) continue;
    const int label = num_rap_mode(imode);
    if (label == 0) {
      edit::writef(u6, "(5x,\"freq (\",i3,\" -\",i3,\") = \",f12.1,2x,\"[cm-1]\",3x, \"-->   ?\")",
                   imode, imode, w1);
      continue;
    }
    // One line covers a whole multiplet: a three-dimensional label at mode 4 sets next to 7,
    // prints 4-6 and makes the loop pass over modes 5 and 6.
    next = imode + static_cast<int>(std::lround(character_table(label, 1).real()));
    edit::writef(u6, "(5x,\"freq (\",i3,\" -\",i3,\") = \",f12.1,2x,\"[cm-1]\",3x,\"--> \",a19)",
                 imode, next - 1, w1, label_text(label, with_activity));
  }
}

// The lowest-numbered atom of a site represents it. If operations link atoms 1 and 3 of three,
// there are 2 sites with 2 and 1 atoms, and has_equivalent is 0, 0, 1.
void find_equiv_sites(int nat, int nsym, fview<const int, 2> irt, fview<int, 1> has_equivalent,
                      int& n_diff_sites, fview<int, 1> n_equiv_atoms, fview<int, 2> equiv_atoms) {
  n_diff_sites = 0;
  for (int na = 1; na <= nat; ++na) has_equivalent(na) = 0;
  for (int na = 1; na <= nat; ++na) {
    if (has_equivalent(na) != 0) continue;
    ++n_diff_sites;
    n_equiv_atoms(n_diff_sites) = 1;
    equiv_atoms(n_diff_sites, 1) = na;
    for (int nb = na + 1; nb <= nat; ++nb)
      for (int isym = 1; isym <= nsym; ++isym)
        if (irt(isym, nb) == na) {
          // Leaving the loop at the first match counts nb once, however many operations map it to
          // na. Sites stay disjoint because the operations form a group.
          has_equivalent(nb) = 1;
          n_equiv_atoms(n_diff_sites) += 1;
          equiv_atoms(n_diff_sites, n_equiv_atoms(n_diff_sites)) = nb;
          break;
        }
  }
}

}  // namespace sorvane
