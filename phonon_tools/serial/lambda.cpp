/*
 * Combines electron-phonon couplings from one file per q point into lambda, the spectral function
 * alpha2F, the logarithmic average frequency and T_c, for several broadenings at once. The weights
 * are read and normalised first, then each file adds its weighted modes to the per-broadening sums
 * and to the alpha2F grid. Once the last file is in, alpha2F is integrated, which gives lambda a
 * second time as a check on the mode sum, and T_c follows from the mode sum and mu*. Results go to
 * standard output, lambda.dat and alpha2F.dat.
 */
#include "phonon_tools/serial/lambda.hpp"

#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/smearing.hpp"
#include "phonon_tools/serial/tool_units.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

constexpr int max_q = 200, max_sig = 50, max_modes = 100, npoints = 200;
// The McMillan constants as the program has always held them (single precision).
constexpr double tc_prefactor = 1.2000000476837158, tc_num = 1.0399999618530273,
                 tc_mu = 0.6200000047683716;
// Unit iu serves the q files and both output files in turn, so each must be closed before the next
// is opened.
constexpr int in = 5, out = 6, iu = 4;

// errore must not return for the codes passed here: control reaching the builtin would be
// undefined behaviour.
[[noreturn]] void fail(std::string_view message, int code) {
  errore("lambda", message, code);
  __builtin_unreachable();
}

// A value field of `width` characters, or "undefined" right-aligned when there is no value.
std::string field(bool defined, double v, std::string_view format, int width) {
  // width applies to the placeholder alone, so it has to agree with the width in format to keep
  // columns aligned. "undefined" has 9 characters: width 9 adds nothing, width 10 one blank.
  if (defined) return edit::sformat(format, v);
  std::string s = "undefined";
  if (int(s.size()) < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Everything one broadening accumulates over the q points.
struct broadening {
  // degauss, dosef and ef are set from the first q file and serve as the reference for the later
  // ones. lambda is the weighted sum over modes, lambda2 the same quantity from the alpha2F
  // integral; omega_log means something only while has_omega_log is true.
  double degauss = 0.0, dosef = 0.0, ef = 0.0;
  double lambda = 0.0, lambda2 = 0.0, omega_log = 0.0;
  bool has_omega_log = false;
};

}  // namespace

// Standard input is consumed in a fixed order: the energy grid and smearing, the number of q
// points, one line per q point with its weight, one file name per q point in that same order, and
// mu* last.
void lambda_main() {
  // Energy grid and smearing of alpha2F.
  double emax = 0.0, sigma_a2f = 0.0;
  int ngauss_a2f = 0;
  if (listio::readl(in, emax, sigma_a2f, ngauss_a2f) != 0)
    fail("error reading emax, sigma_a2f, ngauss_a2f", 1);
  if (!(emax > 0.0)) fail("emax must be positive", 1);
  if (!(sigma_a2f > 0.0)) fail("sigma_a2f must be positive", 1);
  // The 200 points include both 0 and emax, which leaves 199 intervals: emax = 19.9 gives a step
  // of 0.1.
  const double de = emax / (npoints - 1);

  int nq = 0;
  if (listio::readl(in, nq) != 0) fail("error reading the number of q-points", 1);
  if (nq > max_q) fail("too many q-points", max_q);
  if (nq < 1) fail("no q-points", 1);
  std::vector<double> wq(nq);
  double wsum = 0.0;
  for (int iq = 1; iq <= nq; ++iq) {
    double qx = 0.0, qy = 0.0, qz = 0.0;
    if (listio::readl(in, qx, qy, qz, wq[iq - 1]) != 0) fail("error reading q-point", iq);
    wsum += wq[iq - 1];
  }
  if (wsum == 0.0) fail("the weights of the q-points sum to zero", 1);
  // Only the ratios of the weights matter: 1 and 3 become 0.25 and 0.75.
  for (double& w : wq) w /= wsum;

  std::vector<broadening> b;
  std::vector<double> w2;
  farray<double, 2> alpha2f;
  int nsig = 0;
  int ngauss1 = 0;  // the smearing kind of the first file's last broadening line

  for (int iq = 1; iq <= nq; ++iq) {
    std::string name;
    if (edit::readf(in, "(a)", name) != 0) fail("error reading the name of file", iq);
    remove_comments_from_string(name);
    name = std::string(trim_spaces(name));
    if (file_units::open(iu, {.file = name, .status = "old", .form = "formatted"}) != 0)
      fail("cannot open file " + name, iq);
    const double wght = wq[iq - 1];

    double q[3];
    int nsig_q = 0, nmodes = 0;
    if (listio::readl(iu, q[0], q[1], q[2], nsig_q, nmodes) != 0)
      fail("error reading the first line of " + name, iq);
    if (nsig_q <= 0 || nsig_q > max_sig) fail("wrong/too many gauss.broad.", max_sig);
    if (nmodes <= 0 || nmodes > max_modes) fail("wrong # or too many modes", max_modes);
    // The first file fixes the number of broadenings and sizes the sums; this has to happen before
    // its modes are added below.
    if (iq == 1) {
      nsig = nsig_q;
      b.assign(nsig, broadening{});
      alpha2f = farray<double, 2>(npoints, nsig);
    } else if (nsig_q != nsig) {
      // Fewer broadenings would leave this q point out of the others' sums.
      fail("inconsistent number of gauss.broad. read", iq);
    }
    // Resized for each file, so the number of modes may differ between q points, unlike the number
    // of broadenings.
    w2.assign(nmodes, 0.0);
    if (listio::read(iu, std::span<const io::in_item>(std::array{io::in(w2)})) != 0)
      fail("error reading the squared frequencies of " + name, iq);

    // Frequencies (THz); a negative omega^2 has no frequency and gives nothing to alpha2F.
    std::vector<double> omega(nmodes, 0.0);
    // A separate flag is needed because omega stays 0 for a left-out mode, which is also the value
    // of a genuine zero frequency.
    std::vector<bool> real_mode(nmodes, true);
    for (int nu = 1; nu <= nmodes; ++nu) {
      if (w2[nu - 1] < 0.0) {
        real_mode[nu - 1] = false;
        edit::writef(out,
                     "(5x,'q-point ',i4,', mode ',i4,': omega^2 =',es12.4,' Ry^2 < 0, left out "
                     "of alpha2F')",
                     iq, nu, w2[nu - 1]);
      } else {
        omega[nu - 1] = std::sqrt(w2[nu - 1]) * tool_units::ry_to_thz_lambda;
      }
    }

    for (int s = 1; s <= nsig; ++s) {
      broadening& bs = b[s - 1];
      double degauss = 0.0;
      int ngauss = 0;
      // The fields are found by column, not by label: degauss in columns 27-33 and ngauss in
      // 46-49. A change in the layout of the q files has to be repeated in this format and the two
      // below.
      if (edit::readf(iu, "(26x,f7.3,12x,i4)", degauss, ngauss) != 0)
        fail("error reading the broadening line of " + name, iq);
      double dosef = 0.0, ef = 0.0;
      if (edit::readf(iu, "(10x,f10.6,32x,f10.6)", dosef, ef) != 0)
        fail("error reading the DOS line of " + name, iq);
      if (iq == 1) {
        bs.degauss = degauss;
        ngauss1 = ngauss;
        bs.dosef = dosef;
        bs.ef = ef;
      } else {
        // Exact comparison suits values read from the same fixed-width fields: equal text gives
        // equal numbers. Files from runs with different settings are refused instead of being
        // averaged.
        if (degauss != bs.degauss || ngauss != ngauss1) fail("inconsistent gauss.broad. read", iq);
        if (dosef != bs.dosef || ef != bs.ef) fail("inconsistent DOS(Ef) read", iq);
      }
      for (int nu = 1; nu <= nmodes; ++nu) {
        int mu = 0;
        double lam = 0.0, gam = 0.0;
        if (edit::readf(iu, "(12x,i5,2x,f8.4,9x,f8.2)", mu, lam, gam) != 0)
          fail("error reading the mode lines of " + name, iq);
        // lam is paired with omega[nu - 1] by position, so a missing or reordered mode line has to
        // stop the run.
        if (mu != nu) fail("wrong mode read", nu);
        // Added before the skip below: a mode with negative omega^2 still counts in lambda but not
        // in alpha2F, so lambda and lambda2 may differ for such a q point.
        bs.lambda += wght * lam;
        if (!real_mode[nu - 1]) continue;
        const double w = omega[nu - 1];
        for (int ie = 0; ie < npoints; ++ie) {
          const double e = ie * de;
          // Each mode adds weight * lam * w / 2 times a smeared delta function centred on w;
          // dividing by sigma_a2f gives it unit area. The later factor 2 / e undoes w / 2, so a
          // narrow peak well inside the grid returns weight * lam. A mode at w = 0 adds nothing.
          alpha2f(ie + 1, s) +=
              wght * lam * w * 0.5 * w0gauss((e - w) / sigma_a2f, ngauss_a2f) / sigma_a2f;
        }
      }
    }
    file_units::close(iu);
  }

  // lambda again from alpha2F, and the logarithmic average frequency; e = 0 is left out.
  if (file_units::open(iu, {.file = "lambda.dat", .status = "replace", .form = "formatted"}) != 0)
    fail("cannot open file lambda.dat", 1);
  edit::writef(iu, "('# degauss   lambda    int alpha2F  <log w>     N(Ef)')");
  for (int s = 1; s <= nsig; ++s) {
    broadening& bs = b[s - 1];
    double l2 = 0.0, lg = 0.0;
    // Starting at 1 avoids both the division by e and the logarithm of zero.
    for (int ie = 1; ie < npoints; ++ie) {
      const double e = ie * de;
      l2 += alpha2f(ie + 1, s) / e;
      lg += alpha2f(ie + 1, s) * std::log(e) / e;
    }
    bs.lambda2 = 2.0 * de * l2;
    lg *= 2.0 * de;
    // A total weight of zero leaves the logarithmic average without a value.
    bs.has_omega_log = bs.lambda2 != 0.0;
    // lg / lambda2 is the mean of ln(e) weighted by alpha2F / e. As e is in THz, the exponential
    // is a frequency in THz, converted to kelvin for the T_c formula.
    if (bs.has_omega_log) bs.omega_log = std::exp(lg / bs.lambda2) * tool_units::thz_to_kelvin;
    edit::writef(
        out,
        "(5x,'lambda =',f9.6,' (',f10.6,')  <log w>=',a,'K  ', 'N(Ef)=',f9.6,' at degauss=',f5.3)",
        bs.lambda, bs.lambda2, field(bs.has_omega_log, bs.omega_log, "(f9.3)", 9), bs.dosef,
        bs.degauss);
    if (!bs.has_omega_log)
      edit::writef(out,
                   "(5x,'<log w> undefined at degauss=',f7.3,': the integral of alpha2F/omega is "
                   "zero')",
                   bs.degauss);
    // The line is assembled from strings because the frequency column may hold text in place of a
    // number.
    edit::writef(iu, "(a)",
                 edit::sformat("(f7.3,2f12.6)", bs.degauss, bs.lambda, bs.lambda2) +
                     field(bs.has_omega_log, bs.omega_log, "(f10.3)", 10) +
                     edit::sformat("(f12.6)", bs.dosef));
  }
  file_units::close(iu);

  // T_c from McMillan's formula with the Allen-Dynes prefactor, lambda from the mode sum.
  double mustar = 0.0;
  // lambda.dat is already written and closed here, so an unreadable mu* does not cost the
  // integrated results.
  if (listio::readl(in, mustar) != 0) fail("error reading mu*", 1);
  edit::writef(out, "(a)", "lambda        omega_log          T_c");
  // Explanations are collected here and printed after the loop, so that they do not break up the
  // table.
  std::vector<std::string> notes;
  for (int s = 1; s <= nsig; ++s) {
    const broadening& bs = b[s - 1];
    // With lambda = 1 and mu* = 0.1 this is 1 - 0.162 = 0.838; the exponent is -2.08 / 0.838 =
    // -2.48, and an omega_log of 300 K gives a T_c of about 20.9 K.
    const double denom = bs.lambda - mustar * (1.0 + tc_mu * bs.lambda);
    // A denominator of zero or less would divide by zero or turn the exponential into growth. For
    // lambda = 0.1 and mu* = 0.1 it is -0.0062, and T_c is reported as undefined.
    const bool has_tc = bs.has_omega_log && denom > 0.0;
    double tc = 0.0;
    if (has_tc) tc = bs.omega_log / tc_prefactor * std::exp(-tc_num * (1.0 + bs.lambda) / denom);
    edit::writef(out, "(a)",
                 edit::sformat("(f10.5)", bs.lambda) + std::string(5, ' ') +
                     field(bs.has_omega_log, bs.omega_log, "(f9.3)", 9) + std::string(10, ' ') +
                     field(has_tc, tc, "(f9.3)", 9));
    if (!bs.has_omega_log)
      notes.push_back(
          edit::sformat("(5x,'T_c undefined at degauss=',f7.3,': no <log w>')", bs.degauss));
    else if (!has_tc)
      notes.push_back(edit::sformat(
          "(5x,'T_c undefined at degauss=',f7.3,': lambda <= mu*(1 + 0.62 lambda)')", bs.degauss));
  }
  for (const std::string& n : notes) edit::writef(out, "(a)", n);

  // alpha2F on the grid; more than 10 broadenings continue on further lines.
  if (file_units::open(iu, {.file = "alpha2F.dat", .status = "replace", .form = "formatted"}) != 0)
    fail("cannot open file alpha2F.dat", 1);
  std::vector<double> degs(nsig), row(nsig);
  for (int s = 1; s <= nsig; ++s) degs[s - 1] = b[s - 1].degauss;
  edit::writef(iu, "('# E(THz)',10(f10.3))", degs);
  for (int ie = 0; ie < npoints; ++ie) {
    // alpha2f holds energy in its first index, while a printed line runs over the broadenings at
    // one energy, in the same order as the degauss values of the header.
    for (int s = 1; s <= nsig; ++s) row[s - 1] = alpha2f(ie + 1, s);
    edit::writef(iu, "(f8.4,10(f10.5))", ie * de, row);
  }
  file_units::close(iu);
}

}  // namespace sorvane
