// The CONTROL, STATUS, CELL, MOVING_CELL and IONS sections of a data file.
//
// Writers write on svxml_module::write_unit, readers scan read_unit, between svxml_openfile and
// svxml_closefile. Readers return ierr 0 or the toolkit's status of the first step that failed
// (negative for a missing element or attribute) and then leave their outputs untouched; outputs
// are pointers, set only when given. Texts come back without trailing blanks, except the species
// labels, which keep the three characters they are written with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::svxml_module {

struct svxml_control_flags {
  std::optional<bool> pp_check_flag{};    // the ionic loop converged
  std::optional<bool> lkpoint_dir{};      // per-k-point directories
  std::optional<bool> q_real_space{};     // augmentation charges in real space
  std::optional<bool> beta_real_space{};  // projectors in real space
};
void svxml_write_control(const svxml_control_flags& flags);

struct svxml_status_values {
  int istep = 0;
  double time = 0;
  std::string time_units;
  std::string title;
  double ekin = 0, eht = 0, esr = 0, eself = 0, epseu = 0, enl = 0, exc = 0, vave = 0, enthal = 0;
  std::string energy_units;
};
void svxml_write_status_swirl(const svxml_status_values& s);
// STATUS absent: found false and nothing else set, ierr included.
void svxml_read_status_swirl(svxml_status_values* out, bool& found, int& ierr);

// The name BRAVAIS_LATTICE records for an index (blank outside 0..14).
std::string bravais_lattice_name(int ibrav);

void svxml_write_cell(int ibrav, std::span<const double, 6> celldm, double alat,
                      std::span<const double, 3> a1, std::span<const double, 3> a2,
                      std::span<const double, 3> a3, std::span<const double, 3> b1,
                      std::span<const double, 3> b2, std::span<const double, 3> b3,
                      std::string_view alat_units, std::string_view a_units,
                      std::string_view b_units, bool do_mp, bool do_mt, bool do_esm);
// Outputs: pointers, and spans and views that count as given when they hold storage.
struct svxml_cell_out {
  std::string* bravais_lattice = nullptr;
  std::span<double> celldm{};  // 6
  double* alat = nullptr;
  std::span<double> a1{}, a2{}, a3{};  // 3 each, as stored (times alat)
  std::span<double> b1{}, b2{}, b3{};
  std::string *alat_units = nullptr, *a_units = nullptr, *b_units = nullptr;
  std::string* es_corr = nullptr;  // the non-periodic correction's name
};
// A missing CELL stops the run through the toolkit's error handler.
void svxml_read_cell(const svxml_cell_out& out, int& ierr);

void svxml_write_moving_cell(bool lmovecell, double cell_factor);
// lmovecell: MOVING_CELL is there; cell_factor untouched when it is not.
void svxml_read_moving_cell(bool& lmovecell, double& cell_factor, int& ierr);

// Writes IONS and copies each species' pseudopotential file from pseudo_dir into dirname (a
// missing source or a failed copy is reported, and the data file is written all the same).
// tau (3, nat) is multiplied by scale: the file holds bohr.
void svxml_write_ions(int nsp, int nat, std::span<const std::string> atm, std::span<const int> ityp,
                      std::span<const std::string> psfile, std::string_view pseudo_dir,
                      std::string_view amass_units, std::span<const double> amass,
                      std::string_view tau_units, fview<const double, 2> tau,
                      fview<const int, 2> if_pos, std::string_view dirname, double scale);
struct svxml_ions_out {
  int *nsp = nullptr, *nat = nullptr;
  std::span<std::string> atm{};  // nsp labels of 3 characters
  std::span<int> ityp{};         // nat
  std::span<std::string> psfile{};
  std::span<double> amass{};
  std::string* amass_units = nullptr;
  fview<double, 2> tau{};  // (3, nat), as stored
  std::string* tau_units = nullptr;
  fview<int, 2> if_pos{};
  std::string* pseudo_dir = nullptr;
};
// Reads both the current layout (SPECIE.i) and the one before 1.4.0 (ATOM_TYPE, label_MASS,
// PSEUDO_FOR_label). nsp and nat are returned as soon as they are read, even when a later step
// fails. Output arrays must already hold nsp or nat entries.
void svxml_read_ions(const svxml_ions_out& out, int& ierr);

}  // namespace sorvane::svxml_module
