/*
 * Solves the quasi-particle equation for each state and spin by fixed-point iteration, with three
 * solvers that fill one quasi_particles record. Each checks the record, reads energies and
 * occupations into a local wannier_u, compares the spin counts, iterates and frees wannier_u. The
 * two solvers on the fit work on energies moved by an offset for each spin and take it off when
 * they store. The real-axis solver uses no offset and starts from the e_gw it finds, so that field
 * must hold a starting energy before the call.
 */
#include "gw/qp/qp_equations.hpp"

#include <lapacke.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "gw/quasiel/prepared_readers.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::quasiel {

namespace {

namespace fu = file_units;
using listio::writel;

std::string str(long v) { return std::to_string(v); }

prepared_names names_of(const input_options& o) { return prepared_names{o.outdir, o.prefix}; }

// The energies of the record that the solvers read, for states 1..max_i and every spin.
void check_record(const char* routine, const quasi_particles& qp, int max_i) {
  // Larger arrays pass: what counts is that indices 1..max_i and 1..nspin lie inside the bounds.
  const auto fits = [&](const auto& a) {
    return a.present() && a->lbound(1) <= 1 && a->ubound(1) >= max_i && a->lbound(2) <= 1 &&
           a->ubound(2) >= qp.nspin;
  };
  if (max_i < 1 || qp.nspin < 1 || qp.nspin > 2 || !fits(qp.e_dft) || !fits(qp.e_dft_xc) ||
      !fits(qp.e_dft_hartree) || !fits(qp.e_exchange) || !fits(qp.e_hartree) || !fits(qp.e_gw) ||
      !fits(qp.e_gw_pert) || !fits(qp.e_hf_pert))
    errore(routine, "the quasi-particle record holds no energies of states 1.." + str(max_i), 1);
}

void check_spins(const char* routine, const wannier_u& wu, const quasi_particles& qp) {
  // The solvers index both records with the same s, so the counts must agree before the loops
  // start.
  if (wu.nspin != qp.nspin)
    errore(routine,
           "the prepared data have " + str(wu.nspin) +
               " spin channels, the quasi-particle record " + str(qp.nspin),
           1);
}

// The scissor shift of state i of a channel with n_occupied occupied states.
double scissor_shift(const input_options& o, int i, int n_occupied) {
  if (!o.l_scissor) return 0.0;
  // The sign is turned and the division by rytoev gives Ry: an option value of -1.36 for the empty
  // states raises them by about 0.1 Ry, a positive value lowers them.
  return -(i <= n_occupied ? o.scissor(1) : o.scissor(2)) / rytoev;
}

// E(state) of the offset of create_quasi_particles in spin s.
double offset_energy(const input_options& o, const quasi_particles& qp, const wannier_u& wu,
                     int state, int s) {
  // check_record vouches for states up to max_i, but the offset can need one more: with max_i = 4
  // and 4 occupied states of 8, state 5 enters the middle of the gap.
  const auto need = [&](const auto& a, const char* what) {
    if (state > a->ubound(1))
      errore("create_quasi_particles",
             std::string("the offset needs ") + what + " of state " + str(state) +
                 ", beyond the states of the record (" + str(a->ubound(1)) + ")",
             1);
  };
  if (o.l_hf_energies) {
    need(qp.e_hf_pert, "e_hf_pert");
    return qp.e_hf_pert(state, s);
  }
  double e = wu.ene(state, s);
  if (!o.l_lda_hartree) {
    need(qp.e_hartree, "e_hartree");
    // Replaces the DFT Hartree term by the one in the record, as the starting energy x of the
    // solver does under the same option.
    e += qp.e_hartree(state, s).real() - qp.e_dft_hartree(state, s);
  }
  return e;
}

// The three cases of gap_offset, taken on energies composed according to the options instead of a
// plain array. For 0.2 and 0.6 Ry around the gap the offset is -0.4, which puts the two states at
// -0.2 and +0.2, on opposite sides of the zero where the fit changes branch.
double channel_offset(const input_options& o, const quasi_particles& qp, const wannier_u& wu,
                      int s) {
  const int occ = wu.nums_occ[s - 1];
  // Must come before the other cases, which would read state 0.
  if (occ <= 0) return -2.0;
  if (occ < wu.nums)
    return -(offset_energy(o, qp, wu, occ, s) + offset_energy(o, qp, wu, occ + 1, s)) / 2.0;
  return -offset_energy(o, qp, wu, occ, s);
}

}  // namespace

// e points at state 1 and counts from 0, so e[n_occupied - 1] is the highest occupied energy and
// e[n_occupied] the lowest empty one. The second test keeps that last index inside the array.
double gap_offset(const double* e, int n_states, int n_occupied) {
  if (n_occupied <= 0) return -2.0;
  if (n_occupied < n_states) return -(e[n_occupied - 1] + e[n_occupied]) / 2.0;
  return -e[n_occupied - 1];
}

void create_quasi_particles(const input_options& o, quasi_particles& qp, const self_expansion& se) {
  constexpr const char* routine = "create_quasi_particles";
  check_record(routine, qp, o.max_i);
  wannier_u wu;
  read_data_pw_u(wu, names_of(o));
  check_spins(routine, wu, qp);
  for (int s = 1; s <= qp.nspin; ++s) {
    const double offset = channel_offset(o, qp, wu, s);
    const int occ = wu.nums_occ[s - 1];
    for (int i = 1; i <= o.max_i; ++i) {
      const double shift = scissor_shift(o, i, occ);
      const double hartree = qp.e_hartree(i, s).real() - qp.e_dft_hartree(i, s);
      // The starting energy on the scale of the fit. It is real, so the linearised step can use
      // the real-argument value and derivative of Sigma_c.
      double x = offset + qp.e_dft(i, s) + (o.l_lda_hartree ? 0.0 : hartree);
      if (o.l_hf_energies) x = offset + qp.e_hf_pert(i, s);
      cplx sigma, zeta;
      value_on_frequency(se, i, x, sigma, s);
      derivative_on_frequency(se, i, x, zeta, s);
      writel(6, "value, zeta:", i, sigma, zeta, s);
      // The linearised solution.
      const cplx n =
          o.l_hf_energies ? shift + sigma : shift + sigma + qp.e_exchange(i, s) - qp.e_dft_xc(i, s);
      // Expanding Sigma_c about x gives E - x = n + zeta (E - x), hence the division by 1 - zeta.
      // With n = 0.1 and zeta = -0.25 the correction is 0.08.
      const cplx e = n / (1.0 - zeta);
      const cplx start =
          o.l_hf_energies ? cplx(offset + qp.e_hf_pert(i, s))
                          : offset + qp.e_dft(i, s) + qp.e_hartree(i, s) - qp.e_dft_hartree(i, s);
      qp.e_gw(i, s) = start + e;
      writel(6, "XC-DFT energy", i, qp.e_dft_xc(i, s));
      writel(6, "H-DFT energy", i, qp.e_dft_hartree(i, s) * rytoev, qp.e_hartree(i, s) * rytoev);
      writel(6, "GW-PERT energy", i, (qp.e_gw(i, s).real() - offset) * rytoev);
      // The stored linearised energy loses the offset here, while e_gw keeps it because the
      // iteration below evaluates the fit at e_gw.
      qp.e_gw_pert(i, s) = qp.e_gw(i, s) - offset;
      // Ten fixed-point steps at the complex energy.
      for (int k = 1; k <= 10; ++k) {
        value_on_frequency_complex(se, i, qp.e_gw(i, s), sigma, s);
        writel(6, "Iteration energy", k, shift + sigma);
        // e_hf_pert stands for the DFT, exchange, exchange-correlation and Hartree terms together,
        // so adding those in this branch would count them twice.
        if (o.l_hf_energies)
          qp.e_gw(i, s) = offset + qp.e_hf_pert(i, s) + shift + sigma;
        else
          qp.e_gw(i, s) = offset + qp.e_dft(i, s) + shift + sigma + qp.e_exchange(i, s) -
                          qp.e_dft_xc(i, s) + qp.e_hartree(i, s) - qp.e_dft_hartree(i, s);
      }
      // Taken off once, after the last evaluation; done inside the loop it would move the argument
      // of Sigma_c away from the scale of the fit.
      qp.e_gw(i, s) -= offset;
      fu::flush(6);
    }
  }
  free_wannier_u(wu);
}

void create_quasi_particles_off(const input_options& o, quasi_particles& qp,
                                const self_expansion& se) {
  constexpr const char* routine = "create_quasi_particles_off";
  if (!o.whole_s) return;
  const int max_i = o.max_i;
  check_record(routine, qp, max_i);
  // The loops below take columns 1..max_i and every spin of qp from the block, so a smaller fit is
  // refused before anything is allocated.
  if (!se.whole_s || !se.block_a_0.present() || se.max_i < max_i || se.nspin < qp.nspin)
    errore(routine,
           "the fit holds no whole-matrix block of states 1.." + str(max_i) +
               " (the fit stage ran without whole_s)",
           1);
  const int nspin = qp.nspin;
  qp.whole_s = true;
  try {
    qp.e_gw_whole.allocate(max_i, nspin);
    qp.eigenvectors.allocate(max_i, max_i, nspin);
    qp.e_dft_xc_matrix.allocate(max_i, max_i, nspin);
    qp.e_exchange_matrix.allocate(max_i, max_i, nspin);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
  const prepared_names p = names_of(o);
  read_data_pw_exchange_off(qp.e_exchange_matrix->view(), max_i, p, nspin);
  // The elements of one spin, and so the step between the spin slabs of the matrices. The cast
  // comes before the product because max_i squared can exceed an int.
  const long mm = static_cast<long>(max_i) * max_i;
  for (int s = 1; s <= nspin; ++s)
    read_data_pw_dft_xc_off(
        fview<double, 2>(qp.e_dft_xc_matrix.data() + (s - 1) * mm, max_i, max_i), max_i, p, s);
  wannier_u wu;
  read_data_pw_u(wu, p);
  check_spins(routine, wu, qp);
  // Sigma_c enters the rows that the block of the fit has.
  const int row_lo = std::max(1, se.i_min_whole), row_hi = std::min(max_i, se.i_max_whole);
  const int n = max_i;
  std::vector<cplx> h(static_cast<std::size_t>(mm)), w(n), vr(static_cast<std::size_t>(mm)), v(n),
      dummy(1);
  std::vector<double> scale(n), rconde(n), rcondv(n), rwork(2 * static_cast<std::size_t>(n));
  // Asks for right eigenvectors alone, without balancing or condition numbers; dummy stands in for
  // the left vectors that are not computed. The matrix need not be Hermitian, since Sigma_c is
  // complex and may fill just some rows. The call overwrites h, which is why h is rebuilt at each
  // step.
  const auto zgeevx = [&](cplx* work, int lwork) {
    lapack_int ilo = 0, ihi = 0;
    double abnrm = 0.0;
    return LAPACKE_zgeevx_work(LAPACK_COL_MAJOR, 'N', 'N', 'V', 'N', n,
                               reinterpret_cast<lapack_complex_double*>(h.data()), n,
                               reinterpret_cast<lapack_complex_double*>(w.data()),
                               reinterpret_cast<lapack_complex_double*>(dummy.data()), 1,
                               reinterpret_cast<lapack_complex_double*>(vr.data()), n, &ilo, &ihi,
                               scale.data(), &abnrm, rconde.data(), rcondv.data(),
                               reinterpret_cast<lapack_complex_double*>(work), lwork, rwork.data());
  };
  const auto fail = [&](int info) {
    writel(6, "Problems with ZGEEVX:", info);
    fu::flush(6);
    plain_stop(routine, "Problems with ZGEEVX: " + str(info));
  };
  // A work size of -1 makes the routine return the size it wants in query instead of solving.
  cplx query;
  if (const int info = zgeevx(&query, -1)) fail(info);
  // A little slack beyond the size asked for.
  std::vector<cplx> work(static_cast<std::size_t>(query.real()) + 2 * static_cast<std::size_t>(n));
  for (int s = 1; s <= nspin; ++s) {
    // This offset comes from the energies of wu as they stand; the Hartree-Fock and Hartree
    // options that channel_offset looks at do not enter.
    const double offset = gap_offset(&wu.ene(1, s), wu.nums, wu.nums_occ[s - 1]);
    const auto& x = *qp.e_exchange_matrix;
    const auto& xc = *qp.e_dft_xc_matrix;
    for (int j = 1; j <= max_i; ++j) {
      cplx e(qp.e_dft(j, s) + offset, 0.0);
      std::fill(v.begin(), v.end(), cplx());
      // The state starts as pure band j, so the first step picks the eigenvector with the largest
      // positive real component on j.
      v[j - 1] = 1.0;
      for (int step = 1; step <= 10; ++step) {
        std::fill(h.begin(), h.end(), cplx());
        // One-based access in column order, the layout announced to LAPACK: element (l, k) lies at
        // (k - 1) n + l - 1.
        const auto hh = [&](int l, int k) -> cplx& { return h[(k - 1) * n + (l - 1)]; };
        // Sigma_c of the whole matrix is taken at one energy, that of the state being followed, so
        // each j needs its own ten diagonalisations. Rows outside the range keep zero Sigma_c.
        for (int l = row_lo; l <= row_hi; ++l)
          for (int k = 1; k <= max_i; ++k) value_on_frequency_complex_off(se, l, k, e, hh(l, k), s);
        // The offset on the diagonal moves the eigenvalues by the same amount, so w can go
        // straight back into the fit as the next energy.
        for (int k = 1; k <= max_i; ++k) hh(k, k) += qp.e_dft(k, s) + offset;
        for (int k = 1; k <= max_i; ++k)
          for (int l = 1; l <= max_i; ++l) hh(l, k) += x(l, k, s) - xc(l, k, s);
        if (const int info = zgeevx(work.data(), static_cast<int>(work.size()))) fail(info);
        for (int m = 1; m <= n; ++m) writel(6, "COMPLEX EN:", m, s, step, w[m - 1]);
        fu::flush(6);
        // The eigenvector that continues the state: the largest positive real overlap.
        int pick = 1;
        // Overlaps with real parts 0.1, 0.9 and -0.95 pick the second vector. If none is positive,
        // pick stays 1.
        double best = 0.0;
        for (int m = 1; m <= n; ++m) {
          cplx ov;
          for (int l = 1; l <= n; ++l) ov += std::conj(vr[(m - 1) * n + (l - 1)]) * v[l - 1];
          if (ov.real() > best) {
            best = ov.real();
            pick = m;
          }
        }
        writel(6, "NEW VECTOR INDEX", pick);
        // Energy and vector move on together; the next step compares its eigenvectors with this
        // one, not with the original band.
        e = w[pick - 1];
        for (int l = 1; l <= n; ++l) v[l - 1] = vr[(pick - 1) * n + (l - 1)];
      }
      qp.e_gw_whole(j, s) = e - offset;
      for (int l = 1; l <= n; ++l) qp.eigenvectors(l, j, s) = v[l - 1];
    }
  }
  free_wannier_u(wu);
}

void create_quasi_particle_on_real(const input_options& o, quasi_particles& qp,
                                   const self_on_real& sr) {
  constexpr const char* routine = "create_quasi_particle_on_real";
  check_record(routine, qp, sr.i_max);
  wannier_u wu;
  read_data_pw_u(wu, names_of(o));
  check_spins(routine, wu, qp);
  // Bounds the loops below: the states must exist in the table and each spin of qp must have a
  // channel there.
  if (sr.nspin < qp.nspin || sr.i_min < 1 || sr.i_max > sr.max_i)
    errore(routine,
           "Sigma on the real axis holds states " + str(sr.i_min) + ".." + str(sr.i_max) + " of " +
               str(sr.nspin) + " spin channels",
           1);
  // Declared outside the loops, so it survives from state to state: a state whose first evaluation
  // is out of range begins with the last good value of the state before it.
  cplx sigma;  // the value of the last evaluation that was in range
  const auto evaluate = [&](int i, int s, int step) {
    // Works on a copy, so that whatever an out-of-range call leaves in value does not reach sigma.
    cplx value = sigma;
    int flag = 0;
    self_on_real_value(sr, i, s, qp.e_gw(i, s), value, flag);
    if (flag != 0) {
      if (step == 0)
        writel(6, "OUT OF RANGE:self_on_real_value", qp.e_gw(i, s));
      else
        writel(6, "OUT OF RANGE:self_on_real_value", step, qp.e_gw(i, s));
      fu::flush(6);
    } else {
      sigma = value;
    }
  };
  for (int s = 1; s <= wu.nspin; ++s)
    for (int i = sr.i_min; i <= sr.i_max; ++i) {
      const auto update = [&] {
        // The energy enters without an offset, and no Hartree correction is added in this form of
        // the equation.
        qp.e_gw(i, s) = qp.e_dft(i, s) + sigma + qp.e_exchange(i, s) - qp.e_dft_xc(i, s);
      };
      evaluate(i, s, 0);
      writel(6, "Iteration energy 0", qp.e_gw(i, s).real());
      update();
      writel(6, "Iteration energy 1", qp.e_gw(i, s).real());
      // A fixed number of steps with no convergence test. Each line prints Sigma_c beside the
      // energy it was evaluated at, because the update comes after the print.
      for (int k = 1; k <= 1000; ++k) {
        evaluate(i, s, k);
        writel(6, "Iteration energy", k, sigma, qp.e_gw(i, s).real());
        fu::flush(6);
        update();
      }
    }
  free_wannier_u(wu);
}

}  // namespace sorvane::quasiel
