// Beeman integration of ions and cell for the variable-cell step, the metric helpers, the cell
// accelerations and the random starting velocities.
#include <array>
#include <cmath>

#include "groundstate/dynamics/vcsmd.hpp"
#include "platform/list_io.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::vcsmd {

namespace {

using mat = farray<double, 2>;

constexpr double pi = 3.14159265358979323846;

// The product is built in a local matrix, so c may be the same array as a or b.
void matmul(const mat& a, const mat& b, mat& c) {
  mat r(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 3; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  c = r;
}

mat transposed(const mat& a) {
  mat t(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) t(i, j) = a(j, i);
  return t;
}

// mode needs at least two characters. The first selects the cell equation, with 'm' holding the
// cell fixed, and the second selects damping with 'm': "cd" moves the cell undamped, "mm" relaxes
// ions in a fixed cell.
bool cell_moves(const vc_inputs& in) { return in.mode[0] != 'm'; }
bool damped(const vc_inputs& in) { return in.mode[1] == 'm'; }

// Stress of the kinetic tensor K = sum_a m_a sdot_a sdot_a^T, the cell force and the
// Parrinello-Rahman or Wentzcovitch acceleration, symmetrized against the reference cell.
void cell_acceleration(vc_state& s, const vc_inputs& in, const mat& kin) {
  const mat& h = s.cell_h;
  mat hk(3, 3), pi_m(3, 3);
  // h K h^T turns the crystal-coordinate kinetic tensor into the cartesian one. volume and
  // cofactor must already belong to this h, so updg has to run before this function.
  matmul(h, kin, hk);
  matmul(hk, transposed(h), pi_m);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      pi_m(i, j) = (pi_m(i, j) + in.stress(i, j)) / s.volume - (i == j ? in.press : 0.0);
  // The cofactor is V h^-T, so this is (Pi - press) V h^-T, which vanishes when the internal
  // stress balances the target pressure.
  matmul(pi_m, s.cofactor, s.cell_hdd);
  for (double& x : s.cell_hdd) x /= in.cell_mass;
  if (in.mode[0] == 'n') sigp(h, s.cell_hd, s.cell_hdd, s.cofactor, s.volume);
  // No rotation of the cell: only the part of hdd h0^-1 that is symmetric is kept.
  mat x(3, 3);
  // cofactor_ref^T / volume_ref is h0^-1, so no matrix inversion is needed; multiplying the
  // symmetric part by h0 at the end turns it back into a cell acceleration.
  matmul(s.cell_hdd, transposed(s.cofactor_ref), x);
  for (double& e : x) e /= s.volume_ref;
  mat l(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) l(i, j) = 0.5 * (x(i, j) + x(j, i));
  matmul(l, s.cell_h_ref, s.cell_hdd);
}

mat kinetic_tensor(const vc_state& s, const vc_inputs& in) {
  mat k(3, 3);
  const int nat = s.rat.extent(2);
  for (int a = 1; a <= nat; ++a) {
    const double m = in.mass(in.ityp(a));
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) k(i, j) += m * s.ratd(i, a) * s.ratd(j, a);
  }
  return k;
}

// Energies and instantaneous pressure of the current velocities.
void energies(vc_state& s, const vc_inputs& in) {
  const int nat = s.rat.extent(2);
  s.ion_kinetic = 0.0;
  for (int a = 1; a <= nat; ++a) {
    double e = 0.0;
    // Velocities are in crystal coordinates, so the squared speed is sdot^T G sdot and metric must
    // be current for cell_h.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) e += s.ratd(i, a) * s.metric(i, j) * s.ratd(j, a);
    s.ion_kinetic += 0.5 * in.mass(in.ityp(a)) * e;
  }
  double k = 0.0;
  if (in.mode[0] == 'c') {
    for (double x : s.cell_hd) k += x * x;
  } else if (in.mode[0] == 'n') {
    mat ch(3, 3);
    matmul(transposed(s.cofactor), s.cell_hd, ch);
    for (double x : ch) k += x * x;
  }
  s.cell_kinetic = 0.5 * in.cell_mass * k;
  s.pv_term = s.volume * in.press;
  s.kinetic_total = s.ion_kinetic + s.cell_kinetic;
  s.dyn_energy = s.kinetic_total + s.pot_energy + s.pv_term;
  s.inst_pressure = (2.0 * s.ion_kinetic + in.stress(1, 1) + in.stress(2, 2) + in.stress(3, 3)) /
                    (3.0 * s.volume);
}

// Beeman position step. With equal old and new accelerations a, the last term is (4a - a) dt^2 / 6
// = a dt^2 / 2, the usual constant-acceleration result.
void move_ions_beeman(vc_state& s, const vc_inputs& in) {
  const int nat = s.rat.extent(2);
  const double dt = in.dt;
  for (int a = 1; a <= nat; ++a)
    for (int i = 1; i <= 3; ++i) {
      const double old = s.rat(i, a);
      s.rat(i, a) =
          old + dt * s.ratd(i, a) + dt * dt * (4.0 * s.rat2d(i, a) - s.rat2di(i, a)) / 6.0;
      // The current acceleration and position become the previous ones here; the velocity formula
      // in the next vcmove reads both.
      s.rat2di(i, a) = s.rat2d(i, a);
      s.rati(i, a) = old;
    }
}

void move_cell_beeman(vc_state& s, const vc_inputs& in) {
  const double dt = in.dt;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      const double old = s.cell_h(i, j);
      // The mask stops only the acceleration. A masked element stays put because its velocity
      // starts at zero in vcinit and vcmove rebuilds it from h - h_prev, which is then zero.
      s.cell_h(i, j) =
          old + dt * s.cell_hd(i, j) +
          in.mask(i, j) * dt * dt * (4.0 * s.cell_hdd(i, j) - s.cell_hdd_prev(i, j)) / 6.0;
      s.cell_hdd_prev(i, j) = s.cell_hdd(i, j);
      s.cell_h_prev(i, j) = old;
    }
}

// Force over mass alone, without the term from a changing metric. That is complete for a fixed
// cell and for vcinit, where the cell velocity is zero; vcmove adds the metric term in its passes.
void plain_accelerations(vc_state& s, const vc_inputs& in) {
  const int nat = s.rat.extent(2);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k)
      s.rat2d(k, a) = in.if_pos(k, a) * in.force(k, a) / in.mass(in.ityp(a));
}

// The normal quantile of Abramowitz and Stegun 26.2.22 at a uniform number u.
double normal_deviate(double u) {
  auto x = [](double p) {
    const double w = std::sqrt(std::log(1.0 / (p * p)));
    return w - (2.30753 + 0.27061 * w) / (1.0 + 0.99229 * w + 0.04481 * w * w);
  };
  // This is x(1e-10), so the cut-off joins the curve smoothly and u = 0, which ran3 can return,
  // does not reach the logarithm. The deviate falls as u rises: small u gives large positive
  // values.
  constexpr double tail = 6.363178298310279;
  if (u < 1.0e-10) return tail;
  if (u <= 0.5) return x(u);
  if (u - 1.0 > -1.0e-10) return -tail;
  return -x(1.0 - u);
}

// Generator state of ran3, kept for the whole program run.
struct ran3_state {
  // Slots 1 to 55 are used; slot 0 is left alone, so the indices wrap from 55 to 1.
  std::array<long, 56> ma{};
  int inext = 0, inextp = 0;
  bool initialized = false;
};
ran3_state generator;

}  // namespace

vc_state::vc_state(int nat)
    : rat(3, nat), rati(3, nat), ratd(3, nat), rat2d(3, nat), rat2di(3, nat), tauold(3, nat, 3) {}

void setg(const mat& h, mat& g) { matmul(transposed(h), h, g); }

// c is written while h is still being read, so the outputs must not share storage with h or hd.
// The volume must be nonzero, since G^-1 is divided by its square.
void updg(const mat& h, const mat& hd, mat& g, mat& gd, mat& gm1, mat& gm1d, mat& c, double& v) {
  c(1, 1) = h(2, 2) * h(3, 3) - h(2, 3) * h(3, 2);
  c(1, 2) = -(h(2, 1) * h(3, 3) - h(2, 3) * h(3, 1));
  c(1, 3) = h(2, 1) * h(3, 2) - h(2, 2) * h(3, 1);
  c(2, 1) = -(h(1, 2) * h(3, 3) - h(1, 3) * h(3, 2));
  c(2, 2) = h(1, 1) * h(3, 3) - h(1, 3) * h(3, 1);
  c(2, 3) = -(h(1, 1) * h(3, 2) - h(1, 2) * h(3, 1));
  c(3, 1) = h(1, 2) * h(2, 3) - h(1, 3) * h(2, 2);
  c(3, 2) = -(h(1, 1) * h(2, 3) - h(1, 3) * h(2, 1));
  c(3, 3) = h(1, 1) * h(2, 2) - h(1, 2) * h(2, 1);
  const double d = c(1, 1) * h(1, 1) + c(2, 1) * h(2, 1) + c(3, 1) * h(3, 1);
  // For a left-handed cell the determinant is negative; flipping both signs keeps the volume
  // positive and c equal to V h^-T.
  if (d < 0.0) {
    v = -d;
    for (double& x : c) x = -x;
  } else {
    v = d;
  }
  setg(h, g);
  mat a(3, 3), b(3, 3);
  matmul(transposed(hd), h, a);
  matmul(transposed(h), hd, b);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) gd(i, j) = a(i, j) + b(i, j);
  // C^T C / V^2 equals h^-1 h^-T, the inverse of G.
  matmul(transposed(c), c, gm1);
  for (double& x : gm1) x /= v * v;
  // Despite its name, gm1d is the product G^-1 Gdot that the ion equation needs, not the time
  // derivative of G^-1.
  matmul(gm1, gd, gm1d);
}

void sigp(const mat& h, const mat& hd, mat& hdd, const mat& c, double v) {
  // dC_ij/dh_kl = (C_ij C_kl - C_kj C_il) / V.
  auto dc = [&](int i, int j, int k, int l) { return (c(i, j) * c(k, l) - c(k, j) * c(i, l)) / v; };
  // Time derivative of the cofactor by the chain rule over the nine elements of hd; it then gives
  // d(C^T C)/dt in dctc.
  mat cdot(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 3; ++k)
        for (int l = 1; l <= 3; ++l) s += dc(i, j, k, l) * hd(k, l);
      cdot(i, j) = s;
    }
  mat a(3, 3), b(3, 3), dctc(3, 3);
  matmul(transposed(cdot), c, a);
  matmul(transposed(c), cdot, b);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) dctc(i, j) = a(i, j) + b(i, j);
  mat hct(3, 3);
  matmul(hd, transposed(c), hct);
  // Derivative of half the squared norm of hd C^T with respect to h(k, l), at fixed hd: the force
  // that arises because the cell's kinetic term depends on h itself.
  mat dk(3, 3);
  for (int k = 1; k <= 3; ++k)
    for (int l = 1; l <= 3; ++l) {
      double s = 0.0;
      for (int aa = 1; aa <= 3; ++aa)
        for (int bb = 1; bb <= 3; ++bb) {
          double t = 0.0;
          for (int cc = 1; cc <= 3; ++cc) t += hd(aa, cc) * dc(bb, cc, k, l);
          s += hct(aa, bb) * t;
        }
      dk(k, l) = s;
    }
  mat hdctc(3, 3);
  matmul(hd, dctc, hdctc);
  mat rhs(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) rhs(i, j) = hdd(i, j) + dk(i, j) - hdctc(i, j);
  mat g(3, 3);
  setg(h, g);
  // Solves hdd C^T C = rhs: the inverse of C^T C is G / V^2, so a product replaces a linear solve.
  // hdd is both input and output.
  matmul(rhs, g, hdd);
  for (double& x : hdd) x /= v * v;
}

double ran3(int& idum) {
  constexpr long mbig = 1000000000, mseed = 161803398;
  auto& st = generator;
  if (idum < 0 || !st.initialized) {
    st.initialized = true;
    long mj = (mseed - std::abs(static_cast<long>(idum))) % mbig;
    st.ma[55] = mj;
    long mk = 1;
    for (int i = 1; i <= 54; ++i) {
      // 21 and 55 share no factor, so i = 1 to 54 visits each slot from 1 to 54 once; slot 55
      // already holds the seed value.
      const int ii = (21 * i) % 55;
      st.ma[ii] = mk;
      mk = mj - mk;
      if (mk < 0) mk += mbig;
      mj = st.ma[ii];
    }
    for (int pass = 0; pass < 4; ++pass)
      for (int i = 1; i <= 55; ++i) {
        st.ma[i] -= st.ma[1 + (i + 30) % 55];
        if (st.ma[i] < 0) st.ma[i] += mbig;
      }
    st.inext = 0;
    st.inextp = 31;
    idum = 1;
  }
  // The two indices start 31 apart and wrap alike, so they keep that spacing on the ring of 55.
  // The first draw after seeding takes ma[1] - ma[32].
  if (++st.inext == 56) st.inext = 1;
  if (++st.inextp == 56) st.inextp = 1;
  long mj = st.ma[st.inext] - st.ma[st.inextp];
  if (mj < 0) mj += mbig;
  st.ma[st.inext] = mj;
  return static_cast<double>(mj) * 1.0e-9;
}

void ranv(int ntyp, int nat, const farray<int, 1>& ityp, const farray<double, 1>& mass,
          double temperature, farray<double, 2>& v) {
  v = farray<double, 2>(3, nat);
  // One atom has no motion left once the mean is removed, and nat - 1 below would be a zero
  // divisor.
  if (nat == 1) return;
  const double t = std::max(temperature, 1.0e-14);
  // A fixed negative seed restarts the shared generator, so equal inputs give equal velocities on
  // each call.
  int idum = -119;
  (void)ran3(idum);
  double ekin = 0.0;
  for (int typ = 1; typ <= ntyp; ++typ) {
    const double sigma = std::sqrt(k_boltzmann_ry * t / mass(typ));
    int count = 0;
    std::array<double, 3> mean{};
    for (int a = 1; a <= nat; ++a) {
      if (ityp(a) != typ) continue;
      ++count;
      for (int k = 1; k <= 3; ++k) {
        v(k, a) = sigma * normal_deviate(ran3(idum));
        mean[k - 1] += v(k, a);
      }
    }
    if (count == 0) {
      listio::writel(io_roles.out_unit, std::string("natom=0 for type"), typ,
                     std::string("in sub ranv (1) !!!! "));
      continue;
    }
    for (int a = 1; a <= nat; ++a) {
      if (ityp(a) != typ) continue;
      for (int k = 1; k <= 3; ++k) {
        // Removing the species mean also leaves a species with a single atom at rest.
        v(k, a) -= mean[k - 1] / count;
        ekin += 0.5 * mass(typ) * v(k, a) * v(k, a);
      }
    }
  }
  // alpha stays 0, and so all velocities become zero, for a vanishing temperature or when no
  // kinetic energy is left. Otherwise a sample at 200 K with a 300 K target is scaled by
  // sqrt(1.5), about 1.22.
  double alpha = 0.0;
  if (temperature >= 1.0e-14 && ekin > 0.0)
    alpha = std::sqrt(temperature / (ekin * (2.0 / 3.0) / (nat - 1) / k_boltzmann_ry));
  for (double& x : v) x *= alpha;
}

void vcinit(vc_state& s, const vc_inputs& in) {
  const int nat = s.rat.extent(2);
  setg(s.cell_h, s.metric);
  s.cell_hd.fill(0.0);
  s.cell_hdd.fill(0.0);
  s.cell_hdd_prev.fill(0.0);
  updg(s.cell_h, s.cell_hd, s.metric, s.metric_dot, s.metric_inv, s.metric_inv_dot, s.cofactor,
       s.volume);
  // The starting cell is the reference for the symmetrization in cell_acceleration; vcmove does
  // not change it.
  s.cell_h_ref = s.cell_h;
  s.cofactor_ref = s.cofactor;
  s.volume_ref = s.volume;

  s.ratd.fill(0.0);
  if (!damped(in)) {
    farray<double, 2> v;
    ranv(in.mass.extent(1), nat, in.ityp, in.mass, in.target_temp, v);
    for (int a = 1; a <= nat; ++a)
      for (int i = 1; i <= 3; ++i) {
        if (in.if_pos(i, a) != 1) continue;
        double x = 0.0;
        // C^T v / V is h^-1 v, the cartesian velocity in crystal coordinates. Fixed coordinates
        // are skipped and keep zero velocity.
        for (int j = 1; j <= 3; ++j) x += v(j, a) * s.cofactor(j, i);
        s.ratd(i, a) = x / s.volume;
      }
  }
  plain_accelerations(s, in);
  s.rat2di.fill(0.0);
  if (cell_moves(in)) {
    cell_acceleration(s, in, kinetic_tensor(s, in));
  } else {
    s.cell_hdd.fill(0.0);
  }
  // Energies belong to the starting configuration, so they are taken before the positions and the
  // volume change.
  energies(s, in);
  move_ions_beeman(s, in);
  if (cell_moves(in)) {
    move_cell_beeman(s, in);
    updg(s.cell_h, s.cell_hd, s.metric, s.metric_dot, s.metric_inv, s.metric_inv_dot, s.cofactor,
         s.volume);
  }
}

void vcmove(vc_state& s, const vc_inputs& in) {
  const int nat = s.rat.extent(2);
  const double dt = in.dt;
  s.ion_kinetic = s.cell_kinetic = s.kinetic_total = 0.0;
  s.pv_term = s.dyn_energy = s.inst_pressure = 0.0;
  setg(s.cell_h, s.metric);
  plain_accelerations(s, in);

  int passes = 1;
  if (cell_moves(in)) {
    // Predicts the new velocities as v + a dt. The last position step already moved the
    // acceleration into rat2di and cell_hdd_prev, so these hold the values at the old time.
    for (int a = 1; a <= nat; ++a)
      for (int i = 1; i <= 3; ++i) s.ratd(i, a) += dt * s.rat2di(i, a);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) s.cell_hd(i, j) += dt * s.cell_hdd_prev(i, j);
    // With a moving cell the accelerations depend on the velocities being solved for, so the
    // passes repeat a fixed number of times. With a fixed cell they do not, and one pass is
    // enough.
    passes = 19;
  }
  for (int pass = 1; pass <= passes; ++pass) {
    if (cell_moves(in)) {
      updg(s.cell_h, s.cell_hd, s.metric, s.metric_dot, s.metric_inv, s.metric_inv_dot, s.cofactor,
           s.volume);
      for (int a = 1; a <= nat; ++a)
        for (int i = 1; i <= 3; ++i) {
          // x is G^-1 Gdot sdot, the apparent acceleration in crystal coordinates when the cell
          // changes shape.
          double x = 0.0;
          for (int j = 1; j <= 3; ++j) x += s.metric_inv_dot(i, j) * s.ratd(j, a);
          s.rat2d(i, a) = in.if_pos(i, a) * in.force(i, a) / in.mass(in.ityp(a)) - x;
        }
      cell_acceleration(s, in, kinetic_tensor(s, in));
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          s.cell_hd(i, j) =
              (s.cell_h(i, j) - s.cell_h_prev(i, j)) / dt +
              in.mask(i, j) * dt * (2.0 * s.cell_hdd(i, j) + s.cell_hdd_prev(i, j)) / 6.0;
    }
    for (int a = 1; a <= nat; ++a)
      for (int i = 1; i <= 3; ++i)
        s.ratd(i, a) =
            (s.rat(i, a) - s.rati(i, a)) / dt + dt * (2.0 * s.rat2d(i, a) + s.rat2di(i, a)) / 6.0;
  }

  if (cell_moves(in)) {
    for (int i = 1; i <= 3; ++i) {
      double l2 = 0.0;
      for (int k = 1; k <= 3; ++k) l2 += s.cell_h(k, i) * s.cell_h(k, i);
      s.cell_lengths(i) = std::sqrt(l2);
    }
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double d = 0.0;
        for (int k = 1; k <= 3; ++k) d += s.cell_h(k, i) * s.cell_h(k, j);
        const double c = d / (s.cell_lengths(i) * s.cell_lengths(j));
        // Rounding can push the cosine just past 1 or -1, where acos has no value. Lengths sqrt(2)
        // with a dot product of 1 give c = 0.5 and 60 degrees.
        s.cell_angles(i, j) = c >= 1.0 ? 0.0 : c <= -1.0 ? 180.0 : std::acos(c) * 180.0 / pi;
      }
  }
  energies(s, in);

  ++s.average_count;
  s.sum_enthalpy += s.pot_energy + s.pv_term;
  s.sum_kinetic += s.kinetic_total;
  s.sum_pressure += s.inst_pressure;
  s.sum_pv += s.volume * s.inst_pressure;
  s.avg_enthalpy = s.sum_enthalpy / s.average_count;
  s.avg_kinetic = s.sum_kinetic / s.average_count;
  s.avg_pressure = s.sum_pressure / s.average_count;
  s.avg_pv = s.sum_pv / s.average_count;
  // Three times n is the number of degrees of freedom: 3 nat - 3 for ions alone, six more with a
  // moving cell. One atom in a fixed cell gives n = 0 and temperature 0.
  const int n = cell_moves(in) ? nat + 1 : nat - 1;
  s.vc_temperature = n > 0 ? (2.0 / 3.0) * s.avg_kinetic / (n * k_boltzmann_ry) : 0.0;

  // An interval of 0 turns the check off and must be tested before the modulo. rescales_left
  // counts down to 0, which stops rescaling; a negative value sets no limit.
  if (in.rescale_interval != 0 && in.ionic_step % in.rescale_interval == 0 &&
      std::abs(s.vc_temperature - in.target_temp) > in.tolp && s.rescales_left != 0) {
    const double alpha =
        s.vc_temperature < 1.0e-12 ? 1.0 : std::sqrt(in.target_temp / s.vc_temperature);
    // Scaling must precede the position step, since the next vcmove recovers velocities from the
    // positions. At 400 K with a 300 K target alpha is sqrt(0.75), about 0.87.
    for (double& x : s.ratd) x *= alpha;
    if (!damped(in))
      for (double& x : s.cell_hd) x *= alpha;
    s.sum_enthalpy = s.sum_kinetic = s.sum_pressure = s.sum_pv = 0.0;
    if (s.rescales_left > 0) --s.rescales_left;
    s.average_count = 0;
  }

  if (damped(in)) {
    for (int a = 1; a <= nat; ++a) {
      double p = 0.0, aa = 0.0;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
          p += s.rat2d(i, a) * s.metric(i, j) * s.ratd(j, a);
          aa += s.rat2d(i, a) * s.metric(i, j) * s.rat2d(j, a);
        }
      // Keeps only the velocity along the acceleration and stops an atom that moves against it.
      // With a unit metric, a = (2, 0, 0) and v = (3, 1, 0) give p = 6, aa = 4 and v = (3, 0, 0).
      // The threshold also avoids dividing by a zero aa.
      for (int i = 1; i <= 3; ++i) s.ratd(i, a) = p > 1.0e-16 ? s.rat2d(i, a) * p / aa : 0.0;
    }
    if (cell_moves(in)) {
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          const double a1 = s.cell_hdd(i, j), a0 = s.cell_hdd_prev(i, j);
          if (a1 * a0 < 0.0) {
            // A sign change means the force on this element passed zero between the two cells, so
            // h goes to the linear estimate of that point: a0 = 3 at 10.0 and a1 = -1 at 10.4 give
            // 10.3. Clearing velocity and accelerations keeps the following move from shifting it.
            s.cell_h(i, j) = (a1 * s.cell_h_prev(i, j) - a0 * s.cell_h(i, j)) / (a1 - a0);
            s.cell_hd(i, j) = s.cell_hdd(i, j) = s.cell_hdd_prev(i, j) = 0.0;
          }
        }
    }
  }

  move_ions_beeman(s, in);
  if (cell_moves(in)) move_cell_beeman(s, in);
  updg(s.cell_h, s.cell_hd, s.metric, s.metric_dot, s.metric_inv, s.metric_inv_dot, s.cofactor,
       s.volume);
}

}  // namespace sorvane::vcsmd
