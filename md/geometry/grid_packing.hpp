// Moves between the three forms of a field: a list of coefficients at this process's G vectors
// (one of each pair G, -G; the field is real in real space), this process's planes of a full FFT
// grid, and the small box around an atom.
//
// G lists and grids: positions from gvecs::nls, nlsm (smooth grid) and gvect::nl, nlm (dense
// grid); the -G entry is written before the +G entry, so at G = 0 the +G value stays. Boxes:
// geometry of smallbox_grid_dim::dfftb, box point (i1, i2, i3) at i1 + (i2 - 1) nr1bx +
// (i3 - 1) nr1bx nr2bx; box point i lies on dense point irb + i - 1 folded into the grid, and
// only the dense planes of this process (fft_base::dfft_dense) are touched, so that over all
// processes every box point is added once. Nothing here communicates.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// psi(1 .. nnr) = 0, then on the smooth grid by iflg: 0 psi(+G) = c; 1 also psi(-G) = conj(c);
// 2 psi(-G) = conj(c) + i conj(ca), psi(+G) = c + i ca (two real functions, in the real and the
// imaginary part of the real-space transform). Other iflg: fatal with code |iflg|.
void c2psi(std::span<std::complex<double>> psi, int nnr, std::span<const std::complex<double>> c,
           std::span<const std::complex<double>> ca, int ng, int iflg);

// Picks coefficients out of a grid (psi is not changed): iflg 0 c = psi(+G) and 2 also
// ca = psi(-G), on the smooth grid; 10 and 12 the same on the dense grid.
void psi2c(std::span<const std::complex<double>> psi, int nnr, std::span<std::complex<double>> c,
           std::span<std::complex<double>> ca, int ng, int iflg);

// grid "Dense" or "Smooth": psi = 0, then psi(-G) = conj(rho), psi(+G) = rho.
void rho2psi(std::string_view grid, std::span<std::complex<double>> psi, int nnr,
             std::span<const std::complex<double>> rho, int ng);

// grid "Dense" or "Smooth": rho = psi(+G).
void psi2rho(std::string_view grid, std::span<const std::complex<double>> psi, int nnr,
             std::span<std::complex<double>> rho, int ng);

// qv = 0, then the box G list q (ngb per spin) of atom isa with its box phases eigrb(:, isa):
// qv(+G) = e q, qv(-G) = conj(e q); with two spins the second in the imaginary part of the
// real-space box, qv(+G) = e (q1 + i q2), qv(-G) = conj(e q1) + i conj(e q2).
void box_phased_coefficients(std::span<std::complex<double>> qv,
                             fview<const std::complex<double>, 2> eigrb, int isa,
                             std::span<const std::complex<double>> q, int nspin);

// Adds the real part (nfft 1) or the imaginary part (nfft 2) of the box qv to the real part of
// the dense array v; the box's first point is at dense indices irb(1 .. 3).
void box2grid(fview<const int, 1> irb, int nfft, std::span<const std::complex<double>> qv,
              std::span<std::complex<double>> v);

// Adds the whole complex box qv to v.
void box2grid2(fview<const int, 1> irb, std::span<const std::complex<double>> qv,
               std::span<std::complex<double>> v);

// The sum over the box points on this process's planes of part(qv) vr (real part for nfft 1,
// imaginary part for nfft 2); 0 on a process that holds none of them. Not summed over processes.
double boxdotgrid(fview<const int, 1> irb, int nfft, std::span<const std::complex<double>> qv,
                  std::span<const double> vr);

// The first and last box plane (of nr3b, the first on dense plane irb3 of nr3) on this process;
// imin3 = nr3b, imax3 = 1 when it holds none.
void parabox(int nr3b, int irb3, int nr3, int& imin3, int& imax3);

}  // namespace sorvane
