// The owners of these terms are not built yet: a run that needs one stops here instead of
// leaving the term out.
#include "groundstate/hamiltonian_terms.hpp"

#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
}
}  // namespace

void vhpsi(int, int, int, hamiltonian_input, hamiltonian_block) { not_yet_available("vhpsi"); }
void vhpsi_nc(int, int, int, hamiltonian_input, hamiltonian_block) {
  not_yet_available("vhpsi_nc");
}
void h_epsi_her_apply(int, int, int, hamiltonian_input, hamiltonian_block, int, double) {
  not_yet_available("h_epsi_her_apply");
}
void h_epsi_her_set(int, double) { not_yet_available("h_epsi_her_set"); }

namespace exx {
void vexx(int, int, int, hamiltonian_input, hamiltonian_block, const becmod::bec_type&) {
  not_yet_available("vexx");
}
}  // namespace exx

namespace realus {
void invfft_orbital_gamma(hamiltonian_input, int, int, bool) {
  not_yet_available("invfft_orbital_gamma");
}
void fwfft_orbital_gamma(hamiltonian_block, int, int, bool) {
  not_yet_available("fwfft_orbital_gamma");
}
void calbec_rs_gamma(int, int, fview<double, 2>) { not_yet_available("calbec_rs_gamma"); }
void s_psir_gamma(int, int) { not_yet_available("s_psir_gamma"); }
void add_vuspsir_gamma(int, int) { not_yet_available("add_vuspsir_gamma"); }
void v_loc_psir(int, int) { not_yet_available("v_loc_psir"); }
}  // namespace realus

}  // namespace sorvane
