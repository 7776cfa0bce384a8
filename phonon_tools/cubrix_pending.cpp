#include "phonon_tools/cubrix_pending.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/error_handler.hpp"

namespace sorvane::cubrix_pending {

namespace {
[[noreturn]] void pending(std::string_view routine) {
  errore(routine, std::string(routine) + ": not yet available", 1);
  std::abort();
}
}  // namespace

void d3_init() { pending("d3_init"); }
void gen_dwfc(int) { pending("gen_dwfc"); }
void gen_dpdvp() { pending("gen_dpdvp"); }
void dpsidvdpsi(int) { pending("dpsidvdpsi"); }
void dpsidpsidv() { pending("dpsidpsidv"); }
void drhod2v() { pending("drhod2v"); }
void d3vrho() { pending("d3vrho"); }
void d3_valence() { pending("d3_valence"); }
void drho_cc(int) { pending("drho_cc"); }
void d3_exc() { pending("d3_exc"); }
void d3dyn_cc() { pending("d3dyn_cc"); }

void set_sym_irr(int, fview<const double, 2>, fview<const double, 2>, std::span<const double, 3>,
                 fview<const int, 3>, fview<const int, 1>, int, fview<const double, 3>,
                 fview<const int, 2>, fview<int, 1>, int&, bool&, int&,
                 fview<std::complex<double>, 4>, fview<std::complex<double>, 3>, int,
                 fview<std::complex<double>, 2>, fview<const int, 1>, int, fview<double, 2>,
                 std::span<double, 3>, int) {
  pending("set_sym_irr");
}
void set_d3irr(int, fview<const double, 2>, fview<const double, 2>, fview<const int, 3>,
               fview<const int, 1>, int, fview<const double, 3>, fview<const int, 2>,
               fview<int, 1>, fview<std::complex<double>, 4>, int, fview<std::complex<double>, 2>,
               fview<const int, 1>, int, int) {
  pending("set_d3irr");
}
void d3ionq(int, fview<const int, 1>, std::span<const double>, fview<const double, 2>, double,
            double, std::span<const double, 3>, fview<const double, 2>, fview<const double, 2>,
            fview<const double, 2>, int, double, int, fview<const std::complex<double>, 2>,
            fview<const std::complex<double>, 2>, int, int, fview<const bool, 1>,
            fview<std::complex<double>, 3>, double) {
  pending("d3ionq");
}
void d3matrix(fview<std::complex<double>, 3>, fview<const std::complex<double>, 2>,
              fview<const std::complex<double>, 2>, std::span<const double, 3>,
              fview<const int, 3>, fview<const int, 1>, fview<const double, 3>,
              fview<const int, 2>, fview<const int, 1>, fview<const double, 2>,
              fview<const double, 2>, int, int, int, bool, int, int, const d3_structure&, int,
              fview<const bool, 1>) {
  pending("d3matrix");
}
void write_aux(int, fview<const std::complex<double>, 3>,
               const std::array<fview<std::complex<double>, 3>, 9>&,
               fview<const std::complex<double>, 2>, fview<const std::complex<double>, 2>, int) {
  pending("write_aux");
}

}  // namespace sorvane::cubrix_pending
