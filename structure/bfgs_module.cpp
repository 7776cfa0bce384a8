#include "structure/bfgs_module.hpp"

#include <lapacke.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/basic_algebra_routines.hpp"
#include "numeric/matrix_inversion.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_dynamics.hpp"

namespace sorvane::bfgs_module {

namespace {

namespace bar = basic_algebra_routines;

// Weight of the cell block of the metric, kept at single precision.
const double c_cell = static_cast<double>(0.04f);

// --- state file -----------------------------------------------------------------------------

void put(std::string& line, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  if (!line.empty()) line += ' ';
  line.append(buf, r.ptr);
}
std::string record(const double* v, long n) {
  std::string line;
  for (long i = 0; i < n; ++i) put(line, v[i]);
  return line;
}

void write_state(const std::string& name, double energy) {
  std::ofstream f(name, std::ios::trunc);
  if (!f) errore("bfgs", "cannot write the state file " + name, 1);
  const long N = pos.size();
  std::string s;
  f << record(pos.data(), N) << '\n' << record(grad.data(), N) << '\n';
  f << scf_iter << '\n' << bfgs_iter << '\n' << gdiis_iter << '\n';
  s.clear();
  put(s, energy);
  f << s << '\n';
  f << record(pos_old.data(), pos_old.size()) << '\n';
  f << record(grad_old.data(), grad_old.size()) << '\n';
  f << record(inv_hess.data(), inv_hess.size()) << '\n';
  f << min_radius_hits << '\n';
  s.clear();
  put(s, nr_step_length);
  f << s << '\n';
  if (!f) errore("bfgs", "cannot write the state file " + name, 1);
}

// The fields of one line; every record of the file is one line.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream ss(line);
  for (std::string w; ss >> w;) out.push_back(w);
  return out;
}

template <class T>
T number(const std::string& text, const std::string& name, int rec) {
  T v{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    errore("bfgs",
           "state file " + name + ": record " + std::to_string(rec) + " holds \"" + text +
               "\", not a number",
           1);
  return v;
}

// Reads the eleven records; a record of another length than the current system's means the
// file belongs to another relaxation and is refused.
void read_state(const std::string& name, double& energy_anchor) {
  std::ifstream f(name);
  if (!f) errore("bfgs", "cannot read the state file " + name, 1);
  const long N = pos.size();
  const long nat = (N - 9) / 3;
  const long lengths[11] = {N, N, 1, 1, 1, 1, N * bfgs_ndim, N * bfgs_ndim, N * N, 1, 1};
  std::vector<std::vector<std::string>> rec(11);
  for (int r = 0; r < 11; ++r) {
    std::string line;
    if (!std::getline(f, line))
      errore(
          "bfgs",
          "state file " + name + " is truncated: " + std::to_string(r) + " of its 11 records found",
          1);
    rec[r] = fields(line);
  }
  const long got_n = static_cast<long>(rec[0].size());
  if (got_n != N || static_cast<long>(rec[1].size()) != N) {
    const std::string other = got_n >= 9 && (got_n - 9) % 3 == 0
                                  ? std::to_string((got_n - 9) / 3) + " atoms"
                                  : std::to_string(got_n) + " coordinates";
    errore("bfgs",
           "state file " + name + " was written for another system (" + other + ", this run has " +
               std::to_string(nat) + " atoms): it is not resumed; remove it or start from scratch",
           1);
  }
  if (static_cast<long>(rec[6].size()) != lengths[6] ||
      static_cast<long>(rec[7].size()) != lengths[7]) {
    const long cols = static_cast<long>(rec[6].size()) / std::max(N, 1L);
    errore("bfgs",
           "state file " + name + " was written with another bfgs_ndim (" + std::to_string(cols) +
               ", this run has " + std::to_string(bfgs_ndim) +
               "): it is not resumed; remove it or start from scratch",
           1);
  }
  for (int r = 0; r < 11; ++r)
    if (static_cast<long>(rec[r].size()) != lengths[r])
      errore("bfgs",
             "state file " + name + ": record " + std::to_string(r + 1) + " has " +
                 std::to_string(rec[r].size()) + " values, expected " + std::to_string(lengths[r]),
             1);
  auto fill = [&](farray<double, 1>& a, int r) {
    for (long i = 0; i < N; ++i) a.data()[i] = number<double>(rec[r][i], name, r + 1);
  };
  auto fill2 = [&](farray<double, 2>& a, int r) {
    for (long i = 0; i < lengths[r]; ++i) a.data()[i] = number<double>(rec[r][i], name, r + 1);
  };
  fill(pos_p, 0);
  fill(grad_p, 1);
  scf_iter = number<int>(rec[2][0], name, 3);
  bfgs_iter = number<int>(rec[3][0], name, 4);
  gdiis_iter = number<int>(rec[4][0], name, 5);
  energy_anchor = number<double>(rec[5][0], name, 6);
  fill2(pos_old, 6);
  fill2(grad_old, 7);
  fill2(inv_hess, 8);
  min_radius_hits = number<int>(rec[9][0], name, 10);
  nr_step_length = number<double>(rec[10][0], name, 11);
}

// --- linear algebra on the work arrays -------------------------------------------------------

double dot(const farray<double, 1>& a, const farray<double, 1>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a.data()[i] * b.data()[i];
  return s;
}

// y = -inv_hess x
void minus_inv_hess_times(const farray<double, 1>& x, farray<double, 1>& y) {
  const long N = x.size();
  for (long i = 1; i <= N; ++i) {
    double s = 0.0;
    for (long j = 1; j <= N; ++j) s += inv_hess(i, j) * x(j);
    y(i) = -s;
  }
}

void reset_inv_hess() {
  const long N = metric.extent(1);
  matrix_inversion::invmat_r(static_cast<int>(N), metric.view(), inv_hess.view());
}

// Frozen elements of the cell matrix never move, whatever the metric couples them to.
void mask_cell_step() {
  const long n = step.size() - 9;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (cell_base::cell_dof_mask(i, j) == 0) step(n + 3 * (i - 1) + j) = 0.0;
}

void reset_history() {
  reset_inv_hess();
  gdiis_iter = 0;
  minus_inv_hess_times(grad, step);
  mask_cell_step();
}

void normalise_step() {
  nr_step_length = scnorm(step.view());
  for (auto& v : step) v /= nr_step_length;
}

void count_collapse() {
  if (min_radius_hits == 1) {
    infomsg("bfgs", "history already reset at previous step: stopping");
    min_radius_hits = 2;
  } else {
    min_radius_hits = 1;
  }
}

void update_inverse_hessian(int stdout_unit) {
  const long N = pos.size();
  farray<double, 1> s(N), y(N);
  for (long i = 1; i <= N; ++i) {
    s(i) = pos(i) - pos_p(i);
    y(i) = grad(i) - grad_p(i);
  }
  const double sdoty = dot(s, y);
  if (std::abs(sdoty) < 1e-16) {
    edit::writef(stdout_unit,
                 "(/,5X,'WARNING: unexpected ','behaviour in update_inverse_hessian')");
    edit::writef(stdout_unit, "(14X,'resetting bfgs history',/)");
    reset_inv_hess();
    gdiis_iter = 0;
    return;
  }
  farray<double, 2> a = inv_hess;
  farray<double, 1> hs = s;
  const lapack_int info =
      LAPACKE_dposv(LAPACK_COL_MAJOR, 'U', static_cast<lapack_int>(N), 1, a.data(),
                    static_cast<lapack_int>(N), hs.data(), static_cast<lapack_int>(N));
  if (info != 0)
    edit::writef(stdout_unit, "(/,5X,'WARNING: info=',I3,' for Hessian')", static_cast<int>(info));
  const double shs = dot(s, hs);
  if (sdoty < 0.2 * shs) {
    const double theta = 0.8 * shs / (shs - sdoty);
    edit::writef(stdout_unit, "(/,5X,'WARNING: bfgs curvature condition ','failed, Theta=',F6.3)",
                 theta);
    for (long i = 1; i <= N; ++i) y(i) = theta * y(i) + (1.0 - theta) * hs(i);
  }
  const farray<double, 1> hy = bar::matrix_times_vector(inv_hess.view(), y.view());
  const farray<double, 1> yh = bar::vector_times_matrix(y.view(), inv_hess.view());
  const double yhy = dot(y, hy);
  const farray<double, 2> ss = bar::matrix(s.view(), s.view());
  const farray<double, 2> syh = bar::matrix(s.view(), yh.view());
  const farray<double, 2> hys = bar::matrix(hy.view(), s.view());
  const double c = 1.0 + yhy / sdoty;
  for (long j = 1; j <= N; ++j)
    for (long i = 1; i <= N; ++i) inv_hess(i, j) += (c * ss(i, j) - syh(i, j) - hys(i, j)) / sdoty;
}

void free_work() {
  pos = farray<double, 1>();
  grad = farray<double, 1>();
  pos_p = farray<double, 1>();
  grad_p = farray<double, 1>();
  step = farray<double, 1>();
  step_old = farray<double, 1>();
  pos_best = farray<double, 1>();
  pos_old = farray<double, 2>();
  grad_old = farray<double, 2>();
  inv_hess = farray<double, 2>();
  metric = farray<double, 2>();
  hinv_block = farray<double, 2>();
}

}  // namespace

std::string bfgs_file_name(std::string_view scratch) {
  std::string name =
      std::string(trim_trailing(scratch)) + std::string(trim_trailing(io_files::prefix)) + ".bfgs";
  if (name.size() > 256) name.resize(256);
  return name;
}

double scnorm(fview<const double, 1> v) {
  const long n = v.extent(1);
  double best = 0.0;
  for (long k = 0; k + 3 <= n; k += 3) {
    double q = 0.0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) q += v(k + i) * metric(k + i, k + j) * v(k + j);
    best = std::max(best, std::sqrt(q));
  }
  return best;
}

bool energy_wolfe_condition(double energy) {
  return energy - energy_p < w_1 * dot(grad_p, step_old) * trust_radius_old;
}

void bfgs(fview<double, 1> positions, fview<double, 2> h, double& energy, fview<double, 1> gradient,
          fview<const double, 2> cell_gradient, fview<const int, 1> /*fixion*/,
          std::string_view scratch, int stdout_unit, double energy_thr, double grad_thr,
          double cell_thr, double& energy_error, double& grad_error, double& cell_error,
          bool lmovecell, bool& step_accepted, bool& stop_bfgs, int& istep) {
  const long n = positions.extent(1);
  if (n % 3 != 0) errore("bfgs", " strange dimension", 1);
  const long N = n + 9;
  const long nat = n / 3;
  pos = farray<double, 1>(N);
  grad = farray<double, 1>(N);
  pos_p = farray<double, 1>(N);
  grad_p = farray<double, 1>(N);
  step = farray<double, 1>(N);
  step_old = farray<double, 1>(N);
  pos_best = farray<double, 1>(N);
  pos_old = farray<double, 2>(N, bfgs_ndim);
  grad_old = farray<double, 2>(N, bfgs_ndim);
  inv_hess = farray<double, 2>(N, N);
  metric = farray<double, 2>(N, N);
  hinv_block = farray<double, 2>(n, n);

  // Geometry: h^-1, the lattice metric g = h^T h and the coordinate metric.
  farray<double, 2> hinv(3, 3), g(3, 3), ginv(3, 3);
  double det = 0.0;
  {
    farray<double, 2> hc(3, 3);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) hc(i, j) = h(i, j);
    matrix_inversion::invmat_r(3, hc.view(), hinv.view(), &det);
  }
  const double omega = std::abs(det);
  for (long k = 0; k < nat; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) hinv_block(3 * k + i, 3 * k + j) = hinv(i, j);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      double s = 0.0;
      for (int k = 1; k <= 3; ++k) s += h(k, i) * h(k, j);
      g(i, j) = s;
    }
  matrix_inversion::invmat_r(3, g.view(), ginv.view());
  for (long k = 0; k < nat; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) metric(3 * k + i, 3 * k + j) = g(i, j);
  for (long k = nat; k < nat + 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) metric(3 * k + i, 3 * k + j) = c_cell * omega * ginv(i, j);

  // The current point.
  for (long i = 1; i <= n; ++i) {
    pos(i) = positions(i);
    grad(i) = gradient(i);
  }
  if (lmovecell) {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        pos(n + 3 * (i - 1) + j) = h(i, j);
        grad(n + 3 * (i - 1) + j) = cell_gradient(i, j) * cell_base::cell_dof_mask(i, j);
      }
    energy_label = "enthalpy";
  } else {
    energy_label = "energy  ";
  }

  const std::string name = bfgs_file_name(scratch);
  if (std::filesystem::exists(name)) {
    read_state(name, energy_p);
    for (long i = 1; i <= N; ++i) step_old(i) = pos(i) - pos_p(i);
    trust_radius_old = scnorm(step_old.view());
    if (!(trust_radius_old > 0.0))
      errore("bfgs",
             "the positions are those of the anchor point in the state file " + name +
                 ": no step to resume from",
             1);
    for (auto& v : step_old) v /= trust_radius_old;
  } else {
    edit::writef(stdout_unit, "(/,5X,'BFGS Geometry Optimization')");
    reset_inv_hess();
    scf_iter = bfgs_iter = gdiis_iter = min_radius_hits = 0;
    energy_p = energy;
    nr_step_length = 0.0;
    trust_radius_old = trust_radius_ini;
  }

  ++scf_iter;
  istep = scf_iter;

  // Convergence: energy change, Cartesian forces and (moving cell) stress minus pressure.
  energy_error = std::abs(energy_p - energy);
  grad_error = 0.0;
  for (long i = 1; i <= n; ++i) {
    double f = 0.0;
    for (long k = 1; k <= n; ++k) f += hinv_block(k, i) * grad(k);
    grad_error = std::max(grad_error, std::abs(f));
  }
  conv_bfgs = energy_error < energy_thr && grad_error < grad_thr;
  if (lmovecell) {
    cell_error = 0.0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double s = 0.0;
        for (int k = 1; k <= 3; ++k) s += grad(n + 3 * (i - 1) + k) * h(j, k);
        cell_error = std::max(cell_error, std::abs(s) / omega);
      }
    conv_bfgs = conv_bfgs && cell_error < cell_thr;
  }

  auto hand_back = [&] {
    stop_bfgs = conv_bfgs || min_radius_hits > 1;
    for (long i = 1; i <= n; ++i) {
      positions(i) = pos(i);
      gradient(i) = grad(i);
    }
    if (lmovecell)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) h(i, j) = pos(n + 3 * (i - 1) + j);
    free_work();
  };

  // Converged, or the trust radius collapsed twice in a row: the relaxation ends without a
  // move. The second case is a failure and leaves conv_bfgs false.
  if (conv_bfgs || min_radius_hits > 1) {
    hand_back();
    return;
  }

  edit::writef(stdout_unit, "(/,5X,'number of scf cycles',T30,'= ',I3)", scf_iter);
  edit::writef(stdout_unit, "(5X,'number of bfgs steps',T30,'= ',I3,/)", bfgs_iter);
  if (scf_iter > 1)
    edit::writef(stdout_unit, "(5X,A,' old',T30,'= ',F18.10,' Ry')", energy_label, energy_p);
  edit::writef(stdout_unit, "(5X,A,' new',T30,'= ',F18.10,' Ry',/)", energy_label, energy);

  if (scf_iter > 1 && !energy_wolfe_condition(energy)) {
    // Rejected: back to the anchor, along the old direction, to the minimum of the parabola
    // through the anchor energy, its slope and the new energy.
    step_accepted = false;
    edit::writef(stdout_unit, "(5X,'CASE: ',A,'_new > ',A,'_old',/)", energy_label, energy_label);
    if (std::abs(scnorm(step_old.view()) - 1.0) > 1e-10)
      errore("bfgs", " step_old is NOT normalized ", 1);
    step = step_old;
    const double de0s = dot(grad_p, step) * trust_radius_old;
    if (de0s > 0.0) errore("bfgs", "dE0s is positive which should never happen", 1);
    trust_radius = -0.5 * de0s * trust_radius_old / ((energy - energy_p) - de0s);
    edit::writef(stdout_unit, "(5X,'new trust radius',T30,'= ',F18.10,' bohr')", trust_radius);
    pos = pos_p;
    energy = energy_p;
    grad = grad_p;
    if (trust_radius < trust_radius_min) {
      edit::writef(stdout_unit, "(/,5X,'trust_radius < trust_radius_min')");
      edit::writef(stdout_unit, "(/,5X,'resetting bfgs history',/)");
      count_collapse();
      reset_history();
      normalise_step();
      trust_radius = std::min(trust_radius_ini, nr_step_length);
    } else {
      min_radius_hits = 0;
    }
  } else {
    ++bfgs_iter;
    bool wolfe = false;
    if (bfgs_iter == 1) {
      step_accepted = false;
    } else {
      step_accepted = true;
      nr_step_length_old = nr_step_length;
      edit::writef(stdout_unit, "(5X,'CASE: ',A,'_new < ',A,'_old',/)", energy_label, energy_label);
      wolfe = energy_wolfe_condition(energy) &&
              std::abs(dot(grad, step_old)) < -w_2 * dot(grad_p, step_old);
      update_inverse_hessian(stdout_unit);
    }
    if (bfgs_ndim > 1) {
      gdiis_step();
    } else {
      minus_inv_hess_times(grad, step);
    }
    mask_cell_step();
    if (dot(grad, step) > 0.0) {
      edit::writef(stdout_unit, "(5X,'uphill step: resetting bfgs history',/)");
      reset_history();
    }
    normalise_step();
    if (bfgs_iter == 1) {
      trust_radius = std::min(trust_radius_ini, nr_step_length);
      min_radius_hits = 0;
    } else {
      const bool ltest =
          energy_wolfe_condition(energy) && nr_step_length_old > trust_radius_old + 1e-8;
      double a = ltest ? 1.5 : 1.1;
      if (wolfe) a *= 2.0;
      trust_radius = std::min({trust_radius_max, a * trust_radius_old, nr_step_length});
      // A quasi-Newton step shorter than trust_radius_min is the approach to the minimum, not a
      // collapse: it is taken whole. Only a radius limited below it by its own history counts;
      // otherwise two such steps in a row would end a relaxation at its minimum as a failure.
      if (trust_radius < trust_radius_min && nr_step_length >= trust_radius_min) {
        count_collapse();
        edit::writef(stdout_unit, "(5X,'small trust_radius: resetting bfgs history',/)");
        reset_history();
        normalise_step();
        trust_radius = std::min(trust_radius_min, nr_step_length);
      } else {
        min_radius_hits = 0;
      }
    }
    edit::writef(stdout_unit, "(5X,'new trust radius',T30,'= ',F18.10,' bohr')", trust_radius);
  }

  // A vanishing quasi-Newton step at forces below the threshold is a landing on the minimum
  // itself (the energy test still sees the large drop of the last move): converged.
  if (nr_step_length < 1e-16 && grad_error < grad_thr) {
    conv_bfgs = true;
    hand_back();
    return;
  }
  if (nr_step_length < 1e-16) errore("bfgs", "NR step-length unreasonably short", 1);

  write_state(name, energy);
  for (long i = 1; i <= N; ++i) pos(i) += trust_radius * step(i);
  hand_back();
}

void terminate_bfgs(double energy, double energy_thr, double grad_thr, double cell_thr,
                    bool lmovecell, int stdout_unit, std::string_view scratch) {
  if (conv_bfgs) {
    edit::writef(stdout_unit, "(/,5X,'bfgs converged in ',I3,' scf cycles and ',I3,' bfgs steps')",
                 scf_iter, bfgs_iter);
    if (lmovecell) {
      edit::writef(stdout_unit,
                   "(5X,'(criteria: energy < ',ES8.1,', force < ',ES8.1,', cell < ',ES8.1,')')",
                   energy_thr, grad_thr, cell_thr);
    } else {
      edit::writef(stdout_unit, "(5X,'(criteria: energy < ',ES8.1,', force < ',ES8.1,')')",
                   energy_thr, grad_thr);
    }
    edit::writef(stdout_unit, "(/,5X,'End of BFGS Geometry Optimization')");
    edit::writef(stdout_unit, "(/,5X,'Final ',A,' = ',F18.10,' Ry')", energy_label, energy);
    io_files::delete_if_present(bfgs_file_name(scratch));
  } else if (min_radius_hits > 1) {
    edit::writef(stdout_unit,
                 "(/,5X,'bfgs failed after ',I3,' scf cycles and ',I3,' bfgs steps:',"
                 "/,5X,'the trust radius collapsed twice in a row; the structure is not relaxed')",
                 scf_iter, bfgs_iter);
    edit::writef(stdout_unit, "(/,5X,'End of BFGS Geometry Optimization')");
  } else {
    edit::writef(stdout_unit, "(/,5X,'The maximum number of steps has been reached.')");
    edit::writef(stdout_unit, "(/,5X,'End of BFGS Geometry Optimization')");
  }
}

}  // namespace sorvane::bfgs_module
