/*
 * Turns the stored Lanczos coefficients into response weights at a frequency and splits the
 * response into contributions of occupied-virtual band pairs. The reader fills the coefficient
 * stores, lr_calc_w_t solves the tridiagonal system built from them, and lr_calc_f then adds the
 * weighted overlaps of one Lanczos vector per call to f. lr_project_init prepares the matching
 * transition strengths r, or clears the project flag that the later steps test. lr_calc_project
 * finally compares f conj(r) with chi. The results pass through arrays shared in lr_state, so the
 * weights must exist before the first projection and both must be complete before the tables are
 * printed.
 */
#include "tdresponse/library/lr_charg_resp.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {
namespace ls = lr_state;
using cplx = std::complex<double>;

// The standard lays out an array of complex numbers as alternating real and imaginary parts. A
// real dot product of length 2 npw over this pointer therefore gives Re sum conj(a) b without a
// complex routine.
const double* re(const cplx* p) { return reinterpret_cast<const double*>(p); }
}  // namespace

// Reads d0psi as it stands: lr_project_init applies S to it first, so that r contains the
// ultrasoft overlap without an augmentation term here. The extents are checked before the loops
// because each product works on raw pointers to whole columns.
void lr_calc_r() {
  const int nbnd = band_set::nbnd;
  const int nvirt = ls::nbnd_total - nbnd;
  const int npw = kpoint_set::ngk(1);
  // Without virtual bands there is no pair: r stays as it is (a zero-length dimension).
  if (nvirt <= 0) return;
  if (!lr_allocated(ls::r) || ls::r.shape().ext[0] < nbnd || ls::r.shape().ext[1] < nvirt ||
      ls::r.shape().ext[2] < ls::n_ipol)
    errore("lr_calc_r", "the transition strengths r are not allocated for every band pair", 1);
  if (!lr_allocated(ls::evc0_virt) || ls::evc0_virt.shape().ext[1] < nvirt)
    errore("lr_calc_r", "the virtual bands have not been read", 1);
  if (!lr_allocated(ls::d0psi) || ls::d0psi.shape().ext[3] < ls::n_ipol)
    errore("lr_calc_r", "the dipole perturbation has not been computed", 1);
  // G vectors count from 1, so a first nonzero index of 2 means that this process holds G = 0 as
  // its first coefficient. The other processes must not subtract anything.
  const bool holds_g0 = gvect::first_nonzero_g == 2;
  // Reduces the occupation weight to one spin channel: a band with wg = 2 in an unpolarized run
  // enters with 2 * 0.5 = 1. lr_calc_f uses the same factor, which keeps f and r comparable.
  const double half = spin_layout::nspin == 2 ? 1.0 : 0.5;
  for (int p = 1; p <= ls::n_ipol; ++p)
    for (int o = 1; o <= nbnd; ++o) {
      const double w = band_set::wg(o, 1);
      const cplx* b = &ls::d0psi(1, o, 1, p);
      for (int v = 1; v <= nvirt; ++v) {
        const cplx* a = &ls::evc0_virt(1, v, 1);
        // G and -G both enter the full product: twice the half-sphere sum, G = 0 counted once.
        double s = w * 2.0 * cblas_ddot(2 * npw, re(a), 1, re(b), 1);
        // For a = (3, 1+2i) and b = (2, 1+i) the doubled sum is 2 (6 + 3) = 18; taking 6 off once
        // leaves 12, that is 6 from G = 0 and 3 from each of G and -G. Only the real parts enter,
        // since the G = 0 coefficient of a real orbital is real.
        if (holds_g0) s -= w * a[0].real() * b[0].real();
        mp::mp_sum(s, mp_bands::bgrp_comm);
        ls::r(o, v, p) = cplx(half * s, 0.0);
      }
    }
}

}  // namespace sorvane

namespace sorvane {

namespace {
namespace ls = lr_state;
using cplx = std::complex<double>;

// Only the I/O process writes, but the arguments are evaluated on every process, so an array
// element passed here must be valid everywhere.
void say_io(std::string_view format, const auto&... args) {
  if (io_roles.run_io) edit::writef(io_roles.out_unit, format, args...);
}

// Drops trailing blanks only; a string of nothing but blanks becomes empty. The file name needs
// this because the polarization number is appended directly: "run.  " with polarization 2 gives
// "run.2".
std::string trimmed_text(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1));
}

// One value from the first item of each line of the coefficient file.
struct coefficient_lines {
  std::ifstream file;
  std::string name;
  // Consumes exactly one line per call, so the calls must follow the order of the file. A missing
  // line and a line that can't be parsed stop with different messages, both carrying the block
  // number as error code.
  template <class T>
  void next(T& value, int block, const char* corrupted) {
    std::string line;
    if (!std::getline(file, line)) errore("read_beta_gamma_z", "File is corrupted, no data", block);
    if (listio::sreadl(line, value) != 0) errore("read_beta_gamma_z", corrupted, block);
  }
};

constexpr double single_tenth = 0.10000000149011612;  // 0.1 in single precision

// The extrapolated tail of the tridiagonal system: from step 151 on, the mean and the
// alternating amplitude of beta over the steps within 2.0 of the running mean (a step that
// jumps is left out together with the one after it).
void extrapolate(std::vector<cplx>& b, std::vector<cplx>& c, bool report) {
  // Up to 151 steps there is no sample to average, and without extra steps there is no tail to
  // fill; b and c then stay as the caller set them.
  if (!(ls::itermax_int > ls::itermax && ls::itermax > 151)) return;
  double average = 0.0, amplitude = 0.0;
  int count = 0, k = 151;
  while (k <= ls::itermax) {
    const double beta = ls::w_t_beta_store(k);
    // Step 151 is always accepted, which keeps count from being zero in this division and in the
    // final averages. Skipping two steps leaves the parity of k unchanged, so a jump removes one
    // odd and one even step and does not bias the alternating sum.
    if (k != 151 && std::abs(beta - average / count) > 2.0) {
      k += 2;
      continue;
    }
    average += beta;
    // Odd steps add and even steps subtract, so the mean is half the odd-even gap when both kinds
    // occur equally often. With beta 11.5 on odd and 10.5 on even steps the average is 11 and the
    // amplitude 0.5, and the tail repeats 11.5 and 10.5.
    amplitude += k % 2 == 1 ? beta : -beta;
    ++count;
    ++k;
  }
  average /= count;
  amplitude /= count;
  if (report) {
    say_io("(/,5x,a,e15.5)", "Charge Response extrapolation average: ", average);
    say_io("(5x,a,e15.5)", "Charge Response extrapolation oscillation amplitude: ", amplitude);
  }
  // Starts at itermax, not after it: entry k couples step k to step k + 1, so the last stored
  // entry is already the link into the extrapolated part and is replaced too. The sign matches the
  // negated coefficients of solve_weights, and beta and gamma share one tail.
  for (int kk = ls::itermax; kk <= ls::itermax_int; ++kk) {
    const double v = kk % 2 == 1 ? -(average + amplitude) : -(average - amplitude);
    b[kk - 1] = c[kk - 1] = cplx(v, 0.0);
  }
}

// Solves the system at omega + i epsil for the unit right-hand side.
std::vector<cplx> solve_weights(double omega) {
  const int n = ls::itermax_int;
  // The matrix is (omega + i epsil) times the identity minus the Lanczos tridiagonal matrix. b is
  // its lower and c its upper off-diagonal; LAPACK reads only their first n - 1 entries. All four
  // vectors are rebuilt for each frequency because the solver overwrites them, leaving the
  // solution in rhs.
  std::vector<cplx> a(n, cplx(omega, ls::epsil)), b(n), c(n), rhs(n);
  for (int k = 1; k <= ls::itermax; ++k) {
    b[k - 1] = cplx(-ls::w_t_beta_store(k), 0.0);
    c[k - 1] = cplx(-ls::w_t_gamma_store(k), 0.0);
  }
  extrapolate(b, c, false);
  rhs[0] = 1.0;
  const int info =
      LAPACKE_zgtsv(LAPACK_COL_MAJOR, n, 1, reinterpret_cast<lapack_complex_double*>(b.data()),
                    reinterpret_cast<lapack_complex_double*>(a.data()),
                    reinterpret_cast<lapack_complex_double*>(c.data()),
                    reinterpret_cast<lapack_complex_double*>(rhs.data()), n);
  if (info != 0) errore("calc_w_T", "unable to solve tridiagonal system", 1);
  return rhs;
}

// The mean of |Im w / Re w|: weights that are exactly zero (a decoupled tail) count nothing, a
// purely imaginary weight counts as resonant.
double resonance_measure(const std::vector<cplx>& w) {
  double s = 0.0;
  for (const cplx& x : w) {
    if (x == cplx{}) continue;
    // The infinity carries through the sum and the mean, so a single purely imaginary weight puts
    // the measure above any finite threshold.
    s += x.real() == 0.0 ? std::numeric_limits<double>::infinity() : std::abs(x.imag() / x.real());
  }
  // Zero weights still count in the divisor. Two weights, 1 + 0.3i and 0, give 0.3 / 2 = 0.15,
  // which is above the limit of 0.1 and so resonant.
  return s / static_cast<double>(w.size());
}

// Leaves exactly one of the two summed densities allocated, and zeroed. An array that already
// exists is reused, so repeated calls start a new sum without allocating again.
void clear_summed_density(bool complex_density) {
  // A process without dense-grid points still gets an array of length 1, so the allocation and its
  // later use need no special case.
  const long nnr = std::max(fft_base::dfft_dense.nnr, 1);
  if (complex_density) {
    if (lr_allocated(ls::rho_1_tot)) lr_release(ls::rho_1_tot);
    if (!lr_allocated(ls::rho_1_tot_im))
      lr_allocate(ls::rho_1_tot_im, "rho_1_tot_im", nnr, spin_layout::nspin_mag);
    for (long i = 0; i < static_cast<long>(ls::rho_1_tot_im.size()); ++i)
      ls::rho_1_tot_im.data()[i] = 0.0;
  } else {
    if (lr_allocated(ls::rho_1_tot_im)) lr_release(ls::rho_1_tot_im);
    if (!lr_allocated(ls::rho_1_tot))
      lr_allocate(ls::rho_1_tot, "rho_1_tot", nnr, spin_layout::nspin_mag);
    for (long i = 0; i < static_cast<long>(ls::rho_1_tot.size()); ++i)
      ls::rho_1_tot.data()[i] = 0.0;
  }
}

}  // namespace

// Every process checks the stores, only the I/O process reads, and the others wait at the barrier
// for the broadcasts. It must therefore be called by the whole run, with the same itermax and
// w_t_npol everywhere.
void read_wt_beta_gamma_z() {
  start_clock("post-processing");
  if (ls::lr_verbosity > 5) say_io("(a)", "<read_wT_beta_gamma_z>");
  const int itermax = ls::itermax, npol = ls::w_t_npol;
  if (!lr_allocated(ls::w_t_beta_store) || !lr_allocated(ls::w_t_gamma_store) ||
      !lr_allocated(ls::w_t_zeta_store) || ls::w_t_beta_store.size() < std::size_t(itermax) ||
      ls::w_t_zeta_store.shape().ext[0] < npol || ls::w_t_zeta_store.shape().ext[1] < itermax)
    errore("read_beta_gamma_z", "the coefficient stores are not allocated for itermax steps", 1);
  if (io_roles.run_io) {
    const std::string name = trimmed_text(ls::coef_input_base) + std::to_string(ls::current_pol);
    say_io("(//,5x,a,a)", "Reading Pre-calculated lanczos coefficents from ", name.substr(0, 50));
    if (!std::filesystem::exists(name))
      errore(" read_beta_gamma_z ", "Stage 1 Lanczos coefficents not found ", 1);
    coefficient_lines in{std::ifstream(name), name};
    if (!in.file)
      errore(" read_beta_gamma_z ", "Stage 1 Lanczos coefficents can not be opened ", 1);
    int steps = 0;
    in.next(steps, 1, "File is corrupted, itermax not found");
    // A file with more steps than requested is accepted, and its remaining blocks are simply not
    // read. Fewer steps would leave part of the stores unfilled.
    if (steps < itermax) errore("read_beta_gamma_z", "Lanczos iteration mismatch", 1);
    // Header failures have no block yet: they report code 1.
    in.next(ls::w_t_start_norm, 1, "File is corrupted, data number follows:");
    // The seven values are not kept, but each line must still parse as a number. They have to be
    // consumed, or the first block would start on a header line.
    for (int h = 0; h < 7; ++h) {
      double discarded = 0.0;
      in.next(discarded, 1, "File is corrupted, data number follows:");
    }
    // Each block takes 2 + npol lines: with three components and itermax = 500, 2500 lines follow
    // the nine header lines. One missing line would shift all later values, and shows up only when
    // the file ends early or a line fails to parse.
    for (int k = 1; k <= itermax; ++k) {
      in.next(ls::w_t_beta_store(k), k, "File is corrupted, data number follows:");
      in.next(ls::w_t_gamma_store(k), k, "File is corrupted, data number follows:");
      for (int j = 1; j <= npol; ++j)
        in.next(ls::w_t_zeta_store(j, k), k, "File is corrupted, data number follows:");
    }
  }
  mp::mp_barrier(mp_world::run_comm);
  mp::mp_bcast(ls::w_t_beta_store, io_roles.run_io_rank, mp_world::run_comm);
  mp::mp_bcast(ls::w_t_gamma_store, io_roles.run_io_rank, mp_world::run_comm);
  mp::mp_bcast(ls::w_t_zeta_store, io_roles.run_io_rank, mp_world::run_comm);
  mp::mp_bcast(ls::w_t_start_norm, io_roles.run_io_rank, mp_world::run_comm);
  say_io("(5x,i8,1x,a,1x,i3)", itermax, "steps succesfully read for polarization index",
         ls::current_pol);
  stop_clock("post-processing");
}

// Needs the coefficient stores filled for itermax steps. The weights are cleared first because the
// frequency scan adds to them, and because lr_calc_f later reads one entry per Lanczos step.
void lr_calc_w_t() {
  start_clock("post-processing");
  if (ls::lr_verbosity > 5) say_io("(a)", "<lr_calc_w_T>");
  const int n = ls::itermax_int;
  if (ls::sum_rule != -99 && ls::sum_rule != -2)
    errore("lr_calc_w_T", "sum_rule must be -99 (one frequency) or -2 (the frequency scan)", 1);
  if (n < ls::itermax || !lr_allocated(ls::w_t) || ls::w_t.size() < std::size_t(n))
    errore("lr_calc_w_T", "the response weights are not allocated for itermax_int steps", 1);
  for (int k = 1; k <= n; ++k) ls::w_t(k) = 0.0;
  say_io("(/,5x,a)", "Calculating response coefficients");
  if (ls::sum_rule == -99) {
    {
      // The extrapolation's report lines, once.
      std::vector<cplx> b(n), c(n);
      // solve_weights extrapolates again without reporting, so the vectors filled here are
      // discarded. Both calls work from the same stores and give the same tail.
      extrapolate(b, c, true);
    }
    const std::vector<cplx> w = solve_weights(ls::omeg);
    for (int k = 1; k <= n; ++k) ls::w_t(k) = w[k - 1];
    // The decision uses all itermax_int weights, including the extrapolated ones, and must come
    // before the density is cleared, since it selects which of the two arrays is kept.
    ls::resonance_mode = resonance_measure(w) > single_tenth;
    clear_summed_density(ls::resonance_mode);
    if (ls::resonance_mode) say_io("(5x,a)", "Resonance frequency mode enabled");
    cplx norm{};
    // Each term is |w|^2, so the printed imaginary part is zero.
    for (const cplx& x : w) norm += std::conj(x) * x;
    say_io("(5x,a,2(e15.5,1x))", "Charge Response renormalization factor: ", norm.real(),
           norm.imag());
    if (ls::project) {
      const int p = ls::current_pol;
      for (int j = 1; j <= ls::w_t_npol; ++j) {
        cplx s{};
        // Stops at itermax although w may be longer: zeta is stored for the computed steps only,
        // and the extrapolated weights act on chi only through the solution of the system.
        for (int k = 1; k <= ls::itermax; ++k) s += std::conj(ls::w_t_zeta_store(j, k)) * w[k - 1];
        ls::chi(p, j) = ls::w_t_start_norm * s;
        say_io("(5x,'Chi_',i1,'_',i1,'=',2(e15.5,1x))", p, j, ls::chi(p, j).real(),
               ls::chi(p, j).imag());
      }
    }
  } else {
    say_io("(/,5x,a)", "S - 2 will be attempted");
    // The scan keeps only resonant solutions, so it always sums into the imaginary density,
    // whatever the single frequencies would decide.
    ls::resonance_mode = true;
    clear_summed_density(true);
    ls::omeg = 0.0;
    while (ls::omeg < 100.0) {
      // Stepping before solving avoids the division by zero at omeg = 0. The step is slightly
      // below 0.01, so 10000 steps reach 99.999998, still under the limit, and one more runs: the
      // last frequency is about 100.01. That value stays in omeg and is what the weight table
      // below prints.
      ls::omeg += 0.009999999776482582;  // 0.01 in single precision
      const std::vector<cplx> w = solve_weights(ls::omeg);
      if (resonance_measure(w) > single_tenth)
        for (int k = 1; k <= n; ++k) ls::w_t(k) += w[k - 1] / ls::omeg;
    }
  }
  if (ls::lr_verbosity > 3) {
    const auto& d = fft_base::dfft_dense;
    say_io("(a,i1,a,d15.8,a)", "--------Lanczos weight coefficients in the direction ",
           ls::current_pol, " for freq=", ls::omeg, " Ry ----------");
    for (int k = 1; k <= ls::itermax; ++k)
      say_io("(i5,3x,2d15.8)", k, ls::w_t(k).real(), ls::w_t(k).imag());
    const std::string rule(72, '-');
    say_io("(a)", rule);
    say_io("(a,i15,a,i15,a,i15)", "NR1=", d.nr1, " NR2=", d.nr2, " NR3=", d.nr3);
    say_io("(a)", rule);
  }
  stop_clock("post-processing");
}

// Adds to f without clearing it: a new sum needs f set to zero beforehand. Call it once per
// Lanczos step with current_iter on that step, since the weight is looked up by that index. With
// ultrasoft species becp1_virt must already hold the projections of the virtual bands.
void lr_calc_f(fview<const cplx, 2> vector) {
  if (!ls::project) return;
  const int nbnd = band_set::nbnd;
  const int nvirt = ls::nbnd_total - nbnd;
  const int npw = kpoint_set::ngk(1);
  // With a single polarization f has one slot, whichever direction is running; lr_calc_project
  // undoes the same mapping.
  const int slot = ls::n_ipol > 1 ? ls::current_pol : 1;
  if (!lr_allocated(ls::f) || ls::f.shape().ext[0] < nbnd || ls::f.shape().ext[1] < nvirt ||
      ls::f.shape().ext[2] < slot)
    errore("lr_calc_f", "the projections f are not allocated for every band pair", 1);
  if (!lr_allocated(ls::w_t) || ls::current_iter < 1 ||
      static_cast<std::size_t>(ls::current_iter) > ls::w_t.size())
    errore("lr_calc_f", "no response weight for this Lanczos step", 1);
  const cplx weight = ls::w_t(ls::current_iter);
  const bool holds_g0 = gvect::first_nonzero_g == 2;
  const double half = spin_layout::nspin == 2 ? 1.0 : 0.5;

  // The plane-wave products of this process, summed over the band group at once.
  std::vector<double> s(static_cast<std::size_t>(nbnd) * nvirt, 0.0);
  for (int o = 1; o <= nbnd; ++o) {
    const cplx* b = &vector(1, o);
    for (int v = 1; v <= nvirt; ++v) {
      const cplx* a = &ls::evc0_virt(1, v, 1);
      double x = 2.0 * cblas_ddot(2 * npw, re(a), 1, re(b), 1);
      if (holds_g0) x -= a[0].real() * b[0].real();
      // Row by occupied band, column by virtual band, both from 0: with nvirt = 4, the pair o = 2,
      // v = 3 lands in entry 6. Collecting all pairs first needs one reduction instead of one per
      // pair.
      s[(o - 1) * nvirt + (v - 1)] = x;
    }
  }
  // The augmentation term must stay out of this sum: each process holds it in full, and adding it
  // earlier would count it once per process.
  mp::mp_sum(s, mp_bands::bgrp_comm);

  // The augmentation part of the overlap, from projections complete on every process.
  const bool us = uspp::okvan && uspp::nkb > 0;
  farray<double, 2> bec;
  if (us) {
    bec.allocate(uspp::nkb, nbnd);
    if (ls::real_space_debug < 7) {
      becmod::calbec(npw, uspp::vkb.view(), vector, bec.view(), nbnd);
    } else {
      // With the projectors in real space: pair by pair, from the pair's real-space form.
      for (int ib = 1; ib <= nbnd; ib += 2) {
        realus::invfft_orbital_gamma(vector, ib, nbnd, false);
        realus::calbec_rs_gamma(ib, nbnd, bec.view());
      }
    }
  }
  for (int o = 1; o <= nbnd; ++o)
    for (int v = 1; v <= nvirt; ++v) {
      double u = 0.0;
      if (us)
        for (int na = 1; na <= ions_base::nat; ++na) {
          const int nt = ions_base::ityp(na);
          // Species without augmentation charge contribute nothing to S beyond the plane-wave
          // product.
          if (!uspp_param::upf(nt).is_ultrasoft) continue;
          const int nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
          for (int h = 1; h <= nh; ++h) {
            const double bh = bec(off + h, o), ch = ls::becp1_virt(off + h, v);
            u += uspp::qq(h, h, nt) * bh * ch;
            // Walks the upper triangle only and adds both orders of each off-diagonal pair, which
            // relies on qq being symmetric. With two projectors the result is q11 b1 c1 + q12 (b1
            // c2 + b2 c1) + q22 b2 c2.
            for (int l = h + 1; l <= nh; ++l)
              u += uspp::qq(h, l, nt) * (bh * ls::becp1_virt(off + l, v) + ch * bec(off + l, o));
          }
        }
      // The occupation weighs the whole overlap <v|S|b>, as it weighs the products of r:
      // weighing the plane-wave part alone would leave sum F conj(R) short of chi with
      // ultrasoft pseudopotentials.
      const double d = half * band_set::wg(o, 1) * (s[(o - 1) * nvirt + (v - 1)] + u);
      // d is real, so the phase of each contribution comes from the weight alone.
      ls::f(o, v, slot) += d * weight;
    }
}

// S must reach d0psi before lr_calc_r uses it, or r would lack the ultrasoft part. Clearing
// project in the other branch makes lr_calc_f return at once and lr_calc_w_t skip chi.
void lr_project_init() {
  const int nvirt = ls::nbnd_total - band_set::nbnd;
  if (control_lr::nbnd_occ(1) < ls::nbnd_total && nvirt > 0) {
    say_io("(/,5x,a)", "Virtual states in ground state run will be used in projection analysis");
    sd0psi();
    lr_calc_r();
    for (int p = 1; p <= ls::n_ipol; ++p) {
      say_io("(/,/,5x,a,1x,i8)", "Oscillator strengths for polarization direction", p);
      say_io("(5x,a)", "occ con" + std::string(8, ' ') + "Re(R)" + std::string(14, ' ') + "Im(R)");
      for (int o = 1; o <= band_set::nbnd; ++o)
        for (int v = 1; v <= nvirt; ++v)
          say_io("(5x,i3,1x,i3,3x,e16.8,2x,e16.8)", o, v, ls::r(o, v, p).real(),
                 ls::r(o, v, p).imag());
    }
  } else {
    say_io("(/,5x,a)", "No virtual states for projection found");
    ls::project = false;
  }
}

namespace {
// A fraction of chi as f8.5, or "n/a" when the element of chi is zero.
std::string fraction(double part, double whole) {
  // Padded to eight characters, the width of f8.5, so the table columns stay aligned.
  if (whole == 0.0) return "     n/a";
  return edit::sformat("(f8.5)", part / whole);
}
}  // namespace

// Tables 1 to 3 change f, so the order of calls matters: the summary uses f as the earlier calls
// left it and applies no norm of its own.
void lr_calc_project(int p) {
  if (p < 1 || p > 4) errore("lr_calc_project", "polarization must be 1, 2, 3 or 4 (summary)", 1);
  const int nbnd = band_set::nbnd, nvirt = ls::nbnd_total - nbnd;
  if (!lr_allocated(ls::f) || !lr_allocated(ls::r) || !lr_allocated(ls::chi))
    errore("lr_calc_project", "the projection analysis has not been set up", 1);
  if (p < 4) {
    // With one polarization the run fills slot 1 of f and r and row current_pol of chi.
    const int slot = ls::n_ipol > 1 ? p : 1;
    // For a run with n_ipol = 1 and current_pol = 3, f and r are read from slot 1 while chi is
    // read at (3, 3), where lr_calc_w_t stored it.
    const int c = ls::n_ipol > 1 ? p : ls::current_pol;
    const cplx chi = ls::chi(c, c);
    say_io("(/,/,5x,a,1x,i8)", "Projection of virtual states for polarization direction",
           ls::current_pol);
    say_io("(2x,a,i1,a,i1,a,i1,a,i1,a)",
           "occ vir" + std::string(8, ' ') + "Re(F)" + std::string(14, ' ') + "Im(F)" +
               std::string(8, ' ') + " Frac. pres. in Re(chi_",
           c, "_", c, ") and Im(chi_", c, "_", c, ")");
    for (int o = 1; o <= nbnd; ++o)
      for (int v = 1; v <= nvirt; ++v) {
        cplx& f = ls::f(o, v, slot);
        // Scales f in place. Each polarization must be tabulated exactly once before the summary;
        // a second call would multiply by the norm again.
        f *= ls::w_t_start_norm;
        const cplx t = f * std::conj(ls::r(o, v, slot));
        // Real and imaginary parts are compared separately: a pair with Im(t) = 0.2 against
        // Im(chi) = 0.8 prints 0.25, whatever its real part gives.
        say_io("(2x,i3,1x,i3,3x,e16.8,2x,e16.8,17x,a,2x,a)", o, v, f.real(), f.imag(),
               fraction(t.real(), chi.real()), fraction(t.imag(), chi.imag()));
      }
    return;
  }
  if (ls::n_ipol != 3) errore("lr_calc_project", "the summary needs the three polarizations", 1);
  double alpha = 0.0;
  // Uses the imaginary trace of chi as the total absorption. The pair sums below run over the same
  // three diagonal directions, so their imaginary parts are fractions of this number.
  for (int q = 1; q <= 3; ++q) alpha += ls::chi(q, q).imag();
  say_io("(/,/,5x,a)", "Participation of virtual states to absorbtion coefficent");
  say_io("(5x,a)", "occ vir" + std::string(5, ' ') + "Re(Tr(F.R))" + std::string(6, ' ') +
                       "Im(TR(F.R))" + std::string(5, ' ') + "fraction in alpha");
  for (int o = 1; o <= nbnd; ++o)
    for (int v = 1; v <= nvirt; ++v) {
      cplx t{};
      for (int q = 1; q <= 3; ++q) t += ls::f(o, v, q) * std::conj(ls::r(o, v, q));
      say_io("(5x,i3,1x,i3,3x,e16.8,2x,e16.8,2x,a)", o, v, t.real(), t.imag(),
             fraction(t.imag(), alpha));
    }
}

}  // namespace sorvane
