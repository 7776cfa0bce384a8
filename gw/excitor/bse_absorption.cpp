// The absorption of the excitons (see bse_absorption.hpp).
#include "gw/excitor/bse_absorption.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "gw/excitor/bse_input.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::bse {

namespace {

using cplx = std::complex<double>;

// No separator is added between the two parts, so the directory's own ending decides where the
// file lands.
std::string stem() {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix));
}

// Excitons count from 1 but bse_spectrum from 0: with 5 held, 1 to 5 pass while 0 and 6 stop. The
// check has to precede the access at ieig - 1.
void check_ieig(int ieig, const char* routine) {
  if (ieig < 1 || ieig > static_cast<int>(bse_spectrum.size()))
    errore(routine, "exciton " + std::to_string(ieig) + " is not in bse_spectrum", 1);
}

int open_text(const std::string& name, const char* routine) {
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "replace";
  spec.form = "formatted";
  const int ios = file_units::open(unit, spec);
  // The absolute value turns a negative status into a positive code, with which errore does not
  // return.
  if (ios != 0) errore(routine, "cannot open " + name, std::abs(ios));
  return unit;
}

}  // namespace

void absorption(const v_state_r& v_r, fview<const cplx, 2> d, fft_custom::fft_cus& fc, int ieig,
                double& amp, int ipol) {
  start_clock("absorption");
  if (ipol < 1 || ipol > 3) errore("absorption", "direction " + std::to_string(ipol), 1);
  if (input.l_finite) {
    // Overwrites the direction in the shared input, where amplitude_finite reads it; it stays set
    // after the call. The dipole d is not used on this route.
    for (int k = 1; k <= 3; ++k) input.r_pola(k) = (k == ipol) ? 1.0 : 0.0;
    amplitude_finite(v_r, fc, ieig, amp);
  } else {
    amplitude(d, ieig, amp);
  }
  stop_clock("absorption");
}

void amplitude(fview<const cplx, 2> d, int ieig, double& amp) {
  start_clock("amplitude");
  check_ieig(ieig, "amplitude");
  const exc& xi = bse_spectrum[ieig - 1];
  // The dipole is copied into an exc so that sproduct_exc can weight and sum it like an amplitude.
  // d needs at least xi.npw rows and xi.n_val columns.
  exc dv;
  allocate_exc(dv, xi.npw, xi.n_val, 100);
  for (int v = 1; v <= xi.n_val; ++v)
    for (int g = 1; g <= xi.npw; ++g) dv.a(g, v) = d(g, v);
  sproduct_exc(xi, dv, amp);
  amp *= amp;
  free_memory_exc_a(dv);
  file_units::flush(6);
  mp::mp_barrier(gw_run::world());
  stop_clock("amplitude");
}

void amplitude_finite(const v_state_r& v_r, fft_custom::fft_cus& fc, int ieig, double& amp) {
  start_clock("amplitude_finite");
  check_ieig(ieig, "amplitude_finite");
  const exc& xi = bse_spectrum[ieig - 1];
  const int n_val = xi.n_val;
  const auto& desc = fc.grid_desc;
  const int rank = gw_run::my_rank();
  // npp counts processes from 1, so entries 1 to rank belong to the lower ranks. With 3, 3 and 2
  // planes, rank 2 starts at plane 6, counted from 0.
  int first = 0;  // planes of the processes of lower rank
  for (int r = 1; r <= rank; ++r) first += desc.npp(r);
  const int nr1 = fc.nr1t, nr2 = fc.nr2t, nr3 = fc.nr3t;
  const int nrx1 = desc.nr1x, nrx2 = desc.nr2x;
  exc_r rphi;
  initialize_exc_r(rphi);
  rphi.n_r_local = fc.nlocal;
  rphi.n_val = n_val;
  rphi.label = 12;
  rphi.amp_r = farray<double, 2>(std::max(fc.nlocal, 1), std::max(n_val, 1));
  rphi.amp_r.fill(0.0);
  const auto& at = cell_base::at;
  const double alat = cell_base::alat;
  for (int i = 0; i < desc.my_npp; ++i) {
    const int m3 = first + i;
    for (int m2 = 0; m2 < nr2; ++m2)
      for (int m1 = 0; m1 < nr1; ++m1) {
        // The integer quotient 2 m / n is 0 in the lower half of the cell and 1 in the upper half,
        // which moves the fraction into [-0.5, 0.5). For n = 4 the points 0, 1, 2, 3 become 0,
        // 0.25, -0.5, -0.25.
        const double x[3] = {double(m1) / nr1 - int(2 * m1 / nr1),
                             double(m2) / nr2 - int(2 * m2 / nr2),
                             double(m3) / nr3 - int(2 * m3 / nr3)};
        double p = 0.0;
        // Column j of at is lattice vector j in units of alat, so p is the position in bohr
        // projected on r_pola.
        for (int k = 1; k <= 3; ++k)
          p += alat * (x[0] * at(k, 1) + x[1] * at(k, 2) + x[2] * at(k, 3)) * input.r_pola(k);
        // The stride uses the padded dimensions and the local plane i, not m3. With nrx1 = nrx2 =
        // 4, m1 = 1, m2 = 2, i = 1 gives 1 + 1 + 8 + 16 = 26. Padding points keep the zero of the
        // fill.
        const long pt = 1 + m1 + static_cast<long>(m2) * nrx1 + static_cast<long>(i) * nrx1 * nrx2;
        for (int v = 1; v <= n_val; ++v) rphi.amp_r(pt, v) = v_r.val_r(pt, v, 1) * p;
      }
  }
  exc rg;
  allocate_exc(rg, xi.npw, n_val, 100);
  // rg is allocated with the shape of xi beforehand because fftback_a_exc checks its array and npw
  // and does not allocate.
  fftback_a_exc(rphi, fc, rg);
  double prod1 = 0.0, prod2 = 0.0;
  // These squared norms are only printed, but each call sums over the processes, so every process
  // must make it.
  sproduct_exc(rg, rg, prod1);
  sproduct_exc(xi, xi, prod2);
  listio::writel(6, "ieig, prod1", ieig, prod1);
  listio::writel(6, "ieig, prod2", ieig, prod2);
  sproduct_exc(xi, rg, amp);
  amp *= amp;
  file_units::flush(6);
  free_memory_exc_a(rg);
  free_memory_exc_a_r(rphi);
  stop_clock("amplitude_finite");
}

std::string eps2_file_name(int ipol) {
  static const char axis[] = {'x', 'y', 'z'};
  return stem() + ".eps2" + axis[ipol - 1] + ".dat";
}

std::string excdos_file_name() { return stem() + ".excdos.dat"; }

void build_spectrum(fview<const double, 1> a, fview<const double, 1> ene, int ipol) {
  constexpr const char* routine = "build_spectrum";
  start_clock(routine);
  const int n_eig = static_cast<int>(a.extent(1)), n = input.spectra_nstep;
  if (ipol < 1 || ipol > 3) errore(routine, "direction " + std::to_string(ipol), 1);
  if (n_eig < 1 || ene.extent(1) != a.extent(1))
    errore(routine, "the strengths and the energies of " + std::to_string(n_eig) + " excitons", 1);
  // The step divides by n - 1. The negated test on the broadening also refuses NaN.
  if (n < 2) errore(routine, "spectra_nstep must be at least 2", 1);
  if (!(input.spectra_broad > 0.0)) errore(routine, "spectra_broad must be positive", 1);
  const bool root = gw_run::io_node();
  if (root)
    for (int j = 1; j <= n_eig; ++j) listio::writel(6, "#", j, "E=", ene(j), "A=", a(j));
  // The limits change from eV to Ry in the shared input, and calls for directions 2 and 3 rely on
  // it. Another call with ipol = 1 would divide them again.
  if (ipol == 1) {
    input.spectra_e_min /= rytoev;
    input.spectra_e_max /= rytoev;
  }
  const double step = (input.spectra_e_max - input.spectra_e_min) / (n - 1);
  const double gamma = spectrum_gamma;
  std::vector<double> w(n), e_ev(n), raw(n), broad(n), dos(n);
  std::vector<cplx> lor(static_cast<std::size_t>(n) * n_eig), av(n_eig), sum(n);
  for (int i = 0; i < n; ++i) {
    w[i] = input.spectra_e_min + i * step;
    e_ev[i] = w[i] * rytoev;
    // The imaginary part of 1 / (E - w - i gamma) is gamma / ((E - w)^2 + gamma^2), a peak of
    // height 1 / gamma, here 1000, at w = E. Row i is the energy point and column j the exciton,
    // so the matrix times the strengths gives the whole spectrum.
    for (int j = 0; j < n_eig; ++j)
      lor[i + static_cast<std::size_t>(n) * j] = 1.0 / cplx(ene(j + 1) - w[i], -gamma);
  }
  for (int j = 0; j < n_eig; ++j) av[j] = cplx(a(j + 1), 0.0);
  const cplx one(1.0, 0.0), zero(0.0, 0.0);
  cblas_zgemv(CblasColMajor, CblasNoTrans, n, n_eig, &one, lor.data(), n, av.data(), 1, &zero,
              sum.data(), 1);
  const double eight_pi = 8.0 * std::numbers::pi;
  for (int i = 0; i < n; ++i) raw[i] = sum[i].imag() * eight_pi / cell_base::omega;
  const double b2 = 2.0 * input.spectra_broad * input.spectra_broad;
  for (int i = 0; i < n; ++i) {
    double s = 0.0, wsum = 0.0;
    for (int k = 0; k < n; ++k) {
      // Distances are in eV, like spectra_broad: at 0.1 eV with a broadening of 0.1 the weight is
      // exp(-0.5), about 0.61. Dividing by the summed weights keeps a constant spectrum constant
      // up to the window's ends; the sum is at least 1, from the term k = i.
      const double f = std::exp(-(e_ev[i] - e_ev[k]) * (e_ev[i] - e_ev[k]) / b2);
      s += raw[k] * f;
      wsum += f;
    }
    broad[i] = s / wsum;
  }
  if (ipol == 1) {
    // c1 is twice the half-width 0.001 Ry and c2 its square. With the later division by 2 n_eig
    // each exciton adds a Lorentzian of area 1 / n_eig, so the density integrates to 1 over all
    // energies in Ry.
    const double c1 = static_cast<double>(0.002f), c2 = static_cast<double>(1.0e-6f);
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 1; j <= n_eig; ++j)
        s += c1 / (std::numbers::pi * ((ene(j) - w[i]) * (ene(j) - w[i]) + c2));
      dos[i] = s / (2.0 * n_eig);
    }
  }
  listio::writel(6, "Absorption");
  listio::writel(6, "Energy(eV)   Eps2 Eps2(Nogaussbroad)");
  if (root) {
    int unit = open_text(eps2_file_name(ipol), routine);
    for (int i = 0; i < n; ++i) {
      listio::writel(unit, e_ev[i], broad[i], raw[i]);
      listio::writel(6, e_ev[i], broad[i], raw[i]);
    }
    file_units::close(unit, "keep");
    if (ipol == 1) {
      unit = open_text(excdos_file_name(), routine);
      double total = 0.0;
      for (int i = 0; i < n; ++i) {
        listio::writel(unit, e_ev[i], dos[i]);
        total += dos[i];
      }
      file_units::close(unit, "keep");
      listio::writel(6, "sumdos=", total / n);
    }
  }
  file_units::flush(6);
  stop_clock(routine);
}

}  // namespace sorvane::bse
