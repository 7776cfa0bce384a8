/*
 * Reads a version-1 unified-format file into one of two slots of fixed-capacity arrays shared with
 * the mixing tools. read_pseudo goes section by section with a line cursor: scan_begin finds the
 * opening line, a reader takes the values, and scan_end consumes one closing line. The header
 * comes first because its counts and flags size and select the later reads. Outer sections are
 * searched from the top of the file, so their order there is free, while nested blocks are
 * searched only forward and must appear in the expected order.
 */
#include "converters/pseudo_slots.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/line_cursor.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::pseudo_slots {

namespace {

// Codes of zero would not stop the run.
int code_of(int ios) { return ios == 0 ? 1 : std::abs(ios); }

// The strict check: any nonzero status stops the run, the end of the file included.
void need(int ios, std::string_view routine, const line_cursor& /*c*/) {
  if (ios != 0) errore(routine, "Reading pseudo file", code_of(ios));
}

// In the mesh and the nonlocal blocks the end of the file is not reported by itself: the values
// not read keep what they held and the next block search finds no block.
void need_unless_end(int ios, std::string_view routine, const line_cursor& c) {
  if (ios != file_units::ios_end) need(ios, routine, c);
}

// The first word of a line (blanks and commas separate words).
std::string first_word(std::string_view line) {
  const auto b = line.find_first_not_of(" \t\r,");
  if (b == std::string_view::npos) return {};
  const auto e = line.find_first_of(" \t\r,", b);
  return std::string(line.substr(b, e == std::string_view::npos ? e : e - b));
}

// Positions the cursor after the line whose first word holds "<PP_" name ">".
void scan_begin(line_cursor& c, std::string_view name, bool rew) {
  // Rewinding suits the outer sections. Nested blocks must not rewind, or a repeated name such as
  // BETA would find its first occurrence each time.
  if (rew) rewind_cursor(c);
  const std::string tag = "<PP_" + std::string(name) + ">";
  std::string line;
  for (;;) {
    const int ios = next_line(c, line);
    if (ios != 0) errore("scan_begin", "No " + std::string(name) + " block", code_of(ios));
    const std::string word = first_word(line);
    if (!word.empty() && matches(tag, word)) return;
  }
}

// Consumes the closing line, whatever it holds.
void scan_end(line_cursor& c) {
  // Exactly one line is taken and its status is ignored, so the reads before it must have consumed
  // the whole block; a leftover data line would be swallowed in place of the closing one.
  std::string line;
  next_line(c, line);
}

void refuse(std::string_view routine, const line_cursor& c, const std::string& what) {
  errore(routine, c.file + ": " + what + " (" + where(c) + ")", 1);
}

// Both limits are inclusive. It runs straight after a count is read and before that count is used
// to address the fixed arrays.
void count(std::string_view routine, const line_cursor& c, const char* name, int n, int lo,
           int hi) {
  if (n < lo || n > hi)
    refuse(routine, c,
           std::string(name) + " " + std::to_string(n) + " outside " + std::to_string(lo) + ".." +
               std::to_string(hi) + " (the mixing tools' capacity)");
}

// Only the capacity bounds a count: a negative count reads nothing.
void capacity(std::string_view routine, const line_cursor& c, const char* name, int n, int hi) {
  if (n > hi)
    refuse(routine, c,
           std::string(name) + " " + std::to_string(n) + " above " + std::to_string(hi) +
               " (the mixing tools' capacity)");
}

// Presents n consecutive values from p as a target for one list read. It relies on the first index
// being contiguous in memory, so &a(1, is) starts a whole column; with no values to read the
// pointer is null.
fview<double, 1> part(double* p, long n) { return fview<double, 1>(n > 0 ? p : nullptr, n); }

// The header has a fixed sequence of lines. `word` absorbs the descriptive text that follows the
// values and is not used afterwards.
void read_pseudo_header(int is, line_cursor& c) {
  const char* routine = "read_pseudo_header";
  std::string word(80, ' '), text(2, ' ');
  int nv = 0;
  need(readl(c, nv, word), routine, c);
  psd(is) = "  ";
  need(readl(c, psd(is), word), routine, c);
  psd(is) = fixed_text(psd(is), 2);
  pseudotype = "  ";
  need(readl(c, pseudotype), routine, c);
  pseudotype = fixed_text(pseudotype, 2);
  // This flag later decides whether read_pseudo_nl reads the Q block or fills it with zeros.
  tvanp(is) = matches("US", pseudotype);
  need(readl(c, nlcc(is), word), routine, c);
  std::string name(20, ' '), rest;
  // A formatted read takes columns 1 to 20 as the functional's name and resumes at column 24. A
  // list read would stop at the first blank inside a name of several words.
  need(readf(c, 1, "(a20,t24,a)", name, rest), routine, c);
  dft(is) = fixed_text(name, 20);
  need(readl(c, zp(is), word), routine, c);
  need(readl(c, etotps(is), word), routine, c);
  need(readl(c, ecutwfc(is), ecutrho(is)), routine, c);
  need(readl(c, lmax(is), word), routine, c);
  need(readl(c, mesh(is), word), routine, c);
  // At least one point is required, since every radial column read later takes its length from
  // this number.
  count(routine, c, "number of mesh points", mesh(is), 1, ndmx);
  need(readl(c, ntwfc(is), nbeta(is), word), routine, c);
  capacity(routine, c, "number of wavefunctions", ntwfc(is), nchix);
  capacity(routine, c, "number of projectors", nbeta(is), nbrx);
  std::string line;
  // One line between the counts and the wavefunction table is read and dropped.
  need(next_line(c, line), routine, c);
  for (int nb = 1; nb <= ntwfc(is); ++nb) {
    elsw(nb, is) = "  ";
    need(readl(c, elsw(nb, is), lchiw(nb, is), ocw(nb, is)), routine, c);
    elsw(nb, is) = fixed_text(elsw(nb, is), 2);
  }
}

// Both searches go forward from the section's start, so R has to precede RAB.
void read_pseudo_mesh(int is, line_cursor& c) {
  const char* routine = "read_pseudo_mesh";
  scan_begin(c, "R", false);
  need_unless_end(readl(c, part(&r(1, is), mesh(is))), routine, c);
  scan_end(c);
  scan_begin(c, "RAB", false);
  need_unless_end(readl(c, part(&rab(1, is), mesh(is))), routine, c);
  scan_end(c);
}

// Reads a full column of mesh(is) values. Unlike the mesh and nonlocal readers, it treats the end
// of the file as an error.
void read_values(const char* routine, line_cursor& c, farray<double, 2>& a, int is) {
  need(readl(c, part(&a(1, is), mesh(is))), routine, c);
}

void read_pseudo_nl(int is, line_cursor& c) {
  const char* routine = "read_pseudo_nl";
  std::string word(80, ' ');
  const int m = mesh(is);
  for (int nb = 1; nb <= nbeta(is); ++nb) {
    // Each pass finds the next BETA block, so projectors are numbered by their order in the file;
    // the index written in the block goes to idum and is not used.
    scan_begin(c, "BETA", false);
    int idum = 0;
    need_unless_end(readl(c, idum, lll(nb, is), word), routine, c);
    // Only the first six columns of the line are read, so any text after them is ignored.
    need_unless_end(readf(c, 1, "(i6)", ikk2(nb, is)), routine, c);
    count(routine, c, "projector points", ikk2(nb, is), 0, m);
    need_unless_end(readl(c, part(&betar(1, nb, is), ikk2(nb, is))), routine, c);
    // The file gives values only up to the cutoff. With 800 of 1000 points, points 801 to 1000
    // become zero, which matters because the mixing tools copy and spline the column over the
    // whole mesh.
    for (int i = ikk2(nb, is) + 1; i <= m; ++i) betar(i, nb, is) = 0.0;
    scan_end(c);
  }
  listio::writel(6, "ikk2", ikk2);

  scan_begin(c, "DIJ", false);
  int nd = 0;
  need_unless_end(readl(c, nd, word), routine, c);
  // Elements the file does not list must be zero, so the slot's whole matrix is cleared before the
  // listed ones are stored.
  for (int j = 1; j <= nbrx; ++j)
    for (int i = 1; i <= nbrx; ++i) dion(i, j, is) = 0.0;
  for (int k = 1; k <= nd; ++k) {
    int nb = 0, mb = 0;
    double d = 0.0;
    need_unless_end(readl(c, nb, mb, d), routine, c);
    // This also catches a list cut short by the end of the file: that status passes the check
    // above, nb and mb stay 0, and the entry is refused.
    if (nb < 1 || nb > nbeta(is) || mb < 1 || mb > nbeta(is))
      refuse(routine, c,
             "D entry (" + std::to_string(nb) + "," + std::to_string(mb) + ") beyond the " +
                 std::to_string(nbeta(is)) + " projectors");
    // One listed entry sets both triangles, so D is symmetric whichever order the file uses.
    dion(nb, mb, is) = dion(mb, nb, is) = d;
  }
  scan_end(c);

  // A norm-conserving file has no Q block to search for. The zeros let the slot be mixed with an
  // ultrasoft one, and the early return leaves the section's closing line to read_pseudo.
  if (!tvanp(is)) {
    for (int j = 1; j <= nbrx; ++j)
      for (int i = 1; i <= nbrx; ++i) {
        qqq(i, j, is) = 0.0;
        for (int k = 1; k <= ndmx; ++k) qfunc(k, i, j, is) = 0.0;
      }
    return;
  }
  scan_begin(c, "QIJ", false);
  need_unless_end(readl(c, nqf(is)), routine, c);
  capacity(routine, c, "number of Q coefficients", nqf(is), nqfx);
  // Derived from the header rather than read: lmax = 2 gives 5 values, for total angular momenta 0
  // to 4.
  nqlc(is) = 2 * lmax(is) + 1;
  if (nqlc(is) < 0 || nqlc(is) > lqmax) errore(" read_pseudo_nl", "Wrong  nqlc", nqlc(is));
  if (nqf(is) != 0) {
    scan_begin(c, "RINNER", false);
    // The index and radius pairs are taken by one list read, so they may spread over several
    // lines. idx has its full size beforehand because the items refer to its elements, and the
    // indices read are dropped.
    std::vector<int> idx(nqlc(is) + 1);
    std::vector<io::in_item> items;
    for (int i = 1; i <= nqlc(is); ++i) {
      items.push_back(io::in(idx[i]));
      items.push_back(io::in(rinner(i, is)));
    }
    need_unless_end(read_list(c, items), routine, c);
    scan_end(c);
  }
  // The file holds the pairs with mb >= nb only: for two projectors (1,1), (1,2), (2,2). The Q
  // integral and function are mirrored to the other triangle as they are read.
  for (int nb = 1; nb <= nbeta(is); ++nb)
    for (int mb = nb; mb <= nbeta(is); ++mb) {
      int idum = 0, jdum = 0, l = 0;
      need_unless_end(readl(c, idum, jdum, l, word), routine, c);
      // The angular momentum on the pair's line must equal that of projector mb, which reveals a
      // read that has lost its place among the blocks.
      if (l != lll(mb, is)) errore(routine, "inconsistent angular momentum for Q_ij", 1);
      need_unless_end(readl(c, qqq(nb, mb, is), word), routine, c);
      qqq(mb, nb, is) = qqq(nb, mb, is);
      need_unless_end(readl(c, part(&qfunc(1, nb, mb, is), m)), routine, c);
      for (int i = 1; i <= m; ++i) qfunc(i, mb, nb, is) = qfunc(i, nb, mb, is);
      if (nqf(is) > 0) {
        scan_begin(c, "QFCOEF", false);
        // One read of all coefficients, first index fastest, into the store's wider rows.
        std::vector<double> coef(static_cast<std::size_t>(nqf(is)) * nqlc(is));
        need_unless_end(readl(c, coef), routine, c);
        // k walks the values in file order: with nqf = 8, coef[0] to coef[7] belong to l2 = 1 and
        // coef[8] is the first for l2 = 2.
        std::size_t k = 0;
        for (int l2 = 1; l2 <= nqlc(is); ++l2)
          for (int i = 1; i <= nqf(is); ++i) qfcoef(i, l2, nb, mb, is) = coef[k++];
        scan_end(c);
      }
    }
  scan_end(c);
}

// The functions follow each other without blocks of their own: one label line, then mesh(is)
// values, in the order of the header's table.
void read_pseudo_pswfc(int is, line_cursor& c) {
  const char* routine = "read_pseudo_pswfc";
  std::string word(80, ' ');
  for (int nb = 1; nb <= ntwfc(is); ++nb) {
    need(readl(c, word), routine, c);
    need(readl(c, part(&chi(1, nb, is), mesh(is))), routine, c);
  }
}

}  // namespace

// Fills slot `is` from the file open on unit iunps, which the caller opens and closes.
void read_pseudo(int is, int iunps) {
  if (is < 1 || is > 2) errore("read_pseudo", "Wrong is number", 1);
  listio::writel(6, " Reading pseudopotential file in UPF format...");
  line_cursor c = make_line_cursor(iunps);
  scan_begin(c, "HEADER", true);
  read_pseudo_header(is, c);
  scan_end(c);
  scan_begin(c, "MESH", true);
  read_pseudo_mesh(is, c);
  scan_end(c);
  // The core-charge section is searched for only when the header announces it, because a search
  // that finds no block stops the run.
  if (nlcc(is)) {
    scan_begin(c, "NLCC", true);
    read_values("read_pseudo_nlcc", c, rho_atc, is);
    scan_end(c);
  }
  scan_begin(c, "LOCAL", true);
  read_values("read_pseudo_local", c, vloc0, is);
  scan_end(c);
  scan_begin(c, "NONLOCAL", true);
  read_pseudo_nl(is, c);
  scan_end(c);
  scan_begin(c, "PSWFC", true);
  read_pseudo_pswfc(is, c);
  scan_end(c);
  scan_begin(c, "RHOATOM", true);
  read_values("read_pseudo_rhoatom", c, rho_at, is);
  scan_end(c);
  listio::writel(6, " ...done");
}

}  // namespace sorvane::pseudo_slots
