/*
 * Advances a Lanczos chain by one step on three shared arrays: evc1 holds the current vectors,
 * evc1_old the previous ones and evc1_new the Liouvillian applied to evc1. The current vectors
 * arrive without normalization; the step applies the operator first, gets beta and gamma from an S
 * product, and then divides both evc1 and evc1_new. After the previous vectors are subtracted, the
 * arrays are shifted by one place for the next call. The coefficients go to the stores under the
 * chain and the step number.
 */
#include "tdresponse/library/lr_lanczos.hpp"

#include <cmath>
#include <complex>
#include <string>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_apply_liouvillian_eels.hpp"
#include "tdresponse/library/lr_calc_dens.hpp"
#include "tdresponse/library/lr_charg_resp.hpp"
#include "tdresponse/library/lr_dot.hpp"
#include "tdresponse/library/lr_ortho.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {

namespace ls = lr_state;
using cplx = std::complex<double>;

void say(std::string_view format, const auto&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

// Component c of a (ld, nbnd, nks, 2) array as a response vector.
fview<cplx, 3> part(farray<cplx, 4>& a, int c) {
  // The view aliases the array, so writes through it change component c in place. The component is
  // the last index, which makes each one a contiguous block.
  const auto& e = a.shape().ext;
  return fview<cplx, 3>(&a(1, 1, 1, c), e[0], e[1], e[2]);
}
fview<const cplx, 3> cpart(farray<cplx, 4>& a, int c) {
  const auto& e = a.shape().ext;
  return fview<const cplx, 3>(&a(1, 1, 1, c), e[0], e[1], e[2]);
}
fview<cplx, 3> whole(farray<cplx, 3>& a) {
  const auto& e = a.shape().ext;
  return fview<cplx, 3>(a.data(), e[0], e[1], e[2]);
}

void scale(fview<cplx, 3> x, double s) {
  for (long i = 0; i < static_cast<long>(x.size()); ++i) x.data()[i] *= s;
}
void copy(fview<const cplx, 3> x, fview<cplx, 3> y) {
  for (long i = 0; i < static_cast<long>(x.size()); ++i) y.data()[i] = x.data()[i];
}
// y -= a x
void subtract(double a, fview<const cplx, 3> x, fview<cplx, 3> y) {
  for (long i = 0; i < static_cast<long>(x.size()); ++i) y.data()[i] -= a * x.data()[i];
}

// The vectors of the first k point in text, this process's plane waves only.
void dump_vectors() {
  if (!io_roles.image_io) return;
  const auto& e = ls::evc1.shape().ext;
  const int npwx = kpoint_basis::npwx;
  for (int c = 1; c <= 2; ++c) {
    const std::string name = "evc1_" + std::to_string(c) + ".dat";
    const int u = find_free_unit();
    if (file_units::open(u, {.file = name, .status = "unknown", .form = "formatted"}) != 0)
      errore("one_lanczos_step", "cannot open " + name, 1);
    // In free format, one line per plane wave g = 1..npwx of every band.
    for (int i = 1; i <= static_cast<int>(e[1]); ++i)
      for (int g = 1; g <= npwx; ++g)
        listio::writel(u, i, g, ls::evc1(g, i, 1, c).real(), ls::evc1(g, i, 1, c).imag());
    file_units::close(u);
  }
}

}  // namespace

bool one_lanczos_step() {
  start_clock("one_step");
  const int n = ls::current_iter;
  // With a single polarization the stores are addressed in row 1 whatever current_pol is: n_ipol =
  // 1 and current_pol = 3 give r = 1.
  const int r = ls::n_ipol != 1 ? ls::current_pol : 1;
  const bool ph = ls::pseudo_hermitian;
  if (ls::lr_verbosity > 5) say("(a)", "<lr_lanczos_one_step>");
  if (ls::lr_verbosity > 10 && io_roles.image_io) {
    listio::writel(io_roles.out_unit, "Real space = ", ls::real_space);
    listio::writel(io_roles.out_unit, "Real space debug ", ls::real_space_debug);
    listio::writel(io_roles.out_unit, "TQR = ", ls::tqr);
  }

  // The Liouvillian: with interaction on even steps for the right vector, on odd ones for the
  // left; under Tamm-Dancoff always, the left vector then equal to the right one.
  if (ls::ltammd) {
    lr_apply_liouvillian(cpart(ls::evc1, 1), part(ls::evc1_new, 1), true);
    copy(cpart(ls::evc1, 1), part(ls::evc1, 2));
    copy(cpart(ls::evc1_new, 1), part(ls::evc1_new, 2));
  } else {
    const bool even = n % 2 == 0;
    auto apply = ls::eels ? lr_apply_liouvillian_eels : lr_apply_liouvillian;
    // For n = 3 the right vector goes without interaction and the left one with it; for n = 4 the
    // roles are exchanged. The pseudo-Hermitian form skips the left vector altogether.
    apply(cpart(ls::evc1, 1), part(ls::evc1_new, 1), even);
    if (!ph) apply(cpart(ls::evc1, 2), part(ls::evc1_new, 2), !even);
  }

  // The diagonal coefficient is not computed but set to zero, and accordingly the recursion below
  // subtracts nothing along the current vector.
  ls::alpha_store(r, n) = 0.0;
  say("(5x,'alpha(',i8.8,')=',f10.6)", n, 0.0);

  double b2 = 0.0;
  // With one vector the product is taken between evc1 and S applied to its own image evc1_new;
  // with two it is taken between the right vector and S applied to the left one, and the images
  // play no part in it.
  if (ph) {
    lr_us::lr_apply_s(cpart(ls::evc1_new, 1), whole(ls::sevc1_new));
    b2 = lr_dot(cpart(ls::evc1, 1), whole(ls::sevc1_new)).real();
  } else {
    lr_us::lr_apply_s(cpart(ls::evc1, 2), whole(ls::sevc1));
    b2 = lr_dot(cpart(ls::evc1, 1), whole(ls::sevc1)).real();
  }

  // A single vector is divided by beta alone, so a negative product cannot be normalized to +1.
  // The non-Hermitian form goes on in that case, since gamma can carry the sign.
  if (ph && b2 < 0.0) {
    say("(5x,'Error: Beta is negative:',5x,e22.15)", b2);
    dump_vectors();
    say("(/,5x,a,/,/,5x,a)", "!!!WARNING!!! The pseudo-Hermitian Lanczos algorithm is stopping...",
        "Try to use the non-Hermitian Lanczos algorithm.");
    stop_clock("one_step");
    return false;
  }
  // This test has to stay ahead of the divisions by beta and gamma; on this return evc1 and
  // evc1_new are still unscaled.
  if (std::abs(b2) < 1.0e-12) {
    say("(5x,a)",
        "lr_lanczos: Left and right Lanczos vectors are orthogonal,  this is a violation of "
        "oblique projection");
    stop_clock("one_step");
    return false;
  }
  const double beta = std::sqrt(std::abs(b2));
  // beta * gamma equals b2: for b2 = -0.04, beta = 0.2 and gamma = -0.2, and dividing one vector
  // by each brings their product to 1.
  const double gamma = b2 < 0.0 ? -beta : beta;
  ls::beta_store(r, n) = beta;
  ls::gamma_store(r, n) = gamma;
  say("(5x,'beta (',i8.8,')=',f10.6)", n, beta);
  say("(5x,'gamma(',i8.8,')=',f10.6)", n, gamma);
  // The longest look-back is n - 6, so n = 7 is the first step where it stays inside the store.
  // The first figure compares with steps of the same parity, the second with the three steps just
  // before; beta = 2 against a mean of 1.9 prints 5%.
  if (ls::lr_verbosity > 3 && n > 6) {
    auto b = [&](int k) { return ls::beta_store(r, k); };
    say("(5x,'(oscillatory variation) : ',f6.2,'%')",
        std::abs((b(n) - (b(n - 2) + b(n - 4) + b(n - 6)) / 3.0) * 100.0 / b(n)));
    say("(5x,'(linear variation) : ',f6.2,'%')",
        std::abs((b(n) - (b(n - 1) + b(n - 2) + b(n - 3)) / 3.0) * 100.0 / b(n)));
  }

  // The operator is linear, so dividing the image by the same factor keeps evc1_new equal to the
  // Liouvillian applied to the normalized evc1 without a second application.
  scale(part(ls::evc1, 1), 1.0 / beta);
  scale(part(ls::evc1_new, 1), 1.0 / beta);
  if (!ph) {
    scale(part(ls::evc1, 2), 1.0 / gamma);
    scale(part(ls::evc1_new, 2), 1.0 / gamma);
  }

  for (int j = 1; j <= ls::n_ipol; ++j) {
    // Odd steps store an explicit zero, so each polarization has an entry for every completed
    // step.
    cplx z{};
    if (n % 2 == 0) z = lr_dot(cpart(ls::eels ? ls::d0psi2 : ls::d0psi, j), cpart(ls::evc1, 1));
    ls::zeta_store(r, j, n) = z;
    say("(5x,'z1= ',1x,i6,2(1x,e22.15))", j, z.real(), z.imag());
  }

  // The charge-response analysis weighs the vectors of the even steps.
  if (ls::charge_response == 1 && !ls::eels && n % 2 == 0) {
    // This has to run between the scaling above and the shift of the arrays below, while evc1
    // still holds the normalized vector of step n.
    lr_calc_dens(cpart(ls::evc1, 1), true);
    const auto& e1 = ls::evc1.shape().ext;
    lr_calc_f(fview<const cplx, 2>(&ls::evc1(1, 1, 1, 1), e1[0], e1[1]));
  }

  // The coefficients cross over: the right vector was divided by beta but loses gamma times its
  // predecessor, and the left one the reverse. In the pseudo-Hermitian form the two are equal
  // here, because b2 is positive.
  subtract(gamma, cpart(ls::evc1_old, 1), part(ls::evc1_new, 1));
  if (!ph) subtract(beta, cpart(ls::evc1_old, 2), part(ls::evc1_new, 2));
  const auto& e = ls::evc1.shape().ext;
  // Loss runs keep the vectors on the empty states through the projector inside their
  // Liouvillian; they are not projected here.
  for (int k = 1; k <= (ls::eels ? 0 : static_cast<int>(e[2])); ++k)
    for (int c = 1; c <= (ph ? 1 : 2); ++c)
      lr_ortho(fview<cplx, 2>(&ls::evc1_new(1, 1, k, c), e[0], e[1]), ls::evc0.column(k), k, k,
               ls::sevc0.column(k), true);
  // evc1 is saved to evc1_old before it is overwritten; in the other order the vector of step n
  // would be lost. What lands in evc1 is not normalized, which the next call takes care of.
  for (int c = 1; c <= (ph ? 1 : 2); ++c) {
    copy(cpart(ls::evc1, c), part(ls::evc1_old, c));
    copy(cpart(ls::evc1_new, c), part(ls::evc1, c));
  }
  if (ls::charge_response == 1 && ls::lr_verbosity > 0 && lr_allocated(ls::w_t) &&
      static_cast<std::size_t>(n) <= ls::w_t.size()) {
    say("(5x,'(calc=',e22.15,' read=',e22.15,')')", beta, ls::w_t_beta_store(n));
    say("(5x,'Weight for this step=',2(e12.5,1x))", ls::w_t(n).real(), ls::w_t(n).imag());
  }
  stop_clock("one_step");
  return true;
}

}  // namespace sorvane
