/*
 * Writes one pseudopotential record as a tagged UPF file on the caller's unit, first a section for
 * human readers, then the sections with the data. write_upf_v2 opens the root element, calls the
 * section writers in file order, closes the root and flushes the unit. The writers share the unit,
 * held by upf_writer, and the record, which they only read; each collects attributes in a string
 * and hands it to the toolkit with the tag. A begin needs an end of the same name, in nesting
 * order. A failed information line or final flush stops the run, whereas an input file that cannot
 * be copied gives only a message.
 */
#include "atomic/write_upf/write_upf_v2.hpp"

#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::write_upf_v2_module {

using pseudo_types::pseudo_upf;

// Each array is replaced by a default-constructed one. nwfs and pseudization keep their values, so
// the configuration must be filled again before write_info may loop over it up to nwfs.
void deallocate_pseudo_config(pseudo_config& conf) {
  conf.els = decltype(conf.els)();
  conf.nns = decltype(conf.nns)();
  conf.lls = decltype(conf.lls)();
  conf.ocs = decltype(conf.ocs)();
  conf.rcut = decltype(conf.rcut)();
  conf.rcutus = decltype(conf.rcutus)();
  conf.enls = decltype(conf.enls)();
}

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }
// An orbital label as its two characters, a trailing blank kept.
std::string label2(std::string_view s) { return fixed_text(s, 2); }

// A text of the record inside the information section: '<' and '>' become '/'.
std::string info_text(std::string_view s) {
  // Without its angle brackets the text cannot be read as a tag inside PP_INFO. Trailing blanks go
  // as well.
  std::string out;
  for (char c : trim_trailing(s)) out.push_back(c == '<' || c == '>' ? '/' : c);
  return out;
}

// A label of the record, a character(2) in an a2 field: '<' and '>' become '/', and a one-letter
// label stays left in its field as the two characters it is.
std::string info_label(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(c == '<' || c == '>' ? '/' : c);
  return fixed_text(out, 2);
}

// A line of the run input inside the information section: '<' and '>' as entity references, so
// that no reader takes them for a tag.
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Tags of repeated elements are a base name plus an index suffix; trimming the suffix keeps blanks
// out of the tag.
std::string name_of(std::string_view base, int i) {
  return std::string(base) + trimmed(strata_index(i));
}
std::string name_of(std::string_view base, int i, int j) {
  const int idx[2] = {i, j};
  return std::string(base) + trimmed(strata_index(std::span<const int>(idx)));
}
// The indices appear in the order given, for the augmentation functions i, j and then l.
std::string name_of(std::string_view base, int i, int j, int l) {
  const int idx[3] = {i, j, l};
  return std::string(base) + trimmed(strata_index(std::span<const int>(idx)));
}

// The writing of one file. The toolkit calls carry no error argument: a toolkit failure is
// reported by the toolkit itself, which stops the run. A line of the information section that
// cannot be written stops the run here.
struct upf_writer {
  int unit;

  // The code passed must stay nonzero: errore returns for 0, as run_test relies on when its file
  // opens, and going past the call would then be undefined behaviour.
  [[noreturn]] void fail(std::string_view routine) const {
    errore(routine, "Writing pseudo file", 1);
    __builtin_unreachable();
  }
  template <class... A>
  void line(std::string_view format, const A&... args) const {
    if (edit::writef(unit, format, args...) != 0) fail("write_upf_v2::write_info");
  }
  void begin(std::string_view name, std::string_view attr = {}) const {
    strata_write_begin(unit, name, attr);
  }
  void end(std::string_view name) const { strata_write_end(unit, name); }
  void empty(std::string_view name, std::string_view attr) const {
    strata_write_empty(unit, name, attr);
  }
  void comment(std::string_view text) const { strata_write_comment(unit, text); }
  template <int R>
  void dat(std::string_view name, fview<const double, R> values, std::string_view attr = {}) const {
    // Each data block, whatever its rank, is written with four values per line.
    strata_write_dat(unit, name, values, {.attr = attr, .columns = 4});
  }
  template <int R>
  void dat(std::string_view name, const shared_array<double, R>& values,
           std::string_view attr = {}) const {
    // Goes through a const view to the overload above, so whole arrays and views get the same
    // layout.
    dat<R>(name, fview<const double, R>(values.view()), attr);
  }
  // Column k of a (mesh, n) array, or the mesh values from element (1, ...) on.
  void column(std::string_view name, const double* first, int mesh,
              std::string_view attr = {}) const {
    // Needs mesh consecutive values starting at first. This holds for a column because the first
    // index runs fastest, and passing mesh separately leaves out elements of the column beyond it.
    dat<1>(name, fview<const double, 1>(first, mesh), attr);
  }
};

void write_inputfile(const upf_writer& w, int input_unit) {
  constexpr std::string_view routine = "write_upf_v2::write_inputfile";
  // A missing input file leaves out the PP_INPUTFILE element, and the rest of the pseudopotential
  // is written as usual.
  if (!file_units::is_connected(input_unit)) {
    infomsg(routine, "input file not open");
    return;
  }
  // The tag is a plain line, not a toolkit begin, so the closing line at the end has to be written
  // by hand too.
  if (file_units::write_formatted(w.unit, "<PP_INPUTFILE>") != 0)
    w.fail("write_upf_v2::write_info");
  // The copy starts at the first line however far the unit has been read. Afterwards the unit
  // stands where reading stopped, normally at its end.
  file_units::rewind(input_unit);
  std::string text;
  for (;;) {
    const int ios = file_units::read_line(input_unit, text);
    // End of file is the normal way out. A read error also just leaves the loop, so the closing
    // tag is still written and the file stays well formed after a partial copy.
    if (ios == file_units::ios_end) break;
    if (ios != 0) {
      infomsg(routine, "problem writing input data");
      break;
    }
    // The cut comes before the escaping, so that an entity reference is never split. A full line
    // of 256 characters with one angle bracket is written as 259.
    if (text.size() > 256) text.resize(256);
    if (file_units::write_formatted(w.unit, escaped(trim_trailing(text))) != 0)
      w.fail("write_upf_v2::write_info");
  }
  if (file_units::write_formatted(w.unit, "</PP_INPUTFILE>") != 0)
    w.fail("write_upf_v2::write_info");
}

void write_info(const upf_writer& w, const pseudo_upf& u, const pseudo_config* conf,
                std::optional<int> input_unit) {
  w.begin("PP_INFO");
  w.line("(4x,a)", info_text(u.generated));
  w.line("(4x,a)", "Author: " + info_text(u.author));
  w.line("(4x,a)", "Generation date: " + info_text(u.date));
  w.line("(4x,a)", "Pseudopotential type: " + info_text(u.pseudo_type));
  w.line("(4x,a)", "Element: " + info_text(u.element));
  w.line("(4x,a)", "Functional: " + info_text(u.functional));
  if (file_units::write_formatted(w.unit, "") != 0) w.fail("write_upf_v2::write_info");
  // f5.0 shows the cut-offs as whole Ry; write_header passes the values themselves.
  w.line("(4x,a,f5.0,a)", std::string("Suggested minimum cutoff for wavefunctions:"), u.wfc_cutoff,
         std::string(" Ry"));
  w.line("(4x,a,f5.0,a)", std::string("Suggested minimum cutoff for charge density:"), u.rho_cutoff,
         std::string(" Ry"));
  // Any value other than full or scalar, a blank one included, is described as non-relativistic.
  const std::string rel = trimmed(u.relativistic);
  w.line("(4x,a)",
         std::string(rel == "full"     ? "The Pseudo was generated with a Fully-Relativistic "
                                         "Calculation"
                     : rel == "scalar" ? "The Pseudo was generated with a Scalar-Relativistic "
                                         "Calculation"
                                       : "The Pseudo was generated with a Non-Relativistic "
                                         "Calculation"));
  // Codes from 0 up name the l channel used as local potential, -1 and -2 are the two special
  // constructions, and anything below, such as -3, is reported as unknown together with its
  // number.
  if (u.l_local == -1) {
    w.line(
        "(4x,a,f9.4)",
        std::string("Local Potential by smoothing AE potential with Bessel fncs, cutoff radius:"),
        u.rcloc);
  } else if (u.l_local == -2) {
    w.line("(4x,a,f9.4)",
           std::string("Local Potential according to Troullier-Martins recipe, cutoff radius:"),
           u.rcloc);
  } else if (u.l_local >= 0) {
    w.line("(4x,a,i3,f9.4)", std::string("L component and cutoff radius for Local Potential:"),
           u.l_local, u.rcloc);
  } else {
    w.line("(4x,a,i3,f9.4)",
           std::string("Local Potential: unknown format, L component and cutoff radius:"),
           u.l_local, u.rcloc);
  }
  if (u.has_so)
    w.line("(4x,a)", std::string("Pseudopotential contains additional information for "
                                 "spin-orbit calculations."));
  if (u.has_gipaw)
    w.line("(4x,a)", std::string("Pseudopotential contains additional information for GIPAW "
                                 "reconstruction."));
  w.line("(/,4x,a)", std::string("Valence configuration: "));
  w.line("(4x,a2,2a3,a6,2a11,1a13)", std::string("nl"), std::string(" pn"), std::string("l"),
         std::string("occ"), std::string("Rcut"), std::string("Rcut US"), std::string("E pseu"));
  // The field widths 2, 3, 3, 6, 11, 11 and 13 equal those of the heading line above, so a change
  // in one needs the same change in the other. Both configuration tables use this row.
  const char* row = "(4x,a2,2i3,f6.2,2f11.3,1f13.6)";
  for (int k = 1; k <= u.number_of_wfc; ++k) {
    // States with negative occupation are left out of this table only; write_pswfc still writes
    // their functions.
    if (u.oc(k) < 0.0) continue;
    w.line(row, info_label(u.chi_label(k)), u.nchi(k), u.lchi(k), u.oc(k), u.chi_rcut(k),
           u.chi_rcut_us(k), u.pseudo_energy(k));
  }
  if (conf) {
    w.line("(4x,a)", std::string("Generation configuration:"));
    // Here all nwfs states are listed, also those with a negative occupation.
    for (int k = 1; k <= conf->nwfs; ++k)
      w.line(row, info_label(conf->els(k)), conf->nns(k), conf->lls(k), conf->ocs(k), conf->rcut(k),
             conf->rcutus(k), conf->enls(k));
    w.line("(/,4x,2a)", std::string("Pseudization used: "), info_text(conf->pseudization));
  } else {
    w.line("(/,4x,a)", std::string("Generation configuration: not available."));
  }
  if (!trim_trailing(u.comment).empty()) w.line("(4x,\"Comment:\",/,4x,a)", info_text(u.comment));
  // The copy of the input must come before the end tag below, since it is nested in PP_INFO.
  if (input_unit) write_inputfile(w, *input_unit);
  w.end("PP_INFO");
  // 31 blanks are the width of the text between the two blank comments, so the three lines form an
  // even block.
  const std::string blanks(31, ' ');
  w.comment(blanks);
  w.comment(" END OF HUMAN READABLE SECTION ");
  w.comment(blanks);
}

void write_header(const upf_writer& w, const pseudo_upf& u) {
  std::string a;
  // The option first starts the attribute string afresh; the calls after it append, here each on a
  // new line.
  strata_write_attr(a, "generated", trim_trailing(u.generated), {.first = true});
  const strata_write_attr_options nl{.newline = true};
  strata_write_attr(a, "author", trim_trailing(u.author), nl);
  strata_write_attr(a, "date", trim_trailing(u.date), nl);
  strata_write_attr(a, "comment", trim_trailing(u.comment), nl);
  // The element is passed untrimmed, unlike the texts around it, so a one-letter symbol stored
  // with a trailing blank keeps it.
  strata_write_attr(a, "element", std::string_view(u.element), nl);
  strata_write_attr(a, "pseudo_type", trim_trailing(u.pseudo_type), nl);
  strata_write_attr(a, "relativistic", trim_trailing(u.relativistic), nl);
  strata_write_attr(a, "is_ultrasoft", u.is_ultrasoft, nl);
  strata_write_attr(a, "is_paw", u.is_paw, nl);
  strata_write_attr(a, "is_coulomb", u.is_coulomb, nl);
  strata_write_attr(a, "has_so", u.has_so, nl);
  strata_write_attr(a, "has_wfc", u.has_wfc, nl);
  strata_write_attr(a, "has_gipaw", u.has_gipaw, nl);
  strata_write_attr(a, "paw_as_gipaw", u.paw_as_gipaw, nl);
  strata_write_attr(a, "core_correction", u.core_correction, nl);
  strata_write_attr(a, "functional", trim_trailing(u.functional), nl);
  strata_write_attr(a, "z_valence", u.z_valence, nl);
  strata_write_attr(a, "total_psenergy", u.total_psenergy, nl);
  strata_write_attr(a, "wfc_cutoff", u.wfc_cutoff, nl);
  strata_write_attr(a, "rho_cutoff", u.rho_cutoff, nl);
  strata_write_attr(a, "l_max", u.l_max, nl);
  strata_write_attr(a, "l_max_rho", u.l_max_rho, nl);
  strata_write_attr(a, "l_local", u.l_local, nl);
  strata_write_attr(a, "mesh_size", u.mesh_size, nl);
  strata_write_attr(a, "number_of_wfc", u.number_of_wfc, nl);
  strata_write_attr(a, "number_of_proj", u.number_of_proj, nl);
  // The header has no data of its own: everything is in the attributes of an empty element.
  w.empty("PP_HEADER", a);
}

void write_semilocal(const upf_writer& w, const pseudo_upf& u) {
  const int mesh = u.mesh_size;
  w.begin("PP_SEMILOCAL");
  for (int k = 1; k <= u.number_of_proj; ++k) {
    const int l = u.lll(k);
    std::string a;
    strata_write_attr(a, "L", l, {.first = true});
    if (u.has_so) strata_write_attr(a, "J", u.jjj(k));
    // Component 2 holds j = l + 1/2, component 1 the rest: for l = 1, j = 1.5 gives 2 and j = 0.5
    // gives 1. For l = 0 there is a single j, kept in component 1. The tolerance absorbs rounding
    // in the stored j.
    const int c = u.has_so && l > 0 && std::abs(u.jjj(k) - l - 0.5) < 0.001 ? 2 : 1;
    // The tag is numbered by l, not by projector, so two projectors of the same l share a name and
    // the J attribute tells them apart.
    w.column(name_of("PP_VNL", l), &u.vnl(1, l, c), mesh, a);
  }
  w.end("PP_SEMILOCAL");
}

void write_nonlocal(const upf_writer& w, const pseudo_upf& u) {
  // A Coulomb potential has no projectors, so the whole section is left out, not written empty.
  if (u.is_coulomb) return;
  const int mesh = u.mesh_size, nb = u.number_of_proj;
  w.begin("PP_NONLOCAL");
  for (int k = 1; k <= nb; ++k) {
    std::string a;
    strata_write_attr(a, "index", k, {.first = true});
    strata_write_attr(a, "label", label2(u.beta_label(k)));
    strata_write_attr(a, "angular_momentum", u.lll(k));
    strata_write_attr(a, "cutoff_radius_index", u.cutoff_radius_index(k));
    strata_write_attr(a, "cutoff_radius", u.rcut(k));
    strata_write_attr(a, "ultrasoft_cutoff_radius", u.rcut_us(k));
    w.column(name_of("PP_BETA", k), &u.beta(1, k), mesh, a);
  }
  if (nb > 0) {
    w.dat("PP_DIJ", u.dij);
  } else {
    // Without projectors the element is still written, with no values, so PP_DIJ is present
    // whenever PP_NONLOCAL is.
    w.dat<1>("PP_DIJ", fview<const double, 1>());
  }
  // Norm-conserving records have no augmentation charges and go straight to the end tag.
  if (u.is_ultrasoft || u.is_paw) {
    std::string aug;
    strata_write_attr(aug, "q_with_l", u.q_with_l, {.first = true});
    strata_write_attr(aug, "nqf", u.nqf);
    strata_write_attr(aug, "nqlc", u.nqlc);
    if (u.is_paw) {
      strata_write_attr(aug, "shape", trim_trailing(u.paw.shape));
      strata_write_attr(aug, "cutoff_r", u.paw.cutoff_r);
      strata_write_attr(aug, "cutoff_r_index", u.paw.cutoff_r_index);
      strata_write_attr(aug, "augmentation_epsilon", u.augmentation_epsilon);
      strata_write_attr(aug, "l_max_aug", u.paw.l_max_aug);
    }
    w.begin("PP_AUGMENTATION", aug);
    w.dat("PP_Q", u.qqq);
    if (u.is_paw) {
      w.comment(" augmentation charge multipoles (only for PAW) ");
      w.dat("PP_MULTIPOLES", u.paw.multipoles);
    }
    // The expansion coefficients and their inner radii exist only when nqf is positive. Both
    // elements repeat the attributes of PP_AUGMENTATION, which is why aug is kept unchanged after
    // the begin.
    if (u.nqf > 0) {
      w.comment(" polinomial expansion of Q_ij at small radius ");
      w.dat("PP_QFCOEF", u.qfcoef, aug);
      w.dat("PP_RINNER", u.rinner, aug);
    }
    for (int i = 1; i <= nb; ++i) {
      // Only pairs with j >= i are written, as Q is symmetric in them.
      for (int j = i; j <= nb; ++j) {
        // ij numbers the pairs column by column through the upper triangle: (1,1) is 1, (1,2) is
        // 2, (2,2) is 3, and (2,3) is 3 + 2 = 5. It is the second index of qfunc and qfunc_by_l,
        // so it must match the order in which those were filled.
        const int li = u.lll(i), lj = u.lll(j), ij = j * (j - 1) / 2 + i;
        std::string a;
        strata_write_attr(a, "first_index", i, {.first = true});
        strata_write_attr(a, "second_index", j);
        strata_write_attr(a, "composite_index", ij);
        if (u.q_with_l) {
          // These are the l that two angular momenta can couple to with the right parity: 0 and 2
          // for two p projectors, only 2 for an s with a d.
          for (int l = std::abs(li - lj); l <= li + lj; l += 2) {
            // Each l starts from a copy of the pair's attributes; appending to a itself would pile
            // up the entries of earlier l.
            std::string al = a;
            strata_write_attr(al, "angular_momentum", l);
            // For PAW a function with a multipole below augmentation_epsilon is replaced by an
            // empty element marked is_null, which saves a full mesh of values. The element itself
            // stays, so each combination of i, j and l has a tag.
            if (u.is_paw && std::abs(u.paw.multipoles(i, j, l)) < u.augmentation_epsilon) {
              strata_write_attr(al, "is_null", true);
              w.empty(name_of("PP_QIJL", i, j, l), al);
            } else {
              w.column(name_of("PP_QIJL", i, j, l), &u.qfunc_by_l(1, ij, l), mesh, al);
            }
          }
        } else if (u.is_paw && std::abs(u.qqq(i, j)) < u.augmentation_epsilon) {
          // Without the split into l the size of qqq(i, j) decides in place of the multipole.
          strata_write_attr(a, "is_null", true);
          w.empty(name_of("PP_QIJ", i, j), a);
        } else {
          w.column(name_of("PP_QIJ", i, j), &u.qfunc(1, ij), mesh, a);
        }
      }
    }
    w.end("PP_AUGMENTATION");
  }
  w.end("PP_NONLOCAL");
}

void write_pswfc(const upf_writer& w, const pseudo_upf& u) {
  w.begin("PP_PSWFC");
  // Runs over all wavefunctions whatever their occupation, so the index in the tag is the position
  // in the record.
  for (int k = 1; k <= u.number_of_wfc; ++k) {
    std::string a;
    strata_write_attr(a, "index", k, {.first = true});
    strata_write_attr(a, "label", label2(u.chi_label(k)));
    strata_write_attr(a, "l", u.lchi(k));
    strata_write_attr(a, "occupation", u.oc(k));
    strata_write_attr(a, "n", u.nchi(k));
    strata_write_attr(a, "pseudo_energy", u.pseudo_energy(k));
    strata_write_attr(a, "cutoff_radius", u.chi_rcut(k));
    strata_write_attr(a, "ultrasoft_cutoff_radius", u.chi_rcut_us(k));
    w.column(name_of("PP_CHI", k), &u.chi(1, k), u.mesh_size, a);
  }
  w.end("PP_PSWFC");
}

void write_full_wfc(const upf_writer& w, const pseudo_upf& u) {
  if (!u.has_wfc) return;
  const int nb = u.number_of_proj, mesh = u.mesh_size;
  std::string a;
  // In this section number_of_wfc counts the projectors, since there is one all-electron and one
  // pseudo function for each of them, not one for each state of PP_PSWFC.
  strata_write_attr(a, "number_of_wfc", nb, {.first = true});
  w.begin("PP_FULL_WFC", a);
  // Builds a new string for every k, so the relativistic loop can add j to its own copy without
  // changing the other elements.
  const auto labels = [&](int k) {
    std::string s;
    strata_write_attr(s, "index", k, {.first = true});
    strata_write_attr(s, "label", label2(u.beta_label(k)));
    strata_write_attr(s, "l", u.lll(k));
    return s;
  };
  for (int k = 1; k <= nb; ++k) w.column(name_of("PP_AEWFC", k), &u.ae_wfc(1, k), mesh, labels(k));
  // The second components are taken from the PAW part of the record, so both flags are needed.
  // They stand between the all-electron and the pseudo functions.
  if (u.has_so && u.is_paw) {
    for (int k = 1; k <= nb; ++k) {
      std::string s = labels(k);
      strata_write_attr(s, "j", u.jjj(k));
      w.column(name_of("PP_AEWFC_REL", k), &u.paw.ae_wfc_rel(1, k), mesh, s);
    }
  }
  for (int k = 1; k <= nb; ++k) w.column(name_of("PP_PSWFC", k), &u.ps_wfc(1, k), mesh, labels(k));
  w.end("PP_FULL_WFC");
}

// Holds quantum numbers only, as attributes of empty elements, first for the wavefunctions and
// then for the projectors. The caller checks has_so, because jchi and jjj are meaningful only
// then.
void write_spin_orb(const upf_writer& w, const pseudo_upf& u) {
  w.begin("PP_SPIN_ORB");
  for (int k = 1; k <= u.number_of_wfc; ++k) {
    std::string a;
    strata_write_attr(a, "index", k, {.first = true});
    strata_write_attr(a, "els", label2(u.chi_label(k)));
    strata_write_attr(a, "nn", u.nn(k));
    strata_write_attr(a, "lchi", u.lchi(k));
    strata_write_attr(a, "jchi", u.jchi(k));
    strata_write_attr(a, "oc", u.oc(k));
    w.empty(name_of("PP_RELWFC", k), a);
  }
  for (int k = 1; k <= u.number_of_proj; ++k) {
    std::string a;
    strata_write_attr(a, "index", k, {.first = true});
    strata_write_attr(a, "lll", u.lll(k));
    strata_write_attr(a, "jjj", u.jjj(k));
    w.empty(name_of("PP_RELBETA", k), a);
  }
  w.end("PP_SPIN_ORB");
}

// Called only for PAW records. The arrays are written at their full size, not cut to mesh_size as
// the columns of other sections are.
void write_paw(const upf_writer& w, const pseudo_upf& u) {
  std::string a;
  strata_write_attr(a, "paw_data_format", u.paw_data_format, {.first = true});
  strata_write_attr(a, "core_energy", u.paw.core_energy);
  w.begin("PP_PAW", a);
  w.dat("PP_OCCUPATIONS", u.paw.occupations);
  w.dat("PP_AE_NLCC", u.paw.ae_nlcc);
  w.dat("PP_AE_VLOC", u.paw.ae_vloc);
  w.end("PP_PAW");
}

void write_gipaw(const upf_writer& w, const pseudo_upf& u) {
  if (!u.has_gipaw) return;
  const int mesh = u.mesh_size;
  std::string a;
  strata_write_attr(a, "gipaw_data_format", u.gipaw_data_format, {.first = true});
  w.begin("PP_GIPAW", a);
  // One string serves the whole section: first drops the attributes of the previous element, which
  // would otherwise be repeated in this one.
  strata_write_attr(a, "number_of_core_orbitals", u.number_of_core_orbitals, {.first = true});
  w.begin("PP_GIPAW_CORE_ORBITALS", a);
  for (int k = 1; k <= u.number_of_core_orbitals; ++k) {
    strata_write_attr(a, "index", k, {.first = true});
    strata_write_attr(a, "label", label2(u.core_orbital_label(k)));
    strata_write_attr(a, "n", u.core_orbital_n(k));
    strata_write_attr(a, "l", u.core_orbital_l(k));
    w.column(name_of("PP_GIPAW_CORE_ORBITAL", k), &u.core_orbital(1, k), mesh, a);
  }
  w.end("PP_GIPAW_CORE_ORBITALS");
  // With paw_as_gipaw the valence orbitals and local potentials are left out and the core orbitals
  // above are still written. The same flag in the header tells a reader which case it has.
  if (!u.paw_as_gipaw) {
    strata_write_attr(a, "number_of_valence_orbitals", u.number_of_valence_orbitals,
                      {.first = true});
    w.begin("PP_GIPAW_ORBITALS", a);
    for (int k = 1; k <= u.number_of_valence_orbitals; ++k) {
      strata_write_attr(a, "index", k, {.first = true});
      strata_write_attr(a, "label", label2(u.valence_orbital_label(k)));
      strata_write_attr(a, "l", u.valence_orbital_l(k));
      strata_write_attr(a, "cutoff_radius", u.valence_orbital_rcut(k));
      strata_write_attr(a, "ultrasoft_cutoff_radius", u.valence_orbital_rcut_us(k));
      // The indexed name is kept because this element has children, and its end tag must repeat
      // the name.
      const std::string name = name_of("PP_GIPAW_ORBITAL", k);
      w.begin(name, a);
      w.column("PP_GIPAW_WFS_AE", &u.gipaw_wfs_ae(1, k), mesh);
      w.column("PP_GIPAW_WFS_PS", &u.gipaw_wfs_ps(1, k), mesh);
      w.end(name);
    }
    w.end("PP_GIPAW_ORBITALS");
    w.begin("PP_GIPAW_VLOCAL");
    w.dat("PP_GIPAW_VLOCAL_AE", u.gipaw_vlocal_ae);
    w.dat("PP_GIPAW_VLOCAL_PS", u.gipaw_vlocal_ps);
    w.end("PP_GIPAW_VLOCAL");
  }
  w.end("PP_GIPAW");
}

}  // namespace

// A null config and an empty input_unit are both allowed: the first gives a line saying that the
// generation configuration is not available, the second leaves out the copy of the input.
void write_upf_v2(int unit, const pseudo_upf& u, const pseudo_config* config,
                  std::optional<int> input_unit) {
  const upf_writer w{unit};

  // 1. The root, without head.
  std::string root_attr;
  strata_write_attr(root_attr, "version", trim_trailing(u.version), {.first = true});
  // No file name is passed, so the toolkit writes to the unit as the caller has connected it.
  strata_open_write(unit, std::nullopt, {.attr = root_attr, .root = "UPF", .omit_head = true});

  // 2-14.
  write_info(w, u, config, input_unit);
  write_header(w, u);
  std::string a;
  strata_write_attr(a, "dx", u.dx, {.first = true});
  strata_write_attr(a, "mesh", u.mesh_size);
  strata_write_attr(a, "xmin", u.xmin);
  strata_write_attr(a, "rmax", u.rmax);
  strata_write_attr(a, "zmesh", u.zmesh);
  w.begin("PP_MESH", a);
  w.dat("PP_R", u.r);
  w.dat("PP_RAB", u.rab);
  w.end("PP_MESH");
  // Present under the same flag that the header gives as core_correction, so header and content
  // agree.
  if (u.core_correction) w.dat("PP_NLCC", u.core_charge);
  if (u.is_coulomb) {
    // The option first clears the mesh attributes still held in a. The 1/r potential is fully
    // described by its type, so no table is written.
    strata_write_attr(a, "type", std::string_view("1/r"), {.first = true});
    strata_write_attr(a, "comment", std::string_view("Coulomb 1/r potential"));
    w.empty("PP_LOCAL", a);
  } else {
    w.dat("PP_LOCAL", u.vloc);
  }
  if (trim_trailing(u.pseudo_type) == "SL") write_semilocal(w, u);
  write_nonlocal(w, u);
  write_pswfc(w, u);
  write_full_wfc(w, u);
  w.dat("PP_RHOATOM", u.rho_atom);
  if (u.has_so) write_spin_orb(w, u);
  if (u.is_paw) write_paw(w, u);
  write_gipaw(w, u);
  // The root's end tag must be written before the flush below, or a failure to store it would go
  // unnoticed.
  strata_close_write(unit);
  // Buffered lines that cannot reach the file fail here, rather than leave a cut file behind a
  // run that reports success.
  if (file_units::flush(unit) != 0) w.fail("write_upf_v2");
}

}  // namespace sorvane::write_upf_v2_module
