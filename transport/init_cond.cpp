/*
 * Splits a loaded ground state into per-region transport data kept in cond_state. The cell is
 * first cut into slabs along z, the potential is computed on all of them at once, and the
 * projectors give the radii of the nonlocal spheres. Each region then gets its own copy of a range
 * of slabs, with boundaries restarting at zero, while its ends go to init_orbitals in cell
 * coordinates. Atom heights in ions_base are changed in place before the report and the orbitals
 * read them. A region's arrays must be unallocated when it is built.
 */
#include "transport/init_cond.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "transport/cond_state.hpp"
#include "transport/init_orbitals.hpp"
#include "transport/poten.hpp"
#include "transport/radial_tables.hpp"

namespace sorvane::cond_init {

using cplx = std::complex<double>;
namespace cs = cond_state;

// z needs nrz + 1 places, one more than there are slabs. With ztot = 0, 0.5, 1.0, 1.5, 2.0, shift
// 2 and nrz 2, slabs 3 and 4 become slabs 1 and 2 and z becomes 0, 0.5, 1.0.
void potz_split(const farray<cplx, 4>& vppottot, fview<const double, 1> ztot,
                farray<cplx, 4>& vppot, fview<double, 1> z, int nrztot, int nrz, int nrxy, int npol,
                int shift) {
  (void)nrztot;
  for (int js = 1; js <= npol; ++js)
    for (int is = 1; is <= npol; ++is)
      for (int ixy = 1; ixy <= nrxy; ++ixy)
        for (int k = 1; k <= nrz; ++k) vppot(k, ixy, is, js) = vppottot(shift + k, ixy, is, js);
  for (int k = 1; k <= nrz + 1; ++k) z(k) = ztot(shift + k) - ztot(shift + 1);
}

// Each cut is rounded to a whole number of slabs, but the exact cut is kept as a boundary, so slab
// widths differ slightly between segments. With L = 10, 100 slabs and a cut at 2.53, the first
// segment gets 25 slabs of 0.1012 and the second 75 of 0.0996.
void slab_boundaries(const double bd[5], int nrztot, double L, int nrzseg[5],
                     fview<double, 1> ztot) {
  const double dz = L / nrztot;
  int n = 0;
  for (int k = 1; k <= 4; ++k) {
    // The running total is rounded, not the segment length, so rounding errors do not add up. A
    // cut below an earlier one gives a negative count: it stays in nrzseg but is not added to n,
    // and init_cond stops if a region it builds has such a count.
    const int m = static_cast<int>((bd[k] + dz / 2.0) / dz) - n;
    nrzseg[k] = m;
    if (m > 0) n += m;
  }
  if (n != nrztot) errore("in init_cond", "wrong nrztot", 1);
  int p = 0;
  for (int k = 1; k <= 4; ++k) {
    const int m = nrzseg[k];
    // Writes the lower edge of each slab. A segment with no slabs skips the loop, so m is never a
    // zero divisor.
    for (int i = 0; i < m; ++i) ztot(++p) = bd[k - 1] + i * (bd[k] - bd[k - 1]) / m;
  }
  ztot(nrztot + 1) = L;
}

// The radius depends on the tail of beta / r. If the largest ratio is 2.0 the threshold is 2.0e-4,
// and an outer point with ratio -3.0e-4 still lies inside the sphere because the second scan takes
// absolute values.
double sphere_radius(int mesh, fview<const double, 1> r, fview<const double, 1> beta, double alat) {
  double vmax = 0.0;
  // Both scans start at point 2, so r(1) is never a divisor and may be zero. As vmax starts at
  // zero, a projector without positive values gets threshold 0 and ends at its outermost nonzero
  // point.
  for (int ir = 2; ir <= mesh; ++ir) vmax = std::max(vmax, beta(ir) / r(ir));
  const double threshold = mesh >= 2 ? 1.0e-4 * vmax : 0.0;
  // Scanning inwards finds the outermost point directly, so nodes of beta further in do not cut
  // the sphere short.
  for (int ir = mesh; ir >= 2; --ir)
    if (std::abs(beta(ir) / r(ir)) > threshold) return r(ir) / alat;
  // No point beyond the first exceeds the threshold: the sphere ends at the first mesh point.
  return mesh >= 1 ? r(1) / alat : 0.0;
}

namespace {

// Called once the atoms are folded and the radii are final, so the printed positions and radii are
// the ones the orbitals are built from.
void report(char flag, double L, const farray<double, 2>& rsph) {
  namespace ib = ions_base;
  namespace cb = cell_base;
  const auto& s = fft_base::dffts;
  const auto& d = fft_base::dfft_dense;
  listio::writel(6);
  const char* title = flag == 'l'   ? "===== INPUT FILE containing the left lead ====="
                      : flag == 's' ? "===== INPUT FILE containing the scat. region ====="
                      : flag == 'r' ? "===== INPUT FILE containing the right lead ====="
                                    : "===== INPUT FILE containing all the regions =====";
  edit::writef(6, "(a)", title);
  edit::writef(6, "(/,5x,'GEOMETRY:')");
  edit::writef(6,
               "(/,5x,'lattice parameter (alat)  = ',f12.4,'  a.u.',/,5x,"
               "'the volume                = ',f12.4,' (a.u.)^3',/,5x,"
               "'the cross section         = ',f12.4,' (a.u.)^2',/,5x,"
               "'l of the unit cell        = ',f12.4,' (alat)',/,5x,"
               "'number of atoms/cell      = ',i12,/,5x,"
               "'number of atomic types    = ',i12,/)",
               cb::alat, cb::omega, cs::sarea, L, ib::nat, ib::nsp);
  edit::writef(6, "(5x,'crystal axes: (cart. coord. in units of alat)')");
  for (int i = 1; i <= 3; ++i)
    edit::writef(6, "(15x,'a(',i1,') = (',3f8.4,' )  ')", i, cb::at(1, i), cb::at(2, i),
                 cb::at(3, i));
  edit::writef(6, "()");
  edit::writef(6, "(/,3x,'Cartesian axes')");
  edit::writef(6, "(/,5x,'site n.     atom        ','          positions (alat units)')");
  for (int na = 1; na <= ib::nat; ++na) {
    edit::writef(6, "(7x,i4,8x,a6,' tau(',i3,')=(',3f8.4,'  )')", na,
                 fixed_text(ib::atm[ib::ityp(na) - 1], 3), na, ib::tau(1, na), ib::tau(2, na),
                 ib::tau(3, na));
  }
  edit::writef(6,
               "(/,5x,'nr1s                      = ',i12,/,5x,'nr2s                      = ',i12,"
               "/,5x,'nr3s                      = ',i12,/,5x,'nr1sx                     = ',i12,"
               "/,5x,'nr2sx                     = ',i12,/,5x,'nr3sx                     = ',i12,"
               "/,5x,'nr1                       = ',i12,/,5x,'nr2                       = ',i12,"
               "/,5x,'nr3                       = ',i12,/,5x,'nr1x                      = ',i12,"
               "/,5x,'nr2x                      = ',i12,/,5x,'nr3x                      = ',i12,/)",
               s.nr1, s.nr2, s.nr3, s.nr1x, s.nr2x, s.nr3x, d.nr1, d.nr2, d.nr3, d.nr1x, d.nr2x,
               d.nr3x);
  listio::writel(6, "_______________________________");
  listio::writel(6, " Radii of nonlocal spheres: ");
  edit::writef(6, "(/,5x,'type       ibeta     ang. mom.','          radius (alat units)')");
  for (int nt = 1; nt <= ib::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    // The 3-character label field: the a6 edit puts it after three blanks.
    const std::string label = fixed_text(ib::atm[nt - 1], 3);
    for (int b = 1; b <= upf.number_of_proj; ++b)
      edit::writef(6, "(7x,a6,3x,i3,7x,i3,14x,f12.4)", label, b, upf.lll(b), rsph(b, nt));
  }
}

}  // namespace

// The boundaries bdl, bds and bdr, ecut2d and iofspin must be set in cond_state beforehand. The
// steps depend on each other: poten needs the slab boundaries, the regions need the potential, the
// radii and the folded atoms.
void init_cond(int nregion, char flag) {
  namespace ib = ions_base;
  namespace cb = cell_base;
  const auto& s = fft_base::dffts;
  const int npol = noncollin_module::npol;
  // 1-2.
  cs::nrx = s.nr1;
  cs::nry = s.nr2;
  const int nrztot = s.nr3;
  // The z component of the cross product of the first two axes, scaled from alat to atomic units.
  cs::sarea =
      std::abs(cb::at(1, 1) * cb::at(2, 2) - cb::at(2, 1) * cb::at(1, 2)) * cb::alat * cb::alat;
  // L is the z component of the third axis in alat, the unit also used for the boundaries, the
  // atom positions and the sphere radii.
  const double L = cb::at(3, 3);
  // A zero ecut2d means no separate cutoff was chosen; the wave function cutoff replaces it in
  // cond_state, where init_gper reads it.
  if (std::abs(cs::ecut2d) <= 1.0e-8) cs::ecut2d = gvecw::ecutwfc;
  // The spin channel of a collinear run indexes the potential and the coefficients.
  const int nchannels = spin_layout::nspin == 2 ? 2 : 1;
  if (!noncollin_module::noncolin && (cs::iofspin < 1 || cs::iofspin > nchannels))
    errore("init_cond", "iofspin must be 1 or 2 in a spin-polarized run, 1 otherwise", 1);
  // 3-5. Boundaries and slabs.
  double bd[5] = {0.0, L, L, L, L};
  // For a single region only the first cut is set; the remaining ones stay at L, so whatever lies
  // beyond the cut falls into segment 2.
  if (flag == 'l') bd[1] = cs::bdl;
  if (flag == 's') bd[1] = cs::bds;
  if (flag == 'r') bd[1] = cs::bdr;
  if (flag == 't') {
    bd[1] = cs::bdl;
    if (nregion >= 2) bd[2] = cs::bds;
    if (nregion >= 3) bd[3] = cs::bdr;
  }
  // A boundary left at zero means the end of the cell. With flag 'l' and bdl = 0 the lead takes
  // all nrztot slabs.
  for (int k = 1; k <= 3; ++k)
    if (bd[k] <= 1.0e-6) bd[k] = L;
  int nrzseg[5] = {0, 0, 0, 0, 0};
  farray<double, 1> ztot(nrztot + 1);
  slab_boundaries(bd, nrztot, L, nrzseg, ztot.view());
  // 6.
  const int nrxy = cs::nrx * cs::nry;
  farray<cplx, 4> vppottot(nrztot, nrxy, npol, npol);
  cond_poten::poten(vppottot, nrztot, ztot.view());
  // 7. Radii of the nonlocal spheres.
  int nbmax = 1, lmax = 0;
  for (int nt = 1; nt <= ib::nsp; ++nt) nbmax = std::max(nbmax, uspp_param::upf(nt).number_of_proj);
  farray<double, 2> rsph(nbmax, ib::nsp);
  rsph.fill(0.0);
  for (int nt = 1; nt <= ib::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    const int mesh = cond_radial::mesh_of(nt);
    farray<double, 1> r(std::max(mesh, 1)), beta(std::max(mesh, 1));
    for (int ir = 1; ir <= mesh; ++ir) r(ir) = cond_radial::r_of(nt, ir);
    for (int b = 1; b <= upf.number_of_proj; ++b) {
      lmax = std::max(lmax, upf.lll(b));
      for (int ir = 1; ir <= mesh; ++ir) beta(ir) = cond_radial::beta_of(nt, b, ir);
      rsph(b, nt) = sphere_radius(mesh, r.view(), beta.view(), cb::alat);
    }
  }
  if (lmax > 3)
    errore("allocate", "for l>3 -orbitals                    the method is not implemented", 1);
  for (int nt = 1; nt <= ib::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    // An ultrasoft species gets one radius for all its projectors, the largest. They then receive
    // the same position code in init_orbitals, so an atom's projectors are kept or dropped
    // together at a region's end.
    if (!upf.is_ultrasoft) continue;
    double rmax = 0.0;
    for (int b = 1; b <= upf.number_of_proj; ++b) rmax = std::max(rmax, rsph(b, nt));
    for (int b = 1; b <= upf.number_of_proj; ++b) rsph(b, nt) = rmax;
  }
  // 8. Atoms folded into (0, L].
  for (int na = 1; na <= ib::nat; ++na) {
    // Shifts by at most one period each way: with L = 5, a height of 5.3 becomes 0.3 and a height
    // of 0 becomes 5.
    if (ib::tau(3, na) > L) ib::tau(3, na) -= L;
    if (ib::tau(3, na) <= 0.0) ib::tau(3, na) += L;
  }
  // 9.
  report(flag, L, rsph);
  // 10. The regions.
  const double ef = scf_state::energy_terms.fermi;
  // Fills one region. seg selects the slab count and shift the first slab in the cell, while index
  // tells init_orbitals which set of region arrays to fill.
  auto build = [&](int& nrz, farray<double, 1>& z, farray<cplx, 4>& vppot, int seg, int shift,
                   double zlo, double zhi, int index, const char* name, char suffix) {
    nrz = nrzseg[seg];
    if (vppot.allocated())
      errore("init_cond", std::string("vppot") + suffix + " is already allocated", 1);
    if (z.allocated()) errore("init_cond", std::string("z") + suffix + " is already allocated", 1);
    // The extents are clamped so that a zero or negative slab count reaches the message below
    // instead of the allocation.
    vppot.allocate(std::max(nrz, 0), nrxy, npol, npol);
    z.allocate(std::max(nrz + 1, 1));
    if (nrz < 1)
      errore("init_cond", std::string(name) + " has no slab: boundaries not ascending", 1);
    potz_split(vppottot, ztot.view(), vppot, z.view(), nrztot, nrz, nrxy, npol, shift);
    cond_orbitals::init_orbitals(L, zlo, zhi, z.view(), nrz, rsph, index);
  };
  // A ground state holding one region keeps it in segment 1 with shift 0, whichever region it is;
  // only the target arrays and the index differ.
  switch (flag) {
    case 'l':
      build(cs::nrzl, cs::zl, cs::vppotl, 1, 0, bd[0], bd[1], 1, "the left lead", 'l');
      cs::efl = ef;
      break;
    case 's':
      build(cs::nrzs, cs::zs, cs::vppots, 1, 0, bd[0], bd[1], 2, "the scattering region", 's');
      cs::efs = ef;
      break;
    case 'r':
      build(cs::nrzr, cs::zr, cs::vppotr, 1, 0, bd[0], bd[1], 3, "the right lead", 'r');
      cs::efr = ef;
      break;
    default:
      build(cs::nrzl, cs::zl, cs::vppotl, 1, 0, bd[0], bd[1], 1, "the left lead", 'l');
      // The shifts use nrzl and nrzs, which the preceding build calls have just set, so the
      // regions must be built from left to right.
      if (nregion > 1)
        build(cs::nrzs, cs::zs, cs::vppots, 2, cs::nrzl, bd[1], bd[2], 2, "the scattering region",
              's');
      if (nregion > 2)
        build(cs::nrzr, cs::zr, cs::vppotr, 3, cs::nrzl + cs::nrzs, bd[2], bd[3], 3,
              "the right lead", 'r');
      // One ground state holds all the regions, so they share its Fermi energy.
      cs::efl = cs::efs = cs::efr = ef;
      break;
  }
}

}  // namespace sorvane::cond_init
