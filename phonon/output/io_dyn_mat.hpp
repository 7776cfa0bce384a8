// XML dynamical-matrix and force-constant files (module io_dyn_mat).
//
// Dynamical-matrix file "<fildyn>.xml": GEOMETRY_INFO, optional DIELECTRIC_PROPERTIES, the
// blocks DYNAMICAL_MAT_.1..nqs (Q_POINT and PHI.na.nb, 3 x 3 complex, not divided by masses)
// and FREQUENCIES_THZ_CMM1 (OMEGA.n in THz and cm-1, DISPLACEMENT.n). Force-constant file:
// the same geometry and dielectric blocks, then INTERATOMIC_FORCE_CONSTANTS (MESH_NQ1_NQ2_NQ3
// and one s_s1_m1_m2_m3.na.nb.m1.m2.m3 element holding IFC per atom pair and lattice vector).
//
// One file of this module is open at a time, on the unit kept in `iun`. Only the image's I/O
// process touches the file; error codes and every value read are broadcast over the image.
// Calling orders: writing, header, write_dyn_mat per block, tail (or header, write_ifc);
// reading, read_dyn_mat_param, read_dyn_mat_header, read_dyn_mat per wanted block, tail (or
// read_dyn_mat_param, read_dyn_mat_header, read_ifc_param, read_ifc).
//
// The readers refuse, on every process and naming the file and the element: counts the file
// cannot hold (species, atoms, q points, the force-constant mesh, from its size), an atom of a
// species the file does not have, and non-finite cell dimensions, lattice vectors, positions and
// q (they end in lattice indices); the other values are read as they stand.
//
// Arrays: phi(3, 3, nat, nat), w2(3 nat), u(3 nat, 3 nat), force constants
// phid(nr1 nr2 nr3, 3, 3, nat, nat) with mesh index m1 + nr1 (m2 - 1) + nr1 nr2 (m3 - 1).
#pragma once

#include <complex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::io_dyn_mat {

inline int iun = 0;  // the unit of the open file

// Optional dielectric data of the header writer: nothing is written without epsil; zstareu
// (3, 3, nat) adds ZSTAR, lraman true with ramtns (3, 3, 3, nat) adds RAMAN_TENSOR_A2.
struct dielectric_in {
  std::optional<fview<const double, 2>> epsil{};
  std::optional<fview<const double, 3>> zstareu{};
  const bool* lraman = nullptr;
  std::optional<fview<const double, 4>> ramtns{};
};

// Optional dielectric outputs of the header reader (looked for only when epsil is given).
struct dielectric_out {
  bool* lrigid = nullptr;
  std::optional<fview<double, 2>> epsil{};
  std::optional<fview<double, 3>> zstareu{};
  bool* lraman = nullptr;  // in: look for the Raman tensors; out: whether they were found
  std::optional<fview<double, 4>> ramtns{};
};

void write_dyn_mat_header(std::string_view fildyn, int ntyp, int nat, int ibrav, int nspin_resp,
                          std::span<const double, 6> celldm, fview<const double, 2> at,
                          fview<const double, 2> bg, double omega, std::span<const std::string> atm,
                          std::span<const double> amass, fview<const double, 2> tau,
                          fview<const int, 1> ityp, fview<const double, 2> m_loc, int nqs,
                          const dielectric_in& diel = {});
void write_dyn_mat(int nat, int iq, std::span<const double, 3> xq,
                   fview<const std::complex<double>, 4> phi);
void write_dyn_mat_tail(int nat, fview<const double, 1> w2, fview<const std::complex<double>, 2> u);
void write_ifc(int nr1, int nr2, int nr3, int nat, fview<const std::complex<double>, 5> phid);

void read_dyn_mat_param(std::string_view fildyn, int& ntyp, int& nat);
// atm and amass hold at least ntyp entries; tau, m_loc (3, nat), ityp (nat).
void read_dyn_mat_header(int ntyp, int nat, int& ibrav, int& nspin_resp,
                         std::span<double, 6> celldm, fview<double, 2> at, fview<double, 2> bg,
                         double& omega, std::span<std::string> atm, std::span<double> amass,
                         fview<double, 2> tau, fview<int, 1> ityp, fview<double, 2> m_loc, int& nqs,
                         dielectric_out diel = {});
void read_dyn_mat(int nat, int iq, std::span<double, 3> xq, fview<std::complex<double>, 4> phi);
// omega(3 nat): the signed frequencies in Rydberg units; u (3 nat, 3 nat) needs omega.
void read_dyn_mat_tail(int nat, std::optional<fview<double, 1>> omega = std::nullopt,
                       std::optional<fview<std::complex<double>, 2>> u = std::nullopt);
void read_ifc_param(int& nr1, int& nr2, int& nr3);
void read_ifc(int nr1, int nr2, int nr3, int nat, fview<double, 5> phid);

}  // namespace sorvane::io_dyn_mat
