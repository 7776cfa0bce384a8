#include "xc/london.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "numeric/elements.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::london_module {

namespace {

constexpr double beta = 20.0;  // steepness of the damping

// Built-in C6 (Ry bohr^6) and R0 (bohr) of Z = 1..86, the single-precision values of the
// published parameters.
struct c6_r0 {
  float c6, r0;
};
constexpr c6_r0 table[86] = {
    {4.857f, 1.892f},    {2.775f, 1.912f},    {55.853f, 1.559f},    {55.853f, 2.661f},
    {108.584f, 2.806f},  {60.710f, 2.744f},   {42.670f, 2.640f},    {24.284f, 2.536f},
    {26.018f, 2.432f},   {21.855f, 2.349f},   {198.087f, 2.162f},   {198.087f, 2.578f},
    {374.319f, 3.097f},  {320.200f, 3.243f},  {271.980f, 3.222f},   {193.230f, 3.180f},
    {175.885f, 3.097f},  {159.927f, 3.014f},  {374.666f, 2.806f},   {374.666f, 2.785f},
    {374.666f, 2.952f},  {374.666f, 2.952f},  {374.666f, 2.952f},   {374.666f, 2.952f},
    {374.666f, 2.952f},  {374.666f, 2.952f},  {374.666f, 2.952f},   {374.666f, 2.952f},
    {374.666f, 2.952f},  {374.666f, 2.952f},  {589.405f, 3.118f},   {593.221f, 3.264f},
    {567.896f, 3.326f},  {438.498f, 3.347f},  {432.600f, 3.305f},   {416.642f, 3.264f},
    {855.833f, 3.076f},  {855.833f, 3.035f},  {855.833f, 3.097f},   {855.833f, 3.097f},
    {855.833f, 3.097f},  {855.833f, 3.097f},  {855.833f, 3.097f},   {855.833f, 3.097f},
    {855.833f, 3.097f},  {855.833f, 3.097f},  {855.833f, 3.097f},   {855.833f, 3.097f},
    {1294.678f, 3.160f}, {1342.899f, 3.409f}, {1333.532f, 3.555f},  {1101.101f, 3.575f},
    {1092.775f, 3.575f}, {1040.391f, 3.555f}, {10937.246f, 3.405f}, {7874.678f, 3.330f},
    {6114.381f, 3.251f}, {4880.348f, 3.313f}, {4880.348f, 3.313f},  {4880.348f, 3.313f},
    {4880.348f, 3.313f}, {4880.348f, 3.313f}, {4880.348f, 3.313f},  {4880.348f, 3.313f},
    {4880.348f, 3.313f}, {4880.348f, 3.313f}, {4880.348f, 3.313f},  {4880.348f, 3.313f},
    {4880.348f, 3.313f}, {4880.348f, 3.313f}, {4880.348f, 3.313f},  {3646.454f, 3.378f},
    {2818.308f, 3.349f}, {2818.308f, 3.349f}, {2818.308f, 3.349f},  {2818.308f, 3.349f},
    {2818.308f, 3.349f}, {2818.308f, 3.349f}, {2818.308f, 3.349f},  {1990.022f, 3.322f},
    {1986.206f, 3.752f}, {2191.161f, 3.673f}, {2204.274f, 3.586f},  {1917.830f, 3.789f},
    {1983.327f, 3.762f}, {1964.906f, 3.636f}};

MPI_Comm image() { return mp_images::image_comm; }

// This process's contiguous block of atoms.
void atom_block(int nat, int& first, int& last) {
  const int p = mp::mp_size(image()), m = mp::mp_rank(image());
  const int q = nat / p, t = nat % p;
  if (m < t) {
    first = m * (q + 1) + 1;
    last = (m + 1) * (q + 1);
  } else {
    first = t * (q + 1) + (m - t) * q + 1;
    last = first + q - 1;
  }
}

double volume_alat3(fview<const double, 2> at) {
  return std::abs(at(1, 1) * (at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3)) -
                  at(1, 2) * (at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3)) +
                  at(1, 3) * (at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2)));
}

// A negative cut-off would cut the image search short; a zero one gives a zero correction.
void require_valid_rcut(const char* routine) {
  if (!(london_rcut >= 0.0))
    errore(routine,
           "london_rcut = " + edit::sformat("(es12.5)", london_rcut) +
               " bohr: the cut-off radius of DFT-D must not be negative",
           1);
}

// int(images) + 1, refused naming london_rcut when it does not fit an int.
int capacity_or_stop(const char* routine, double images) {
  if (!(images + 1.0 < std::numeric_limits<int>::max()))
    errore(routine,
           "london_rcut = " + edit::sformat("(es12.5)", london_rcut) +
               " bohr reaches more periodic images of a pair than can be held: lower "
               "london_rcut",
           1);
  return static_cast<int>(images) + 1;
}

}  // namespace

// The capacity of the image list of one pair: the lattice points of the cube of side
// 2 (rc + 1) around it, rc = london_rcut / alat. A negative cut-off, or one whose list does not
// fit an int, is refused naming london_rcut.
int image_capacity(const char* routine, double alat, fview<const double, 2> at) {
  require_valid_rcut(routine);
  const double rc = london_rcut / alat;
  return capacity_or_stop(routine, std::pow(2.0 * (rc + 1.0), 3) / volume_alat3(at));
}

namespace {

// Visits every image of every pair (a in this process's block, b any atom): visit(a, b, d, r)
// with d the distance in bohr and r (3, units of alat) from a to the image of b. The image list
// holds the capacity sized by init_london.
template <class F>
void for_images(double alat, int nat, fview<const double, 2> at, fview<const double, 2> bg,
                fview<const double, 2> tau, F&& visit) {
  if (!c6_ij.allocated()) errore("london_module", "init_london must run first", 1);
  int first = 0, last = -1;
  atom_block(nat, first, last);
  for (int a = first; a <= last; ++a)
    for (int b = 1; b <= nat; ++b) {
      const std::array<double, 3> dtau = {tau(1, a) - tau(1, b), tau(2, a) - tau(2, b),
                                          tau(3, a) - tau(3, b)};
      int nrm = 0;
      rgen(dtau, r_cut, capacity, at, bg, r.view(), image_len2.view(), nrm);
      for (int n = 1; n <= nrm; ++n) {
        const double rv[3] = {r(1, n), r(2, n), r(3, n)};
        visit(a, b, alat * std::sqrt(image_len2(n)), rv);
      }
    }
}

}  // namespace

void init_london() {
  require_valid_rcut(" init_london ");
  const int nsp = ions_base::nsp;
  c6_ij.allocate(nsp, nsp);
  r_sum.allocate(nsp, nsp);
  // The image's I/O process looks the species up, prints the table and sizes the image list;
  // the others receive the pair tables, the cut-off and the capacity.
  const int root = io_roles.image_io_rank;
  if (io_roles.image_io) {
    std::vector<double> c6(nsp, -1.0), rv(nsp, -1.0);
    c6_ij = -1.0;
    r_sum = -1.0;
    for (int i = 1; i <= nsp; ++i) {
      const std::string& label = ions_base::atm[i - 1];
      const int z = atomic_number(label);
      if (z < 1 || z > 86) {
        std::string l3 = label.substr(0, 3);
        l3.resize(3, ' ');
        errore(" init_london ", "atom " + l3 + " not found ", i);
      }
      const auto pick = [&](const std::vector<double>& given, double builtin) {
        const std::size_t k = static_cast<std::size_t>(i - 1);
        return k < given.size() && given[k] > 0.0 ? given[k] : builtin;
      };
      c6[i - 1] = pick(london_c6, table[z - 1].c6);
      rv[i - 1] = pick(london_rvdw, table[z - 1].r0);
    }
    for (int i = 1; i <= nsp; ++i)
      if (c6[i - 1] < 0.0 || rv[i - 1] < 0.0)
        errore(" init_london ", " one or more parameters not found ", 4);
    for (int i = 1; i <= nsp; ++i)
      for (int j = 1; j <= nsp; ++j) {
        c6_ij(i, j) = std::sqrt(c6[i - 1] * c6[j - 1]);
        r_sum(i, j) = rv[i - 1] + rv[j - 1];
      }
    const int out = io_roles.out_unit;
    edit::writef(out,
                 "( /, 5X, '-------------------------------------' ,  /, 5X, 'Parameters for "
                 "Dispersion Correction:' ,  /, 5X, '-------------------------------------' ,  /, "
                 "5X, '  atom      VdW radius       C_6     ' , / )");
    for (int i = 1; i <= nsp; ++i)
      edit::writef(out, "( 8X, A3 , 6X , F7.3 , 6X , F9.3 )", ions_base::atm[i - 1].substr(0, 3),
                   rv[i - 1], c6[i - 1]);
    const double alat = cell_base::alat;
    r_cut = london_rcut / alat;
    capacity = capacity_or_stop(" init_london ",
                                std::pow(2.0 * (london_rcut + alat), 3) / cell_base::omega);
  }
  mp::mp_bcast(c6_ij, root, image());
  mp::mp_bcast(r_sum, root, image());
  mp::mp_bcast(r_cut, root, image());
  mp::mp_bcast(capacity, root, image());
  r.allocate(3, capacity);
  image_len2.allocate(capacity);
}

double energy_london(double alat, int nat, fview<const int, 1> ityp, fview<const double, 2> at,
                     fview<const double, 2> bg, fview<const double, 2> tau) {
  double e = 0.0;
  for_images(alat, nat, at, bg, tau, [&](int a, int b, double d, const double*) {
    const int i = ityp(b), j = ityp(a);
    const double f = 1.0 / (1.0 + std::exp(-beta * (d / r_sum(i, j) - 1.0)));
    e -= c6_ij(i, j) * f / std::pow(d, 6);
  });
  e *= 0.5 * london_s6;
  mp::mp_sum(e, image());
  return e;
}

namespace {
// The radial factor s6 C6/d^6 f (6/d - beta/R e/(1+e)) = -d(pair energy)/dd.
double radial_factor(int i, int j, double d) {
  const double e = std::exp(-beta * (d / r_sum(i, j) - 1.0));
  const double f = 1.0 / (1.0 + e);
  return london_s6 * c6_ij(i, j) / std::pow(d, 6) * f *
         (6.0 / d - beta / r_sum(i, j) * e / (1.0 + e));
}
}  // namespace

void force_london(fview<double, 2> force_disp, double alat, int nat, fview<const int, 1> ityp,
                  fview<const double, 2> at, fview<const double, 2> bg,
                  fview<const double, 2> tau) {
  farray<double, 2> f(3, nat);
  f = 0.0;
  for_images(alat, nat, at, bg, tau, [&](int a, int b, double d, const double* r) {
    if (a == b) return;  // an atom's own images pull it both ways alike
    const double g = radial_factor(ityp(b), ityp(a), d);
    for (int k = 1; k <= 3; ++k) f(k, a) += g * alat * r[k - 1] / d;
  });
  mp::mp_sum(f, image());
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) force_disp(k, a) = f(k, a);
}

farray<double, 2> stres_london(double alat, int nat, fview<const int, 1> ityp,
                               fview<const double, 2> at, fview<const double, 2> bg,
                               fview<const double, 2> tau, double omega) {
  farray<double, 2> sigma(3, 3);
  sigma = 0.0;
  for_images(alat, nat, at, bg, tau, [&](int a, int b, double d, const double* r) {
    const double g = radial_factor(ityp(b), ityp(a), d);
    for (int l = 1; l <= 3; ++l)
      for (int k = 1; k <= l; ++k) sigma(k, l) += g * (alat * r[k - 1]) * (alat * r[l - 1]) / d;
  });
  for (int l = 1; l <= 3; ++l)
    for (int k = 1; k <= l; ++k) {
      sigma(k, l) = -sigma(k, l) / (2.0 * omega);
      sigma(l, k) = sigma(k, l);
    }
  mp::mp_sum(sigma, image());
  return sigma;
}

void dealloca_london() {
  c6_ij.deallocate();
  r_sum.deallocate();
  r.deallocate();
  image_len2.deallocate();
}

}  // namespace sorvane::london_module
