// The valence density of swirl (see charge_density.hpp).
#include "md/density/charge_density.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "datafile/xml_io_base.hpp"
#include "datafile/xml_io_records.hpp"
#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/fft_parallel.hpp"
#include "input/input_parameters.hpp"
#include "md/corrections/meta_gga.hpp"
#include "md/density/augmentation_boxes.hpp"
#include "md/driver/init_run.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/geometry/grid_packing.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace eb = electrons_base;

// A null communicator counts as a single process, since asking MPI for its size would be an error.
bool several(MPI_Comm comm) {
  if (comm == MPI_COMM_NULL) return false;
  int n = 1;
  MPI_Comm_size(comm, &n);
  return n > 1;
}

// Collective when comm has more than one process: each of them must call it with the same n.
// Otherwise x is left as it is.
void sum_over(MPI_Comm comm, double* x, int n) {
  if (several(comm)) MPI_Allreduce(MPI_IN_PLACE, x, n, MPI_DOUBLE, MPI_SUM, comm);
}

// rhog(1 .. ng, :) from a forward-transformed grid holding spin 1 (+ i spin 2).
void split_spins(const std::vector<cplx>& psi, const farray<int, 1>& nl, const farray<int, 1>& nlm,
                 int ng, int nspin, fview<cplx, 2> rhog) {
  // Overwrites rhog(1 .. ng) and leaves the coefficients above ng alone. The index maps must
  // belong to the grid psi was transformed on. The two-spin case uses the same separation by G and
  // -G as rhov.
  for (int ig = 1; ig <= ng; ++ig) {
    if (nspin == 1) {
      rhog(ig, 1) = psi[nl(ig) - 1];
    } else {
      const cplx fp = psi[nl(ig) - 1] + psi[nlm(ig) - 1], fm = psi[nl(ig) - 1] - psi[nlm(ig) - 1];
      rhog(ig, 1) = 0.5 * cplx(fp.real(), fm.imag());
      rhog(ig, 2) = 0.5 * cplx(fp.imag(), -fm.real());
    }
  }
}

// The grid of a real field of one or two spin columns, spin 2 in the imaginary part.
void fill_spins(std::vector<cplx>& psi, fview<const double, 2> r, int nspin, int npts) {
  std::fill(psi.begin(), psi.end(), cplx(0.0));
  for (int i = 1; i <= npts; ++i) psi[i - 1] = cplx(r(i, 1), nspin == 2 ? r(i, 2) : 0.0);
}

// The density of a fixed-density run: read once, reused on every later call.
struct fixed_density_store {
  // Cleared only after the copy has been filled, so the saved density is read once per process
  // lifetime.
  bool first = true;
  farray<double, 2> copy;
};
fixed_density_store fixed_store;

// The smooth density of all bands of the band group into rhos.
void smooth_density_all(fview<const cplx, 2> c, int nb, fview<double, 2> rhos, int nspin) {
  // Each pass transforms g pairs of bands. With task groups each member ends up with one pair on
  // the planes of the whole group, so the loop advances by 2 * g bands; without them g is 1 and
  // the pair lives on this process's own planes.
  const auto& d = fft_base::dffts;
  const bool tg = d.use_tg && d.ntg > 1;
  const int g = tg ? d.ntg : 1;
  const int T = tg ? d.tg_nnr : d.nnr;
  const int me = d.my_rank + 1;
  // The number of points to accumulate, in whole xy planes: those of the task group when tg is
  // set, otherwise only the local ones.
  const long S = long(d.nr1x) * d.nr2x * (tg ? d.tg_planes(me) : d.my_npp);
  const int ngw = gvecw::ngw;
  std::vector<cplx> psis(std::size_t(g) * std::max(T, 1)), aux(psis.size());
  farray<double, 2> tmp_rhos(std::max<long>(S, 1), nspin);
  // Position of this process in its task group.
  int k = 1;
  if (tg)
    for (int m = 1; m <= d.ntg; ++m)
      if (d.ogrp_ranks(m) == d.my_rank) k = m;
  if (long(psis.size()) < S) errore(" rhoofr ", " psis size too small ", int(S));
  for (int i = 1; i <= nb; i += 2 * g) {
    std::fill(aux.begin(), aux.end(), cplx(0.0));
    int block = 0;
    for (int j = i; j <= i + 2 * (g - 1) && j <= nb; j += 2, ++block) {
      std::span<cplx> a(aux.data() + std::size_t(block) * T, std::size_t(T));
      // Puts two real bands into one complex field, band j in the real part and j + 1 in the
      // imaginary part. For the last band of an odd nb, column j + 1 is the spare one that
      // rhoofr_cp has set to zero.
      c2psi(a, T, std::span<const cplx>(&c(1, j), std::size_t(ngw)),
            std::span<const cplx>(&c(1, j + 1), std::size_t(ngw)), ngw, 2);
    }
    if (tg) {
      // Both branches must leave the real-space pair in psis, which is what the accumulation below
      // reads; aux serves as the second buffer.
      fft_parallel::pack_group_sticks(aux, psis, d);
      fft_parallel::fw_tg_cft3_z(psis, d, aux);
      fft_parallel::fw_tg_cft3_scatter(psis, d, aux);
      fft_parallel::fw_tg_cft3_xy(psis, d);
    } else {
      std::copy(aux.begin(), aux.end(), psis.begin());
      invfft_x("Wave", psis, d);
    }
    // The pair this process holds after the transform, chosen by its position k in the group. With
    // ntg = 4 and nb = 5, the pass i = 1 gives bands 1 and 2 to k = 1, 3 and 4 to k = 2, band 5
    // alone to k = 3 and nothing to k = 4.
    const int i1 = i + 2 * (k - 1), i2 = i1 + 1;
    // The minimum keeps the index within the bands when this member has no pair in the last pass.
    int s1 = eb::ispin_bgrp(std::min(i1, nb)), s2 = s1;
    double w1 = 0.0, w2 = 0.0;
    const double omega = cell_base::omega;
    if (i2 <= nb) {
      s2 = eb::ispin_bgrp(i2);
      w1 = eb::f_bgrp(i1) / omega;
      w2 = eb::f_bgrp(i2) / omega;
    } else if (i1 == nb) {
      // An unpaired last band: w2 stays 0, so the imaginary part adds nothing.
      w1 = eb::f_bgrp(nb) / omega;
    }
    // The skip stands after the transform because a member without a pair must still take part in
    // the exchanges of its task group.
    if (w1 == 0.0 && w2 == 0.0) continue;
    for (long r = 1; r <= S; ++r) {
      const cplx p = psis[r - 1];
      // The spins are taken band by band, since a pair may join the last band of one spin with the
      // first of the other.
      tmp_rhos(r, s1) += w1 * p.real() * p.real();
      tmp_rhos(r, s2) += w2 * p.imag() * p.imag();
    }
  }
  if (mp_bands::nbgrp > 1)
    sum_over(mp_bands::bgrp_cross_comm, tmp_rhos.data(), int(tmp_rhos.size()));
  // Members of a task group have summed different bands over the same planes, so this reduction
  // completes the density. It must precede the copy of the local planes below.
  if (tg) sum_over(d.ogrp_comm, tmp_rhos.data(), int(tmp_rhos.size()));
  // Start of this process's planes within the group's slab, after those of the members listed
  // before it. With 100 points a plane and members holding 3, 2 and 4 planes, the third starts at
  // 1 + 300 + 200 = 501.
  long offset = 1;
  if (tg)
    for (int m = 1; m <= d.ntg && d.ogrp_ranks(m) != d.my_rank; ++m)
      offset += long(d.nr1x) * d.nr2x * d.npp(d.ogrp_ranks(m) + 1);
  const long P = long(d.nr1x) * d.nr2x * d.my_npp;
  for (int s = 1; s <= nspin; ++s)
    for (long r = 1; r <= P; ++r) rhos(r, s) = tmp_rhos(offset + r - 1, s);
}

// The smooth density of the single column i0, into the first spin column whatever its spin.
void smooth_density_one(fview<const cplx, 2> c, int i0, fview<double, 2> rhos) {
  const auto& d = fft_base::dffts;
  std::vector<cplx> psis(std::size_t(std::max(d.nnr, 1)), cplx(0.0));
  const auto& nls = gvecs::nls;
  const auto& nlsm = gvecs::nlsm;
  // The band is real in space, so -G gets the conjugate. The entries at G are written second and
  // therefore win where both maps name the same element, as at G = 0.
  for (int ig = 1; ig <= gvecw::ngw; ++ig) psis[nlsm(ig) - 1] = std::conj(c(ig, i0));
  for (int ig = 1; ig <= gvecw::ngw; ++ig) psis[nls(ig) - 1] = c(ig, i0);
  invfft_x("Wave", psis, d);
  const double sa = eb::f_bgrp(i0) / cell_base::omega;
  // Adds to rhos, so the column must be zero on entry; rhoofr_cp clears it.
  for (int r = 1; r <= d.nnr; ++r) rhos(r, 1) += sa * psis[r - 1].real() * psis[r - 1].real();
}

// rhovan of the single column i0 of the band group in its own spin; every other entry zero.
void single_state_rhovan(fview<double, 3> rhovan, fview<const double, 2> bec, int i0) {
  std::fill(rhovan.data(), rhovan.data() + rhovan.size(), 0.0);
  state_rhovan(rhovan, bec, i0, eb::ispin_bgrp(i0), eb::f_bgrp(i0));
}

// Must be called by the whole band group, because the extremes and the totals contain reductions.
void print_totals(int nfi, fview<const double, 2> rhor, fview<const cplx, 2> rhog) {
  const int nspin = int(rhor.extent(2));
  const bool verbose = control_flags::iverbosity > 1;
  // The test for a positive interval also keeps the remainder from dividing by zero. An interval
  // of 10 prints at nfi = 0, 10, 20 and so on, unless tcg or tcpbo is set; those two leave only
  // step 0 and verbose runs.
  const bool every = nfi == 0 || (swirl::iprint_stdout > 0 && nfi % swirl::iprint_stdout == 0 &&
                                  !input_parameters::tcg && !input_parameters::tcpbo);
  if (!verbose && !every) return;
  const int out = io_roles.out_unit;
  const bool io = io_roles.image_io;
  if (verbose) {
    const auto& dd = fft_base::dfft_dense;
    double rmin = 0, rmax = 0, rsum = 0, rnegsum = 0;
    checkrho_x(dd.nnr, nspin, rhor, rmin, rmax, rsum, rnegsum);
    const double scale = cell_base::omega / (double(dd.nr1) * dd.nr2 * dd.nr3);
    if (io)
      edit::writef(out, "(a,4(1x,f12.6))", " rhoofr: rmin rmax rnegsum rsum  ", rmin, rmax,
                   rnegsum * scale, rsum * scale);
  }
  // Called before the return of the processes that do not print, since they have to join its
  // reduction.
  const auto t = rhoofr_totals(rhor, rhog);
  if (!io) return;
  if (nspin == 1)
    edit::writef(out,
                 "( /, 3X, 'from rhoofr: total integrated electronic density',  /, 3X, 'in "
                 "g-space = ', f13.6, 3x, 'in r-space =', f13.6 )",
                 t[0][0], t[0][1]);
  else
    edit::writef(out,
                 "( /, 3X, 'from rhoofr: total integrated electronic density',  /, 3X, 'spin "
                 "up',  /, 3X, 'in g-space = ', f13.6, 3x, 'in r-space =', f13.6 ,  /, 3X, "
                 "'spin down',  /, 3X, 'in g-space = ', f13.6, 3x, 'in r-space =', f13.6 )",
                 t[0][0], t[0][1], t[1][0], t[1][1]);
}

}  // namespace

double enkin_x(fview<const cplx, 2> c, fview<const double, 1> f, int n) {
  std::vector<double> s(std::size_t(std::max(n, 0)), 0.0);
  // No factor one half appears: the bands are real, only one of G and -G is stored, and the two
  // equal contributions cancel the half of the kinetic energy.
  for (int i = 1; i <= n; ++i)
    for (int ig = gvect::first_nonzero_g; ig <= gvecw::ngw; ++ig)
      s[i - 1] += gvecw::g2kin(ig) * std::norm(c(ig, i));
  // Reduces the sums per state before weighting, so f must hold the same occupations on all
  // processes of the band group.
  sum_over(mp_bands::bgrp_comm, s.data(), n);
  double e = 0.0;
  for (int i = 1; i <= n; ++i) e += f(i) * s[i - 1];
  return e * cell_base::tpiba2;
}

// Runs in a fixed order: size checks, kinetic and nonlocal energies with rhovan, then the smooth
// density, its transfer to the dense grid, and last the augmentation that uses rhovan. The
// fixed-density branch replaces the density steps by the saved density.
void rhoofr_cp(int nfi, fview<cplx, 2> c_bgrp, fview<const int, 2> irb, fview<const cplx, 2> eigrb,
               fview<const double, 2> bec_bgrp, fview<const double, 4> dbec,
               fview<double, 3> rhovan, fview<double, 2> rhor, fview<double, 4> drhor,
               fview<cplx, 2> rhog, fview<cplx, 4> drhog, fview<double, 2> rhos, double& enl,
               fview<double, 2> denl, double& ekin, std::span<double> dekin,
               std::optional<bool> tstress, std::optional<single_state_density> single) {
  start_clock("rhoofr");
  const bool stress = tstress.value_or(control_flags::stress_on);
  const int nspin = eb::nspin, nb = eb::nbsp_bgrp;
  if (rhor.extent(2) < nspin || rhos.extent(2) < nspin || rhog.extent(2) < nspin ||
      rhovan.extent(3) < nspin)
    errore(" rhoofr ", " density arrays with fewer spin columns than nspin ", nspin);
  if (stress) {
    // The blocks of dbec are sized by the largest nrcx of the descriptors, with 1 as the lower
    // bound.
    int nrcx = 1;
    for (const auto& d : cp_main_variables::descla) nrcx = std::max(nrcx, d.nrcx);
    if (dbec.extent(1) < uspp::nkb || dbec.extent(2) < long(nspin) * nrcx || dbec.extent(4) < 3 ||
        drhor.extent(1) < fft_base::dfft_dense.nnr || drhor.extent(2) < nspin ||
        drhor.extent(4) < 3 || drhog.extent(1) < gvect::ngm || drhog.extent(2) < nspin ||
        drhog.extent(4) < 3 || denl.extent(1) < 3 || denl.extent(2) < 3 || dekin.size() < 6 ||
        int(cp_main_variables::descla.size()) < nspin)
      errore(" rhoofr ", " cell-derivative arrays too small for the stress ", 1);
  }
  // The state number counts columns of this band group, not of the whole set of bands.
  if (single && (single->state < 1 || single->state > nb))
    errore(" rhoofr ", " state outside this band group ", single ? single->state : 0);
  // The clearing is needed because later steps add to these arrays or fill them only in part; the
  // coefficients of rhog above ngms, for one, are not set by the smooth density. On the
  // fixed-density path rhos simply stays zero.
  std::fill(rhor.data(), rhor.data() + rhor.size(), 0.0);
  std::fill(rhos.data(), rhos.data() + rhos.size(), 0.0);
  std::fill(rhog.data(), rhog.data() + rhog.size(), cplx(0.0));

  ekin = enkin_x(fview<const cplx, 2>(c_bgrp), eb::f_bgrp.view(), nb);
  // enkin_x sums over the plane waves within a band group; this adds the bands held by the other
  // groups.
  if (mp_bands::nbgrp > 1) sum_over(mp_bands::bgrp_cross_comm, &ekin, 1);
  if (stress) {
    stress_kin_x(dekin, fview<const cplx, 2>(c_bgrp), eb::f_bgrp.view());
    if (mp_bands::nbgrp > 1) sum_over(mp_bands::bgrp_cross_comm, dekin.data(), 6);
  }

  if (single) {
    single_state_rhovan(rhovan, bec_bgrp, single->state);
  } else {
    std::fill(rhovan.data(), rhovan.data() + rhovan.size(), 0.0);
    enl = ennl_x(rhovan, bec_bgrp);
    if (mp_bands::nbgrp > 1) {
      sum_over(mp_bands::bgrp_cross_comm, &enl, 1);
      // rhovan has to cover the bands of all groups before drhov and rhov turn it into a charge.
      sum_over(mp_bands::bgrp_cross_comm, rhovan.data(), int(rhovan.size()));
    }
  }
  // The cell derivatives of the nonlocal energy and of the occupations (summed over the band
  // groups by dennl_x itself).
  farray<double, 5> drhovan;
  if (stress) {
    const int nhm = std::max(uspp_param::nh_max, 1);
    // One entry for each pair iv <= jv of the largest species: nhm = 4 gives 10 pairs. The lower
    // bounds of 1 avoid empty dimensions.
    drhovan.allocate(nhm * (nhm + 1) / 2, std::max(ions_base::nat, 1), nspin, 3, 3);
    dennl_x(bec_bgrp, dbec, drhovan.view(), denl, cp_main_variables::descla);
  }

  const auto& dense = fft_base::dfft_dense;
  const auto& smooth = fft_base::dffts;
  // A moving cell changes the volume and with it the density, so the stored one is used only when
  // the cell is at rest.
  if (control_flags::nscf_run && !control_flags::cell_in_motion) {
    auto& st = fixed_store;
    if (st.first) {
      read_rho(nspin, rhor);
      st.copy.allocate(rhor.extent(1), rhor.extent(2));
      std::copy(rhor.data(), rhor.data() + rhor.size(), st.copy.data());
      st.first = false;
    } else {
      // Compares the total number of elements, which would differ if the grid or the number of
      // spin columns had changed since the first call.
      if (st.copy.size() != rhor.size())
        errore(" rhoofr ", " fixed density of another shape ", int(st.copy.size()));
      std::copy(st.copy.data(), st.copy.data() + st.copy.size(), rhor.data());
    }
    std::vector<cplx> psi(std::size_t(std::max(dense.nnr, 1)));
    fill_spins(psi, rhor, nspin, dense.nnr);
    fwfft_x("Dense", psi, dense);
    // rhog is rebuilt from the density read. This branch does not call rhov, so nothing is added
    // to that density.
    split_spins(psi, gvect::nl, gvect::nlm, gvect::ngm, nspin, rhog);
  } else {
    if (nb % 2 == 1) {
      // Checked before the write, since column nb + 1 must exist to be cleared. The caller's array
      // is changed here: c2psi takes this column as the partner of the last band.
      if (c_bgrp.extent(2) <= nb)
        errore(" rhoofr ", " c second dimension too small ", int(c_bgrp.extent(2)));
      for (long g = 1; g <= c_bgrp.extent(1); ++g) c_bgrp(g, nb + 1) = 0.0;
    }
    if (single)
      smooth_density_one(c_bgrp, single->state, rhos);
    else
      smooth_density_all(c_bgrp, nb, rhos, nspin);

    // The smooth density to G space and, through its ngms coefficients, to the dense grid.
    std::vector<cplx> psis(std::size_t(std::max(smooth.nnr, 1)));
    fill_spins(psis, rhos, nspin, smooth.nnr);
    fwfft_x("Smooth", psis, smooth);
    split_spins(psis, gvecs::nls, gvecs::nlsm, gvecs::ngms, nspin, rhog);
    // Starts from zero, so the dense coefficients that the smooth grid does not have stay zero and
    // the transform below interpolates the smooth density.
    std::vector<cplx> psi(std::size_t(std::max(dense.nnr, 1)), cplx(0.0));
    const cplx I(0.0, 1.0);
    for (int ig = 1; ig <= gvecs::ngms; ++ig) {
      const cplx a = rhog(ig, 1), b = nspin == 2 ? rhog(ig, 2) : cplx(0.0);
      // The inverse of split_spins: a real pair of fields needs conj(a) + i conj(b) at -G. For a =
      // 1+2i and b = 3+4i this stores 5+i at -G and -3+5i at G. As in smooth_density_one, the
      // entry at G is written last.
      psi[gvect::nlm(ig) - 1] = std::conj(a) + I * std::conj(b);
      psi[gvect::nl(ig) - 1] = a + I * b;
    }
    invfft_x("Dense", psi, dense);
    for (int r = 1; r <= dense.nnr; ++r) {
      rhor(r, 1) = psi[r - 1].real();
      if (nspin == 2) rhor(r, 2) = psi[r - 1].imag();
    }
    if (funct::dft_is_meta()) metagga::kedtauofr_meta(c_bgrp, stress);
    if (stress) {
      // Placed ahead of rhov, so rhog and rhor still hold the smooth density alone when they are
      // passed in.
      drhov(irb, eigrb, rhovan, drhovan.view(), rhog, rhor, drhog, drhor);
      drhovan.deallocate();
    }
    rhov(irb, eigrb, rhovan, rhog, rhor);
  }

  // Written only now, when rhor includes the augmentation of the chosen state.
  if (single) old_write_rho(single->unit, nspin, rhor);
  print_totals(nfi, rhor, rhog);
  stop_clock("rhoofr");
}

std::vector<std::array<double, 2>> rhoofr_totals(fview<const double, 2> rhor,
                                                 fview<const cplx, 2> rhog) {
  const int nspin = int(rhor.extent(2));
  const auto& dd = fft_base::dfft_dense;
  const double omega = cell_base::omega, ntot = double(dd.nr1) * dd.nr2 * dd.nr3;
  std::vector<double> t(std::size_t(2 * nspin), 0.0);
  for (int s = 1; s <= nspin; ++s) {
    // first_nonzero_g is 2 only where the G = 0 coefficient is held. Other processes leave 0 here,
    // so the reduction yields that one value.
    if (gvect::first_nonzero_g == 2 && gvect::ngm > 0) t[2 * (s - 1)] = omega * rhog(1, s).real();
    double sum = 0.0;
    for (int r = 1; r <= dd.nnr; ++r) sum += rhor(r, s);
    // Divides by the points of the whole grid, not the local ones, because the partial sums are
    // added afterwards. A volume of 1000, 8000 points and a total sum of 64 give 8 electrons.
    t[2 * (s - 1) + 1] = omega * sum / ntot;
  }
  sum_over(mp_bands::bgrp_comm, t.data(), int(t.size()));
  std::vector<std::array<double, 2>> out(static_cast<std::size_t>(nspin));
  for (int s = 0; s < nspin; ++s) out[s] = {t[2 * s], t[2 * s + 1]};
  return out;
}

void checkrho_x(int nnr, int nspin, fview<const double, 2> rhor, double& rmin, double& rmax,
                double& rsum, double& rnegsum) {
  rmin = 100.0;
  rmax = rsum = rnegsum = 0.0;
  for (int s = 1; s <= nspin; ++s)
    for (int r = 1; r <= nnr; ++r) {
      const double v = rhor(r, s);
      rsum += v;
      if (v < 0.0) rnegsum += v;
      rmax = std::max(rmax, v);
      rmin = std::min(rmin, v);
    }
  double s2[2] = {rsum, rnegsum};
  sum_over(mp_bands::bgrp_comm, s2, 2);
  rsum = s2[0];
  rnegsum = s2[1];
}

double dft_total_charge_x(fview<const cplx, 2> c, int ngw, fview<const double, 1> fi, int n) {
  double t = 0.0;
  const bool g0 = gvect::first_nonzero_g == 2;
  for (int i = 1; i <= n; ++i) {
    double s = 0.0;
    int first = 1;
    if (g0 && ngw > 0) {
      // G = 0 has no partner at -G, so half weight makes the result half the full norm throughout.
      // With c(0) = 1 and one further coefficient 0.5, s = 0.5 + 0.25 = 0.75, against a full norm
      // of 1 + 2 * 0.25 = 1.5.
      s = 0.5 * c(1, i).real() * c(1, i).real();
      first = 2;
    }
    for (int ig = first; ig <= ngw; ++ig) s += std::norm(c(ig, i));
    t += fi(i) * s;
  }
  return t;
}

void read_rho(int nspin, fview<double, 2> rhor) {
  const std::string d = xml_io_base::restart_dir(io_files::tmp_dir, control_flags::ndr);
  const auto& dn = fft_base::dfft_dense;
  const long nnr = rhor.extent(1);
  const auto component = [&](int s, std::string_view name) {
    // The reader is given column s as a one-dimensional view of nnr points, together with the
    // plane offsets and counts of the dense grid.
    xml_io_base::read_rho_xml(d + "/" + std::string(name), dn.nr1, dn.nr2, dn.nr3, dn.nr1x, dn.nr2x,
                              dn.plane_offset.span(), dn.npp.span(),
                              fview<double, 1>(&rhor(1, s), nnr));
  };
  component(1, "charge-density");
  if (nspin == 2) {
    // Total and magnetisation into spin up and spin down.
    component(2, "spin-polarization");
    for (long r = 1; r <= nnr; ++r) {
      // Column 2 is computed first, while column 1 still holds the total; the next line then gets
      // spin up as total minus spin down. A total of 5 with magnetisation 1 gives down = 2 and up
      // = 3.
      rhor(r, 2) = 0.5 * (rhor(r, 1) - rhor(r, 2));
      rhor(r, 1) = rhor(r, 1) - rhor(r, 2);
    }
  }
}

void old_write_rho(int unit, int nspin, fview<const double, 2> rhor) {
  const auto& d = fft_base::dfft_dense;
  const auto& at = cell_base::at;
  MPI_Comm comm = mp_bands::bgrp_comm;
  const bool many = several(comm);
  int rank = 0, np = 1;
  if (many) {
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &np);
  }
  // The writer: the lowest rank of the band group that is an I/O process (rank 0 if none).
  int root = io_roles.image_io ? rank : np;
  // Processes without I/O offer np, which is larger than any rank. With four processes and I/O on
  // rank 2 alone, the minimum of 4, 4, 2, 4 is 2; if none does I/O the result is np and rank 0
  // takes over.
  if (many) MPI_Allreduce(MPI_IN_PLACE, &root, 1, MPI_INT, MPI_MIN, comm);
  if (root >= np) root = 0;
  const bool writer = rank == root;
  int ios = 0;
  if (writer) {
    file_units::open_spec spec;
    spec.file = "fort." + std::to_string(unit);
    spec.status = "unknown";
    spec.form = "formatted";
    ios = file_units::open(unit, spec);
  }
  // Shares the writer's status so that all processes see a failed open, instead of the others
  // waiting in the gather below.
  if (many) MPI_Bcast(&ios, 1, MPI_INT, root, comm);
  if (ios != 0) errore("old_write_rho", "cannot open fort." + std::to_string(unit), ios);
  const long plane = long(d.nr1x) * d.nr2x;
  if (writer) {
    edit::writef(unit, "(\"3  2\")");
    edit::writef(unit, "(3(2X,I3))", d.nr1x, d.nr2x, d.nr3x);
    const double a = cell_base::alat * bohr_radius_angs;
    // A grid of n points spans n - 1 intervals from first to last point: with nr1x = 100 the
    // length is 0.99 of the cell edge. Only the diagonal of at is used.
    edit::writef(unit, "(3(2X,\"0\",2X,F16.10))", double(d.nr1x - 1) / d.nr1x * at(1, 1) * a,
                 double(d.nr2x - 1) / d.nr2x * at(2, 2) * a,
                 double(d.nr3x - 1) / d.nr3x * at(3, 3) * a);
  }
  std::vector<int> counts(np), displs(np);
  for (int p = 0; p < np; ++p) {
    // Counts are in values, not planes, and each displacement is the sum of the counts before it,
    // so the gathered planes follow one another in rank order.
    counts[p] = int(plane * (many ? d.npp(p + 1) : d.nr3));
    displs[p] = p == 0 ? 0 : displs[p - 1] + counts[p - 1];
  }
  // The whole grid, planes beyond nr3 included (they hold zeros).
  std::vector<double> rhodist(writer ? std::size_t(plane) * d.nr3x : 0);
  for (int s = 1; s <= nspin; ++s) {
    if (many) {
      MPI_Barrier(comm);
      MPI_Gatherv(&rhor(1, s), counts[rank], MPI_DOUBLE, rhodist.data(), counts.data(),
                  displs.data(), MPI_DOUBLE, root, comm);
    } else {
      std::copy(&rhor(1, s), &rhor(1, s) + plane * d.nr3, rhodist.begin());
    }
    // Non-writers move on to the next spin rather than return, because each gather needs them.
    if (!writer) continue;
    for (std::size_t p = 0; p < rhodist.size(); ++p) edit::writef(unit, "(F12.7)", rhodist[p]);
  }
  if (writer) file_units::close(unit);
}

}  // namespace sorvane
