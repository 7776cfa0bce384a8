// The probe of the excitonic Hamiltonian for check_bse_hamiltonian.sh and check_excitor.sh: the
// program excitor itself (its input, the loaded run, the state records, the reduced grid) with a
// route of its own in place of the transition-space route (the input sets l_tspace). What it
// prints, one "PROBE" line per number, depends on $BSE_PROBE:
//   hamiltonian  two random conduction-manifold amplitudes x, y (randy from seed 4711):
//                <y|H x> and <x|H y> of the full kernel, <y|H x> of each variant (full, tdhf, lf,
//                rpa), the deviations of H_tdhf x - H_lf x from -V x and of H_full x - H_tdhf x
//                from -W x (V x and W x formed from the direct terms of the localized states),
//                and, with l_gtrick off and on, the largest
//                deviation of the contracted direct terms V and W from the direct ones relative
//                to their largest element;
//   exchange     the amplitude of band $BSE_C in valence column $BSE_V: <x|H_lf x> - <x|H_rpa x>,
//                and the file "pair.txt" (one process only) with the Miller indices and the
//                coefficients of both bands on the wave half-sphere, for a transform of its own;
//   counts       the partner table, the pair products and this process's pair potentials read
//                back: listed pairs, largest partner count, basis size, potential records;
//   dipole       the band energies "e_<band>" (Ry), the cell volume "omega" and, for each
//                direction d, valence state v and conduction band c, the projection
//                "dip_<d>_<v>_<c>" of the dipole right-hand side of v on band c.
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_contract.hpp"
#include "gw/excitor/bse_dipole.hpp"
#include "gw/excitor/bse_driver.hpp"
#include "gw/excitor/bse_hamiltonian.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_products.hpp"
#include "gw/excitor/bse_wannier_rotation.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
namespace sb = sorvane::bse;
using cplx = std::complex<double>;

namespace {

void report(const std::string& name, double value) {
  if (gw_run::io_node()) std::printf("PROBE %s %.16e\n", name.c_str(), value);
  std::fflush(stdout);
}

struct records {
  sb::v_state& v;
  sb::v_state_r& v_r;
  sb::c_state& c;
  sb::c_state& c_corr;
  fft_custom::fft_cus& fc;
};

// H x with the variant's flags, the input's other keys as they are.
sb::exc apply(const records& r, const sb::exc& x, bool rpa, bool lf, bool tdhf, bool contraction) {
  sb::input.l_rpa = rpa;
  sb::input.l_lf = lf;
  sb::input.l_tdhf = tdhf;
  sb::input.l_contraction = contraction;
  sb::exc h;
  sb::allocate_exc(h, x.npw, x.n_val);
  sb::exc_h_a(x, h, r.v, r.v_r, r.c, r.c_corr, r.fc);
  return h;
}

double dot(const sb::exc& x, const sb::exc& y) {
  double s = 0.0;
  sb::sproduct_exc(x, y, s);
  return s;
}

// max |a - b| / max |b| over all processes.
double relative(const sb::exc& a, const sb::exc& b) {
  double d = 0.0, m = 0.0;
  for (int j = 1; j <= a.n_val; ++j)
    for (int g = 1; g <= a.npw; ++g) {
      d = std::max(d, std::abs(a.a(g, j) - b.a(g, j)));
      m = std::max(m, std::abs(b.a(g, j)));
    }
  mp::mp_max(d, gw_run::world());
  mp::mp_max(m, gw_run::world());
  return m > 0.0 ? d / m : d;
}

sb::exc random_amplitude(const records& r) {
  sb::exc x;
  sb::allocate_exc(x, kpoint_basis::npw, sb::input.num_nbndv(1));
  sb::random_exc(x);
  for (int j = 1; j <= x.n_val; ++j)
    for (int g = 1; g <= x.npw; ++g) x.a(g, j) -= cplx(0.5, 0.5);
  if (gvect::first_nonzero_g == 2 && x.npw > 0)
    for (int j = 1; j <= x.n_val; ++j) x.a(1, j) = cplx(x.a(1, j).real(), 0.0);
  sb::pc_operator_exc(x, r.v, 1);
  sb::normalize_exc(x);
  return x;
}

void hamiltonian(const records& r) {
  // The same numbers on every process count: the sequence restarted on each process.
  random_numbers::randy(4711 + gw_run::my_rank());
  const sb::exc x = random_amplitude(r), y = random_amplitude(r);
  const sb::exc hx = apply(r, x, false, false, false, false);
  const sb::exc hy = apply(r, y, false, false, false, false);
  report("yHx", dot(y, hx));
  report("xHy", dot(x, hy));
  report("h_full", dot(y, hx));
  const sb::exc tdhf = apply(r, x, false, false, true, false);
  const sb::exc lf = apply(r, x, false, true, false, false);
  const sb::exc rpa = apply(r, x, true, false, false, false);
  report("h_tdhf", dot(y, tdhf));
  report("h_lf", dot(y, lf));
  report("h_rpa", dot(y, rpa));
  report("x_norm", dot(x, x));

  // V x as the Hamiltonian forms it: localized representation, direct term, projection, back.
  sb::exc loc, vx, back;
  sb::allocate_exc(loc, x.npw, x.n_val);
  sb::allocate_exc(vx, x.npw, x.n_val);
  sb::allocate_exc(back, x.npw, x.n_val);
  sb::urot_a(x, loc, 0);
  sb::direct_v_exc(loc, r.fc, vx);
  sb::pc_operator_exc(vx, r.v, 1);
  sb::urot_a(vx, back, 1);
  sb::exc diff = tdhf;
  for (int j = 1; j <= x.n_val; ++j)
    for (int g = 1; g <= x.npw; ++g) diff.a(g, j) = lf.a(g, j) - tdhf.a(g, j);
  report("tdhf_lf_minus_v", relative(diff, back));
  report("v_size", std::sqrt(dot(back, back)));
  // The same for W: H_full x - H_tdhf x = -W x.
  sb::exc wx, wback;
  sb::allocate_exc(wx, x.npw, x.n_val);
  sb::allocate_exc(wback, x.npw, x.n_val);
  sb::direct_w_exc(loc, r.fc, wx);
  sb::pc_operator_exc(wx, r.v, 1);
  sb::urot_a(wx, wback, 1);
  for (int j = 1; j <= x.n_val; ++j)
    for (int g = 1; g <= x.npw; ++g) diff.a(g, j) = tdhf.a(g, j) - hx.a(g, j);
  report("full_tdhf_minus_w", relative(diff, wback));

  // The contracted direct terms against the direct ones, on the localized amplitude.
  sb::exc vd, wd;
  sb::allocate_exc(vd, x.npw, x.n_val);
  sb::allocate_exc(wd, x.npw, x.n_val);
  sb::direct_v_exc(loc, r.fc, vd);
  sb::direct_w_exc(loc, r.fc, wd);
  report("w_size", std::sqrt(dot(wd, wd)));
  for (const bool gtrick : {false, true}) {
    sb::input.l_gtrick = gtrick;
    sb::contract_w_build(r.fc);
    sb::load_partner_table(sb::partner_table);
    sb::contract_v_build(r.fc);
    report("np_tot", sb::contract_index.np_tot);
    sb::exc vc, wc;
    sb::allocate_exc(vc, x.npw, x.n_val);
    sb::allocate_exc(wc, x.npw, x.n_val);
    sb::contract_v_apply(loc, r.fc, vc);
    sb::contract_w_apply(loc, r.fc, wc);
    const std::string tag = gtrick ? "_gtrick" : "_grid";
    report("contract_v" + tag, relative(vc, vd));
    report("contract_w" + tag, relative(wc, wd));
    // The whole Hamiltonian through the contraction.
    const sb::exc hc = apply(r, x, false, false, false, true);
    report("h_contracted" + tag, dot(y, hc));
    sb::free_memory_contrac_w();
    sb::free_imat(sb::partner_table);
  }
}

void exchange(const records& r) {
  const int iv = std::stoi(probe::env("BSE_V")), ic = std::stoi(probe::env("BSE_C"));
  auto& evc = wavefunctions_module::evc;
  evc = farray<cplx, 2>(std::max(kpoint_basis::npwx, 1), std::max(band_set::nbnd, 1));
  io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, 1, -1);
  sb::exc x;
  sb::allocate_exc(x, kpoint_basis::npw, sb::input.num_nbndv(1));
  for (int g = 1; g <= x.npw; ++g) x.a(g, iv) = evc(g, ic);
  sb::normalize_exc(x);
  const sb::exc lf = apply(r, x, false, true, false, false);
  const sb::exc rpa = apply(r, x, true, false, false, false);
  report("exchange_2kx", dot(x, lf) - dot(x, rpa));
  report("alat", cell_base::alat);
  report("omega", cell_base::omega);
  if (gw_run::n_procs() == 1) {
    std::FILE* f = std::fopen("pair.txt", "w");
    for (int g = 1; g <= x.npw; ++g) {
      const int ig = kpoint_basis::igk(g);
      std::fprintf(f, "%d %d %d %.17e %.17e %.17e %.17e\n", gvect::mill(1, ig), gvect::mill(2, ig),
                   gvect::mill(3, ig), evc(g, iv).real(), evc(g, iv).imag(), evc(g, ic).real(),
                   evc(g, ic).imag());
    }
    std::fclose(f);
  }
  evc.deallocate();
}

void counts() {
  sb::ii_mat t;
  sb::load_partner_table(t);
  sb::bse_z z;
  sb::initialize_bse_z(z);
  sb::read_z(1, t, z);
  sb::vww_prod v;
  sb::initialize_vww_prod(v);
  sb::read_vww_prod(1, t.n_val, kpoint_basis::npw, t.max_partners, t, v);
  report("pairs", sb::listed_pairs(t));
  report("partners", t.max_partners);
  report("states", t.n_val);
  report("numw_prod", z.numw_prod);
  // This process's potential records: the file holds one record of npw coefficients per pair.
  const std::string name = std::string(trim_trailing(io_files::tmp_dir)) +
                           std::string(trim_trailing(io_files::prefix)) + ".vww_bse1." +
                           std::to_string(gw_run::my_rank() + 1);
  std::error_code ec;
  double records_here = static_cast<double>(std::filesystem::file_size(name, ec)) /
                        (16.0 * std::max(kpoint_basis::npw, 1));
  double fewest = records_here, most = records_here;
  mp::mp_min(fewest, gw_run::world());
  mp::mp_max(most, gw_run::world());
  report("vww_records_min", fewest);
  report("vww_records_max", most);
  sb::free_vww_prod(v);
  sb::free_bse_z(z);
  sb::free_imat(t);
}

}  // namespace

void dipole(const records& r) {
  const int n_val = sb::input.num_nbndv(1), npw = r.v.npw;
  for (int b = 1; b <= band_set::nbnd; ++b) report("e_" + std::to_string(b), band_set::et(b, 1));
  report("omega", cell_base::omega);
  farray<cplx, 2> work(std::max(kpoint_basis::npwx, 1), n_val);
  for (int d = 1; d <= 3; ++d) {
    sb::dvpsi_e(1, d, work.view());
    for (int v = 1; v <= n_val; ++v)
      for (int c = 1; c <= r.c.n_cond; ++c) {
        double p = 0.0;
        for (int g = 1; g <= npw; ++g)
          p += 2.0 * std::real(std::conj(r.c.pw_coeffs(g, c)) * work(g, v));
        if (r.c.gstart == 2 && npw > 0) p -= std::real(r.c.pw_coeffs(1, c)) * std::real(work(1, v));
        mp::mp_sum(p, gw_run::world());
        report(
            "dip_" + std::to_string(d) + "_" + std::to_string(v) + "_" + std::to_string(c + n_val),
            p);
      }
  }
}

int main() {
  sb::bse_routes routes = sb::default_routes();
  routes.tspace_diago = [](sb::v_state& v, sb::v_state_r& v_r, sb::c_state& c, sb::c_state& c_corr,
                           fft_custom::fft_cus& fc) {
    const records r{v, v_r, c, c_corr, fc};
    const std::string mode = probe::env("BSE_PROBE");
    if (mode == "hamiltonian")
      hamiltonian(r);
    else if (mode == "exchange")
      exchange(r);
    else if (mode == "counts")
      counts();
    else if (mode == "dipole")
      dipole(r);
    else
      errore("bse_hamiltonian_probe", "BSE_PROBE must be hamiltonian, exchange, counts or dipole",
             1);
  };
  sb::excitor_main(routes);
}
