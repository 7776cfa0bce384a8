// vibragrad: phonons at Gamma by conjugate gradients. Start-up, input and the saved ground
// state, set-up, the dielectric and phonon stages, the Raman step (cg_dchi and raman_cs for all
// modes, raman_cs2 for a range of them), the timer report; the root deletes its own copies of
// the work files of the field stage (those of the other processes carry their process number
// and stay); the run ends without the closing banner.
#include <string>
#include <utility>

#include "phonon_tools/vibragrad/vibragrad_common.hpp"
#include "platform/file_units.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::vibragrad {

namespace {
namespace cg = cg_common;

// Opens this process's copy of a work file and closes it with deletion (nothing to remove
// when it never existed: the open makes an empty file that the close removes again).
void delete_work_file(int unit, const std::string& extension) {
  bool exists = false;
  io_files::seqopn(unit, extension, "unformatted", exists);
  file_units::close(unit, "delete");
}
}  // namespace

int vibragrad_main() {
  mp_global::mp_startup();
  environment::environment_start("VIBRAGRAD");
  cg_readin();
  cg_setup();

  const int n3 = 3 * ions_base::nat;
  farray<double, 2> modes_out(n3, n3);
  farray<double, 1> omega_sq(n3);
  modes_out.fill(0.0);
  omega_sq.fill(0.0);
  if (cg::zstar.allocated()) errore("vibragrad", "zstar already allocated", 1);
  cg::zstar.allocate(3, 3, ions_base::nat);
  cg::zstar.fill(0.0);

  cg_eps0dyn(omega_sq.view(), modes_out.view());

  if (cg::raman) {
    // The self-consistent cycles of the displaced configurations poll the soft stop.
    check_stop::check_stop_init();
    if (cg::first == 1 && cg::last == cg::nmodes) {
      farray<double, 4> dchi_dtau(3, 3, 3, ions_base::nat);
      cg_dchi(dchi_dtau.view());
      if (cg::trans) raman_cs(std::as_const(modes_out).view(), std::as_const(dchi_dtau).view());
    } else {
      raman_cs2(std::as_const(omega_sq).view(), std::as_const(modes_out).view());
    }
  }

  stop_clock("VIBRAGRAD");
  print_clock(" ");

  if (cg::epsil && io_roles.image_io) {
    for (int alpha = 1; alpha <= 3; ++alpha) delete_work_file(1, "filbar" + std::to_string(alpha));
    for (int alpha = 1; alpha <= 3; ++alpha) delete_work_file(10, "fildwx" + std::to_string(alpha));
  }
  mp_global::mp_global_end();
  return 0;
}

}  // namespace sorvane::vibragrad
