// The ELECTRIC_FIELD, SPIN, PARALLELISM, BAND_STRUCTURE_INFO and PHONON sections of a data file.
//
// Conventions as in svxml_cell_ions.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::svxml_module {

struct svxml_efield_values {
  bool tefield = false, dipfield = false;
  int edir = 0;
  double emaxpos = 0, eopreg = 0, eamp = 0;
};
void svxml_write_efield(const svxml_efield_values& in);
// Absent: found false, nothing else set.
void svxml_read_efield(svxml_efield_values* out, bool& found, int& ierr);

struct svxml_spin_values {
  bool lsda = false, noncolin = false;
  int npol = 1;  // spinor components; written for non-collinear runs only
  bool lspinorb = false, domag = false;
};
void svxml_write_spin(const svxml_spin_values& in);
void svxml_read_spin(svxml_spin_values* out, int& ierr);

struct svxml_para_values {
  int kunit = 1, nproc = 1, nproc_pool = 1, nproc_image = 1, ntask_groups = 1, nproc_bgrp = 1,
      nproc_ortho = 1;
};
void svxml_write_para(const svxml_para_values& in);
// Counts absent from the section read 1; the granularity must be there.
void svxml_read_para(svxml_para_values* out, bool& found, int& ierr);

struct svxml_bands_info_in {
  int nks = 0, natomwfc = 0, nbnd = 0, nbnd_up = 0, nbnd_down = 0, nspin = 1;
  double nelec = 0;
  int nel_up = 0, nel_down = 0;
  std::string_view energy_units, k_units;
  std::optional<double> ef{};
  std::optional<bool> two_fermi_energies{};
  double ef_up = 0, ef_dw = 0;
  std::optional<bool> noncolin{};
};
void svxml_write_bands_info(const svxml_bands_info_in& in);

struct svxml_bands_info_values {
  int nks = 0, natomwfc = 0, nbnd = 0, nbnd_up = 0, nbnd_down = 0, nspin = 0;
  double nelec = 0;
  int nel_up = 0, nel_down = 0;
  double ef = 0;
  bool two_fermi_energies = false;
  double ef_up = 0, ef_dw = 0;
  std::string energy_units, k_units;
  bool noncolin = false;
};
void svxml_read_bands_info(svxml_bands_info_values* out, int& ierr);

struct svxml_phonon_out {
  int* modenum = nullptr;
  fview<double, 1> xqq{};  // as many values as it holds
  std::string* q_units = nullptr;
};
void svxml_read_phonon(const svxml_phonon_out& out, int& ierr);

}  // namespace sorvane::svxml_module
