// The fixed ultrasoft part of the dynamical matrix (dyn00: the orthogonality terms of the
// projectors and the orthogonality density change against the change of the local potential) of
// the first q point of a vibrax input, as the program computes it in its set-up (drho inside
// initialize_ph), turned from the basis of the patterns into cartesian displacements:
// one line "DYN00 i j re im" per element, i and j = 3 (atom - 1) + direction.
#include <mpi.h>

#include <complex>
#include <string>

#include "phonon/driver/ph_driver.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/driver/phq_readin.hpp"
#include "phonon/planning/check_initial_status.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

int main() {
  mp_global::mp_startup({.start_images = true});
  environment::environment_start("PROBE");
  phq_readin();
  check_stop::check_stop_init(control_ph::max_seconds);
  std::string fildyn_base;
  check_initial_status(fildyn_base);
  bool need_bands = false, do_this_q = false, need_nscf = false;
  prepare_q(fildyn_base, need_bands, do_this_q, need_nscf, 1);
  if (!do_this_q) errore("dyn00_probe", "the first q point is not computed", 1);
  if (need_nscf) run_nscf(need_bands, 1);
  initialize_ph();
  const int n = 3 * ions_base::nat;
  const auto& u = modes::u;
  const auto& d = dynmat::dyn00;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      cplx c{};
      for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b) c += u(i, a) * d(a, b) * std::conj(u(j, b));
      if (io_roles.image_io)
        edit::writef(io_roles.out_unit, "(\"DYN00 \",2I4,2ES24.15)", i, j, c.real(), c.imag());
    }
  clean_pw_ph(1);
  file_units::flush(io_roles.out_unit);
  mp_global::mp_global_end();
  return 0;
}
