// Density-like records of the SCF cycle. scf_type is the full form (dense grid, real and
// reciprocal space, per spin component); mix_type the compact form the mixing works on
// (coefficients inside the smooth cut-off). Spin components: nspin 1 the total; 2 up, down;
// 4 the charge and m_x, m_y, m_z. A record owns its arrays and copies deeply; an absent field
// stays unallocated (kin_* of scf_type are 1 x 1 placeholders instead).
#pragma once

#include <mpi.h>

#include <complex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::scf {

struct scf_type {
  farray<double, 2> r_space;                    // (nnr, nspin) real-space values
  farray<std::complex<double>, 2> g_space;      // (ngm, nspin) Fourier coefficients
  farray<double, 2> kin_r_space;                // (nnr, nspin) kinetic-energy density, or (1, 1)
  farray<std::complex<double>, 2> kin_g_space;  // (ngm, nspin), or (1, 1)
  farray<double, 4> ns;                         // (2L+1, 2L+1, nspin, nat) Hubbard occupations
  farray<std::complex<double>, 4> ns_nc;        // (2L+1, 2L+1, 4, nat) noncollinear form
  farray<double, 3> becsum;                     // (nh(nh+1)/2, nat, nspin) PAW sums
};

struct mix_type {
  farray<std::complex<double>, 2> g_space;      // (ngms, nspin)
  farray<std::complex<double>, 2> kin_g_space;  // (ngms, nspin) meta-GGA or XDM only
  farray<double, 4> ns;
  farray<std::complex<double>, 4> ns_nc;
  farray<double, 3> becsum;
  double el_dip = 0.0;  // electronic dipole along the field (dipole correction)
};

// Which Hubbard form the records carry; set by every create_scf_type / create_mix_type.
inline bool has_ns = false;
inline bool has_ns_nc = false;

// Layout of one mixing-history record, in complex words from 1: density, kinetic, Hubbard,
// PAW and dipole segments in this order (lengths in doubles; a segment of odd length fills
// half of its last word). Set by open_mix_file.
inline long mix_record_length = 0;
inline long start_rho = 1, start_kin = 1, start_ldaU = 1, start_bec = 1, start_dipole = 1;
inline long len_rho = 0, len_kin = 0, len_ldaU = 0, len_bec = 0, len_dipole = 0;
// Staging array of one record, alive between open_mix_file and close_mix_file.
inline std::optional<std::vector<std::complex<double>>> io_buffer;

// Allocates the present fields (contents undefined); without_becsum: no PAW sums.
void create_scf_type(scf_type& rho, bool without_becsum = false);
void destroy_scf_type(scf_type& rho);
// Allocates the present fields, zeroed, el_dip 0.
void create_mix_type(mix_type& rho);
void destroy_mix_type(mix_type& rho);

// Y = X on the present fields; each target takes the source's shape.
void scf_type_copy(const scf_type& x, scf_type& y);
void mix_type_copy(const mix_type& x, mix_type& y);
// Y = Y + a X; X = a X.
void mix_type_axpy(double a, const mix_type& x, mix_type& y);
void mix_type_scal(double a, mix_type& x);

// The smooth-sphere coefficients (and the other present fields) of s into m; the dipole of
// s.r_space with the dipole correction.
void assign_scf_to_mix_type(const scf_type& s, mix_type& m);
// The smooth-sphere coefficients of m into s (the rest of s.g_space kept), s.r_space rebuilt
// from the whole of s.g_space, and the other present fields copied.
void assign_mix_to_scf_type(const mix_type& m, scf_type& s);
// Linear mixing with beta of the coefficients beyond the smooth sphere into s_in, the smooth
// ones cleared, the real space rebuilt; the Hubbard occupations cleared.
void high_frequency_mixing(scf_type& s_in, const scf_type& s_out, double beta);

// Mixing metric of two records over the first gf coefficients: the Hartree energy of the pair
// (Ry) with the magnetization, kinetic, Hubbard and dipole terms. Collective over the band
// group.
double rho_ddot(const mix_type& m1, const mix_type& m2, int gf);
double tauk_ddot(const mix_type& m1, const mix_type& m2, int gf);
double ns_ddot(const mix_type& m1, const mix_type& m2);
// Hartree-like product of two coefficient vectors over the first gf coefficients.
double local_tf_ddot(fview<const std::complex<double>, 1> a, fview<const std::complex<double>, 1> b,
                     int gf);

// Mixing history: computes the record layout, opens the work buffer on unit at the run's I/O
// level (exists: the buffer's file was there) and allocates io_buffer.
void open_mix_file(int unit, std::string_view extension, bool& exists);
// flag > 0 writes m as record nrec, flag < 0 reads it into m, 0 does nothing.
void davcio_mix_type(mix_type& m, int unit, int nrec, int flag);
// Frees io_buffer and closes the buffer with status "keep" or "delete".
void close_mix_file(int unit, std::string_view status);

// Broadcasts the present fields of rho from root over comm.
void bcast_scf_type(scf_type& rho, int root, MPI_Comm comm);

}  // namespace sorvane::scf
