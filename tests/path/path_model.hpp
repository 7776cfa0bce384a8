// Path searches on model energy surfaces: one atom in a cubic cell, its z coordinate fixed by
// its flags, moving on an analytic surface E(x, y) in Hartree. The path state is filled
// directly, as the path input would fill it.
#pragma once

#include <mpi.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "path/path_base.hpp"
#include "path/path_input_parameters.hpp"
#include "path/path_io_units_module.hpp"
#include "path/path_variables.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/capture_unit6.hpp"

namespace path_test {

struct surface {
  std::string name;
  std::function<double(double, double)> energy;
  // dE/dx, dE/dy
  std::function<void(double, double, double&, double&)> gradient;
};

// h [(x^2 - 1)^2 + kk (y - a x^2)^2]: minima (+-1, a) at 0, saddle (0, 0) at h.
inline surface double_well(double h = 0.02, double kk = 2.0, double a = 0.5) {
  return {"double well",
          [=](double x, double y) {
            const double u = x * x - 1.0, v = y - a * x * x;
            return h * (u * u + kk * v * v);
          },
          [=](double x, double y, double& gx, double& gy) {
            const double u = x * x - 1.0, v = y - a * x * x;
            gx = h * (4.0 * x * u - 4.0 * kk * a * x * v);
            gy = h * 2.0 * kk * v;
          }};
}

// The Mueller-Brown surface, times `scale` Hartree, x and y in bohr.
inline surface mueller_brown(double scale = 1e-3) {
  static const double A[4] = {-200.0, -100.0, -170.0, 15.0};
  static const double a[4] = {-1.0, -1.0, -6.5, 0.7};
  static const double b[4] = {0.0, 0.0, 11.0, 0.6};
  static const double c[4] = {-10.0, -10.0, -6.5, 0.7};
  static const double x0[4] = {1.0, 0.0, -0.5, -1.0};
  static const double y0[4] = {0.0, 0.5, 1.5, 1.0};
  return {"Mueller-Brown",
          [=](double x, double y) {
            double e = 0.0;
            for (int i = 0; i < 4; ++i) {
              const double dx = x - x0[i], dy = y - y0[i];
              e += A[i] * std::exp(a[i] * dx * dx + b[i] * dx * dy + c[i] * dy * dy);
            }
            return scale * e;
          },
          [=](double x, double y, double& gx, double& gy) {
            gx = gy = 0.0;
            for (int i = 0; i < 4; ++i) {
              const double dx = x - x0[i], dy = y - y0[i];
              const double e = A[i] * std::exp(a[i] * dx * dx + b[i] * dx * dy + c[i] * dy * dy);
              gx += scale * e * (2.0 * a[i] * dx + b[i] * dy);
              gy += scale * e * (b[i] * dx + 2.0 * c[i] * dy);
            }
          }};
}

// The path files are rewritten every iteration; on a disk that flushes every truncated file
// that is slow, so the runs work in a directory in memory when the machine has one. All ranks
// share the directory of rank 0.
struct memory_dir {
  std::filesystem::path saved, dir;
  memory_dir() {
    saved = std::filesystem::current_path();
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    long id = getpid();
    MPI_Bcast(&id, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : saved;
    dir = base / ("sorvane_path_" + std::to_string(id));
    if (rank == 0) std::filesystem::create_directories(dir);
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::current_path(dir);
  }
  ~memory_dir() {
    std::filesystem::current_path(saved);
    MPI_Barrier(MPI_COMM_WORLD);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::error_code ec;
    if (rank == 0) std::filesystem::remove_all(dir, ec);
  }
};

struct settings {
  std::string method = "neb";  // "neb" or "smd"
  std::string ci = "no-CI";
  std::string opt = "sd";
  int images = 7;
  int nstep = 1000;
  double ds = 1.0;
  double k_min = 0.1, k_max = 0.1;
  double path_thr = 1e-3;
  double temp_req = 0.0;  // Hartree
  bool first_last_opt = false;
  bool use_freezing = false;
  std::string restart_mode = "from_scratch";
  std::string prefix = "model";
  std::vector<std::array<double, 2>> input;  // user images (x, y)
};

// One atom at (x, y, 0) in a cell of 20 bohr, z fixed.
inline void setup_ions() {
  using namespace sorvane;
  ions_base::nat = 1;
  ions_base::nsp = 1;
  ions_base::ityp.allocate(1);
  ions_base::ityp(1) = 1;
  ions_base::atm[0] = "H  ";
  ions_base::amass[0] = 1.0;
  ions_base::if_pos.allocate(3, 1);
  ions_base::if_pos(1, 1) = ions_base::if_pos(2, 1) = 1;
  ions_base::if_pos(3, 1) = 0;
  ions_base::tau_format = fixed_text("bohr", 80);
  cell_base::alat = 20.0;
  cell_base::at.fill(0.0);
  cell_base::bg.fill(0.0);
  for (int i = 1; i <= 3; ++i) cell_base::at(i, i) = cell_base::bg(i, i) = 1.0;
}

// Fills the path input and state from the settings; the history of an earlier run with the
// same prefix is removed unless `keep_history`.
inline void setup_path(const settings& s, bool keep_history = false) {
  using namespace sorvane;
  namespace pv = path_variables;
  namespace pin = path_input_parameters_module;
  setup_ions();
  pv::path_deallocation();
  pv::fix_atom_pos.allocate(3, 1);
  for (int x = 1; x <= 3; ++x) pv::fix_atom_pos(x, 1) = ions_base::if_pos(x, 1);
  io_files::prefix = fixed_text(s.prefix, io_files::name_length);
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  if (!keep_history) {
    // The history is the root's file: every process is done with the previous run before the
    // root removes it, and none goes on to the next run (whose root writes it again) before
    // it is gone.
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) std::filesystem::remove(s.prefix + ".broyden");
    MPI_Barrier(MPI_COMM_WORLD);
  }
  pin::string_method = s.method;
  pin::restart_mode = s.restart_mode;
  pin::opt_scheme = s.opt;
  pin::nat = 1;
  pin::input_images = static_cast<int>(s.input.size());
  pin::allocate_path_input_ions(pin::input_images);
  for (int i = 1; i <= pin::input_images; ++i) {
    pin::pos(1, i) = s.input[i - 1][0];
    pin::pos(2, i) = s.input[i - 1][1];
  }
  pin::climbing.deallocate();
  pv::num_of_images = s.images;
  pv::nstep_path = s.nstep;
  pv::uses_neb = s.method == "neb";
  pv::uses_smd = s.method == "smd";
  pv::uses_sd = s.opt == "sd";
  pv::uses_quick_min = s.opt == "quick-min";
  pv::uses_broyden = s.opt == "broyden";
  pv::uses_broyden2 = s.opt == "broyden2";
  pv::uses_langevin = s.opt == "langevin";
  pv::ci_scheme = s.ci;
  pv::first_last_opt = s.first_last_opt;
  pv::use_masses = false;
  pv::use_freezing = s.use_freezing;
  pv::fixed_tan = false;
  pv::ds = s.ds;
  pv::k_min = s.k_min;
  pv::k_max = s.k_max;
  pv::path_thr = s.path_thr;
  pv::temp_req = s.temp_req;
}

// The image evaluator of a surface (counts its calls).
inline sorvane::path_base::image_evaluator evaluator(const surface& f, int* calls = nullptr) {
  return
      [f, calls](int, sorvane::fview<const double, 1> p, double& e, sorvane::fview<double, 1> g) {
        e = f.energy(p(1), p(2));
        double gx = 0.0, gy = 0.0;
        f.gradient(p(1), p(2), gx, gy);
        g(1) = gx;
        g(2) = gy;
        g(3) = 0.0;
        if (calls) ++*calls;
        return true;
      };
}

// The last value printed after `label` in the report (NaN when none).
inline double last_value(const std::string& report, const std::string& label) {
  const std::size_t p = report.rfind(label);
  if (p == std::string::npos) return std::nan("");
  return std::stod(report.substr(p + label.size()));
}

// Newton's method on the gradient, the Hessian by central differences of the gradient: the
// stationary point near (x, y).
inline std::array<double, 2> stationary_point(const surface& f, double x, double y) {
  for (int it = 0; it < 100; ++it) {
    double gx, gy, a, b, c, d, e1, e2;
    const double h = 1e-5;
    f.gradient(x, y, gx, gy);
    f.gradient(x + h, y, a, c);
    f.gradient(x - h, y, e1, e2);
    const double hxx = (a - e1) / (2 * h), hyx = (c - e2) / (2 * h);
    f.gradient(x, y + h, b, d);
    f.gradient(x, y - h, e1, e2);
    const double hxy = (b - e1) / (2 * h), hyy = (d - e2) / (2 * h);
    const double det = hxx * hyy - 0.5 * (hxy + hyx) * 0.5 * (hxy + hyx);
    const double sym = 0.5 * (hxy + hyx);
    const double dx = (hyy * gx - sym * gy) / det, dy = (hxx * gy - sym * gx) / det;
    x -= dx;
    y -= dy;
    if (std::hypot(dx, dy) < 1e-14) break;
  }
  return {x, y};
}

}  // namespace path_test
