// Eigenvalue records and the EIGENVALUES section of a data file.
//
// A record (INFO, UNITS_FOR_ENERGIES, EIGENVALUES, OCCUPATIONS) is either a file of its own or
// the content of an element open on a unit being written. The ground-state program keeps its
// records in the k-point directories (K00001/eigenval.xml, or eigenval1.xml and eigenval2.xml
// with two spin channels), linked from K-POINT.ik as DATAFILE, DATAFILE.1 and DATAFILE.2, or,
// without k-point directories, as DATA_EIG.ik (DATA_EIG.ik_SPIN_UP, DATA_EIG.ik_SPIN_DW) in the
// companion file "data-file.xml.eig" that the caller opens on the record unit. Occupations are
// stored per band: band weights divided by the k-point weight (undivided at weight 0).
//
// Section writers write on write_unit, readers scan read_unit; everything runs on the calling
// process.
#pragma once

#include <optional>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::svxml_module {

struct svxml_write_eig_options {
  fview<const double, 1> occ{};  // written when it holds storage
  std::optional<int> ik{};       // INFO attributes
  std::optional<int> ispin{};
  std::optional<bool> lkpoint_dir{};  // given false: inline on `unit`, `filename` ignored
};
// Absent or true flag: the record becomes the textual toolkit file `filename` on `unit`.
void svxml_write_eig(int unit, std::string_view filename, int nbnd, fview<const double, 1> eig,
                     std::string_view energy_units, const svxml_write_eig_options& opt = {});

// nks k points per spin channel; xk (3, >= nks), wk, wg and et (nbnd, nkstot) with the spin-down
// copies of the k points in columns nks+1..2 nks when nspin is 2. iuni: the record unit (the
// companion file open on it when lkpoint_dir is false); dirname the data directory.
void svxml_write_bands_tarvel(int nbnd, int nks, int nspin, fview<const double, 2> xk,
                              fview<const double, 1> wk, fview<const double, 2> wg,
                              fview<const double, 2> et, std::string_view energy_units,
                              bool lkpoint_dir, int iuni, std::string_view dirname);

struct svxml_bands_tarvel_out {
  fview<int, 1> isk{};    // (nkstot) spin channel of each k point
  fview<double, 2> et{};  // (nbnd, nkstot) energies as stored
  fview<double, 2> wg{};  // (nbnd, nkstot) occupations as stored (per band)
};
// filename: the companion file, read when lkpoint_dir is false. A missing record is skipped:
// its k point reads zero energies and occupations. ierr: the status of opening the companion
// file, of entering or leaving EIGENVALUES, or of closing the companion file; then nothing is
// returned.
void svxml_read_bands_tarvel(int nks, int nbnd, int nkstot, bool lsda, bool lkpoint_dir,
                             std::string_view filename, const svxml_bands_tarvel_out& out,
                             int& ierr);

// The molecular-dynamics program: states of channel iss at positions iupdwn(iss) ..
// iupdwn(iss)+nupdwn(iss)-1 of f (current) and fm (previous occupations); et (nbnd, nspin).
// Records (files only) are written when lkpoint_dir is true.
void svxml_write_bands_swirl(int nbnd, int nks, int nspin, fview<const int, 1> iupdwn,
                             fview<const int, 1> nupdwn, fview<const double, 2> xk,
                             fview<const double, 1> wk, fview<const double, 2> et, bool lkpoint_dir,
                             fview<const double, 1> f, fview<const double, 1> fm,
                             std::string_view energy_units, std::string_view unused, int iuni,
                             std::string_view dirname);
// Fills f and fm in place. ierr: the status of entering or leaving EIGENVALUES or a K-POINT,
// 1 for a missing OCCM.iss or, in files without OCC0.iss, a missing DATAFILE link.
void svxml_read_bands_swirl(int nks, int nbnd, int nudx, int nspin, fview<const int, 1> iupdwn,
                            fview<const int, 1> nupdwn, fview<double, 1> f, fview<double, 1> fm,
                            int& ierr);

}  // namespace sorvane::svxml_module
