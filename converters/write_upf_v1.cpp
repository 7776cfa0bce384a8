/*
 * Writes the global record `upf_v1_data` as a text file of tagged sections, version 1 of the UPF
 * format. write_upf_v1_file opens the file, has write_upf_v1 call the section writers in their
 * fixed order, and closes it. The section writers change nothing in the record and send each line
 * through `put`, so the first failed write ends the run. The record must be complete beforehand,
 * because its counts and flags decide how many values are taken from the arrays and which optional
 * sections appear.
 */
#include "converters/write_upf_v1.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::write_upf_v1 {

namespace {

// The line "<routine>: <message>" on standard output, then the end of the run (no error frame;
// status 1, as a conversion that failed). The lines already written stay in the file.
[[noreturn]] void stop(std::string_view routine, std::string_view message) {
  const std::string line = std::string(routine) + ": " + std::string(message);
  edit::writef(6, "(a)", line);
  plain_stop(std::string(routine), std::string(message));
}

// One formatted write; a failure stops the run naming the section.
template <class... A>
void put(std::string_view section, int unit, std::string_view format, const A&... args) {
  if (edit::writef(unit, format, args...) != 0) stop(section, "error writing pseudopotential file");
}

// A view of n values in a row starting at p, without a copy, so the array must outlive the write.
// With n = 0 the pointer is dropped. Callers that take the address of an element must still guard
// it themselves, since that address is formed before this function is entered.
fview<double, 1> part(double* p, long n) { return fview<double, 1>(n > 0 ? p : nullptr, n); }

// In this table and the three below the position is the functional's code, so new names may only
// be added at the end. The codes 1, 4, 3, 4 give SLA, PW, PBX, PBC.
const std::array<const char*, 9> exch = {"NOX", "SLA",  "SL1",  "RXC", "OEP",
                                         "HF",  "PB0X", "B3LP", "KZK"};
const std::array<const char*, 12> corr = {"NOC", "PZ",  "VWN", "LYP", "PW",   "WIG",
                                          "HL",  "OBZ", "OBW", "GL",  "B3LP", "KZK"};
const std::array<const char*, 20> gradx = {"NOGX", "B88",  "GGX",  "PBX", "RPB",  "HCTH", "OPTX",
                                           "TPSS", "PB0X", "B3LP", "PSX", "WCX",  "HSE",  "RW86",
                                           "PBE",  "META", "C09X", "SOX", "M6LX", "Q2DX"};
const std::array<const char*, 13> gradc = {"NOGC", "P86", "GGC", "BLYP", "PBC",  "HCTH", "TPSS",
                                           "B3LP", "PSC", "PBE", "META", "M6LC", "Q2DC"};

template <std::size_t N>
std::string entry(const std::array<const char*, N>& table, int i) {
  // A code outside the table gives an empty text, which the caller pads to blanks, and not an
  // error.
  return i >= 0 && static_cast<std::size_t>(i) < N ? table[i] : "";
}

}  // namespace

void dftname(int iexch, int icorr, int igcx, int igcc, std::string& longname,
             std::string& shortname) {
  // Each name is padded to 4 characters and set in a field of 5, so it follows one blank and the
  // whole is 20 wide. This fits before column 24, where the header continues.
  longname =
      edit::sformat("(4a5)", fixed_text(entry(exch, iexch), 4), fixed_text(entry(corr, icorr), 4),
                    fixed_text(entry(gradx, igcx), 4), fixed_text(entry(gradc, igcc), 4));
  shortname = "";
  // Short names exist only for exchange code 1; with any other the result is four blanks.
  if (iexch == 1) {
    if (igcx == 0 && igcc == 0) {
      // Without gradient corrections the correlation names the functional: code 1 gives "PZ".
      shortname = entry(corr, icorr);
    } else {
      struct row {
        int c, x, g;
        const char* name;
      };
      // The columns are correlation, gradient exchange and gradient correlation, so 4, 3, 4 is
      // "PBE". No combination occurs twice, hence the order of the rows does not matter; one that
      // is not listed leaves the name blank.
      static constexpr row rows[] = {{3, 1, 3, "BLYP"}, {1, 1, 0, "B88"}, {1, 1, 1, "BP"},
                                     {4, 2, 2, "PW91"}, {4, 3, 4, "PBE"}, {4, 4, 5, "TPSS"},
                                     {4, 10, 8, "PBES"}};
      for (const row& r : rows)
        if (r.c == icorr && r.x == igcx && r.g == igcc) shortname = r.name;
    }
  }
  shortname = fixed_text(shortname, 4);
}

void write_pseudo_comment(int u) {
  const char* s = "write_pseudo_comment";
  const upf_v1_fields& d = upf_v1_data;
  // The width equals the length of the tag, here and for the other tags. A smaller one would cut
  // the tag, as an "a" field keeps only the leftmost characters.
  put(s, u, "(a9)", "<PP_INFO>");
  put(s, u, "(a)", fixed_text(d.generated, 80));
  put(s, u, "(a)", fixed_text(d.date_author, 80));
  put(s, u, "(a)", fixed_text(d.comment, 80));
  // Any other value of `rel` writes no line at all, so the number of lines in this section varies.
  if (d.rel == 2)
    put(s, u, "(i5,t14,a)", d.rel, "The Pseudo was generated with a Full-Relativistic Calculation");
  else if (d.rel == 1)
    put(s, u, "(i5,t14,a)", d.rel,
        "The Pseudo was generated with a Scalar-Relativistic Calculation");
  else if (d.rel == 0)
    put(s, u, "(i5,t14,a)", d.rel, "The Pseudo was generated with a Non-Relativistic Calculation");
  if (d.rcloc > 0.0) put(s, u, "(1pe19.11,t24,a)", d.rcloc, "Local Potential cutoff radius");
  if (d.nwfs > 0) {
    // The widths match those of the rows below (2, 3, 3, 6 and three times 19), which keeps the
    // headings above their columns.
    put(s, u, "(a2,2a3,a6,3a19)", "nl", " pn", "l", "occ", "Rcut", "Rcut US", "E pseu");
    for (int nb = 1; nb <= d.nwfs; ++nb)
      put(s, u, "(a2,2i3,f6.2,3f19.11)", fixed_text(d.els(nb), 2), d.nns(nb), d.lchi(nb), d.oc(nb),
          d.rcut(nb), d.rcutus(nb), d.epseu(nb));
  }
  put(s, u, "(a10)", "</PP_INFO>");
}

void write_pseudo_header(int u) {
  const char* s = "write_pseudo_header";
  const upf_v1_fields& d = upf_v1_data;
  put(s, u, "(//a11)", "<PP_HEADER>");
  put(s, u, "(t3,i2,t24,a)", d.nv, "Version Number");
  put(s, u, "(t3,a,t24,a)", fixed_text(d.psd, 2), "Element");
  // Cut or padded to 2 characters, the same form write_pseudo_nl compares. An unknown type ends
  // the run here, after the info section and the first header lines have been written.
  const std::string type = fixed_text(d.pseudotype, 2);
  if (type == "NC")
    put(s, u, "(a5,t24,a)", "NC", "Norm - Conserving pseudopotential");
  else if (type == "US")
    put(s, u, "(a5,t24,a)", "US", "Ultrasoft pseudopotential");
  else
    stop(s, "unknown PP type " + type);
  put(s, u, "(l5,t24,a)", d.nlcc, "Nonlinear Core Correction");
  std::string longname, shortname;
  dftname(d.iexch, d.icorr, d.igcx, d.igcc, longname, shortname);
  put(s, u, "(a,t24,a4,a)", longname, shortname, " Exchange-Correlation functional");
  put(s, u, "(f17.11,t24,a)", d.zp, "Z valence");
  put(s, u, "(f17.11,t24,a)", d.etotps, "Total energy");
  put(s, u, "(2f11.5,t24,a)", d.ecutwfc, d.ecutrho, "Suggested cutoff for wfc and rho");
  put(s, u, "(i5,t24,a)", d.lmax, "Max angular momentum component");
  put(s, u, "(i5,t24,a)", d.mesh, "Number of points in mesh");
  put(s, u, "(2i5,t24,a)", d.ntwfc, d.nbeta, "Number of Wavefunctions, Number of Projectors");
  put(s, u, "(a,t24,a2,a3,a6)", " Wavefunctions", "nl", "l", "occ");
  for (int nb = 1; nb <= d.ntwfc; ++nb)
    put(s, u, "(t24,a2,i3,f6.2)", fixed_text(d.elsw(nb), 2), d.lchiw(nb), d.ocw(nb));
  put(s, u, "(a12)", "</PP_HEADER>");
}

void write_pseudo_mesh(int u) {
  const char* s = "write_pseudo_mesh";
  upf_v1_fields& d = upf_v1_data;
  put(s, u, "(//a9)", "<PP_MESH>");
  put(s, u, "(t3,a6)", "<PP_R>");
  // Four values per line, the format being reused until the view is used up: 10 mesh points take
  // lines of 4, 4 and 2.
  put(s, u, "(1p4e19.11)", part(d.r.data(), d.mesh));
  put(s, u, "(t3,a7)", "</PP_R>");
  put(s, u, "(t3,a8)", "<PP_RAB>");
  put(s, u, "(1p4e19.11)", part(d.rab.data(), d.mesh));
  put(s, u, "(t3,a9)", "</PP_RAB>");
  put(s, u, "(a10)", "</PP_MESH>");
}

void write_pseudo_nlcc(int u) {
  const char* s = "write_pseudo_nlcc";
  upf_v1_fields& d = upf_v1_data;
  put(s, u, "(//a9)", "<PP_NLCC>");
  put(s, u, "(1p4e19.11)", part(d.rho_atc.data(), d.mesh));
  put(s, u, "(a10)", "</PP_NLCC>");
}

void write_pseudo_local(int u) {
  const char* s = "write_pseudo_local";
  upf_v1_fields& d = upf_v1_data;
  put(s, u, "(//a10)", "<PP_LOCAL>");
  put(s, u, "(1p4e19.11)", part(d.vloc0.data(), d.mesh));
  put(s, u, "(a11)", "</PP_LOCAL>");
}

void write_pseudo_nl(int u) {
  const char* s = "write_pseudo_nl";
  upf_v1_fields& d = upf_v1_data;
  put(s, u, "(//a13)", "<PP_NONLOCAL>");
  for (int nb = 1; nb <= d.nbeta; ++nb) {
    put(s, u, "(t3,a9)", "<PP_BETA>");
    put(s, u, "(2i5,t24,a)", nb, d.lll(nb), "Beta    L");
    put(s, u, "(i6)", d.ikk2(nb));
    // Each projector has its own number of points, written just before its values so that a reader
    // knows how many follow. The guard avoids forming the address of an element when there are
    // none.
    put(s, u, "(1p4e19.11)", part(d.ikk2(nb) > 0 ? &d.betar(1, nb) : nullptr, d.ikk2(nb)));
    put(s, u, "(t3,a10)", "</PP_BETA>");
  }
  put(s, u, "(t3,a8)", "<PP_DIJ>");
  // Entries of magnitude 1e-12 or less are left out; the lower triangle is never written.
  auto nonzero = [&](int nb, int mb) { return std::abs(d.dion(nb, mb)) > 1.0e-12; };
  // The count stands before the entries in the file, so the pairs are passed twice. Both passes
  // must use the same test and the same bounds, or the count would not fit the lines below it.
  // With 2 projectors and only diagonal entries it is 2.
  int nd = 0;
  for (int nb = 1; nb <= d.nbeta; ++nb)
    for (int mb = nb; mb <= d.nbeta; ++mb)
      if (nonzero(nb, mb)) ++nd;
  put(s, u, "(1p,i5,t24,a)", nd, "Number of nonzero Dij");
  for (int nb = 1; nb <= d.nbeta; ++nb)
    for (int mb = nb; mb <= d.nbeta; ++mb)
      if (nonzero(nb, mb)) put(s, u, "(1p,2i5,e19.11)", nb, mb, d.dion(nb, mb));
  put(s, u, "(t3,a9)", "</PP_DIJ>");
  if (fixed_text(d.pseudotype, 2) == "US") {
    put(s, u, "(t3,a8)", "<PP_QIJ>");
    put(s, u, "(i5,a)", d.nqf,
        "     nqf. If not zero, Qij's inside rinner are computed using qfcoef's");
    if (d.nqf > 0) {
      put(s, u, "(t5,a11)", "<PP_RINNER>");
      for (int i = 1; i <= d.nqlc; ++i) put(s, u, "(i5,1pe19.11)", i, d.rinner(i));
      put(s, u, "(t5,a12)", "</PP_RINNER>");
    }
    // Widened before the multiplication, so the product is not formed in int. With nqf = 8 and
    // nqlc = 3 each pair has 24 coefficients, on 6 lines.
    const long ncoef = static_cast<long>(d.nqf) * d.nqlc;
    for (int nb = 1; nb <= d.nbeta; ++nb)
      for (int mb = nb; mb <= d.nbeta; ++mb) {
        // The l written is that of the second projector of the pair, as the label says.
        put(s, u, "(3i5,t24,a)", nb, mb, d.lll(mb), "i  j  (l(j))");
        put(s, u, "(1pe19.11,t24,a)", d.qqq(nb, mb), "Q_int");
        put(s, u, "(1p4e19.11)", part(d.mesh > 0 ? &d.qfunc(1, nb, mb) : nullptr, d.mesh));
        if (d.nqf > 0) {
          put(s, u, "(t5,a11)", "<PP_QFCOEF>");
          put(s, u, "(1p4e19.11)", part(ncoef > 0 ? &d.qfcoef(1, 1, nb, mb) : nullptr, ncoef));
          put(s, u, "(t5,a12)", "</PP_QFCOEF>");
        }
      }
    put(s, u, "(t3,a9)", "</PP_QIJ>");
  }
  put(s, u, "(a14)", "</PP_NONLOCAL>");
}

void write_pseudo_pswfc(int u) {
  const char* s = "write_pseudo_pswfc";
  upf_v1_fields& d = upf_v1_data;
  put(s, u, "(//a10)", "<PP_PSWFC>");
  for (int nb = 1; nb <= d.ntwfc; ++nb) {
    put(s, u, "(a2,i5,f6.2,t24,a)", fixed_text(d.elsw(nb), 2), d.lchiw(nb), d.ocw(nb),
        "Wavefunction");
    put(s, u, "(1p4e19.11)", part(d.mesh > 0 ? &d.chi(1, nb) : nullptr, d.mesh));
  }
  put(s, u, "(a11)", "</PP_PSWFC>");
}

void write_pseudo_rhoatom(int u) {
  const char* s = "write_pseudo_rhoatom";
  upf_v1_fields& d = upf_v1_data;
  put(s, u, "(//a12)", "<PP_RHOATOM>");
  put(s, u, "(1p4e19.11)", part(d.rho_at.data(), d.mesh));
  put(s, u, "(a13)", "</PP_RHOATOM>");
}

void write_upf_v1(int unit) {
  write_pseudo_comment(unit);
  write_pseudo_header(unit);
  write_pseudo_mesh(unit);
  // The section appears under the same flag that the header prints, so a reader can tell from the
  // header whether to expect it.
  if (upf_v1_data.nlcc) write_pseudo_nlcc(unit);
  write_pseudo_local(unit);
  write_pseudo_nl(unit);
  write_pseudo_pswfc(unit);
  write_pseudo_rhoatom(unit);
  edit::writef(6, "(a)", "*** PLEASE TEST BEFORE USING!!! ***");
  edit::writef(6, "(a)", "review the content of the PP_INFO fields");
}

void write_upf_v1_file(const std::string& filename, int unit) {
  file_units::open_spec spec;
  spec.file = filename;
  spec.status = "unknown";
  spec.form = "formatted";
  // A failed open goes through errore with the reason of the units layer, while write failures
  // only name the section.
  if (const int ios = file_units::open(unit, spec))
    errore("write_upf_v1_file", "cannot open " + filename + ": " + file_units::iostat_message(ios),
           1);
  write_upf_v1(unit);
  // Closing is checked as well, since buffered output may fail only when it is finally written
  // out.
  if (file_units::close(unit) != 0) stop("write_upf_v1_file", "error writing pseudopotential file");
}

}  // namespace sorvane::write_upf_v1
