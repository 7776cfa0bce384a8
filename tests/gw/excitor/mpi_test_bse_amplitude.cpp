// The exciton amplitudes of the Bethe-Salpeter program on the tiny Gamma-point cell of the GW
// preparation tests (a triclinic cell, 1, 2 and 4 processes), the truths formed here on whole
// vectors over Miller indices:
//   - fft_a_exc then fftback_a_exc is the identity (1e-12) for odd and even n_val and for
//     dual_bse 4 (copied on one process) and 1 and 2.5 (the reordering path);
//   - <x|y> of sproduct_exc equals the whole-vector sum (G and -G, G = 0 once) and the reduced
//     grid sum of x(r) y(r) over the grid's N points divided by N (Parseval, 1e-10);
//   - pc_operator_exc leaves |<V_j|x_v>| < 1e-12 and equals x - sum_j <V_j|x> V_j; poutcstate
//     against the whole-vector sum; pout_operator_exc with n = 1 changes nothing and with two
//     excitons leaves x orthogonal to both;
//   - write_exc / read_exc round-trips bit for bit; the name of label 3 on rank 0 ends in
//     "-exc_a.00003.00000"; labels outside 0..99999 are refused;
//   - c_times_exc by 0.1 scales by the single-precision 0.1; c_times_cstate by 1/3 likewise;
//     random_exc draws single-precision values with a real G = 0 coefficient;
//   - the valence states on the reduced grid agree with fft_a_exc of the same columns.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_grid_columns.hpp"
#include "gw/excitor/bse_states.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/tiny_gamma_cell.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace tiny_gamma;
namespace sb = sorvane::bse;
using sorvane::fft_custom::fft_cus;

namespace {

class BseAmplitude : public ::testing::Test {
 protected:
  lattice l = lattice_of(triclinic);
  std::unique_ptr<basis> b;
  whole_list w;
  std::mt19937 gen{7 + static_cast<unsigned>(0)};

  void SetUp() override {
    b = std::make_unique<basis>(l, 4.0 * ecutwfc, 4.0 * ecutwfc, true, world);
    set_run(l, 6);
    w = gather_list(l);
  }
  void TearDown() override {
    b.reset();
    MPI_Barrier(world);
  }
  fft_cus grid(double dual) {
    fft_cus fc;
    fc.ecut_custom = ecutwfc;
    fc.dual_custom = dual;
    capture_unit6 quiet;
    fft_custom_quasiel::initialize_fft_custom(fc);
    return fc;
  }
  // An amplitude of n columns from whole vectors (the same on every process).
  sb::exc amplitude(const std::vector<vec>& cols, int label = 0) {
    sb::exc x;
    sb::allocate_exc(x, kpoint_basis::npw, static_cast<int>(cols.size()), label);
    for (std::size_t v = 0; v < cols.size(); ++v) {
      const vec s = slice(cols[v], w);
      for (int g = 1; g <= x.npw; ++g) x.a(g, static_cast<int>(v) + 1) = s[g - 1];
    }
    return x;
  }
  std::vector<vec> randoms(int n) {
    std::vector<vec> v;
    for (int k = 0; k < n; ++k) v.push_back(random_whole(w, gen, true));
    return v;
  }
  vec column(const sb::exc& x, int v) { return gather(&x.a(1, v), w); }
};

double max_diff(const vec& a, const vec& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

}  // namespace

TEST_F(BseAmplitude, GridRoundTripIsTheIdentity) {
  struct row {
    double dual;
    int n_val;
  };
  for (const row r :
       {row{4.0, 3}, row{4.0, 4}, row{1.0, 3}, row{1.0, 4}, row{2.5, 1}, row{1.0, 1}}) {
    fft_cus fc = grid(r.dual);
    if (r.dual != 4.0) {
      EXPECT_FALSE(sb::copy_columns(fc)) << r.dual;
    }
    // On one process the grid of ratio 4 holds the run's plane waves in their order: copied.
    // With more, its sticks are dealt otherwise and the columns are reordered.
    if (r.dual == 4.0 && size_of(world) == 1) {
      EXPECT_TRUE(sb::copy_columns(fc));
    }
    const std::vector<vec> cols = randoms(r.n_val);
    const sb::exc x = amplitude(cols, 5);
    sb::exc_r xr;
    sb::fft_a_exc(x, fc, xr);
    EXPECT_EQ(xr.n_val, r.n_val);
    EXPECT_EQ(xr.label, 5);
    EXPECT_EQ(xr.n_r_local, fc.nlocal);
    sb::exc back;
    sb::allocate_exc(back, x.npw, r.n_val);
    sb::fftback_a_exc(xr, fc, back);
    for (int v = 1; v <= r.n_val; ++v)
      EXPECT_LT(max_diff(column(back, v), cols[v - 1]), 1e-12)
          << "dual " << r.dual << " n_val " << r.n_val << " column " << v;
    fft_custom_quasiel::deallocate_fft_custom(fc);
  }
}

TEST_F(BseAmplitude, ScalarProductAgainstWholeVectorsAndTheGrid) {
  for (double dual : {4.0, 1.0}) {
    fft_cus fc = grid(dual);
    const std::vector<vec> cx = randoms(3), cy = randoms(3);
    const sb::exc x = amplitude(cx), y = amplitude(cy);
    double s = 0.0;
    sb::sproduct_exc(x, y, s);
    double ref = 0.0;
    for (int v = 0; v < 3; ++v) ref += dot(cx[v], cy[v]);
    EXPECT_NEAR(s, ref, 1e-10 * std::abs(ref) + 1e-12) << dual;
    sb::exc_r xr, yr;
    sb::fft_a_exc(x, fc, xr);
    sb::fft_a_exc(y, fc, yr);
    double grid_sum = 0.0;
    for (int v = 1; v <= 3; ++v)
      for (int p = 1; p <= fc.nlocal; ++p) grid_sum += xr.amp_r(p, v) * yr.amp_r(p, v);
    MPI_Allreduce(MPI_IN_PLACE, &grid_sum, 1, MPI_DOUBLE, MPI_SUM, world);
    const double n_points = static_cast<double>(fc.nr1t) * fc.nr2t * fc.nr3t;
    EXPECT_NEAR(grid_sum / n_points, ref, 1e-10 * std::abs(ref)) << dual;
    sb::exc z = amplitude(cx);
    sb::normalize_exc(z);
    double n = 0.0;
    sb::sproduct_exc(z, z, n);
    EXPECT_NEAR(n, 1.0, 1e-12);
    // A norm far below 1 is normalized as well.
    for (int v = 1; v <= z.n_val; ++v)
      for (int g = 1; g <= z.npw; ++g) z.a(g, v) *= 1e-14;
    sb::normalize_exc(z);
    sb::sproduct_exc(z, z, n);
    EXPECT_NEAR(n, 1.0, 1e-12);
    fft_custom_quasiel::deallocate_fft_custom(fc);
  }
}

TEST_F(BseAmplitude, ProjectionsOutOfTheValenceManifoldAndOfFoundExcitons) {
  // Three orthonormal valence states of spin 1 and four conduction states.
  std::vector<vec> val = randoms(3), cond = randoms(4);
  orthonormalize(val);
  sb::v_state v;
  v.nspin = 1;
  v.n_val[0] = 3;
  v.npw = kpoint_basis::npw;
  v.gstart = gvect::first_nonzero_g;
  v.pw_coeffs = farray<cplx, 3>(std::max(v.npw, 1), 3, 1);
  for (int k = 1; k <= 3; ++k) {
    const vec s = slice(val[k - 1], w);
    for (int g = 1; g <= v.npw; ++g) v.pw_coeffs(g, k, 1) = s[g - 1];
  }
  const std::vector<vec> cx = randoms(2);
  sb::exc x = amplitude(cx);
  sb::pc_operator_exc(x, v, 1);
  for (int c = 1; c <= 2; ++c) {
    const vec got = column(x, c);
    vec want = cx[c - 1];
    for (const vec& vj : val) {
      EXPECT_LT(std::abs(dot(vj, got)), 1e-12) << c;
      axpy(-dot(vj, cx[c - 1]), vj, want);
    }
    EXPECT_LT(max_diff(got, want), 1e-12) << c;
  }
  // poutcstate: y_v = sum_j c2_j <c1_j|x_v>, c2 = 2 c1 here.
  sb::c_state c1, c2;
  for (sb::c_state* c : {&c1, &c2}) {
    c->n_cond = 4;
    c->npw = kpoint_basis::npw;
    c->gstart = gvect::first_nonzero_g;
    c->pw_coeffs = farray<cplx, 2>(std::max(c->npw, 1), 4);
  }
  for (int k = 1; k <= 4; ++k) {
    const vec s = slice(cond[k - 1], w);
    for (int g = 1; g <= c1.npw; ++g) {
      c1.pw_coeffs(g, k) = s[g - 1];
      c2.pw_coeffs(g, k) = 2.0 * s[g - 1];
    }
  }
  const sb::exc x0 = amplitude(cx);
  sb::exc y;
  sb::allocate_exc(y, x0.npw, 2);
  y.a.fill(cplx(9.0, 9.0));
  sb::poutcstate_exc(x0, y, c1, c2);
  for (int c = 1; c <= 2; ++c) {
    vec want(w.mill.size());
    for (const vec& cj : cond) axpy(2.0 * dot(cj, cx[c - 1]), cj, want);
    EXPECT_LT(max_diff(column(y, c), want), 1e-11) << c;
  }
  // pout_operator_exc: nothing with n = 1; orthogonal to both found excitons with n = 3.
  sb::bse_spectrum.clear();
  sb::exc same = amplitude(cx);
  sb::pout_operator_exc(same, 1);
  for (int c = 1; c <= 2; ++c) EXPECT_EQ(column(same, c), cx[c - 1]);
  std::vector<vec> e1 = randoms(2), e2 = randoms(2);
  {
    // Two orthonormal excitons: Gram-Schmidt with the summed product.
    sb::exc a = amplitude(e1), bb = amplitude(e2);
    sb::normalize_exc(a);
    double p = 0.0;
    sb::sproduct_exc(a, bb, p);
    for (int c = 1; c <= 2; ++c)
      for (int g = 1; g <= bb.npw; ++g) bb.a(g, c) -= p * a.a(g, c);
    sb::normalize_exc(bb);
    sb::bse_spectrum = {a, bb};
  }
  sb::exc z = amplitude(cx);
  sb::pout_operator_exc(z, 3);
  for (const sb::exc& e : sb::bse_spectrum) {
    double p = 0.0;
    sb::sproduct_exc(z, e, p);
    EXPECT_LT(std::abs(p), 1e-12);
  }
  EXPECT_EQ(stop_of([&] { sb::pout_operator_exc(z, 4); }).routine, "pout_operator_exc");
  sb::bse_spectrum.clear();
}

TEST_F(BseAmplitude, FilesRoundTripBitForBit) {
  const std::string dir =
      std::filesystem::absolute("bse_exc_work_" + std::to_string(size_of(world))).string() + "/";
  if (rank_of(world) == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  MPI_Barrier(world);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("mol", io_files::name_length);
  sb::exc x = amplitude(randoms(3), 3);
  x.ene = 7.123456789012345;
  const std::string name = sb::exc_file_name(3);
  if (rank_of(world) == 0) {
    const std::string tail = "-exc_a.00003.00000";
    ASSERT_GE(name.size(), tail.size());
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
    EXPECT_EQ(name, dir + "mol" + tail);
  }
  EXPECT_NE(sb::exc_file_name(99999), sb::exc_file_name(9999));
  sb::write_exc(x);
  sb::exc y;
  sb::read_exc(3, y);
  EXPECT_EQ(y.label, 3);
  EXPECT_EQ(y.npw, x.npw);
  EXPECT_EQ(y.n_val, 3);
  EXPECT_EQ(y.ene, x.ene);
  for (int v = 1; v <= 3; ++v)
    for (int g = 1; g <= x.npw; ++g) EXPECT_EQ(y.a(g, v), x.a(g, v));
  // The records: 4 + 4 + 4 + 8 bytes, then 16 npw per column, each framed by 8 bytes.
  EXPECT_EQ(std::filesystem::file_size(name), 4u * 8 + 4 + 4 + 4 + 8 + 3u * (8 + 16u * x.npw));
  // A record after the columns is not read.
  {
    std::ofstream extra(sb::exc_file_name(3), std::ios::binary | std::ios::app);
    const std::int32_t len = 8;
    const double value = 1.5;
    extra.write(reinterpret_cast<const char*>(&len), 4);
    extra.write(reinterpret_cast<const char*>(&value), 8);
    extra.write(reinterpret_cast<const char*>(&len), 4);
  }
  sb::read_exc(3, y);
  EXPECT_EQ(y.n_val, 3);
  EXPECT_EQ(y.a(1, 3), x.a(1, 3));
  x.label = 100000;
  EXPECT_EQ(stop_of([&] { sb::write_exc(x); }).routine, "write_exc");
  EXPECT_EQ(stop_of([&] { sb::read_exc(-1, y); }).routine, "read_exc");
  const fatal_stop_info missing = stop_of([&] { sb::read_exc(4, y); });
  EXPECT_EQ(missing.routine, "read_exc");
  EXPECT_NE(missing.message.find("-exc_a.00004."), std::string::npos) << missing.message;
  MPI_Barrier(world);
  if (rank_of(world) == 0) std::filesystem::remove_all(dir);
}

TEST_F(BseAmplitude, SinglePrecisionFactorsAndRandomStarts) {
  const std::vector<vec> cx = randoms(2);
  sb::exc x = amplitude(cx);
  farray<double, 1> c(2);
  c.fill(0.1);
  sb::c_times_exc(x, c.view());
  const double f = static_cast<double>(0.1f);
  ASSERT_NE(f, 0.1);
  for (int v = 1; v <= 2; ++v) {
    const vec s = slice(cx[v - 1], w);
    for (int g = 1; g <= x.npw; ++g) EXPECT_EQ(x.a(g, v), s[g - 1] * f);
  }
  sb::c_state cs;
  cs.n_cond = 2;
  cs.npw = x.npw;
  cs.pw_coeffs = farray<cplx, 2>(std::max(cs.npw, 1), 2);
  for (int g = 1; g <= cs.npw; ++g) cs.pw_coeffs(g, 1) = cs.pw_coeffs(g, 2) = cplx(1.0, -2.0);
  farray<double, 1> third(2);
  third(1) = 1.0 / 3.0;
  third(2) = 1.0;
  sb::c_times_cstate(third.view(), cs, cs);
  const double t = static_cast<double>(static_cast<float>(1.0 / 3.0));
  for (int g = 1; g <= cs.npw; ++g) {
    EXPECT_EQ(cs.pw_coeffs(g, 1), cplx(1.0, -2.0) * t);
    EXPECT_EQ(cs.pw_coeffs(g, 2), cplx(1.0, -2.0));
  }
  sb::exc r;
  sb::allocate_exc(r, x.npw, 3);
  sb::random_exc(r);
  for (int v = 1; v <= 3; ++v)
    for (int g = 1; g <= r.npw; ++g) {
      EXPECT_EQ(r.a(g, v).real(), static_cast<double>(static_cast<float>(r.a(g, v).real())));
      EXPECT_EQ(r.a(g, v).imag(), static_cast<double>(static_cast<float>(r.a(g, v).imag())));
      EXPECT_TRUE(r.a(g, v).real() >= 0.0 && r.a(g, v).real() < 1.0);
    }
  if (gvect::first_nonzero_g == 2 && r.npw > 0) {
    for (int v = 1; v <= 3; ++v) EXPECT_EQ(r.a(1, v).imag(), 0.0);
  }
}

TEST_F(BseAmplitude, ValenceStatesOnTheGridMatchTheAmplitudeTransform) {
  for (double dual : {4.0, 1.0}) {
    fft_cus fc = grid(dual);
    const std::vector<vec> val = randoms(3);
    sb::v_state v;
    v.nspin = 1;
    v.n_val[0] = 3;
    v.npw = kpoint_basis::npw;
    v.pw_coeffs = farray<cplx, 3>(std::max(v.npw, 1), 3, 1);
    const sb::exc x = amplitude(val);
    for (int k = 1; k <= 3; ++k)
      for (int g = 1; g <= v.npw; ++g) v.pw_coeffs(g, k, 1) = x.a(g, k);
    sb::v_state_r vr;
    sb::v_wfng_to_wfnr(v, fc, vr);
    sb::exc_r xr;
    sb::fft_a_exc(x, fc, xr);
    ASSERT_EQ(vr.n_r_local, fc.nlocal);
    for (int k = 1; k <= 3; ++k)
      for (int p = 1; p <= fc.nlocal; ++p) EXPECT_EQ(vr.val_r(p, k, 1), xr.amp_r(p, k));
    // Each state's square integrates to its norm (Parseval on one state).
    double s = 0.0;
    for (int p = 1; p <= fc.nlocal; ++p) s += vr.val_r(p, 2, 1) * vr.val_r(p, 2, 1);
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, world);
    EXPECT_NEAR(s / (static_cast<double>(fc.nr1t) * fc.nr2t * fc.nr3t), dot(val[1], val[1]),
                1e-10 * dot(val[1], val[1]));
    fft_custom_quasiel::deallocate_fft_custom(fc);
  }
}
