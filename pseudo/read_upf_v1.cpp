/*
 * Parses a tagged text pseudopotential into one record and its radial grid. read_upf_v1 first
 * scans the whole file for three tags that change how later blocks are read, then takes from the
 * header the pseudo type and the counts that size the arrays. Later blocks are mostly looked up
 * from the start of the file; nested blocks and the GIPAW data are searched forwards. The private
 * readers share one line cursor, and each must consume exactly its block's lines, because scan_end
 * takes whatever line comes next. Failures up to finding the header come back in ierr; later, a
 * failed required read stops the run.
 */
#include "pseudo/read_upf_v1.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_units.hpp"
#include "pseudo/line_cursor.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::read_upf_v1_module {

namespace {

using pseudo_types::pseudo_upf;

// The first word of a line as a free-format text item takes it: it ends at a blank, comma or
// slash; `keep` characters of it are kept.
std::string first_word(std::string_view line, std::size_t keep) {
  // An end tag such as "</PP_MESH>" yields just "<", because the slash ends the word, so it cannot
  // be taken for the begin tag of the same block. A blank line yields an empty word.
  const std::size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  line = line.substr(0, line.find_first_of(" \t\r,/"));
  return std::string(line.substr(0, keep));
}

// Blank lines are passed over by a free-format read of the first word.
int next_first_word(line_cursor& c, std::size_t keep, std::string& word) {
  std::string line;
  for (;;) {
    if (const int ios = next_line(c, line)) return ios;
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      word = first_word(line, keep);
      return 0;
    }
  }
}

// The tag is built with its closing ">", which keeps names that begin alike apart: R is not found
// at "<PP_RAB>", nor GIPAW_CORE_ORBITAL at "<PP_GIPAW_CORE_ORBITALS>". On a match the cursor
// stands just after the tag line, ready for the first data read.
void scan_begin(line_cursor& c, std::string_view name, bool rewind) {
  if (rewind) rewind_cursor(c);
  const std::string tag = "<PP_" + std::string(name) + ">";
  for (;;) {
    std::string word;
    const int ios = next_first_word(c, 75, word);
    if (ios == file_units::ios_end) return;  // the reads that follow report the missing block
    if (ios != 0) errore("scan_begin", "No " + std::string(name) + " block", std::abs(ios));
    if (matches(tag, word)) return;
  }
}

// The line taken is not compared with the end tag. A caller that has read one line too many or too
// few therefore shifts everything searched forwards after it.
void scan_end(line_cursor& c, std::string_view name) {
  std::string line;
  if (next_line(c, line) != 0)
    errore("scan_end", "No " + std::string(name) + " block end statement, possibly corrupted file",
           -1);
}

// Fatal unless the read succeeded.
void need(int ios, const char* routine, const std::string& message, int code) {
  if (ios != 0) errore(routine, message, code);
}

// Runs forwards through the format version, core orbitals, local potentials and valence orbitals
// without ever rewinding, so the blocks must stand in the file in this order. The mesh size must
// already be in the record, since it gives the length of each radial function read here.
void read_pseudo_gipaw(pseudo_upf& upf, line_cursor& c) {
  const int mesh = upf.mesh_size;
  {
    const char* routine = "read_pseudo_gipaw";
    scan_begin(c, "GIPAW_FORMAT_VERSION", false);
    double version = 0.0;
    need(readl(c, version), routine, "Reading pseudo file", 1);
    // The version is read as a real number and only its integer part counts: 0.1 gives format 0.
    upf.gipaw_data_format = static_cast<int>(std::trunc(version));
    scan_end(c, "GIPAW_FORMAT_VERSION");
    if (upf.gipaw_data_format != 0 && upf.gipaw_data_format != 1)
      errore(routine, "UPF/GIPAW in unknown format", 1);
  }
  {
    const char* routine = "read_pseudo_gipaw_core_orbitals";
    scan_begin(c, "GIPAW_CORE_ORBITALS", false);
    int nc = 0;
    need(readl(c, nc), routine, "Reading pseudo file", 1);
    upf.number_of_core_orbitals = nc;
    upf.core_orbital_n.allocate(nc);
    upf.core_orbital_l.allocate(nc);
    upf.core_orbital_label.allocate(nc);
    upf.core_orbital.allocate(mesh, nc);
    for (int i = 1; i <= nc; ++i) {
      scan_begin(c, "GIPAW_CORE_ORBITAL", false);
      std::string w1, w2, label;
      // Between l and the label stand two words that are read only to reach the label.
      need(readl(c, upf.core_orbital_n(i), upf.core_orbital_l(i), w1, w2, label), routine,
           "Reading pseudo file", 1);
      upf.core_orbital_label(i) = fixed_text(label, 2);
      need(readl(c, upf.core_orbital.column(i)), routine, "Reading pseudo file", 1);
      scan_end(c, "GIPAW_CORE_ORBITAL");
    }
    scan_end(c, "GIPAW_CORE_ORBITALS");
  }
  {
    const char* routine = "read_pseudo_gipaw_local";
    scan_begin(c, "GIPAW_LOCAL_DATA", false);
    upf.gipaw_vlocal_ae.allocate(mesh);
    upf.gipaw_vlocal_ps.allocate(mesh);
    scan_begin(c, "GIPAW_VLOCAL_AE", false);
    need(readl(c, upf.gipaw_vlocal_ae.view()), routine, "Reading pseudo file", 1);
    scan_end(c, "GIPAW_VLOCAL_AE");
    scan_begin(c, "GIPAW_VLOCAL_PS", false);
    need(readl(c, upf.gipaw_vlocal_ps.view()), routine, "Reading pseudo file", 1);
    scan_end(c, "GIPAW_VLOCAL_PS");
    scan_end(c, "GIPAW_LOCAL_DATA");
  }
  {
    const char* routine = "read_pseudo_gipaw_orbitals";
    scan_begin(c, "GIPAW_ORBITALS", false);
    int nv = 0;
    need(readl(c, nv), routine, "Reading pseudo file", 1);
    upf.number_of_valence_orbitals = nv;
    upf.valence_orbital_label.allocate(nv);
    upf.valence_orbital_l.allocate(nv);
    upf.valence_orbital_rcut.allocate(nv);
    upf.valence_orbital_rcut_us.allocate(nv);
    upf.gipaw_wfs_ae.allocate(mesh, nv);
    upf.gipaw_wfs_ps.allocate(mesh, nv);
    for (int i = 1; i <= nv; ++i) {
      // Each valence orbital takes two blocks, all-electron then pseudo, and the pairs alternate
      // in the file. The label and l come from the first, the two cut-off radii from the second.
      scan_begin(c, "GIPAW_AE_ORBITAL", false);
      std::string label;
      need(readl(c, label, upf.valence_orbital_l(i)), routine, "Reading pseudo file", 1);
      upf.valence_orbital_label(i) = fixed_text(label, 2);
      need(readl(c, upf.gipaw_wfs_ae.column(i)), routine, "Reading pseudo file", 1);
      scan_end(c, "GIPAW_AE_ORBITAL");
      scan_begin(c, "GIPAW_PS_ORBITAL", false);
      need(readl(c, upf.valence_orbital_rcut(i), upf.valence_orbital_rcut_us(i)), routine,
           "Reading pseudo file", 1);
      need(readl(c, upf.gipaw_wfs_ps.column(i)), routine, "Reading pseudo file", 1);
      scan_end(c, "GIPAW_PS_ORBITAL");
    }
    scan_end(c, "GIPAW_ORBITALS");
  }
}

// The projector and augmentation arrays of a record without projectors: placeholders of one
// element.
void empty_nonlocal(pseudo_upf& upf) {
  upf.nqf = 0;
  upf.nqlc = 0;
  upf.kkbeta = 0;
  upf.cutoff_radius_index.allocate(1);
  upf.lll.allocate(1);
  upf.beta.allocate(upf.mesh_size, 1);
  upf.dij.allocate(1, 1);
  upf.rinner.allocate(1);
  upf.qqq.allocate(1, 1);
  upf.qfunc.allocate(upf.mesh_size, 1);
  upf.qfcoef.allocate(1, 1, 1, 1);
  upf.rcut.allocate(1);
  upf.rcut_us.allocate(1);
  upf.beta_label.allocate(1);
  upf.beta_label(1) = "  ";
}

// Reads the projectors, then the D_ij matrix, then the augmentation functions where the type has
// them. Needs the header's mesh size, projector count, l_max and type flags, and q_with_l from the
// scan of the tags.
void read_pseudo_nl(pseudo_upf& upf, line_cursor& c) {
  const char* routine = "read_pseudo_nl";
  const int mesh = upf.mesh_size;
  const int np = upf.number_of_proj;
  scan_begin(c, "NONLOCAL", true);
  upf.augmentation_epsilon = -1.0;
  if (np == 0) {
    empty_nonlocal(upf);
    scan_end(c, "NONLOCAL");
    return;
  }
  upf.cutoff_radius_index.allocate(np);
  upf.lll.allocate(np);
  upf.beta.allocate(mesh, np);
  upf.dij.allocate(np, np);
  upf.rcut.allocate(np);
  upf.rcut_us.allocate(np);
  upf.beta_label.allocate(np);
  upf.beta_label.fill("  ");
  // Grows to the largest cut-off index of the projectors, so that one radial range covers them
  // all: indices 801, 825 and 813 give 825.
  upf.kkbeta = 0;
  const std::string beta_msg = "Reading pseudo file (BETA)";
  for (int nb = 1; nb <= np; ++nb) {
    scan_begin(c, "BETA", false);
    int idum = 0, k = 0;
    std::string word;
    need(readl(c, idum, upf.lll(nb), word), routine, beta_msg, 1);
    if (upf.lll(nb) < 0)
      errore(routine,
             beta_msg + ": negative angular momentum " + std::to_string(upf.lll(nb)) +
                 " of projector " + std::to_string(nb) + " at " + where(c),
             1);
    need(readl(c, k), routine, beta_msg, 1);
    // Tested before the values are read, because the view below writes k numbers into a column of
    // mesh elements.
    if (k > mesh)
      errore(routine,
             beta_msg + ": cut-off index " + std::to_string(k) + " outside the mesh at " + where(c),
             1);
    upf.cutoff_radius_index(nb) = k;
    upf.kkbeta = std::max(upf.kkbeta, k);
    need(readl(c, fview<double, 1>(&upf.beta(1, nb), k)), routine, beta_msg, 1);
    // Optional: the two radii and the label; without them the block has ended.
    int ios = readl(c, upf.rcut(nb), upf.rcut_us(nb));
    // A positive status means the line did not hold two numbers and is taken as the block's end
    // line. It is already consumed, so scan_end is skipped; otherwise it would swallow the next
    // block's begin line, and the following search would miss that block.
    if (ios > 0) continue;
    if (ios == 0) {
      std::string label;
      ios = readl(c, label);
      if (ios > 0) continue;
      if (ios == 0) upf.beta_label(nb) = fixed_text(label, 2);
    }
    scan_end(c, "BETA");
  }

  const std::string dij_msg = "Reading pseudo file (DIJ)";
  scan_begin(c, "DIJ", false);
  int nd = 0;
  std::string word;
  need(readl(c, nd, word), routine, dij_msg, 2);
  // The file lists nd elements with their indices, one read each. Both (i, j) and (j, i) are set,
  // so one triangle is enough, and a pair given twice keeps its last value.
  for (int n = 1; n <= nd; ++n) {
    int i = 0, j = 0;
    double d = 0.0;
    need(readl(c, i, j, d), routine, dij_msg, 2);
    if (i < 1 || i > np || j < 1 || j > np)
      errore(routine,
             dij_msg + ": projector index outside 1.." + std::to_string(np) + " at " + where(c), 2);
    upf.dij(i, j) = d;
    upf.dij(j, i) = d;
  }
  scan_end(c, "DIJ");

  // Number of pairs with nb <= mb, the size of the packed pair index ijv: 3 projectors give 6
  // pairs.
  const int npair = np * (np + 1) / 2;
  const int lq = 2 * upf.l_max;
  if (upf.is_ultrasoft || upf.is_paw) {
    const std::string qij_msg = "Reading pseudo file (QIJ)";
    scan_begin(c, "QIJ", false);
    need(readl(c, upf.nqf), routine, qij_msg, 3);
    upf.nqlc = 2 * upf.l_max + 1;
    const int nqlc = upf.nqlc;
    // PAW records use the per-l form even without the <PP_QIJ_WITH_L> line. Just one of the arrays
    // qfunc_by_l and qfunc is allocated, according to this choice.
    const bool by_l = upf.q_with_l || upf.is_paw;
    upf.rinner.allocate(nqlc);
    upf.qqq.allocate(np, np);
    if (by_l)
      upf.qfunc_by_l.allocate(mesh, npair, fbounds(0, lq));
    else
      upf.qfunc.allocate(mesh, npair);
    // The first extent is at least 1, so the array exists even when the file has no expansion
    // coefficients (nqf = 0).
    upf.qfcoef.allocate(std::max(upf.nqf, 1), nqlc, np, np);
    if (upf.nqf != 0) {
      scan_begin(c, "RINNER", false);
      std::vector<int> idx(nqlc + 1);
      std::vector<io::in_item> items;
      // The file gives each radius as an index and a value. All pairs go into one read, so they
      // may share lines, and the radii are stored in file order; the index read is not used for
      // placing them.
      for (int i = 1; i <= nqlc; ++i) {
        items.push_back(io::in(idx[i]));
        items.push_back(io::in(upf.rinner(i)));
      }
      need(read_list(c, items), routine, "Reading pseudo file (RINNER)", 4);
      scan_end(c, "RINNER");
    }
    for (int nb = 1; nb <= np; ++nb) {
      for (int mb = nb; mb <= np; ++mb) {
        // Upper triangle packed column by column: (nb, mb) = (2, 3) gives 3 + 2 = 5. The file runs
        // with mb fastest instead, so for three projectors the slots are filled in the order 1, 2,
        // 4, 3, 5, 6.
        const int ijv = mb * (mb - 1) / 2 + nb;
        int i1 = 0, i2 = 0, l = 0;
        need(readl(c, i1, i2, l, word), routine, qij_msg, 3);
        // The l on the pair's line must be that of its second projector, mb. This stops a file
        // whose pairs come in another order, wherever the two orders differ in l.
        if (l != upf.lll(mb)) errore(routine, "inconsistent angular momentum for Q_ij", 1);
        need(readl(c, upf.qqq(nb, mb), word), routine, "Reading pseudo file (qqq)", 5);
        upf.qqq(mb, nb) = upf.qqq(nb, mb);
        if (by_l) {
          const int l1 = upf.lll(nb), l2 = upf.lll(mb);
          // The third index of qfunc_by_l runs from 0 to 2 l_max, so a larger sum l1 + l2 would
          // write past the array.
          if (l1 < 0 || l2 < 0 || l1 + l2 > lq)
            errore(routine, qij_msg + ": angular momenta beyond 2 l_max at " + where(c), 3);
          // One radial function for each ll, in steps of one: l1 = l2 = 1 reads three (0, 1, 2),
          // l1 = 0 with l2 = 1 reads just one (1).
          for (int ll = std::abs(l1 - l2); ll <= l1 + l2; ++ll)
            need(readl(c, fview<double, 1>(&upf.qfunc_by_l(1, ijv, ll), mesh)), routine,
                 "Reading pseudo file (qfunc)", 6);
        } else {
          need(readl(c, upf.qfunc.column(ijv)), routine, "Reading pseudo file (qfunc)", 6);
        }
        if (upf.nqf > 0) {
          scan_begin(c, "QFCOEF", false);
          // The coefficients of one pair are contiguous over the first two indices, so they are
          // read as one flat run: nqf = 8 and nqlc = 3 make 24 numbers. The same run is then
          // copied to the transposed pair.
          const long n = static_cast<long>(upf.nqf) * nqlc;
          fview<double, 1> coef(&upf.qfcoef(1, 1, nb, mb), n);
          need(readl(c, coef), routine, "Reading pseudo file (qfcoef)", 7);
          std::copy(coef.begin(), coef.end(), &upf.qfcoef(1, 1, mb, nb));
          scan_end(c, "QFCOEF");
        }
      }
    }
    scan_end(c, "QIJ");
  } else {
    // Norm-conserving records have no QIJ block to read. The augmentation arrays are still
    // allocated with their usual shapes, and nqf is 1 to agree with the first extent of qfcoef.
    upf.nqf = 1;
    upf.nqlc = 2 * upf.l_max + 1;
    upf.rinner.allocate(upf.nqlc);
    upf.qqq.allocate(np, np);
    upf.qfunc.allocate(mesh, npair);
    upf.qfcoef.allocate(1, upf.nqlc, np, np);
  }
  scan_end(c, "NONLOCAL");
}

// j = l +- 1/2 for every entry, or the block is an older kind without spin-orbit data.
bool is_half_integer_j(double j, int l) {
  // For l = 1 this accepts j = 1.5 and 0.5; the tolerance allows for rounding in the printed
  // value.
  return std::abs(j - l - 0.5) <= 1.0e-7 || std::abs(j - l + 0.5) <= 1.0e-7;
}

// Adds the total angular momenta and the parameters of the logarithmic mesh. The label, l and
// occupation of the wavefunctions and the l of the projectors are read again and replace the
// values from the header and the BETA blocks.
void read_pseudo_addinfo(pseudo_upf& upf, radial_grids::radial_grid_type& grid, line_cursor& c) {
  const char* routine = "read_pseudo_addinfo";
  scan_begin(c, "ADDINFO", true);
  const int nw = upf.number_of_wfc, np = upf.number_of_proj;
  upf.nn.allocate(nw);
  upf.pseudo_energy.allocate(nw);
  upf.jchi.allocate(nw);
  upf.jjj.allocate(np);
  // Leaves the block at the first unfitting j. The entries read so far stay in the record, but
  // has_so is cleared and the mesh parameters further down are not read.
  auto obsolete = [&] {
    infomsg("read_pseudo_upf", "obsolete ADDINFO section ignored");
    upf.has_so = false;
    scan_end(c, "ADDINFO");
  };
  for (int i = 1; i <= nw; ++i) {
    std::string label;
    need(readl(c, label, upf.nn(i), upf.lchi(i), upf.jchi(i), upf.oc(i)), routine,
         "Reading pseudo file", 1);
    upf.chi_label(i) = fixed_text(label, 2);
    if (!is_half_integer_j(upf.jchi(i), upf.lchi(i))) return obsolete();
  }
  for (int nb = 1; nb <= np; ++nb) {
    need(readl(c, upf.lll(nb), upf.jjj(nb)), routine, "Reading pseudo file", 1);
    if (!is_half_integer_j(upf.jjj(nb), upf.lll(nb))) return obsolete();
  }
  if (const int ios = readl(c, upf.xmin, upf.rmax, upf.zmesh, upf.dx)) io_fatal(routine, c, ios);
  grid.mesh = upf.mesh_size;
  grid.xmin = upf.xmin;
  grid.zmesh = upf.zmesh;
  grid.dx = upf.dx;
  scan_end(c, "ADDINFO");
}

// Cut-off radii of the projectors from the information block, for files whose BETA blocks
// have none.
void read_info_rcut(pseudo_upf& upf, line_cursor& c) {
  scan_begin(c, "INFO", true);
  std::string line;
  for (;;) {
    // With no "Rcut" line in the rest of the file the radii and labels stay as they were, and this
    // is no error.
    if (next_line(c, line) != 0) return;
    if (fixed_text(line, 80).find("Rcut") != std::string::npos) break;
  }
  for (int nb = 1; nb <= upf.number_of_proj; ++nb) {
    std::string label;
    int i1 = 0, i2 = 0;
    double x = 0.0, rcut = 0.0, rcut_us = 0.0, y = 0.0;
    // One fixed-column row per projector. The first row that does not fit ends the table quietly,
    // and the remaining projectors keep their values.
    if (readf(c, 1, "(a2,2i3,f6.2,3f19.11)", label, i1, i2, x, rcut, rcut_us, y) != 0) break;
    upf.beta_label(nb) = fixed_text(label, 2);
    upf.rcut(nb) = rcut;
    upf.rcut_us(nb) = rcut_us;
  }
  scan_end(c, "INFO");
}

}  // namespace

void scan_begin(int unit, std::string_view name, bool rewind) {
  // The cursor lasts for this call alone; the position reached has to be carried by the unit.
  line_cursor c = make_line_cursor(unit);
  scan_begin(c, name, rewind);
}

void scan_end(int unit, std::string_view name) {
  line_cursor c = make_line_cursor(unit);
  scan_end(c, name);
}

void read_pseudo_gipaw(pseudo_upf& upf, int unit) {
  line_cursor c = make_line_cursor(unit);
  read_pseudo_gipaw(upf, c);
}

void read_upf_v1(int unit, pseudo_upf& upf, radial_grids::radial_grid_type& grid, int& ierr) {
  upf.grid = &grid;
  // Set before anything is read, so that each early return below reports that this is no version-1
  // file.
  ierr = 1;
  upf.q_with_l = upf.has_so = upf.has_gipaw = false;
  line_cursor c = make_line_cursor(unit);

  // Pre-scan for the blocks that change how the others are read.
  std::string word;
  // The whole file is scanned because these tags may stand after the blocks they affect; has_so
  // and q_with_l decide how the record is filled later.
  for (;;) {
    const int ios = next_first_word(c, 80, word);
    if (ios == file_units::ios_end) break;
    if (ios != 0) return;
    if (matches("<PP_ADDINFO>", word)) upf.has_so = true;
    if (matches("<PP_GIPAW_RECONSTRUCTION_DATA>", word)) upf.has_gipaw = true;
    if (matches("<PP_QIJ_WITH_L>", word)) upf.q_with_l = true;
  }

  rewind_cursor(c);
  // scan_begin is not used here: it stops the run on a read error and does not tell its caller
  // that the tag was absent, whereas the caller needs ierr to try another format.
  for (;;) {
    const int ios = next_first_word(c, 80, word);
    if (ios == file_units::ios_end) break;
    if (ios != 0) return;
    if (matches("<PP_HEADER>", word)) {
      ierr = 0;
      break;
    }
  }
  upf.generated = fixed_text("Generated by new atomic code, or converted to UPF format", 80);
  if (ierr != 0) return;

  {
    const char* routine = "read_pseudo_header";
    // Fatal reads have their own message; the others name the file and the line.
    auto fatal = [&](int ios) { need(ios, routine, "Reading pseudo file", 1); };
    auto unchecked = [&](int ios) {
      if (ios != 0) io_fatal(routine, c, ios);
    };
    std::string text, dummy, line;
    // In the header reads, dummy takes the first word of the description that follows the values
    // on a line.
    fatal(readl(c, text, dummy));
    upf.version = fixed_text(text, 11);
    fatal(readl(c, text, dummy));
    upf.element = fixed_text(text, 2);
    // Read as a whole line, since a free-format word would end at the slash and turn "1/r" into
    // "1". On a blank line lead equals the line's length and the type comes out blank, which ends
    // in the error below.
    fatal(next_line(c, line));
    const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
    upf.pseudo_type = fixed_text(fixed_text(line.substr(lead), 80), 20);
    const std::string& type = upf.pseudo_type;
    if (matches("US", type)) {
      upf.is_ultrasoft = true;
      upf.is_coulomb = upf.is_paw = false;
    } else if (matches("PAW", type)) {
      // PAW counts as ultrasoft too, so tests of is_ultrasoft alone include it.
      upf.is_ultrasoft = upf.is_paw = true;
      upf.is_coulomb = false;
    } else if (matches("NC", type)) {
      upf.is_ultrasoft = upf.is_coulomb = upf.is_paw = false;
    } else if (matches("1/r", type)) {
      upf.is_coulomb = true;
      upf.is_ultrasoft = upf.is_paw = false;
    } else {
      errore(routine, "unknown pseudo type", 1);
    }
    fatal(readl(c, upf.core_correction, dummy));
    fatal(next_line(c, line));
    // Taken by columns because the name may consist of several words: the first 20 characters are
    // the functional, the rest of the line is dropped.
    upf.functional = fixed_text(fixed_text(line, 20), 25);
    unchecked(readl(c, upf.z_valence, dummy));
    unchecked(readl(c, upf.total_psenergy, dummy));
    unchecked(readl(c, upf.wfc_cutoff, upf.rho_cutoff));
    unchecked(readl(c, upf.l_max, dummy));
    fatal(readl(c, upf.mesh_size, dummy));
    grid.mesh = upf.mesh_size;
    // The grid must have its arrays before the mesh block is read, because the record takes over r
    // and rab from it.
    radial_grids::allocate_radial_grid(grid, upf.mesh_size);
    fatal(readl(c, upf.number_of_wfc, upf.number_of_proj, dummy));
    fatal(next_line(c, line));
    const int nw = upf.number_of_wfc;
    upf.chi_label.allocate(nw);
    upf.lchi.allocate(nw);
    upf.oc.allocate(nw);
    for (int i = 1; i <= nw; ++i) {
      unchecked(readl(c, text, upf.lchi(i), upf.oc(i)));
      upf.chi_label(i) = fixed_text(text, 2);
    }
  }
  scan_end(c, "HEADER");

  const int mesh = upf.mesh_size;
  {
    const char* routine = "read_pseudo_mesh";
    const std::string el(trim_trailing(upf.element));
    scan_begin(c, "MESH", true);
    // These assignments share the grid's storage, so what is read into upf.r and upf.rab also
    // lands in the grid, and the loop below can work from grid.r.
    upf.r = grid.r;
    upf.rab = grid.rab;
    upf.r.fill(0.0);
    upf.rab.fill(0.0);
    scan_begin(c, "R", false);
    need(readl(c, upf.r.view()), routine, "Reading pseudo file (R) for " + el, 1);
    scan_end(c, "R");
    scan_begin(c, "RAB", false);
    need(readl(c, upf.rab.view()), routine, "Reading pseudo file (RAB) for " + el, 2);
    scan_end(c, "RAB");
    scan_end(c, "MESH");
    // The grid's derived arrays follow the radii, as for every other grid.
    for (int i = 1; i <= mesh; ++i) {
      const double r = grid.r(i);
      grid.r2(i) = r * r;
      grid.sqr(i) = std::sqrt(r);
      grid.inv_r(i) = 1.0 / r;
      grid.inv_r2(i) = 1.0 / (r * r);
      grid.inv_r3(i) = 1.0 / (r * r * r);
    }
  }

  // Allocated for every type, but filled from the file only with a core correction.
  upf.core_charge.allocate(mesh);
  if (upf.core_correction) {
    scan_begin(c, "NLCC", true);
    need(readl(c, upf.core_charge.view()), "read_pseudo_nlcc", "Reading pseudo file", 1);
    scan_end(c, "NLCC");
  }

  if (!matches("1/r", upf.pseudo_type)) {
    scan_begin(c, "LOCAL", true);
    upf.vloc.allocate(mesh);
    need(readl(c, upf.vloc.view()), "read_pseudo_local", "Reading pseudo file", 1);
    scan_end(c, "LOCAL");
    read_pseudo_nl(upf, c);
  } else {
    // A pure 1/r potential has neither a LOCAL nor a NONLOCAL block read: vloc is not allocated
    // here, and the projector arrays become placeholders.
    upf.augmentation_epsilon = -1.0;
    empty_nonlocal(upf);
  }

  {
    const char* routine = "read_pseudo_pswfc";
    scan_begin(c, "PSWFC", true);
    const int nw = upf.number_of_wfc;
    // At least one column, so the array exists even without wavefunctions.
    upf.chi.allocate(mesh, std::max(nw, 1));
    for (int i = 1; i <= nw; ++i) {
      std::string label;
      // Read to step over the line; the label kept is the one from the header.
      need(readl(c, label), routine, "Reading pseudo file", 1);
      need(readl(c, upf.chi.column(i)), routine, "Reading pseudo file", 1);
    }
    scan_end(c, "PSWFC");
  }

  scan_begin(c, "RHOATOM", true);
  upf.rho_atom.allocate(mesh);
  need(readl(c, upf.rho_atom.view()), "read_pseudo_rhoatom", "Reading pseudo file", 1);
  scan_end(c, "RHOATOM");

  // Comes after the header, mesh and projector blocks because it overwrites some of their values.
  if (upf.has_so) read_pseudo_addinfo(upf, grid, c);

  if (upf.has_gipaw) {
    // Searched from the current position, so this block must follow RHOATOM, and ADDINFO too when
    // there is one.
    scan_begin(c, "GIPAW_RECONSTRUCTION_DATA", false);
    read_pseudo_gipaw(upf, c);
    scan_end(c, "GIPAW_RECONSTRUCTION_DATA");
  }

  // The first projector stands for all: if its radius is practically zero, the radii of every
  // projector are looked up in the information block.
  if (upf.number_of_proj > 0 && upf.rcut_us(1) < 1.0e-9) read_info_rcut(upf, c);
  ierr = 0;
}

}  // namespace sorvane::read_upf_v1_module
