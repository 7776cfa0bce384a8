/*
 * Builds a chain of images between two end configurations and relaxes it toward a minimum energy
 * path, with springs (elastic band) or without (string method). initialize_path has to run first:
 * it sizes and fills the shared arrays of path_variables, from a restart file or by interpolation.
 * search_mep then repeats one pass: evaluate energies and gradients, rebuild tangents, form the
 * path gradient, measure errors and freeze images, write the files, test for the end, move the
 * images. The path arithmetic is done on the root and broadcast, so that all ranks take the same
 * branches. interrupted_image carries the place of a stop from one call to the next.
 */
#include "path/path_base.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "numeric/constants.hpp"
#include "numeric/random_numbers.hpp"
#include "path/fcp_opt_routines.hpp"
#include "path/path_input_parameters.hpp"
#include "path/path_io_routines.hpp"
#include "path/path_io_units_module.hpp"
#include "path/path_opt_routines.hpp"
#include "path/path_reparametrisation.hpp"
#include "path/path_variables.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::path_base {

using namespace path_variables;
namespace iu = path_io_units_module;
namespace pin = path_input_parameters_module;

namespace {

bool is_root() { return mp_world::world_rank == mp_world::world_root; }
// A collective call: every rank of the run has to reach it, so it stays outside the is_root()
// blocks.
void bcast_root(auto& v) { mp::mp_bcast(v, mp_world::world_root, mp_world::run_comm); }

double distance(const farray<double, 2>& p, int i, int j) {
  double s = 0.0;
  for (int c = 1; c <= p.extent(1); ++c) s += (p(c, j) - p(c, i)) * (p(c, j) - p(c, i));
  return std::sqrt(s);
}

double path_length() {
  double l = 0.0;
  for (int i = 1; i < num_of_images; ++i) l += distance(pos, i, i + 1);
  return l;
}

double dot_column(const farray<double, 2>& a, int i, const farray<double, 2>& b, int j) {
  double s = 0.0;
  for (int c = 1; c <= coord_count; ++c) s += a(c, i) * b(c, j);
  return s;
}

// Images first..last that are not frozen, one after the other: false when the evaluator asks
// to stop (interrupted_image then names the image it stopped in).
bool compute_images(const image_evaluator& compute_image, int first, int last) {
  for (int i = first; i <= last; ++i) {
    // A frozen image keeps the energy and gradient of its last evaluation.
    if (frozen(i)) continue;
    // Set before the call, so that a false return leaves the stopped image on record; only a
    // completed range clears it.
    interrupted_image = i;
    if (!compute_image(i, pos.column(i), pes(i), grad_pes.column(i))) return false;
  }
  interrupted_image = 0;
  return true;
}

// The first path: N images at equal arc length along the polygon of the M input images.
void first_path() {
  const int M = pin::input_images, N = num_of_images;
  const farray<double, 2>& in = pin::pos;
  // d[j] is the unit vector of segment j and len[j] its length; slot 0 of both is unused.
  std::vector<std::vector<double>> d(M);
  std::vector<double> len(M + 1, 0.0);
  double total = 0.0;
  for (int j = 1; j < M; ++j) {
    d[j].resize(coord_count);
    double l2 = 0.0;
    for (int c = 1; c <= coord_count; ++c) {
      d[j][c - 1] = in(c, j + 1) - in(c, j);
      l2 += d[j][c - 1] * d[j][c - 1];
    }
    len[j] = std::sqrt(l2);
    if (len[j] == 0.0)
      errore("initialize_path",
             "input images " + std::to_string(j) + " and " + std::to_string(j + 1) + " coincide",
             1);
    for (double& x : d[j]) x /= len[j];
    total += len[j];
  }
  farray<double, 2> fresh(coord_count, N);
  for (int c = 1; c <= coord_count; ++c) fresh(c, 1) = in(c, 1);
  double s = 0.0;
  int j = 1;
  // s is the distance travelled inside segment j. With segments of length 1 and 3 and N = 5 the
  // spacing is 1: image 2 lands on input image 2, image 3 has s = 2 > 1 and so moves to segment 2
  // with s = 1, and image 4 follows at s = 2.
  for (int i = 2; i <= N - 1; ++i) {
    s += total / (N - 1);
    // One input segment at most per image.
    if (s > len[j]) {
      s -= len[j];
      ++j;
    }
    // Segment M does not exist. A single input image has M = 1 and is stopped here at the first
    // inner image.
    if (j >= M) errore("initialize_path", "i >= input_images", j);
    for (int c = 1; c <= coord_count; ++c) fresh(c, i) = in(c, j) + s * d[j][c - 1];
  }
  for (int c = 1; c <= coord_count; ++c) fresh(c, N) = in(c, M);
  for (int i = 1; i <= N; ++i)
    for (int c = 1; c <= coord_count; ++c) pos(c, i) = fresh(c, i);
  // Measured on the new images, which cut the corners of the input polygon: segments of 3 and 4 at
  // right angles with N = 2 give 5, not 7.
  chain_length = path_length();
  edit::writef(iu::report_unit, "(/,5X,\"initial path length\", T35,\" = \",F7.4,\" bohr\")",
               chain_length);
  edit::writef(iu::report_unit, "(5X,\"initial inter-image distance\",T35,\" = \",F7.4, \" bohr\")",
               chain_length / (N - 1));
}

// Path gradient of the elastic band: perpendicular true gradient plus springs along the
// tangent; a climbing image has its component along the path reversed.
void neb_gradient() {
  const int N = num_of_images;
  for (int i = 1; i <= N; ++i) k(i) = k_min;
  // Spring constants rise smoothly with energy, from k_min at the lowest image to k_max at the
  // highest, with the mean of the two halfway. A flat path keeps k_min, since the energy range is
  // a divisor.
  if (highest_energy - lowest_energy > 1e-32)
    for (int i = 1; i <= N; ++i)
      k(i) = 0.5 * ((k_max + k_min) -
                    (k_max - k_min) * std::cos(std::numbers::pi * (pes(i) - lowest_energy) /
                                               (highest_energy - lowest_energy)));
  for (int i = 1; i <= N; ++i) k(i) *= 0.5;
  for (int i = 1; i <= N; ++i) {
    if (i > 1 && i < N) {
      // With k_min = k_max = 0.2 the halved constants are 0.1; distances of 1.5 behind and 1.0
      // ahead give f = 0.5 * (0.3 - 0.2) = 0.05. The positive gradient along the tangent makes a
      // downhill step go back toward image i - 1, evening out the spacing.
      const double f = 0.5 * ((k(i) + k(i - 1)) * distance(pos, i - 1, i) -
                              (k(i) + k(i + 1)) * distance(pos, i, i + 1));
      for (int c = 1; c <= coord_count; ++c) elastic_grad(c) = tangent(c, i) * f;
    }
    for (int c = 1; c <= coord_count; ++c) grad(c, i) = grad_pes(c, i) / std::sqrt(mass(c));
    // Taking the projection off twice flips its sign: 0.3 along the tangent becomes -0.3, so the
    // image climbs along the path while relaxing across it. It feels no springs. End images that
    // do not climb keep their full gradient.
    if (climbing(i)) {
      const double gt = dot_column(grad, i, tangent, i);
      for (int c = 1; c <= coord_count; ++c) grad(c, i) -= 2.0 * gt * tangent(c, i);
    } else if (i > 1 && i < N) {
      const double gt = dot_column(grad, i, tangent, i);
      for (int c = 1; c <= coord_count; ++c) grad(c, i) += -gt * tangent(c, i) + elastic_grad(c);
    }
  }
}

// Path gradient of the string method: the perpendicular gradient (reversed along the path for
// a climbing image), with the Langevin noise when that optimiser runs.
void smd_gradient() {
  const int N = num_of_images;
  grad.fill(0.0);
  lang.fill(0.0);
  for (int i = 1; i <= N; ++i) {
    // The noise is random and drawn on the root alone, so the other ranks depend on the broadcast
    // of lang in search_mep. if_pos scales each component, and a 0 there keeps that coordinate
    // free of noise.
    if (uses_langevin) {
      const std::vector<double> noise =
          random_numbers::gauss_dist_vect(0.0, std::sqrt(2.0 * temp_req * ds), coord_count);
      for (int a = 1; a <= coord_count / 3; ++a)
        for (int x = 1; x <= 3; ++x)
          lang(3 * (a - 1) + x, i) = noise[3 * (a - 1) + x - 1] * ions_base::if_pos(x, a);
    }
    for (int c = 1; c <= coord_count; ++c) grad(c, i) = grad_pes(c, i) / std::sqrt(mass(c));
    if (climbing(i)) {
      const double gt = dot_column(grad, i, tangent, i);
      for (int c = 1; c <= coord_count; ++c) grad(c, i) -= 2.0 * gt * tangent(c, i);
    } else if (i > 1 && i < N) {
      const double gt = dot_column(grad, i, tangent, i);
      for (int c = 1; c <= coord_count; ++c) grad(c, i) -= gt * tangent(c, i);
      if (uses_langevin) {
        // The noise loses its part along the path just as the gradient does, so it shakes inner
        // images only sideways.
        const double lt = dot_column(lang, i, tangent, i);
        for (int c = 1; c <= coord_count; ++c) lang(c, i) -= lt * tangent(c, i);
      }
    }
  }
}

}  // namespace

void initialize_path() {
  const std::string prefix(trim_trailing(io_files::prefix));
  const std::string tmp_dir(trim_trailing(io_files::tmp_dir));
  iu::restart_file_name = prefix + ".path";
  iu::dat_file_name = prefix + ".dat";
  iu::int_file_name = prefix + ".int";
  iu::crd_file_name = prefix + ".crd";
  iu::xyz_file_name = prefix + ".xyz";
  iu::axsf_file_name = prefix + ".axsf";
  // The names are joined without a separator, so tmp_dir has to end in its own slash for the file
  // to land inside it.
  iu::history_file_name = tmp_dir + prefix + ".broyden";

  scf_state::conv_elec = true;
  iterations_done = 0;
  interrupted_image = 0;
  coord_count = 3 * ions_base::nat;
  if (num_of_images < 2) errore("initialize_path", "a path needs at least two images", 1);
  if (mp_images::nimage > 1) {
    // Every image group needs an image to work on: a path of 7 images with fixed ends has 5
    // movable ones and admits nimage up to 5.
    const int movable = first_last_opt ? num_of_images : num_of_images - 2;
    if (movable < mp_images::nimage)
      errore("initialize_path", "nimage is larger than the available number of images", 1);
  }
  path_allocation();
  // Comes after the check on num_of_images, because the starting counts are interpolated with a
  // division by N - 1.
  if (pin::lfcpopt) fcp_opt_routines::fcp_opt_allocation();
  for (int a = 1; a <= ions_base::nat; ++a)
    for (int x = 1; x <= 3; ++x)
      mass(3 * (a - 1) + x) = use_masses ? ions_base::amass[ions_base::ityp(a) - 1] : 1.0;
  if (pin::input_images < 1 || pin::pos.extent(1) != coord_count)
    errore("initialize_path", "the path needs at least two input images of every atom", 1);
  pes.fill(0.0);
  grad_pes.fill(0.0);
  elastic_grad.fill(0.0);
  tangent.fill(0.0);
  grad.fill(0.0);
  error.fill(0.0);
  frozen.fill(false);
  k.fill(k_min);
  climbing.fill(false);
  // The input list may be shorter than the path; images beyond it stay non-climbing.
  if (pin::climbing.allocated())
    for (int i = 1; i <= std::min<int>(num_of_images, pin::climbing.extent(1)); ++i)
      climbing(i) = pin::climbing(i);

  std::string mode(trim_trailing(pin::restart_mode));
  // Only the root looks for the file. The mode it settles on is broadcast, as ranks in different
  // branches below would wait in different collective calls.
  if (mode == "restart" && is_root() && !std::filesystem::exists(iu::restart_file_name)) {
    edit::writef(iu::report_unit,
                 "(/,5X,\"restart file '\",A,\"' not found: \",    /,5X,\"starting from "
                 "scratch\")",
                 iu::restart_file_name);
    mode = "from_scratch";
  }
  mp::mp_bcast(mode, mp_world::world_root, mp_world::run_comm);
  pin::restart_mode = mode;

  if (mode == "restart") {
    // The input's step count is kept aside because reading the restart can replace nstep_path; the
    // larger of the two then applies.
    const int input_nstep = nstep_path;
    path_io_routines::read_restart();
    // An input step count of 0 sets both counters to 0, which makes search_mep write the result
    // files and return without evaluating an image.
    if (input_nstep == 0) {
      iterations_done = 0;
      nstep_path = 0;
    } else {
      nstep_path = std::max(nstep_path, input_nstep);
    }
    if (first_last_opt) frozen.fill(false);
    chain_length = path_length();
  } else {
    // One input image and no image between the ends would give two equal images, a path of
    // length zero (the result files divide by it). With images between the ends the first
    // path stops on its own, as it runs past the last input segment.
    if (pin::input_images < 2 && num_of_images == 2)
      errore("initialize_path", "the path needs at least two input images", 1);
    if (is_root()) first_path();
    bcast_root(pos);
    bcast_root(chain_length);
    for (int i = 1; i <= num_of_images; ++i)
      for (int c = 1; c <= coord_count; ++c) posold(c, i) = pos(c, i);
  }
}

farray<double, 2> new_tangent() {
  const int N = num_of_images;
  farray<double, 2> t(coord_count, N);
  if (is_root()) {
    // Adds f times the step from image a to image b, so two calls on the same column build a
    // weighted sum.
    auto diff = [&](int a, int b, double f, int col) {
      for (int c = 1; c <= coord_count; ++c) t(c, col) += f * (pos(c, b) - pos(c, a));
    };
    for (int i = 1; i <= N; ++i) {
      if (i == 1) {
        diff(1, 2, 1.0, 1);
      } else if (i == N) {
        diff(N - 1, N, 1.0, N);
      } else {
        const double vm = pes(i - 1), v = pes(i), vp = pes(i + 1);
        // On a monotonic slope the tangent follows the segment to the higher neighbour, yet keeps
        // pointing toward increasing image number.
        if (vm < v && v < vp) {
          diff(i, i + 1, 1.0, i);
        } else if (vm > v && v > vp) {
          diff(i - 1, i, 1.0, i);
        } else {
          // At an extremum both segments count, the one to the higher neighbour with the larger
          // weight. Energies 1, 5, 3 give weight 4 to the segment ahead and 2 to the one behind.
          // If one neighbour is level with the image, dmin is 0 and a single segment remains.
          const double dmax = std::max(std::abs(vp - v), std::abs(vm - v));
          const double dmin = std::min(std::abs(vp - v), std::abs(vm - v));
          if (vp > vm) {
            diff(i, i + 1, dmax, i);
            diff(i - 1, i, dmin, i);
          } else if (vp < vm) {
            diff(i, i + 1, dmin, i);
            diff(i - 1, i, dmax, i);
          } else {
            diff(i - 1, i + 1, 1.0, i);
          }
        }
      }
      // The inner tangents have unit length; the two end ones are left as they are.
      if (i == 1 || i == N) continue;
      double n2 = 0.0;
      for (int c = 1; c <= coord_count; ++c) n2 += t(c, i) * t(c, i);
      if (n2 == 0.0)
        errore("new_tangent",
               "no tangent at image " + std::to_string(i) + ": neighbouring images coincide", 1);
      const double nrm = std::sqrt(n2);
      for (int c = 1; c <= coord_count; ++c) t(c, i) /= nrm;
    }
  }
  bcast_root(t);
  return t;
}

void search_mep(const image_evaluator& compute_image) {
  // The lambda holds compute_image by reference, which is enough because the search ends before
  // this call returns.
  search_mep(range_evaluator(
      [&](int first, int last) { return compute_images(compute_image, first, last); }));
}

void search_mep(const range_evaluator& compute_range) {
  const int N = num_of_images;
  path_converged = false;
  // A nonzero interrupted_image means a pass to be resumed. Respacing the images now would move
  // those already evaluated away from their stored energies.
  if (interrupted_image == 0) {
    if (uses_smd) path_reparametrisation::reparametrise();
    tangent = new_tangent();
  }
  // No steps are left to do, so the stored path is only reported and any interruption mark is
  // cleared.
  if (iterations_done == nstep_path) {
    path_io_routines::write_dat_files();
    path_io_routines::write_output();
    interrupted_image = 0;
    path_io_routines::write_restart();
    return;
  }
  for (;;) {
    path_io_routines::write_restart();
    if (is_root())
      edit::writef(iu::report_unit, "(/,5X,30('-'),(1X,'iteration ',I3,1X),30('-'),/)",
                   iterations_done + 1);
    int first = 1, last = N;
    // The first pass evaluates the ends even when they are fixed, since their energies enter the
    // barrier and the tangents; later passes reuse them.
    if (iterations_done > 0 && !first_last_opt) {
      first = 2;
      last = N - 1;
    }
    if (interrupted_image != 0) first = interrupted_image;
    // On false, interrupted_image has to name the stopped image, because the restart file is
    // written next. On true it has to be 0, or the following pass would skip the images before it.
    if (!compute_range(first, last)) {
      path_converged = false;
      path_io_routines::write_restart();
      return;
    }
    lowest_energy = highest_energy = pes(1);
    highest_image = 1;
    for (int i = 2; i <= N; ++i) {
      lowest_energy = std::min(lowest_energy, pes(i));
      if (pes(i) > highest_energy) {
        highest_energy = pes(i);
        highest_image = i;
      }
    }
    ++iterations_done;
    // Has to follow the evaluation, because the choice of neighbour depends on the new energies.
    if (!fixed_tan) tangent = new_tangent();
    const std::string ci(trim_trailing(ci_scheme));
    // "auto" picks the climbing image afresh in each pass, the first one if several share the
    // highest energy. A scheme other than these two leaves the flags as they were.
    if (ci == "auto") {
      climbing.fill(false);
      climbing(highest_image) = true;
    } else if (ci == "no-CI") {
      climbing.fill(false);
    }
    if (is_root()) {
      if (uses_neb)
        neb_gradient();
      else
        smd_gradient();
    }
    bcast_root(grad);
    if (uses_smd) bcast_root(lang);
    forward_barrier = (pes(highest_image) - pes(1)) * autoev;

    int lo = 1, hi = N;
    // Freezing is decided anew in each pass, so an image can thaw when the others catch up with
    // it. Fixed ends stay frozen and are left out of largest_error.
    frozen.fill(false);
    if (!first_last_opt) {
      frozen(1) = frozen(N) = true;
      lo = 2;
      hi = N - 1;
    }
    if (is_root()) {
      for (int i = 1; i <= N; ++i) {
        double m = 0.0;
        for (int c = 1; c <= coord_count; ++c) m = std::max(m, std::abs(grad(c, i)));
        error(i) = m / bohr_radius_angs * autoev;
      }
      largest_error = 0.0;
      for (int i = lo; i <= hi; ++i) largest_error = std::max(largest_error, error(i));
      if (use_freezing) {
        // Images with less than half the largest error rest. For errors 0.4, 0.25 and 0.15 with
        // path_thr = 0.05, tau is 0.2 and only the third is frozen. Near convergence path_thr
        // takes over as the limit.
        const double tau = std::max(0.5 * largest_error, path_thr);
        for (int i = lo; i <= hi; ++i) frozen(i) = error(i) < tau;
        if (mp_images::nimage > 1) {
          // Thaws the frozen images with the largest errors, one by one, until there is one moving
          // image for each group or no frozen image is left.
          for (;;) {
            int moving = 0;
            for (int i = lo; i <= hi; ++i) moving += frozen(i) ? 0 : 1;
            if (moving >= mp_images::nimage) break;
            int best = 0;
            for (int i = lo; i <= hi; ++i)
              if (frozen(i) && (best == 0 || error(i) > error(best))) best = i;
            if (best == 0) break;
            frozen(best) = false;
          }
        }
        // A frozen image is not moved, so its old position is set to the present one; no stale
        // displacement is waiting when it thaws.
        if (uses_quick_min)
          for (int i = lo; i <= hi; ++i)
            if (frozen(i))
              for (int c = 1; c <= coord_count; ++c) posold(c, i) = pos(c, i);
      }
    }
    bcast_root(error);
    bcast_root(largest_error);
    // The flags steer the evaluation and the moves on every rank, so the root's choice has to
    // reach all of them before they are used.
    bcast_root(frozen);
    bcast_root(posold);

    path_io_routines::write_dat_files();
    path_io_routines::write_output();
    path_io_routines::write_restart();

    double fcp_error = 0.0;
    if (pin::lfcpopt) {
      for (int i = lo; i <= hi; ++i)
        fcp_error = std::max(fcp_error, std::abs(fcp::fcp_mu - fcp_opt_routines::fcp_neb_ef(i)));
      bcast_root(fcp_error);
    }
    // Tested before the move, so the files just written describe the positions whose energies and
    // errors were measured. Langevin runs do not end here and go on to the step limit; with
    // lfcpopt the Fermi energies have to meet their own criterion too.
    if (!uses_langevin && largest_error <= path_thr &&
        (!pin::lfcpopt || fcp_error <= fcp::fcp_relax_crit)) {
      if (is_root()) {
        edit::writef(iu::report_unit, "(/,5X,75('-'),/)");
        edit::writef(iu::report_unit,
                     uses_smd
                         ? "(/,5X,\"smd: convergence achieved in \",I3,      \" iterations\" )"
                         : "(/,5X,\"neb: convergence achieved in \",I3,      \" iterations\" )",
                     iterations_done);
      }
      interrupted_image = 0;
      path_converged = true;
      path_io_routines::write_restart();
      return;
    }
    // Comes after the convergence test, so a path that converges in its last allowed pass is still
    // reported as converged.
    if (iterations_done >= nstep_path) {
      if (is_root()) {
        edit::writef(iu::report_unit, "(/,5X,75('-'),/)");
        edit::writef(iu::report_unit,
                     uses_smd ? "(/,5X,\"smd: reached the maximum number of \",      \"steps\")"
                              : "(/,5X,\"neb: reached the maximum number of \",      \"steps\")");
      }
      interrupted_image = 0;
      path_io_routines::write_restart();
      return;
    }
    // The two Broyden forms are called once per pass, while the other optimisers are called for
    // one image at a time and skip the frozen ones.
    if (uses_broyden) {
      path_opt_routines::broyden();
    } else if (uses_broyden2) {
      path_opt_routines::broyden2();
    } else {
      for (int i = 1; i <= N; ++i) {
        if (frozen(i)) continue;
        if (uses_sd)
          path_opt_routines::steepest_descent(i);
        else if (uses_langevin)
          path_opt_routines::langevin(i);
        else
          path_opt_routines::quick_min(i);
      }
    }
    // Waits until the mismatch of this pass has been judged; the new counts belong to the next
    // evaluation.
    if (pin::lfcpopt) fcp_opt_routines::fcp_line_minimisation();
    // smd_gradient contains no springs, so the spacing of the images has to be restored after each
    // move.
    if (uses_smd) path_reparametrisation::reparametrise();
  }
}

}  // namespace sorvane::path_base
