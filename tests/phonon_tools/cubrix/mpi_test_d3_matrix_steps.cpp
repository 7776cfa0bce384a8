// The record bookkeeping of cubrix's matrix-element steps dpsidvdpsi and dpsidpsidv on model
// work files (response wavefunctions, band products, plane-wave lists; the plane waves dealt
// round-robin over the processes of the pool): the tensors against plain sums over the model
// records, at q (three response files, two product files) and at q = 0 in the all-modes case
// (one file of each, the cyclic sum), dpsidvdpsi with a model operator for the potential of a
// mode; a missing "igk" record is fatal. gen_dpdvp of metals: the "pv" records against direct
// products of the model responses and the model operator on the model bands, at q and at q = 0
// (one file), nothing written for an insulator. Metals: dpsidvdpsi and dpsidpsidv with the
// smeared occupations and the "pv" records against plain sums, with a degenerate pair of bands.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/smearing.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_matrix_elements.hpp"
#include "phonon_tools/cubrix/d3_products.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace dc = d3com;
namespace ud = units_d3;
namespace fs = std::filesystem;

namespace {

// One row more than the largest plane-wave count, so the records have a tail that must not
// contribute.
constexpr int nmodes = 3, nbnd = 2, nkpair = 2, npw_global = 7, npwx_global = 8;

// Model values, the same on every process.
cplx model(int kind, int a, int b, int c, int d) {
  // The indices enter with unequal factors, one of them squared, so swapped indices give another
  // number. As a pure function of its arguments it lets a process evaluate records held by others.
  const double t = 0.37 * kind + 0.91 * a - 0.53 * b + 0.29 * c * c + 0.17 * d;
  return {std::cos(t) + 0.1 * kind, std::sin(1.3 * t) - 0.05 * a};
}

// Global plane-wave count of the response point of a pair.
int npw_of(int ik, bool kq) { return npw_global - (kq ? 0 : ik - 1); }

// Each test calls open_files first, which sets lgamma and the units, and then write_records where
// it needs data; the step under test reads the files and the test rebuilds the expected result
// from the same model functions.
struct Steps : testing::Test {
  std::vector<int> mine;  // global plane waves (1..npwx_global) of this process
  int npwx = 0;
  bool lgamma = false;
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    // A null communicator stands for a serial pool.
    mp_pools::pool_comm = world_size() > 1 ? MPI_COMM_WORLD : MPI_COMM_NULL;
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
    mp_pools::pool_index = 0;
    band_set::degauss = 0.0;
    band_set::nbnd = nbnd;
    uspp::nkb = 0;
    mine.clear();
    // With 3 processes, rank 0 holds waves 1, 4, 7, rank 1 holds 2, 5, 8 and rank 2 holds 3, 6.
    // The list is ascending, so the waves below a global count are the first local ones.
    for (int g = 1; g <= npwx_global; ++g)
      if ((g - 1) % world_size() == world_rank()) mine.push_back(g);
    npwx = static_cast<int>(mine.size());
    kpoint_basis::npwx = npwx;
    // A grid length for the potentials of the model operator.
    nnr_saved = fft_base::dfft_dense.nnr;
    // The operators defined in the tests use at most the first element of a potential, so a tiny
    // array is enough; the old length is kept for TearDown.
    fft_base::dfft_dense.nnr = 4;
  }
  int nnr_saved = 0;
  void TearDown() override {
    set_fatal_stop_handler({});
    close_files();
    mp_pools::pool_comm = MPI_COMM_NULL;
    fft_base::dfft_dense.nnr = nnr_saved;
  }
  static void close_files() {
    // Units are named by number where the q = 0 case points their variables at another unit. The
    // check for an open unit lets the list serve both cases.
    for (int u : {ud::iudwf, 34, 35, ud::iupdqvp, 37, ud::iuigk, ud::iuwfc, ud::iudpdvp_1, 39, 40})
      if (file_units::inquire(u).opened) file_units::close(u, "delete");
  }

  // The files of a run at q (lgamma false) or at q = 0, in a directory of their own.
  void open_files(bool gamma, const std::string& name) {
    // A test may open a second set of files in its loop; the units of the first pass must be free
    // by then.
    close_files();
    lgamma = gamma;
    // The process count is part of the path, so runs with different numbers of processes do not
    // share files.
    const std::string d =
        fs::absolute("d3_steps_np" + std::to_string(world_size()) + "/" + name).string();
    // One process makes the directory, and the barrier keeps the others from opening files in it
    // too early.
    if (world_rank() == 0) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = fixed_text(d + "/", io_files::name_length);
    io_files::prefix = fixed_text("m", io_files::name_length);
    io_files::proc_suffix = std::to_string(world_rank() + 1);
    dc::lgamma = gamma;
    dc::xq = gamma ? std::array<double, 3>{0, 0, 0} : std::array<double, 3>{0.5, 0, 0};
    dc::nkpair = nkpair;
    dc::nmodes = nmodes;
    dc::all_modes_gamma = gamma;
    dc::q0mode.fill(false);
    // At q, mode 2 is left out, so the steps must skip its row; at q = 0 the three modes are all
    // kept.
    for (int m = 1; m <= nmodes; ++m) dc::q0mode(m) = gamma || m != 2;
    // Lengths count real numbers, two for each complex value. This one depends on the local number
    // of plane waves and can differ between processes.
    ud::lrdwf = 2 * nbnd * npwx;
    ud::lrpdqvp = 2 * nbnd * nbnd;
    bool exists = false;
    io_files::diropn(ud::iudwf, "dwf", ud::lrdwf, exists);
    io_files::diropn(ud::iupdqvp, "pdp", ud::lrpdqvp, exists);
    if (gamma) {
      // At q = 0 the three responses are one and the same, so the three units name one file; the
      // products are treated alike.
      ud::iudqwf = ud::iud0qwf = ud::iudwf;
      ud::iupd0vp = ud::iupdqvp;
    } else {
      ud::iud0qwf = 34, ud::iudqwf = 35, ud::iupd0vp = 37;
      io_files::diropn(ud::iud0qwf, "d0wf", ud::lrdwf, exists);
      io_files::diropn(ud::iudqwf, "dqwf", ud::lrdwf, exists);
      io_files::diropn(ud::iupd0vp, "p0p", ud::lrpdqvp, exists);
    }
    io_files::seqopn(ud::iuigk, "igk", "unformatted", exists);
    ud::lrwfc = ud::lrdwf;
    io_files::diropn(ud::iuwfc, "wfc", ud::lrwfc, exists);
    // The "pv" files exist only with smearing, so a test for a metal must set degauss before it
    // calls this method.
    if (band_set::degauss != 0.0) {
      ud::lrdpdvp = 2 * nbnd * nbnd;
      io_files::diropn(ud::iudpdvp_1, "pv1", ud::lrdpdvp, exists);
      if (gamma) {
        ud::iudpdvp_2 = ud::iudpdvp_3 = ud::iudpdvp_1;
      } else {
        ud::iudpdvp_2 = 39, ud::iudpdvp_3 = 40;
        io_files::diropn(ud::iudpdvp_2, "pv2", ud::lrdpdvp, exists);
        io_files::diropn(ud::iudpdvp_3, "pv3", ud::lrdpdvp, exists);
      }
    }
    // Pairs: k at 2 ik - 1 and k+q at 2 ik (q = 0: both ik).
    qpoint::ikks = farray<int, 1>(nkpair);
    qpoint::ikqs = farray<int, 1>(nkpair);
    kpoint_set::wk.fill(0.0);
    for (int ik = 1; ik <= nkpair; ++ik) {
      // At q, pair 2 has k at point 3 and k+q at point 4; at q = 0 both are point 2.
      qpoint::ikks(ik) = gamma ? ik : 2 * ik - 1;
      qpoint::ikqs(ik) = gamma ? ik : 2 * ik;
      // Only the k points carry weight, 0.7 and 1.1. The k+q points keep zero, so a weight read at
      // the wrong point of a pair at q would remove its terms.
      kpoint_set::wk(qpoint::ikks(ik)) = 0.3 + 0.4 * ik;
    }
    // New tensors for each run, so nothing is left over from the previous case.
    dc::d3dyn = farray<cplx, 3>(nmodes, nmodes, nmodes);
    dc::d3dyn_aux5 = farray<cplx, 3>(nmodes, nmodes, nmodes);
    dc::d3dyn_aux6 = farray<cplx, 3>(nmodes, nmodes, nmodes);
  }

  // Global value of a response record: kind 1 "dqwf", 2 "dwf", 3 "d0wf"; zero beyond the
  // plane waves of its point.
  cplx wave(int kind, int mode, int ik, int g, int b) const {
    // At q, "dwf" has the plane-wave count of k and the other two that of k+q. At q = 0 the count
    // of k applies throughout: wave 7 of pair 2 is then zero.
    const bool at_kq = kind != 2 || lgamma;
    if (g > npw_of(ik, at_kq && !lgamma)) return 0.0;
    return model(kind, mode, ik, g, b);
  }
  // The bands of point ip (2 ik - 1 is k, 2 ik is k+q; q = 0: ik), zero beyond its plane waves.
  cplx band(int ip, int g, int b) const {
    // Integer division maps points 1 and 2 to pair 1, points 3 and 4 to pair 2; the even ones are
    // k+q.
    const int ik = lgamma ? ip : (ip + 1) / 2;
    const bool kq = !lgamma && ip % 2 == 0;
    if (g > npw_of(ik, kq || lgamma)) return 0.0;
    return model(4 + (kq ? 1 : 0), 0, ip, g, b);
  }
  cplx product(int kind, int ik, int mode, int j, int i) const {
    return model(10 + kind, ik, mode, j, i);
  }

  void write_records() {
    farray<cplx, 2> w(std::max(npwx, 1), nbnd), p(nbnd, nbnd);
    for (int kind = 1; kind <= 3; ++kind) {
      const int unit = kind == 1 ? ud::iudqwf : kind == 2 ? ud::iudwf : ud::iud0qwf;
      // The one file of q = 0 is filled as kind 2; writing the other kinds would overwrite the
      // same records.
      if (lgamma && kind != 2) continue;
      for (int m = 1; m <= nmodes; ++m)
        for (int ik = 1; ik <= nkpair; ++ik) {
          for (int b = 1; b <= nbnd; ++b)
            for (int l = 1; l <= npwx; ++l) w(l, b) = wave(kind, m, ik, mine[l - 1], b);
          // Here the pair runs fastest: mode 2 of pair 1 is record 3. The last argument +1 writes,
          // -1 reads.
          io_files::davcio(w, ud::lrdwf, unit, (m - 1) * nkpair + ik, +1);
        }
    }
    const int npoints = lgamma ? nkpair : 2 * nkpair;
    for (int ip = 1; ip <= npoints; ++ip) {
      for (int b = 1; b <= nbnd; ++b)
        for (int l = 1; l <= npwx; ++l) w(l, b) = band(ip, mine[l - 1], b);
      io_files::davcio(w, ud::lrwfc, ud::iuwfc, ip, +1);
    }
    for (int kind = 1; kind <= 2; ++kind) {
      if (lgamma && kind == 2) continue;
      const int unit = kind == 1 ? ud::iupdqvp : ud::iupd0vp;
      for (int ik = 1; ik <= nkpair; ++ik)
        for (int m = 1; m <= nmodes; ++m) {
          for (int i = 1; i <= nbnd; ++i)
            for (int j = 1; j <= nbnd; ++j) p(j, i) = product(kind, ik, m, j, i);
          // Here the mode runs fastest, the reverse of the wavefunction files: mode 1 of pair 2 is
          // record 4.
          io_files::davcio(p, ud::lrpdqvp, unit, (ik - 1) * nmodes + m, +1);
        }
    }
    // The plane-wave lists: of k and (q != 0) of k+q, local positions 1..count.
    file_units::rewind(ud::iuigk);
    // The file is read in sequence, so the order matters: k then k+q of pair 1, then the same for
    // pair 2. At q = 0 there is one list for each pair.
    for (int ik = 1; ik <= nkpair; ++ik)
      for (bool kq : {false, true}) {
        if (lgamma && kq) break;
        int count = 0;
        // Counts this process's share: with 2 processes and 6 waves, rank 0 holds 1, 3, 5, 7 and
        // gets 3.
        for (int g : mine) count += g <= npw_of(ik, kq && !lgamma) ? 1 : 0;
        farray<int, 1> list(std::max(npwx, 1));
        for (int l = 1; l <= npwx; ++l) list(l) = l;
        ASSERT_EQ(file_units::write_items(ud::iuigk, count, list), file_units::ios_ok);
      }
    file_units::flush(ud::iuigk);
  }

  double wk(int ik) const { return 0.3 + 0.4 * ik; }
  // Sums over the global plane waves on every process, so the expected values need no
  // communication and a sum omitted or done twice in the steps shows up when there are several
  // processes.
  cplx dot(int k1, int m1, int k2, int m2, int ik, int b1, int b2) const {
    cplx s = 0;
    for (int g = 1; g <= npwx_global; ++g)
      s += std::conj(wave(k1, m1, ik, g, b1)) * wave(k2, m2, ik, g, b2);
    return s;
  }

  // The lower bound on the largest expected element keeps the comparison from passing on empty
  // tensors.
  static void expect_tensor(const farray<cplx, 3>& expect, const farray<cplx, 3>& got) {
    double size = 0;
    for (int k = 1; k <= nmodes; ++k)
      for (int j = 1; j <= nmodes; ++j)
        for (int i = 1; i <= nmodes; ++i) {
          EXPECT_LT(std::abs(got(i, j, k) - expect(i, j, k)), 1e-12) << i << j << k;
          size = std::max(size, std::abs(expect(i, j, k)));
        }
    EXPECT_GT(size, 0.1);
  }
};

// The diagonal model operator of mode nu (x zero or not) at global plane wave g.
cplx op(int nu, bool q, int g) {
  // Depends on the global plane wave and on whether the wavevector is zero, so an operator applied
  // at the wrong wavevector or to a wrongly placed wave changes the result. Being complex, it also
  // shows on which side the conjugate belongs.
  return {0.2 * nu + (q ? 0.5 : 0.0) + 0.03 * g, 0.1 * g - 0.2 * nu};
}

}  // namespace

TEST_F(Steps, DpsidpsidvAtQAndInTheAllModesCase) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "q = 0, all modes" : "q");
    open_files(gamma, gamma ? "pp_gamma" : "pp_q");
    write_records();
    dpsidpsidv();
    // d1(tau, nu, mu) = -sum 2 wk <dq_nu,i|dq_mu,j> P0_tau(j, i), tau in q0mode;
    // d2(mu, nu, tau) = -sum 2 wk <dq_nu,i|d0_mu,j> P_tau(j, i), mu in q0mode; d3 conj.
    farray<cplx, 3> d1(nmodes, nmodes, nmodes), d2(nmodes, nmodes, nmodes),
        e(nmodes, nmodes, nmodes);
    // Picks the model kinds behind each factor: at q = 0 they all fall back on the single response
    // file (kind 2) and the single product file (kind 1).
    const int k0 = gamma ? 2 : 3, p0 = gamma ? 1 : 2;
    const int kq = gamma ? 2 : 1;
    for (int ik = 1; ik <= nkpair; ++ik)
      for (int a = 1; a <= nmodes; ++a)
        for (int b = 1; b <= nmodes; ++b)
          for (int c = 1; c <= nmodes; ++c)
            for (int i = 1; i <= nbnd; ++i)
              for (int j = 1; j <= nbnd; ++j) {
                if (dc::q0mode(c))
                  d1(c, a, b) -=
                      2 * wk(ik) * dot(kq, a, kq, b, ik, i, j) * product(p0, ik, c, j, i);
                if (dc::q0mode(b))
                  d2(b, a, c) -= 2 * wk(ik) * dot(kq, a, k0, b, ik, i, j) * product(1, ik, c, j, i);
              }
    // At q = 0 the three terms are cyclic permutations of one tensor. At q the third is the second
    // with its last two indices exchanged and conjugated, so only two need computing.
    for (int k = 1; k <= nmodes; ++k)
      for (int j = 1; j <= nmodes; ++j)
        for (int i = 1; i <= nmodes; ++i)
          e(i, j, k) = gamma ? d1(i, j, k) + d1(j, k, i) + d1(k, i, j)
                             : d1(i, j, k) + d2(i, j, k) + std::conj(d2(i, k, j));
    expect_tensor(e, dc::d3dyn);
    // The step's own contribution is kept apart as well; as d3dyn started from zero, the two must
    // agree.
    expect_tensor(e, dc::d3dyn_aux6);
  }
}

TEST_F(Steps, DpsidvdpsiWithAModelOperator) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "q = 0, all modes" : "q");
    open_files(gamma, gamma ? "pv_gamma" : "pv_q");
    write_records();
    const auto& me = mine;
    d3_potential_ops ops;
    // Writes the mode and wavevector into the potential, so the operator can check that it is
    // handed the one built for its own arguments.
    ops.potential = [](int nu, fview<cplx, 1> dv, const std::array<double, 3>& x) {
      dv.fill(cplx{});
      dv(1) = cplx(nu, x[0]);
    };
    ops.apply = [&me](int nu, const std::array<double, 3>& x, fview<const cplx, 1> dv,
                      fview<const cplx, 2>, fview<const cplx, 2>, int, fview<const int, 1>,
                      int npwq, fview<const int, 1>, fview<const cplx, 2> psi, fview<cplx, 2> out) {
      EXPECT_EQ(dv(1), cplx(nu, x[0]));  // the potential of this mode and wavevector
      for (int b = 1; b <= nbnd; ++b)
        for (int l = 1; l <= npwq; ++l) out(l, b) = op(nu, x[0] != 0.0, me[l - 1]) * psi(l, b);
    };
    // One call handles one mode and fills only that first index of d1 and d2; the other elements
    // of these arrays stay zero. At q = 0 the cyclic sum spreads the row over the other two
    // positions.
    const int nu0 = 3;
    dpsidvdpsi(nu0, ops);
    farray<cplx, 3> d1(nmodes, nmodes, nmodes), d2(nmodes, nmodes, nmodes),
        e(nmodes, nmodes, nmodes);
    const int kq = gamma ? 2 : 1;
    for (int ik = 1; ik <= nkpair; ++ik)
      for (int a = 1; a <= nmodes; ++a)
        for (int b = 1; b <= nmodes; ++b)
          for (int i = 1; i <= nbnd; ++i)
            for (int g = 1; g <= npwx_global; ++g) {
              // The weight of the pair, doubled for spin.
              const double w = 2 * wk(ik);
              // <dq_b|dV_nu0 dq_a> over the plane waves of k+q.
              d1(nu0, b, a) +=
                  w * std::conj(wave(kq, b, ik, g, i)) * op(nu0, false, g) * wave(kq, a, ik, g, i);
              // <dV_a dwf_nu0|dq_b>.
              d2(nu0, a, b) +=
                  w * std::conj(op(a, true, g) * wave(2, nu0, ik, g, i)) * wave(kq, b, ik, g, i);
            }
    for (int k = 1; k <= nmodes; ++k)
      for (int j = 1; j <= nmodes; ++j)
        for (int i = 1; i <= nmodes; ++i)
          e(i, j, k) = gamma ? d1(i, j, k) + d1(j, k, i) + d1(k, i, j)
                             : d1(i, j, k) + d2(i, j, k) + std::conj(d2(i, k, j));
    expect_tensor(e, dc::d3dyn);
    expect_tensor(e, dc::d3dyn_aux5);
  }
}

TEST_F(Steps, MissingPlaneWaveListIsFatal) {
  open_files(false, "igk_missing");
  // Nothing has been written, so the first read of a list meets the end of the file.
  file_units::rewind(ud::iuigk);
  d3_potential_ops ops;
  // The operator itself is left unset: the stop has to come before it is needed.
  ops.potential = [](int, fview<cplx, 1> dv, const std::array<double, 3>&) { dv.fill(cplx{}); };
  try {
    dpsidvdpsi(1, ops);
    // Reached only if the step returns normally, which would otherwise pass unnoticed.
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "dpsidvdpsi");
    EXPECT_EQ(e.info.message, "reading iunigk-iunigkq");
  }
}

TEST_F(Steps, GenDpdvpRecordsAgainstDirectProducts) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "q = 0" : "q");
    // Must come before open_files, which creates the "pv" files only for a nonzero smearing.
    band_set::degauss = 0.02;
    open_files(gamma, gamma ? "dpdvp_gamma" : "dpdvp_q");
    write_records();
    const auto& me = mine;
    d3_potential_ops ops;
    ops.potential = [](int nu, fview<cplx, 1> dv, const std::array<double, 3>& x) {
      dv.fill(cplx{});
      dv(1) = cplx(nu, x[0]);
    };
    // The model operator multiplies plane wave g of the bands; the lists are the identity.
    ops.apply = [&me](int nu, const std::array<double, 3>& x, fview<const cplx, 1> dv,
                      fview<const cplx, 2>, fview<const cplx, 2>, int npw, fview<const int, 1>,
                      int npwq, fview<const int, 1>, fview<const cplx, 2> psi, fview<cplx, 2> out) {
      EXPECT_EQ(dv(1), cplx(nu, x[0]));
      for (int b = 1; b <= nbnd; ++b)
        for (int l = 1; l <= npwq; ++l)
          out(l, b) = l <= npw ? op(nu, x[0] != 0.0, me[l - 1]) * psi(l, b) : cplx{};
    };
    gen_dpdvp(ops);
    // pv(m, n) = sum_g conj(dpsi_mu(g, m)) op_nu(g) band(g, n): "pv1" responses of q on the
    // bands of k, "pv3" responses of q = 0 at k+q on the bands of k, "pv2" responses of q with
    // the q = 0 operator on the bands of k+q.
    struct File {
      // response is the kind of the left-hand function, point_shift selects the bands of k (0) or
      // of k+q (1), and q_op tells whether the operator belongs to q.
      int unit, response, point_shift;
      bool q_op;
    };
    std::vector<File> files = {{ud::iudpdvp_1, 1, 0, !gamma}};
    if (!gamma) {
      files.push_back({ud::iudpdvp_3, 3, 0, true});
      files.push_back({ud::iudpdvp_2, 1, 1, false});
    }
    const int kq = gamma ? 2 : 1, k0 = gamma ? 2 : 3;
    farray<cplx, 2> pv(nbnd, nbnd);
    double size = 0.0;
    int checked = 0;
    for (const File& f : files)
      for (int ik = 1; ik <= nkpair; ++ik)
        for (int nu = 1; nu <= nmodes; ++nu)
          for (int mu = 1; mu <= nmodes; ++mu) {
            // The first index of a record is the mode of the response, the second that of the
            // operator.
            io_files::davcio(pv, ud::lrdpdvp, f.unit, pv_record(mu, nu, ik, nmodes), -1);
            const int kind = f.response == 1 ? kq : k0;
            // For "pv2" the shift of 1 leads to the k+q point: pair 2 gives 4 - 1 + 1 = 4.
            const int ip = gamma ? ik : 2 * ik - 1 + f.point_shift;
            for (int n = 1; n <= nbnd; ++n)
              for (int m = 1; m <= nbnd; ++m) {
                cplx e = 0.0;
                for (int g = 1; g <= npwx_global; ++g)
                  e += std::conj(wave(kind, mu, ik, g, m)) * op(nu, f.q_op, g) * band(ip, g, n);
                EXPECT_LT(std::abs(pv(m, n) - e), 1e-12) << f.unit << ik << nu << mu << m << n;
                size = std::max(size, std::abs(e));
                ++checked;
              }
          }
    EXPECT_GT(size, 0.1);
    // The expected number is 3 x 2 x 9 x 4 = 216 at q and 72 at q = 0, so no file or record was
    // left out of the loops.
    EXPECT_EQ(checked, (gamma ? 1 : 3) * nkpair * nmodes * nmodes * nbnd * nbnd);
  }
  band_set::degauss = 0.0;
}

// SetUp leaves the smearing at zero, so the step must return before it builds a potential or opens
// a file.
TEST_F(Steps, GenDpdvpWritesNothingForAnInsulator) {
  open_files(false, "dpdvp_insulator");
  write_records();
  d3_potential_ops ops;
  int calls = 0;
  ops.potential = [&calls](int, fview<cplx, 1>, const std::array<double, 3>&) { ++calls; };
  gen_dpdvp(ops);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(file_units::inquire(ud::iudpdvp_1).opened);
  // The directory name is stored as padded text of fixed length, so its trailing blanks are
  // removed first.
  for (const auto& e : fs::directory_iterator(std::string(trim_trailing(io_files::tmp_dir))))
    EXPECT_EQ(e.path().filename().string().find("pv"), std::string::npos) << e.path();
}

TEST_F(Steps, GenDpdvpMissingPlaneWaveListIsFatal) {
  // Without smearing the step would return before it reads a list, and no stop would occur.
  band_set::degauss = 0.02;
  open_files(false, "dpdvp_igk_missing");
  file_units::rewind(ud::iuigk);
  d3_potential_ops ops;
  ops.potential = [](int, fview<cplx, 1> dv, const std::array<double, 3>&) { dv.fill(cplx{}); };
  try {
    gen_dpdvp(ops);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "gen_dpdvp");
    EXPECT_EQ(e.info.message, "reading iunigk-iunigkq");
  }
  band_set::degauss = 0.0;
}

namespace {

// A smeared model: Gaussian smearing, bands 1 and 2 of point 1 degenerate within 1e-5 Ry.
struct Smeared {
  double fermi = 0.31, width = 0.05;
  // Must be constructed before open_files, which looks at degauss. The energies lie near the Fermi
  // level on the scale of the width: band 1 of point 1 is at 0.303 against 0.31, so the
  // occupations are truly fractional.
  Smeared() {
    band_set::degauss = width;
    band_set::smearing_kind = 0;
    scf_state::energy_terms.fermi = fermi;
    band_set::et = farray<double, 2>(nbnd, 2 * nkpair);
    for (int ip = 1; ip <= 2 * nkpair; ++ip)
      for (int b = 1; b <= nbnd; ++b) band_set::et(b, ip) = 0.25 + 0.04 * b + 0.013 * ip;
    // 3e-6 is below the 1e-5 threshold used in the sums, while the regular spacing of 0.04 between
    // bands is far above it.
    band_set::et(2, 1) = band_set::et(1, 1) + 3e-6;
  }
  // Switches the smearing off at the end of each pass, also when a test is left early.
  ~Smeared() { band_set::degauss = 0.0; }
  double e(int b, int ip) const { return band_set::et(b, ip); }
  double theta(double x) const { return wgauss((fermi - x) / width, 0); }
  // Divided by the width, this is minus the derivative of theta with respect to the energy x.
  double delta(double x) const { return w0gauss((fermi - x) / width, 0) / width; }
};

cplx pv_model(int file, int ik, int a, int b, int m, int n) {
  // Packs two indices into one without overlap: b runs from 1 to 3, so b = 3, m = 1 gives 6 and b
  // = 1, m = 2 gives 7.
  return model(20 + file, ik, a, b + 3 * m, n);
}

}  // namespace

TEST_F(Steps, MetalDpsidpsidvAndDpsidvdpsiAgainstPlainSums) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "q = 0, all modes" : "q");
    Smeared sm;
    open_files(gamma, gamma ? "metal_gamma" : "metal_q");
    write_records();
    // "pv" records: file 1 "pv1", 2 "pv2", 3 "pv3" (q = 0: "pv1" only).
    farray<cplx, 2> v(nbnd, nbnd);
    for (int f = 1; f <= (gamma ? 1 : 3); ++f) {
      const int unit = f == 1 ? ud::iudpdvp_1 : f == 2 ? ud::iudpdvp_2 : ud::iudpdvp_3;
      for (int ik = 1; ik <= nkpair; ++ik)
        for (int b = 1; b <= nmodes; ++b)
          for (int a = 1; a <= nmodes; ++a) {
            for (int nn = 1; nn <= nbnd; ++nn)
              for (int m = 1; m <= nbnd; ++m) v(m, nn) = pv_model(f, ik, a, b, m, nn);
            io_files::davcio(v, ud::lrdpdvp, unit, pv_record(a, b, ik, nmodes), +1);
          }
    }
    // At q = 0 the references to the second and third files also lead to the first, as the units
    // do.
    auto pvm = [&](int f, int ik, int a, int b, int m, int nn) {
      return pv_model(gamma ? 1 : f, ik, a, b, m, nn);
    };
    dpsidpsidv();
    farray<cplx, 3> d1(nmodes, nmodes, nmodes), d2(nmodes, nmodes, nmodes),
        e(nmodes, nmodes, nmodes);
    const int k0 = gamma ? 2 : 3, p0 = gamma ? 1 : 2, kq = gamma ? 2 : 1;
    // Counts the pairs of different bands that take the degenerate branch; the diagonal i = j
    // takes it in any case and would prove little.
    int degenerate = 0;
    for (int ik = 1; ik <= nkpair; ++ik) {
      const int ikk = gamma ? ik : 2 * ik - 1, ikq = gamma ? ik : 2 * ik;
      for (int a = 1; a <= nmodes; ++a)
        for (int b = 1; b <= nmodes; ++b)
          for (int i = 1; i <= nbnd; ++i)
            for (int j = 1; j <= nbnd; ++j) {
              // First part: both energies at k.
              const double ei = sm.e(i, ikk), ej = sm.e(j, ikk);
              cplx c1;
              if (std::abs(ei - ej) <= 1e-5) {
                // The limit of the quotient below for equal energies: the change of theta gives
                // -delta times the matrix element, the change of the matrix elements gives -theta
                // times the overlap of the responses. With theta = 1 and delta = 0 this is the
                // insulator's term.
                c1 = -sm.delta(ei) * pvm(1, ik, a, b, i, j) -
                     sm.theta(ei) * dot(kq, a, kq, b, ik, i, j);
                degenerate += i != j;
              } else {
                // The second matrix element is the first with the two modes and the two bands
                // exchanged, and conjugated.
                c1 = (sm.theta(ei) * pvm(1, ik, a, b, i, j) -
                      sm.theta(ej) * std::conj(pvm(1, ik, b, a, j, i))) /
                     (ei - ej);
              }
              // Second part: j at k+q.
              const double ejq = sm.e(j, ikq);
              cplx c2;
              if (std::abs(ei - ejq) <= 1e-5)
                c2 = -sm.delta(ei) * pvm(2, ik, a, b, i, j) -
                     sm.theta(ei) * dot(kq, a, k0, b, ik, i, j);
              else
                c2 = (sm.theta(ei) * pvm(2, ik, a, b, i, j) -
                      sm.theta(ejq) * std::conj(pvm(3, ik, b, a, j, i))) /
                     (ei - ejq);
              for (int t = 1; t <= nmodes; ++t) {
                // Added, not subtracted as for the insulator: c1 and c2 already contain the minus
                // sign.
                if (dc::q0mode(t)) d1(t, a, b) += 2 * wk(ik) * c1 * product(p0, ik, t, j, i);
                if (dc::q0mode(b)) d2(b, a, t) += 2 * wk(ik) * c2 * product(1, ik, t, j, i);
              }
            }
    }
    EXPECT_GT(degenerate, 0);
    for (int k = 1; k <= nmodes; ++k)
      for (int j = 1; j <= nmodes; ++j)
        for (int i = 1; i <= nmodes; ++i)
          e(i, j, k) = gamma ? d1(i, j, k) + d1(j, k, i) + d1(k, i, j)
                             : d1(i, j, k) + d2(i, j, k) + std::conj(d2(i, k, j));
    expect_tensor(e, dc::d3dyn);

    // dpsidvdpsi: the bands weighted by theta at k.
    dc::d3dyn.fill(cplx{});
    // The potential is left at zero because this operator ignores it; the pairing of potential and
    // operator has its own test above.
    const auto& me = mine;
    d3_potential_ops ops;
    ops.potential = [](int, fview<cplx, 1> dv, const std::array<double, 3>&) { dv.fill(cplx{}); };
    ops.apply = [&me](int nu, const std::array<double, 3>& x, fview<const cplx, 1>,
                      fview<const cplx, 2>, fview<const cplx, 2>, int, fview<const int, 1>,
                      int npwq, fview<const int, 1>, fview<const cplx, 2> psi, fview<cplx, 2> out) {
      for (int b = 1; b <= nbnd; ++b)
        for (int l = 1; l <= npwq; ++l) out(l, b) = op(nu, x[0] != 0.0, me[l - 1]) * psi(l, b);
    };
    const int nu0 = 1;
    dpsidvdpsi(nu0, ops);
    // The arrays still hold the sums of the first step.
    d1.fill(cplx{});
    d2.fill(cplx{});
    for (int ik = 1; ik <= nkpair; ++ik) {
      const int ikk = gamma ? ik : 2 * ik - 1;
      for (int a = 1; a <= nmodes; ++a)
        for (int b = 1; b <= nmodes; ++b)
          for (int i = 1; i <= nbnd; ++i)
            for (int g = 1; g <= npwx_global; ++g) {
              // The occupation is that of band i at k for both parts, although the first part
              // involves only functions at k+q: a response belongs to the band it came from.
              const double w = 2 * wk(ik) * sm.theta(sm.e(i, ikk));
              d1(nu0, b, a) +=
                  w * std::conj(wave(kq, b, ik, g, i)) * op(nu0, false, g) * wave(kq, a, ik, g, i);
              d2(nu0, a, b) +=
                  w * std::conj(op(a, true, g) * wave(2, nu0, ik, g, i)) * wave(kq, b, ik, g, i);
            }
    }
    for (int k = 1; k <= nmodes; ++k)
      for (int j = 1; j <= nmodes; ++j)
        for (int i = 1; i <= nmodes; ++i)
          e(i, j, k) = gamma ? d1(i, j, k) + d1(j, k, i) + d1(k, i, j)
                             : d1(i, j, k) + d2(i, j, k) + std::conj(d2(i, k, j));
    expect_tensor(e, dc::d3dyn);
  }
}
