// The wavefunction dialogue and the Kleinman-Bylander projectors of potconvb and potconvd.
#include "converters/semilocal_input.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string>

#include "atomic/write_upf/write_upf_v2.hpp"
#include "numeric/radial_integration.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

namespace sorvane::semilocal_input {

std::string answer(std::string_view routine) {
  std::string line;
  // Whatever was read goes back unparsed; ask_wavefunctions splits the line into words itself.
  if (file_units::read_line(5, line) != 0)
    errore(routine, "standard input ends before the answer", 1);
  return line;
}

void ask_wavefunctions(std::string_view routine, pseudo_types::pseudo_upf& upf, int nwfc) {
  // The count is stored in the record because check_channels loops over it later.
  upf.number_of_wfc = nwfc;
  upf.chi_label.allocate(nwfc);
  upf.nchi.allocate(nwfc);
  upf.lchi.allocate(nwfc);
  upf.oc.allocate(nwfc);
  upf.pseudo_energy.allocate(nwfc);
  upf.chi_rcut.allocate(nwfc);
  upf.chi_rcut_us.allocate(nwfc);
  for (int i = 1; i <= nwfc; ++i) {
    // Only the digit test below repeats the question; a line that does not parse as a word and a
    // number ends the run.
    for (;;) {
      edit::writef_noadvance(6, "('Wavefunction # ',i1,': label (e.g. 4s), occupancy > ')", i);
      const std::string line = answer(routine);
      // A 2-character label and the occupation, free-form.
      std::string word;
      double occ = 0.0;
      if (listio::sreadl(line, word, occ) != 0)
        errore(routine, "cannot read a label and an occupation from: " + line, 1);
      std::string label =
          fixed_text(std::string_view(word).substr(0, std::min<std::size_t>(2, word.size())), 2);
      // The cast keeps isdigit defined when char is signed and the typed byte is above 127.
      if (!std::isdigit(static_cast<unsigned char>(label[0]))) continue;
      upf.chi_label(i) = label;
      upf.nchi(i) = label[0] - '0';
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(label[1])));
      // "3d" as any wavefunction gives n = 3, l = 2; "4x" as the second one falls through to i - 1
      // = 1.
      upf.lchi(i) = c == 'S' ? 0 : c == 'P' ? 1 : c == 'D' ? 2 : c == 'F' ? 3 : i - 1;
      upf.oc(i) = occ;
      break;
    }
  }
}

// The three tests together make the non-local channels distinct, in range and equal in number to
// the projectors. With l_max = 2, lloc = 0 and two projectors, labels 3s, 3p, 3d leave the set {1,
// 2} and pass.
void check_channels(std::string_view routine, const pseudo_types::pseudo_upf& upf, int lloc) {
  std::set<int> seen;
  for (int i = 1; i <= upf.number_of_wfc; ++i) {
    const int l = upf.lchi(i);
    // Skipped before the other tests, so several wavefunctions may share the local channel, which
    // needs no projector.
    if (l == lloc) continue;
    if (l < 0 || l > upf.l_max)
      errore(routine,
             "wavefunction " + std::string(upf.chi_label(i)) + " has l = " + std::to_string(l) +
                 ", outside the channels 0.." + std::to_string(upf.l_max),
             1);
    if (!seen.insert(l).second)
      errore(routine,
             "two wavefunctions of l = " + std::to_string(l) + " outside the local channel", 1);
  }
  if (static_cast<int>(seen.size()) != upf.number_of_proj)
    errore(routine,
           "the wavefunctions give " + std::to_string(seen.size()) + " non-local channels, " +
               std::to_string(upf.number_of_proj) + " are needed",
           1);
}

// Fills entry k of the record's projector arrays, which the caller must have allocated along with
// the mesh r and rab. Scaling u leaves the operator unchanged: doubling it doubles beta,
// multiplies the integral by four and divides D by four.
void kleinman_bylander(std::string_view routine, pseudo_types::pseudo_upf& upf, int k, int l,
                       fview<const double, 1> vl, fview<const double, 1> vlocal,
                       fview<const double, 1> u, double compare_scale) {
  const int mesh = upf.mesh_size;
  const double threshold = static_cast<double>(1.0e-6f);
  int extent = mesh;
  // The scan runs inward from the outer end, so it stops at the outermost difference.
  // compare_scale enters this test only, not beta. Without any difference the extent stays the
  // whole mesh, beta is zero and the integral test below ends the run.
  for (int i = mesh; i >= 1; --i)
    if (std::abs(vl(i) - vlocal(i)) * compare_scale > threshold) {
      extent = i + 1;
      break;
    }
  // Simpson's rule works on an odd number of points. A last difference at point 100 gives 101,
  // which stays; one at 101 gives 102, raised to 103. The cap keeps the loops inside the mesh.
  if (extent % 2 == 0) ++extent;
  extent = std::min(extent, mesh);
  farray<double, 1> work(mesh);
  for (int i = 1; i <= extent; ++i) {
    upf.beta(i, k) = u(i) * (vl(i) - vlocal(i));
    work(i) = u(i) * upf.beta(i, k);
  }
  double integral = 0.0;
  simpson(extent, work.view(), upf.rab.view(), integral);
  if (integral == 0.0)
    errore(routine, "channel l = " + std::to_string(l) + " gives no projector (zero <u|dV|u>)", 1);
  // The sign is kept, so a channel whose integral is negative gets a negative D.
  upf.dij(k, k) = 1.0 / integral;
  upf.lll(k) = l;
  upf.cutoff_radius_index(k) = extent;
  upf.rcut(k) = upf.r(extent);
  upf.rcut_us(k) = 0.0;
  // A running maximum over the calls, so the order in which projectors are built does not matter.
  upf.kkbeta = std::max(upf.kkbeta, extent);
}

int run_v2_converter(std::string_view program, const std::function<void(int unit)>& read,
                     const std::function<void(pseudo_types::pseudo_upf&)>& convert) {
  constexpr std::size_t name_length = 256;
  const std::string prog(program);
  std::string filein(name_length, ' ');
  get_file(filein);
  const std::string name(trim_trailing(filein));
  if (name.find_first_not_of(' ') == std::string::npos)
    errore(prog, "usage: " + prog + " \"file-to-be-converted\"", 1);
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  if (file_units::open(1, spec) != 0) errore(prog, "file: " + name + " not found", 2);
  // The callback receives only the unit, so what it reads must be kept where convert can find it.
  read(1);
  file_units::close(1);
  pseudo_types::pseudo_upf upf;
  // The record is reset before convert sees it, so convert starts from the nullified state.
  pseudo_types::nullify_pseudo_upf(upf);
  convert(upf);

  const std::string fileout = name + ".UPF";
  // The suffix takes four characters: an input name of 252 still fits, one of 253 is refused. The
  // test comes before the output file is opened.
  if (fileout.size() > name_length)
    errore(prog,
           "the output name " + fileout + " is longer than " + std::to_string(name_length) +
               " characters",
           1);
  edit::writef(6, "('Output PP file in UPF format :  ',a)", fixed_text(fileout, name_length));
  file_units::open_spec out;
  out.file = fileout;
  out.status = "unknown";
  out.action = "write";
  out.form = "formatted";
  // Opened only after reading and conversion are finished, so a fatal error in either leaves an
  // existing output file untouched.
  if (const int ios = file_units::open(2, out))
    errore(prog, "cannot open " + fileout + ": " + file_units::iostat_message(ios), 1);
  write_upf_v2_module::write_upf_v2(2, upf);
  file_units::close(2);
  pseudo_types::deallocate_pseudo_upf(upf);
  edit::writef(6, "('Pseudopotential successfully written')");
  edit::writef(6, "('Please review the content of the PP_INFO fields')");
  edit::writef(6, "('*** Please TEST BEFORE USING !!! ***')");
  return 0;
}

}  // namespace sorvane::semilocal_input
