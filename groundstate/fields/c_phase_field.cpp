// The polarization of a finite-field run along one reciprocal direction, measured in every SCF
// iteration (c_phase_field, with the optional phase file "<prefix>.phase.dataN"), and the field
// forces on the ions (forces_ion_efield) and of the augmentation (forces_us_efield).
#include "groundstate/fields/c_phase_field.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/efield_strings.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using efield::cplx;
namespace kps = kpoint_set;

// The ionic dipole per cell (Ry a.u.): its Cartesian component dir.
double ionic_dipole(int dir) {
  // The positions are summed in alat units and scaled to bohr at the end. The result is not
  // reduced by a modulus, so moving an atom to a neighbouring cell changes it.
  const auto& tau = ions_base::tau;
  double sum = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na)
    sum += ions_base::zv[ions_base::ityp(na) - 1] * tau(dir, na);
  return sum * cell_base::alat * efield::e2_sqrt;
}

}  // namespace

// Goes round each closed string of k points, multiplies the determinants of the overlaps between
// neighbours and adds up the weighted phases. el_pola is that sum times fact_pola, which is
// returned as well, and ion_pola is the dipole of the ionic charges. A phase file can store the
// string products or supply reference phases to subtract.
void c_phase_field(double& el_pola, double& ion_pola, double& fact_pola, int pdir) {
  const char* routine = "c_phase_field";
  start_clock("c_phase_field");
  if (band_set::degauss > 0.0)
    errore(routine, "Polarization only for insulators and no empty bands", 1);
  efield::check_field_run(routine, pdir);
  const int nbnd = band_set::nbnd, nks = kps::nks;
  // A noncollinear run has nspin = 4 but a single set of spinor bands, so it counts as one spin
  // here.
  const int spin_count = noncollin_module::noncolin ? 1 : spin_layout::nspin;
  efield::bond_work w;
  efield::init_bond_work(pdir, w, routine, false);
  const int n = w.geo.n;
  // The k list splits first by spin and then into strings of n points: 16 points with n = 4 and
  // two spins give two strings for each spin.
  const int string_count = (nks / n) / spin_count;
  const bool okvan = uspp::okvan;
  const int npol = noncollin_module::npol, nkb = uspp::nkb;

  // String weights, normalized within each spin.
  farray<double, 2> weight(std::max(string_count, 1), spin_count);
  for (int s = 1; s <= spin_count; ++s) {
    double sum = 0.0;
    for (int j = 1; j <= string_count; ++j)
      sum += weight(j, s) = kps::wk(n * ((s - 1) * string_count + j));
    for (int j = 1; j <= string_count; ++j) weight(j, s) /= sum;
  }

  efield::aug_tables tab;
  farray<cplx, 3> bec_cur, bec_nb, coef;
  if (okvan) {
    efield::build_aug_tables(w.geo.dk, tab);
    bec_cur.allocate(std::max(nkb, 1), npol, nbnd);
    bec_nb.allocate(std::max(nkb, 1), npol, nbnd);
    coef.allocate(std::max(nkb, 1), npol, nbnd);
  }

  // The phase file of this direction: written (mode 1) or read as reference phases (mode 2).
  const int mode = berry_settings::efield_phase_kind;
  // One process of each pool handles the file; the others leave ios and the unit at 0 and learn
  // the outcome through the broadcasts.
  const bool io = mp_pools::pool_rank == 0;
  const std::string file = std::string(trim_trailing(io_files::tmp_dir)) + "/" +
                           std::string(trim_trailing(io_files::prefix)) + ".phase.data" +
                           std::to_string(pdir);
  int unit = 0;
  farray<cplx, 2> zetas(std::max(string_count, 1), spin_count);
  if (mode >= 1) {
    int ios = 0;
    if (io) {
      unit = find_free_unit();
      file_units::open_spec spec;
      spec.file = file;
      spec.form = "formatted";
      spec.status = mode == 1 ? "unknown" : "old";
      spec.position = "rewind";
      ios = file_units::open(unit, spec);
      if (ios == 0 && mode == 1) ios = file_units::rewind(unit);
      if (ios == 0 && mode == 2)
        for (int s = 1; s <= spin_count && ios == 0; ++s)
          for (int j = 1; j <= string_count && ios == 0; ++j) {
            int jj = 0, ss = 0;
            cplx z;
            ios = listio::readl(unit, jj, ss, z);
            // Stores the inverse of the reference phase factor, so that multiplying a string
            // product by it subtracts the reference phase. The indices read from the file are not
            // compared with j and s, so the records must come in the order in which mode 1 writes
            // them: strings inside spins.
            if (ios == 0) zetas(j, s) = std::conj(z) / std::abs(z);
          }
    }
    // The status is shared before it is tested, so that all processes of the pool stop together
    // instead of some waiting in the next collective call.
    mp::mp_bcast(ios, 0, mp_pools::pool_comm);
    if (ios != 0)
      errore(routine,
             (mode == 1 ? "cannot write the phase file " : "cannot read the phase file ") + file,
             1);
    if (mode == 2) mp::mp_bcast(zetas, 0, mp_pools::pool_comm);
  }

  farray<cplx, 2> psi(kpoint_basis::npwx * npol, nbnd), psi1(kpoint_basis::npwx * npol, nbnd);
  const long nword = work_buffers::wfc.nword;
  auto read_bands = [&](int k, farray<cplx, 2>& into) {
    buffers::get_buffer(std::span<cplx>(into.data(), static_cast<std::size_t>(nword)), nword,
                        work_buffers::wfc.unit, k);
  };

  double phase_sum = 0.0;
  cplx z_total = 1.0;
  for (int s = 1; s <= spin_count; ++s) {
    const auto occ = efield::occupied_bands(s);
    for (int j = 1; j <= string_count; ++j) {
      cplx zeta = 1.0;
      // The n points close on themselves without a repeated end point: the neighbour of the last
      // point is the first one, taken with a shift of 1. For n = 4 the second string covers
      // entries 5 to 8 of the order nx_el, and entry 8 is joined to entry 5.
      for (int p = 1; p <= n; ++p) {
        const int i = ((s - 1) * string_count + (j - 1)) * n + p;
        const int k = bp::nx_el(i, pdir);
        const int kn = p < n ? bp::nx_el(i + 1, pdir) : bp::nx_el(i - n + 1, pdir);
        read_bands(k, psi);
        read_bands(kn, psi1);
        if (okvan) {
          efield::project(k, psi, bec_cur);
          efield::project(kn, psi1, bec_nb);
        }
        efield::place_current(w, psi, k);
        efield::place_neighbour(w, psi1, kn, p < n ? 0 : 1, occ, routine);
        efield::plane_wave_overlap(w, occ);
        // The augmentation is applied to the neighbour's projections and then contracted with
        // those of the current point. It has to be in the matrix before the determinant is taken.
        if (okvan) {
          efield::augment(tab, bec_nb.data(), static_cast<int>(bec_nb.extent(1)), nbnd,
                          coef.data());
          efield::add_augmentation(w.mat, bec_cur, coef, occ);
        }
        zeta *= efield::determinant(w.mat, routine);
      }
      // The product is written before any reference is applied. In mode 2 the phase counted below
      // is thus the difference from the reference, which keeps it away from the jump at pi: a
      // string at 3.2 has the argument -3.083, but against a reference of 3.1 it gives 0.1.
      if (mode == 1 && io) listio::writel(unit, j, s, zeta);
      if (mode == 2) zeta *= zetas(j, s);
      z_total *= std::pow(zeta, weight(j, s));
      // std::arg returns a value between -pi and pi for each string, and the strings are not
      // aligned with one another here. The product z_total is used for the printed expectation
      // value and does not enter el_pola.
      phase_sum += weight(j, s) * std::arg(zeta);
    }
  }
  // With nspin = 1 each band holds two electrons, so the phase counts twice.
  if (spin_layout::nspin == 1) phase_sum *= 2.0;
  double length = 0.0;
  factor_a(pdir, cell_base::at.view(), length);
  // Since tpiba is 2 pi / alat, a phase change of 2 pi changes the dipole by e2_sqrt * alat *
  // length.
  fact_pola = efield::e2_sqrt / cell_base::tpiba * length;
  el_pola = phase_sum * fact_pola;
  const int out = io_roles.out_unit;
  listio::writel(out);
  listio::writel(out, "    Expectation value of exp(iGx):", z_total, length);
  listio::writel(out, "    Electronic Dipole per cell (Ry a.u.)", el_pola);
  ion_pola = ionic_dipole(pdir);
  listio::writel(out, "    Ionic Dipole per cell (Ry a.u.)", ion_pola);
  if (mode >= 1 && io) file_units::close(unit, "keep");
  stop_clock("c_phase_field");
}

// Adds to forces_bp the field times the derivative of the electronic dipole with respect to the
// atomic positions. For each bond the derivative of the phase is the imaginary part of tr(M^-1
// dM), where M is the overlap of the occupied bands including augmentation. The strings, weights
// and bonds follow the same scheme as in c_phase_field, and the two must stay in step for forces
// and dipole to agree.
void forces_us_efield(fview<double, 2> forces_bp, int idir, double efield) {
  const char* routine = "forces_us_efield";
  file_units::flush(io_roles.out_unit);
  if (band_set::degauss > 0.0)
    errore(routine, "Polarization only for insulators and no empty bands", 1);
  efield::check_field_run(routine, idir);
  if (!uspp::okvan) return;  // only the augmentation carries the positions
  const int nbnd = band_set::nbnd, nks = kps::nks, nat = ions_base::nat;
  const int npol = noncollin_module::npol, nkb = uspp::nkb, npwx = kpoint_basis::npwx;
  const int ldk = std::max(nkb, 1);
  const long ldc = static_cast<long>(ldk) * npol;
  const int spin_count = noncollin_module::noncolin ? 1 : spin_layout::nspin;
  // The bond that closes a string goes through the exchange of the shifted coefficients; where
  // that is not defined (several band groups or images), through the global maps.
  const bool exchange = efield::closing_exchange_defined();
  efield::bond_work w;
  efield::init_bond_work(idir, w, routine, false, !exchange);
  const int n = w.geo.n;
  const int string_count = (nks / n) / spin_count;
  farray<double, 2> weight(std::max(string_count, 1), spin_count);
  for (int s = 1; s <= spin_count; ++s) {
    double sum = 0.0;
    for (int j = 1; j <= string_count; ++j)
      sum += weight(j, s) = kps::wk(n * ((s - 1) * string_count + j));
    for (int j = 1; j <= string_count; ++j) weight(j, s) /= sum;
  }
  efield::aug_tables tab;
  efield::build_aug_tables(w.geo.dk, tab);
  double length = 0.0;
  factor_a(idir, cell_base::at.view(), length);
  // This is the factor fact_pola of the dipole without alat: the derivatives below are taken per
  // alat unit of position, and converting them to a force per bohr divides by the same alat.
  double prefactor = efield * efield::e2_sqrt * length / (2.0 * std::numbers::pi);
  if (spin_layout::nspin == 1) prefactor *= 2.0;

  // Projections of both points and their derivatives with respect to the atomic positions
  // (alat units): the projector of atom na at the plane wave k+G carries exp(-i 2 pi (k+G).tau),
  // each point taken at its own k, as the projections of the bond's overlap are.
  farray<cplx, 2> psi(npwx * npol, nbnd), psi1(npwx * npol, nbnd), dvkb(npwx, ldk);
  farray<cplx, 3> bec_cur(ldk, npol, nbnd), bec_nb(ldk, npol, nbnd), coef(ldk, npol, nbnd);
  farray<cplx, 3> dcoef(ldk, npol, nbnd), a1(ldk, npol, nbnd), a2(ldk, npol, nbnd);
  farray<cplx, 4> dbec_cur(ldk, npol, nbnd, 3), dbec_nb(ldk, npol, nbnd, 3);
  const long nword = work_buffers::wfc.nword;
  auto read_bands = [&](int k, farray<cplx, 2>& into) {
    buffers::get_buffer(std::span<cplx>(into.data(), static_cast<std::size_t>(nword)), nword,
                        work_buffers::wfc.unit, k);
  };
  // Multiplies the projectors in uspp::vkb by -i 2 pi (k+G) along each axis and projects the bands
  // on the result. It takes vkb as it stands, so vkb must hold the projectors of point k; the
  // calls below therefore come directly after the projection of the same point.
  auto derivatives = [&](int k, const farray<cplx, 2>& bands, farray<cplx, 4>& dbec) {
    const double twopi = 2.0 * std::numbers::pi;
    for (int c = 1; c <= 3; ++c) {
      // Rows beyond the plane waves of this point are not set below and would otherwise keep
      // values from a point with more of them.
      dvkb.fill(0.0);
      for (int a = 1; a <= nkb; ++a)
        for (int ig = 1; ig <= kps::ngk(k); ++ig) {
          const double q = twopi * (kps::xk(c, k) + gvect::g(c, kps::igk_k(ig, k)));
          dvkb(ig, a) = cplx(0.0, -q) * uspp::vkb(ig, a);
        }
      fview<cplx, 3> out(&dbec(1, 1, 1, c), ldk, npol, nbnd);
      if (npol == 2)
        becmod::calbec(kps::ngk(k), dvkb.view(), bands.view(), out, nbnd);
      else
        becmod::calbec(kps::ngk(k), dvkb.view(), bands.view(),
                       fview<cplx, 2>(out.data(), ldk, nbnd), nbnd);
    }
  };
  // out = coefficients (ldk npol, nbnd) times the inverse overlap.
  auto times_inverse = [&](const farray<cplx, 3>& in, farray<cplx, 3>& out) {
    // w.mat must already hold the inverse here. Projector and spinor component are treated as one
    // row index of length ldc, which works because the two are contiguous in memory.
    const cplx one = 1.0, zero = 0.0;
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(ldc), nbnd, nbnd, &one,
                in.data(), static_cast<int>(ldc), w.mat.data(), nbnd, &zero, out.data(),
                static_cast<int>(ldc));
  };

  for (int s = 1; s <= spin_count; ++s) {
    const auto occ = efield::occupied_bands(s);
    for (int j = 1; j <= string_count; ++j)
      for (int p = 1; p <= n; ++p) {
        const int i = ((s - 1) * string_count + (j - 1)) * n + p;
        const int k = bp::nx_el(i, idir);
        const int kn = p < n ? bp::nx_el(i + 1, idir) : bp::nx_el(i - n + 1, idir);
        read_bands(k, psi);
        read_bands(kn, psi1);
        efield::project(k, psi, bec_cur);
        derivatives(k, psi, dbec_cur);
        efield::project(kn, psi1, bec_nb);
        derivatives(kn, psi1, dbec_nb);
        efield::place_current(w, psi, k);
        // Both branches leave the plane-wave overlap of the bond in w.mat, so the steps that
        // follow do not depend on the route taken.
        if (p == n && exchange) {
          efield::closing_overlap(w, psi1, kn, occ);
        } else {
          efield::place_neighbour(w, psi1, kn, p < n ? 0 : 1, occ, routine);
          efield::plane_wave_overlap(w, occ);
        }
        efield::augment(tab, bec_nb.data(), ldk, nbnd, coef.data());
        efield::add_augmentation(w.mat, bec_cur, coef, occ);
        // From here on w.mat holds the inverse instead of the overlap, so the augmentation must
        // have been added before.
        efield::invert(w.mat, routine);
        // Entries that involve an unoccupied band are cleared, which limits the products with the
        // inverse, and hence the trace, to occupied bands.
        for (int a = 1; a <= nbnd; ++a)
          for (int b = 1; b <= nbnd; ++b)
            if (!occ[a] || !occ[b]) w.mat(a, b) = 0.0;
        // This product does not depend on the Cartesian axis, so it is formed once for each bond.
        // The one with the derivative of the neighbour's projections has to be rebuilt for every
        // axis.
        times_inverse(coef, a1);
        // d tr ln M / d tau(c, na) = sum over the atom's projectors of
        // conj(d bec_cur) coef M^-1 + conj(bec_cur) (d coef) M^-1 - i 2 pi dk(c) conj(bec_cur) coef
        // M^-1.
        for (int c = 1; c <= 3; ++c) {
          efield::augment(tab, &dbec_nb(1, 1, 1, c), ldk, nbnd, dcoef.data());
          times_inverse(dcoef, a2);
          // Comes from the atomic factor exp(-i 2 pi dk.tau) of the augmentation, whose derivative
          // along axis c multiplies the term by -i 2 pi dk(c).
          const double dkc = 2.0 * std::numbers::pi * w.geo.dk[c - 1];
          for (int na = 1; na <= nat; ++na) {
            const int nt = ions_base::ityp(na);
            if (!uspp_param::upf(nt).is_ultrasoft) continue;
            const int off = uspp::indv_ijkb0(na);
            cplx trace = 0.0;
            for (int nb = 1; nb <= nbnd; ++nb)
              for (int sp = 1; sp <= npol; ++sp)
                for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
                  const int a = off + ih;
                  trace += a1(a, sp, nb) * std::conj(dbec_cur(a, sp, nb, c)) +
                           a2(a, sp, nb) * std::conj(bec_cur(a, sp, nb)) +
                           cplx(0.0, -dkc) * a1(a, sp, nb) * std::conj(bec_cur(a, sp, nb));
                }
            // The imaginary part selects the change of the phase, as the real part describes the
            // change of the modulus of the determinant. Contributions accumulate over bonds and
            // strings on top of what forces_bp already holds.
            forces_bp(c, na) += prefactor * trace.imag() * weight(j, s);
          }
        }
      }
  }
}

// This is the field times the derivative of ionic_dipole with respect to a position in bohr, which
// is why alat does not appear. The force does not depend on the positions, and it is added to the
// values already in forces_bp.
void forces_ion_efield(fview<double, 2> forces_bp, int idir, double efield) {
  // The field on the ionic charges along the Cartesian axis idir, the axis of the ionic dipole.
  for (int na = 1; na <= ions_base::nat; ++na)
    forces_bp(idir, na) += efield * efield::e2_sqrt * ions_base::zv[ions_base::ityp(na) - 1];
}

}  // namespace sorvane
