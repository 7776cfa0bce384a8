// The per-q initialization of vibrax on a saved run, checked from outside: the probe runs the
// program's own sequence for the first q point of its input (input, planning, prepare_q, the
// band calculation when needed, initialize_ph), then recomputes the tables from the loaded
// bands by plain loops and prints "PROBE <name> <value>" lines:
//   becp_dev, alphap_dev: largest |becp1 - <beta|psi>|, |alphap - <beta|i(k+G) psi>| over all
//     response k points, bands and projectors (bands read again from the work buffer);
//   becp_max: the largest |becp1| (the check is not empty);
//   eprec_dev: largest relative deviation of eprec from 1.35 <psi_k+q|T|psi_k+q>;
//   eigqts_dev: largest |eigqts - exp(-i 2 pi q.tau)|;
//   vlocq_dev (q = 0 only): largest |vlocq - the ground-state vloc of the shell|;
//   dpqq_max: largest |dpqq| after compute_qdipol on norm-conserving species (zero expected);
//   davcio_dev: largest difference of a response density written and read by davcio_drho;
//   nsymq, nirr.
// PROBE_MODE=wrong-order: moves one k+q point of the list before phq_init runs again (expect the
// stop "wrong order of k points"). PROBE_MODE=nsymq0: the small group cleared before the set-up, as
// the clean-up of an earlier q point leaves it (expect the stop of phq_setup). PROBE_MODE=summary:
// phq_summary again with edited state, each section after a line "PROBE-SECTION <name>": nosym
// (nsymq 1), nosym-mq (nsymq 1 with minus_q), k99 and k100 (99 and 100 k points), fpol (ten
// frequencies).
#include <mpi.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <string>

#include "fft/fft_base.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/ph_driver.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/driver/phq_readin.hpp"
#include "phonon/planning/check_initial_status.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/qpoint/phq_init.hpp"
#include "phonon/qpoint/phq_summary.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/compute_qdipol.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

void report(const std::string& name, double value) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(\"PROBE \",A,1X,ES24.16)", name, value);
}
void section(const std::string& name) {
  if (io_roles.image_io) file_units::write_formatted(io_roles.out_unit, "PROBE-SECTION " + name);
}

std::array<double, 3> point(int ik) {
  return {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
}

// A response density through its file and back: the same whole grid scattered in every pool,
// written by davcio_drho, cleared, read back. Returns the largest difference (0: bit for bit);
// a unit that is not open and isw 0 leave the array alone (-1 when they do not).
double drho_round_trip() {
  const auto& d = fft_base::dfft_dense;
  const int ndc = 2;
  const long whole = static_cast<long>(d.nr1x) * d.nr2x * d.nr3x;
  farray<cplx, 2> all(whole, ndc), drho(d.nnr, ndc), back(d.nnr, ndc);
  for (int is = 1; is <= ndc; ++is)
    for (long i = 1; i <= whole; ++i) all(i, is) = cplx(std::sin(0.37 * i + is), 1.0 / (i + is));
  for (int is = 1; is <= ndc; ++is)
    scatter_mod::scatter_complex_grid(d, std::span<const cplx>(&all(1, is), whole),
                                      std::span<cplx>(&drho(1, is), d.nnr));
  const int unit = 47, lrec = static_cast<int>(2 * whole * ndc);
  back.fill(cplx(5.0, 5.0));
  davcio_drho(back.view(), lrec, unit, 1, -1);  // not open: nothing happens
  if (back(1, 1) != cplx(5.0, 5.0)) return -1.0;
  if (io_roles.image_io) {
    bool exists = false;
    io_files::diropn(unit, "drho_probe", lrec, exists);
  }
  davcio_drho(drho.view(), lrec, unit, 2, +1);
  davcio_drho(back.view(), lrec, unit, 2, 0);
  if (back(1, 1) != cplx(5.0, 5.0)) return -1.0;
  davcio_drho(back.view(), lrec, unit, 2, -1);
  double dev = 0;
  for (int is = 1; is <= ndc; ++is)
    for (int r = 1; r <= d.nnr; ++r) dev = std::max(dev, std::abs(back(r, is) - drho(r, is)));
  mp::mp_max(dev, mp_images::image_comm);
  if (io_roles.image_io) file_units::close(unit, "delete");
  return dev;
}

// The projections of the bands at every response k point, by plain loops.
void check_tables() {
  const int nkb = uspp::nkb, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  const long nword = units_ph::lrwfc;
  farray<cplx, 2> evc(npwx, nbnd), evq(npwx, nbnd), vkb(npwx, std::max(nkb, 1));
  farray<int, 1> igk(npwx), igkq(npwx);
  farray<double, 1> gk(npwx);
  double becp_dev = 0, alphap_dev = 0, becp_max = 0, eprec_dev = 0;
  for (int ik = 1; ik <= qpoint::nksq; ++ik) {
    const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
    const auto xk = point(ikk), xkq = point(ikq);
    int npw = 0, npwq = 0;
    gk_sort(xk, gvect::ngm, gvect::g.view(), gvecw::gcut_wave, npw, igk.view(), gk.view());
    gk_sort(xkq, gvect::ngm, gvect::g.view(), gvecw::gcut_wave, npwq, igkq.view(), gk.view());
    init_us_2(npw, igk.view(), xk, vkb.view());
    buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, units_ph::iuwfc, ikk);
    buffers::get_buffer(std::span<cplx>(evq.data(), nword), nword, units_ph::iuwfc, ikq);
    farray<cplx, 2> p(std::max(nkb, 1), nbnd);
    farray<cplx, 3> a(std::max(nkb, 1), nbnd, 3);
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= nkb; ++i)
        for (int g = 1; g <= npw; ++g) {
          const cplx v = std::conj(vkb(g, i)) * evc(g, b);
          p(i, b) += v;
          for (int al = 1; al <= 3; ++al)
            a(i, b, al) += v * cplx(0.0, cell_base::tpiba * (xk[al - 1] + gvect::g(al, igk(g))));
        }
    mp::mp_sum(p, mp_bands::bgrp_comm);
    mp::mp_sum(a, mp_bands::bgrp_comm);
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= nkb; ++i) {
        becp_dev = std::max(becp_dev, std::abs(phus::becp1(ik).k(i, b) - p(i, b)));
        becp_max = std::max(becp_max, std::abs(p(i, b)));
        for (int al = 1; al <= 3; ++al)
          alphap_dev = std::max(alphap_dev, std::abs(phus::alphap(al, ik).k(i, b) - a(i, b, al)));
      }
    for (int b = 1; b <= control_lr::nbnd_occ(ikk); ++b) {
      double t = 0;
      for (int g = 1; g <= npwq; ++g) {
        double q2 = 0;
        for (int c = 1; c <= 3; ++c) q2 += std::pow(xkq[c - 1] + gvect::g(c, igkq(g)), 2);
        t += std::norm(evq(g, b)) * q2 * cell_base::tpiba2;
      }
      mp::mp_sum(t, mp_bands::bgrp_comm);
      eprec_dev = std::max(eprec_dev, std::abs(eqv::eprec(b, ik) - 1.35 * t) / (1.35 * t));
    }
  }
  report("becp_dev", becp_dev);
  report("alphap_dev", alphap_dev);
  report("becp_max", becp_max);
  report("eprec_dev", eprec_dev);
  double eig = 0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    double arg = 0;
    for (int i = 1; i <= 3; ++i) arg += qpoint::xq[i - 1] * ions_base::tau(i, na);
    eig =
        std::max(eig, std::abs(qpoint::eigqts(na) - std::polar(1.0, -2 * std::numbers::pi * arg)));
  }
  report("eigqts_dev", eig);
  if (qpoint::lgamma) {
    double dev = 0;
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      for (int ig = 1; ig <= gvect::ngm; ++ig)
        dev = std::max(
            dev, std::abs(eqv::vlocq(ig, nt) - local_potential::vloc(gvect::igtongl(ig), nt)));
    report("vlocq_dev", dev);
  }
  farray<double, 4> dpqq(std::max(uspp_param::nh_max, 1), std::max(uspp_param::nh_max, 1), 3,
                         ions_base::nsp);
  dpqq.fill(1.0);
  compute_qdipol(dpqq.view());
  double dmax = 0;
  for (double d : dpqq) dmax = std::max(dmax, std::abs(d));
  report("dpqq_max", dmax);
  report("nsymq", modes::nsymq);
  report("davcio_dev", drho_round_trip());
  report("nirr", modes::nirr);
}

void summaries() {
  const int nsymq = modes::nsymq;
  const bool minus_q = modes::minus_q;
  section("nosym");
  modes::nsymq = 1, modes::minus_q = false;
  phq_summary();
  section("nosym-mq");
  modes::minus_q = true;
  phq_summary();
  modes::nsymq = nsymq, modes::minus_q = minus_q;
  const int nks = kpoint_set::nks, nkstot = kpoint_set::nkstot;
  for (int n : {99, 100}) {
    section("k" + std::to_string(n));
    kpoint_set::nks = kpoint_set::nkstot = n;
    for (int ik = 1; ik <= n; ++ik) {
      for (int i = 1; i <= 3; ++i) kpoint_set::xk(i, ik) = 0.01 * ik;
      kpoint_set::wk(ik) = 2.0 / n;
    }
    phq_summary();
  }
  kpoint_set::nks = nks, kpoint_set::nkstot = nkstot;
  section("fpol");
  control_ph::epsil = true;
  freq_ph::fpol = true;
  freq_ph::nfreq = 10;
  freq_ph::fiu = farray<double, 1>(10);
  for (int i = 1; i <= 10; ++i) freq_ph::fiu(i) = 0.1 * i;
  phq_summary();
  section("end");
}

}  // namespace

int main() {
  mp_global::mp_startup({.start_images = true});
  environment::environment_start("PROBE");
  phq_readin();
  check_stop::check_stop_init(control_ph::max_seconds);
  std::string fildyn_base;
  check_initial_status(fildyn_base);
  const char* m = std::getenv("PROBE_MODE");
  const std::string mode = m ? m : "tables";
  bool need_bands = false, do_this_q = false, need_nscf = false;
  prepare_q(fildyn_base, need_bands, do_this_q, need_nscf, 1);
  if (!do_this_q) errore("phq_init_probe", "the first q point is not computed", 1);
  if (need_nscf) run_nscf(need_bands, 1);
  // As clean_pw_ph leaves it for the next q point: the set-up finds the small group again.
  if (mode == "nsymq0") modes::nsymq = 0;
  initialize_ph();
  if (mode == "tables" || mode == "nsymq0") {
    check_tables();
  } else if (mode == "wrong-order") {
    if (qpoint::lgamma) errore("phq_init_probe", "wrong-order needs q != 0", 1);
    kpoint_set::xk(1, qpoint::ikqs(qpoint::nksq)) += 1.0e-3;
    phq_init();
  } else if (mode == "summary") {
    summaries();
  }
  clean_pw_ph(1);
  file_units::flush(io_roles.out_unit);
  mp_global::mp_global_end();
  return 0;
}
