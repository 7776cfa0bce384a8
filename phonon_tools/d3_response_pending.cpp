// Temporary: the response operations of d3_response.hpp not built yet stop the run.
#include <cstdlib>
#include <string>
#include <string_view>

#include "phonon_tools/d3_response.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
// The abort keeps the noreturn promise even if errore should come back.
[[noreturn]] void pending(std::string_view routine) {
  errore(routine, std::string(routine) + ": not yet available", 1);
  std::abort();
}
}  // namespace

// These definitions satisfy the linker for callers of the header. Parameters are unnamed because
// nothing is read from them or written to them before the run stops. When a real definition with
// the same signature is added, the one here has to go in the same change, or the symbol is defined
// twice.
void dvscf(int, fview<cplx, 1>, const std::array<double, 3>&) { pending("dvscf"); }
void dvdpsi(int, const std::array<double, 3>&, fview<const cplx, 1>, fview<const cplx, 2>,
            fview<const cplx, 2>, int, fview<const int, 1>, int, fview<const int, 1>,
            fview<const cplx, 2>, fview<cplx, 2>) {
  pending("dvdpsi");
}
void incdrhoscf2(fview<cplx, 1>, double, int, fview<cplx, 2>, int, int) { pending("incdrhoscf2"); }
void psymd0rho(int, int, fview<cplx, 2>) { pending("psymd0rho"); }
void symd0rho(int, int, fview<cplx, 2>, fview<const int, 3>, fview<const int, 2>, int,
              fview<const int, 1>, fview<const cplx, 4>, int, int, int, int, int, int) {
  pending("symd0rho");
}
void drho_cc(int) { pending("drho_cc"); }
void drho_drc(int, int, fview<const cplx, 2>, const std::array<double, 3>&, fview<const cplx, 2>,
              double) {
  pending("drho_drc");
}
// Passing the routine's own name makes the message say which operation the run reached.
void d3_init() { pending("d3_init"); }
void gen_dwfc(int) { pending("gen_dwfc"); }
void solve_linter_d3(int, int, int, int) { pending("solve_linter_d3"); }
void ch_psi_all2(int, fview<cplx, 2>, fview<cplx, 2>, fview<const double, 1>, int, int) {
  pending("ch_psi_all2");
}
void set_efsh(fview<cplx, 2>, int, int, int) { pending("set_efsh"); }

}  // namespace sorvane
