/*
 * Validates and fills the record of wave-function dimensions, then works on coefficient arrays
 * held as contiguous columns of complex numbers. The Gamma routines view them as pairs of reals,
 * so that real BLAS kernels yield Re(conj(a) b) directly. Scalar products, convergence measures
 * and both Gram-Schmidt routines form local sums and combine them over the communicator, so its
 * processes must enter them together. The integrators, the kinetic term, the random shift and the
 * projections use local data alone. Apart from the descriptor nothing is kept between calls;
 * results go to the caller's arrays or the return value.
 */
#include "md/electrons/wave_base.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>

#include "numeric/random_numbers.hpp"
#include "platform/edit_format.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::wave_types {

// All tests come before the first assignment to desc. A local count is compared with its global
// one only when positive, since zero or a negative value means "take the global count".
void wave_descriptor_init(wave_descriptor& desc, int ngwl, int ngwg, std::span<const int> nbl,
                          std::span<const int> nbg, int nkl, int nkg, int nspin,
                          std::string_view scal_type, bool gzero) {
  constexpr std::string_view who = " wave_descriptor_init ";
  if (ngwg < 0) errore(who, " arg no. 3 out of range ", 1);
  if (ngwl > 0 && ngwl > ngwg) errore(who, " arg no. 2 incompatible with arg no. 3 ", 1);
  // The band tests read only the counts that exist; nspin itself is tested last.
  const int nb = std::min({nspin, static_cast<int>(nbl.size()), static_cast<int>(nbg.size())});
  // With a negative nspin nb is negative too, so both band loops are skipped and the nspin test
  // below reports the error.
  for (int s = 0; s < nb; ++s)
    if (nbg[s] < 0) errore(who, " arg no. 5 out of range ", 1);
  for (int s = 0; s < nb; ++s)
    if (nbl[s] > 0 && nbl[s] > nbg[s]) errore(who, " arg no. 4 incompatible with arg no. 5 ", 1);
  if (nkg < 0) errore(who, " arg no. 7 out of range ", 1);
  if (nkl > 0 && nkl > nkg) errore(who, " arg no. 6 incompatible with arg no. 7 ", 1);
  if (nspin < 0 || nspin > 2) errore(who, " arg no. 8 out of range ", 1);
  // The loops above covered only the counts present; this makes nbg[s] and nbl[s] readable for
  // every s below nspin in the filling loop.
  if (static_cast<int>(nbl.size()) < nspin || static_cast<int>(nbg.size()) < nspin)
    errore(who, " band counts shorter than nspin ", 1);

  desc.npw_global = ngwg;
  // For example ngwl = 0 with ngwg = 500 records 500 local plane waves, while ngwl = 120 records
  // 120.
  desc.npw_local = ngwl > 0 ? ngwl : ngwg;
  // Clearing both spins first leaves zeros for the second spin when nspin is 1, even if desc was
  // filled before.
  desc.nband_global = {0, 0};
  desc.nband_local = {0, 0};
  for (int s = 0; s < nspin; ++s) {
    desc.nband_global[s] = nbg[s];
    desc.nband_local[s] = nbl[s] > 0 ? nbl[s] : nbg[s];
  }
  desc.nkpt_global = nkg;
  desc.nkpt_local = nkl > 0 ? nkl : nkg;
  desc.nspin = nspin;
  desc.is_gamma = trim_trailing(scal_type) == "gamma";
  desc.symmetry = desc.is_gamma ? 0 : 1;
  desc.has_g0 = gzero;
  // Leading dimensions are kept at 1 or more even where a count is 0, because BLAS and similar
  // array interfaces reject a leading dimension of 0. The band value covers the larger spin: local
  // counts 8 and 6 give 8.
  desc.lead_g = std::max(desc.npw_local, 1);
  desc.lead_b = std::max({desc.nband_local[0], desc.nband_local[1], 1});
  desc.lead_s = nspin > 0 ? nspin : 1;
  desc.lead_k = std::max(desc.nkpt_local, 1);
}

// The values are consumed in the order of the format, so the k-point dimension precedes the spin
// one, and the four band numbers are local spin 1, local spin 2, global spin 1, global spin 2.
void wave_descriptor_info(const wave_descriptor& d, std::string_view name, int unit) {
  edit::writef(unit,
               "( 3X, 'Wave function descriptor . . . . . : ',A20,/"
               ",3X, 'leading dimensions (g,b,k,s) . . . : ',4I8,/"
               ",3X, 'num. of plane wave (Local, Global) : ',2I8,/"
               ",3X, 'num. of bands (Local, Global). . . : ',4I5,/"
               ",3X, 'num. of k points (Local, Global) . : ',2I5,/"
               ",3X, 'num. of spin . . . . . . . . . . . : ',I4,/"
               ",3X, 'symmetry . . . . . . . . . . . . . : ',I4,/"
               ",3X, 'has G == 0 vector. . . . . . . . . : ',L7)",
               std::string(name), d.lead_g, d.lead_b, d.lead_k, d.lead_s, d.npw_local, d.npw_global,
               d.nband_local[0], d.nband_local[1], d.nband_global[0], d.nband_global[1],
               d.nkpt_local, d.nkpt_global, d.nspin, d.symmetry, d.has_g0);
}

}  // namespace sorvane::wave_types

namespace sorvane::wave_base {

namespace {

// The standard lays out std::complex<double> as real part then imaginary part, so n coefficients
// can be read as 2n consecutive doubles.
const double* reals(const cplx* p) { return reinterpret_cast<const double*>(p); }
double* reals(cplx* p) { return reinterpret_cast<double*>(p); }

// The offset into force of the slot-th block of ngw coefficients, 0 without both.
std::size_t force_offset(std::optional<int> ngw, std::optional<int> slot) {
  // Slots count from 1: slot 3 with ngw 100 starts at element 200. The product is formed in size_t
  // so that large offsets do not overflow int.
  if (ngw && slot) return static_cast<std::size_t>(*slot - 1) * static_cast<std::size_t>(*ngw);
  return 0;
}

void check_range(std::string_view who, std::size_t need, std::size_t have) {
  if (need > have) errore(who, " force or mass array too short ", 1);
}

}  // namespace

double wave_speed2(std::span<const cplx> cnew, std::span<const cplx> cold,
                   std::span<const double> wmass, double fact) {
  const std::size_t n = cnew.size();
  if (cold.size() < n || wmass.size() < n) errore(" wave_speed2 ", " wrong dimension ", 1);
  // Returns before wmass[0] and the first coefficients are read, which do not exist for an empty
  // vector.
  if (n == 0) return 0.0;
  // Element 0 is weighted by fact whatever it represents; the caller chooses fact to suit. With
  // unit masses, fact 0.5 and two differences of modulus 1, the result is 0.5 + 1 = 1.5. The sum
  // is local to the process.
  double s = fact * wmass[0] * std::norm(cnew[0] - cold[0]);
  for (std::size_t g = 1; g < n; ++g) s += wmass[g] * std::norm(cnew[g] - cold[g]);
  return s;
}

// On entry cm holds the previous step, on return the new one; c0 is unchanged and its size sets
// the range. Each element reads its old cm before overwriting it, so no copy is needed. With verl1
// = 2, verl2 = -1, c0 = 1, cm = 0.9, emaver = 1 and force = 0.1, cm becomes 1.2.
void wave_verlet(std::span<cplx> cm, std::span<const cplx> c0, double verl1, double verl2,
                 std::span<const double> emaver, std::span<const cplx> force,
                 std::optional<int> ngw, std::optional<int> slot) {
  const std::size_t n = c0.size(), o = force_offset(ngw, slot);
  check_range(" wave_verlet ", n, std::min(cm.size(), emaver.size()));
  check_range(" wave_verlet ", o + n, force.size());
  for (std::size_t g = 0; g < n; ++g)
    cm[g] = verl1 * c0[g] + verl2 * cm[g] + emaver[g] * force[o + g];
}

void wave_steepest(std::span<cplx> cnext, std::span<const cplx> c, std::span<const double> ema,
                   std::span<const cplx> force, std::optional<int> ngw, std::optional<int> slot) {
  const std::size_t n = c.size(), o = force_offset(ngw, slot);
  check_range(" wave_steepest ", n, std::min(cnext.size(), ema.size()));
  check_range(" wave_steepest ", o + n, force.size());
  for (std::size_t g = 0; g < n; ++g) cnext[g] = c[g] + ema[g] * force[o + g];
}

double scalw(bool gzero, std::span<const cplx> a, std::span<const cplx> b,
             std::span<const cplx> metric, MPI_Comm comm) {
  // The shortest span sets the range, so differing lengths are cut rather than reported.
  const std::size_t n = std::min({a.size(), b.size(), metric.size()});
  double s = 0.0;
  for (std::size_t g = gzero ? 1 : 0; g < n; ++g) {
    const cplx p = std::conj(a[g]) * b[g];
    // The real and imaginary parts of the metric are two separate real weights. For a = 1, b = i
    // and metric 2 + 3i, the product is i and the term is 3. No factor 2 for the -G half is
    // applied here.
    s += metric[g].real() * p.real() + metric[g].imag() * p.imag();
  }
  mp::mp_sum(s, comm);
  return s;
}

void rande_base_s(std::span<cplx> c, double amplitude) {
  for (auto& x : c) {
    // Two named draws fix which number goes to the real part; as arguments of one constructor call
    // their order would be unspecified. With r1 = 0.25 and amplitude 0.02 the real part grows by
    // 0.005.
    const double r1 = random_numbers::randy();
    const double r2 = random_numbers::randy();
    x += amplitude * cplx(0.5 - r1, 0.5 - r2);
  }
}

void rande_base(fview<cplx, 2> c, double amplitude) {
  // Column-major storage: element order is column after column, rows inside a column.
  rande_base_s(std::span<cplx>(c.data(), c.size()), amplitude);
}

cplx dotp_kp_n(std::span<const cplx> a, std::span<const cplx> b, MPI_Comm comm) {
  const int n = static_cast<int>(std::min(a.size(), b.size()));
  // A process with no elements stops here instead of contributing zero to the sum.
  if (n < 1) errore(" dotp_kp_n ", " wrong dimension ", 1);
  cplx s;
  // zdotc conjugates its first vector, so swapping a and b conjugates the result.
  cblas_zdotc_sub(n, a.data(), 1, b.data(), 1, &s);
  mp::mp_sum(s, comm);
  return s;
}

cplx dotp_kp(int n, std::span<const cplx> a, std::span<const cplx> b, MPI_Comm comm) {
  n = std::min({n, static_cast<int>(a.size()), static_cast<int>(b.size())});
  if (n < 1) errore(" dotp_kp ", " wrong dimension ", 1);
  cplx s;
  cblas_zdotc_sub(n, a.data(), 1, b.data(), 1, &s);
  mp::mp_sum(s, comm);
  return s;
}

double dotp_gamma(bool gzero, int n, std::span<const cplx> a, std::span<const cplx> b,
                  MPI_Comm comm) {
  const int m = std::min({n, static_cast<int>(a.size()), static_cast<int>(b.size())});
  if (m < 1) errore(" dotp_gamma ", " wrong dimension ", 1);
  double s;
  // For a = b = (1, 1 + i) with gzero, the tail gives 2 x 2 and the first element 1, in total 5;
  // without gzero it would be 6. With one element the tail has length 0 and adds nothing.
  if (gzero)
    s = 2.0 * cblas_ddot(2 * (m - 1), reals(a.data() + 1), 1, reals(b.data() + 1), 1) +
        a[0].real() * b[0].real();
  else
    s = 2.0 * cblas_ddot(2 * m, reals(a.data()), 1, reals(b.data()), 1);
  mp::mp_sum(s, comm);
  return s;
}

double dotp_gamma_n(bool gzero, std::span<const cplx> a, std::span<const cplx> b, MPI_Comm comm) {
  const int m = static_cast<int>(std::min(a.size(), b.size()));
  if (m <= 0) errore(" dotp_gamma_n ", " wrong dimension ", 1);
  return dotp_gamma(gzero, m, a, b, comm);
}

namespace {

// |c(i)| of the element with the largest |Re| + |Im| (the izamax choice), 0 for no rows.
double column_max(const cplx* c, int rows) {
  if (rows < 1) return 0.0;
  const auto i = cblas_izamax(rows, c, 1);
  // cblas_izamax returns an index from 0. The choice by |Re| + |Im| may miss the largest modulus:
  // between 3 + 4i and 6 it takes the former (7 against 6), and 5 is returned.
  return std::abs(c[i]);
}

// The largest element and the root mean square over the communicator, from this process's sum
// of squares and largest element over its rows x cols.
void converged_norms(double norm, double mx, int rows, int cols, MPI_Comm comm, double& cmax,
                     double& cnorm) {
  mp::mp_sum(norm, comm);
  mp::mp_max(mx, comm);
  // Doubles keep the product of the counts from overflowing int, as 100000 x 50000 would.
  double nr = rows, nc = cols;
  mp::mp_sum(nr, comm);
  mp::mp_sum(nc, comm);
  cmax = mx;
  cnorm = (nr * nc > 0.0) ? std::sqrt(norm / (nr * nc)) : 0.0;
}

}  // namespace

void converg_base_gamma(bool gzero, fview<const cplx, 2> c, double& cmax, double& cnorm,
                        MPI_Comm comm) {
  const int rows = static_cast<int>(c.extent(1)), cols = static_cast<int>(c.extent(2));
  double mx = 0.0, norm = 0.0;
  for (int j = 1; j <= cols; ++j) {
    const cplx* col = c.data() + static_cast<std::size_t>(j - 1) * rows;
    mx = std::max(mx, column_max(col, rows));
    // The scalar product stops on an empty vector, so a process without rows must skip it and
    // still reach the collective sums below.
    if (rows > 0) {
      // The local Gamma product; the communicator sum comes once, below.
      std::span<const cplx> v(col, rows);
      norm += dotp_gamma_n(gzero, v, v, MPI_COMM_SELF);
    }
  }
  converged_norms(norm, mx, rows, cols, comm, cmax, cnorm);
}

void converg_base_kp(std::span<const double> weight, fview<const cplx, 3> c, double& cmax,
                     double& cnorm, MPI_Comm comm) {
  const int rows = static_cast<int>(c.extent(1)), cols = static_cast<int>(c.extent(2));
  const int nk = static_cast<int>(c.extent(3));
  if (static_cast<int>(weight.size()) < nk) errore(" converg_base_kp ", " wrong dimension ", 1);
  double mx = 0.0, norm = 0.0;
  for (int k = 1; k <= nk; ++k) {
    double y = 0.0;
    for (int j = 1; j <= cols; ++j) {
      // Storage runs over rows, then columns, then k points: with 4 rows and 3 columns, k = 2 and
      // j = 1 start at element 12.
      const cplx* col = c.data() + (static_cast<std::size_t>(k - 1) * cols + (j - 1)) * rows;
      mx = std::max(mx, column_max(col, rows));
      for (int g = 0; g < rows; ++g) y += std::norm(col[g]);
    }
    // The weight enters the norm only; the maximum is taken over unweighted coefficients.
    norm += weight[k - 1] * y;
  }
  converged_norms(norm, mx, rows, cols, comm, cmax, cnorm);
}

void hpsi_gamma(std::span<double> hpsi, bool gzero, fview<const cplx, 2> cset, int ngw,
                std::span<const cplx> c, int n, int first) {
  const int rows = static_cast<int>(cset.extent(1));
  if (ngw > rows || ngw > static_cast<int>(c.size()) || n > static_cast<int>(hpsi.size()) ||
      first < 1 || first + n - 1 > cset.extent(2))
    errore(" hpsi_gamma ", " wrong dimension ", 1);
  for (int i = 1; i <= n; ++i) {
    // Columns are a full rows apart even when ngw is smaller. With first = 3, i = 1 reads the
    // third column, at offset 2 rows.
    const cplx* col = cset.data() + static_cast<std::size_t>(first + i - 2) * rows;
    double s = 0.0;
    if (gzero && ngw >= 1) {
      for (int g = 1; g < ngw; ++g) s += (std::conj(col[g]) * c[g]).real();
      hpsi[i - 1] = -(2.0 * s + col[0].real() * c[0].real() - col[0].imag() * c[0].imag());
    } else {
      for (int g = 0; g < ngw; ++g) s += (std::conj(col[g]) * c[g]).real();
      hpsi[i - 1] = -2.0 * s;
    }
  }
}

void hpsi_kp(std::span<cplx> hpsi, fview<const cplx, 2> cset, std::span<const cplx> c) {
  const int rows = static_cast<int>(cset.extent(1)), cols = static_cast<int>(cset.extent(2));
  // Unlike the Gamma variant, which accepts a shorter ngw, this one requires c to match the rows
  // of cset exactly.
  if (rows != static_cast<int>(c.size())) errore(" hpsi_kp ", " wrong sizes ", 1);
  if (static_cast<int>(hpsi.size()) < cols) errore(" hpsi_kp ", " wrong sizes ", 1);
  for (int j = 1; j <= cols; ++j) {
    const cplx* col = cset.data() + static_cast<std::size_t>(j - 1) * rows;
    cplx s = 0.0;
    for (int g = 0; g < rows; ++g) s += std::conj(col[g]) * c[g];
    hpsi[j - 1] = -s;
  }
}

// At the top of step k, column k is already orthogonal to its predecessors. It is normalised
// first, because the projections removed from column k + 1 assume unit columns. All k overlaps are
// taken from the unmodified next column, so a single sum over the processes serves them together.
void gram_gamma_base(fview<cplx, 2> x, bool gzero, MPI_Comm comm) {
  const int R = static_cast<int>(x.extent(1)), N = static_cast<int>(x.extent(2));
  double* xr = reals(x.data());
  const int ld = 2 * R;
  std::vector<double> s(std::max(N, 1));
  for (int k = 1; k <= N; ++k) {
    double* ck = xr + static_cast<std::size_t>(k - 1) * ld;
    double nrm2;
    if (gzero && R >= 1) {
      const double t = cblas_dnrm2(2 * (R - 1), ck + 2, 1);
      nrm2 = 2.0 * t * t + std::norm(x(1, k));
    } else {
      const double t = cblas_dnrm2(2 * R, ck, 1);
      nrm2 = 2.0 * t * t;
    }
    mp::mp_sum(nrm2, comm);
    const double nrm = std::sqrt(nrm2);
    // A NaN norm fails the comparison and also takes the 1e16 branch. A zero column stays zero and
    // then removes nothing from later columns.
    cblas_dscal(2 * R, nrm > 1e-16 ? 1.0 / nrm : 1e16, ck, 1);
    if (k == N) break;
    double* cn = xr + static_cast<std::size_t>(k) * ld;
    // The product below adds to s, so overlaps left from the previous column must be cleared. It
    // also makes a process without rows contribute zeros.
    std::fill(s.begin(), s.begin() + k, 0.0);
    if (gzero && R >= 1)
      for (int j = 1; j <= k; ++j) s[j - 1] -= x(1, k + 1).real() * x(1, j).real();
    // The factor 2 counts G = 0 twice; the negative start value of s takes one count back. If the
    // first coefficients are 3 and 2, s starts at -6 and the product adds 12, leaving 6.
    if (R > 0) cblas_dgemv(CblasColMajor, CblasTrans, ld, k, 2.0, xr, ld, cn, 1, 1.0, s.data(), 1);
    // The overlaps must be complete before the subtraction, as each process updates only its own
    // rows with them.
    mp::mp_sum(std::span<double>(s.data(), k), comm);
    if (R > 0)
      cblas_dgemv(CblasColMajor, CblasNoTrans, ld, k, -1.0, xr, ld, s.data(), 1, 1.0, cn, 1);
  }
}

void gram_kp_base(fview<cplx, 2> x, MPI_Comm comm) {
  const int R = static_cast<int>(x.extent(1)), N = static_cast<int>(x.extent(2));
  cplx* xc = x.data();
  std::vector<cplx> s(std::max(N, 1));
  const cplx one(1.0, 0.0), zero(0.0, 0.0), mone(-1.0, 0.0);
  for (int k = 1; k <= N; ++k) {
    cplx* ck = xc + static_cast<std::size_t>(k - 1) * R;
    double nrm2 = 0.0;
    for (int g = 0; g < R; ++g) nrm2 += std::norm(ck[g]);
    mp::mp_sum(nrm2, comm);
    const double nrm = std::sqrt(nrm2);
    // A NaN compares false with the threshold, so it is tested explicitly to reach the same branch
    // as in the Gamma routine.
    const bool tiny = nrm < 1e-16 || std::isnan(nrm);
    if (R > 0) cblas_zdscal(R, tiny ? 1e16 : 1.0 / nrm, ck, 1);
    if (k == N) break;
    cplx* cn = xc + static_cast<std::size_t>(k) * R;
    // With rows present zgemv overwrites s; the clearing matters for a process without rows, which
    // would otherwise feed old overlaps into the sum.
    std::fill(s.begin(), s.begin() + k, zero);
    if (R > 0)
      cblas_zgemv(CblasColMajor, CblasConjTrans, R, k, &one, xc, R, cn, 1, &zero, s.data(), 1);
    mp::mp_sum(std::span<cplx>(s.data(), k), comm);
    if (R > 0)
      cblas_zgemv(CblasColMajor, CblasNoTrans, R, k, &mone, xc, R, s.data(), 1, &one, cn, 1);
  }
}

}  // namespace sorvane::wave_base
