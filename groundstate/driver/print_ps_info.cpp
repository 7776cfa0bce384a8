/*
 * Prints on io_roles.out_unit one block for each species and, on a separate call, two lines about
 * the van der Waals kernel table. The species data come from uspp_param::upf and the grid size
 * from read_pseudo_mod, so both must be filled before print_ps_info runs. Text is laid out by
 * Fortran-style edit formats.
 */
#include <algorithm>
#include <string>

#include "groundstate/driver/run_summary.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

void print_ps_info() {
  const int out = io_roles.out_unit;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    // PAW is tested first, so a species flagged both PAW and ultrasoft is reported as PAW.
    std::string kind = upf.is_paw         ? "Projector augmented-wave"
                       : upf.is_ultrasoft ? "Ultrasoft"
                                          : "Norm-conserving";
    if (upf.core_correction) kind += " + core correction";

    const std::string file = std::string(trim_trailing(io_files::pseudo_dir)) +
                             std::string(trim_trailing(io_files::species_file[nt - 1]));
    edit::writef(out, "(/5x,'PseudoPot. #',i2,' for ',a2,' read from file:',/5x,a)", nt,
                 upf.element, file);
    edit::writef(out, "(5x,'MD5 check sum: ',a32)", upf.md5_checksum);
    edit::writef(out, "(5x,'Pseudo is ',a,', Zval =',f5.1)", kind, upf.z_valence);
    edit::writef(out, "(5x,a)", std::string(trim_trailing(upf.generated)));
    if (upf.is_paw)
      edit::writef(out, "(5x,'Shape of augmentation charge: ',a)",
                   std::string(trim_trailing(upf.paw.shape)));
    if (upf.is_coulomb) edit::writef(out, "(5x,'1/r Coulomb pseudo')");
    edit::writef(out, "(5x,'Using radial grid of ',i4,' points, ',i2,' beta functions with: ')",
                 read_pseudo_mod::rgrid(nt).mesh, upf.number_of_proj);
    for (int nb = 1; nb <= upf.number_of_proj; ++nb) {
      // The second digit takes one column from the indent (15+3+1 = 14+3+2), so the values of l
      // stay aligned past projector 9.
      if (nb <= 9)
        edit::writef(out, "(15x,' l(',i1,') = ',i3)", nb, upf.lll(nb));
      else
        edit::writef(out, "(14x,' l(',i2,') = ',i3)", nb, upf.lll(nb));
    }
    if (!upf.is_ultrasoft) continue;
    if (upf.nqf == 0) {
      edit::writef(out, "(5x,'Q(r) pseudized with 0 coefficients ',/)");
      continue;
    }
    // rinner three per line, the continuation lines aligned under the first value.
    std::string line =
        edit::sformat("(5x,'Q(r) pseudized with ',i2,' coefficients,  rinner = ')", upf.nqf);
    // With nqlc = 5 the fourth value flushes the first three, and the last two go on a line opened
    // by 52 blanks, the width of the heading (5+20+2+25). The write after the loop puts out
    // whatever is still held in line.
    for (int i = 1; i <= upf.nqlc; ++i) {
      if (i > 1 && (i - 1) % 3 == 0) {
        edit::writef(out, "(a)", line);
        line = std::string(52, ' ');
      }
      line += edit::sformat("(f8.3)", upf.rinner(i));
    }
    edit::writef(out, "(a)", line);
  }
}

void print_vdw_info(std::string_view table_name, std::string_view md5) {
  const int out = io_roles.out_unit;
  edit::writef(out, "(/5x,'vdW kernel table read from file ',a)",
               std::string(trim_trailing(table_name)));
  edit::writef(out, "(5x,'MD5 check sum: ',a)", std::string(md5));
}

}  // namespace sorvane
