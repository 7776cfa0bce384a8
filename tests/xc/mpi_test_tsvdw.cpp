// Tkatchenko-Scheffler dispersion on model free atoms whose density (1 - r^2/rc^2)^2 vanishes
// smoothly at rc, so the energy is a smooth function of positions and cell and the sphere cut-off
// falls where the density is zero. Checked against: the reference table and combination rule; the
// analytic electron count and volume of the model atom; Hirshfeld volumes of a superposition of
// free atoms (ratio -> 1 on finer grids) and of one atom (weight 1, a half-grid sum written here);
// the damped C6/R^6 formula for an isolated pair; a direct image sum written here; central
// differences of the energy in positions, strain and density; the spin sum; and one process
// against all of them.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "xc/dispersion_settings.hpp"
#include "xc/funct.hpp"
#include "xc/tsvdw.hpp"

using namespace sorvane;
namespace ts = sorvane::tsvdw_module;

namespace {

constexpr double pi = 3.14159265358979323846;

// The model atom: rho(r) = a (1 - r^2/rc^2)^2 inside rc, holding `electrons` electrons.
struct model_atom {
  double rc, electrons;
  double amplitude() const { return electrons / (4.0 * pi * std::pow(rc, 3) * 8.0 / 105.0); }
  double rho(double r) const {
    if (r >= rc) return 0.0;
    const double x = 1.0 - r * r / (rc * rc);
    return amplitude() * x * x;
  }
  double volume() const { return 4.0 * pi * amplitude() * std::pow(rc, 6) / 60.0; }
};

// Radial data on a uniform mesh from 0 with step dr up to rmax, or on a logarithmic mesh.
ts::free_atom_density uniform_mesh(const model_atom& m, double dr, double rmax) {
  ts::free_atom_density s;
  for (int i = 0; i * dr <= rmax + 1e-12; ++i) {
    const double r = i * dr;
    s.r.push_back(r);
    s.rab.push_back(dr);
    s.rho_at.push_back(4.0 * pi * r * r * m.rho(r));
  }
  return s;
}
ts::free_atom_density log_mesh(const model_atom& m, double r1, double dx, int n) {
  ts::free_atom_density s;
  for (int i = 0; i < n; ++i) {
    const double r = r1 * std::exp(i * dx);
    s.r.push_back(r);
    s.rab.push_back(r * dx);
    s.rho_at.push_back(4.0 * pi * r * r * m.rho(r));
  }
  return s;
}

using vec3 = std::array<double, 3>;
using mat3 = std::array<std::array<double, 3>, 3>;  // h[i][j]: component i of lattice vector j

mat3 diagonal(double a, double b, double c) { return {{{a, 0, 0}, {0, b, 0}, {0, 0, c}}}; }

mat3 inverse(const mat3& h) {
  const double det = h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                     h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                     h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
  mat3 g{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      g[i][j] = (h[i1][j1] * h[i2][j2] - h[i1][j2] * h[i2][j1]) / det;
    }
  return g;
}
double volume(const mat3& h) {
  return std::abs(h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                  h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                  h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]));
}

// A system: species labels and model atoms, atoms (species, positions in bohr), cell, grid.
struct system {
  std::vector<std::string> labels;
  std::vector<model_atom> atoms_of_species;
  std::vector<int> ityp;
  std::vector<vec3> tau;
  mat3 h;
  std::array<int, 3> grid;
  int nat() const { return static_cast<int>(tau.size()); }
};

// Plane layout of the grid over comm, as the dense layout of a run: consecutive planes, the
// first nr3 mod P processes one more.
void set_layout(const system& s, MPI_Comm comm) {
  auto& d = fft_base::dfft_dense;
  int p = 1, me = 0;
  MPI_Comm_size(comm, &p);
  MPI_Comm_rank(comm, &me);
  d = fft_types::fft_dlay_descriptor{};
  d.nr1 = d.nr1x = s.grid[0];
  d.nr2 = d.nr2x = s.grid[1];
  d.nr3 = d.nr3x = s.grid[2];
  d.plane_size = d.nr1x * d.nr2x;
  d.nprocs = p;
  d.my_rank = me;
  d.layout_comm = comm;
  d.npp.create(p);
  d.plane_offset.create(p);
  int off = 0, most = 0;
  for (int q = 1; q <= p; ++q) {
    d.npp(q) = s.grid[2] / p + (q - 1 < s.grid[2] % p ? 1 : 0);
    d.plane_offset(q) = off;
    off += d.npp(q);
    most = std::max(most, d.npp(q));
  }
  d.my_npp = d.npp(me + 1);
  d.nnr = std::max(1, d.plane_size * most);
}

void set_cell(const mat3& h) {
  const mat3 g = inverse(h);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      cell_base::h(i + 1, j + 1) = h[i][j];
      cell_base::ainv(i + 1, j + 1) = g[i][j];
    }
}

void set_ions(const system& s) {
  ions_base::nat = s.nat();
  ions_base::nsp = static_cast<int>(s.labels.size());
  for (std::size_t i = 0; i < s.labels.size(); ++i) ions_base::atm[i] = s.labels[i];
  ions_base::ityp = farray<int, 1>(std::max(1, s.nat()));
  for (int a = 1; a <= s.nat(); ++a) ions_base::ityp(a) = s.ityp[static_cast<std::size_t>(a - 1)];
}

void set_functional(int x, int c, int gx, int gc) {
  funct::iexch = x;
  funct::icorr = c;
  funct::igcx = gx;
  funct::igcc = gc;
}

std::vector<ts::free_atom_density> radial_data(const system& s) {
  std::vector<ts::free_atom_density> out;
  for (const auto& m : s.atoms_of_species) out.push_back(uniform_mesh(m, m.rc / 32.0, 2.0 * m.rc));
  return out;
}

// Minimum-image distance of u in cell h (orthorhombic and near-orthorhombic cells of the tests).
double min_image(const mat3& h, vec3 u) {
  const mat3 g = inverse(h);
  vec3 s{};
  for (int i = 0; i < 3; ++i) s[i] = g[i][0] * u[0] + g[i][1] * u[1] + g[i][2] * u[2];
  for (double& x : s) x -= std::round(x);
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double x = h[i][0] * s[0] + h[i][1] * s[1] + h[i][2] * s[2];
    d2 += x * x;
  }
  return std::sqrt(d2);
}

// A density field of position, sampled on this process's planes; `columns` spin columns that
// add up to it.
using field = std::function<double(const vec3&)>;
farray<double, 2> sample(const system& s, const field& f, int columns = 1) {
  const auto& d = fft_base::dfft_dense;
  farray<double, 2> rho(d.nnr, columns);
  const int first = d.plane_offset(d.my_rank + 1);
  for (int z = 0; z < d.my_npp; ++z)
    for (int y = 0; y < d.nr2; ++y)
      for (int x = 0; x < d.nr1; ++x) {
        const vec3 fr = {double(x) / d.nr1, double(y) / d.nr2, double(first + z) / d.nr3};
        vec3 r{};
        for (int i = 0; i < 3; ++i)
          r[i] = s.h[i][0] * fr[0] + s.h[i][1] * fr[1] + s.h[i][2] * fr[2];
        const double v = f(r);
        const long p = 1 + x + long(d.nr1x) * (y + long(d.nr2x) * z);
        if (columns == 1) {
          rho(p, 1) = v;
        } else {  // an uneven split between the spins
          const double m = 0.3 * v * std::sin(r[0] + 2.0 * r[1]);
          rho(p, 1) = 0.5 * v + m;
          rho(p, 2) = 0.5 * v - m;
        }
      }
  return rho;
}

// The superposition of the model atoms at the positions of s (nearest images).
field superposition(const system& s) {
  return [s](const vec3& r) {
    double v = 0.0;
    for (int a = 0; a < s.nat(); ++a) {
      const auto& m =
          s.atoms_of_species[static_cast<std::size_t>(s.ityp[static_cast<std::size_t>(a)] - 1)];
      const vec3& t = s.tau[static_cast<std::size_t>(a)];
      v += m.rho(min_image(s.h, {r[0] - t[0], r[1] - t[1], r[2] - t[2]}));
    }
    return v;
  };
}

// A smooth density that is not a superposition of the model atoms: wider Gaussians on the
// atoms plus a small background.
field molecule_like(const system& s) {
  return [s](const vec3& r) {
    double v = 2.0e-3;
    for (int a = 0; a < s.nat(); ++a) {
      const vec3& t = s.tau[static_cast<std::size_t>(a)];
      const double d = min_image(s.h, {r[0] - t[0], r[1] - t[1], r[2] - t[2]});
      v += (0.3 + 0.1 * a) * std::exp(-d * d / (2.0 * 1.3 * 1.3));
    }
    return v;
  };
}

// The superposition modulated by a smooth periodic factor: not the free atoms' density, yet it
// vanishes with them at the edges of the spheres, where the weights of a lone atom jump.
field modulated(const system& s) {
  const field sad = superposition(s);
  const vec3 len = {s.h[0][0], s.h[1][1], s.h[2][2]};
  return [sad, len](const vec3& r) {
    return sad(r) * (1.0 + 0.25 * std::sin(2 * pi * r[0] / len[0] + 0.3) *
                               std::cos(2 * pi * (r[1] / len[1] - r[2] / len[2])));
  };
}

// The same, cubed: it vanishes as the sixth power of the distance to the edge of a lone sphere,
// so that grid points carried across the sphere surfaces (where the weights jump) by a small
// displacement or strain change the energy negligibly.
field steep_modulated(const system& s) {
  const field m = modulated(s);
  return [m](const vec3& r) { return std::pow(m(r), 3) / (0.3 * 0.3); };
}

farray<double, 2> positions(const system& s) {
  farray<double, 2> t(3, std::max(1, s.nat()));
  for (int a = 1; a <= s.nat(); ++a)
    for (int k = 1; k <= 3; ++k) t(k, a) = s.tau[static_cast<std::size_t>(a - 1)][k - 1];
  return t;
}

class TsVdw : public ::testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    mp_images::mp_init_image(mp_world::run_comm);
    set_functional(1, 4, 3, 4);  // PBE
    dispersion::ts_vdw_isolated = false;
    dispersion::ts_vdw_econv_thr = 1.0e-6;
  }
  void TearDown() override {
    ts::tsvdw_finalize();
    set_fatal_stop_handler({});
  }

  // Set-up and one evaluation of s with density rho (sampled on the layout of comm).
  void initialize(const system& s, MPI_Comm comm) {
    mp_images::image_comm = comm;
    set_layout(s, comm);
    set_cell(s.h);
    set_ions(s);
    capture_unit6 quiet;
    ts::tsvdw_initialize(radial_data(s));
  }
  double energy(const system& s, fview<const double, 2> rho) {
    set_cell(s.h);
    ts::tsvdw_calculate(positions(s).view(), rho);
    return ts::etsvdw;
  }
};

// Three atoms of two species in a box, their spheres overlapping one another and, through the
// box faces, the other atoms' images.
system trimer() {
  system s;
  s.labels = {"Ar", "C"};
  s.atoms_of_species = {{3.0, 8.0}, {2.6, 4.0}};
  s.ityp = {1, 2, 1};
  s.tau = {{{1.1, 2.0, 1.7}, {4.3, 2.9, 2.2}, {2.6, 5.2, 5.9}}};
  s.h = diagonal(8.4, 8.8, 9.2);
  s.grid = {28, 30, 30};
  return s;
}

TEST_F(TsVdw, ReferenceDataAndReport) {
  system s;
  s.labels = {"H  ", "C"};
  s.atoms_of_species = {{4.0, 1.0}, {4.0, 4.0}};
  s.ityp = {1, 2};
  s.tau = {{{0, 0, 0}, {3, 0, 0}}};
  s.h = diagonal(12, 12, 12);
  s.grid = {12, 12, 12};
  mp_images::image_comm = mp_world::run_comm;
  set_layout(s, mp_world::run_comm);
  set_ions(s);
  const model_atom& m = s.atoms_of_species[1];
  // The first species on a uniform mesh that ends before rcut + 1, the second on a logarithmic
  // mesh.
  std::vector<ts::free_atom_density> radial = {uniform_mesh(s.atoms_of_species[0], 0.125, 4.5),
                                               log_mesh(m, 1.0e-3, 0.02, 500)};
  for (int pbe0 = 0; pbe0 <= 1; ++pbe0) {
    if (pbe0)
      set_functional(6, 4, 8, 4);
    else
      set_functional(1, 4, 3, 4);
    std::string text;
    {
      capture_unit6 out;
      ts::tsvdw_initialize(radial);
      text = out.text();
    }
    if (io_roles.image_io) {
      EXPECT_NE(text.find("   TS-vdW initialization\n   ---------------------\n"),
                std::string::npos);
      EXPECT_NE(text.find("     ddamp = 20.000000\n"), std::string::npos);
      EXPECT_NE(text.find(pbe0 ? "     sR =  0.960000\n" : "     sR =  0.940000\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("   Initializing species #   1 with atomic symbol H  \n"),
                std::string::npos);
      // One uniform mesh line, for the first species only; the second reports its log mesh.
      const auto uni = text.find("Equispaced/Uniform radial atomic grid detected...");
      ASSERT_NE(uni, std::string::npos);
      EXPECT_EQ(text.find("Equispaced/Uniform", uni + 1), std::string::npos);
      EXPECT_LT(uni, text.find("Initializing species #   2"));
      EXPECT_NE(text.find("     Radial grid parameter: gfctrA is  0.001000.\n"), std::string::npos);
      EXPECT_NE(text.find("     Radial grid parameter: dxA is  0.020000.\n"), std::string::npos);
      EXPECT_NE(text.find("     The free atom vdW radius is      3.590000 bohr.\n"),
                std::string::npos);
    }
    EXPECT_DOUBLE_EQ(ts::dpfree(1), 4.5);
    EXPECT_DOUBLE_EQ(ts::c6aafree(1), 6.5);
    EXPECT_DOUBLE_EQ(ts::r0free(1), 3.1);
    EXPECT_DOUBLE_EQ(ts::dpfree(2), 12.0);
    EXPECT_DOUBLE_EQ(ts::c6aafree(2), 46.6);
    EXPECT_DOUBLE_EQ(ts::r0free(2), 3.59);
    const double c6hc = 2.0 * 6.5 * 46.6 / ((12.0 / 4.5) * 6.5 + (4.5 / 12.0) * 46.6);
    EXPECT_NEAR(ts::c6abfree(1, 2), c6hc, 1e-12 * c6hc);
    EXPECT_NEAR(ts::c6abfree(2, 1), c6hc, 1e-12 * c6hc);
    EXPECT_NEAR(ts::c6abfree(1, 1), 6.5, 1e-12);
    EXPECT_DOUBLE_EQ(ts::sR, pbe0 ? 0.96 : 0.94);
    // The uniform mesh: the whole volume lies inside rc, where the density vanishes, and the
    // last 1 % of it needs the last mesh interval, so the cut-off is rc itself.
    EXPECT_DOUBLE_EQ(ts::spdata(1, 1), 4.0);
    EXPECT_NEAR(ts::vfree(1), s.atoms_of_species[0].volume(), 1e-4 * ts::vfree(1));
    // Beyond the mesh (4.5 bohr) the table reads zero; inside it follows the density.
    const double hgrid = ts::spdata(1, 2);
    EXPECT_NEAR(hgrid, 5.0 / 1000.0, 1e-15);
    for (int k = 0; k <= 1000; ++k) {
      const double r = k * hgrid;
      if (r > 4.5 + 1e-9) {
        EXPECT_EQ(ts::sprho(1, k), 0.0) << r;
      } else if (r < 3.9) {
        EXPECT_NEAR(ts::sprho(1, k), s.atoms_of_species[0].rho(r), 2e-4 * ts::sprho(1, 0)) << r;
      }
    }
    // The logarithmic mesh: its table starts before the first radius and stays finite, and the
    // volume within the cut-off is within 1 % of the whole.
    EXPECT_TRUE(std::isfinite(ts::sprho(2, 0)));
    EXPECT_NEAR(ts::sprho(2, 0), m.rho(0.0), 1e-3 * m.rho(0.0));
    EXPECT_LE(ts::spdata(2, 1), m.rc + 0.1);
    EXPECT_GE(ts::vfree(2), 0.99 * m.volume() * (1.0 - 1e-3));
    EXPECT_LE(ts::vfree(2), m.volume() * (1.0 + 1e-3));
    ts::tsvdw_finalize();
  }
}

TEST_F(TsVdw, RefusedFunctionalsLabelsAndRepeatedSetUp) {
  system s;
  s.labels = {"C"};
  s.atoms_of_species = {{3.0, 4.0}};
  s.ityp = {1};
  s.tau = {{{0, 0, 0}}};
  s.h = diagonal(10, 10, 10);
  s.grid = {10, 10, 10};
  const auto fatal = [&] {
    try {
      initialize(s, mp_world::run_comm);
    } catch (const fatal_stop_error& e) {
      ts::tsvdw_finalize();
      return e.info;
    }
    ts::tsvdw_finalize();
    return fatal_stop_info{.message = "no stop"};
  };
  set_functional(1, 3, 1, 3);  // BLYP
  auto e = fatal();
  EXPECT_EQ(e.routine, "tsvdw");
  EXPECT_EQ(e.message, "TS-vdW sR parameter only available for PBE and PBE0 functionals...");
  EXPECT_EQ(e.code, 1);
  set_functional(1, 4, 3, 4);
  for (const char* label : {"c", "C1", "CA", " C"}) {
    s.labels = {label};
    e = fatal();
    EXPECT_EQ(e.message, "Reference free atom parameters not available for requested atom type...")
        << label;
  }
  s.labels = {"C  "};
  EXPECT_EQ(fatal().message, "no stop");
  initialize(s, mp_world::run_comm);
  {
    // A second set-up writes the header, then stops when it creates the result arrays.
    capture_unit6 out;
    try {
      ts::tsvdw_initialize(radial_data(s));
      ADD_FAILURE() << "a second set-up went through";
    } catch (const fatal_stop_error& x) {
      EXPECT_EQ(x.info.message, "Attempting to allocate already allocated variable 'ftsvdw'");
    }
    if (io_roles.image_io)
      EXPECT_EQ(out.text().rfind("\n   TS-vdW initialization\n   ---------------------\n\n\n", 0),
                0u)
          << out.text();
  }
  ts::tsvdw_finalize();
  ts::tsvdw_finalize();  // twice is harmless
  EXPECT_FALSE(ts::ftsvdw.allocated());
}

TEST_F(TsVdw, FreeAtomSuperpositionHasFreeVolumes) {
  system s = trimer();
  std::vector<double> worst;
  for (int n : {16, 32, 64}) {
    s.grid = {n, n + 2, n + 4};
    initialize(s, mp_world::run_comm);
    const auto rho = sample(s, superposition(s));
    energy(s, rho.view());
    double w = 0.0;
    for (int a = 1; a <= s.nat(); ++a)
      w = std::max(w, std::abs(ts::vefftsvdw(a) / ts::vfree(s.ityp[a - 1]) - 1.0));
    worst.push_back(w);
    ts::tsvdw_finalize();
  }
  EXPECT_LT(worst[1], worst[0]);
  EXPECT_LT(worst[2], worst[1]);
  EXPECT_LT(worst[2], 1e-3);
}

TEST_F(TsVdw, SingleAtomHasWeightOneAndFeelsItsImages) {
  system s;
  s.labels = {"Ar"};
  s.atoms_of_species = {{3.0, 8.0}};
  s.ityp = {1};
  s.tau = {{{1.3, 2.2, 3.1}}};
  s.h = diagonal(7.0, 7.5, 8.0);
  s.grid = {21, 24, 25};
  initialize(s, mp_world::run_comm);
  const field f = molecule_like(s);
  const auto rho = sample(s, f);
  dispersion::ts_vdw_econv_thr = 1e-10;
  const double e = energy(s, rho.view());
  // V = dV sum over the half grid (every other point from the first, the last of an odd axis
  // included) of d^3 rho within the cut-off, w = 1, dV the cell over 11 x 12 x 13 points.
  double v = 0.0;
  for (int x = 0; x < 21; x += 2)
    for (int y = 0; y < 24; y += 2)
      for (int z = 0; z < 25; z += 2) {
        const vec3 r = {7.0 * x / 21, 7.5 * y / 24, 8.0 * z / 25};
        const double d = min_image(s.h, {r[0] - 1.3, r[1] - 2.2, r[2] - 3.1});
        if (d <= ts::spdata(1, 1)) v += d * d * d * f(r);
      }
  v *= volume(s.h) / (11 * 12 * 13);
  EXPECT_NEAR(ts::vefftsvdw(1), v, 1e-10 * v);
  // The energy of the atom with its own images, summed here over a large sphere.
  const double q = v / ts::vfree(1);
  const double c6 = 64.3 * q * q, r0 = 2.0 * 3.55 * std::cbrt(q);
  double direct = 0.0;
  for (int l = -40; l <= 40; ++l)
    for (int m = -40; m <= 40; ++m)
      for (int k = -40; k <= 40; ++k) {
        if (l == 0 && m == 0 && k == 0) continue;
        const double rr =
            std::sqrt(std::pow(7.0 * l, 2) + std::pow(7.5 * m, 2) + std::pow(8.0 * k, 2));
        if (rr > 280.0) continue;
        direct -= 0.5 * c6 / std::pow(rr, 6) / (1.0 + std::exp(-20.0 * (rr / (0.94 * r0) - 1.0)));
      }
  direct -= 0.5 * c6 * 4.0 * pi / (3.0 * volume(s.h) * std::pow(280.0, 3));  // the tail beyond
  // The sum stops where a shell adds 1e-10: what it leaves out is a few times that.
  EXPECT_NEAR(e, direct, 1e-5 * std::abs(direct));
  EXPECT_LT(e, 0.0);
}

TEST_F(TsVdw, IsolatedPairIsTheDampedC6Term) {
  // Two free atoms on grid points along x, far from their images, in their own density: the
  // volumes are stationary in the positions (the grid is symmetric about each atom), so the
  // forces are the pair term's alone. E = -C6 f(R)/R^6 with the effective C6 and R0; at
  // R = sR R0 (reached by iteration: the volumes depend a little on the grid spacing, which
  // follows R) the damping is one half.
  system s;
  s.labels = {"Ar"};
  s.atoms_of_species = {{3.0, 8.0}};
  s.ityp = {1, 1};
  s.grid = {84, 60, 60};
  dispersion::ts_vdw_isolated = true;
  double r = 9.0, fd = 0.0;
  for (int it = 0; it < 6; ++it) {
    const double step = r / 28.0;  // R is 28 grid steps along x
    s.h = diagonal(84 * step, 60 * step, 60 * step);
    s.tau = {{{20 * step, 30 * step, 30 * step}, {48 * step, 30 * step, 30 * step}}};
    initialize(s, mp_world::run_comm);
    const double e = energy(s, sample(s, superposition(s)).view());
    const double qa = ts::vefftsvdw(1) / ts::vfree(1), qb = ts::vefftsvdw(2) / ts::vfree(1);
    EXPECT_NEAR(qa, qb, 1e-12);
    const double c6 = 64.3 * qa * qb, r0 = 3.55 * (std::cbrt(qa) + std::cbrt(qb));
    fd = 1.0 / (1.0 + std::exp(-20.0 * (r / (0.94 * r0) - 1.0)));
    EXPECT_NEAR(e, -c6 * fd / std::pow(r, 6), 1e-12 * c6 / std::pow(r, 6));
    // Equal and opposite, along the line; far apart they pull the atoms together, at sR R0 the
    // damping pushes them apart.
    const double fx = ts::ftsvdw(1, 1);
    if (it == 0) EXPECT_GT(fx, 0.0);
    if (it > 0) EXPECT_LT(fx, 0.0);
    EXPECT_NEAR(fx, -ts::ftsvdw(1, 2), 1e-12 * std::abs(fx));
    for (int a = 1; a <= 2; ++a)
      for (int k = 2; k <= 3; ++k) EXPECT_NEAR(ts::ftsvdw(k, a), 0.0, 1e-12 * std::abs(fx));
    ts::tsvdw_finalize();
    r = 0.94 * r0;
  }
  EXPECT_NEAR(fd, 0.5, 1e-9);
}

// The energy as the plain sum over all images within a large sphere plus the continuum tail
// beyond it, with the effective parameters of the module's volumes.
double direct_image_sum(const system& s, fview<const double, 1> veff) {
  const double rmax = 160.0;
  const double c6free[2] = {64.3, 46.6}, alpha[2] = {11.1, 12.0}, r0free[2] = {3.55, 3.59};
  std::vector<double> q(static_cast<std::size_t>(s.nat()));
  for (int a = 0; a < s.nat(); ++a) q[a] = veff(a + 1) / ts::vfree(s.ityp[a]);
  double e = 0.0;
  const int lmax = static_cast<int>(rmax / 8.0) + 2;
  for (int a = 0; a < s.nat(); ++a)
    for (int b = 0; b < s.nat(); ++b) {
      const int i = s.ityp[a] - 1, j = s.ityp[b] - 1;
      const double cab = 2.0 * c6free[i] * c6free[j] /
                         (alpha[j] / alpha[i] * c6free[i] + alpha[i] / alpha[j] * c6free[j]);
      const double c6 = cab * q[a] * q[b];
      const double r0 = r0free[i] * std::cbrt(q[a]) + r0free[j] * std::cbrt(q[b]);
      for (int l = -lmax; l <= lmax; ++l)
        for (int m = -lmax; m <= lmax; ++m)
          for (int k = -lmax; k <= lmax; ++k) {
            double d2 = 0.0;
            for (int c = 0; c < 3; ++c) {
              const double x =
                  s.tau[a][c] - s.tau[b][c] + s.h[c][0] * l + s.h[c][1] * m + s.h[c][2] * k;
              d2 += x * x;
            }
            const double rr = std::sqrt(d2);
            if (rr < 1e-9 || rr > rmax) continue;
            e -= 0.5 * c6 / std::pow(rr, 6) / (1.0 + std::exp(-20.0 * (rr / (0.94 * r0) - 1.0)));
          }
      e -= 0.5 * c6 * 4.0 * pi / (3.0 * volume(s.h) * std::pow(rmax, 3));
    }
  return e;
}

TEST_F(TsVdw, PeriodicPairSumIsTheDirectImageSum) {
  system s = trimer();
  initialize(s, mp_world::run_comm);
  const auto rho = sample(s, modulated(s));
  // The sum stops where a shell adds 1e-8: what it leaves out is a few dozen times that.
  dispersion::ts_vdw_econv_thr = 1e-8;
  const double e = energy(s, rho.view());
  const double ref = direct_image_sum(s, ts::vefftsvdw.view());
  EXPECT_NEAR(e, ref, 2e-5 * std::abs(ref));
  // A loose threshold stops earlier, within a few thresholds of the converged sum.
  dispersion::ts_vdw_econv_thr = 1e-5;
  EXPECT_NEAR(energy(s, rho.view()), ref, 5e-5);
}

TEST_F(TsVdw, ForcesAndCellDerivativeAreDerivativesOfTheEnergy) {
  system s = trimer();
  initialize(s, mp_world::run_comm);
  const auto rho = sample(s, steep_modulated(s));
  energy(s, rho.view());
  const farray<double, 2> force = ts::ftsvdw, hder = ts::htsvdw;
  const double delta = 2e-4;
  for (int a = 1; a <= s.nat(); ++a)
    for (int k = 1; k <= 3; ++k) {
      system p = s, m = s;
      p.tau[a - 1][k - 1] += delta;
      m.tau[a - 1][k - 1] -= delta;
      const double fd = -(energy(p, rho.view()) - energy(m, rho.view())) / (2 * delta);
      EXPECT_NEAR(force(k, a), fd, 2e-3 * std::abs(fd) + 1e-7) << "atom " << a << " dir " << k;
    }
  // Strain h -> (1 + e) h, atoms and grid moving with the cell, the charge of every grid point
  // kept (the density scaled by the volume ratio): dE/de_il = (dE/dh h^T)_il.
  for (auto [i, l] : {std::pair{0, 0}, {1, 0}, {0, 2}, {2, 2}}) {
    double analytic = 0.0;
    for (int k = 0; k < 3; ++k) analytic += hder(i + 1, k + 1) * s.h[l][k];
    double e[2];
    for (int sign = 0; sign < 2; ++sign) {
      const double eps = sign == 0 ? delta : -delta;
      system x = s;
      for (int k = 0; k < 3; ++k) x.h[i][k] = s.h[i][k] + eps * s.h[l][k];
      for (int a = 0; a < s.nat(); ++a) x.tau[a][i] = s.tau[a][i] + eps * s.tau[a][l];
      farray<double, 2> scaled = rho;
      for (double& v : scaled) v *= volume(s.h) / volume(x.h);
      e[sign] = energy(x, scaled.view());
    }
    const double fd = (e[0] - e[1]) / (2 * delta);
    EXPECT_NEAR(analytic, fd, 2e-3 * std::abs(fd) + 1e-7) << i << l;
  }
}

// The potential is sum_A dE/dV_A d^3 w_A on every point of the spheres, while the volumes are
// summed over the half grid with eight times the volume element: a change of the density on the
// half grid changes the energy by 8 times the integral of the potential over the whole grid with
// the change, and a change off the half grid leaves the energy as it is.
TEST_F(TsVdw, PotentialIsTheFunctionalDerivative) {
  system s = trimer();
  initialize(s, mp_world::run_comm);
  const auto rho = sample(s, modulated(s));
  energy(s, rho.view());
  const farray<double, 1> v = ts::utsvdw;
  // A smooth, periodic change of the density.
  const field sad = superposition(s);
  const field change = [&](const vec3& r) {
    return 0.05 * sad(r) *
           (1.0 + std::cos(2 * pi * r[0] / 8.4) * std::sin(2 * pi * r[1] / 8.8) +
            0.5 * std::cos(4 * pi * r[2] / 9.2));
  };
  const auto& d = fft_base::dfft_dense;
  const int first = d.plane_offset(d.my_rank + 1);
  for (bool on_half : {true, false}) {
    farray<double, 2> f = sample(s, change);
    for (int z = 0; z < d.my_npp; ++z)
      for (int y = 0; y < d.nr2; ++y)
        for (int x = 0; x < d.nr1; ++x) {
          const bool half = x % 2 == 0 && y % 2 == 0 && (first + z) % 2 == 0;
          if (half != on_half) f(1 + x + long(d.nr1x) * (y + long(d.nr2x) * z), 1) = 0.0;
        }
    const double eps = 1e-3;
    farray<double, 2> p = rho, m = rho;
    for (long i = 1; i <= rho.extent(1); ++i) {
      p(i, 1) += eps * f(i, 1);
      m(i, 1) -= eps * f(i, 1);
    }
    const double de = (energy(s, p.view()) - energy(s, m.view())) / (2 * eps);
    double integral = 0.0, whole = 0.0;
    for (long i = 1; i <= long(d.plane_size) * d.my_npp; ++i) {
      integral += v(i) * f(i, 1);
      whole += std::abs(v(i) * f(i, 1));
    }
    MPI_Allreduce(MPI_IN_PLACE, &integral, 1, MPI_DOUBLE, MPI_SUM, d.layout_comm);
    MPI_Allreduce(MPI_IN_PLACE, &whole, 1, MPI_DOUBLE, MPI_SUM, d.layout_comm);
    const double dv = volume(s.h) / (double(s.grid[0]) * s.grid[1] * s.grid[2]);
    integral *= dv;
    whole *= dv;
    ASSERT_GT(whole, 0.0);
    if (on_half) {
      EXPECT_NEAR(de, 8.0 * integral, 1e-6 * std::abs(de)) << de << " " << integral;
      EXPECT_GT(std::abs(de), 0.0);
    } else {
      EXPECT_NEAR(de, 0.0, 1e-12 * whole) << whole;
    }
  }
}

struct snapshot {
  double e;
  farray<double, 2> f, h;
  farray<double, 1> veff, u;
};
snapshot take() { return {ts::etsvdw, ts::ftsvdw, ts::htsvdw, ts::vefftsvdw, ts::utsvdw}; }
void expect_same(const snapshot& a, const snapshot& b, double tol) {
  EXPECT_NEAR(a.e, b.e, tol * std::abs(a.e));
  double fs = 0.0;
  for (double x : a.f) fs = std::max(fs, std::abs(x));
  for (long i = 0; i < a.f.size(); ++i) EXPECT_NEAR(a.f.data()[i], b.f.data()[i], tol * fs);
  for (long i = 0; i < 9; ++i) EXPECT_NEAR(a.h.data()[i], b.h.data()[i], tol * fs * 10);
  for (long i = 0; i < a.veff.size(); ++i)
    EXPECT_NEAR(a.veff.data()[i], b.veff.data()[i], tol * a.veff.data()[i]);
  double us = 0.0;
  for (double x : a.u) us = std::max(us, std::abs(x));
  ASSERT_EQ(a.u.size(), b.u.size());
  for (long i = 0; i < a.u.size(); ++i)
    EXPECT_NEAR(a.u.data()[i], b.u.data()[i], tol * us + 1e-300);
}

TEST_F(TsVdw, SpinColumnsGiveTheResultsOfTheirSum) {
  system s = trimer();
  initialize(s, mp_world::run_comm);
  energy(s, sample(s, modulated(s), 1).view());
  const snapshot one = take();
  energy(s, sample(s, modulated(s), 2).view());
  expect_same(one, take(), 1e-12);
  farray<double, 2> three(fft_base::dfft_dense.nnr, 3);
  try {
    energy(s, three.view());
    ADD_FAILURE() << "three spin columns went through";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "tsvdw");
    EXPECT_EQ(e.info.message, "invalid nspin");
  }
}

// Every process count gives the results of one process (computed here on each process alone):
// the trimer and a five-atom cell, so the atoms do not divide evenly.
TEST_F(TsVdw, ProcessesAgreeWithOneProcess) {
  std::vector<system> cases = {trimer()};
  system five = trimer();
  five.ityp = {1, 2, 1, 2, 2};
  five.tau.push_back({6.9, 7.4, 1.0});
  five.tau.push_back({6.0, 1.1, 6.8});
  cases.push_back(five);
  for (const system& s : cases) {
    initialize(s, MPI_COMM_SELF);
    energy(s, sample(s, modulated(s)).view());
    snapshot alone = take();
    // The potential of this process's planes of the shared layout, from the whole grid.
    ts::tsvdw_finalize();
    initialize(s, mp_world::run_comm);
    energy(s, sample(s, modulated(s)).view());
    const snapshot all = take();
    const auto& d = fft_base::dfft_dense;
    farray<double, 1> mine(all.u.size());
    const int first = d.plane_offset(d.my_rank + 1);
    for (long i = 1; i <= long(d.plane_size) * d.my_npp; ++i)
      mine(i) = alone.u(i + long(d.plane_size) * first);
    alone.u = mine;
    expect_same(alone, all, 1e-10);
    ts::tsvdw_finalize();
  }
}

}  // namespace
