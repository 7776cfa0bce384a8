// The path report: the settings before the search and the energy profile after every
// iteration.
#include <cmath>
#include <numbers>
#include <string>

#include "groundstate/driver/physics_switches.hpp"
#include "numeric/constants.hpp"
#include "path/fcp_opt_routines.hpp"
#include "path/path_input_parameters.hpp"
#include "path/path_io_routines.hpp"
#include "path/path_io_units_module.hpp"
#include "path/path_variables.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::path_io_routines {

using namespace path_variables;
namespace iu = path_io_units_module;
namespace pin = path_input_parameters_module;

namespace {

// Trailing blanks are cut so that padded settings compare equal to short words such as "manual".
std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }
}  // namespace

void path_summary() {
  if (mp_world::world_rank != mp_world::world_root) return;
  const int u = iu::report_unit;
  const char* pair = "(5X,A,T35,' = ',3X,A)";
  file_units::write_formatted(u, "");
  edit::writef(u, pair, std::string("string_method"), trimmed(pin::string_method));
  edit::writef(u, pair, std::string("restart_mode"), trimmed(pin::restart_mode));
  edit::writef(u, pair, std::string("opt_scheme"), trimmed(pin::opt_scheme));
  edit::writef(u, pair, std::string("num_of_images"), trimmed(int_to_char(num_of_images)));
  edit::writef(u, pair, std::string("nstep_path"), trimmed(int_to_char(nstep_path)));
  edit::writef(u, pair, std::string("CI_scheme"), trimmed(ci_scheme));
  edit::writef(u, "(5X,\"first_last_opt\",T35,\" = \",L4)", first_last_opt);
  edit::writef(u, "(5X,\"use_freezing\",T35,\" = \",L4)", use_freezing);
  edit::writef(u, "(5X,\"ds\",T35,\" = \",F9.4,\" a.u.\")", ds);
  if (uses_neb) {
    // The suggestion depends on ds alone: for ds = 1.0 it is pi squared over 16, about 0.6169. The
    // suggested k_min below is this value times k_min / k_max, so the ratio of the current spring
    // constants is kept.
    const double suggested = std::pow(std::numbers::pi / ds, 2) / 16.0;
    edit::writef(u, "(5X,\"k_max\",T35,\" = \",F9.4,\" a.u.\")", k_max);
    edit::writef(u, "(5X,\"k_min\",T35,\" = \",F9.4,\" a.u.\")", k_min);
    edit::writef(u, "(5X,\"suggested k_max\",T35,  \" = \",F9.4,\" a.u.\")", suggested);
    edit::writef(u, "(5X,\"suggested k_min\",T35,  \" = \",F9.4,\" a.u.\")",
                 suggested * k_min / k_max);
  }
  if (uses_smd) {
    edit::writef(u, "(5X,\"fixed_tan\",T35,\" = \",L4)", fixed_tan);
    // temp_req holds k T in Hartree, so it is converted to eV first and then to kelvin.
    if (uses_langevin)
      edit::writef(u, "(5X,\"required temperature\",T35, \" = \",F9.4,\" K\")",
                   temp_req * autoev * ev_to_kelvin);
  }
  edit::writef(u, "(5X,\"path_thr\",T35,\" = \",F9.4,\" eV / A\")", path_thr);
  if (pin::lfcpopt) {
    // The fcp quantities are converted from Rydberg, unlike the path energies, which are in
    // Hartree and use autoev.
    edit::writef(u, "(5X,\"target Fermi energy\",T35,\" = \",F9.4,\" eV\")", fcp::fcp_mu * rytoev);
    edit::writef(u, "(5X,\"Fermi_thr\",T35,\" = \",F9.4,\" V\")", fcp::fcp_relax_crit * rytoev);
  }
  if (trimmed(ci_scheme) == "manual") {
    std::string list;
    // Image 1 is never listed. Every entry ends in a comma, the last one too, so climbing images 3
    // and 5 print as "3, 5,".
    for (int i = 2; i <= num_of_images; ++i)
      if (climbing(i)) list += " " + trimmed(int_to_char(i)) + ",";
    if (list.size() > 256) list.resize(256);
    edit::writef(u, "(/,5X,\"list of climbing images :\",2X,A)", trimmed(list));
  }
}

// Besides printing, this sets chain_length, and only on the root, because the other processes
// return first. forward_barrier and the image arrays must be up to date before the call.
void write_output() {
  if (mp_world::world_rank != mp_world::world_root) return;
  const int u = iu::report_unit, N = num_of_images;
  edit::writef(u, "(/,5X,\"activation energy (->) = \",F10.6,\" eV\")", forward_barrier);
  // forward_barrier is already in eV and pes in Hartree, so only the difference of the end images
  // is converted. A forward barrier of 0.50 eV with the last image 0.20 eV below the first gives
  // 0.70 eV backwards.
  edit::writef(u, "(5X,\"activation energy (<-) = \",F10.6,\" eV\",/)",
               forward_barrier + (pes(1) - pes(N)) * autoev);
  edit::writef(u, "(5X,'image',8X,'energy (eV)',8X,'error (eV/A)',8X,'frozen',/)");
  chain_length = 0.0;
  for (int i = 1; i <= N; ++i) {
    edit::writef(u, "(5X,I5,4X,F15.7,10X,F10.6,12X,L1)", i, pes(i) * autoev, error(i), frozen(i));
    // N images have N - 1 segments; without this test the last pass would read column N + 1 of
    // pos.
    if (i < N) {
      double s = 0.0;
      for (int c = 1; c <= coord_count; ++c)
        s += (pos(c, i + 1) - pos(c, i)) * (pos(c, i + 1) - pos(c, i));
      chain_length += std::sqrt(s);
    }
  }
  if (pin::lfcpopt) {
    namespace fo = fcp_opt_routines;
    // ityp counts species from 1 while zv is indexed from 0. An image's electron count taken from
    // this sum gives its total charge, positive when electrons are missing.
    double valence = 0.0;
    for (int a = 1; a <= ions_base::nat; ++a) valence += ions_base::zv[ions_base::ityp(a) - 1];
    edit::writef(
        u, "(/,5X,\"image\",2X,\"Fermi energy (eV)\",11X,  \"error (V)\",4X,\"tot_charge\",/)");
    for (int i = 1; i <= N; ++i)
      edit::writef(u, "(5X,I5,9X,F10.6,10X,F10.6,4X,F10.6)", i, fo::fcp_neb_ef(i) * rytoev,
                   (fcp::fcp_mu - fo::fcp_neb_ef(i)) * rytoev, valence - fo::fcp_neb_nelec(i));
  }
  if (trimmed(ci_scheme) == "auto")
    edit::writef(u, "(/,5X,\"climbing image = \",I2)", highest_image);
  edit::writef(u, "(/,5X,\"path length\", T26,\" = \",F6.3,\" bohr\")", chain_length);
  // The mean over N - 1 segments, so at least two images are needed: 7 images on a path of 3.0
  // bohr give 0.5.
  edit::writef(u, "(5X,\"inter-image distance\",  T26,\" = \",F6.3,\" bohr\")",
               chain_length / (N - 1));
}

}  // namespace sorvane::path_io_routines
