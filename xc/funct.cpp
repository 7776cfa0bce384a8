/*
 * Maps a functional name, or a set of indices, onto six shared index variables and derives from
 * them the flags and exact-exchange parameters. A name is first looked up whole and otherwise
 * searched for short names; plain indices are range-checked and stored directly. Both routes
 * finish in set_auxiliary_flags, and both return at once when discard_input_dft is set. An index
 * that is no longer -1 acts as a constraint: a later setting with another value is fatal. The
 * finite-size and exact-exchange switches test the derived flags, so the functional has to be set
 * before they are called.
 */
#include "xc/funct.hpp"

#include <span>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::funct {

namespace {

// A full functional name: the names that select it, and its six indices
// (iexch, icorr, igcx, igcc, imeta, inlc), or the fatal message for a name that is refused.
struct full_name {
  // Slots without a name stay empty views, and the lookup must skip them.
  std::array<std::string_view, 3> names;
  // Same order as index_names and indices(); the three are walked with one subscript, so a change
  // of order in one must be made in all.
  std::array<int, 6> idx;
  // A non-empty text marks a refused name, whose idx is then not used.
  std::string_view fatal = {};
};

// Compared in this order.
constexpr full_name full_names[] = {
    {{"PZ", "LDA"}, {1, 1, 0, 0, 0, 0}},
    {{"VWN-RPA"}, {1, 11, 0, 0, 0, 0}},
    {{"OEP"}, {4, 0, 0, 0, 0, 0}},
    {{"HF"}, {5, 0, 0, 0, 0, 0}},
    {{"PBE"}, {1, 4, 3, 4, 0, 0}},
    {{"BP"}, {1, 1, 1, 1, 0, 0}},
    {{"PW91"}, {1, 4, 2, 2, 0, 0}},
    {{"REVPBE"}, {1, 4, 4, 4, 0, 0}},
    {{"PBESOL"}, {1, 4, 10, 8, 0, 0}},
    {{"BLYP"}, {1, 3, 1, 3, 0, 0}},
    {{"OPTBK88"}, {1, 4, 23, 1, 0, 0}},
    {{"OPTB86B"}, {1, 4, 24, 1, 0, 0}},
    {{"PBC"}, {1, 4, 0, 4, 0, 0}},
    {{"HCTH"}, {0, 0, 5, 5, 0, 0}},
    {{"OLYP"}, {0, 3, 6, 3, 0, 0}},
    {{"WC"}, {1, 4, 11, 4, 0, 0}},
    {{"PW86PBE"}, {1, 4, 21, 4, 0, 0}},
    {{"B86BPBE"}, {1, 4, 22, 4, 0, 0}},
    {{"PBEQ2D", "Q2D"}, {1, 4, 19, 12, 0, 0}},
    {{"SOGGA"}, {1, 4, 17, 4, 0, 0}},
    {{"EV93"}, {1, 4, 25, 0, 0, 0}},
    {{"RPBE"}, {}, "RPBE (Hammer-Hansen-Norskov) not implemented (revPBE is)"},
    {{"PBE0"}, {6, 4, 8, 4, 0, 0}},
    {{"HSE"}, {1, 4, 12, 4, 0, 0}},
    {{"GAUP", "GAUPBE"}, {1, 4, 20, 4, 0, 0}},
    {{"VDW-DF"}, {1, 4, 4, 0, 0, 1}},
    {{"VDW-DF-X", "VDW-DF-Y", "VDW-DF-Z"}, {}, "functional not yet implemented"},
    {{"VDW-DF-CX"}, {1, 4, 27, 0, 0, 1}},
    {{"VDW-DF-C09"}, {1, 4, 16, 0, 0, 1}},
    {{"VDW-DF-OBK8"}, {1, 4, 23, 0, 0, 1}},
    {{"VDW-DF3"}, {}, "obsolete XC label, use VDW-DF-OBK8"},
    {{"VDW-DF-OB86"}, {1, 4, 24, 0, 0, 1}},
    {{"VDW-DF4", "OPTB86B-VDW"}, {}, "obsolete XC label, use VDW-DF-OB86"},
    {{"VDW-DF2-C09"}, {1, 4, 16, 0, 0, 2}},
    {{"VDW-DF2"}, {1, 4, 13, 0, 0, 2}},
    {{"VDW-DF2-B86R"}, {1, 4, 26, 0, 0, 2}},
    {{"REV-VDW-DF2"}, {}, "obsolete XC label, use VDW-DF2-B86R"},
    {{"RVV10"}, {1, 4, 13, 4, 0, 3}},
    {{"B3LYP"}, {7, 12, 9, 7, 0, 0}},
    {{"B3LYP-V1R"}, {7, 13, 9, 7, 0, 0}},
    {{"X3LYP"}, {9, 14, 28, 13, 0, 0}},
    {{"TPSS"}, {1, 4, 7, 6, 1, 0}},
    {{"M06L"}, {0, 0, 0, 0, 2, 0}},
    {{"TB09"}, {0, 0, 0, 0, 3, 0}},
};

constexpr std::array<std::string_view, 6> index_names = {"iexch", "icorr", "igcx",
                                                         "igcc",  "imeta", "inlc"};

// Upper case, without trailing blanks. Leading blanks are kept: " PBE" is not the full name
// PBE but the short names found in it.
std::string normalised(std::string_view name) {
  std::string s;
  for (char c : trim_trailing(name)) s += capital(c);
  return s;
}

// Guards the printing alone. Assignments and errore calls stay outside it, so that processes that
// do not print still reach the same state.
bool report_here() { return io_roles.image_io; }

// The index of the one entry of `table` found in `name`, 0 when none is; two are fatal.
int matching(const std::string& name, std::span<const std::string_view> table) {
  // Searches by substring, from the last entry down to 0, so `first` holds the highest match and
  // any further match is a conflict. Entries are trimmed because "PW  " would not be found in
  // "SLA-PW-PBX-PBC". The "xxxx" placeholders cannot match, since the name is in upper case. A
  // match on entry 0, such as "NOX", gives the same 0 as no match.
  int first = -1;
  for (int i = static_cast<int>(table.size()) - 1; i >= 0; --i) {
    const std::string_view entry = trim_trailing(table[i]);
    if (entry.empty() || name.find(entry) == std::string::npos) continue;
    if (first < 0) {
      first = i;
      continue;
    }
    if (report_here())
      edit::writef(io_roles.out_unit, "(2(2X,i2,2X,A))", i, entry, first,
                   trim_trailing(table[first]));
    errore("set_dft", "two conflicting matching values", 1);
  }
  return first < 0 ? 0 : first;
}

// Pointers to the live variables, so callers can write or compare the six indices in a loop.
std::array<int*, 6> indices() { return {&iexch, &icorr, &igcx, &igcc, &imeta, &inlc}; }

template <std::size_t N>
std::string_view short_name(const std::array<std::string_view, N>& table, int i) {
  // Full names may set indices past the end of a table: B3LYP has icorr 12 while corr ends at 10.
  // Those, and the unset -1, give "xxxx", which keeps the 4-character width.
  return (i >= 0 && i < static_cast<int>(N)) ? table[i] : std::string_view("xxxx");
}

void print_line(std::string_view format, std::string_view text) {
  if (report_here()) edit::writef(io_roles.out_unit, format, text);
}

}  // namespace

void set_dft_from_name(std::string_view dft_) {
  if (discard_input_dft) return;
  // The parsing below overwrites the indices, so the earlier values are kept here for the conflict
  // check at the end.
  const std::array<int, 6> save = {iexch, icorr, igcx, igcc, imeta, inlc};
  const std::string name = normalised(dft_);

  // A full name sets all six indices. The mark holds for this call only: a later name of short
  // names is parsed again, so that it is checked against the functional already set.
  bool full = false;
  for (const full_name& f : full_names) {
    bool hit = false;
    // The comparison is exact, so "PBE0" does not stop at the PBE row. Without the empty test a
    // blank name would equal the unused third slot of the first row and select PZ.
    for (std::string_view n : f.names) hit = hit || (!n.empty() && n == name);
    if (!hit) continue;
    if (!f.fatal.empty()) errore("set_dft_from_name", f.fatal, 1);
    auto idx = indices();
    for (int k = 0; k < 6; ++k) *idx[k] = f.idx[k];
    dft_defined = true;
    full = true;
    break;
  }

  if (!full) {
    // For example "SLA-PZ-B88" gives iexch 1, icorr 1, igcx 1 and 0 for the other three. An
    // ingredient missing from the name becomes 0, not -1, so it too is compared with the earlier
    // setting.
    iexch = matching(name, exc);
    icorr = matching(name, corr);
    igcx = matching(name, gradx);
    igcc = matching(name, gradc);
    imeta = matching(name, meta);
    inlc = matching(name, nonlocal);
    // "PBE" stands for both PBE gradient corrections.
    if (igcx == 14) igcx = 3;
    if (igcc == 9) igcc = 4;
  }

  // A non-local term alone is refused, as is a name with nothing recognised in it. All zeros is
  // accepted for the exact name "NOX-NOC", the explicit request for no functional.
  if (iexch <= 0 && icorr <= 0 && igcx <= 0 && igcc <= 0 && imeta <= 0) {
    if (inlc > 0) {
      errore("set_dft_from_name", name + ": strange dft, please check", inlc);
    } else if (name != "NOX-NOC") {
      errore("set_dft_from_name", name + ": unrecognized dft", 1);
    }
  }

  dft = std::string(trim_trailing(std::string_view(name).substr(0, 25)));
  set_auxiliary_flags();

  // An earlier value of -1 accepts anything; otherwise the new value must be equal. Naming the
  // same functional again, for instance from a second pseudopotential, therefore passes.
  const auto idx = indices();
  for (int k = 0; k < 6; ++k) {
    if (save[k] != -1 && *idx[k] != save[k]) {
      if (report_here()) listio::writel(io_roles.out_unit, *idx[k], save[k]);
      errore("set_dft_from_name", " conflicting values for " + std::string(index_names[k]), 1);
    }
  }
}

// The name has to be set before the lock goes on, because the setter does nothing once locked. If
// the lock was already on, `name` is ignored and the functional in place is kept; that is the case
// in which dft can still be "not set".
void enforce_input_dft(std::string_view name, std::optional<bool> nomsg) {
  if (!discard_input_dft) set_dft_from_name(name);
  if (dft == "not set") errore("enforce_input_dft", "cannot fix unset dft", 1);
  discard_input_dft = true;
  if (nomsg.has_value()) return;
  print_line("(/,5x,a)", "IMPORTANT: XC functional enforced from input :");
  write_dft_name();
  print_line("(5x,a)", "Any further DFT definition will be discarded");
  print_line("(5x,a/)", "Please, verify this is what you really want");
}

void set_dft_from_indices(int iexch_, int icorr_, int igcx_, int igcc_, int inlc_) {
  if (discard_input_dft) return;
  const int given[5] = {iexch_, icorr_, igcx_, igcc_, inlc_};
  int* const target[5] = {&iexch, &icorr, &igcx, &igcc, &inlc};
  const int top[5] = {max_iexch, max_icorr, max_igcx, max_igcc, max_inlc};
  const std::string_view label[5] = {"iexch", "icorr", "igcx", "igcc", "inlc"};
  // A value no functional uses (a damaged or foreign file) would silently drop the term.
  for (int k = 0; k < 5; ++k) {
    // The five values are all checked before the first is stored. The limits are the max_
    // constants rather than the table sizes, so icorr 12 is accepted although it has no short
    // name.
    if (given[k] < 0 || given[k] > top[k])
      errore("set_dft", " invalid value for " + std::string(label[k]), 1);
  }
  for (int k = 0; k < 5; ++k) {
    // Each index is filled or compared separately. imeta is not touched: left at -1, it can still
    // be set by a later name.
    if (*target[k] == -1) {
      *target[k] = given[k];
    } else if (given[k] != *target[k]) {
      if (report_here()) listio::writel(io_roles.out_unit, *target[k], given[k]);
      errore("set_dft", " conflicting values for " + std::string(label[k]), 1);
    }
  }
  // Entries keep their padding, so 1, 4, 3, 4, 0 gives "SLA -PW  -PBX -PBC -NONE": 24 characters,
  // within the 25 allowed for dft.
  dft = std::string(short_name(exc, iexch)) + "-" + std::string(short_name(corr, icorr)) + "-" +
        std::string(short_name(gradx, igcx)) + "-" + std::string(short_name(gradc, igcc)) + "-" +
        std::string(short_name(nonlocal, inlc));
  dft = std::string(trim_trailing(dft));
  set_auxiliary_flags();
}

// Must run after each change of the indices. Tests use > 0, so an index still at -1 counts as
// absent.
void set_auxiliary_flags() {
  isnonlocc = inlc > 0;
  ismeta = imeta > 0;
  isgradient = igcx > 0 || igcc > 0 || imeta > 0 || inlc > 0;

  // The fraction is assigned just for the indices listed here and below; for others the current
  // value is left alone, not reset to zero.
  if (iexch == 6 || igcx == 8) exx_fraction = 0.25;
  if (igcx == 12) {
    exx_fraction = 0.25;
    screening_parameter = 0.106;
  } else if (igcx == 20) {
    exx_fraction = 0.24;
    gau_parameter = 0.15;
  }
  if (iexch == 4 || iexch == 5) {
    exx_fraction = 1.0;
    ishybrid = true;
  } else if (iexch == 7) {
    exx_fraction = 0.2;
    ishybrid = true;
  } else if (iexch == 9) {
    exx_fraction = 0.218;
    ishybrid = true;
  } else {
    // Covers PBE0, HSE and GAUPBE, whose fraction was set above, and also a non-zero fraction set
    // earlier by a caller.
    ishybrid = exx_fraction != 0.0;
  }
  has_finite_size_correction = iexch == 8 || icorr == 10;
}

// ishybrid is not updated here. A later set_auxiliary_flags derives it from this value, unless the
// indices carry a fraction of their own, which then replaces it: 0.25 for iexch 6.
void set_exx_fraction(double exx_fraction_) {
  exx_fraction = exx_fraction_;
  if (report_here())
    edit::writef(io_roles.out_unit, "(5x,a,f6.2)", std::string_view("EXX fraction changed: "),
                 exx_fraction);
}

void set_screening_parameter(double scrparm) {
  screening_parameter = scrparm;
  if (report_here())
    edit::writef(io_roles.out_unit, "(5x,a,f12.7)",
                 std::string_view("EXX Screening parameter changed: "), screening_parameter);
}

void set_gau_parameter(double gauparm) {
  gau_parameter = gauparm;
  if (report_here())
    edit::writef(io_roles.out_unit, "(5x,a,f12.7)", std::string_view("EXX Gau parameter changed: "),
                 gau_parameter);
}

void set_finite_size_volume(float volume) {
  if (!has_finite_size_correction)
    errore("set_finite_size_volume", "dft w/o finite_size_correction, wrong call", 1);
  // Written as a negation so that a NaN volume is refused along with zero and negative ones.
  if (!(volume > 0.0f))
    errore("set_finite_size_volume", "volume is not positive, check omega and/or nk1,nk2,nk3", 1);
  finite_size_cell_volume = static_cast<double>(volume);
  finite_size_cell_volume_set = true;
}

// Needs ishybrid, so the functional must be set first. The switch is a plain flag: repeated starts
// are undone by one stop_exx.
void start_exx() {
  if (!ishybrid) errore("start_exx", "dft is not hybrid, wrong call", 1);
  exx_started = true;
}

void stop_exx() {
  if (!ishybrid) errore("stop_exx", "dft is not hybrid, wrong call", 1);
  exx_started = false;
}

// Leaves the indices and the lock alone, so a later functional setting is still processed and can
// replace the fraction.
void init_dft_exxrpa() {
  ishybrid = true;
  exx_fraction = 1.0;
  print_line("(/,5x,a)", "Only exx_fraction is set to 1.d0");
  print_line("(5x,a)", "XC functional still not changed");
  write_dft_name();
}

// Assigns the indices directly, without the conflict check, so it can replace a functional that is
// already set. The lock then makes the name and index setters return at once.
void enforce_dft_exxrpa() {
  iexch = 0;
  icorr = 0;
  igcx = 0;
  igcc = 0;
  exx_fraction = 1.0;
  ishybrid = true;
  discard_input_dft = true;
  print_line("(/,5x,a)", "XC functional enforced to be EXXRPA");
  write_dft_name();
  print_line("(5x,a)", "!!! Any further DFT definition will be discarded");
  print_line("(5x,a/)", "!!! Please, verify this is what you really want !");
}

void write_dft_name() {
  if (!report_here()) return;
  // inlc is printed before imeta, unlike the order in the full-name table. PBE shows as ( 1  4  3
  // 4 0 0).
  edit::writef(io_roles.out_unit,
               "(5X,\"Exchange-correlation      = \",A,   \" (\",I2,3I3,2I2,\")\")",
               std::string_view(dft), iexch, icorr, igcx, igcc, inlc, imeta);
  if (exx_fraction > 0.0)
    edit::writef(io_roles.out_unit, "(5X,\"EXX-fraction              =\",F12.2)", exx_fraction);
}

// Works from its arguments alone and leaves the functional of the run untouched. Later matches
// overwrite `ln`, so a meta-GGA name replaces one found from the first four indices.
void dft_name(int iexch_, int icorr_, int igcx_, int igcc_, int inlc_, int imeta_,
              std::string& longname, std::string& shortname) {
  const int x = iexch_, c = icorr_, gx = igcx_, gc = igcc_;
  std::string_view ln;
  if (x == 0 && c == 3 && gx == 6 && gc == 3) {
    ln = "OLYP";
  } else if (x == 1 && gx == 0 && gc == 0) {
    // Without gradient terms the correlation entry names the functional: c = 1 gives "PZ". An
    // index past the table, such as 11, leaves the name empty.
    if (c >= 0 && c < static_cast<int>(corr.size())) ln = trim_trailing(corr[c]);
  } else if (x == 1 && c == 3 && gx == 1 && gc == 3) {
    ln = "BLYP";
  } else if (x == 1 && c == 1 && gx == 1 && gc == 0) {
    ln = "B88";
  } else if (x == 1 && c == 1 && gx == 1 && gc == 1) {
    ln = "BP";
  } else if (x == 1 && c == 4) {
    struct pair {
      int gx, gc;
      std::string_view name;
    };
    static constexpr pair pairs[] = {
        {2, 2, "PW91"}, {3, 4, "PBE"},   {4, 4, "revPBE"},  {10, 8, "PBESOL"}, {11, 4, "WC"},
        {12, 4, "HSE"}, {19, 12, "Q2D"}, {20, 4, "GAUPBE"}, {17, 4, "SOGGA"},  {25, 0, "EV93"}};
    for (const pair& p : pairs)
      if (p.gx == gx && p.gc == gc) ln = p.name;
  }
  if (ln.empty()) {
    if (x == 6 && c == 4 && gx == 8 && gc == 4) ln = "PBE0";
    if (x == 7 && c == 12 && gx == 9 && gc == 7) ln = "B3LYP";
    if (x == 7 && c == 13 && gx == 9 && gc == 7) ln = "B3LYP-V1R";
    if (x == 9 && c == 14 && gx == 28 && gc == 13) ln = "X3LYP";
  }
  if (imeta_ == 1) ln = "TPSS";
  if (imeta_ == 2) ln = "M06L";
  if (imeta_ == 3) ln = "TB09";
  // For 1, 4, 4, 0 with inlc 1 no pair matches above, and the name becomes "VDW-DF" here.
  if (x == 1 && c == 4 && gc == 0) {
    if (inlc_ == 1) {
      if (gx == 4) ln = "VDW-DF";
      if (gx == 16) ln = "VDW-DF-C09";
      if (gx == 23) ln = "VDW-DF-OBK8";
      if (gx == 24) ln = "VDW-DF-OB86";
      if (gx == 27) ln = "VDW-DF-CX";
    } else if (inlc_ == 2) {
      if (gx == 13) ln = "VDW-DF2";
      if (gx == 16) ln = "VDW-DF2-C09";
      if (gx == 26) ln = "VDW-DF2-B86R";
    }
  }
  longname = std::string(ln);

  // Four 5-column fields, each a blank and the 4-character entry, then the meta or non-local
  // entry.
  std::string s = " " + std::string(short_name(exc, x)) + " " + std::string(short_name(corr, c)) +
                  " " + std::string(short_name(gradx, gx)) + " " +
                  std::string(short_name(gradc, gc));
  // A meta entry takes precedence over a non-local one. Four fields fill 20 columns and the last
  // entry brings them to 24; 1, 4, 4, 0 with inlc 1 gives " SLA  PW   RPB  NOGCVDW1".
  if (imeta_ > 0)
    s += short_name(meta, imeta_);
  else if (inlc_ > 0)
    s += short_name(nonlocal, inlc_);
  shortname = std::string(trim_trailing(s));
}

}  // namespace sorvane::funct
