// The symmetrization of a response quantity of one representation (symdvscf, sym_dmag, sym_def
// and the distributed psymdvscf, psym_dmag) against fields that have the symmetry by
// construction: the change of a lattice of Gaussian atoms (and of their magnetic moments)
// displaced along each pattern with the Bloch phase of q. A random field becomes invariant under
// every operation of the small group (each checked on its own, with the phase exp(iG.r) and the
// rotated point computed directly) and a second pass changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "phonon/driver/phcom.hpp"
#include "phonon/scf/psymdvscf.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"

using namespace phsym;

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// The crystal's operations for atoms with moments m_loc (3, nat) when `magnetic`.
q_setup magnetic_symmetry(const crystal& c, bool magnetic, const farray<double, 2>& m_loc) {
  using namespace symm_base;
  accept_tol = 1.0e-5;
  force_symmorphic = use_all_frac = no_t_rev = nosym_evc = false;
  t_rev.fill(0);
  phsym::set_cell(c.a);
  set_sym_bl();
  q_setup r;
  r.nat = c.nat();
  r.tau = farray<double, 2>(3, r.nat);
  r.ityp = farray<int, 1>(r.nat);
  r.amass = farray<double, 1>(3);
  for (int nt = 1; nt <= 3; ++nt) r.amass(nt) = 28.0855 * nt;
  for (int na = 1; na <= r.nat; ++na) {
    for (int i = 0; i < 3; ++i)
      for (int v = 0; v < 3; ++v) r.tau(i + 1, na) += c.frac[na - 1][v] * c.a[v][i];
    r.ityp(na) = c.types[na - 1];
  }
  find_sym(r.nat, r.tau.view(), r.ityp.view(), c.grid[0], c.grid[1], c.grid[2], magnetic,
           m_loc.view());
  inverse_s();
  s_axis_to_cart();
  r.nsym = nsym;
  return r;
}

// Everything the symmetrization reads, for crystal c at q (Cartesian, 2 pi/a): the operations,
// the small group with its G vectors (set_giq), the patterns and their matrices.
struct response_symmetry {
  q_setup r;
  patterns p{1};
  int nmag = 0;  // with moments along z on every atom: magnetic operations, time reversal flags
  response_symmetry(const crystal& c, vec3 xq, bool magnetic = false) {
    farray<double, 2> m_loc(3, c.nat());
    if (magnetic)
      for (int na = 1; na <= c.nat(); ++na) m_loc(3, na) = 1.0;
    r = magnetic_symmetry(c, magnetic, m_loc);
    r.xq = xq;
    r.lgamma = xq[0] == 0.0 && xq[1] == 0.0 && xq[2] == 0.0;
    set_small_group_of_q(r.xq, 0, r.nat, r.tau.view(), cell_base::at.view(), cell_base::bg.view(),
                         !magnetic, false, r.nsymq, r.inversion_in_q, r.minus_q);
    r.rtau = farray<double, 3>(3, 48, r.nat);
    sgam_ph_new(cell_base::at.view(), cell_base::bg.view(), r.nsym, symm_base::s.view(),
                symm_base::atom_map.view(), r.tau.view(), r.rtau.view(), r.nat);
    small_group_gs(r);
    p = make_patterns(r);
    const matrices m = make_matrices(r, p);
    modes::nirr = p.irrep_count;
    modes::npert = p.npert;
    modes::npertx = m.dim;
    modes::rep_sym = m.d;
    modes::rep_sym_minus_q = m.dmq;
    modes::u = p.u;
    lr_symm_base::nsymq = r.nsymq;
    lr_symm_base::minus_q = r.minus_q;
    qpoint::lgamma = r.lgamma;
    set_giq(r.xq, symm_base::s.view(), r.nsymq, r.nsym, lr_symm_base::isym_minus_q, r.minus_q,
            lr_symm_base::g_shift.view(), lr_symm_base::g_shift_minus_q);
    for (int isym = 1; isym <= r.nsym; ++isym) nmag += symm_base::t_rev(isym);
  }
  int mode_offset(int irr) const {
    int m = 0;
    for (int i = 1; i < irr; ++i) m += p.npert(i);
    return m;
  }
};

// The dense grid of the serial routines: nr^3 points, allocated as (nr + 1) x nr x nr.
void set_grid(const std::array<int, 3>& nr) {
  auto& d = fft_base::dfft_dense;
  d.nr1 = nr[0];
  d.nr2 = nr[1];
  d.nr3 = nr[2];
  d.nr1x = nr[0] + 1;
  d.nr2x = nr[1];
  d.nr3x = nr[2];
}
long grid_size() {
  const auto& d = fft_base::dfft_dense;
  return long(d.nr1x) * d.nr2x * d.nr3x;
}
long index(int i, int j, int k) {
  const auto& d = fft_base::dfft_dense;
  return 1 + i + long(d.nr1x) * (j + long(d.nr2x) * k);
}

// Crystal coordinates of grid point (i, j, k), counted from 0, and its Cartesian position.
vec3 frac_of(int i, int j, int k) {
  const auto& d = fft_base::dfft_dense;
  return {double(i) / d.nr1, double(j) / d.nr2, double(k) / d.nr3};
}
vec3 cart_of(const vec3& x) {
  vec3 r{};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 3; ++v) r[c] += cell_base::at(c + 1, v + 1) * x[v];
  return r;
}

// The response of Gaussian atoms (width w, alat units) displaced along pattern column nu with
// phase exp(i q.R) in cell R, as the lattice-periodic part exp(-i q.r) d rho(r). With moments,
// component 1 + m is the change of the magnetization m_loc(m) f(r - tau): here m_loc is z on
// every atom, so only the z component is non-zero.
cplx atom_response(const response_symmetry& s, int nu, const vec3& x, int component) {
  const double w = 0.08;
  if (component == 2 || component == 3) return 0.0;
  const vec3 r = cart_of(x);
  cplx total = 0.0;
  for (int na = 1; na <= s.r.nat; ++na) {
    // The images of the atom next to the point: the cells around the nearest one.
    vec3 tf{};
    for (int v = 1; v <= 3; ++v)
      for (int c = 1; c <= 3; ++c) tf[v - 1] += cell_base::bg(c, v) * s.r.tau(c, na);
    std::array<double, 3> n0{};
    for (int v = 0; v < 3; ++v) n0[v] = std::round(x[v] - tf[v]);
    for (int l1 = -1; l1 <= 1; ++l1)
      for (int l2 = -1; l2 <= 1; ++l2)
        for (int l3 = -1; l3 <= 1; ++l3) {
          const vec3 R = cart_of({n0[0] + l1, n0[1] + l2, n0[2] + l3});
          vec3 d{};
          double d2 = 0, qr = 0;
          for (int c = 0; c < 3; ++c) {
            d[c] = r[c] - R[c] - s.r.tau(c + 1, na);
            d2 += d[c] * d[c];
            qr += s.r.xq[c] * R[c];
          }
          if (d2 > 0.3) continue;
          const double f = std::exp(-d2 / (w * w));
          cplx du = 0.0;  // - u . grad f
          for (int c = 0; c < 3; ++c)
            du += s.p.u(3 * (na - 1) + c + 1, nu) * (2.0 * d[c] / (w * w)) * f;
          total += du * std::polar(1.0, two_pi * qr);
        }
  }
  double qr = 0;
  for (int c = 0; c < 3; ++c) qr += s.r.xq[c] * r[c];
  return total * std::polar(1.0, -two_pi * qr);
}

// The field of representation irr: components (grid, ncomp, npat).
farray<cplx, 3> atom_field(const response_symmetry& s, int irr, int ncomp) {
  const auto& d = fft_base::dfft_dense;
  const int npat = s.p.npert(irr), m0 = s.mode_offset(irr);
  farray<cplx, 3> v(grid_size(), ncomp, npat);
  for (int ip = 1; ip <= npat; ++ip)
    for (int is = 1; is <= ncomp; ++is)
      for (int k = 0; k < d.nr3; ++k)
        for (int j = 0; j < d.nr2; ++j)
          for (int i = 0; i < d.nr1; ++i)
            v(index(i, j, k), is, ip) = atom_response(s, m0 + ip, frac_of(i, j, k), is);
  return v;
}

farray<cplx, 3> random_field(int ncomp, int npat, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1, 1);
  farray<cplx, 3> v(grid_size(), ncomp, npat);
  for (cplx& x : v) x = {u(gen), u(gen)};
  return v;
}

double max_difference(const farray<cplx, 3>& a, const farray<cplx, 3>& b) {
  double d = 0;
  for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a.data()[k] - b.data()[k]));
  return d;
}
double max_abs(const farray<cplx, 3>& a) {
  double d = 0;
  for (const cplx& x : a) d = std::max(d, std::abs(x));
  return d;
}

// The axial vector v rotated by operation o: det(S) S v in Cartesian axes, reversed when o
// carries time reversal. The rotated point of the grid is S^-1-type (the source point), so the
// vector takes the rotation of the inverse operation.
std::array<cplx, 3> rotate_axial(int o, const std::array<cplx, 3>& v) {
  const int inv = symm_base::inv_op(o);
  const auto& sr = symm_base::s_cart;
  const double det =
      sr(1, 1, inv) * (sr(2, 2, inv) * sr(3, 3, inv) - sr(2, 3, inv) * sr(3, 2, inv)) -
      sr(1, 2, inv) * (sr(2, 1, inv) * sr(3, 3, inv) - sr(2, 3, inv) * sr(3, 1, inv)) +
      sr(1, 3, inv) * (sr(2, 1, inv) * sr(3, 2, inv) - sr(2, 2, inv) * sr(3, 1, inv));
  std::array<cplx, 3> w{};
  for (int m = 1; m <= 3; ++m)
    for (int n = 1; n <= 3; ++n) w[m - 1] += sr(m, n, inv) * v[n - 1];
  const double sign = det * (symm_base::t_rev(o) == 1 ? -1.0 : 1.0);
  for (cplx& x : w) x *= sign;
  return w;
}

// One operation o of the small group applied to the field of representation irr: the value at
// r is sum_j D(j, i, o) V_j(S r - f) exp(i G.r) (the axial rotation for components 2-4 when
// `axial`), with the source point found from the rotation and the fractional translation in
// crystal axes and the phase evaluated at r.
farray<cplx, 3> apply_operation(int o, int irr, const farray<cplx, 3>& v, int first, int last,
                                bool axial) {
  const auto& d = fft_base::dfft_dense;
  const int npat = static_cast<int>(v.extent(3));
  const auto& s = symm_base::s;
  farray<cplx, 3> out = v;
  const int nr[3] = {d.nr1, d.nr2, d.nr3};
  for (int k = 0; k < d.nr3; ++k)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i) {
        const vec3 x = frac_of(i, j, k);
        int src[3];
        for (int m = 1; m <= 3; ++m) {
          double y = -symm_base::frac_tr(m, o);
          for (int n = 1; n <= 3; ++n) y += s(n, m, o) * x[n - 1];
          src[m - 1] = ((int(std::lround(y * nr[m - 1])) % nr[m - 1]) + nr[m - 1]) % nr[m - 1];
        }
        const vec3 r = cart_of(x);
        double gr = 0;
        for (int c = 1; c <= 3; ++c) gr += lr_symm_base::g_shift(c, o) * r[c - 1];
        const cplx phase = std::polar(1.0, two_pi * gr);
        const long from = index(src[0], src[1], src[2]), to = index(i, j, k);
        for (int ip = 1; ip <= npat; ++ip) {
          if (axial) {
            std::array<cplx, 3> a{};
            for (int m = 1; m <= 3; ++m)
              for (int jp = 1; jp <= npat; ++jp)
                a[m - 1] += modes::rep_sym(jp, ip, o, irr) * v(from, 1 + m, jp) * phase;
            const auto w = rotate_axial(o, a);
            for (int m = 1; m <= 3; ++m) out(to, 1 + m, ip) = w[m - 1];
            continue;
          }
          for (int is = first; is <= last; ++is) {
            cplx a = 0.0;
            for (int jp = 1; jp <= npat; ++jp)
              a += modes::rep_sym(jp, ip, o, irr) * v(from, is, jp) * phase;
            out(to, is, ip) = a;
          }
        }
      }
  return out;
}

struct SymmetrizeResponse : testing::Test {
  // The serial routines run on one process only; the distributed test on every layout.
  static bool serial_only() {
    int n = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    return n > 1;
  }
  void SetUp() override {
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    noncollin_module::noncolin = false;
    noncollin_module::domag = false;
    spin_layout::nspin_channels = 1;
  }
  void TearDown() override {
    noncollin_module::noncolin = false;
    noncollin_module::domag = false;
  }
};

}  // namespace

// Scalar components: the displaced Gaussian atoms are returned unchanged; a random field comes
// out invariant under each operation of the small group and a second pass changes nothing
// (silicon at Gamma, X and L, whose small groups have 48, 16 and 12 operations and where an
// operation sends q to -q; wurtzite along the hexagonal axis, with the screw operations and no
// -q operation).
TEST_F(SymmetrizeResponse, ScalarComponents) {
  if (serial_only()) GTEST_SKIP() << "serial routines: one process";
  struct sym_case {
    crystal c;
    vec3 xq;
    int nsymq;
    bool minus_q;
    double tol;  // the representation matrices of the patterns at L and in wurtzite hold to ~1e-8
  };
  std::mt19937 gen(3);
  for (const sym_case& t : std::vector<sym_case>{{silicon(), {0, 0, 0}, 48, true, 1e-12},
                                                 {silicon(), {1, 0, 0}, 16, true, 1e-12},
                                                 {silicon(), {0.5, 0.5, 0.5}, 12, true, 1e-7},
                                                 {wurtzite(), {0, 0, 0.21}, 12, false, 1e-7}}) {
    set_grid(t.c.grid);
    response_symmetry s(t.c, t.xq);
    ASSERT_EQ(s.r.nsymq, t.nsymq) << t.c.name;
    ASSERT_EQ(s.r.minus_q, t.minus_q) << t.c.name;
    for (int irr = 1; irr <= s.p.irrep_count; ++irr) {
      const int npat = s.p.npert(irr);
      const farray<cplx, 3> atoms = atom_field(s, irr, 1);
      ASSERT_GT(max_abs(atoms), 1.0);
      farray<cplx, 3> v = atoms;
      symdvscf(npat, irr, v.view());
      EXPECT_LT(max_difference(v, atoms), std::max(1e-10, t.tol) * max_abs(atoms))
          << t.c.name << " q " << t.xq[0] << " irr " << irr;

      v = random_field(1, npat, gen);
      symdvscf(npat, irr, v.view());
      for (int o = 1; o <= s.r.nsymq; ++o)
        EXPECT_LT(max_difference(apply_operation(o, irr, v, 1, 1, false), v), t.tol)
            << t.c.name << " irr " << irr << " operation " << o;
      const farray<cplx, 3> once = v;
      symdvscf(npat, irr, v.view());
      EXPECT_LT(max_difference(v, once), t.tol) << t.c.name << " irr " << irr;
    }
  }
}

// Collinear spin: both components are symmetrized; noncollinear: only the first, the
// magnetization components are left to sym_dmag, which never touches the first.
TEST_F(SymmetrizeResponse, ComponentsEachRoutineTouches) {
  if (serial_only()) GTEST_SKIP() << "serial routines: one process";
  set_grid(silicon().grid);
  response_symmetry s(silicon(), {1, 0, 0});
  std::mt19937 gen(5);
  const int irr = 1, npat = s.p.npert(irr);
  spin_layout::nspin_channels = 2;
  farray<cplx, 3> v = random_field(2, npat, gen);
  symdvscf(npat, irr, v.view());
  for (int o = 1; o <= s.r.nsymq; ++o)
    EXPECT_LT(max_difference(apply_operation(o, irr, v, 1, 2, false), v), 1e-12) << o;

  spin_layout::nspin_channels = 1;
  noncollin_module::noncolin = noncollin_module::domag = true;
  const farray<cplx, 3> start = random_field(4, npat, gen);
  v = start;
  symdvscf(npat, irr, v.view());
  for (long p = 1; p <= grid_size(); ++p)
    for (int ip = 1; ip <= npat; ++ip)
      for (int is = 2; is <= 4; ++is) ASSERT_EQ(v(p, is, ip), start(p, is, ip));
  v = start;
  sym_dmag(npat, irr, v.view());
  for (long p = 1; p <= grid_size(); ++p)
    for (int ip = 1; ip <= npat; ++ip) ASSERT_EQ(v(p, 1, ip), start(p, 1, ip));
}

// The magnetization as an axial vector: moments along z on both silicon atoms leave the
// operations that keep z (and those that reverse it combined with time reversal). The change
// of the magnetization of the displaced atoms comes back unchanged; a random magnetization comes
// out invariant under each operation (rotation times determinant, reversed with time reversal)
// and a second pass changes nothing. The non-magnetic crystal at X runs the -q pass as well.
TEST_F(SymmetrizeResponse, MagnetizationIsAnAxialVector) {
  if (serial_only()) GTEST_SKIP() << "serial routines: one process";
  std::mt19937 gen(9);
  noncollin_module::noncolin = noncollin_module::domag = true;
  for (const bool magnetic : {true, false}) {
    set_grid(silicon().grid);
    response_symmetry s(silicon(), magnetic ? vec3{0, 0, 0} : vec3{1, 0, 0}, magnetic);
    if (magnetic) {
      ASSERT_EQ(s.r.nsymq, 16);
      ASSERT_EQ(s.nmag, 8);  // the operations that reverse z carry time reversal
    } else {
      ASSERT_TRUE(s.r.minus_q);
    }
    for (int irr = 1; irr <= s.p.irrep_count; ++irr) {
      const int npat = s.p.npert(irr);
      if (magnetic) {
        const farray<cplx, 3> atoms = atom_field(s, irr, 4);
        farray<cplx, 3> v = atoms;
        sym_dmag(npat, irr, v.view());
        EXPECT_LT(max_difference(v, atoms), 1e-10 * max_abs(atoms)) << "irr " << irr;
      }
      farray<cplx, 3> v = random_field(4, npat, gen);
      sym_dmag(npat, irr, v.view());
      for (int o = 1; o <= s.r.nsymq; ++o)
        EXPECT_LT(max_difference(apply_operation(o, irr, v, 0, 0, true), v), 1e-12)
            << magnetic << " irr " << irr << " operation " << o;
      const farray<cplx, 3> once = v;
      sym_dmag(npat, irr, v.view());
      EXPECT_LT(max_difference(v, once), 1e-12) << magnetic << " irr " << irr;
    }
  }
}

// The identity alone and no -q operation (a general q of a crystal with a mirror only, without
// time reversal): all three serial routines return their input as it was.
TEST_F(SymmetrizeResponse, IdentityAloneChangesNothing) {
  if (serial_only()) GTEST_SKIP() << "serial routines: one process";
  set_grid(low_symmetry().grid);
  response_symmetry s(low_symmetry(), {0.1, 0.2, 0.3}, true);
  ASSERT_EQ(s.r.nsymq, 1);
  ASSERT_FALSE(s.r.minus_q);
  std::mt19937 gen(13);
  noncollin_module::noncolin = noncollin_module::domag = true;
  const farray<cplx, 3> start = random_field(4, 1, gen);
  farray<cplx, 3> v = start;
  symdvscf(1, 1, v.view());
  sym_dmag(1, 1, v.view());
  EXPECT_EQ(max_difference(v, start), 0.0);
  farray<cplx, 1> shift(modes::npertx);
  shift(1) = {0.3, -0.2};
  sym_def(shift.view(), 1);
  EXPECT_EQ(shift(1), cplx(0.3, -0.2));
}

// The Fermi-energy shifts of a representation: a vector that transforms as the patterns (zero
// in silicon at Gamma, where no pattern is invariant, the value itself for a one-dimensional
// representation of the identity) and the entries beyond the representation cleared.
TEST_F(SymmetrizeResponse, FermiShifts) {
  if (serial_only()) GTEST_SKIP() << "serial routines: one process";
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const crystal& c : {silicon(), polar_pair()}) {
    set_grid(c.grid);
    response_symmetry s(c, {0, 0, 0});
    for (int irr = 1; irr <= s.p.irrep_count; ++irr) {
      const int npat = s.p.npert(irr);
      farray<cplx, 1> shift(modes::npertx);
      for (cplx& x : shift) x = {u(gen), u(gen)};
      sym_def(shift.view(), irr);
      for (int ip = npat + 1; ip <= modes::npertx; ++ip) EXPECT_EQ(shift(ip), cplx{});
      // Invariance under every operation: shift(i) = sum_j D(j, i, o) shift(j).
      for (int o = 1; o <= s.r.nsymq; ++o)
        for (int ip = 1; ip <= npat; ++ip) {
          cplx a = 0.0;
          for (int jp = 1; jp <= npat; ++jp) a += modes::rep_sym(jp, ip, o, irr) * shift(jp);
          EXPECT_LT(std::abs(a - shift(ip)), 1e-12) << c.name << " irr " << irr << " op " << o;
        }
      // Time reversal at q = 0 makes the shift real.
      for (int ip = 1; ip <= npat; ++ip) EXPECT_LT(std::abs(shift(ip).imag()), 1e-12);
      // Displacements of silicon's atoms do not change the energy to first order: no pattern
      // of its Gamma point is invariant.
      if (c.name == "silicon")
        for (int ip = 1; ip <= npat; ++ip) EXPECT_LT(std::abs(shift(ip)), 1e-12);
    }
  }
}

// The distributed forms gather the planes of every process and keep their own: the result on
// each process equals the serial routine on the whole grid.
TEST_F(SymmetrizeResponse, DistributedEqualsSerial) {
  const crystal c = silicon();
  potgrid::grid g(10.2, {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}}, 60.0, false,
                  MPI_COMM_WORLD);
  const auto& d = fft_base::dfft_dense;
  crystal cg = c;
  cg.grid = {d.nr1, d.nr2, d.nr3};
  response_symmetry s(cg, {1, 0, 0});
  ASSERT_GT(s.r.nsymq, 1);
  noncollin_module::noncolin = noncollin_module::domag = true;
  const int irr = 1, npat = s.p.npert(irr);
  std::mt19937 gen(21);  // the same on every process
  const farray<cplx, 3> whole = random_field(4, npat, gen);
  farray<cplx, 3> serial = whole;
  symdvscf(npat, irr, serial.view());
  sym_dmag(npat, irr, serial.view());
  const long first = long(d.plane_offset(d.my_rank + 1)) * d.plane_size;
  const long local = long(d.my_npp) * d.plane_size;
  farray<cplx, 3> mine(d.nnr, 4, npat);
  for (int ip = 1; ip <= npat; ++ip)
    for (int is = 1; is <= 4; ++is)
      for (long p = 1; p <= local; ++p) mine(p, is, ip) = whole(first + p, is, ip);
  psymdvscf(npat, irr, mine.view());
  psym_dmag(npat, irr, mine.view());
  double diff = 0;
  for (int ip = 1; ip <= npat; ++ip)
    for (int is = 1; is <= 4; ++is)
      for (long p = 1; p <= local; ++p)
        diff = std::max(diff, std::abs(mine(p, is, ip) - serial(first + p, is, ip)));
  EXPECT_LT(diff, 1e-13);
}
