// The record that dimensions a set of plane-wave coefficient arrays (wave_types) and the
// elementary operations on coefficient vectors and matrices (wave_base): the two integrators of
// the electron dynamics, scalar products, random perturbation, Gram-Schmidt, convergence
// measures, the fictitious kinetic term and projections.
//
// Gamma-point storage: one coefficient of each pair (G, -G); a real scalar product is twice the
// sum of Re(conj(a) b) over the stored coefficients, the G = 0 coefficient (stored first on the
// one process that holds it, gzero true there) counted once. Indices from 1, as in the arrays.
#pragma once

#include <mpi.h>

#include <array>
#include <complex>
#include <optional>
#include <span>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::wave_types {

struct wave_descriptor {
  int lead_g = 0;                     // leading dimension for plane waves
  int lead_b = 0;                     // leading dimension for bands
  int lead_s = 0;                     // leading dimension for spins
  int lead_k = 0;                     // leading dimension for k points
  int npw_local = 0;                  // plane waves of this process
  int npw_global = 0;                 // plane waves of all processes
  std::array<int, 2> nband_local{};   // bands per spin held here
  std::array<int, 2> nband_global{};  // bands per spin in total
  int nkpt_local = 0;
  int nkpt_global = 0;
  int nspin = 0;     // 0 .. 2
  int symmetry = 0;  // 0 for Gamma-point coefficients, 1 otherwise
  bool is_gamma = false;
  bool has_g0 = false;  // this process holds G = 0 first
};

// Fills every field; a local count <= 0 takes the global one. The scalar type is compared,
// trailing blanks ignored, with "gamma". Inconsistent counts stop (" wave_descriptor_init ").
void wave_descriptor_init(wave_descriptor& desc, int ngwl, int ngwg, std::span<const int> nbl,
                          std::span<const int> nbg, int nkl, int nkg, int nspin,
                          std::string_view scal_type, bool gzero);
// The descriptor's report under `name` on numbered unit `unit`.
void wave_descriptor_info(const wave_descriptor& desc, std::string_view name, int unit);

}  // namespace sorvane::wave_types

namespace sorvane::wave_base {

using cplx = std::complex<double>;

// fact wmass(1) |cnew(1) - cold(1)|^2 + sum over g >= 2 of wmass(g) |cnew(g) - cold(g)|^2.
double wave_speed2(std::span<const cplx> cnew, std::span<const cplx> cold,
                   std::span<const double> wmass, double fact);
// cm(g) = verl1 c0(g) + verl2 cm(g) + emaver(g) force(o + g), g = 1 .. size(c0); o = (slot - 1)
// ngw when both are given, else 0.
void wave_verlet(std::span<cplx> cm, std::span<const cplx> c0, double verl1, double verl2,
                 std::span<const double> emaver, std::span<const cplx> force,
                 std::optional<int> ngw = std::nullopt, std::optional<int> slot = std::nullopt);
// cnext(g) = c(g) + ema(g) force(o + g), the same range and offset.
void wave_steepest(std::span<cplx> cnext, std::span<const cplx> c, std::span<const double> ema,
                   std::span<const cplx> force, std::optional<int> ngw = std::nullopt,
                   std::optional<int> slot = std::nullopt);
// Sum over g (from 2 with gzero) of Re m Re(conj(a) b) + Im m Im(conj(a) b), summed over comm.
double scalw(bool gzero, std::span<const cplx> a, std::span<const cplx> b,
             std::span<const cplx> metric, MPI_Comm comm);
// c += amplitude ((0.5 - r1) + i (0.5 - r2)) per element, r1 then r2 drawn from randy.
void rande_base_s(std::span<cplx> c, double amplitude);
// The same for every element, column after column.
void rande_base(fview<cplx, 2> c, double amplitude);
// conj(a) . b over the first min(sizes) elements, summed over comm.
cplx dotp_kp_n(std::span<const cplx> a, std::span<const cplx> b, MPI_Comm comm);
cplx dotp_kp(int n, std::span<const cplx> a, std::span<const cplx> b, MPI_Comm comm);
// The Gamma-point real scalar product of the first min(n, sizes) elements, summed over comm.
double dotp_gamma(bool gzero, int n, std::span<const cplx> a, std::span<const cplx> b,
                  MPI_Comm comm);
double dotp_gamma_n(bool gzero, std::span<const cplx> a, std::span<const cplx> b, MPI_Comm comm);
// Largest coefficient modulus (of the element of largest |Re| + |Im| per column) and the rms
// norm sqrt(sum of Gamma norms / (rows x columns)), the counts summed over comm.
void converg_base_gamma(bool gzero, fview<const cplx, 2> c, double& cmax, double& cnorm,
                        MPI_Comm comm);
// The same for c(:, :, k) weighted by weight(k), complex norms.
void converg_base_kp(std::span<const double> weight, fview<const cplx, 3> c, double& cmax,
                     double& cnorm, MPI_Comm comm);
// hpsi(i) = -<cset(:, first + i - 1) | c> (Gamma real product over g = 1 .. ngw), i = 1 .. n;
// no sum over processes.
void hpsi_gamma(std::span<double> hpsi, bool gzero, fview<const cplx, 2> cset, int ngw,
                std::span<const cplx> c, int n, int first);
// hpsi(j) = -conj(cset(:, j)) . c for every column j.
void hpsi_kp(std::span<cplx> hpsi, fview<const cplx, 2> cset, std::span<const cplx> c);
// Classical Gram-Schmidt of the columns in one pass under the Gamma product; a column of norm
// <= 1e-16 is scaled by 1e16 instead of normalised.
void gram_gamma_base(fview<cplx, 2> x, bool gzero, MPI_Comm comm);
// The same under the complex product.
void gram_kp_base(fview<cplx, 2> x, MPI_Comm comm);

}  // namespace sorvane::wave_base
