// The MAGNETIZATION_INIT, EXCHANGE_CORRELATION, ESM and EXACT_EXCHANGE sections of a data file.
//
// Conventions as in svxml_cell_ions.hpp. Optional inputs are std::optional or views that count
// as given when they hold storage.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::svxml_module {

struct svxml_magnetization_values {
  fview<const double, 1> starting_magnetization{};  // (nsp)
  fview<const double, 1> angle1{}, angle2{};        // (nsp), degrees
  int nsp = 0;
  bool two_fermi_energies = false;
  int i_cons = 0;                   // constraint kind
  fview<const double, 2> mcons{};   // (3, nsp)
  fview<const double, 1> bfield{};  // (3)
  double ef_up = 0, ef_dw = 0, nelup = 0, neldw = 0, lambda = 0;
  std::string_view energy_units;
};
void svxml_write_magnetization(const svxml_magnetization_values& in);

struct svxml_magnetization_out {
  fview<double, 1> starting_magnetization{}, angle1{}, angle2{};
  int* nsp = nullptr;
  bool* two_fermi_energies = nullptr;
  int* i_cons = nullptr;
  fview<double, 2> mcons{};   // updated in the entries read
  fview<double, 1> bfield{};  // likewise
  double *ef_up = nullptr, *ef_dw = nullptr, *nelup = nullptr, *neldw = nullptr, *lambda = nullptr;
  std::string* energy_units = nullptr;
  bool* found = nullptr;  // without it, a missing section is ierr 1
};
void svxml_read_magnetization(const svxml_magnetization_out& out, int& ierr);

struct svxml_xc_in {
  std::string_view dft;  // written at the length given
  std::optional<int> nsp{};
  bool lda_plus_u = false;
  std::optional<int> lda_plus_u_kind{};
  std::optional<std::string_view> u_projection{};  // given whenever the kind is
  std::optional<int> hubbard_lmax{};
  fview<const int, 1> hubbard_l{};
  fview<const double, 1> hubbard_u{};
  fview<const double, 2> hubbard_j{};  // (3, nsp)
  fview<const double, 1> hubbard_j0{}, hubbard_beta{}, hubbard_alpha{};
  std::optional<int> inlc{};  // non-local functional index
  std::optional<std::string_view> vdw_table_name{}, pseudo_dir{};
  std::optional<bool> llondon_acfdt{};        // ACFDT_IN_PW
  std::optional<std::string_view> dirname{};  // destination of the kernel table copy
  std::optional<bool> llondon{};
  std::optional<double> london_s6{}, london_rcut{};
  std::optional<bool> lxdm{}, ts_vdw{}, ts_vdw_isolated{};
};
// Stops ("write_xc") when a block is switched on without its variables. The kernel table is
// copied into dirname; a copy that cannot be made is reported.
void svxml_write_xc(const svxml_xc_in& in);

// The last SCALING_FACTOR and CUTOFF_RADIUS read (a file without DFT_D2 returns these).
inline double london_s6_read = 0, london_rcut_read = 0;

struct svxml_xc_out {
  std::string* dft = nullptr;
  bool* lda_plus_u = nullptr;
  int* lda_plus_u_kind = nullptr;       // 0 when absent
  std::string* u_projection = nullptr;  // "atomic" when absent
  int* hubbard_lmax = nullptr;
  fview<int, 1> hubbard_l{};
  int* nsp = nullptr;
  fview<double, 1> hubbard_u{};
  fview<double, 2> hubbard_j{};
  fview<double, 1> hubbard_j0{}, hubbard_alpha{}, hubbard_beta{};  // 0 when absent
  int* inlc = nullptr;
  std::string* vdw_table_name = nullptr;
  bool* acfdt = nullptr;
  bool* llondon = nullptr;
  double *london_s6 = nullptr, *london_rcut = nullptr;
  bool *lxdm = nullptr, *ts_vdw = nullptr, *ts_vdw_isolated = nullptr;
};
void svxml_read_xc(const svxml_xc_out& out, int& ierr);

void svxml_write_esm(int esm_nfit, double esm_efield, double esm_w, double esm_a,
                     std::string_view esm_bc);
struct svxml_esm_out {
  int* esm_nfit = nullptr;
  double *esm_efield = nullptr, *esm_w = nullptr, *esm_a = nullptr;
  std::string* esm_bc = nullptr;  // 3 characters
};
void svxml_read_esm(const svxml_esm_out& out, int& ierr);

struct svxml_exx_values {
  bool x_gamma_extrapolation = false;
  int nqx1 = 0, nqx2 = 0, nqx3 = 0;
  std::string exxdiv_treatment;
  double yukawa = 0, ecutvcut = 0, exx_fraction = 0, screening_parameter = 0, gau_parameter = 0;
  bool exx_is_active = false;
  double ecutfock = 0;
};
void svxml_write_exx(const svxml_exx_values& in);
// exxdiv_treatment comes back cut at 80 characters; gau_parameter 0 and ecutfock -1 when absent.
void svxml_read_exx(svxml_exx_values* out, bool& found, int& ierr);

}  // namespace sorvane::svxml_module
