#include "transport/scat_states.hpp"

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_scalar.hpp"
#include "numeric/splinelib.hpp"
#include "phonon/bare/us_spin_orbit.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/xsf.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "transport/cond_state.hpp"
#include "transport/realus_scatt.hpp"

namespace sorvane::cond_scat_states {

namespace cs = cond_state;

namespace {

constexpr double bohr_angstrom = 0.5291772108;
// 2 pi times the Rydberg in eV: the energy step (eV) of a state in units of 2 pi hbar / Ry.
constexpr double energy_unit = 85.48708363011083;

// The weight of a state of energy ie in the running charge: wkpt times the energy step. The step
// of an explicit list is its local spacing (half the distance between the neighbours, one-sided
// at the ends), which equals denergy for a regular list.
double energy_weight(int ik, int ie) {
  if (cs::nenergy <= 1) return cs::wkpt(ik);
  double step = std::abs(cs::denergy);
  if (step <= 1.0e-8) {
    const int lo = std::max(ie - 1, 1), hi = std::min(ie + 1, cs::nenergy);
    step = std::abs(cs::earr(hi) - cs::earr(lo)) / (hi - lo);
  }
  return cs::wkpt(ik) * step / energy_unit;
}

std::string index_text(int n) {
  if (n > 999) errore("write_states", "an index above 999 has no room in the file name", n);
  return std::to_string(n);
}

// The orbital projections of a state: p(i) = <beta_i|psi> for every orbital unknown i of the
// region. Inner unknowns from the region's integrals; those of the orbitals crossing an end from
// the lead states the state is made of (Bloch states: the lead state itself; scattering states:
// the reflected and transmitted lead states and the incoming wave).
std::vector<cplx> orbital_projections(int ich, int norb, int nocros, const farray<cplx, 2>& psi,
                                      const farray<cplx, 2>& coef, bool right) {
  const int npol = noncollin_module::npol, n2d = cs::n2d;
  const int no = npol * norb, nc = npol * nocros, dim = 2 * n2d + no, ntot = n2d + nc;
  std::vector<cplx> p(static_cast<std::size_t>(std::max(no, 1)), cplx(0.0));
  if (cs::norbf > 0)
    for (int i = nc + 1; i <= no - nc; ++i) {
      cplx s = 0.0;
      for (int m = 1; m <= 2 * n2d; ++m) s += cs::intw1(i, m) * psi(m, ich);
      for (int c = 1; c <= no; ++c) s += cs::intw2(i, c) * psi(2 * n2d + c, ich);
      p[i - 1] = s;
    }
  if (nc == 0) return p;
  if (cs::ikind == 0) {
    const int n = right ? ich : ntot + ich;
    for (int i = 1; i <= nc; ++i) {
      p[i - 1] = cs::korbl(i, n);
      p[no - nc + i - 1] = cs::korbr(i, n);
    }
    return p;
  }
  const int nchan = static_cast<int>(coef.extent(1));
  for (int i = 1; i <= nc; ++i) {
    cplx l = 0.0, r = 0.0;
    for (int j = 1; j <= ntot; ++j) {
      r += cs::korbr(i, j) * psi(dim + ntot + j, ich);
      l += cs::korbl(i, ntot + j) * psi(dim + j, ich);
    }
    for (int m = 1; m <= nchan; ++m) {
      if (right)
        l += cs::korbl(i, m) * coef(m, ich);
      else
        r += cs::korbr(i, ntot + m) * coef(m, ich);
    }
    p[i - 1] += l;
    p[no - nc + i - 1] += r;
  }
  return p;
}

// For every atom with augmentation charges and each of its projector components ih, the orbital
// of the region that carries it (same centre, species, projector and m; 0 when its sphere does
// not reach the region) and the orbital of its image across the other end (0 when the orbital
// crosses neither end).
struct augmented_atoms {
  farray<int, 2> own, image;  // (nh_max, nat)
};

augmented_atoms match_orbitals(int norb, int nocros, const farray<double, 2>& taunew,
                               const farray<int, 2>& tblm) {
  namespace ib = ions_base;
  augmented_atoms a;
  a.own.allocate(std::max(uspp_param::nh_max, 1), std::max(ib::nat, 1));
  a.image.allocate(std::max(uspp_param::nh_max, 1), std::max(ib::nat, 1));
  a.own.fill(0);
  a.image.fill(0);
  const int period = norb - nocros;
  for (int na = 1; na <= ib::nat; ++na) {
    const int nt = ib::ityp(na);
    const auto& upf = uspp_param::upf(nt);
    if (!upf.is_ultrasoft) continue;
    bool any = false;
    int ih = 0;
    for (int b = 1; b <= upf.number_of_proj; ++b)
      for (int m = 1; m <= 2 * upf.lll(b) + 1; ++m) {
        ++ih;
        for (int i = 1; i <= norb; ++i) {
          double d2 = 0.0;
          for (int c = 1; c <= 3; ++c) d2 += std::pow(taunew(c, i) - ib::tau(c, na), 2);
          if (d2 < 1.0e-6 && tblm(1, i) == nt && tblm(2, i) == b && tblm(4, i) == m) {
            a.own(ih, na) = i;
            if (i <= nocros) a.image(ih, na) = i + period;
            if (i > norb - nocros) a.image(ih, na) = i - period;
            any = true;
            break;
          }
        }
      }
    if (!any)
      errore("scat_states_comp", "an atom with augmentation charges has no orbital in the region",
             na);
  }
  return a;
}

// The occupation sums of one state for every augmented atom, packed pairs ih <= jh (ih outer),
// from the orbitals in slot (own or image) of the atom's projectors: with f = 1 on the diagonal
// and 2 off it (Q_ij = Q_ji), f Re(conj(p_ih) p_jh) collinear; noncollinear, the charge and the
// magnetization f Re(conj(p_ih) sigma p_jh) of the spinor projections, as many components as b
// holds. For a species with spin-orbit data the spinor sums conj(p_ih,s) p_jh,t (work space
// nc) go through its spin-orbit coefficients (transform_becsum_so).
void occupation_sums(const std::vector<cplx>& p, const farray<int, 2>& slot, farray<double, 3>& b,
                     farray<cplx, 4>& nc) {
  b.fill(0.0);
  const int npol = noncollin_module::npol, ncomp = static_cast<int>(b.extent(3));
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    const int nh = uspp_param::nh(nt);
    auto value = [&](int ih, int s) {
      return slot(ih, na) > 0 ? p[npol * (slot(ih, na) - 1) + s - 1] : cplx(0.0);
    };
    if (noncollin_module::lspinorb && uspp_param::upf(nt).has_so) {
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh)
          for (int s = 1; s <= 2; ++s)
            for (int t = 1; t <= 2; ++t)
              nc(uspp::ijtoh(ih, jh, nt), na, s, t) = std::conj(value(ih, s)) * value(jh, t);
      transform_becsum_so(nc.view(), b.view(), na);
      continue;
    }
    int ij = 0;
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        ++ij;
        const double f = ih == jh ? 1.0 : 2.0;
        if (npol == 1) {
          b(ij, na, 1) = f * (std::conj(value(ih, 1)) * value(jh, 1)).real();
          continue;
        }
        const cplx ai = value(ih, 1), bi = value(ih, 2), aj = value(jh, 1), bj = value(jh, 2);
        const double m[4] = {(std::conj(ai) * aj + std::conj(bi) * bj).real(),
                             (std::conj(ai) * bj + std::conj(bi) * aj).real(),
                             (std::conj(ai) * bj).imag() - (std::conj(bi) * aj).imag(),
                             (std::conj(ai) * aj - std::conj(bi) * bj).real()};
        for (int c = 1; c <= ncomp; ++c) b(ij, na, c) = f * m[c - 1];
      }
  }
}

// The densities of the nchan states on the dense grid (x fastest, then y, then z): component 1
// the density, with noncolin 2..4 the magnetization. The slabs of the region are the z planes
// of its cell, spread over the processes in contiguous blocks. taunew, tblm: the region's orbital
// table; right: states moving (or coming in) left to right; periodic: Bloch states.
void scat_states_comp(int nchan, int nrz, int norb, int nocros, const farray<double, 2>& taunew,
                      const farray<int, 2>& tblm, const farray<cplx, 2>& psi,
                      const farray<cplx, 2>& coef, farray<double, 3>& funz, bool normalize,
                      bool right, bool periodic) {
  const cs::grid3 grid = cs::plot_grid();
  const int nr1 = grid.nr1, nr2 = grid.nr2, nr3 = grid.nr3, nxy = nr1 * nr2;
  const int n2d = cs::n2d, ngper = cs::ngper, npol = noncollin_module::npol;
  const int ns = noncollin_module::noncolin ? 4 : 1;
  const int dim = static_cast<int>(psi.extent(1));
  int first = 0, last = 0;
  divide(mp_pools::pool_comm, nrz, first, last);
  const int nrzp = last - first + 1;
  const int ncols = std::min<int>(dim, static_cast<int>(cs::funz0.extent(2)));

  std::vector<double> xdata(nrz + 1), ydata(nrz + 1), y2d(nrz + 1);
  for (int i = 1; i <= nrz + 1; ++i) xdata[i - 1] = static_cast<double>(i - 1) / nrz;
  farray<double, 3> column(nxy, nrz, ns);  // the slab values of every (x, y) column
  std::vector<cplx> plane(static_cast<std::size_t>(nxy) * npol);
  // The augmentation charge, on the dense grid of the loaded ground state.
  const bool augmentation = uspp::okvan;
  augmented_atoms atoms;
  // Components with augmentation: the charge, and with a noncollinear magnetization its three.
  const int naug = noncollin_module::noncolin && noncollin_module::domag ? 4 : 1;
  farray<double, 3> b0, bimage;
  farray<cplx, 4> nc;  // spinor sums of the spin-orbit species
  farray<double, 2> aug;
  if (augmentation) {
    atoms = match_orbitals(norb, nocros, taunew, tblm);
    realus_scatt::realus_scatt_0();
    const int npair = uspp_param::nh_max * (uspp_param::nh_max + 1) / 2;
    b0.allocate(std::max(npair, 1), std::max(ions_base::nat, 1), naug);
    bimage.allocate(std::max(npair, 1), std::max(ions_base::nat, 1), naug);
    if (noncollin_module::lspinorb) {
      nc.allocate(std::max(npair, 1), std::max(ions_base::nat, 1), 2, 2);
      nc.fill(cplx(0.0));
    }
    aug.allocate(static_cast<std::size_t>(nxy) * nr3, naug);
  }
  for (int ich = 1; ich <= nchan; ++ich) {
    column.fill(0.0);
    for (int j = 1; j <= nrzp; ++j) {
      // Local-basis amplitudes of the state at the slab's left boundary, then plane waves.
      std::vector<cplx> loc(n2d);
      for (int k = 1; k <= n2d; ++k) {
        cplx s = 0.0;
        for (int c = 1; c <= ncols; ++c) s += cs::funz0(k, c, j) * psi(c, ich);
        loc[k - 1] = s;
      }
      std::fill(plane.begin(), plane.end(), cplx(0.0));
      for (int s = 1; s <= npol; ++s) {
        std::span<cplx> p(plane.data() + static_cast<std::size_t>(s - 1) * nxy, nxy);
        for (int g = 1; g <= ngper; ++g) {
          cplx c = 0.0;
          for (int k = 1; k <= n2d; ++k) c += cs::newbg(g + (s - 1) * ngper, k) * loc[k - 1];
          p[cs::nl_2d(g) - 1] += c;
        }
        fft_scalar::cft_2xy(p, 1, nr1, nr2, nr1, nr2, 1);
      }
      const int slab = first + j - 1;
      for (int r = 0; r < nxy; ++r) {
        const cplx a = plane[r], b = npol == 2 ? plane[nxy + r] : cplx(0.0);
        column(r + 1, slab, 1) = std::norm(a) + std::norm(b);
        if (ns == 4) {
          const cplx ab = std::conj(a) * b;
          column(r + 1, slab, 2) = 2.0 * ab.real();
          column(r + 1, slab, 3) = 2.0 * ab.imag();
          column(r + 1, slab, 4) = std::norm(a) - std::norm(b);
        }
      }
    }
    mp::mp_sum(column, mp_pools::pool_comm);
    if (augmentation) {
      const std::vector<cplx> p = orbital_projections(ich, norb, nocros, psi, coef, right);
      occupation_sums(p, atoms.own, b0, nc);
      occupation_sums(p, atoms.image, bimage, nc);
      aug.fill(0.0);
      realus_scatt::realus_scatt_1(b0, bimage, aug);
    }
    // Each column splined through its slab values onto the dense z planes.
    for (int s = 1; s <= ns; ++s)
      for (int r = 1; r <= nxy; ++r) {
        for (int i = 1; i <= nrz; ++i) ydata[i - 1] = column(r, i, s);
        ydata[nrz] = periodic ? ydata[0] : 2.0 * ydata[nrz - 1] - ydata[nrz - 2];
        splinelib::spline(xdata, ydata, 0.0, 0.0, y2d);
        for (int k = 1; k <= nr3; ++k)
          funz(s, ich, r + (k - 1) * nxy) =
              splinelib::splint(xdata, ydata, y2d, static_cast<double>(k - 1) / nr3);
      }
    if (augmentation)
      for (int c = 1; c <= naug; ++c)
        for (int r = 1; r <= nxy * nr3; ++r) funz(c, ich, r) += aug(r, c);
    if (normalize) {
      double q = 0.0;
      for (int r = 1; r <= nxy * nr3; ++r) q += funz(1, ich, r);
      q *= cs::plot_volume() / (static_cast<double>(nxy) * nr3);
      if (!(q > 0.0))
        errore("scat_states_comp", "a state without charge cannot be normalized", ich);
      for (int r = 1; r <= nxy * nr3; ++r)
        for (int s = 1; s <= ns; ++s) funz(s, ich, r) /= q;
    }
  }
  if (augmentation) realus_scatt::realus_scatt_free();
}

}  // namespace

void scat_states_plot(int ik, int ie, int norb, int nocros, int nchan, const farray<cplx, 2>& psi,
                      const farray<cplx, 2>& coef, bool right) {
  const bool bloch = cs::ikind == 0;
  // Regions read from their files come without a ground state: no dense grid and cell to plot
  // on, nor the augmentation functions their states' charge needs.
  if (cs::lread_cond) {
    const farray<double, 3>& zp = bloch ? cs::zpseul : cs::zpseus;
    bool q = false;
    for (std::size_t i = 0; zp.allocated() && i < zp.size(); i += 2)
      q = q || zp.data()[i + 1] != 0.0;
    errore("scat_states_plot",
           q ? "scat_states_plot: states of regions with augmentation charges read from their "
               "files are not plotted: a region file holds no ground state, hence no "
               "augmentation functions; give the region by its prefix"
             : "scat_states_plot: states of regions read from their files are not plotted: a "
               "region file holds no ground state, hence no dense grid; give the region by its "
               "prefix",
           1);
  }
  const cs::grid3 grid = cs::plot_grid();
  const int nr1 = grid.nr1, nr2 = grid.nr2, nr3 = grid.nr3, nxy = nr1 * nr2;
  const bool noncolin = noncollin_module::noncolin;
  const int ns = noncolin ? 4 : 1, nspin = spin_layout::nspin;
  const int nrz = bloch ? cs::nrzl : cs::nrzs;
  farray<double, 3> funz(nspin, nchan, nxy * nr3);
  funz.fill(0.0);
  scat_states_comp(nchan, nrz, norb, nocros, bloch ? cs::taunewl : cs::taunews,
                   bloch ? cs::tblml : cs::tblms, psi, coef, funz, bloch && !cs::lcharge, right,
                   bloch);

  const double a3z = cell_base::at(3, 3), alat = cell_base::alat;
  std::vector<double> z(nr3 + 1);
  z[0] = 0.0;
  for (int k = 1; k <= nr3; ++k) z[k] = z[k - 1] + alat * a3z * bohr_angstrom / nr3;
  edit::writef(6, "(a)", std::string());
  const char* dir = right ? "RIGHT MOVING" : "LEFT MOVING";
  listio::writel(6, std::string(dir) + (bloch ? " Bloch states" : " scatt. states") +
                        " (integrated in XY) as a function of z:");
  auto header = [&] {
    if (!noncolin)
      edit::writef(6, "(2a11,a13)", std::string("--- z, Ang"), std::string("n(z)"));
    else
      edit::writef(6, "(2a11,a13,a12,a16)", std::string("--- z, Ang"), std::string("n(z)"),
                   std::string("m_x(z)"), std::string("m_y(z)"), std::string("m_z(z) ---"));
  };
  header();
  const double w = energy_weight(ik, ie);
  for (int ich = 1; ich <= nchan; ++ich) {
    listio::writel(6, "Channel ", ich);
    for (int k = 1; k <= nr3; ++k) {
      double v[4] = {0, 0, 0, 0};
      for (int s = 1; s <= ns; ++s) {
        double sum = 0.0;
        for (int r = 1; r <= nxy; ++r) sum += funz(s, ich, r + (k - 1) * nxy);
        v[s - 1] = cs::sarea * sum / nxy;
        if (cs::lcharge) cs::rho_scatt(k, s) += w * v[s - 1];
      }
      edit::writef(6, "(5f12.6)", z[k - 1], std::span<const double>(v, ns));
    }
  }
  if (cs::lcharge) {
    edit::writef(6, "(a)", std::string());
    listio::writel(6, noncolin ? "-- Total charge and magnetization --" : "-- Total charge --");
    header();
    double t[4] = {0, 0, 0, 0};
    for (int k = 1; k <= nr3; ++k) {
      double v[4] = {0, 0, 0, 0};
      for (int s = 1; s <= ns; ++s) v[s - 1] = cs::rho_scatt(k, s), t[s - 1] += v[s - 1];
      edit::writef(6, "(5f12.6)", z[k - 1], std::span<const double>(v, ns));
    }
    for (double& x : t) x = x / nr3 * a3z * alat;
    if (!noncolin)
      edit::writef(6, "('Nelec ',f12.6)", t[0]);
    else
      edit::writef(6, "('Nelec and Magn. Moment ',4f12.6)", std::span<const double>(t, 4));
  }
  if (cs::lorb3d && io_roles.image_io) {
    const int blocks = noncolin && noncollin_module::domag ? nspin : 1;
    std::vector<double> grid(static_cast<std::size_t>(nxy) * nr3);
    for (int ich = 1; ich <= nchan; ++ich) {
      const std::string name = std::string(right ? "wfc_lr_k" : "wfc_rl_k") + index_text(ik) + "e" +
                               index_text(ie) + "n" + index_text(ich);
      const int unit = 34;
      file_units::open_spec opening;
      opening.file = name;
      opening.status = "unknown";
      opening.form = "formatted";
      const int ios = file_units::open(unit, opening);
      errore("write_states", "opening file" + name, std::abs(ios));
      std::vector<std::string> atm(ions_base::atm.begin(), ions_base::atm.end());
      xsf_struct(alat, cell_base::at.view(), ions_base::nat, ions_base::tau.view(), atm,
                 std::span<const int>(ions_base::ityp.data(), ions_base::nat), unit);
      for (int s = 1; s <= blocks; ++s) {
        for (int r = 1; r <= nxy * nr3; ++r) grid[r - 1] = funz(s, ich, r);
        xsf_fast_datagrid_3d(grid, nr1, nr2, nr3, nr1, nr2, nr3, cell_base::at.view(), alat, unit);
      }
      file_units::close(unit);
    }
  }
}

}  // namespace sorvane::cond_scat_states
