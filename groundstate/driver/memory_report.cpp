/*
 * Prints estimated sizes in Mb of the largest permanent and temporary arrays, with their
 * dimensions. The version without arguments gathers the dimensions from the modules into a
 * memory_inputs record and passes it to the other one, which computes from that record and writes
 * to the output unit. The gathering version therefore needs bands, plane waves, projectors, FFT
 * grid and diagonalization grid to be set up first. Nothing is allocated or measured here.
 */
#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

constexpr double Mb = 9.5367431640625e-07;  // 1/1048576

// One array line: label, estimate and its dimensions.
void line(const char* label, double bytes, long d1) {
  edit::writef(io_roles.out_unit, "(8x,a26,f10.2,' Mb',5x,'(',i8,')')", std::string(label),
               bytes * Mb, d1);
}
// narrow_second prints the second dimension in four columns instead of five; the two-spin density
// line uses it.
void line(const char* label, double bytes, long d1, long d2, bool narrow_second = false) {
  edit::writef(io_roles.out_unit,
               narrow_second ? "(8x,a26,f10.2,' Mb',5x,'(',i8,',',i4,')')"
                             : "(8x,a26,f10.2,' Mb',5x,'(',i8,',',i5,')')",
               std::string(label), bytes * Mb, d1, d2);
}

}  // namespace

// Sizes are multiplied in double precision, so large products cannot overflow an integer. As an
// example, 100 bands of 10000 plane waves with npol = 1 take 16 * 100 * 10000 = 16000000 bytes,
// printed as 15.26 Mb.
void memory_report(const memory_inputs& in) {
  const int out = io_roles.out_unit;
  const double P = static_cast<double>(in.npwx), B = static_cast<double>(in.nbnd);
  const double X = static_cast<double>(in.nbnd_basis), N = static_cast<double>(in.nnr);
  const double K = static_cast<double>(in.nkb), npol = static_cast<double>(in.npol);

  edit::writef(out, "(/5x,'Largest allocated arrays',5x,'est. size (Mb)',5x,'dimensions')");
  line("Kohn-Sham Wavefunctions   ", 16.0 * B * npol * P, in.npwx * in.npol, in.nbnd);
  if (in.atomic_wfc)
    line("Atomic wavefunctions      ", 16.0 * static_cast<double>(in.natomwfc) * npol * P,
         in.npwx * in.npol, in.natomwfc);
  if (in.hubbard_wfc)
    line("Atomic Hubbard wavefuncts ", 16.0 * static_cast<double>(in.nwfcU) * npol * P,
         in.npwx * in.npol, in.nwfcU);
  line("NL pseudopotentials       ", 16.0 * K * P, in.npwx, in.nkb);
  if (in.nspin == 2)
    line("Each V/rho on FFT grid    ", 16.0 * static_cast<double>(in.nspin) * N, in.nnr, in.nspin,
         true);
  else
    line("Each V/rho on FFT grid    ", 16.0 * N, in.nnr);
  line("Each G-vector array       ", 8.0 * static_cast<double>(in.ngm), in.ngm);
  line("G-vector shells           ", 8.0 * static_cast<double>(in.ngl), in.ngl);

  edit::writef(out, "(5x,'Largest temporary arrays',5x,'est. size (Mb)',5x,'dimensions')");
  // Bytes per element: 8 for a real number, used with the Gamma-only algorithms, and 16 for a
  // complex one.
  const double e = in.gamma_only ? 8.0 : 16.0;
  if (in.davidson)
    line("Auxiliary wavefunctions   ", X * e * npol * P, in.npwx * in.npol, in.nbnd_basis);
  // Estimates one process's block of the distributed matrix. The division truncates: 200 basis
  // functions over 3 rows give 66, so the line shows 66 x 66. A row count of zero or less is taken
  // as 1, which avoids dividing by zero.
  const long x = in.nbnd_basis / (in.diag_rows > 0 ? in.diag_rows : 1);
  line("Each subspace H/S matrix  ", e * static_cast<double>(x) * static_cast<double>(x), x, x);
  if (in.npol == 1)
    line("Each <psi_i|beta_j> matrix", e * K * B, in.nkb, in.nbnd);
  else
    edit::writef(out, "(8x,a26,f10.2,' Mb',5x,'(',i8,',',i4,',',i5,')')",
                 std::string("Each <psi_i|beta_j> matrix"), e * K * npol * B * Mb, in.nkb, in.npol,
                 in.nbnd);
  if (in.scf_run)
    line("Arrays for rho mixing     ", 16.0 * N * static_cast<double>(in.mixing_ndim), in.nnr,
         in.mixing_ndim);
}

void memory_report() {
  memory_inputs in;
  in.npwx = kpoint_basis::npwx;
  in.nbnd = band_set::nbnd;
  in.nbnd_basis = electronic_algorithms::nbnd_basis;
  in.npol = noncollin_module::npol;
  in.natomwfc = band_set::natomwfc;
  in.nkb = uspp::nkb;
  in.nspin = spin_layout::nspin;
  in.mixing_ndim = electronic_algorithms::mixing_ndim;
  in.nnr = fft_base::dfft_dense.nnr;
  in.ngm = gvect::ngm;
  in.ngl = gvect::ngl;
  in.gamma_only = control_flags::gamma_only;
  in.atomic_wfc = band_set::one_atom_occupations || exx_settings::use_wannier;
  // The projection name is padded with blanks to a fixed length, so it is trimmed before the
  // comparison. With "pseudo" the line for Hubbard wavefunctions is left out.
  in.hubbard_wfc = ldaU::lda_plus_u && trim_trailing(ldaU::u_projection) != "pseudo";
  in.nwfcU = ldaU::nwfc_hub;
  in.davidson = electronic_algorithms::diag_kind == 0;
  in.scf_run = control_flags::scf_run;
  in.diag_rows = mp_diag::grid_dims[0];
  memory_report(in);
}

}  // namespace sorvane
