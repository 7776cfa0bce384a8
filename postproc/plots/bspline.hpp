// Tensor-product B-spline interpolation in one to three variables: knots by the not-a-knot
// rule, coefficients through a banded LU factorization of the collocation matrix, values and
// partial derivatives at points and on rectilinear grids.
//
// Pure computation: nothing is printed and nothing stops. Every operation that can fail takes
// a status as its last argument (0 success, a positive code per failure) and keeps the name of
// the failing operation and a message for the caller (get_error_routine, get_error_message).
// Arrays are indexed from 1 in the texts below and stored first index fastest; a spline of
// order k (degree k - 1) in one variable has n coefficients and n + k non-decreasing knots.
#pragma once

#include <span>
#include <string>

namespace sorvane::bspline {

// ---- knots and interpolation ----

// Knots for interpolation of order kxord at the nx sites xvec: kxord copies of the first site,
// the interior knots at sites (even order) or midpoints of sites (odd order), kxord copies of
// the last site times 1 + 2^-52. Status 1 unless 0 <= kxord <= nx.
void dbsnak(int nx, std::span<const double> xvec, int kxord, std::span<double> xknot, int& iflag);

// The coefficients (nx) of the order-kx spline on xknot through xdata at the sites xvec.
// Status 1: singular system; 2: a site outside the support of its B-spline.
void dbsint(int nx, std::span<const double> xvec, std::span<const double> xdata, int kx,
            std::span<const double> xknot, std::span<double> bcoef, int& iflag);

// Two variables: data (ldf, ny), coefficients (nx, ny). Failures are those of spli2d.
void dbs2in(int nx, std::span<const double> xvec, int ny, std::span<const double> yvec,
            std::span<const double> xydata, int ldf, int kx, int ky, std::span<const double> xknot,
            std::span<const double> yknot, std::span<double> bcoef, int& iflag);

// Three variables: data (ldf, mdf, nz), coefficients (nx, ny, nz).
void dbs3in(int nx, std::span<const double> xvec, int ny, std::span<const double> yvec, int nz,
            std::span<const double> zvec, std::span<const double> xyzdata, int ldf, int mdf, int kx,
            int ky, int kz, std::span<const double> xknot, std::span<const double> yknot,
            std::span<const double> zknot, std::span<double> bcoef, int& iflag);

// Interpolates the m data sets data(1..n, s) (leading dimension ld) and stores the result
// transposed, bcoef(s, 1..n) with leading dimension m. work: n reals; q: (2k-1) n reals.
void spli2d(std::span<const double> xyvec, int ld, std::span<const double> xydata,
            std::span<const double> xyknot, int n, int k, int m, std::span<double> work,
            std::span<double> q, std::span<double> bcoef, int& iflag);

// Interpolates data(i, j, 1..n) (leading dimensions ldf, mdf) for i <= m, j <= l along the last
// index into bcoef(i, j, 1..n) (leading dimensions ldb, mdb). nd is not used.
void spli3d(std::span<const double> xyzvec, int ldf, int mdf, std::span<const double> xyzdata,
            std::span<const double> xyzknot, int n, int k, int m, int l, std::span<double> work,
            std::span<double> q, std::span<double> bcoef, int ldb, int mdb, int nd, int& iflag);

// The jhigh B-splines of order jhigh nonzero at x on the interval left (t(left) <= x <
// t(left+1)): biatx(1..jhigh) = B_(left-jhigh+1) .. B_left. index is always 1.
void bsplvb(std::span<const double> t, int lent, int jhigh, int index, double x, int left,
            std::span<double> biatx);

// LU without pivoting of a band matrix stored by diagonals (nroww rows: row nbandu + 1 the
// diagonal); iflag 1 on success, 2 at an exact zero pivot.
void banfac(std::span<double> w, int nroww, int nrow, int nbandl, int nbandu, int& iflag);
// Solves with the factors of banfac; b is overwritten by the solution.
void banslv(std::span<const double> w, int nroww, int nrow, int nbandl, int nbandu,
            std::span<double> b);

// The message (256 characters) and the routine name (80 characters) of the last failure.
std::string get_error_message();
std::string get_error_routine();

// ---- evaluation (points in t(1) <= x < t(n+k); grids in t(1) <= x <= t(n+k)) ----

double dbsval(double x, int kx, std::span<const double> xknot, int nx,
              std::span<const double> bcoef, int& iflag);
// The iderx-th derivative (0 for the value; 0 for orders below 0 or not below kx).
double dbsder(int iderx, double x, int kx, std::span<const double> xknot, int nx,
              std::span<const double> bcoef, int& iflag);
// The same on a known interval leftx, without tests.
double dbsdca(int iderx, double x, int kx, std::span<const double> xknot, int nx,
              std::span<const double> bcoef, int leftx);
double dbs2vl(double x, double y, int kx, int ky, std::span<const double> xknot,
              std::span<const double> yknot, int nx, int ny, std::span<const double> bcoef,
              int& iflag);
double dbs2dr(int iderx, int idery, double x, double y, int kx, int ky,
              std::span<const double> xknot, std::span<const double> yknot, int nx, int ny,
              std::span<const double> bcoef, int& iflag);
double dbs3vl(double x, double y, double z, int kx, int ky, int kz, std::span<const double> xknot,
              std::span<const double> yknot, std::span<const double> zknot, int nx, int ny, int nz,
              std::span<const double> bcoef, int& iflag);
double dbs3dr(int iderx, int idery, int iderz, double x, double y, double z, int kx, int ky, int kz,
              std::span<const double> xknot, std::span<const double> yknot,
              std::span<const double> zknot, int nx, int ny, int nz, std::span<const double> bcoef,
              int& iflag);

// Values or derivatives on the grid of the given points: val(i), val(i + (j-1) ldf),
// val(i + (j-1) ldf + (l-1) ldf mdf).
void dbs1gd(int iderx, int nxvec, std::span<const double> xvec, int kx,
            std::span<const double> xknot, int nx, std::span<const double> bcoef,
            std::span<double> val, int& iflag);
void dbs2gd(int iderx, int idery, int nxvec, std::span<const double> xvec, int nyvec,
            std::span<const double> yvec, int kx, int ky, std::span<const double> xknot,
            std::span<const double> yknot, int nx, int ny, std::span<const double> bcoef,
            std::span<double> val, int ldf, int& iflag);
void dbs3gd(int iderx, int idery, int iderz, int nxvec, std::span<const double> xvec, int nyvec,
            std::span<const double> yvec, int nzvec, std::span<const double> zvec, int kx, int ky,
            int kz, std::span<const double> xknot, std::span<const double> yknot,
            std::span<const double> zknot, int nx, int ny, int nz, std::span<const double> bcoef,
            std::span<double> val, int ldf, int mdf, int& iflag);

// The interval index jlo in kord .. n - kord of x among the n knots xx, hunting from the guess
// jlo (a neighbour's interval makes it cheap).
void huntn(std::span<const double> xx, int n, int kord, double x, int& jlo);

}  // namespace sorvane::bspline
