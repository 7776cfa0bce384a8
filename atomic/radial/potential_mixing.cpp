/*
 * Drives a self-consistency cycle by turning the input and output potentials of one iteration into
 * the next input. dmixp keeps earlier residuals and inputs in a file-wide history, so the calls of
 * one cycle must come in order from iteration 1, and two cycles must not be interleaved. vpack
 * closes the gap between two spin columns so that both can be handled as one vector, and reopens
 * it afterwards.
 */
#include "atomic/radial/potential_mixing.hpp"

#include <cblas.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

// The history of the current cycle: residuals a1, a2 and inputs b1, b2 of the two previous
// iterations, residual differences c, d.
struct mixing_history {
  std::vector<double> a1, b1, c, a2, b2, d;
  // Emptying the vectors also makes a later call with iter above 1 fail the length check instead
  // of using old data.
  void release() {
    for (std::vector<double>* v : {&a1, &b1, &c, &a2, &b2, &d}) {
      v->clear();
      v->shrink_to_fit();
    }
  }
};
mixing_history hist;

double dot(int n, const double* x, const double* y) { return cblas_ddot(n, x, 1, y, 1); }

// A plain stop: the line on standard output, then the run ends.
[[noreturn]] void caller_error(int mode, int iter) {
  const std::string line = " *** stop in dmixp *** id,in = " + edit::sformat("(2i6)", mode, iter);
  file_units::write_formatted(6, line);
  file_units::flush(6);
  fatal_stop_info info;
  info.source = "stop";
  info.routine = "dmixp";
  info.message = line;
  info.code = 1;
  info.comm = mp_world::run_comm;
  fatal_stop(info);
}

}  // namespace

void dmixp(int ndim, fview<double, 1> vout, fview<double, 1> vin, double alpha, double tr2,
           int iter, int mode, double& eps0, bool& conv, int maxter) {
  conv = false;
  double* R = vout.data();
  double* v = vin.data();
  for (int i = 0; i < ndim; ++i) R[i] -= v[i];
  eps0 = dot(ndim, R, R) / ndim;
  // Tested before maxter, so a last iteration that converges still reports conv.
  if (eps0 < tr2) {
    conv = true;
    hist.release();
    return;
  }
  if (iter == maxter) {
    hist.release();
    return;
  }
  if (mode < 1 || mode > 3) caller_error(mode, iter);
  if (mode == 1) {
    for (int i = 0; i < ndim; ++i) v[i] += alpha * R[i];
    return;
  }
  if (iter < 1) caller_error(mode, iter);
  const auto n = static_cast<std::size_t>(ndim);
  if (iter == 1) {
    for (std::vector<double>* a : {&hist.c, &hist.a1, &hist.b1}) a->assign(n, 0.0);
    if (mode == 3)
      for (std::vector<double>* a : {&hist.d, &hist.a2, &hist.b2}) a->assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      hist.a1[i] = R[i];
      hist.b1[i] = v[i];
      v[i] += alpha * R[i];
    }
    return;
  }
  // A later iteration needs the history of this cycle, of this length.
  if (hist.a1.size() != n || (mode == 3 && hist.a2.size() != n)) caller_error(mode, iter);
  double* c = hist.c.data();
  for (std::size_t i = 0; i < n; ++i) c[i] = hist.a1[i] - R[i];
  // h = -G / F minimises the length of R + h c. With a previous residual of 3 and a current one of
  // 1, c = 2, F = 4, G = 2 and h = -0.5, which brings the combined residual to 0.
  const double F = dot(ndim, c, c), G = dot(ndim, R, c);
  if (mode == 3 && iter >= 3) {
    double* d = hist.d.data();
    for (std::size_t i = 0; i < n; ++i) d[i] = hist.a2[i] - R[i];
    const double J = dot(ndim, d, d), K = dot(ndim, c, d), L = dot(ndim, R, d);
    const double M = F * J - K * K;
    double h, e;
    // The ratio nears zero when c and d are almost parallel and the two-by-two system turns
    // singular; the step then uses one previous iteration.
    if (std::abs(M / (F * J)) < 1e-9) {
      e = 0.0;
      h = -G / F;
    } else {
      h = (K * L - G * J) / M;
      e = (G * K - F * L) / M;
    }
    for (std::size_t i = 0; i < n; ++i)
      c[i] = alpha * (R[i] + h * c[i] + e * d[i]) + (1.0 - h - e) * v[i] + h * hist.b1[i] +
             e * hist.b2[i];
  } else {
    const double h = -G / F;
    for (std::size_t i = 0; i < n; ++i)
      c[i] = alpha * (R[i] + h * c[i]) + (1.0 - h) * v[i] + h * hist.b1[i];
  }
  if (mode == 3) {
    // The older pair must be filled before a1 and b1 are overwritten below.
    hist.b2 = hist.b1;
    hist.a2 = hist.a1;
  }
  for (std::size_t i = 0; i < n; ++i) {
    hist.a1[i] = R[i];
    hist.b1[i] = v[i];
    v[i] = c[i];
  }
}

void vpack(int mesh, int ndm, int nspin, fview<double, 2> va, fview<double, 2> vb, int direction) {
  if (nspin == 1 || ndm == mesh) return;
  if (direction != 1 && direction != -1) errore("vpack", " wrong flag ", 1);
  for (double* p : {va.data(), vb.data()}) {
    if (direction == 1) {
      // The copy direction matters because the ranges can overlap. With mesh = 3 and ndm = 5,
      // elements 5 to 7 move to 3 to 5, lowest first; the way back starts at the highest, or
      // element 5 would be lost before it reaches 7.
      for (int i = 1; i <= mesh; ++i) p[mesh + i - 1] = p[ndm + i - 1];
    } else {
      for (int i = mesh; i >= 1; --i) p[ndm + i - 1] = p[mesh + i - 1];
      for (int i = mesh + 1; i <= ndm; ++i) p[i - 1] = 0.0;
    }
  }
}

}  // namespace sorvane
