/*
 * Checks that the requested +U scheme can be handled and, for the atomic projection, extends the
 * scattering region's orbital list in cond_state. For each Hubbard atom, 2l + 1 orbitals built on
 * its atomic wavefunction are inserted after its projector orbitals, with coefficients computed
 * from U and the occupations. The region's orbitals, crossings and coefficients must be complete
 * beforehand, since they are copied into the longer arrays. These replace the old ones only at the
 * end, after the checks have passed.
 */
#include "transport/plus_u_setup.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "numeric/constants.hpp"
#include "numeric/radial_integration.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "transport/cond_state.hpp"
#include "transport/radial_tables.hpp"

namespace sorvane::cond_plus_u {

namespace {

namespace cs = cond_state;

void report_parameters() {
  edit::writef(6, "(a)", std::string());
  edit::writef(6, "(a)", std::string());
  edit::writef(6, "(5x,'Simplified LDA+U calculation (l_max = ',i1,') with parameters (eV):')",
               ldaU::hubbard_lmax);
  edit::writef(6, "(5x,'atomic species    L          U    alpha       J0     beta')");
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int t = nt - 1;
    // Only a species with all four parameters zero is left out; the factor rytoev turns the stored
    // values into eV for printing.
    if (ldaU::hubbard_u[t] == 0.0 && ldaU::hubbard_alpha[t] == 0.0 && ldaU::hubbard_j0[t] == 0.0 &&
        ldaU::hubbard_beta[t] == 0.0)
      continue;
    edit::writef(6, "(5x,a6,12x,i1,2x,4f9.4)", std::string(trim_trailing(ions_base::atm[t])),
                 ldaU::hubbard_l[t], ldaU::hubbard_u[t] * rytoev, ldaU::hubbard_alpha[t] * rytoev,
                 ldaU::hubbard_j0[t] * rytoev, ldaU::hubbard_beta[t] * rytoev);
  }
}

// U alone decides: a species with only alpha, J0 or beta set appears in the report but gets no
// orbitals.
bool hubbard_species(int nt) { return ldaU::hubbard_u[nt - 1] != 0.0; }

// The last atomic wavefunction of species nt with the Hubbard angular momentum; 0 when none.
int hubbard_wavefunction(int nt) {
  const auto& upf = uspp_param::upf(nt);
  int found = 0;
  for (int w = 1; w <= upf.number_of_wfc; ++w)
    if (upf.lchi(w) == ldaU::hubbard_l[nt - 1]) found = w;
  return found;
}

// The radius (alat) of the Hubbard sphere: the outermost mesh point where |chi/r| exceeds 1e-4
// of its largest value.
double hubbard_radius(int nt, int w) {
  const auto& upf = uspp_param::upf(nt);
  const int mesh = cond_radial::mesh_of(nt);
  // The scan starts at the second point because the first may lie at r = 0, where chi/r cannot be
  // formed. If chi is zero throughout, the threshold is 0, no point exceeds it and the first mesh
  // radius is returned.
  double vmax = 0.0;
  for (int ir = 2; ir <= mesh; ++ir)
    vmax = std::max(vmax, std::abs(upf.chi(ir, w) / cond_radial::r_of(nt, ir)));
  const double threshold = mesh >= 2 ? 1.0e-4 * vmax : 0.0;
  for (int ir = mesh; ir >= 2; --ir)
    if (std::abs(upf.chi(ir, w) / cond_radial::r_of(nt, ir)) > threshold)
      return cond_radial::r_of(nt, ir) / cell_base::alat;
  return mesh >= 1 ? cond_radial::r_of(nt, 1) / cell_base::alat : 0.0;
}

// p(ib) = sum over jb of qqq(ib, jb) <beta_jb|chi> over the projectors of the Hubbard l: the
// weight of projector ib in S|chi>. Zero for a norm-conserving species.
std::vector<double> projector_weights(int nt, int w) {
  const auto& upf = uspp_param::upf(nt);
  const int nbeta = upf.number_of_proj, l = ldaU::hubbard_l[nt - 1];
  std::vector<double> p(static_cast<std::size_t>(std::max(nbeta, 1)), 0.0);
  // All-zero weights switch off the terms that involve the old projectors and leave only the block
  // among the new orbitals.
  if (!upf.is_ultrasoft || !upf.qqq.allocated()) return p;
  const int kk = std::min(upf.kkbeta, cond_radial::mesh_of(nt));
  std::vector<double> f(static_cast<std::size_t>(std::max(kk, 1))), rab(f.size());
  for (int ir = 1; ir <= kk; ++ir) rab[ir - 1] = cond_radial::rab_of(nt, ir);
  std::vector<double> overlap(p.size(), 0.0);
  for (int ib = 1; ib <= nbeta; ++ib) {
    // Projectors of another l keep overlap 0, because their angular part is orthogonal to that of
    // chi, and so add nothing to the sum below.
    if (upf.lll(ib) != l) continue;
    for (int ir = 1; ir <= kk; ++ir) f[ir - 1] = upf.beta(ir, ib) * upf.chi(ir, w);
    simpson(kk, fview<const double, 1>(f.data(), fbounds(kk)),
            fview<const double, 1>(rab.data(), fbounds(kk)), overlap[ib - 1]);
  }
  for (int i = 1; i <= nbeta; ++i) {
    double s = 0.0;
    for (int j = 1; j <= nbeta; ++j) s += upf.qqq(i, j) * overlap[j - 1];
    p[i - 1] = s;
  }
  return p;
}

// The Hubbard orbitals of the atomic projection appended to the scattering region.
void add_atomic_orbitals(const farray<int, 2>& natih) {
  const int norb = cs::norbs, nrz = cs::nrzs, ntyp = ions_base::nsp;
  const double length = cs::zs(nrz + 1);

  // Hubbard species: radius, wavefunction and projector weights.
  std::vector<int> wfc(ntyp + 1, 0);
  std::vector<double> rcut(ntyp + 1, 0.0);
  std::vector<std::vector<double>> p(ntyp + 1);
  for (int nt = 1; nt <= ntyp; ++nt) {
    if (!hubbard_species(nt)) continue;
    wfc[nt] = hubbard_wavefunction(nt);
    if (wfc[nt] == 0)
      errore("plus_u_setup",
             "no atomic wavefunction with the Hubbard l for species " +
                 std::string(trim_trailing(ions_base::atm[nt - 1])),
             nt);
    // betars takes the wavefunction as projector number_of_proj + 1, so nbrx must leave room for
    // one more.
    if (uspp_param::upf(nt).number_of_proj + 1 > cs::nbrx)
      errore("plus_u_setup", "too many projectors in a species", nt);
    rcut[nt] = hubbard_radius(nt, wfc[nt]);
    p[nt] = projector_weights(nt, wfc[nt]);
  }

  // Runs of Hubbard atoms: first and last orbital of each.
  struct run {
    int first, last;
  };
  std::vector<run> runs;
  std::vector<int> atoms_seen;
  int added = 0;
  for (int i = 1; i <= norb;) {
    const int nt = cs::tblms(1, i);
    if (!hubbard_species(nt)) {
      ++i;
      continue;
    }
    int j = i;
    while (j < norb && natih(1, j + 1) == natih(1, i)) ++j;
    // The whole atom in one run: its orbitals lie together inside the region, ending with its
    // last projector, so that the new orbitals' projector index follows the species' ones.
    const int na = natih(1, i);
    bool whole = j - i + 1 == uspp_param::nh(nt) &&
                 std::find(atoms_seen.begin(), atoms_seen.end(), na) == atoms_seen.end();
    for (int k = i; k <= j; ++k)
      whole = whole && cs::taunews(3, k) - cs::taunews(4, k) > 0.0 &&
              cs::taunews(3, k) + cs::taunews(4, k) <= length;
    if (!whole)
      errore("plus_u_setup", "the orbitals of a +U atom must lie wholly inside scatt. region", na);
    atoms_seen.push_back(na);
    runs.push_back({i, j});
    added += 2 * ldaU::hubbard_l[nt - 1] + 1;
    i = j + 1;
  }

  listio::writel(6, "Scatt. region L =  ", length);

  bool crossing = false;
  for (const run& r : runs) {
    const int nt = cs::tblms(1, r.last);
    const double c = cs::taunews(3, r.last), rc = rcut[nt];
    // The Hubbard sphere has its own radius, which may exceed those of the projectors, so it is
    // tested apart: centre 0.5, radius 0.3 and length 1.0 pass, as 0.2 > 1e-4 and 0.8 <= 0.9999.
    if (!(c - rc > 1.0e-4 && c + rc <= length - 1.0e-4)) crossing = true;
  }
  if (crossing) errore("plus_u_setup", "some +U orbitals cross the boundary (not allowed) ...", 1);

  // The new list: old orbitals at shifted positions, the Hubbard orbitals after each run.
  const int nnew = norb + added;
  std::vector<int> newpos(norb + 1, 0);
  {
    // A run's new orbitals push back whatever follows it: with norb = 6 and one run ending at 4
    // with l = 2, old 5 and 6 move to 10 and 11 and places 5..9 become free. The runs are in
    // ascending order, so one cursor is enough.
    int shift = 0;
    std::size_t next = 0;
    for (int i = 1; i <= norb; ++i) {
      newpos[i] = i + shift;
      if (next < runs.size() && runs[next].last == i) {
        shift += 2 * ldaU::hubbard_l[cs::tblms(1, i) - 1] + 1;
        ++next;
      }
    }
  }
  farray<double, 2> taunew(4, nnew);
  farray<int, 2> tblm(4, nnew), cros(nnew, nrz);
  farray<double, 3> zpseu(2, nnew, nnew);
  taunew.fill(0.0);
  tblm.fill(0);
  cros.fill(0);
  zpseu.fill(0.0);
  for (int i = 1; i <= norb; ++i) {
    const int ni = newpos[i];
    for (int c = 1; c <= 4; ++c) {
      taunew(c, ni) = cs::taunews(c, i);
      tblm(c, ni) = cs::tblms(c, i);
    }
    for (int k = 1; k <= nrz; ++k) cros(ni, k) = cs::cross(i, k);
    // Coefficients couple orbitals of one atom only; every pair moves with both its orbitals.
    for (int j = 1; j <= norb; ++j)
      for (int c = 1; c <= 2; ++c) zpseu(c, ni, newpos[j]) = cs::zpseus(c, i, j);
  }
  const int ispin = cs::iofspin;
  for (const run& r : runs) {
    const int nt = cs::tblms(1, r.last), na = natih(1, r.last);
    const int l = ldaU::hubbard_l[nt - 1], nm = 2 * l + 1;
    const double u = ldaU::hubbard_u[nt - 1];
    const auto& ns = scf_state::rho.ns;
    if (!ns.allocated() || ns.extent(1) < nm || ns.extent(3) < ispin || ns.extent(4) < na)
      errore("plus_u_setup", "the occupations of the +U atoms are missing", na);
    // On the diagonal f is +1 for occupation 0, 0 for 0.5 and -1 for 1, so 0.5 * u * f goes from
    // +u/2 down to -u/2.
    auto f = [&](int m1, int m2) { return (m1 == m2 ? 1.0 : 0.0) - 2.0 * ns(m1, m2, ispin, na); };
    const std::vector<double>& pw = p[nt];
    for (int i = r.first; i <= r.last; ++i) {
      if (cs::tblms(3, i) != l) continue;
      for (int j = r.first; j <= r.last; ++j) {
        if (cs::tblms(3, j) != l) continue;
        // Added to the copied coefficient instead of replacing it, because the projectors' own
        // term stays in force.
        zpseu(1, newpos[i], newpos[j]) += 0.5 * u * pw[cs::tblms(2, i) - 1] *
                                          pw[cs::tblms(2, j) - 1] *
                                          f(cs::tblms(4, i), cs::tblms(4, j));
      }
    }
    const int base = newpos[r.last];
    for (int m = 1; m <= nm; ++m) {
      const int o = base + m;
      for (int c = 1; c <= 3; ++c) taunew(c, o) = cs::taunews(c, r.last);
      taunew(4, o) = rcut[nt];
      tblm(1, o) = nt;
      // One past the last projector of the species; this must match the column number_of_proj + 1
      // that is filled in betars below.
      tblm(2, o) = cs::tblms(2, r.last) + 1;
      tblm(3, o) = l;
      tblm(4, o) = m;
      // A slab counts as soon as the sphere touches it: centre 0.5 and radius 0.2 on slabs of
      // width 0.25 span 0.3..0.7 and mark slabs 2 and 3.
      for (int k = 1; k <= nrz; ++k)
        if (taunew(3, o) - taunew(4, o) <= cs::zs(k + 1) &&
            cs::zs(k) <= taunew(3, o) + taunew(4, o))
          cros(o, k) = 1;
      for (int i = r.first; i <= r.last; ++i) {
        if (cs::tblms(3, i) != l) continue;
        // The coupling of an old orbital to a new one carries one projector weight and is stored
        // at both places of the pair.
        const double v = 0.5 * u * pw[cs::tblms(2, i) - 1] * f(cs::tblms(4, i), m);
        zpseu(1, newpos[i], o) = v;
        zpseu(1, o, newpos[i]) = v;
      }
      // Equal to 0.5 * u * f(m, m2) with no projector weight: u = 0.4 and a diagonal occupation of
      // 0.75 give -0.3 + 0.2 = -0.1.
      for (int m2 = 1; m2 <= nm; ++m2)
        zpseu(1, o, base + m2) = -u * ns(m, m2, ispin, na) + (m == m2 ? 0.5 * u : 0.0);
    }
  }

  // The new orbitals' projector: the Hubbard wavefunction of the species.
  for (int nt = 1; nt <= ntyp; ++nt) {
    if (!hubbard_species(nt)) continue;
    const int mesh = cond_radial::mesh_of(nt), nbeta = uspp_param::upf(nt).number_of_proj;
    for (int ir = 1; ir <= mesh; ++ir)
      cs::betars(ir, nbeta + 1, nt) = uspp_param::upf(nt).chi(ir, wfc[nt]);
  }

  // The loops above still read the old arrays, so they are replaced only now. The new orbitals lie
  // inside the region by the boundary test, so noinss grows by the same number as norbs; norbf is
  // raised only if this region now exceeds it.
  cs::taunews = std::move(taunew);
  cs::tblms = std::move(tblm);
  cs::cross = std::move(cros);
  cs::zpseus = std::move(zpseu);
  cs::norbs = nnew;
  cs::noinss += added;
  cs::norbf = std::max(cs::norbf, nnew);
}

}  // namespace

void plus_u_setup(const farray<int, 2>& natih, int region) {
  if (!ldaU::lda_plus_u) return;
  if (ldaU::lda_plus_u_kind == 1) errore("plus_u_setup", "Full LDA+U not yet implemented", 1);
  report_parameters();
  const std::string projection(trim_trailing(ldaU::u_projection));
  // With the pseudized projection the Hubbard term lies in the nonlocal coefficients already.
  if (projection == "pseudo") return;
  if (projection != "atomic")
    errore("plus_u_setup", "+U works only for U_projection='pseudo' or 'atomic' ", 1);
  // The pseudo projection has returned by now, so the noncollinear and region limits apply to the
  // atomic projection alone.
  if (noncollin_module::noncolin)
    errore("plus_u_setup", "+U for noncollinear case not yet implemented", 1);
  if (region != 2) errore("plus_u_setup", "+U atoms are allowed only in scatt. region", 1);
  add_atomic_orbitals(natih);
}

}  // namespace sorvane::cond_plus_u
