// The restart directory of swirl (module cp_restart): the scratch directory, the prefix, "_",
// the slot and ".save", holding the shared "data-file.xml" (format "1.4.0") and the files only
// this program writes: TIMESTEPS (positions, velocities, cell and thermostats of the current
// and the previous step), the wavefunctions of both steps (K00001/evc0.dat, evcm.dat, with the
// spin digit when there are two spins), the Lagrange multipliers (K00001/lambda0N.dat,
// lambdamN.dat), the Kohn-Sham orbitals with disk_io "high" (K00001/evc.dat) and the
// G-vector file K00001/gkvectors.dat.
//
// cp_writefile writes a whole directory, cp_readfile reads one back and checks that it fits the
// run, cp_read_cell and cp_read_wfc read single items. Every operation is collective over the
// image: the I/O process touches the files and broadcasts every status before any stop, so all
// processes stop together.
//
// Wavefunctions in the data file are gathered and scattered by global plane-wave index, so a
// directory written on one process count is read on another. Without wf_collect each process of
// band group 0 writes its own direct-access file K00001/<prefix>.wfc<process> (record 1 the
// current states, record 2 the previous ones) and reads it back: such a directory restarts only
// on the process layout that saved it, and a file of another size is refused.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane::cp_restart {

using cplx = std::complex<double>;

// The state of the directory, in the caller's storage. Views are filled in place by the readers;
// scalars are written back into the record.
struct restart_data {
  int nfi = 0;                                    // step counter
  double simtime = 0.0;                           // picoseconds
  fview<double, 1> acc{};                         // accumulators of the step report
  int nk = 1;                                     // k points
  fview<double, 2> xk{};                          // (3, nk)
  fview<double, 1> wk{};                          // (nk)
  fview<double, 2> ht{}, htm{}, htvel{}, gvel{};  // 3 x 3, lattice vectors as rows (bohr)
  fview<double, 2> xnhh0{}, xnhhm{}, vnhh{};      // 3 x 3 cell thermostat
  fview<double, 2> taui{};  // (3, nat) reference positions, species order (bohr)
  fview<double, 1> cdmi{};  // (3) their centre of mass
  fview<double, 2> stau0{}, svel0{}, staum{}, svelm{};  // (3, nat) scaled, species order
  fview<double, 2> force{};                             // (3, nat) Hartree / bohr
  fview<double, 2> vnhp{}, xnhp0{}, xnhpm{};            // (nhpcl, nhpdim) ionic chains
  int nhpcl = 1, nhpdim = 1;
  fview<double, 1> occ0{}, occm{};        // occupation of each state
  fview<double, 3> lambda0{}, lambdam{};  // this process's blocks per spin (descriptors below)
  fview<double, 1> b1{}, b2{}, b3{};      // (3) reciprocal vectors read back (reader only)
  double xnhe0 = 0.0, xnhem = 0.0, vnhe = 0.0, ekincm = 0.0;
  fview<double, 2> et{};        // (states of spin 1, nspin) eigenvalues (writer only)
  fview<double, 2> rho{};       // (dense nnr, nspin) this process's planes (writer only)
  fview<cplx, 2> c02{}, cm2{};  // (ngw, all states) current and previous step
  fview<cplx, 2> ctot{};        // (ngw, nupdwn_tot(1) + nupdwn_tot(2)) Kohn-Sham orbitals
  std::array<int, 2> iupdwn{1, 1}, nupdwn{0, 0}, iupdwn_tot{1, 1}, nupdwn_tot{0, 0};
  fview<double, 2> wfc{};    // (3, states) Wannier centres
  fview<double, 3> mat_z{};  // ensemble-DFT rotation blocks; absent when it holds no storage
  const la_descriptor* descla = nullptr;  // (nspin) layout of the multiplier blocks
};

// The restart directory of a slot: tmp_dir, prefix, "_", the slot and ".save".
std::string restart_directory(int slot);

// Writes the whole directory of slot ndw. ascii is not used.
void cp_writefile(int ndw, bool ascii, const restart_data& d);
// Reads slot ndr into d (nk, xk, wk, gvel read back are the caller's to drop). nhpcl and nhpdim
// are inputs: the stored chains are read only when they agree.
void cp_readfile(int ndr, bool ascii, restart_data& d);

// ht, htm, htvel, gvel, xnhh0, xnhhm, vnhh (3 x 3 each) from the directory of slot ndr under
// tmp_dir: TIMESTEPS, or without it the CELL section (htm = ht, the rest zero).
void cp_read_cell(int ndr, std::string_view tmp_dir, bool ascii, fview<double, 2> ht,
                  fview<double, 2> htm, fview<double, 2> htvel, fview<double, 2> gvel,
                  fview<double, 2> xnhh0, fview<double, 2> xnhhm, fview<double, 2> vnhh);
// The states of spin iss of k point ik (tag "m": the previous step, else the current one) into
// c2(:, iupdwn(iss) .. iupdwn(iss) + nupdwn(iss) - 1), then shared over the band groups.
void cp_read_wfc(int ndr, std::string_view tmp_dir, int ik, int nk, int iss, int nspin,
                 fview<cplx, 2> c2, std::string_view tag);
// The same file into every column of c2, without the band-group broadcast.
void cp_read_wfc_single(int ndr, std::string_view tmp_dir, int ik, int nk, int iss, int nspin,
                        fview<cplx, 2> c2, std::string_view tag);

// The CELL section of the data file open for reading on unit iunpun (calling process only).
// A BRAVAIS_LATTICE name outside the table leaves ibrav unchanged.
void read_cell(int iunpun, int& ibrav, std::span<double, 6> celldm, double& alat,
               std::span<double, 3> a1, std::span<double, 3> a2, std::span<double, 3> a3,
               std::span<double, 3> b1, std::span<double, 3> b2, std::span<double, 3> b3);

// The G-vector file of k point ik (every process takes part; the I/O process writes it).
void write_gk(int iun, int ik, std::string_view filename);

// The full n x n Lagrange matrix of one spin (nx x nx, replicated on every process of the image)
// from the blocks of descriptor desc, and back.
void collect_lambda(fview<double, 2> full, fview<const double, 2> block, const la_descriptor& desc);
void distribute_lambda(fview<const double, 2> full, fview<double, 2> block,
                       const la_descriptor& desc);

}  // namespace sorvane::cp_restart

namespace sorvane::swirl {

using cplx_r = std::complex<double>;

// The restart save of the step loop: the band-group states expanded, the cell matrices
// transposed, the eigenvalues per spin and, with disk_io "high", the Kohn-Sham orbitals; nothing
// when ndw < 1. h, hold, velh have the lattice vectors as columns; taus, tausm, vels, velsm are
// scaled positions and velocities (3, nat); lambda, lambdam blocks per spin of descla.
struct save_state {
  fview<double, 2> h{}, hold{};
  int nfi = 0;
  fview<cplx_r, 2> c0{}, cm{};
  fview<double, 2> taus{}, tausm{}, vels{}, velsm{};
  fview<double, 1> acc{};
  fview<double, 3> lambda{}, lambdam{};
  double xnhe0 = 0.0, xnhem = 0.0, vnhe = 0.0;
  fview<double, 2> xnhp0{}, xnhpm{}, vnhp{};
  int nhpcl = 1, nhpdim = 1;
  double ekincm = 0.0;
  fview<double, 2> xnhh0{}, xnhhm{}, vnhh{}, velh{};
  fview<double, 2> fion{};
  double tps = 0.0;
  fview<double, 3> mat_z{};  // ensemble-DFT z matrix, cyclic rows per spin; absent without it
  fview<double, 1> f{};
  fview<double, 2> rho{};
  fview<double, 2> wfc{};  // (3, states) Wannier centres; absent without Wannier functions
};

void writefile_x(save_state& s);
// The record on the run's module arrays (cell, states, positions, multipliers, thermostats,
// forces, occupations, density); the scalars are the caller's.
save_state restart_state();
// mode 1 (any value but -1 and 0): the whole run; -1: the cell only (h, hold, velh, xnhh0,
// xnhhm, vnhh); 0: the previous-step states cm only.
void readfile_x(int mode, save_state& s);

// eitot (nupdwn(1), nspin): the eigenvalues of each spin, zero beyond its states.
void set_eitot_x(fview<double, 2> eitot);
// ctot: the states of each spin rotated onto the eigenvectors of its Lagrange matrix, spin 2
// from column iupdwn_tot(2).
void set_evtot_x(fview<const cplx_r, 2> c0, fview<cplx_r, 2> ctot, fview<const double, 3> lambda,
                 const la_descriptor* descla, std::array<int, 2> iupdwn_tot,
                 std::array<int, 2> nupdwn_tot);

}  // namespace sorvane::swirl
