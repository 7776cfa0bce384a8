/*
 * Builds the list of nonlocal orbitals that touch one region, together with their slab crossings,
 * coupling coefficients and radial tables. Each projector sphere is classified against the
 * region's two ends, including its images one period away, and each of its m components becomes
 * one or two records. The records are ordered as left-crossing, inside, right-crossing, and every
 * later table uses that numbering. The results go to the cond_state arrays chosen by region, and
 * the atom and projector indices are handed to plus_u_setup. Region 1 has to come first, since it
 * resets the common maximum norbf.
 */
#include "transport/init_orbitals.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "transport/cond_state.hpp"
#include "transport/plus_u_setup.hpp"
#include "transport/radial_tables.hpp"

namespace sorvane::cond_orbitals {

using cplx = std::complex<double>;

// Codes 1 and 4 are spheres crossing the left or right end themselves, 6 and 3 those whose image
// one period down or up does so, 2 and 5 those doing both; -1 touches neither end. With the region
// 0 to 5 and L = 5, a sphere from -0.7 to 1.3 gives 2, as its image from 4.3 to 6.3 crosses the
// right end.
int position_code(double zmin, double zmax, double zlo, double zhi, double L) {
  // The interval is half open to match the inside test: a sphere whose top just reaches zhi is
  // inside, one whose bottom lies exactly on zlo crosses it.
  auto crosses = [](double lo, double hi, double plane) { return lo <= plane && plane < hi; };
  if (zlo < zmin && zmax <= zhi) return 0;
  if (zmin <= zlo && zmax > zhi) return covers_region;
  if (crosses(zmin, zmax, zlo)) return crosses(L + zmin, L + zmax, zhi) ? 2 : 1;
  if (crosses(L + zmin, L + zmax, zhi)) return 3;
  if (crosses(zmin, zmax, zhi)) return crosses(zmin - L, zmax - L, zlo) ? 5 : 4;
  if (crosses(zmin - L, zmax - L, zlo)) return 6;
  return -1;
}

void exchange(int* a1, int* t1, double* p1, int* a2, int* t2, double* p2) {
  std::swap_ranges(a1, a1 + 2, a2);
  std::swap_ranges(t1, t1 + 4, t2);
  std::swap_ranges(p1, p1 + 4, p2);
}

// Finds the first boundary above |zz|, so the sign of zz is ignored. For boundaries 0, 0.5, 1.0,
// the value 0.6 gives 3, and so does 0.5 because of the tolerance; 1.2 lies beyond the last
// boundary and gives nrz + 2 = 4.
int indexr(double zz, int nrz, fview<const double, 1> z) {
  for (int k = 1; k <= nrz + 1; ++k)
    if (z(k) > std::abs(zz) + 1.0e-10) return k;
  return nrz + 2;
}

namespace {

// One m component of one projector on one periodic copy of an atom. The array sizes must match the
// counts that exchange swaps.
struct orbital {
  int natih[2] = {0, 0};       // atom, ih
  int tblm[4] = {0, 0, 0, 0};  // species, projector, l, m
  // In taunew the first three entries are the centre and the fourth is the sphere radius, all in
  // alat.
  double taunew[4] = {0, 0, 0, 0};
  int shift = 0;  // periodic image: -1, 0 or +1 periods along z
};

template <class A, class... E>
void region_array(A& a, const char* name, E... extents) {
  if (a.allocated()) errore("init_orbitals", std::string(name) + " is already allocated", 1);
  a.allocate(extents...);
}

}  // namespace

void init_orbitals(double L, double zlo, double zhi, fview<const double, 1> z, int nrz,
                   const farray<double, 2>& rsph, int region) {
  namespace cs = cond_state;
  namespace ib = ions_base;
  const int nat = ib::nat, ntyp = ib::nsp;
  const bool noncolin = noncollin_module::noncolin, lspinorb = noncollin_module::lspinorb;
  const int nspin = spin_layout::nspin;

  // 1. Position codes of every (atom, projector) and the group counts.
  int nbmax = 1;
  for (int nt = 1; nt <= ntyp; ++nt) nbmax = std::max(nbmax, uspp_param::upf(nt).number_of_proj);
  farray<int, 2> orbcode(std::max(nat, 1), nbmax);
  // The code -1 keeps a projector out of all three groups.
  orbcode.fill(-1);
  int n_left = 0, n_ins = 0, n_right = 0;
  for (int na = 1; na <= nat; ++na) {
    const int nt = ib::ityp(na);
    const auto& upf = uspp_param::upf(nt);
    for (int b = 1; b <= upf.number_of_proj; ++b) {
      const int l = upf.lll(b);
      const double c = ib::tau(3, na), r = rsph(b, nt);
      const int code = position_code(c - r, c + r, zlo, zhi, L);
      // A sphere that sticks out at both ends of the region fits none of the three groups, so the
      // run stops.
      if (code == covers_region) errore("init_orbitals", "Too big atomic spheres", 1);
      orbcode(na, b) = code;
      const int n = 2 * l + 1;
      if (code == 0) n_ins += n;
      // Codes 2 and 5 are counted on both sides because they produce two records, one per copy.
      // These conditions must agree with the switch that fills the lists, since norb is computed
      // from the counts.
      if (code == 1 || code == 2 || code == 5 || code == 6) n_left += n;
      if (code == 2 || code == 3 || code == 4 || code == 5) n_right += n;
    }
  }
  // A lead's orbitals crossing its left end are the periodic images of those crossing its right
  // end: the two groups must match one to one.
  if (region != 2 && n_left != n_right)
    errore("init_orbitals",
           "the orbitals crossing the left and the right end of the lead differ in number", 1);
  const int norb = n_left + n_ins + n_right;

  // 3. The orbital list, group by group in scan order.
  std::vector<orbital> left, inside, right;
  for (int na = 1; na <= nat; ++na) {
    const int nt = ib::ityp(na);
    const auto& upf = uspp_param::upf(nt);
    int ih = 0;
    for (int b = 1; b <= upf.number_of_proj; ++b) {
      const int l = upf.lll(b), code = orbcode(na, b);
      for (int m = 1; m <= 2 * l + 1; ++m) {
        // Counts every component of the atom, also those that are dropped, so that ih stays the
        // index used by deeq and qq.
        ++ih;
        auto make = [&](int shift) {
          orbital o;
          o.natih[0] = na;
          o.natih[1] = ih;
          o.tblm[0] = nt;
          o.tblm[1] = b;
          o.tblm[2] = l;
          o.tblm[3] = m;
          o.taunew[0] = ib::tau(1, na);
          o.taunew[1] = ib::tau(2, na);
          // The centre moves with the image: an atom at 0.3 with L = 5 is recorded at 5.3 for
          // shift 1.
          o.taunew[2] = ib::tau(3, na) + shift * L;
          o.taunew[3] = rsph(b, nt);
          o.shift = shift;
          return o;
        };
        switch (code) {
          case 0:
            inside.push_back(make(0));
            break;
          case 1:
            left.push_back(make(0));
            break;
          case 2:
            left.push_back(make(0));
            right.push_back(make(1));
            break;
          case 3:
            right.push_back(make(1));
            break;
          case 4:
            right.push_back(make(0));
            break;
          case 5:
            right.push_back(make(0));
            left.push_back(make(-1));
            break;
          case 6:
            left.push_back(make(-1));
            break;
          default:
            break;
        }
      }
    }
  }
  // 4. Each group by ascending centre z, stably within 1e-8: orbitals of one atom stay together.
  // Record j moves to position i and i..j-1 move up one place, by swaps of k and j.
  auto order = [](std::vector<orbital>& g) {
    // Centres 3, 4, 1 become 1, 4, 3 after the first swap and 1, 3, 4 after the second. Sorting
    // stays within a group, so the left-crossing records remain first in the full list and the
    // right-crossing ones last.
    const int n = static_cast<int>(g.size());
    for (int i = 0; i + 1 < n; ++i)
      for (int j = i + 1; j < n; ++j)
        if (g[j].taunew[2] < g[i].taunew[2] - 1.0e-8)
          for (int k = i; k < j; ++k) {
            exchange(g[k].natih, g[k].tblm, g[k].taunew, g[j].natih, g[j].tblm, g[j].taunew);
            std::swap(g[k].shift, g[j].shift);
          }
  };
  order(left);
  order(inside);
  order(right);
  std::vector<orbital> orbs;
  orbs.insert(orbs.end(), left.begin(), left.end());
  orbs.insert(orbs.end(), inside.begin(), inside.end());
  orbs.insert(orbs.end(), right.begin(), right.end());
  // 5. Centres in the region's own z.
  for (auto& o : orbs) o.taunew[2] -= zlo;

  // 6-7. Crossing table and coefficients.
  farray<int, 2> cros(std::max(norb, 1), std::max(nrz, 1));
  cros.fill(0);
  for (int i = 1; i <= norb; ++i) {
    const auto& o = orbs[i - 1];
    // Slab k runs from z(k) to z(k + 1). The test needs both in the region's own z, hence the
    // shift by zlo before it, and a sphere that only touches a slab counts as crossing it.
    for (int k = 1; k <= nrz; ++k)
      if (o.taunew[2] - o.taunew[3] <= z(k + 1) && z(k) <= o.taunew[2] + o.taunew[3])
        cros(i, k) = 1;
  }
  farray<double, 3> zpseu;
  farray<cplx, 4> zpseu_nc;
  if (noncolin) {
    zpseu_nc.allocate(2, std::max(norb, 1), std::max(norb, 1), nspin);
    zpseu_nc.fill(cplx{});
  } else {
    zpseu.allocate(2, std::max(norb, 1), std::max(norb, 1));
    zpseu.fill(0.0);
  }
  // Two orbitals are coupled when they belong to the same copy of one atom (same atom, same
  // periodic image), whichever groups they fell in.
  for (int i = 1; i <= norb; ++i)
    for (int j = 1; j <= norb; ++j) {
      const auto& oi = orbs[i - 1];
      const auto& oj = orbs[j - 1];
      // Comparing the shift keeps the two copies of one atom, at opposite ends of a lead,
      // uncoupled.
      if (oi.natih[0] != oj.natih[0] || oi.shift != oj.shift) continue;
      const int na = oi.natih[0], nt = oi.tblm[0], ih = oi.natih[1], jh = oj.natih[1];
      // The first coefficient comes from deeq, the second from qq. For other species the second
      // keeps its initial zero.
      const bool augmented = uspp_param::upf(nt).is_ultrasoft || lspinorb;
      if (augmented) {
        if (!noncolin) {
          zpseu(1, i, j) = uspp::deeq(ih, jh, na, cs::iofspin);
          zpseu(2, i, j) = uspp::qq(ih, jh, nt);
        } else {
          for (int is = 1; is <= nspin; ++is) {
            zpseu_nc(1, i, j, is) = uspp::deeq_nc(ih, jh, na, is);
            // Without spin-orbit coupling the same qq value is stored for each spin component.
            zpseu_nc(2, i, j, is) =
                lspinorb ? uspp::qq_so(ih, jh, is, nt) : cplx(uspp::qq(ih, jh, nt));
          }
        }
      } else if (!noncolin) {
        zpseu(1, i, j) = uspp::deeq(ih, jh, na, cs::iofspin);
      } else {
        // Only the spin components 1 and 4 are set here and 2 and 3 stay zero, so nspin must be 4
        // in a noncollinear run.
        zpseu_nc(1, i, j, 1) = uspp::deeq(ih, jh, na, 1);
        zpseu_nc(1, i, j, 4) = uspp::deeq(ih, jh, na, 4);
      }
    }

  // 8. The region's arrays.
  const int nocros = n_left;  // equal to n_right for a lead
  auto store = [&](farray<double, 2>& taunew, farray<int, 2>& tblm, farray<int, 2>& crs,
                   farray<double, 3>& zp, farray<cplx, 4>& zp_nc, const char* suffix) {
    // A region without orbitals leaves its arrays unallocated; its counts in cond_state are then
    // zero and must be tested before the arrays are used.
    if (norb == 0) return;
    const std::string s(suffix);
    region_array(taunew, ("taunew" + s).c_str(), 4, norb);
    region_array(tblm, ("tblm" + s).c_str(), 4, norb);
    region_array(crs, ("cros" + (s == "s" ? std::string("s") : s)).c_str(), norb, nrz);
    for (int i = 1; i <= norb; ++i) {
      for (int c = 1; c <= 4; ++c) {
        taunew(c, i) = orbs[i - 1].taunew[c - 1];
        tblm(c, i) = orbs[i - 1].tblm[c - 1];
      }
      for (int k = 1; k <= nrz; ++k) crs(i, k) = cros(i, k);
    }
    if (noncolin) {
      region_array(zp_nc, ("zpseu" + s + "_nc").c_str(), 2, norb, norb, nspin);
      for (int is = 1; is <= nspin; ++is)
        for (int j = 1; j <= norb; ++j)
          for (int i = 1; i <= norb; ++i)
            for (int c = 1; c <= 2; ++c) zp_nc(c, i, j, is) = zpseu_nc(c, i, j, is);
    } else {
      region_array(zp, ("zpseu" + s).c_str(), 2, norb, norb);
      for (int j = 1; j <= norb; ++j)
        for (int i = 1; i <= norb; ++i)
          for (int c = 1; c <= 2; ++c) zp(c, i, j) = zpseu(c, i, j);
    }
  };
  farray<double, 2>* rt = nullptr;
  farray<double, 2>* rabt = nullptr;
  farray<double, 3>* betat = nullptr;
  if (region == 1) {
    cs::norbl = norb;
    cs::nocrosl = nocros;
    cs::noinsl = n_ins;
    // With ikind 1 the right lead takes over the left lead's orbital counts; the arrays themselves
    // are stored only in the left set.
    if (cs::ikind == 1) {
      cs::norbr = norb;
      cs::nocrosr = nocros;
      cs::noinsr = n_ins;
    }
    store(cs::taunewl, cs::tblml, cs::crosl, cs::zpseul, cs::zpseul_nc, "l");
    rt = &cs::rl, rabt = &cs::rabl, betat = &cs::betarl;
  } else if (region == 2) {
    cs::norbs = norb;
    cs::noinss = n_ins;
    store(cs::taunews, cs::tblms, cs::cross, cs::zpseus, cs::zpseus_nc, "s");
    rt = &cs::rs, rabt = &cs::rabs, betat = &cs::betars;
  } else {
    cs::norbr = norb;
    cs::nocrosr = nocros;
    cs::noinsr = n_ins;
    store(cs::taunewr, cs::tblmr, cs::crosr, cs::zpseur, cs::zpseur_nc, "r");
    rt = &cs::rr, rabt = &cs::rabr, betat = &cs::betarr;
  }

  // 9. Radial tables of every species, within their fixed extents.
  if (ntyp > cs::npsx) errore("init_orbitals", "too many species for the radial tables", ntyp);
  // The tables have fixed extents, so clearing them first leaves zeros beyond each species' mesh
  // and projector count.
  rt->fill(0.0);
  rabt->fill(0.0);
  betat->fill(0.0);
  for (int nt = 1; nt <= ntyp; ++nt) {
    const int mesh = cond_radial::mesh_of(nt);
    const int nbeta = uspp_param::upf(nt).number_of_proj;
    if (mesh > cs::ndmx) errore("init_orbitals", "too many radial mesh points", mesh);
    if (nbeta > cs::nbrx) errore("init_orbitals", "too many projectors in a species", nbeta);
    for (int ir = 1; ir <= mesh; ++ir) {
      (*rt)(ir, nt) = cond_radial::r_of(nt, ir);
      (*rabt)(ir, nt) = cond_radial::rab_of(nt, ir);
      for (int b = 1; b <= nbeta; ++b) (*betat)(ir, b, nt) = cond_radial::beta_of(nt, b, ir);
    }
  }

  // 10-11.
  cs::norbf = region == 1 ? norb : std::max(cs::norbf, norb);
  // Column i belongs to orbital i of the sorted list, the same numbering as in the stored region
  // arrays.
  farray<int, 2> natih(2, std::max(norb, 1));
  for (int i = 1; i <= norb; ++i) {
    natih(1, i) = orbs[i - 1].natih[0];
    natih(2, i) = orbs[i - 1].natih[1];
  }
  cond_plus_u::plus_u_setup(natih, region);
}

}  // namespace sorvane::cond_orbitals
