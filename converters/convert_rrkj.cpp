// potconvi: the RRKJ3 format, read through the run's record sequence (free-form apart from the
// title, the valence and mesh lines and the wavefunction table), into the unified format version
// 1; and the program helpers the older-format converters share.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "converters/old_format_converters.hpp"
#include "converters/write_upf_v1.hpp"
#include "numeric/elements.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/rrkj_layout.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

namespace sorvane {

namespace {

constexpr double fpi = 12.566370614359172;
constexpr std::size_t name_length = 256;

}  // namespace

void read_rrkj(int unit) {
  const char* routine = "read_rrkj";
  rrkj_record v;
  read_rrkj_layout(
      unit, routine, 1, v,
      [&](int ios, int record, const line_cursor& c) {
        // The end of the file and line 5 are read without error capture: the input error of
        // the reading itself ends the run.
        if (record == 5 || ios == file_units::ios_end) io_fatal(routine, c, ios);
        // The line alone is printed; the place of the failure goes to a test's handler.
        edit::writef(6, "(a)", "read_rrkj: error reading pseudopotential file");
        plain_stop(routine, "error reading pseudopotential file: " + read_failure(c, ios));
      },
      [] {}, rrkj_reading::free_form);
  auto& d = rrkj3_data;
  d = {};
  d.title = v.title;
  d.kind = v.pseudotype;
  d.rel = v.rel;
  d.nlcc = v.nlcc;
  d.iexch = v.iexch;
  d.icorr = v.icorr;
  d.igcx = v.igcx;
  d.igcc = v.igcc;
  d.zp = v.zp;
  d.etotps = v.etotps;
  d.lmax = v.lmax;
  d.xmin = v.xmin;
  d.rmax = v.rmax;
  d.zmesh = v.zmesh;
  d.dx = v.dx;
  d.mesh = v.mesh;
  d.nwfs = v.nwfs;
  d.nbeta = v.nbeta;
  d.rcut = std::move(v.rcut);
  d.rcutus = std::move(v.rcutus);
  d.els = std::move(v.els);
  d.nns = std::move(v.nns);
  d.lchi = std::move(v.lchi);
  d.oc = std::move(v.oc);
  d.ikk2 = std::move(v.ikk2);
  d.betar = std::move(v.betar);
  d.dion = std::move(v.dion);
  d.qqq = std::move(v.qqq);
  d.qfunc = std::move(v.qfunc);
  d.rcloc = v.rcloc;
  d.vloc = std::move(v.vloc);
  d.rho_at = std::move(v.rho_at);
  d.rho_atc = std::move(v.rho_atc);
  d.chi = std::move(v.chi);
  edit::writef(6, "(a)", "Pseudopotential successfully read");
}

void convert_rrkj() {
  auto& d = rrkj3_data;
  auto& u = write_upf_v1::upf_v1_data;
  const int mesh = d.mesh, nwfs = d.nwfs, nbeta = d.nbeta;

  u.generated = fixed_text("Generated using an atomic code of the RRKJ3 format", 80);
  u.date_author = fixed_text("Author: unknown    Generation date: unknown", 80);
  u.comment = fixed_text("Info:" + d.title, 80);
  u.rel = d.rel ? 1 : 0;
  u.rcloc = d.rcloc;
  u.nwfs = nwfs;
  u.els = d.els;
  u.nns = d.nns;
  u.lchi = d.lchi;
  u.oc = d.oc;
  u.rcut = d.rcut;
  u.rcutus = d.rcutus;
  u.epseu.allocate(nwfs);

  // The element is in columns 7-8 of the title; a title without it there (atomforge writes its
  // own title) gives the element of its first word, as a blank element makes an unreadable file.
  u.psd = d.title.substr(6, 2);
  if (u.psd == "  ") {
    const auto first = d.title.find_first_not_of(' ');
    const std::string word =
        first == std::string::npos ? "" : d.title.substr(first, d.title.find(' ', first) - first);
    if (atomic_number_or_zero(word) == 0)
      errore("convert_rrkj",
             "no element symbol in columns 7-8 of the title \"" +
                 std::string(trim_trailing(d.title)) + "\"",
             1);
    u.psd = word;
  }
  u.pseudotype = d.kind == 3 ? "US" : "NC";
  u.nlcc = d.nlcc;
  u.iexch = d.iexch;
  u.icorr = d.icorr;
  u.igcx = d.igcx;
  u.igcc = d.igcc;
  u.zp = d.zp;
  u.etotps = d.etotps;
  u.ecutwfc = u.ecutrho = 0.0;
  u.lmax = d.lmax;
  u.mesh = mesh;
  u.nbeta = nbeta;

  // Only occupied wavefunctions go into the header's table and PP_PSWFC.
  int ntwfc = 0;
  for (int w = 1; w <= nwfs; ++w)
    if (d.oc(w) > 1.0e-12) ++ntwfc;
  u.ntwfc = ntwfc;
  u.elsw.allocate(ntwfc);
  u.ocw.allocate(ntwfc);
  u.lchiw.allocate(ntwfc);
  u.chi.allocate(mesh, ntwfc);
  // The same test as the count: a NaN occupation is not occupied and is not copied.
  for (int w = 1, k = 0; w <= nwfs; ++w) {
    if (!(d.oc(w) > 1.0e-12)) continue;
    ++k;
    u.elsw(k) = d.els(w);
    u.ocw(k) = d.oc(w);
    u.lchiw(k) = d.lchi(w);
    for (int i = 1; i <= mesh; ++i) u.chi(i, k) = d.chi(i, w);
  }

  u.r.allocate(mesh);
  u.rab.allocate(mesh);
  u.rho_atc.allocate(mesh);
  for (int i = 1; i <= mesh; ++i) {
    u.r(i) = std::exp(d.xmin + (i - 1) * d.dx) / d.zmesh;
    u.rab(i) = d.dx * u.r(i);
    if (d.nlcc) u.rho_atc(i) = d.rho_atc(i) / (fpi * u.r(i) * u.r(i));
  }
  u.vloc0 = std::move(d.vloc);
  u.rho_at = std::move(d.rho_at);

  u.ikk2 = std::move(d.ikk2);
  u.lll.allocate(nbeta);
  for (int b = 1; b <= nbeta; ++b) u.lll(b) = d.lchi(b);  // projector b is wavefunction b's
  u.betar = std::move(d.betar);
  u.dion = std::move(d.dion);
  u.qqq = std::move(d.qqq);
  u.qfunc = std::move(d.qfunc);
  u.nqf = 0;
  u.nqlc = 0;
  d = {};
}

std::string converter_input_name(std::string_view program, bool usage) {
  const std::string prog(program);
  std::string filein(name_length, ' ');
  get_file(filein);
  const std::string name(trim_trailing(filein));
  if (usage && name.find_first_not_of(' ') == std::string::npos)
    errore(prog, "usage: " + prog + " \"file-to-be-converted\"", 1);
  return name;
}

void open_old_input(std::string_view program, const std::string& name) {
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  if (const int ios = file_units::open(1, spec))
    errore(program, "cannot open " + name + ": " + file_units::iostat_message(ios), 1);
}

void write_beside_input(std::string_view program, const std::string& input,
                        std::string_view announce) {
  const std::string fileout = input + ".UPF";
  if (fileout.size() > name_length)
    errore(program,
           "the output name " + fileout + " is longer than " + std::to_string(name_length) +
               " characters",
           1);
  edit::writef(6, announce, fixed_text(fileout, name_length));
  write_upf_v1::write_upf_v1_file(fileout, 2);
}

int run_potconvi() {
  const std::string name = converter_input_name("potconvi");
  open_old_input("potconvi", name);
  read_rrkj(1);
  file_units::close(1);
  write_upf_v1::upf_v1_data = {};
  convert_rrkj();
  write_beside_input("potconvi", name, "('Output PP file in UPF format :  ',a)");
  return 0;
}

}  // namespace sorvane
