/*
 * Turns a written electronic configuration into numbered states held in the arrays of a
 * config_view. The text can be a compact string such as [Ar] 4s2.0 3d6.0, parsed by el_config, or
 * a list of cards, read by read_config for all-electron states and by read_psconfig for pseudo
 * states. default_conf supplies a string in the form el_config accepts, chosen by atomic number.
 * States are numbered from 1, and the count is returned through a reference. All paths check
 * labels, quantum numbers and occupations and report a bad entry through errore, mostly with the
 * number of the state as its code.
 */
#include "atomic/state/configurations.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

// One closed shell; oc is the full occupation 2 (2 l + 1), for example 10 for l = 2.
struct core_shell {
  const char* label;
  int n, l;
  double oc;
};
// The order matters: a core is the first so many rows, so each core must be a prefix of this
// table. The first 5 rows hold 18 electrons (Ar) and the first 8 hold 36 (Kr), which is why 4S and
// 4P stand before 3D. A row inserted in the middle means new counts in core_shells.
constexpr std::array<core_shell, 15> core_table = {{{"1S", 1, 0, 2.0},
                                                    {"2S", 2, 0, 2.0},
                                                    {"2P", 2, 1, 6.0},
                                                    {"3S", 3, 0, 2.0},
                                                    {"3P", 3, 1, 6.0},
                                                    {"4S", 4, 0, 2.0},
                                                    {"4P", 4, 1, 6.0},
                                                    {"3D", 3, 2, 10.0},
                                                    {"5S", 5, 0, 2.0},
                                                    {"5P", 5, 1, 6.0},
                                                    {"4D", 4, 2, 10.0},
                                                    {"6S", 6, 0, 2.0},
                                                    {"5D", 5, 2, 10.0},
                                                    {"4F", 4, 3, 14.0},
                                                    {"6P", 6, 1, 6.0}}};

// Number of core shells a core symbol stands for (in its three accepted spellings), 0 if none.
int core_shells(std::string_view sym) {
  static constexpr std::array<std::pair<const char*, int>, 7> cores = {
      {{"He", 1}, {"Ne", 3}, {"Ar", 5}, {"Kr", 8}, {"Xe", 11}, {"Hg", 14}, {"Rn", 15}}};
  for (const auto& [name, count] : cores) {
    const std::string cap = name;
    std::string up = cap, low = cap;
    for (char& ch : up) ch = capital(ch);
    for (char& ch : low) ch = lowercase(ch);
    // Ar, AR and ar are accepted, but aR matches none of the three spellings and returns 0.
    if (sym == cap || sym == up || sym == low) return count;
  }
  return 0;
}

// Either case is accepted; -1 means that the letter names no shell this code handles, and callers
// test for it.
int l_of_letter(char c) {
  switch (capital(c)) {
    case 'S':
      return 0;
    case 'P':
      return 1;
    case 'D':
      return 2;
    case 'F':
      return 3;
    default:
      return -1;
  }
}

// A real number that fills the whole text (blanks around it allowed).
bool parse_real(std::string_view text, double& v) {
  // Blank text is refused separately, so a successful read status alone is not enough to accept an
  // occupation.
  return listio::sreadl(text, v) == 0 && !blank(text);
}

// Appends one state and moves nwf on, so nwf is both the count and the index of the newest state.
// The capacity is tested before anything is written. jj starts at 0, which el_config later reads
// as "no j partner found yet".
void add_state(int& nwf, config_view c, const std::string& label, int n, int l, double oc, int spin,
               std::string_view routine) {
  if (nwf >= c.capacity())
    errore(routine, "too many states: at most " + std::to_string(c.capacity()), 1);
  ++nwf;
  c.el(nwf) = label;
  c.nn(nwf) = n;
  c.ll(nwf) = l;
  c.oc(nwf) = oc;
  c.isw(nwf) = spin;
  c.jj(nwf) = 0.0;
}

}  // namespace

// Works in passes: an optional core in brackets, splitting into tokens, one state per token, then
// repeated labels, and for pseudo configurations a renumbering of n. rel and lsd matter only for
// repeated labels, which is why that pass waits until all states are stored.
void el_config(std::string_view config, int rel, int lsd, bool all_electron, int& nwf,
               config_view c) {
  static constexpr std::string_view rname = "el_config";
  if (blank(config)) errore(rname, "empty string", 1);
  nwf = 0;
  std::size_t pos = config.find_first_not_of(' ');
  // The closing bracket must stand exactly three places after the opening one, so only two-letter
  // symbols fit. In a pseudo configuration a bracket is not skipped and fails below as a missing
  // digit.
  if (all_electron && config[pos] == '[' && pos + 3 < config.size() && config[pos + 3] == ']') {
    const std::string_view sym = config.substr(pos + 1, 2);
    const int ncore = core_shells(sym);
    if (ncore == 0) errore(rname, "wrong core: " + std::string(sym), 1);
    for (int i = 0; i < ncore; ++i)
      add_state(nwf, c, core_table[i].label, core_table[i].n, core_table[i].l, core_table[i].oc, 1,
                rname);
    pos += 4;
  }
  // Core shells are not compared with each other, but a state from the string is compared with
  // them: [He] 1s1 repeats the label of state 1.
  const int first_string_state = nwf + 1;

  // Tokens: maximal runs of characters that are neither blanks nor commas.
  std::vector<std::string_view> tokens;
  while (pos < config.size()) {
    const std::size_t b = config.find_first_not_of(" ,", pos);
    if (b == std::string_view::npos) break;
    std::size_t e = config.find_first_of(" ,", b);
    if (e == std::string_view::npos) e = config.size();
    tokens.push_back(config.substr(b, e - b));
    pos = e;
  }

  for (const std::string_view tok : tokens) {
    // The index this token will get if accepted, used as the error code so that the message points
    // at the right state.
    const int k = nwf + 1;
    if (!isnumeric(tok[0]))
      errore(rname, "main quantum number is not a digit: " + std::string(tok), k);
    // Only one digit is read, which suffices because n may not exceed 7. For 3d10.0 the pieces are
    // n = 3, l = 2 and the text 10.0.
    const int n = tok[0] - '0';
    if (n < 1 || n > 7) errore(rname, "wrong main quantum number", k);
    // A token that is only a digit gets a blank here, which l_of_letter turns into -1, so it is
    // reported as a missing l.
    const char letter = tok.size() > 1 ? capital(tok[1]) : ' ';
    const int l = l_of_letter(letter);
    if (l < 0) errore(rname, std::string("l not found:") + letter, k);
    if (l >= n) errore(rname, "main/angular quantum number mismatch", k);
    const std::string label = {tok[0], letter};
    if (tok.size() < 3) errore(rname, "no occupancy field?", k);
    // At most ten characters after the label are taken as the occupation.
    const std::string_view occ_text = tok.substr(2, 10);
    double occ = 0.0;
    if (!parse_real(occ_text, occ))
      errore(rname, "occupancy is not a number: " + std::string(occ_text), k);
    // Only the upper limit is tested, 2 (2 l + 1), for example 6 for p. A negative occupation
    // passes, and set_rc_rv later leaves such a state out of the density.
    if (occ > 2.0 * (2 * l + 1)) errore(rname, "wrong occupancy:" + std::string(occ_text), k);
    add_state(nwf, c, label, n, l, occ, 1, rname);
  }

  // Repeated labels: j partners (rel 2), spin partners (lsd 1), or an error.
  for (int k = first_string_state; k <= nwf; ++k) {
    const std::string too_many = "wavefunction " + c.el(k) + " found too many times";
    for (int m = 1; m < k; ++m) {
      if (c.el(m) != c.el(k)) continue;
      if (rel == 2) {
        const int l = c.ll(k);
        // An s state has a single j and cannot be split, and a nonzero jj on the earlier state
        // shows that the pair is already complete, so a third occurrence ends here.
        if (l == 0 || std::abs(c.jj(m)) > 1e-8) errore(rname, too_many, k);
        // The first occurrence is taken as j = l - 1/2 and the second as l + 1/2, so their order
        // in the string matters. For 2p2 2p4 this gives j = 0.5 and 1.5, with limits 2 j + 1 of 2
        // and 4. A label written only once keeps jj = 0.
        c.jj(m) = l - 0.5;
        c.jj(k) = l + 0.5;
        if (c.oc(m) > 2.0 * c.jj(m) + 1.0 || c.oc(k) > 2.0 * c.jj(k) + 1.0)
          errore(rname, "occupation wrong", k);
      } else if (lsd == 1) {
        // The first occurrence keeps spin 1 and the second gets spin 2; an earlier state of this
        // label with spin 2 means that this is the third.
        for (int q = 1; q < k; ++q)
          if (c.el(q) == c.el(k) && c.isw(q) == 2) errore(rname, too_many, k);
        c.isw(k) = 2;
      } else {
        errore(rname, too_many, k);
      }
      // The first earlier match settles state k; going on would compare it again with the partner
      // of that match.
      break;
    }
  }

  if (!all_electron) {
    // Pseudo states are renumbered so that the lowest n of each l becomes l + 1 and the spacing is
    // kept. With 3d and 4d, nmin is 3 and n stays 3 and 4; 3s alone becomes n = 1. The labels keep
    // the original digit. If an l has no states, nmin stays at 1000 but is not used.
    for (int l = 0; l <= 3; ++l) {
      int nmin = 1000;
      for (int i = 1; i <= nwf; ++i)
        if (c.ll(i) == l) nmin = std::min(nmin, c.nn(i));
      for (int i = 1; i <= nwf; ++i)
        if (c.ll(i) == l) c.nn(i) += l + 1 - nmin;
    }
  }
}

void default_conf(double zed, std::string& config) {
  static constexpr std::array<const char*, 103> table = {
      "1s1.0",
      "1s2.0",
      "[He] 2s1.0",
      "[He] 2s2.0",
      "[He] 2s2.0 2p1.0",
      "[He] 2s2.0 2p2.0",
      "[He] 2s2.0 2p3.0",
      "[He] 2s2.0 2p4.0",
      "[He] 2s2.0 2p5.0",
      "[He] 2s2.0 2p6.0",
      "[Ne] 3s1.0",
      "[Ne] 3s2.0",
      "[Ne] 3s2.0 3p1.0",
      "[Ne] 3s2.0 3p2.0",
      "[Ne] 3s2.0 3p3.0",
      "[Ne] 3s2.0 3p4.0",
      "[Ne] 3s2.0 3p5.0",
      "[Ne] 3s2.0 3p6.0",
      "[Ar] 4s1.0",
      "[Ar] 4s2.0",
      "[Ar] 4s2.0 3d1.0",
      "[Ar] 4s2.0 3d2.0",
      "[Ar] 4s2.0 3d3.0",
      "[Ar] 4s1.0 3d5.0",
      "[Ar] 4s2.0 3d5.0",
      "[Ar] 4s2.0 3d6.0",
      "[Ar] 4s2.0 3d7.0",
      "[Ar] 4s2.0 3d8.0",
      "[Ar] 4s1.0 3d10.0",
      "[Ar] 4s2.0 3d10.0",
      "[Ar] 4s2.0 3d10.0 4p1.0",
      "[Ar] 4s2.0 3d10.0 4p2.0",
      "[Ar] 4s2.0 3d10.0 4p3.0",
      "[Ar] 4s2.0 3d10.0 4p4.0",
      "[Ar] 4s2.0 3d10.0 4p5.0",
      "[Ar] 4s2.0 3d10.0 4p6.0",
      "[Kr] 5s1.0",
      "[Kr] 5s2.0",
      "[Kr] 5s2.0 4d1.0",
      "[Kr] 5s2.0 4d2.0",
      "[Kr] 5s1.0 4d4.0",
      "[Kr] 5s1.0 4d5.0",
      "[Kr] 5s2.0 4d5.0",
      "[Kr] 5s1.0 4d7.0",
      "[Kr] 5s1.0 4d8.0",
      "[Kr] 5s0.0 4d10.0",
      "[Kr] 5s1.0 4d10.0",
      "[Kr] 5s2.0 4d10.0",
      "[Kr] 5s2.0 4d10.0 5p1.0",
      "[Kr] 5s2.0 4d10.0 5p2.0",
      "[Kr] 5s2.0 4d10.0 5p3.0",
      "[Kr] 5s2.0 4d10.0 5p4.0",
      "[Kr] 5s2.0 4d10.0 5p5.0",
      "[Kr] 5s2.0 4d10.0 5p6.0",
      "[Xe] 6s1.0",
      "[Xe] 6s2.0",
      "[Xe] 6s2.0 5d1.0 4f0.0",
      "[Xe] 6s2.0 5d1.0 4f1.0",
      "[Xe] 6s2.0 5d0.0 4f3.0",
      "[Xe] 6s2.0 5d0.0 4f4.0",
      "[Xe] 6s2.0 5d0.0 4f5.0",
      "[Xe] 6s2.0 5d0.0 4f6.0",
      "[Xe] 6s2.0 5d0.0 4f7.0",
      "[Xe] 6s2.0 5d1.0 4f7.0",
      "[Xe] 6s2.0 5d0.0 4f9.0",
      "[Xe] 6s2.0 5d0.0 4f10.0",
      "[Xe] 6s2.0 5d0.0 4f11.0",
      "[Xe] 6s2.0 5d0.0 4f12.0",
      "[Xe] 6s2.0 5d0.0 4f13.0",
      "[Xe] 6s2.0 5d0.0 4f14.0",
      "[Xe] 6s2.0 5d1.0 4f14.0",
      "[Xe] 6s2.0 5d2.0 4f14.0",
      "[Xe] 6s2.0 5d3.0 4f14.0",
      "[Xe] 6s2.0 5d4.0 4f14.0",
      "[Xe] 6s2.0 5d5.0 4f14.0",
      "[Xe] 6s2.0 5d6.0 4f14.0",
      "[Xe] 6s2.0 5d7.0 4f14.0",
      "[Xe] 6s1.0 5d9.0 4f14.0",
      "[Xe] 6s1.0 5d10.0 4f14.0",
      "[Xe] 6s2.0 5d10.0 4f14.0",
      "[Xe] 6s2.0 5d10.0 4f14.0 6p1.0",
      "[Xe] 6s2.0 5d10.0 4f14.0 6p2.0",
      "[Xe] 6s2.0 5d10.0 4f14.0 6p3.0",
      "[Xe] 6s2.0 5d10.0 4f14.0 6p4.0",
      "[Xe] 6s2.0 5d10.0 4f14.0 6p5.0",
      "[Xe] 6s2.0 5d10.0 4f14.0 6p6.0",
      "[Rn] 7s1.0",
      "[Rn] 7s2.0",
      "[Rn] 7s2.0 6d1.0 5f0.0",
      "[Rn] 7s2.0 6d2.0 5f0.0",
      "[Rn] 7s2.0 6d1.0 5f2.0",
      "[Rn] 7s2.0 6d1.0 5f3.0",
      "[Rn] 7s2.0 6d1.0 5f4.0",
      "[Rn] 7s2.0 6d0.0 5f6.0",
      "[Rn] 7s2.0 6d0.0 5f7.0",
      "[Rn] 7s2.0 6d1.0 5f7.0",
      "[Rn] 7s2.0 6d0.0 5f9.0",
      "[Rn] 7s2.0 6d0.0 5f10.0",
      "[Rn] 7s2.0 6d0.0 5f11.0",
      "[Rn] 7s2.0 6d0.0 5f12.0",
      "[Rn] 7s2.0 6d0.0 5f13.0",
      "[Rn] 7s2.0 6d0.0 5f14.0",
      "[Rn] 7s2.0 7p1.0 5f14.0",
  };
  if (std::abs(zed - std::round(zed)) > 1e-8) errore("default_conf", "integer zed is required", 1);
  const long z = std::lround(zed);
  // Outside 1 to 103 config is left as the caller passed it, and no error is raised.
  if (z >= 1 && z <= 103) config = table[z - 1];
}

namespace {

// The j of a card: within 1e-3 of l -+ 1/2, or within 1e-3 of 0.
bool j_acceptable(int l, double j) {
  // A j of 0 stands for "not split"; the readers then skip the limit 2 j + 1 and apply only the
  // one for l.
  return std::abs(j - (l + 0.5)) < 1e-3 || std::abs(j - (l - 0.5)) < 1e-3 || std::abs(j) < 1e-3;
}

// The digit and letter of a card label, as written with (a2) and read back.
bool label_digit(const std::string& label, int& digit) {
  const std::string a2 = edit::sformat("(a2)", label);
  return edit::sreadf(a2.substr(0, 1), "(i1)", digit) == 0;
}

}  // namespace

// Expects the number of states, then one card per state: label, n, l and occupation, followed by j
// when rel is 2 or by the spin when lsd is 1. Unlike el_config it takes n and l from the card and
// uses the label to cross-check them.
void read_config(int unit, int rel, int lsd, int& nwf, config_view c) {
  static constexpr std::string_view rname = "read_config";
  int n = 0;
  int ios = listio::readl(unit, n);
  if (ios != 0) errore(rname, "reading nwf ", std::abs(ios));
  if (n <= 0) errore(rname, "nwf is wrong", 1);
  // The count is checked against the arrays before the loop, so the loop can index up to nwf
  // without further tests, and nwf is set only once the count is accepted.
  if (n > c.capacity()) errore(rname, "too many wfcs", 1);
  nwf = n;
  for (int k = 1; k <= nwf; ++k) {
    std::string label;
    // Defaults for the columns that a given kind of card does not have.
    c.isw(k) = 1;
    c.jj(k) = 0.0;
    if (rel == 2) {
      ios = listio::readl(unit, label, c.nn(k), c.ll(k), c.oc(k), c.jj(k));
      if (ios != 0) errore(rname, "reading orbital (rel)", std::abs(ios));
      const double j = c.jj(k);
      if (!j_acceptable(c.ll(k), j)) errore(rname, "jj wrong", k);
      if (std::abs(j) > 1e-3 && c.oc(k) > 2.0 * j + 1.0) errore(rname, "occupations wrong", k);
    } else if (lsd == 1) {
      ios = listio::readl(unit, label, c.nn(k), c.ll(k), c.oc(k), c.isw(k));
      if (ios != 0) errore(rname, "reading orbital (lsd)", std::abs(ios));
      if (c.isw(k) != 1 && c.isw(k) != 2) errore(rname, "spin variable wrong ", k);
    } else {
      ios = listio::readl(unit, label, c.nn(k), c.ll(k), c.oc(k));
      if (ios != 0) errore(rname, "reading orbital (lda)", std::abs(ios));
    }
    // The case is kept as read, whereas el_config stores capitals; atomforge_setup compares labels
    // exactly.
    c.el(k) = label.substr(0, 2);
    // A label may repeat if the spin or the j differs, so 2P with j = 0.5 and 2P with j = 1.5 are
    // two states.
    for (int m = 1; m < k; ++m)
      if (c.el(m) == c.el(k) && c.isw(m) == c.isw(k) && c.jj(m) == c.jj(k))
        errore(rname, "same wavefunction " + c.el(k) + " appears twice", k);
    int digit = 0;
    if (!label_digit(c.el(k), digit)) errore(rname, c.el(k) + " wrong?", k);
    const int lab_l = c.el(k).size() > 1 ? l_of_letter(c.el(k)[1]) : -1;
    const int l = c.ll(k);
    // The digit must equal n, and a known letter must agree with l; an unknown letter is let
    // through and l from the card counts.
    if (digit != c.nn(k) || (lab_l >= 0 && lab_l != l) || c.oc(k) > 2.0 * (2 * l + 1) ||
        c.nn(k) <= l)
      errore(rname, c.el(k) + " wrong?", k);
  }
}

// The cards also carry an energy and two radii, and the last column depends on the run: spin for
// lsd 1 with rel below 2, j for rel 2, otherwise nothing. When rel is 2 the value of lsd plays no
// part in the layout.
void read_psconfig(int unit, int rel, int lsd, int& nwfs, config_view c) {
  static constexpr std::string_view rname = "read_psconfig";
  int n = 0;
  int ios = listio::readl(unit, n);
  if (ios != 0) errore(rname, "reading number of pseudo wavefunctions (nwfs)", std::abs(ios));
  if (n < 1 || n > 17 || n > c.capacity())
    errore(rname, "number of pseudo wavefunctions is wrong", 1);
  nwfs = n;
  for (int k = 1; k <= nwfs; ++k) {
    std::string label;
    c.isw(k) = 1;
    c.jj(k) = 0.0;
    if (rel < 2 && lsd == 1) {
      ios = listio::readl(unit, label, c.nn(k), c.ll(k), c.oc(k), c.enl(k), c.rcut(k), c.rcutus(k),
                          c.isw(k));
    } else if (rel < 2) {
      ios = listio::readl(unit, label, c.nn(k), c.ll(k), c.oc(k), c.enl(k), c.rcut(k), c.rcutus(k));
    } else {
      ios = listio::readl(unit, label, c.nn(k), c.ll(k), c.oc(k), c.enl(k), c.rcut(k), c.rcutus(k),
                          c.jj(k));
    }
    // Leaves before the checks, which would otherwise judge a card that was only partly read; the
    // error is raised once, after the loop, for all three layouts.
    if (ios != 0) break;
    c.el(k) = label.substr(0, 2);
    const int l = c.ll(k);
    if (c.isw(k) != 1 && c.isw(k) != 2) errore(rname, "spin variable wrong", k);
    if (rel == 2 && !j_acceptable(l, c.jj(k))) errore(rname, "jjs wrong", k);
    // With lsd 1 each card holds one spin, so the limit is half the usual one: 3 for a p state,
    // against 6 without spin.
    if (rel < 2 && lsd == 1 && c.oc(k) > 2 * l + 1) errore(rname, "occupations (ls) wrong", k);
    if (rel < 2 && lsd != 1 && c.oc(k) > 2.0 * (2 * l + 1))
      errore(rname, "occupations (l) wrong", k);
    if (rel == 2 && std::abs(c.jj(k)) > 1e-3 && c.oc(k) > 2.0 * c.jj(k) + 1.0)
      errore(rname, "occupations (j) wrong", k);
    const int lab_l = c.el(k).size() > 1 ? l_of_letter(c.el(k)[1]) : -1;
    // The digit of the label is not compared with n, unlike in read_config, so a state labelled 3S
    // may carry n = 1. Only n > l is required.
    if ((lab_l >= 0 && lab_l != l) || c.oc(k) > 2.0 * (2 * l + 1) || l >= c.nn(k))
      errore(rname, "ps-label wrong?", k);
    // rcut may equal rcutus but not exceed it.
    if (c.rcut(k) > c.rcutus(k)) errore(rname, "rcut or rcutus is wrong", 1);
  }
  if (ios != 0) errore(rname, "reading pseudo wavefunctions configuration", std::abs(ios));
}

}  // namespace sorvane
