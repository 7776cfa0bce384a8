// The saved density of a run: the charge density and its spin part as density files of the
// data directory (tmp_dir + prefix + ".save"), and, for a whole density record, the Hubbard
// occupations ("occup") and the PAW projection sums ("paw") as free-format text files of the
// scratch directory. Every operation is collective over the image.
//
// Density files, each name followed by "." and the extension when one is given and then by
// ".dat" (xml_io_base::write_rho_xml): "charge-density" the total; with two components
// "spin-polarization" (up minus down); with four and an active magnetization (domag)
// "magnetization.x", ".y", ".z".
#pragma once

#include <string_view>

#include "groundstate/density/scf.hpp"
#include "platform/farray.hpp"

namespace sorvane::io_rho_xml {

// rho(nnr, nspin) of the dense grid (columns up and down for nspin 2; total and m for 4).
void write_rho_only(fview<const double, 2> rho, int nspin, std::string_view extension = {});
// The files of write_rho_only back into rho(nnr, nspin); without domag a four-component density
// gets zero magnetization. Missing files and grid mismatches stop the run (read_rho_xml).
void read_rho_only(fview<double, 2> rho, int nspin, std::string_view extension = {});

// The density of the record, then its Hubbard occupations (DFT+U runs) and PAW sums (PAW runs).
// Fatal: "Writing ldaU ns", "Writing PAW becsum" (routine "write_rho_general").
void write_rho_general(const scf::scf_type& rho, int nspin, std::string_view extension = {});
// The same read back; afterwards no starting occupation eigenvalue is imposed (every entry of
// ldaU::starting_ns is -1). Fatal: "Reading ldaU ns", "Reading PAW becsum" (routine
// "read_rho_general").
void read_rho_general(scf::scf_type& rho, int nspin, std::string_view extension = {});

// The data directory tmp_dir + prefix + ".save", without a final "/".
std::string save_directory();

}  // namespace sorvane::io_rho_xml
