// The Vanderbilt conversion and the main of potconvg and potconvh.
#include <algorithm>
#include <string>
#include <string_view>

#include "converters/vanderbilt_readers.hpp"
#include "converters/write_upf_v1.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

namespace sorvane {

namespace {

// Converts Vanderbilt pseudopotentials, formatted or unformatted, into the unified record and
// writes it beside the input. run_vanderbilt_converter opens the file, picks the reader that
// matches its form, and calls convert_uspp once the file is closed. Data passes between these
// steps through the global vanderbilt_data and upf_v1_data. convert_uspp frees the source arrays
// as soon as it has used them, so every conversion needs a fresh read.
constexpr double fpi = 12.566370614359172;
// Size of the input name buffer and upper limit of the output name. With the four characters of
// ".UPF" added, an input name may have at most 252.
constexpr std::size_t name_length = 256;

template <class T, int R>
void release(farray<T, R>& a) {
  a.deallocate();
}

}  // namespace

// Works through the record in blocks, each ending with the release of its source arrays. A new use
// of a source array must therefore go before its release.
void convert_uspp() {
  using write_upf_v1::upf_v1_data;
  auto& v = vanderbilt_data;
  auto& d = upf_v1_data;

  d.generated = fixed_text(edit::sformat("(\"Generated using Vanderbilt code, version \",3i3)",
                                         v.vdb_version[0], v.vdb_version[1], v.vdb_version[2]),
                           80);
  d.date_author = fixed_text(edit::sformat("(\"Author: unknown    Generation date:\",3i5)",
                                           v.vdb_date[0], v.vdb_date[1], v.vdb_date[2]),
                             80);
  d.comment = fixed_text("Automatically converted from original format", 80);
  // The relativity codes are numbered differently on the two sides: 1 becomes 2 and 2 becomes 1.
  // Any other value leaves d.rel as it was.
  if (v.rel_flag == 0)
    d.rel = 0;
  else if (v.rel_flag == 1)
    d.rel = 2;
  else if (v.rel_flag == 2)
    d.rel = 1;
  d.rcloc = v.local_radius;

  // The generation table. Every state takes the kind record's inner radius as its cutoff and its
  // channel's radius as the ultrasoft one (the reader has checked l and the channel).
  const int nwfs = v.nstates;
  d.nwfs = nwfs;
  d.els.allocate(nwfs);
  d.oc.allocate(nwfs);
  d.epseu.allocate(nwfs);
  d.lchi.allocate(nwfs);
  d.nns.allocate(nwfs);
  d.rcut.allocate(nwfs);
  d.rcutus.allocate(nwfs);
  for (int i = 1; i <= nwfs; ++i) {
    // The state is packed as three digits: 321 gives n = 321 / 100 = 3 and l = 32 % 10 = 2, hence
    // the label "3D". The last digit is not used.
    d.nns(i) = v.nnlzps(i) / 100;
    d.lchi(i) = (v.nnlzps(i) / 10) % 10;
    d.oc(i) = v.wwnlps(i);
    d.rcut(i) = v.rinner_first;
    // Channel radii are counted from 1, so l = 0 takes rc(1).
    d.rcutus(i) = v.rc(d.lchi(i) + 1);
    d.els(i) = edit::sformat("(i1,a1)", d.nns(i), std::string(1, "SPDF"[d.lchi(i)]));
    d.epseu(i) = v.eeps(i);
  }
  release(v.nnlzps);
  release(v.wwnlps);
  release(v.eeps);
  release(v.rc);

  // Padding to 20 characters first guarantees two characters even for a very short title.
  d.psd = fixed_text(v.title, 20).substr(0, 2);
  d.pseudotype = v.pseudo_kind < 3 ? "NC" : "US";
  d.lmax = v.nchannels - 1;
  d.zp = v.zval;
  d.etotps = v.etot;
  d.ecutwfc = d.ecutrho = 0.0;
  d.mesh = v.mesh_;
  d.nlcc = v.core_flag > 0;
  d.nbeta = v.nbeta_;

  if (v.nstates != v.nwave) listio::writel(6, "WARNING: verify info on atomic wavefunctions");
  // Wavefunctions beyond the states have no label, angular momentum or occupation in the file.
  d.ntwfc = v.nwave;
  d.elsw.allocate(d.ntwfc);
  d.ocw.allocate(d.ntwfc);
  d.lchiw.allocate(d.ntwfc);
  d.elsw.fill("  ");
  // Bounded by both counts. With two states and three wavefunctions the third keeps its blank
  // label; with three states and two wavefunctions the third state appears only in the generation
  // table.
  for (int i = 1; i <= std::min(v.nstates, v.nwave); ++i) {
    d.elsw(i) = d.els(i);
    d.ocw(i) = d.oc(i);
    d.lchiw(i) = d.lchi(i);
  }

  listio::writel(6, "I got this exfact", v.exfact);
  struct xc_row {
    double code[2];
    int iexch, icorr, igcx, igcc;
  };
  // Each row lists the two codes that select it, repeated where there is just one: -5 and 3 both
  // give 1, 1, 1, 1. The exact comparison of doubles works because the codes are small whole
  // numbers.
  static constexpr xc_row xc_table[] = {{{0.0, 0.0}, 1, 1, 0, 0},  {{1.0, 1.0}, 1, 3, 1, 3},
                                        {{2.0, 2.0}, 1, 1, 1, 0},  {{-5.0, 3.0}, 1, 1, 1, 1},
                                        {{-6.0, 4.0}, 1, 4, 2, 2}, {{5.0, 5.0}, 1, 4, 3, 4},
                                        {{6.0, 6.0}, 1, 4, 10, 8}};
  const xc_row* xc = nullptr;
  for (const xc_row& row : xc_table)
    if (v.exfact == row.code[0] || v.exfact == row.code[1]) {
      xc = &row;
      break;
    }
  // Must stay ahead of the uses of xc below, which would otherwise go through a null pointer.
  if (xc == nullptr) {
    edit::writef(6, "(\"convert: wrong xc in pseudopotential \",f12.6)", v.exfact);
    plain_stop("convert_uspp", "wrong xc in pseudopotential");
  }
  d.iexch = xc->iexch;
  d.icorr = xc->icorr;
  d.igcx = xc->igcx;
  d.igcc = xc->igcc;
  if (v.exfact == 6.0) listio::writel(6, "I got the PBEsol correctly");

  const int mesh = d.mesh;
  d.r = v.r_;
  d.rab = v.rab_;
  release(v.r_);
  release(v.rab_);
  // The file holds 4 pi r^2 times the core charge, and r times the local potential.
  d.rho_atc.allocate(mesh);
  // The first point is set by hand and the loop starts at 2, so a mesh beginning at r = 0 causes
  // no division by zero. At r = 2, a file value of 50.27 becomes 50.27 / 12.566 / 4, about 1.
  d.rho_atc(1) = 0.0;
  for (int i = 2; i <= mesh; ++i) d.rho_atc(i) = (v.rho_atc_(i) / fpi) / (d.r(i) * d.r(i));
  release(v.rho_atc_);
  d.vloc0.allocate(mesh);
  for (int i = 2; i <= mesh; ++i) d.vloc0(i) = v.vloc_(i) / d.r(i);
  // The first value repeats the second instead of dividing by r(1). This relies on a mesh of at
  // least two points and has to follow the loop.
  d.vloc0(1) = d.vloc0(2);
  release(v.vloc_);

  const int nb = d.nbeta, bm = v.beta_mesh;
  d.ikk2.allocate(nb);
  d.ikk2.fill(bm);
  d.lll = v.lll_;
  d.betar = v.beta;
  d.dion = v.ddd0;
  d.qqq = v.qqq_;
  release(v.lll_);
  release(v.beta);
  release(v.ddd0);
  release(v.qqq_);
  // Q functions are given on the projectors' points and vanish beyond them.
  d.qfunc.allocate(mesh, nb, nb);
  // Copies only the first bm points of each pair, which relies on bm not exceeding the mesh.
  for (int jv = 1; jv <= nb; ++jv)
    for (int iv = 1; iv <= nb; ++iv)
      for (int i = 1; i <= bm; ++i) d.qfunc(i, iv, jv) = v.qfunc_(i, iv, jv);
  release(v.qfunc_);
  d.nqf = v.nqf_;
  d.nqlc = v.nqlc_;
  d.rinner = v.rinner_;
  d.qfcoef = v.qfcoef_;
  release(v.rinner_);
  release(v.qfcoef_);
  d.rho_at = v.rho_at_;
  release(v.rho_at_);
  d.chi.allocate(mesh, d.ntwfc);
  // Without wavefunctions from the reader, chi keeps the shape allocated above, which matches
  // ntwfc.
  if (v.wf.allocated()) d.chi = v.wf;
  release(v.wf);
}

// Shared main of both programs; formatted decides how the file is opened and which reader runs,
// and the two choices must agree. The program name serves only for messages.
int run_vanderbilt_converter(std::string_view program, bool formatted) {
  const std::string prog(program);
  std::string filein(name_length, ' ');
  get_file(filein);
  const std::string name(trim_trailing(filein));
  // A blank name ends the run with the usage line before any file is opened.
  if (name.find_first_not_of(' ') == std::string::npos)
    errore(prog, "usage: " + prog + " \"file-to-be-converted\"", 1);

  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.action = "read";
  spec.form = formatted ? "formatted" : "unformatted";
  if (const int ios = file_units::open(1, spec))
    errore(prog, "cannot open " + name + ": " + file_units::iostat_message(ios), 1);
  if (formatted)
    read_vdb(1);
  else
    read_uspp(1);
  file_units::close(1);

  convert_uspp();

  // A cut name could be the input itself: refuse it rather than cut it.
  const std::string fileout = name + ".UPF";
  if (fileout.size() > name_length)
    errore(prog,
           "the output name " + fileout + " is longer than " + std::to_string(name_length) +
               " characters",
           1);
  edit::writef(6, "('Output PP file in UPF format :  ',a)", fixed_text(fileout, name_length));
  write_upf_v1::write_upf_v1_file(fileout, 2);
  return 0;
}

}  // namespace sorvane
