/*
 * Moves the images downhill along the path gradient. The per-image routines change one column of
 * pos, while the Broyden routines treat all images as a single vector and carry their memory
 * between calls in a history file. The root does the arithmetic and the file work, then broadcasts
 * the positions, so every process must make the same calls in the same order. The history file
 * starts with the image count and is rewritten in full at each Broyden step; a file that cannot be
 * read, or that belongs to another image count, means a fresh start.
 */
#include "path/path_opt_routines.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "path/path_io_units_module.hpp"
#include "path/path_variables.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::path_opt_routines {

using namespace path_variables;
namespace iu = path_io_units_module;

namespace {

bool is_root() { return mp_world::world_rank == mp_world::world_root; }

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}
double norm(const std::vector<double>& a) { return std::sqrt(dot(a, a)); }

// The whole path as one vector, image i at (i-1) coord_count .. i coord_count - 1.
std::vector<double> flat(const farray<double, 2>& m) { return {m.data(), m.data() + m.size()}; }

// 1 on the coordinates of the images that move, 0 on those of frozen images.
std::vector<double> moving_mask() {
  // Multiplying by this mask, or weighting a sum with it, removes frozen images without changing
  // the layout of the vectors.
  std::vector<double> w(static_cast<std::size_t>(coord_count) * num_of_images, 0.0);
  for (int i = 1; i <= num_of_images; ++i)
    if (!frozen(i))
      std::fill_n(w.begin() + static_cast<long>(i - 1) * coord_count, coord_count, 1.0);
  return w;
}

// Opens the history file for reading when it exists and was written for this number of
// images; the caller reads the rest and closes it.
bool open_history() {
  if (!std::filesystem::exists(iu::history_file_name)) return false;
  if (file_units::open(iu::iunbroy, {.file = iu::history_file_name,
                                     .status = "old",
                                     .action = "read",
                                     .form = "formatted"}) != 0)
    return false;
  int n_images = 0;
  // The stored vectors have coord_count times num_of_images values, so a history written for
  // another number of images cannot be used. On success the unit stays open just after this
  // record.
  if (listio::readl(iu::iunbroy, n_images) != 0 || n_images != num_of_images) {
    file_units::close(iu::iunbroy);
    return false;
  }
  return true;
}

void open_history_for_writing() {
  file_units::open(
      iu::iunbroy,
      {.file = iu::history_file_name, .status = "replace", .action = "write", .form = "formatted"});
  // The first record is the count that open_history compares.
  listio::writel(iu::iunbroy, num_of_images);
}

void write_values(const std::vector<double>& v) {
  // Free format, a few values per line.
  for (std::size_t i = 0; i < v.size(); i += 4) {
    std::string line;
    // Ten values give lines of 4, 4 and 2. The 17 significant digits let a double survive the trip
    // through text unchanged.
    for (std::size_t j = i; j < std::min(v.size(), i + 4); ++j)
      line += edit::sformat("(1X,ES24.16E3)", v[j]);
    file_units::write_formatted(iu::iunbroy, line);
  }
}

// One record of values (it may run over several lines).
bool read_values(std::vector<double>& v) { return listio::readl(iu::iunbroy, v) == 0; }

}  // namespace

// Plain step of ds squared times the gradient. The routine does not look at frozen(i), so the
// caller chooses which images to pass.
void steepest_descent(int i) {
  if (is_root())
    for (int c = 1; c <= coord_count; ++c) pos(c, i) -= ds * ds * grad(c, i);
  mp::mp_bcast(pos, mp_world::world_root, mp_world::run_comm);
}

// Here the gradient is scaled by ds, not by its square, and lang, which must be filled beforehand,
// is added unscaled.
void langevin(int i) {
  if (is_root())
    for (int c = 1; c <= coord_count; ++c) pos(c, i) += -ds * grad(c, i) + lang(c, i);
  mp::mp_bcast(pos, mp_world::world_root, mp_world::run_comm);
}

// Damped dynamics: the velocity is the last displacement, pos minus posold, so posold must survive
// between calls and be the same on every process.
void quick_min(int i) {
  if (is_root()) {
    const long n = coord_count;
    std::vector<double> vel(n), g(n), step(n);
    for (long c = 1; c <= n; ++c) {
      vel[c - 1] = pos(c, i) - posold(c, i);
      g[c - 1] = grad(c, i);
    }
    const double gnorm = norm(g), vnorm = norm(vel);
    // Both norms are tested because the projection divides by gnorm and has no meaning for an
    // image that has not moved.
    if (gnorm > 1e-16 && vnorm > 1e-16) {
      // Only the velocity along the force is kept.
      double p = 0.0;
      for (long c = 0; c < n; ++c) p += vel[c] * (-g[c] / gnorm);
      // With g = (2, 0) and vel = (-0.3, 0.1), p is 0.3 and vel becomes (-0.3, 0). With vel =
      // (0.3, 0.1) the image was moving uphill, p is -0.3 and the velocity is dropped.
      for (long c = 0; c < n; ++c) vel[c] = -g[c] / gnorm * std::max(p, 0.0);
    } else {
      std::fill(vel.begin(), vel.end(), 0.0);
    }
    // Must be saved before pos moves, or the next call would see a zero velocity.
    for (long c = 1; c <= n; ++c) posold(c, i) = pos(c, i);
    for (long c = 0; c < n; ++c) step[c] = vel[c] - ds * ds * g[c];
    const double l = norm(step);
    // The length is capped and the direction kept: a step of norm 1.5 is scaled by 0.4 to 0.6.
    if (l > 0.0)
      for (long c = 1; c <= n; ++c) pos(c, i) += step[c - 1] / l * std::min(l, max_step);
  }
  mp::mp_bcast(pos, mp_world::world_root, mp_world::run_comm);
  mp::mp_bcast(posold, mp_world::world_root, mp_world::run_comm);
}

// Builds a quasi-Newton step for the whole path from up to five stored steps. Column k of the
// history becomes the new step and the columns before it are the earlier ones, oldest first.
void broyden() {
  const std::size_t n = static_cast<std::size_t>(coord_count) * num_of_images;
  const std::vector<double> w = moving_mask();
  std::vector<double> g = flat(grad), t(n, 0.0);
  const std::vector<double> tan = flat(tangent);
  for (std::size_t j = 0; j < n; ++j) {
    g[j] *= w[j];
    // The tangent enters only for smd; for neb t stays zero and the projection further down does
    // nothing.
    if (uses_smd) t[j] = tan[j] * w[j];
  }
  double gmax = 0.0;
  for (double x : g) gmax = std::max(gmax, std::abs(x));
  // Taken before the broadcast, so grad must be identical on every process; otherwise some would
  // return while the rest wait.
  if (gmax == 0.0) return;

  if (is_root()) {
    // s(:, j) is column j of the history, j = 1..5.
    std::vector<std::vector<double>> s(history_length, std::vector<double>(n, 0.0));
    int k = 1;
    if (open_history()) {
      int kread = 0;
      // A negative count would index a column before the first one.
      bool ok = listio::readl(iu::iunbroy, kread) == 0 && kread >= 0;
      for (auto& col : s) ok = ok && read_values(col);
      file_units::close(iu::iunbroy);
      if (ok) {
        // A stored count of 2 makes column 3 the new one. A stored 5 gives 6, which the shift
        // brings back to 5.
        k = std::min(kread, history_length) + 1;  // above history_length: the shift below
      } else {
        for (auto& col : s) std::fill(col.begin(), col.end(), 0.0);
      }
    }
    // Frozen images take no part in the step, whatever the history remembers of them.
    for (auto& col : s)
      for (std::size_t j = 0; j < n; ++j) col[j] *= w[j];
    if (k > history_length) {
      k = history_length;
      for (int j = 0; j < history_length - 1; ++j) {
        const double st = dot(s[j + 1], t);
        // Drops the oldest step and moves the others down one column, removing their component
        // along the smd tangent.
        for (std::size_t c = 0; c < n; ++c) s[j][c] = s[j + 1][c] - t[c] * st;
      }
    }
    std::vector<double>& sk = s[k - 1];
    // Starts from the steepest-descent step; the loop then corrects it with each pair of
    // consecutive stored steps.
    for (std::size_t c = 0; c < n; ++c) sk[c] = -ds * ds * g[c];
    if (k > 1) {
      for (int j = 0; j < k - 2; ++j) {
        const double f = dot(s[j], sk) / dot(s[j], s[j]);
        for (std::size_t c = 0; c < n; ++c) sk[c] += f * s[j + 1][c];
      }
      std::vector<double> diff(n);
      for (std::size_t c = 0; c < n; ++c) diff[c] = s[k - 2][c] - sk[c];
      const double cden = dot(s[k - 2], diff);
      // A small or negative denominator would blow up or reverse the step, so the last correction
      // is skipped then.
      if (cden > 1e-8) {
        const double f = dot(s[k - 2], s[k - 2]) / cden;
        for (double& x : sk) x *= f;
      }
    }
    // g is the gradient, so a positive product means the step climbs. The history is dropped and
    // the plain gradient step is stored as column 1.
    if (dot(sk, g) > 0.0) {
      edit::writef(iu::report_unit, "(/,5X,\"broyden uphill step : history is reset\",/)");
      k = 1;
      for (auto& col : s) std::fill(col.begin(), col.end(), 0.0);
      for (std::size_t c = 0; c < n; ++c) s[0][c] = -ds * ds * g[c];
    }
    std::vector<double>& step = s[k - 1];
    const double l = norm(step);
    if (l > 0.0)
      for (double& x : step) x = x / l * std::min(l, max_step);

    open_history_for_writing();
    listio::writel(iu::iunbroy, k);
    for (const auto& col : s) write_values(col);
    file_units::close(iu::iunbroy);

    for (std::size_t c = 0; c < n; ++c) pos.data()[c] += step[c];
  }
  mp::mp_bcast(pos, mp_world::world_root, mp_world::run_comm);
}

// Finds the combination of stored changes that best cancels the present force, in the
// least-squares sense, and steps from there. df and dx hold the changes of force and position,
// newest first; f_last and x_last are the previous point.
void broyden2() {
  const std::size_t n = static_cast<std::size_t>(coord_count) * num_of_images;
  const std::vector<double> w = moving_mask();
  // A singular history stops every process together.
  int failure = 0, failure_code = 0;  // 1 factorization, 2 inversion
  if (is_root())
    [&] {
      std::vector<double> f = flat(grad), x = flat(pos);
      for (double& v : f) v = -v;
      double d2 = 0.0;
      for (std::size_t c = 0; c < n; ++c) d2 += f[c] * f[c] * w[c];
      listio::writel(iu::report_unit, " CURRENT ACTUAL D2 = ", d2);

      std::vector<std::vector<double>> df(history_length, std::vector<double>(n, 0.0)),
          dx(history_length, std::vector<double>(n, 0.0));
      std::vector<double> f_last(n, 0.0), x_last(n, 0.0);
      int k = 0;
      double d2est = 0.0;
      auto reset = [&] {
        for (auto& col : df) std::fill(col.begin(), col.end(), 0.0);
        for (auto& col : dx) std::fill(col.begin(), col.end(), 0.0);
      };
      if (open_history()) {
        bool ok = listio::readl(iu::iunbroy, k, d2est) == 0;
        for (auto& col : df) ok = ok && read_values(col);
        for (auto& col : dx) ok = ok && read_values(col);
        ok = ok && read_values(f_last) && read_values(x_last);
        file_units::close(iu::iunbroy);
        if (ok) {
          // A stored 0 becomes 1, 4 becomes 5, and 5 stays 5.
          k = std::min(k, history_length - 1) + 1;
          // Reset when the squared force is more than twice its prediction: 0.03 against a
          // predicted 0.01 resets. Written as a negation so that a NaN estimate also resets. k = 1
          // keeps the newest pair, which is rebuilt below from f_last and x_last.
          if (!(2.0 * d2est >= d2)) {
            listio::writel(iu::report_unit, " bad D2 estimate ... reset history ");
            k = 1;
            reset();
          }
        } else {
          k = 0;
          reset();
        }
      }
      // Runs from the end down, so that no column is overwritten before it is copied; slot 0 is
      // then free for the newest pair.
      for (int j = history_length - 2; j >= 0; --j) {
        df[j + 1] = df[j];
        dx[j + 1] = dx[j];
      }
      if (k > 0)
        for (std::size_t c = 0; c < n; ++c) {
          df[0][c] = f[c] - f_last[c];
          dx[0][c] = x[c] - x_last[c];
        }
      // Saved before f and x are altered below, since the next call needs the true force and
      // position.
      f_last = f;
      x_last = x;
      std::fill(x.begin(), x.end(), 0.0);
      if (k > 0) {
        std::vector<double> a(static_cast<std::size_t>(k) * k), b(k);
        for (int i = 0; i < k; ++i) {
          for (int l = 0; l < k; ++l) {
            double s = 0.0;
            for (std::size_t c = 0; c < n; ++c) s += df[i][c] * df[l][c] * w[c];
            a[i + static_cast<std::size_t>(l) * k] = s;
          }
          double s = 0.0;
          for (std::size_t c = 0; c < n; ++c) s += f[c] * w[c] * df[i][c];
          b[i] = s;
        }
        std::vector<lapack_int> ipiv(k);
        lapack_int info = LAPACKE_dsytrf(LAPACK_COL_MAJOR, 'U', k, a.data(), k, ipiv.data());
        if (info != 0) {
          failure = 1;
          failure_code = std::abs(static_cast<int>(info));
          return;
        }
        info = LAPACKE_dsytri(LAPACK_COL_MAJOR, 'U', k, a.data(), k, ipiv.data());
        if (info != 0) {
          failure = 2;
          failure_code = std::abs(static_cast<int>(info));
          return;
        }
        // The inverse comes back in the upper triangle only, while the product below reads the
        // full matrix.
        for (int i = 0; i < k; ++i)
          for (int l = i + 1; l < k; ++l)
            a[l + static_cast<std::size_t>(i) * k] = a[i + static_cast<std::size_t>(l) * k];
        for (int i = 0; i < k; ++i) {
          double h = 0.0;
          for (int l = 0; l < k; ++l) h -= a[i + static_cast<std::size_t>(l) * k] * b[l];
          for (std::size_t c = 0; c < n; ++c) {
            x[c] += h * dx[i][c];
            f[c] += h * df[i][c];
          }
        }
      }
      d2est = 0.0;
      for (std::size_t c = 0; c < n; ++c) d2est += f[c] * f[c] * w[c];
      // Adds a gradient step along the force left over after the combination; the mask keeps
      // frozen images at x_last.
      for (std::size_t c = 0; c < n; ++c) x[c] = (x[c] + ds * ds * f[c]) * w[c];
      const double l = norm(x);
      const double scale = l > 0.0 ? std::min(max_step / l, 1.0) : 1.0;
      for (std::size_t c = 0; c < n; ++c) x[c] = x_last[c] + x[c] * scale;
      listio::writel(iu::report_unit, " ESTIMATED NEXT D2 = ", d2est);
      if (l > max_step) listio::writel(iu::report_unit, " x_norm = ", l, max_step);

      open_history_for_writing();
      listio::writel(iu::iunbroy, k, d2est);
      for (const auto& col : df) write_values(col);
      for (const auto& col : dx) write_values(col);
      write_values(f_last);
      write_values(x_last);
      file_units::close(iu::iunbroy);

      std::copy(x.begin(), x.end(), pos.data());
    }();
  // The early returns leave only the root's lambda, so the failure is shared first and every
  // process then stops with the same message.
  mp::mp_bcast(failure, mp_world::world_root, mp_world::run_comm);
  mp::mp_bcast(failure_code, mp_world::world_root, mp_world::run_comm);
  if (failure != 0) errore("broyden", failure == 1 ? "factorization" : "DSYTRI", failure_code);
  mp::mp_bcast(pos, mp_world::world_root, mp_world::run_comm);
}

}  // namespace sorvane::path_opt_routines
