// potconve: the older norm-conserving table format, read through the run's record sequence,
// into the unified format version 1 with Kleinman-Bylander projectors.
#include <cmath>
#include <cstdlib>
#include <string>

#include "converters/old_format_converters.hpp"
#include "converters/write_upf_v1.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/radial_integration.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/ncpp_layout.hpp"
#include "pseudo/read_ncpp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "xc/funct.hpp"

namespace sorvane {

// Turns an older norm-conserving file into the unified record in two stages. read_ncpp_ checks
// each record as the layout reader hands it over, then fills ncpp_data and tabulates on the radial
// mesh whatever the file gives only as coefficients. convert_ncpp builds the projectors from those
// tables, and run_potconve opens the input, runs both stages and writes the result. The order is
// fixed: the reader already stores the wavefunction labels in upf_v1_data, so that record is reset
// before the read, and convert_ncpp moves arrays out of ncpp_data, so each conversion needs a
// fresh read.
void read_ncpp_(int iunps) {
  const char* routine = "read_ncpp";
  auto& d = ncpp_data;
  ncpp_record v;
  int lloc = 0;
  read_ncpp_layout(iunps, routine, 1, v, [&](ncpp_step step, int nb) {
    switch (step) {
      case ncpp_step::functional:
        break;
      case ncpp_step::header:
        if (v.nlc > 2 || v.nnl > 3) errore(routine, "Wrong nlc or nnl", 1);
        if (v.nlc * v.nnl < 0) errore(routine, "nlc*nnl < 0 ? ", 1);
        if (v.zp <= 0.0) errore(routine, "Wrong zp ", 1);
        if (v.lmax < 0 || v.lmax > 3) errore(routine, "Wrong lmax ", 1);
        // A value of -1000 selects the highest channel: with lmax = 2 it gives lloc = 2. The mesh
        // check below uses the resolved value, so the header has to arrive before the mesh.
        lloc = v.lloc == -1000 ? v.lmax : v.lloc;
        // The local potential is one of the channels the file gives.
        if (lloc < 0 || lloc > v.lmax)
          errore(routine, "wrong lloc: " + std::to_string(v.lloc) + " is not a channel", 1);
        break;
      case ncpp_step::erf:
        // The two weights must add up to 1 because both error functions tend to 1 at large r; only
        // then does the tabulated potential approach -zp/r.
        if (std::abs(v.erf_c(1) + v.erf_c(2) - 1.0) > 1.0e-6)
          errore(routine, "wrong pseudopotential coefficients", 1);
        break;
      case ncpp_step::analytic:
        if (v.nlcc && v.nlcc_alpha <= 0.0) errore(routine, "nlcc but alpha=0", 1);
        break;
      case ncpp_step::mesh:
        if (v.mesh < 1) errore(routine, "mesh too small", 1);
        // Each non-local channel needs a wavefunction. With lmax = 2 and lloc = 2, two (s and p)
        // are enough; with lloc = 0 the d channel needs one as well, and since the first two must
        // be s and p, at least three are required.
        if (v.nwfc < v.lmax || (v.nwfc == v.lmax && lloc != v.lmax))
          errore(routine, "wrong no. of wfcts", 1);
        break;
      case ncpp_step::wfc_header: {
        const int l = v.lchi(nb);
        // Only the first lmax wavefunctions must come in the order l = 0, 1, ...; later ones may
        // have any l up to lmax.
        if (nb <= v.lmax && l != nb - 1) errore(routine, "order of wavefunctions", nb);
        if (l < 0 || l > v.lmax) errore(routine, "wrong lchi", nb);
        // A shell holds at most 2(2l+1) electrons: 2 for s, 6 for p, 10 for d.
        if (v.oc(nb) < 0.0 || v.oc(nb) > 2.0 * (2 * l + 1)) errore(routine, "wrong oc", nb);
        break;
      }
      case ncpp_step::wfc:
        break;
    }
  });

  // Clears what an earlier read left behind. The checks above work on the local record v, so
  // ncpp_data is filled only after the whole layout has been read.
  d = {};
  // The functional's name is a text of 20 characters.
  const std::string dft_name = v.dft_name.substr(0, 20);
  d.dft_name = dft_name.compare(0, 2, "**") == 0 ? "PZ" : dft_name;
  d.psd_ = v.psd;
  d.zp_ = v.zp;
  d.lmax_ = v.lmax;
  d.nlc = v.nlc;
  d.nnl = v.nnl;
  d.nlcc_ = v.nlcc;
  d.lloc_ = lloc;
  d.bhs_form = v.bhs;
  d.numeric = v.numeric;
  d.erf_alpha = v.erf_alpha;
  d.erf_c = v.erf_c;
  d.gauss_alpha = v.gauss_alpha;
  d.gauss_a = v.gauss_a;
  d.nlcc_a = v.nlcc_a;
  d.nlcc_b = v.nlcc_b;
  d.nlcc_alpha = v.nlcc_alpha;
  d.zmesh_ = v.zmesh;
  d.xmin_ = v.xmin;
  d.dx_ = v.dx;
  const int mesh = d.mesh_ = v.mesh;
  const int nwfc = d.nwfc_ = v.nwfc;
  const int lmax = d.lmax_;

  d.r_.allocate(mesh);
  d.rab_.allocate(mesh);
  for (int i = 1; i <= mesh; ++i) {
    // Logarithmic mesh: neighbouring radii differ by the factor exp(dx). The derivative of r with
    // respect to the point index is therefore dx * r, which is the weight rab that integrals over
    // the index need.
    d.r_(i) = std::exp(d.xmin_ + (i - 1) * d.dx_) / d.zmesh_;
    d.rab_(i) = d.dx_ * d.r_(i);
  }

  // Coefficients in the form of the published tables are rewritten whenever the flag says so,
  // whatever the term counts (the record always holds three exponents and six coefficients).
  // The rewrite needs positive, distinct exponents: others leave no finite coefficients.
  if (!d.numeric && d.bhs_form) {
    // The negated comparison refuses a NaN exponent too, which a plain test for <= 0 would let
    // through.
    for (int l = 0; l <= lmax; ++l)
      for (int k = 1; k <= 3; ++k)
        if (!(d.gauss_alpha(k, l) > 0.0))
          errore(routine,
                 "the published-table form needs positive Gaussian exponents: exponent " +
                     std::to_string(k) + " of l = " + std::to_string(l) + " is not",
                 1);
    farray<int, 1> lm(1);
    lm(1) = lmax;
    // Rewrites gauss_a in place, so it has to run before the potentials are tabulated from it. The
    // views add a last dimension of extent 1, for a single pseudopotential, without copying the
    // data.
    bachel(fview<const double, 3>(d.gauss_alpha.data(), {1, 3}, {0, 3}, 1),
           fview<double, 3>(d.gauss_a.data(), {1, 6}, {0, 3}, 1), 1, lm.view());
    for (int l = 0; l <= lmax; ++l)
      for (int k = 1; k <= 6; ++k)
        if (!std::isfinite(d.gauss_a(k, l)))
          errore(routine,
                 "the published-table coefficients of l = " + std::to_string(l) +
                     " do not convert (equal Gaussian exponents?)",
                 1);
  }

  // A numeric file brings its channel table ready made, and it is moved rather than copied. Only
  // vnl leaves v here; the core charge in v is still needed below.
  if (d.numeric) {
    d.vnl = std::move(v.vnl);
  } else {
    // Hartree coefficients, tabulated in Rydberg.
    d.vnl.allocate({1, mesh}, {0, lmax});
    for (int l = 0; l <= lmax; ++l)
      for (int i = 1; i <= mesh; ++i) {
        const double r = d.r_(i), r2 = r * r;
        double vv = -d.zp_ *
                    (d.erf_c(1) * sv_erf(std::sqrt(d.erf_alpha(1)) * r) +
                     d.erf_c(2) * sv_erf(std::sqrt(d.erf_alpha(2)) * r)) /
                    r;
        // Coefficients come in pairs: entry k is the constant and entry k + 3 the r^2 factor of
        // the same Gaussian. Term 2 thus uses coefficients 2 and 5, and nnl = 0 leaves the
        // error-function part alone.
        for (int k = 1; k <= d.nnl; ++k)
          vv += (d.gauss_a(k, l) + d.gauss_a(k + 3, l) * r2) * std::exp(-d.gauss_alpha(k, l) * r2);
        d.vnl(i, l) = 2.0 * vv;
      }
  }

  d.rho_atc_.allocate(mesh);
  if (d.nlcc_) {
    for (int i = 1; i <= mesh; ++i) {
      if (d.numeric) {
        d.rho_atc_(i) = v.rho_atc(i);
      } else {
        const double r2 = d.r_(i) * d.r_(i);
        const double rc = (d.nlcc_a + d.nlcc_b * r2) * std::exp(-d.nlcc_alpha * r2);
        // Tail values below 1e-15 in size become exact zeros; a numeric core charge is copied as
        // read.
        d.rho_atc_(i) = std::abs(rc) < 1.0e-15 ? 0.0 : rc;
      }
    }
  }

  // From here on each non-local channel holds its difference from the local one. The local channel
  // must be skipped: subtracting it from itself would zero it, and the channels after it would
  // then have nothing subtracted.
  for (int l = 0; l <= lmax; ++l)
    if (l != lloc)
      for (int i = 1; i <= mesh; ++i) d.vnl(i, l) -= d.vnl(i, lloc);

  auto& u = write_upf_v1::upf_v1_data;
  u.els.allocate(nwfc);
  d.lchi_ = std::move(v.lchi);
  d.oc_ = std::move(v.oc);
  d.chi_ = std::move(v.chi);
  static const char spdf[] = "SPDF";
  for (int nb = 1; nb <= nwfc; ++nb) {
    const std::string& t = v.wfc_title(nb);
    // The label sits in characters 15 and 16 of the title. The length test matters because substr
    // throws when the start lies past the end; a shorter title gives a blank label.
    std::string label = t.size() > 14 ? t.substr(14, 2) : "";
    label = fixed_text(label, 2);
    const char letter = spdf[d.lchi_(nb)];
    // The second character must agree with l. For l = 1, "3P" is kept, while "3D" or a blank
    // becomes "*P".
    if (label[1] != letter) label = std::string("*") + letter;
    u.els(nb) = label;
  }

  d.rho_at_.allocate(mesh);
  // Sums occupation times chi squared into the atomic charge, which relies on allocate leaving
  // zeros to add to. Empty states are skipped.
  for (int nb = 1; nb <= nwfc; ++nb)
    if (d.oc_(nb) != 0.0)
      for (int i = 1; i <= mesh; ++i) d.rho_at_(i) += d.oc_(nb) * d.chi_(i, nb) * d.chi_(i, nb);

  edit::writef(6, "(a)", "Pseudopotential successfully read");
}

// Builds the projectors as chi times the channel difference, with the inverse of <chi|dV|chi> as
// the coefficient. It expects u.els to be set and vnl to hold differences already.
void convert_ncpp() {
  auto& d = ncpp_data;
  auto& u = write_upf_v1::upf_v1_data;
  const int mesh = d.mesh_, nwfc = d.nwfc_;

  u.generated = fixed_text("Generated using atomforge code (maybe, or maybe not)", 80);
  u.date_author = fixed_text("Author: unknown    Generation date: as well", 80);
  u.comment = fixed_text("Info: automatically converted from TARVEL format", 80);
  u.rcloc = 0.0;
  u.nwfs = nwfc;
  u.rel = d.zmesh_ > 18.0 ? 1 : 0;
  u.lchi.allocate(nwfc);
  u.oc.allocate(nwfc);
  u.nns.allocate(nwfc);
  u.rcut.allocate(nwfc);
  u.rcutus.allocate(nwfc);
  u.epseu.allocate(nwfc);
  for (int nb = 1; nb <= nwfc; ++nb) {
    u.lchi(nb) = d.lchi_(nb);
    u.oc(nb) = d.oc_(nb);
  }

  u.psd = d.psd_;
  u.nlcc = d.nlcc_;
  u.pseudotype = "NC";
  u.zp = d.zp_;
  u.etotps = u.ecutwfc = u.ecutrho = 0.0;
  // The highest l that still has a projector: lmax = 2 gives 1 when channel 2 is local, and 2 when
  // channel 0 or 1 is. The projector count below is the lmax + 1 channels less the local one.
  u.lmax = d.lloc_ == d.lmax_ ? d.lmax_ - 1 : d.lmax_;
  u.nbeta = d.lmax_;
  u.mesh = mesh;
  u.ntwfc = nwfc;
  u.elsw = u.els;
  u.lchiw = u.lchi;
  u.ocw = u.oc;

  // The indices below are read back from the functional set here, so this call must come first.
  funct::set_dft_from_name(d.dft_name);
  u.iexch = funct::get_iexch();
  u.icorr = funct::get_icorr();
  u.igcx = funct::get_igcx();
  u.igcc = funct::get_igcc();

  // The moves empty the source arrays, so the code below takes radii and weights from u.
  u.r = std::move(d.r_);
  u.rab = std::move(d.rab_);
  u.rho_atc = std::move(d.rho_atc_);
  u.vloc0.allocate(mesh);
  for (int i = 1; i <= mesh; ++i) u.vloc0(i) = d.vnl(i, d.lloc_);

  // Projectors up to the first point beyond 10 bohr, over an odd number of points (Simpson).
  int kkbeta = mesh;
  for (int k = 2; k <= mesh; ++k)
    if (u.r(k) > 10.0) {
      kkbeta = k;
      break;
    }
  // An even count loses its last point: a first point beyond 10 at k = 412 gives 411.
  if (kkbeta % 2 == 0) --kkbeta;
  if (u.r(1) > 10.0) kkbeta = 1;

  const int nbeta = u.nbeta;
  u.ikk2.allocate(nbeta);
  u.ikk2.fill(kkbeta);
  u.lll.allocate(nbeta);
  u.betar.allocate(mesh, nbeta);
  u.dion.allocate(nbeta, nbeta);
  u.qqq.allocate(nbeta, nbeta);
  u.qfunc.allocate(mesh, nbeta, nbeta);
  farray<double, 1> work(kkbeta);
  int k = 0;
  // Wavefunctions of the local channel are passed over, and the loop stops once nbeta projectors
  // exist, which keeps k inside the arrays. With lmax = 2 and lloc = 1, the s and d wavefunctions
  // become projectors 1 and 2.
  for (int nb = 1; nb <= nwfc && k < nbeta; ++nb) {
    const int l = d.lchi_(nb);
    if (l == d.lloc_) continue;
    ++k;
    u.lll(k) = l;
    for (int i = 1; i <= kkbeta; ++i) {
      u.betar(i, k) = d.chi_(i, nb) * d.vnl(i, l);
      work(i) = d.chi_(i, nb) * u.betar(i, k);
    }
    double vll = 0.0;
    simpson(kkbeta, work.view(), u.rab.view(), vll);
    // The integral is inverted below, so zero, infinity and NaN all end the run here.
    if (vll == 0.0 || !std::isfinite(vll))
      errore("convert_ncpp",
             "wavefunction " + std::to_string(nb) +
                 " gives no Kleinman-Bylander projector (zero <chi|dV|chi>)",
             1);
    u.dion(k, k) = 1.0 / vll;
  }
  // The order check in the reader does not rule this out: lmax = 2, lloc = 0 and wavefunctions
  // with l = 0, 1, 0 pass it but give one projector where two are needed.
  if (k < nbeta)
    errore("convert_ncpp",
           "only " + std::to_string(k) + " wavefunctions outside the local channel for " +
               std::to_string(nbeta) + " projectors",
           1);
  d.vnl.deallocate();

  // Trims each projector to its last point above 1e-12 in size. One with no such point keeps the
  // full kkbeta.
  for (int b = 1; b <= nbeta; ++b) {
    u.ikk2(b) = kkbeta;
    for (int i = kkbeta; i >= 1; --i)
      if (std::abs(u.betar(i, b)) > 1.0e-12) {
        u.ikk2(b) = i;
        break;
      }
  }

  u.rho_at = std::move(d.rho_at_);
  u.chi = std::move(d.chi_);
  d.lchi_.deallocate();
  d.oc_.deallocate();
}

int run_potconve() {
  const std::string name = converter_input_name("potconve", false);
  open_old_input("potconve", name);
  write_upf_v1::upf_v1_data = {};
  read_ncpp_(1);
  file_units::close(1);
  convert_ncpp();
  write_beside_input("potconve", name, "('Output PP file in US format :  ',a)");
  return 0;
}

}  // namespace sorvane
