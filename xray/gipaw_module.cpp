/*
 * Reads the inputgipaw settings and prepares the data a GIPAW run shares: reconstruction data,
 * radial integrals, angular momentum matrices, core shifts, potentials and an energy width.
 * Settings go from the reading process in gipaw_readin to the others through gipaw_bcast_input;
 * gipaw_setup later fills the module's arrays and needs the species, bands and weights beforehand.
 * The remaining functions are mostly numerical helpers on radial meshes: splines, derivatives,
 * extrapolation, matrix inversion. Most results are left in namespace variables, so the order of
 * the setup steps matters. Several steps divide by the radius, so a mesh must not contain zero.
 */
#include "xray/gipaw_module.hpp"

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/splinelib.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/gipaw_projectors.hpp"
#include "xray/paw_gipaw.hpp"

namespace sorvane::gipaw_module {

namespace {

namespace rp = read_pseudo_mod;
namespace pg = paw_gipaw;

// Only the check: it stops the run when the array already exists, and the caller allocates
// straight afterwards.
template <class A>
void allocate_once(A& a, const char* name) {
  if (a.allocated()) errore("gipaw_allocate", std::string(name) + " is already allocated", 1);
}

// The natural spline through (x, y) over the data mirrored to -x: abscissae and values.
void mirrored(std::span<const double> x, std::span<const double> y, std::vector<double>& xm,
              std::vector<double>& ym, const char* routine) {
  if (x.size() != y.size()) errore(routine, "sizes of arguments do not match", 1);
  const std::size_t n = x.size();
  xm.resize(2 * n), ym.resize(2 * n);
  // The first half is the data reversed with x negated, the second half the data itself: x = {1,
  // 2}, y = {5, 7} become {-2, -1, 1, 2} and {7, 5, 5, 7}. x must increase and start above zero,
  // or the joined abscissae would not increase strictly.
  for (std::size_t i = 0; i < n; ++i) {
    xm[i] = -x[n - 1 - i], ym[i] = y[n - 1 - i];
    xm[n + i] = x[i], ym[n + i] = y[i];
  }
}

// Integrates f over the radial mesh of species nt with the mesh's own rab. The point count is the
// smaller of the two lengths, so neither array is read past its end.
double simpson_over(const std::vector<double>& f, int nt) {
  const auto& g = rp::rgrid(nt);
  const int m = std::min(static_cast<int>(f.size()), g.mesh);
  double s = 0.0;
  simpson(m, fview<const double, 1>(f.data(), fbounds(m)),
          fview<const double, 1>(g.rab.data(), fbounds(m)), s);
  return s;
}

}  // namespace

// Has to run before the namelist is read, because a variable the user leaves out keeps the value
// set here. It also resets two settings owned by other modules, io_files::prefix and spline_ps.
void set_gipaw_defaults() {
  job = "";
  io_files::prefix = fixed_text("tarvel", io_files::name_length);
  const char* env = std::getenv("SORVANE_TMPDIR");
  // A variable that is set but blank counts as unset and gives ./scratch/. Only trailing blanks
  // are trimmed from a used value.
  tmp_dir = (env && !absorbix::adjusted(env).empty()) ? std::string(trim_trailing(env))
                                                      : std::string("./scratch/");
  conv_threshold = 1e-14;
  q_gipaw = 0.01;
  iverbosity = 0;
  filcurr = filfield = "";
  file_reconstruction.assign(max_species, "");
  use_nmr_macroscopic_shape = true;
  nmr_macroscopic_shape = 2.0 / 3.0;
  interpolation_tables::spline_ps = true;
  isolve = 0;
  q_efg = 1.0;
  hfi_output_unit = "MHz";
  hfi_isotope = 0;
  hfi_nuclear_g_factor = 1.0;
  radial_integral_splines = true;
  hfi_via_reconstruction_only = true;
  hfi_extrapolation_npoints = 10000;
}

namespace {
// io_files::prefix is text brought to a fixed length, so gipaw_readin copies it here without
// padding, lets the namelist change it, and converts it back.
std::string prefix_text;  // the namelist's view of io_files::prefix
}

// Ties each namelist name to the variable that receives it. A variable added here also needs a
// default in set_gipaw_defaults and a line in gipaw_bcast_input, or the processes that do not read
// would keep their own value.
namelist::group inputgipaw_group() {
  namelist::group g("inputgipaw");
  g.add("job", job)
      .add("prefix", prefix_text)
      .add("tmp_dir", tmp_dir)
      .add("conv_threshold", conv_threshold)
      .add("q_gipaw", q_gipaw)
      .add("iverbosity", iverbosity)
      .add("filcurr", filcurr)
      .add("filfield", filfield)
      .add("file_reconstruction", file_reconstruction)
      .add("use_nmr_macroscopic_shape", use_nmr_macroscopic_shape)
      .add("nmr_macroscopic_shape", nmr_macroscopic_shape)
      .add("spline_ps", interpolation_tables::spline_ps)
      .add("isolve", isolve)
      .add("q_efg", q_efg)
      .add("hfi_output_unit", hfi_output_unit)
      .add("hfi_isotope", hfi_isotope)
      .add("hfi_nuclear_g_factor", hfi_nuclear_g_factor)
      .add("radial_integral_splines", radial_integral_splines)
      .add("hfi_via_reconstruction_only", hfi_via_reconstruction_only)
      .add("hfi_extrapolation_npoints", hfi_extrapolation_npoints);
  return g;
}

// Only the image's I/O process sets the defaults and reads; the others get everything from the
// broadcast, which every process must therefore reach.
void gipaw_readin() {
  if (io_roles.image_io) {
    set_gipaw_defaults();
    // Must come before the read: without it a namelist that omits prefix would lose the default.
    prefix_text = absorbix::adjusted(io_files::prefix);
    absorbix::open_input_file();
    const namelist::result r = namelist::read(5, inputgipaw_group());
    // A read error takes precedence; a group that is absent without one is turned into an error as
    // well. After a good read ios is 0, and errore is still called with that 0 as its code.
    int ios = r.iostat != 0 ? r.iostat : (r.absent ? file_units::err_namelist : 0);
    if (ios != 0 && !r.message.empty()) edit::writef(6, "(5x,a)", r.message);
    errore("gipaw_readin", "reading inputgipaw namelist", std::abs(ios));
    io_files::prefix = fixed_text(absorbix::adjusted(prefix_text), io_files::name_length);
  }
  gipaw_bcast_input();
}

void gipaw_bcast_input() {
  const int root = io_roles.image_io_rank;
  int up = 0;
  // In a run without MPI there is no one to send to, and a broadcast before MPI_Init would be an
  // error.
  MPI_Initialized(&up);
  if (!up) return;
  const MPI_Comm c = mp_images::image_comm;
  std::string pre = io_files::prefix;
  // Broadcasts are matched by their order, so all processes of the image must go through this same
  // sequence.
  mp::mp_bcast(job, root, c), mp::mp_bcast(pre, root, c), mp::mp_bcast(tmp_dir, root, c);
  mp::mp_bcast(conv_threshold, root, c), mp::mp_bcast(q_gipaw, root, c);
  mp::mp_bcast(iverbosity, root, c), mp::mp_bcast(filcurr, root, c);
  mp::mp_bcast(filfield, root, c), mp::mp_bcast(file_reconstruction, root, c);
  mp::mp_bcast(use_nmr_macroscopic_shape, root, c), mp::mp_bcast(nmr_macroscopic_shape, root, c);
  mp::mp_bcast(interpolation_tables::spline_ps, root, c), mp::mp_bcast(isolve, root, c);
  mp::mp_bcast(q_efg, root, c), mp::mp_bcast(hfi_output_unit, root, c);
  mp::mp_bcast(hfi_isotope, root, c), mp::mp_bcast(hfi_nuclear_g_factor, root, c);
  mp::mp_bcast(radial_integral_splines, root, c);
  mp::mp_bcast(hfi_via_reconstruction_only, root, c);
  mp::mp_bcast(hfi_extrapolation_npoints, root, c);
  io_files::prefix = fixed_text(pre, io_files::name_length);
}

// Sizes come from the basis, band, FFT and G-vector modules, which must be set up first. Each is
// raised to at least 1, so a process that holds no points still gets a valid array.
void gipaw_allocate() {
  const int npwx = std::max(kpoint_basis::npwx, 1), nbnd = std::max(band_set::nbnd, 1);
  const int nnr = std::max(fft_base::dfft_dense.nnr, 1), ngm = std::max(gvect::ngm, 1);
  allocate_once(evq, "evq");
  evq.allocate(npwx * noncollin_module::npol, nbnd);
  allocate_once(j_bare, "j_bare");
  j_bare.allocate(nnr, 3, 3, std::max(spin_layout::nspin, 1));
  allocate_once(b_ind_r, "b_ind_r");
  b_ind_r.allocate(nnr, 3, 3);
  allocate_once(b_ind, "b_ind");
  b_ind.allocate(ngm, 3, 3);
  if (pg::paw_recon_data_exists) errore("gipaw_allocate", "paw_recon_data is already allocated", 1);
  pg::create_recon_data(ions_base::nsp);
}

void gipaw_openfil() {
  // Held as long so that the record lengths below are multiplied in long rather than int.
  const long npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  buffers::open_buffer(10, "wfc", band_set::nbnd * npwx * npol, 1);
  if (ldaU::lda_plus_u) buffers::open_buffer(13, "hub", npwx * npol * band_set::natomwfc, 1);
}

void gipaw_summary() { file_units::flush(6); }

// A clock is found by its label, so each one here has to be spelled as in its start_clock call, as
// "gipaw_setup" is.
void print_clock_gipaw() {
  listio::writel(6);
  print_clock("GIPAW");
  listio::writel(6, "    INITIALIZATION: ");
  print_clock("gipaw_setup");
  listio::writel(6);
  for (const char* c : {"greenf", "cgsolve", "ch_psi", "h_psiq"}) print_clock(c);
  listio::writel(6);
  for (const char* c : {"u_kq", "h_psi"}) print_clock(c);
  listio::writel(6);
  for (const char* c : {"apply_p", "apply_vel"}) print_clock(c);
  listio::writel(6);
  for (const char* c : {"j_para", "biot_savart", "c_sigma"}) print_clock(c);
  listio::writel(6);
  listio::writel(6, "     General routines");
  for (const char* c : {"calbec", "fft", "ffts", "fftw", "cinterpolate", "davcio", "write_rec"})
    print_clock(c);
  listio::writel(6);
  listio::writel(6, "     Parallel routines");
  print_clock("reduce");
}

// Fills the radial integrals of species nt for each pair of channels with equal l, as the
// all-electron product minus the pseudo product. The waves enter as r times the radial function,
// so no r squared appears in the integrands. Pairs of different l are skipped and keep the zeros
// that gipaw_setup stored before the call.
void gipaw_radial_integrals(int nt) {
  const pg::Paw_recon_type& rec = pg::recon(nt);
  const auto& g = rp::rgrid(nt);
  const int m = g.mesh;
  const std::span<const double> r(g.r.data(), static_cast<std::size_t>(m));
  std::vector<double> f(m), keae(m), keps(m), dvae(m), dvps(m);
  if (rec.paw_has_vlocal) {
    // dV/dr of each local potential: radial_derivative of r V gives d(rV/r)/dr.
    std::vector<double> rv(m);
    for (const bool ae : {true, false}) {
      const farray<double, 1>& v = ae ? rec.paw_vlocal_ae : rec.paw_vlocal_ps;
      for (int i = 0; i < m; ++i) rv[i] = v(i + 1) * r[i];
      std::vector<double>& d = ae ? dvae : dvps;
      radial_derivative(r, rv, d);
    }
  }
  for (int a = 1; a <= rec.paw_nchannels; ++a)
    for (int b = 1; b <= rec.paw_nchannels; ++b) {
      const int l = rec.paw_ae_waves[a - 1].label.l;
      if (rec.paw_ae_waves[b - 1].label.l != l) continue;
      auto ae = [&](int n, int i) { return rec.paw_ae_waves[n - 1].psi(i + 1); };
      auto ps = [&](int n, int i) { return rec.paw_ps_waves[n - 1].psi(i + 1); };
      auto integral = [&](auto weight) {
        // f is one buffer reused by every integral, so each must be summed before the next fills
        // it.
        for (int i = 0; i < m; ++i) f[i] = (ae(a, i) * ae(b, i) - ps(a, i) * ps(b, i)) * weight(i);
        return simpson_over(f, nt);
      };
      radial_integral_diamagnetic(a, b, nt) = integral([&](int i) { return 1.0 / r[i]; });
      radial_integral_paramagnetic(a, b, nt) =
          integral([&](int i) { return 1.0 / (r[i] * r[i] * r[i]); });
      // Without local potentials dvae and dvps were never computed; the three remaining integrals
      // stay zero.
      if (!rec.paw_has_vlocal) continue;
      std::vector<double> ub(m), vb(m);
      for (int i = 0; i < m; ++i) ub[i] = ae(b, i), vb[i] = ps(b, i);
      // The operator acts on channel b alone; channel a multiplies the result from the left below.
      radial_kinetic_energy(l, r, ub, keae);
      radial_kinetic_energy(l, r, vb, keps);
      for (int i = 0; i < m; ++i) f[i] = ae(a, i) * keae[i] - ps(a, i) * keps[i];
      radial_integral_rmc(a, b, nt) = simpson_over(f, nt);
      // The derivative of the potential is weighted by r here and by 1/r in the paramagnetic
      // integral after it.
      for (int i = 0; i < m; ++i)
        f[i] = (ae(a, i) * ae(b, i) * dvae[i] - ps(a, i) * ps(b, i) * dvps[i]) * r[i];
      radial_integral_diamagnetic_so(a, b, nt) = simpson_over(f, nt);
      for (int i = 0; i < m; ++i)
        f[i] = (ae(a, i) * ae(b, i) * dvae[i] - ps(a, i) * ps(b, i) * dvps[i]) / r[i];
      radial_integral_paramagnetic_so(a, b, nt) = simpson_over(f, nt);
    }
}

// Builds the matrices of r x grad between the nine real harmonics of l = 0 to 2 by summing over 8
// x 16 = 128 directions. The factor -i of the angular momentum operator is left out, which keeps
// the matrices real and antisymmetric.
void angular_momentum_matrices() {
  // Gauss-Legendre in cos(theta) times a uniform phi grid integrates the products of harmonics
  // of l <= 2 (degree 4) exactly.
  constexpr int nt = 8, nphi = 16;
  const double xg[nt] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                         -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                         0.7966664774136267,  0.9602898564975363};
  const double wg[nt] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                         0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                         0.2223810344533745, 0.1012285362903763};
  const int ng = nt * nphi;
  farray<double, 2> g(3, ng), ylm(ng, 9);
  farray<double, 3> dylm(ng, 9, 3);
  farray<double, 1> gg(ng), w(ng);
  int k = 0;
  for (int i = 0; i < nt; ++i)
    for (int j = 0; j < nphi; ++j) {
      ++k;
      const double st = std::sqrt(1.0 - xg[i] * xg[i]), ph = 2.0 * std::numbers::pi * j / nphi;
      g(1, k) = st * std::cos(ph), g(2, k) = st * std::sin(ph), g(3, k) = xg[i];
      gg(k) = 1.0;
      // The Gauss weights add up to 2, so all w together make 4 pi, the full solid angle.
      w(k) = wg[i] * 2.0 * std::numbers::pi / nphi;
    }
  ylmr2(9, ng, g.view(), gg.view(), ylm.view());
  // dylmr2 gives the derivative along one axis per call; all three are stored because each
  // component below combines two of them.
  for (int ipol = 1; ipol <= 3; ++ipol) {
    farray<double, 2> d(ng, 9);
    dylmr2(9, ng, g.view(), gg.view(), d.view(), ipol);
    for (int p = 1; p <= ng; ++p)
      for (int lm = 1; lm <= 9; ++lm) dylm(p, lm, ipol) = d(p, lm);
  }
  lx.allocate(9, 9), ly.allocate(9, 9), lz.allocate(9, 9);
  for (int a = 1; a <= 9; ++a)
    for (int b = 1; b <= 9; ++b) {
      double sx = 0, sy = 0, sz = 0;
      for (int p = 1; p <= ng; ++p) {
        const double x = g(1, p), y = g(2, p), z = g(3, p), ya = ylm(p, a) * w(p);
        // For a harmonic b proportional to z, y d/dz - z d/dy gives y, so in lx it couples only to
        // the harmonic proportional to y.
        sx += ya * (y * dylm(p, b, 3) - z * dylm(p, b, 2));
        sy += ya * (z * dylm(p, b, 1) - x * dylm(p, b, 3));
        sz += ya * (x * dylm(p, b, 2) - y * dylm(p, b, 1));
      }
      lx(a, b) = sx, ly(a, b) = sy, lz(a, b) = sz;
    }
}

double core_contribution(int nt) {
  const pg::Paw_recon_type& rec = pg::recon(nt);
  const auto& g = rp::rgrid(nt);
  const int m = g.mesh;
  double sum = 0.0;
  std::vector<double> f(m);
  for (int c = 1; c <= rec.paw_ncore; ++c) {
    for (int i = 1; i <= m; ++i)
      f[i - 1] = rec.paw_core_orbitals(i, c) * rec.paw_core_orbitals(i, c) / g.r(i);
    // A closed shell holds 2(2l + 1) electrons: 2 for an s orbital, 6 for a p orbital.
    sum += 2.0 * (2 * rec.paw_core_l(c) + 1) * simpson_over(f, nt);
  }
  // The factor 1e-6 makes the shift a plain fraction; gipaw_setup multiplies by 1e6 again to print
  // it, so 2e-4 appears as 200.
  return core_constant * 1e-6 * sum;
}

// The steps depend on each other: reconstruction data come before the radii, radii before
// init_gipaw_1, channel counts before the integral arrays, and those arrays are zeroed before they
// are filled. The occupied energy range comes last and needs band energies and weights from the
// ground state.
void gipaw_setup() {
  start_clock("gipaw_setup");
  init_us_1();
  const int nsp = ions_base::nsp;
  // file_reconstruction holds max_species names and is indexed by species below.
  if (nsp > max_species)
    errore("gipaw_setup", "more than " + std::to_string(max_species) + " species", 1);
  pg::create_recon_data(nsp);
  for (int nt = 1; nt <= nsp; ++nt) {
    pg::Paw_recon_type& rec = pg::recon(nt);
    rec = pg::Paw_recon_type{};
    rec.paw_reserved = 0;
    rec.paw_reserved_l = 0;
  }
  for (int nt = 1; nt <= nsp; ++nt) {
    pg::set_paw_upf(nt, uspp_param::upf(nt));
    pg::read_recon(file_reconstruction[static_cast<std::size_t>(nt - 1)], nt, pg::recon(nt));
  }
  if (iverbosity > 20) {
    for (int nt = 1; nt <= nsp; ++nt) {
      const pg::Paw_recon_type& rec = pg::recon(nt);
      const auto& g = rp::rgrid(nt);
      for (int j = 1; j <= rec.paw_nchannels; ++j) {
        for (int i = 1; i <= g.mesh; ++i) {
          // All-electron waves go to unit 1000 + nt and pseudo waves to 1100 + nt, so species 2
          // writes 1002 and 1102. An empty record separates the channels.
          listio::writel(1000 + nt, g.r(i), rec.paw_ae_waves[j - 1].psi(i));
          listio::writel(1100 + nt, g.r(i), rec.paw_ps_waves[j - 1].psi(i));
        }
        listio::writel(1000 + nt);
        listio::writel(1100 + nt);
      }
    }
  }
  gipaw_radii = 0.0;
  for (int nt = 1; nt <= nsp; ++nt) {
    pg::Paw_recon_type& rec = pg::recon(nt);
    for (int j = 1; j <= rec.paw_nchannels; ++j) {
      auto& ps = rec.paw_ps_waves[j - 1].label;
      // A radius near -1 marks one that was not given; both labels then get 1.6, so the two waves
      // of a channel agree.
      if (ps.rc < -0.99) ps.rc = rec.paw_ae_waves[j - 1].label.rc = 1.6;
      // One radius is kept per l, and the last channel wins: two s channels with 1.2 and 1.4 leave
      // 1.4. An l without a channel stays at 0.
      if (ps.l >= 0 && ps.l <= 3) gipaw_radii(nt, ps.l) = ps.rc;
    }
  }
  pg::init_gipaw_1();

  // Starts at 1 so that the arrays have a valid size even when no species has a channel.
  int nmax = 1;
  for (int nt = 1; nt <= nsp; ++nt) nmax = std::max(nmax, pg::recon(nt).paw_nchannels);
  paw_becp2.allocate(std::max(pg::paw_nkb, 1), std::max(band_set::nbnd, 1));
  for (auto* a :
       {&radial_integral_diamagnetic, &radial_integral_paramagnetic,
        &radial_integral_diamagnetic_so, &radial_integral_paramagnetic_so, &radial_integral_rmc}) {
    a->allocate(nmax, nmax, nsp);
    *a = 0.0;
  }
  for (int nt = 1; nt <= nsp; ++nt) {
    gipaw_radial_integrals(nt);
    if (iverbosity <= 10) continue;
    // Applied to the printed NMR values only; the stored integrals stay unscaled.
    const double scale = alpha * alpha * 1e6 * 4.0;
    const pg::Paw_recon_type& rec = pg::recon(nt);
    for (int a = 1; a <= rec.paw_nchannels; ++a)
      for (int b = 1; b <= rec.paw_nchannels; ++b) {
        if (rec.paw_ae_waves[a - 1].label.l != rec.paw_ae_waves[b - 1].label.l) continue;
        listio::writel(6, "DIA (NMR) :", nt, a, b, radial_integral_diamagnetic(a, b, nt) * scale);
        listio::writel(6, "PARA (NMR):", nt, a, b, radial_integral_paramagnetic(a, b, nt) * scale);
        if (!rec.paw_has_vlocal) continue;
        listio::writel(6, "RMC (SO)  :", nt, a, b, radial_integral_rmc(a, b, nt));
        listio::writel(6, "DIA (SO)  :", nt, a, b, radial_integral_diamagnetic_so(a, b, nt));
        listio::writel(6, "PARA (SO) :", nt, a, b, radial_integral_paramagnetic_so(a, b, nt));
      }
  }

  angular_momentum_matrices();
  if (iverbosity > 20) {
    for (auto [name, m] : {std::pair{"lx:", &lx}, std::pair{"ly:", &ly}, std::pair{"lz:", &lz}}) {
      edit::writef(6, "(A)", std::string(name));
      for (int a = 1; a <= 9; ++a) {
        std::vector<double> row(9);
        for (int b = 1; b <= 9; ++b) row[b - 1] = (*m)(a, b);
        edit::writef(6, "(9F8.5)", row);
      }
    }
    std::vector<double> s1(9);
    // Row sums of the squared elements of lx, as a check by eye: the s row gives 0, the three rows
    // of l = 1 add up to 2 and the five of l = 2 to 10.
    for (int a = 1; a <= 9; ++a)
      for (int b = 1; b <= 9; ++b) s1[a - 1] += lx(a, b) * lx(a, b);
    edit::writef(6, "(A,9F8.4)", std::string("Debug, sum1: x = "), s1);
  }

  listio::writel(6);
  for (int nt = 1; nt <= nsp; ++nt) {
    const std::string label = absorbix::adjusted(ions_base::atm[static_cast<std::size_t>(nt - 1)]);
    // Without core orbitals this loop leaves core_shift(nt) as it was.
    if (pg::recon(nt).paw_ncore == 0) {
      edit::writef(6, "( 3A, F8.3)", std::string("NMR: species "), label,
                   std::string(", no information on the core"));
    } else {
      core_shift(nt) = core_contribution(nt);
      edit::writef(6, "( 3A, F8.3)", std::string("NMR: species "), label,
                   std::string(", contribution to shift due to core = "), core_shift(nt) * 1e6);
    }
  }
  listio::writel(6);

  setlocal();
  namespace lp = local_potential;
  set_vrs(lp::vrs.view(), lp::vltot.view(), scf_state::v.r_space.view(), lp::kedtau.view(),
          scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr, spin_layout::nspin,
          gvecs::smooth_differs);
  newd();

  if (band_set::degauss != 0.0) errore("gipaw_setup", "implemented only for insulators", 1);
  // The start values lie outside any band energy, so the first occupied band replaces both. A pool
  // without occupied bands keeps them, and they lose in the minimum and maximum taken across
  // pools.
  double emin = 1.0e10, emax = -1.0e10;
  for (int ik = 1; ik <= kpoint_set::nks; ++ik)
    for (int b = 1; b <= band_set::nbnd; ++b)
      if (band_set::wg.allocated() && std::abs(band_set::wg(b, ik)) > 0.0)
        emin = std::min(emin, band_set::et(b, ik)), emax = std::max(emax, band_set::et(b, ik));
  if (mp_pools::pool_cross_comm != MPI_COMM_NULL) {
    mp::mp_min(emin, mp_pools::pool_cross_comm);
    mp::mp_max(emax, mp_pools::pool_cross_comm);
  }
  // Twice the width of the occupied bands, not a measured gap: energies from -0.8 to 0.4 give 2.4.
  // The floor of 0.01 keeps it positive when all occupied energies coincide.
  delta_e_gap = std::max(2.0 * (emax - emin), 0.01);
  stop_clock("gipaw_setup");
}

// Sends each Cartesian unit vector through each operation and prints every stage. Nothing is
// returned; a DEBUG line appears when the length changes by more than 1e-8, which a proper
// rotation or reflection does not cause.
void test_symmetries(fview<const int, 3> s, int nsym) {
  for (int isym = 1; isym <= nsym; ++isym)
    for (int i = 1; i <= 3; ++i) {
      double v[3] = {0, 0, 0};
      v[i - 1] = 1.0;
      listio::writel(6, ">>>>>>>>>> ", isym, i);
      edit::writef(6, "(A,3F12.6)", std::string("AAA "), v[0], v[1], v[2]);
      const double len0 = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      double c[3], rc[3], w[3];
      for (int a = 0; a < 3; ++a)  // into crystal axes
        c[a] = cell_base::bg(1, a + 1) * v[0] + cell_base::bg(2, a + 1) * v[1] +
               cell_base::bg(3, a + 1) * v[2];
      edit::writef(6, "(A,3F12.6)", std::string("BBB "), c[0], c[1], c[2]);
      for (int a = 0; a < 3; ++a)
        rc[a] = s(a + 1, 1, isym) * c[0] + s(a + 1, 2, isym) * c[1] + s(a + 1, 3, isym) * c[2];
      edit::writef(6, "(A,3F12.6)", std::string("CCC "), rc[0], rc[1], rc[2]);
      for (int a = 0; a < 3; ++a)  // back to Cartesian axes
        w[a] = cell_base::at(a + 1, 1) * rc[0] + cell_base::at(a + 1, 2) * rc[1] +
               cell_base::at(a + 1, 3) * rc[2];
      edit::writef(6, "(A,3F12.6)", std::string("DDD "), w[0], w[1], w[2]);
      listio::writel(6, "<<<<<<<<<<<< ", isym, i);
      const double len1 = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
      if (std::abs(len0 - len1) > 1e-8) listio::writel(6, "DEBUG: ", len0, len1);
    }
}

// Replaces the n x n matrix by its inverse through an LU factorisation, so the caller's original
// values are lost. The matrix must be stored with n as its leading dimension. An exactly singular
// matrix gives a nonzero info and ends in errore.
void invert(fview<double, 2> a, int n) {
  std::vector<int> ipiv(static_cast<std::size_t>(std::max(n, 1)));
  int info = 0, lda = std::max(n, 1);
  LAPACK_dgetrf(&n, &n, a.data(), &lda, ipiv.data(), &info);
  if (info != 0) errore("invert_in_hypefile", "dgetrf failed", std::abs(info));
  int lwork = std::max(64 * n, 1);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  LAPACK_dgetri(&n, a.data(), &lda, ipiv.data(), work.data(), &lwork, &info);
  if (info != 0) errore("invert_in_hypefile", "dgetri failed", std::abs(info));
}

// Fits the polynomial of degree p through the first p + 1 points and ignores later ones. For p =
// 1, x = {1, 2} and y = {3, 5} the coefficients are 1 and 2, so the value at 0 is 1. Two equal
// abscissae would make the matrix singular.
void radial_extrapolation(std::span<const double> x, std::span<const double> y,
                          std::span<const double> xe, std::span<double> ye, int p) {
  const int n = p + 1;
  if (static_cast<int>(x.size()) < n || static_cast<int>(y.size()) < n || ye.size() < xe.size())
    errore("radial_extrapolation", "fewer points than the degree needs", 1);
  farray<double, 2> a(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) a(j, i) = std::pow(x[j - 1], i - 1);
  invert(a.view(), n);
  std::vector<double> coef(n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) coef[i - 1] += a(i, j) * y[j - 1];
  for (std::size_t k = 0; k < xe.size(); ++k) {
    double v = 0.0;
    // Horner's scheme, from the highest power down.
    for (int i = n; i >= 1; --i) v = v * xe[k] + coef[i - 1];
    ye[k] = v;
  }
}

long locate(std::span<const double> xx, double x) {
  return splinelib::locate(splinelib::in_vec(xx.data(), static_cast<long>(xx.size())), x);
}

// The exact integral of the cubic spline over the whole interval that contains t, not up to t. For
// y = x * x on [0, 1] the second derivatives are 2 and the result is 1/2 - 4/24 = 1/3.
double splint_integr(std::span<const double> x, std::span<const double> y,
                     std::span<const double> y2, double t) {
  const long n = static_cast<long>(x.size());
  // k counts from 1 and names the lower end of the interval; the clamp keeps k - 1 and k valid for
  // a t outside the data, and needs at least two points.
  const long k = std::clamp(locate(x, t), 1L, n - 1);
  const double h = x[k] - x[k - 1];
  return (y[k - 1] + y[k]) * h / 2.0 - (y2[k - 1] + y2[k]) * h * h * h / 24.0;
}

double spline_integration(std::span<const double> x, std::span<const double> y) {
  if (x.size() != y.size()) errore("spline_interpolation", "sizes of arguments do not match", 1);
  const long n = static_cast<long>(x.size());
  std::vector<double> d2(x.size());
  splinelib::spline(splinelib::in_vec(x.data(), n), splinelib::in_vec(y.data(), n), 0.0, 0.0,
                    splinelib::out_vec(d2.data(), n));
  double s = 0.0;
  // The midpoint lies strictly inside its interval, so each interval is counted once.
  for (long i = 0; i + 1 < n; ++i) s += splint_integr(x, y, d2, 0.5 * (x[i] + x[i + 1]));
  return s;
}

// Half the integral over the mirrored data, which also covers the stretch from 0 to x[0]. For x =
// {1, 2} and y = {4, 4} it gives 8, where spline_integration gives 4.
double spline_integration_mirror(std::span<const double> x, std::span<const double> y) {
  std::vector<double> xm, ym;
  if (x.size() != y.size()) errore("spline_interpolation", "sizes of arguments do not match", 1);
  mirrored(x, y, xm, ym, "spline_interpolation");
  return spline_integration(xm, ym) / 2.0;
}

// Mirroring makes a t between 0 and x[0] an interpolation between -x[0] and x[0]. The data are
// thus treated as an even function.
double spline_mirror_extrapolate(std::span<const double> x, std::span<const double> y, double t) {
  std::vector<double> xm, ym;
  mirrored(x, y, xm, ym, "spline_mirror_extrapolate");
  const long n = static_cast<long>(xm.size());
  std::vector<double> d2(xm.size());
  splinelib::spline(splinelib::in_vec(xm.data(), n), splinelib::in_vec(ym.data(), n), 0.0, 0.0,
                    splinelib::out_vec(d2.data(), n));
  return splinelib::splint(splinelib::in_vec(xm.data(), n), splinelib::in_vec(ym.data(), n),
                           splinelib::in_vec(d2.data(), n), t);
}

namespace {
// Unlike the other splines here, this one is given the slope of the first interval as its start
// value, so it needs two distinct points.
void spline_d2(std::span<const double> r, std::span<const double> f, std::vector<double>& d2) {
  const long n = static_cast<long>(r.size());
  d2.assign(r.size(), 0.0);
  splinelib::spline(splinelib::in_vec(r.data(), n), splinelib::in_vec(f.data(), n), 0.0,
                    (f[1] - f[0]) / (r[1] - r[0]), splinelib::out_vec(d2.data(), n));
}
}  // namespace

// Applies -f'' + l(l + 1) f / r^2, with no factor 1/2, as in Rydberg units. For l = 1 and f = r *
// r the terms are 2 and 2 and cancel.
void radial_kinetic_energy(int l, std::span<const double> r, std::span<const double> f,
                           std::span<double> ke) {
  std::vector<double> d2;
  spline_d2(r, f, d2);
  for (std::size_t i = 0; i < r.size(); ++i) ke[i] = l * (l + 1) * f[i] / (r[i] * r[i]) - d2[i];
}

// Returns the derivative of f / r, not of f. With f = r^3 the spline slope is 3 r^2, less f / r
// leaves 2 r^2, and dividing by r gives 2 r, the derivative of r^2.
void radial_derivative(std::span<const double> r, std::span<const double> f, std::span<double> df) {
  std::vector<double> d2;
  spline_d2(r, f, d2);
  const long n = static_cast<long>(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    const double fp =
        splinelib::splint_deriv(splinelib::in_vec(r.data(), n), splinelib::in_vec(f.data(), n),
                                splinelib::in_vec(d2.data(), n), r[i]);
    df[i] = (fp - f[i] / r[i]) / r[i];
  }
}

}  // namespace sorvane::gipaw_module
