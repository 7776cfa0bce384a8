// potconvf: a dravol pseudopotential, named with what its format lacks in the namelist
// `dravol_pseudo`, into the unified format version 1 written on "fort.10".
#include <cmath>
#include <memory>
#include <string>

#include "converters/dravol_reader.hpp"
#include "converters/write_upf_v1.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"

namespace sorvane {

// Names missing from the namelist keep the values they had before the read, with the labels preset
// to empty strings.
dravol_input read_dravol_namelist() {
  dravol_input in;
  in.wfl.fill("");
  namelist::group g("dravol_pseudo");
  g.add("psfile", in.psfile)
      .add("nwfs", in.nwfs)
      .add("wfl", in.wfl)
      .add("wfoc", in.wfoc)
      .add("psd", in.psd)
      .add("iexch", in.iexch)
      .add("icorr", in.icorr)
      .add("igcx", in.igcx)
      .add("igcc", in.igcc)
      .add("zp", in.zp);
  // Unit 5 is standard input, which is why run_potconvf calls input_from_file first.
  const namelist::result r = namelist::read(5, g);
  if (r.iostat != 0)
    errore("potconvf",
           "reading namelist dravol_pseudo" + (r.message.empty() ? "" : ": " + r.message),
           std::abs(r.iostat));
  return in;
}

// Checks the namelist against the file before filling the global record. That record must have
// been reset by the caller, because the atomic charge is accumulated in it.
void convert_dravol(potconvf_module::pseudo_ncpp& ap, const dravol_input& in) {
  using potconvf_module::max_chan;
  const char* routine = "potconvf";
  auto& u = write_upf_v1::upf_v1_data;
  const int nwfs = in.nwfs;
  if (nwfs < 0 || nwfs > max_chan)
    errore(routine, "nwfs = " + std::to_string(nwfs) + ": a dravol file holds 0 to 4 wavefunctions",
           1);
  if (trim_trailing(in.psd).empty()) errore(routine, "the element psd is not given", 1);
  // Wavefunction i is l = i - 1; the non-local ones must be the file's non-local channels.
  {
    // j counts the wavefunctions outside the local channel, and the j-th must have the l of the
    // file's j-th non-local channel. With local_comp = 3 and nwfs = 3, i = 1 and 2 must match
    // channels l = 0 and 1, and i = 3 is passed over. The projector loop below relies on this
    // pairing.
    int j = 0;
    for (int i = 1; i <= nwfs; ++i) {
      if (i - 1 == ap.local_comp - 1) continue;
      ++j;
      if (j > ap.nnonloc || ap.nonloc_l(j) != i - 1)
        errore(routine,
               "wavefunction " + std::to_string(i) + " (l = " + std::to_string(i - 1) +
                   ") is not a non-local channel of the file",
               1);
    }
    // The loop catches surplus or mismatched wavefunctions; this catches too few, which would
    // leave projectors unfilled.
    if (j != ap.nnonloc)
      errore(routine,
             std::to_string(j) + " non-local wavefunctions for the " + std::to_string(ap.nnonloc) +
                 " non-local channels of the file",
             1);
  }

  u.generated = fixed_text("Generated using unknown code", 80);
  u.date_author = fixed_text("Author: unknown    Generation date: as well", 80);
  u.comment = fixed_text("Info: automatically converted from CPMD format", 80);
  u.rcloc = 0.0;
  u.nwfs = nwfs;
  u.els.allocate(nwfs);
  u.oc.allocate(nwfs);
  u.lchi.allocate(nwfs);
  u.nns.allocate(nwfs);
  u.rcut.allocate(nwfs);
  u.rcutus.allocate(nwfs);
  u.epseu.allocate(nwfs);
  for (int i = 1; i <= nwfs; ++i) {
    u.els(i) = in.wfl(i);
    u.oc(i) = in.wfoc(i);
    u.lchi(i) = i - 1;
  }
  u.psd = in.psd;
  u.iexch = in.iexch;
  u.icorr = in.icorr;
  u.igcx = in.igcx;
  u.igcc = in.igcc;
  u.pseudotype = "NC";
  u.nlcc = ap.core_corr;
  // A positive valence in the file wins; the namelist value is used only when the file has none.
  u.zp = ap.zv > 0.0 ? ap.zv : in.zp;
  u.etotps = 0.0;
  // Starts from the local l, so lmax is the largest l of all channels, the local one included.
  u.lmax = ap.local_comp - 1;
  for (int j = 1; j <= ap.nnonloc; ++j) u.lmax = std::max(u.lmax, ap.nonloc_l(j));
  const int mesh = u.mesh = ap.nmesh;
  u.nbeta = ap.nnonloc;
  u.ntwfc = nwfs;
  u.elsw = u.els;
  u.ocw = u.oc;
  u.lchiw = u.lchi;

  u.r.allocate(mesh);
  u.rab.allocate(mesh);
  // The spacing is derived from the radii themselves, and on a logarithmic grid dr/di is r dx. It
  // has to be set before the loop below and the report line use it.
  ap.dx = potconvf_module::calculate_dx(ap.rw, ap.nmesh);
  for (int k = 1; k <= mesh; ++k) {
    u.r(k) = ap.rw(k);
    u.rab(k) = ap.rw(k) * ap.dx;
  }
  {
    std::string line = listio::swritel(ap.local_comp);
    for (int j = 1; j <= ap.nnonloc; ++j) line += listio::swritel(ap.nonloc_l(j));
    line += listio::swritel(ap.nnonloc, ap.dx);
    edit::writef(6, "(a)", line);
  }
  u.rho_atc.allocate(mesh);
  u.vloc0.allocate(mesh);
  // The factor 2 converts Hartree to Rydberg, as it does for the projectors below. The core charge
  // is copied only when the file has a core correction.
  for (int k = 1; k <= mesh; ++k) {
    if (u.nlcc) u.rho_atc(k) = ap.rho_core(k);
    u.vloc0(k) = 2.0 * ap.vloc(k);
  }

  const int nbeta = u.nbeta;
  u.lll.allocate(nbeta);
  u.ikk2.allocate(nbeta);
  u.betar.allocate(mesh, nbeta);
  u.qfunc.allocate(mesh, nbeta, nbeta);
  u.dion.allocate(nbeta, nbeta);
  u.qqq.allocate(nbeta, nbeta);
  if (nbeta >= 1) {
    // Projectors end at the first radius beyond 10, that point included, or at the last mesh point
    // if the grid stops earlier.
    int kk = mesh;
    for (int k = 1; k <= mesh; ++k)
      if (u.r(k) > 10.0) {
        kk = k;
        break;
      }
    u.ikk2.fill(kk);
    farray<double, 1> w(kk);
    int nb = 0;
    for (int i = 1; i <= nwfs; ++i) {
      // The local channel is skipped just as in the check above, so nb and the columns of dvnl
      // refer to the same l.
      if (i - 1 == ap.local_comp - 1) continue;
      ++nb;
      u.lll(nb) = i - 1;
      for (int k = 1; k <= kk; ++k) {
        u.betar(k, nb) = 2.0 * ap.dvnl(k, nb);
        w(k) = ap.atwf(k, i) * u.betar(k, nb);
      }
      // w is chi dV chi with the factor 2 already in it, so the integral and its inverse need no
      // further conversion. An integral of 0.5 gives a coefficient of 2; zero has no inverse and
      // stops the run.
      const double integral = potconvf_module::simpson2(kk, w.view(), u.rab.view());
      if (integral == 0.0)
        errore(routine,
               "wavefunction " + std::to_string(i) +
                   " gives no Kleinman-Bylander projector (zero <chi|dV|chi>)",
               1);
      u.dion(nb, nb) = 1.0 / integral;
      // The min calls keep the index in range when there is only one point.
      listio::writel(6, w(std::min(2, kk)), u.rab(std::min(2, mesh)), kk, integral);
    }
  }

  u.rho_at.allocate(mesh);
  u.chi.allocate(mesh, nwfs);
  for (int i = 1; i <= nwfs; ++i)
    for (int k = 1; k <= mesh; ++k) {
      // Sums occupation times the squared wavefunction over all orbitals, the local channel's
      // included, although that one has no projector.
      u.rho_at(k) += u.ocw(i) * ap.atwf(k, i) * ap.atwf(k, i);
      u.chi(k, i) = ap.atwf(k, i);
    }
}

// The order matters: input is redirected before the namelist is read, the file is read before the
// conversion checks against it, and the output is written only after all checks have passed.
int run_potconvf() {
  input_from_file();
  const dravol_input in = read_dravol_namelist();
  if (trim_trailing(in.psfile).empty()) errore("potconvf", "the file psfile is not given", 1);
  // The record is large (fixed tables of 3500 points): kept off the stack.
  auto ap = std::make_unique<potconvf_module::pseudo_ncpp>();
  potconvf_module::read_pseudo_dravol(*ap, in.psfile);
  // Clears whatever an earlier conversion left in the global record, including arrays and sums.
  write_upf_v1::upf_v1_data = {};
  convert_dravol(*ap, in);
  edit::writef(6, "(a)", "Pseudopotential successfully converted");
  write_upf_v1::write_upf_v1_file("fort.10", 10);
  return 0;
}

}  // namespace sorvane
