// The readers of quasiel's prepared data against the exact model of gwmodel.hpp: every layout
// read back bit for bit on every process (one and two spins), the Lanczos chains of the model
// tridiagonalising its Hamiltonian on the t vectors as read, the block of chains each process
// keeps, the names of the per-state files, the symmetry warning at its threshold, the off-diagonal
// exchange block, the product files that are absent, the refusals (a missing input, a ".wing" of
// another n, a ".gzero" short of values, upper-state products of the wrong width) and the life of
// every record (arrays present while filled, none left after its free; a second read frees the
// first). On 1, 2 and 3 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/quasiel_driver.hpp"
#include "runtime/mp_world.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

// The model files of nspin spins, written once per run by rank 0 into a directory of this run.
prepared_names model_files(int nspin) {
  static bool written[3] = {false, false, false};
  prepared_names p;
  p.outdir = "gw_readers_np" + std::to_string(world_size()) + "_s" + std::to_string(nspin) + "/";
  p.prefix = "model";
  if (!written[nspin]) {
    if (world_rank() == 0) {
      std::filesystem::remove_all(p.outdir);
      std::filesystem::create_directories(p.outdir);
      gwmodel::write_model(gwmodel::make_model(nspin), p.outdir, p.prefix);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    written[nspin] = true;
  }
  return p;
}

// A directory of this run for files a case writes itself.
std::string scratch(const std::string& name) {
  const std::string d = "gw_readers_np" + std::to_string(world_size()) + "_" + name + "/";
  if (world_rank() == 0) {
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  return d;
}

template <class A, class B>
bool same_bits(const A& a, const B& b, long n) {
  return std::memcmp(a, b, n * sizeof(*a)) == 0;
}

// Every process agrees that ok holds.
bool everywhere(bool ok) {
  int v = ok ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return v == 1;
}

TEST(quasiel_readers, every_layout_reads_back_bit_for_bit) {
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    const gwmodel::model m = gwmodel::make_model(nspin);
    const prepared_names p = model_files(nspin);
    capture_unit6 out;
    struct row {
      const char* name;
      std::function<bool()> read_and_compare;
    };
    const std::vector<row> table = {
        {"wannier",
         [&] {
           wannier_u r;
           read_data_pw_u(r, p);
           bool ok = r.nspin == nspin && r.nums == m.nums;
           for (int s = 1; ok && s <= nspin; ++s) {
             ok = r.nums_occ[s - 1] == m.nums_occ &&
                  same_bits(&r.ene(1, s), m.eps[s - 1].data(), m.nums) &&
                  same_bits(&r.ene_xc(1, s), m.exc[s - 1].data(), m.nums) &&
                  same_bits(&r.ene_hartree(1, s), m.eh[s - 1].data(), m.nums);
             for (int i = 1; i <= m.nums; ++i)
               for (int j = 1; j <= m.nums; ++j)
                 ok = ok && r.umat(i, j, s) == cplx(m.u[s - 1](i, j), 0.0);
           }
           return ok;
         }},
        {"vpot variants",
         [&] {
           bool ok = true;
           for (int ort : {0, 1, 2})
             for (bool zero : {false, true}) {
               if (ort == 2 && zero) continue;  // the model has no ".vpot_no_sym_zero"
               v_pot r;
               read_data_pw_v(r, p, true, ort, zero);
               ok = ok && r.numpw == m.numpw && same_bits(r.vmat.data(), m.v.data(), m.v.size());
             }
           return ok;
         }},
        {"orthonorm",
         [&] {
           ortho_polaw r;
           r.inverse = true;
           read_data_pw_ortho_polaw(r, p);
           return !r.inverse && same_bits(r.on_mat.data(), m.on.data(), m.on.size());
         }},
        {"wp",
         [&] {
           q_mat r;
           read_data_pw_q(r, p, false);
           bool ok = r.numpw == m.numpw && r.numpw_para == m.numpw && r.first_para == 1 &&
                     !r.is_parallel && int(r.wp.size()) == m.numpw;
           for (int k = 0; ok && k < m.numpw; ++k) {
             const auto& w = r.wp[k];
             ok = w.numij == m.nums * (m.nums + 1) / 2;
             int n = 0;
             for (int i = 1; i <= m.nums; ++i)
               for (int j = i; j <= m.nums; ++j) {
                 ++n;
                 ok = ok && w.ij(1, n) == i && w.ij(2, n) == j && w.overlap(n) == m.wov(n, k + 1);
               }
           }
           free_q_mat(r);
           return ok;
         }},
        {"wannier_prim and uterms_prim",
         [&] {
           wannier_u_prim u;
           read_data_pw_u_prim(u, p);
           v_pot_prim v;
           read_data_pw_v_pot_prim(v, p, false);
           bool ok = u.nums_prim == 3 && u.nums == m.nums &&
                     same_bits(u.umat.data(), m.u_prim.data(), 9) && v.numpw_prim == 4 &&
                     v.numpw == m.numpw &&
                     same_bits(v.vmat.data(), m.uterms.data(), m.uterms.size());
           for (int i = 1; i <= 4; ++i) ok = ok && v.ij(1, i) == i % 3 + 1 && v.ij(2, i) == i + 1;
           return ok;
         }},
        {"wpwp_psi (matrix) and its index",
         [&] {
           wp_psi w;
           read_data_pw_wp_psi(w, p);
           wp_psi_cutoff_index x;
           read_data_pw_wp_psi_cutoff_index(x, p);
           bool ok = w.numpw == m.numpw && w.nums_psi == 2 && x.numpwpw == 3;
           for (int s = 1; s <= 2; ++s)
             for (int k = 1; k <= m.numpw; ++k)
               for (int j = 1; j <= m.numpw; ++j)
                 ok = ok && w.wwp(k, j, s) == s * m.v(std::max(k, j), std::min(k, j));
           for (int i = 1; i <= 3; ++i) ok = ok && x.index(1, i) == i && x.index(2, i) == i + 1;
           return ok;
         }},
        {"Lanczos bases of every state and spin",
         [&] {
           bool ok = true;
           for (int s = 1; s <= nspin; ++s)
             for (int i = 1; i <= m.nums; ++i)
               for (bool pola : {true, false}) {
                 if (pola && i > m.nums_occ) continue;
                 vt_mat_lanczos v;
                 tt_mat_lanczos t;
                 read_data_pw_vt_mat_lanczos(v, i, p, pola, s);
                 read_data_pw_tt_mat_lanczos(t, i, p, pola, s);
                 const auto& mv = pola ? m.vt[s - 1][i - 1] : m.svt[s - 1][i - 1];
                 const auto& mt = pola ? m.tt[s - 1][i - 1] : m.stt[s - 1][i - 1];
                 ok = ok && v.ii == i && v.n_aux == m.nums && v.numl == m.numl &&
                      same_bits(v.vt_mat.data(), mv.data(), mv.size()) && t.ii == i &&
                      t.numt == (pola ? m.numt : m.numt_s) &&
                      same_bits(t.tt_mat.data(), mt.data(), mt.size());
               }
           vt_mat_lanczos v;
           read_data_pw_vt_mat_lanczos_single(v, 2, p, false);
           tt_mat_lanczos t;
           read_data_pw_tt_mat_lanczos_single(t, 2, p, false);
           return ok && same_bits(v.vt_mat.data(), m.svt[0][1].data(), m.svt[0][1].size()) &&
                  same_bits(t.tt_mat.data(), m.stt[0][1].data(), m.stt[0][1].size());
         }},
        {"chains: this process's block, diag and offdiag",
         [&] {
           bool ok = true;
           const int np = world_size(), rank = world_rank();
           for (int s = 1; s <= nspin; ++s)
             for (int state : {0, 1, m.nums}) {
               const auto& set = state == 0 ? m.pchains[s - 1] : m.schains[s - 1];
               const int nt = int(set.size()), l_blk = (nt + np - 1) / np;
               lanczos_chain c;
               read_data_pw_lanczos_chain(c, state, p, state == 0, s);
               ok = ok && c.numt == nt && c.num_steps == nt && c.o_mat->shape().ext[2] == l_blk;
               for (int k = 1; k <= l_blk; ++k) {
                 const int chain = rank * l_blk + k;
                 if (chain > nt) break;
                 for (int it = 1; it <= nt; ++it)
                   for (int j = 1; j <= nt; ++j)
                     ok = ok && c.o_mat(j, it, k) == set[chain - 1].q(j, it);
               }
               for (int i = 1; i <= nt; ++i)
                 ok = ok && same_bits(&c.diag(1, i), set[i - 1].a.data(), nt) &&
                      same_bits(&c.offdiag(1, i), set[i - 1].b.data(), nt);
             }
           return ok;
         }},
        {"full products, partial occupations, semicore, contour",
         [&] {
           mat_lanczos_full f;
           read_data_pw_mat_lanczos_full(f, 3, p);
           full_prods g;
           read_data_pw_full_prods(g, p);
           bool ok = f.ii == 3 && f.nums == m.numt_s &&
                     same_bits(f.f_mat.data(), m.f_mat.data(), m.f_mat.size()) && g.nums == 2 &&
                     g.nbnd == m.nums && g.n_aux == m.nums_occ &&
                     same_bits(g.ene.data(), m.eps[0].data(), m.nums);
           for (int i = 1; i <= 2; ++i)
             for (int j = 1; j <= m.nums; ++j)
               for (int v = 1; v <= 2; ++v)
                 for (int q = 1; q <= m.numpw; ++q)
                   ok = ok && g.gf(q, v, j, i) == cplx(m.prods(q, i, j), v);
           for (int s = 1; s <= nspin; ++s) {
             partial_occ o;
             read_data_pw_partial_occ(o, p, s);
             ok = ok && o.nums_occ_min == m.nums_occ - 1 &&
                  same_bits(o.f_occ.data(), m.f_occ.data(), m.nums) &&
                  o.ppp->shape().lo[2] == m.nums_occ;
             for (int i = m.nums_occ; i <= m.nums; ++i)
               for (int j = 1; j <= m.nums; ++j)
                 for (int q = 1; q <= m.numpw; ++q) ok = ok && o.ppp(q, j, i) == m.prods(q, j, i);
             semicore c;
             read_data_pw_semicore(c, p, s);
             ok = ok && c.n_semicore == 2 && c.en_sc(1) == -10.0 && c.en_sc(2) == -9.5 &&
                  same_bits(c.ppw.data(), m.ppw.data(), m.ppw.size());
             contour_terms t;
             read_data_pw_contour(t, p, s, 5);
             ok = ok && t.nums == m.nums && t.numt == m.numt_s &&
                  same_bits(t.cmat.data(), m.cmat.data(), m.cmat.size());
           }
           return ok;
         }},
        {"energies",
         [&] {
           farray<double, 2> x(m.nums, nspin);
           read_data_pw_exchange(x.view(), m.nums, p, nspin);
           farray<double, 3> xo(m.nums, m.nums, nspin);
           read_data_pw_exchange_off(xo.view(), m.nums, p, nspin);
           farray<double, 1> xc(m.nums);
           read_data_pw_dft_xc(xc.view(), m.nums, p);
           farray<double, 2> xco(m.nums, m.nums);
           read_data_pw_dft_xc_off(xco.view(), m.nums, p, 1);
           bool ok = same_bits(xc.data(), m.exc[0].data(), m.nums) &&
                     same_bits(xco.data(), m.exc_off.data(), m.exc_off.size());
           for (int s = 1; s <= nspin; ++s)
             ok = ok && same_bits(&x(1, s), m.ex[s - 1].data(), m.nums) &&
                  same_bits(&xo(1, 1, s), m.ex_off[s - 1].data(), m.nums * m.nums);
           return ok;
         }},
        {"head, wings, gzero",
         [&] {
           head_epsilon h;
           read_data_pw_head_epsilon(h, p, true);
           bool ok = h.n == m.nfreq && h.omega == m.omega && h.numpw == m.numpw &&
                     same_bits(h.freqs.data(), m.freqs.data(), m.nfreq + 1) &&
                     same_bits(h.head.data(), m.head.data(), m.head.size()) &&
                     same_bits(h.wing.data(), m.wing.data(), m.wing.size()) &&
                     same_bits(h.gzero.data(), m.gzero.data(), m.numpw);
           for (long k = 0; k < h.wing_c.size(); ++k) ok = ok && h.wing_c.data()[k] == 0.0;
           head_epsilon z;
           read_data_pw_head_epsilon(z, p, false);
           for (int i = 1; i <= m.numpw; ++i) ok = ok && z.gzero(i) == 0.0;
           return ok && z.gzero.present();
         }},
        {"conduction products and upper states",
         [&] {
           bool ok = true;
           for (bool vc : {false, true}) {
             cprim_prod c;
             c.cstate = 4;
             bool found = false;
             read_data_pw_cprim_prod(c, p, vc, found, false, false);
             const int ncol = vc ? m.nums : m.nums - m.nums_occ;
             ok = ok && found && c.nums_cond == m.nums - m.nums_occ && c.lda == m.numpw &&
                  c.cpmat->shape().ext[1] == ncol &&
                  same_bits(c.cpmat.data(), m.cprim.data(), long(m.numpw) * ncol);
           }
           for (bool vc : {false, true}) {  // ".vcw_overlap." has nums_cond columns either way
             cprim_prod c;
             c.cstate = 4;
             bool found = false;
             read_data_pw_cprim_prod(c, p, vc, found, true, false);
             ok = ok && found && c.cpmat->shape().ext[1] == m.nums - m.nums_occ;
           }
           upper_states u;
           read_data_pw_upper_states(u, p);
           return ok && u.nums_tot == 20 && u.nums_reduced == 5 &&
                  same_bits(u.ene.data(), m.upper_ene.data(), 5);
         }},
    };
    for (const auto& r : table) {
      SCOPED_TRACE(r.name);
      EXPECT_TRUE(everywhere(r.read_and_compare()));
    }
  }
}

// The chains as read tridiagonalise the Hamiltonian on the t vectors, x diag(eps) x^T: Q^T H Q =
// T, Q^T Q = 1, each chain starting from its own t vector (the model's exact chains), for the
// polarizability (conduction states) and the self-energy (all states).
TEST(quasiel_readers, chains_tridiagonalise_the_model_hamiltonian) {
  const gwmodel::model m = gwmodel::make_model(1);
  const prepared_names p = model_files(1);
  capture_unit6 out;
  for (bool pola : {true, false}) {
    lanczos_chain c;
    read_data_pw_lanczos_chain(c, pola ? 0 : 2, p, pola, 1);
    const farray<double, 2>& hm = pola ? m.hp[0] : m.hs[0];
    const int n = pola ? m.numt : m.numt_s, np = world_size(), l_blk = (n + np - 1) / np;
    double err = 0;
    for (int k = 1; k <= l_blk; ++k) {
      const int chain = world_rank() * l_blk + k;
      if (chain > n) break;
      for (int j = 1; j <= n; ++j) err = std::max(err, std::abs(c.o_mat(j, 1, k) - (j == chain)));
      for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b) {
          double h = 0, o = 0;
          for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) h += c.o_mat(i, a, k) * hm(i, j) * c.o_mat(j, b, k);
          for (int j = 1; j <= n; ++j) o += c.o_mat(j, a, k) * c.o_mat(j, b, k);
          const double t = a == b                 ? c.diag(a, chain)
                           : std::abs(a - b) == 1 ? c.offdiag(std::min(a, b), chain)
                                                  : 0.0;
          err = std::max({err, std::abs(h - t), std::abs(o - (a == b ? 1.0 : 0.0))});
        }
      EXPECT_LT(c.offdiag(n, chain), 1e-12);  // complete: the residual vanishes
    }
    EXPECT_LT(max_over_world(err), 1e-12);
  }
}

TEST(quasiel_readers, three_chains_on_two_processes) {
  if (world_size() != 2) GTEST_SKIP() << "a two-process case";
  const gwmodel::model m = gwmodel::make_model(1);
  const prepared_names p = model_files(1);
  capture_unit6 out;
  lanczos_chain c;
  read_data_pw_lanczos_chain(c, 0, p, true, 1);  // the 3 chains of the polarizability
  ASSERT_EQ(c.o_mat->shape().ext[2], 2);
  const std::vector<int> kept = world_rank() == 0 ? std::vector<int>{1, 2} : std::vector<int>{3};
  for (std::size_t k = 0; k < kept.size(); ++k)
    for (int it = 1; it <= m.numt; ++it)
      for (int j = 1; j <= m.numt; ++j)
        EXPECT_EQ(c.o_mat(j, it, int(k) + 1), m.pchains[0][kept[k] - 1].q(j, it));
  if (world_rank() == 1) {
    for (int it = 1; it <= m.numt; ++it)
      for (int j = 1; j <= m.numt; ++j) EXPECT_EQ(c.o_mat(j, it, 2), 0.0);  // unset slot
  }
}

TEST(quasiel_readers, names_of_the_per_state_files) {
  prepared_names p;
  p.outdir = "out/  ";
  p.prefix = "ch4   ";
  EXPECT_EQ(lanczos_chain_name(p, 12, false, 2), "out/ch4.s_iter_lanczos2_0012");
  EXPECT_EQ(lanczos_chain_name(p, 12, true, 1), "out/ch4.p_iter_lanczos");
  EXPECT_EQ(contour_name(p, 5, 2), "out/ch4.s_contour20005");
  EXPECT_EQ(cprim_name(p, 7, false, false, false), "out/ch4.cprim.0007");
  EXPECT_EQ(cprim_name(p, 7, true, false, true), "out/ch4.vcprim_up.0007");
  EXPECT_EQ(cprim_name(p, 7, true, true, true), "out/ch4.vcw_up_overlap.0007");
  EXPECT_EQ(four_digits(9999), "9999");
  EXPECT_NE(stop_of([] { four_digits(10000); }).message.find("10000"), std::string::npos);
}

// One warning for a pair off by exactly 1e-8, none just below, never the diagonal.
TEST(quasiel_readers, symmetry_warning_at_its_threshold) {
  struct row {
    const char* name;
    double diff;
    int lines;
  };
  const std::vector<row> table = {{"exactly 1e-8", 1e-8, 1},
                                  {"just below", std::nextafter(1e-8, 0.0), 0},
                                  {"symmetric", 0.0, 0}};
  const std::string d = scratch("vpot");
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    if (world_rank() == 0) {
      farray<double, 2> v(3, 3);
      v(1, 1) = 5;
      v(2, 2) = 6;
      v(3, 3) = 7;
      v(1, 3) = 0.0;
      v(3, 1) = r.diff;  // vmat(3,1) - vmat(1,3) = diff exactly
      gwmodel::writer w(d + "m.vpot_no");
      w.rec(3);
      w.columns(v);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    prepared_names p{d, "m"};
    std::string text;
    {
      capture_unit6 out;
      v_pot vp;
      read_data_pw_v(vp, p, true, 0, false);
      text = out.text();
    }
    int lines = 0;
    for (std::size_t at = 0; (at = text.find("Problem: vmat not symmetric:", at)) != text.npos;
         ++at)
      ++lines;
    EXPECT_EQ(lines, r.lines);
    if (r.lines) {
      const std::string mark = "Problem: vmat not symmetric:";
      std::istringstream in(text.substr(text.find(mark) + mark.size()));
      int i = 0, j = 0;
      double diff = 0;
      in >> i >> j >> diff;
      EXPECT_EQ(i, 3);
      EXPECT_EQ(j, 1);
      EXPECT_EQ(diff, r.diff);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST(quasiel_readers, exchange_off_keeps_the_block_and_consumes_every_record) {
  const std::string d = scratch("xoff");
  const int nums = 5, nspin = 2;
  auto value = [](int k, int i, int s) { return 100.0 * s + 10.0 * i + k; };
  if (world_rank() == 0) {
    gwmodel::writer w(d + "m.exchange_off");
    w.rec(nums);
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= nums; ++i) {
        std::vector<double> v(nums);
        for (int k = 1; k <= nums; ++k) v[k - 1] = value(k, i, s);
        w.rec(v);
      }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  farray<double, 3> x(3, 3, nspin);
  read_data_pw_exchange_off(x.view(), 3, prepared_names{d, "m"}, nspin);
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(x(k, i, s), value(k, i, s));
  EXPECT_NE(stop_of([&] {
              read_data_pw_exchange_off(x.view(), 6, prepared_names{d, "m"}, 1);
            }).message.find("max_i 6"),
            std::string::npos);
}

TEST(quasiel_readers, absent_product_files) {
  const prepared_names p = model_files(1);
  cprim_prod c;
  c.cstate = 7;  // the model writes products of state 4 only
  bool found = true;
  read_data_pw_cprim_prod(c, p, false, found, false, false);
  EXPECT_TRUE(everywhere(!found && !c.cpmat.present()));
  // With vcw the file must exist: a missing one is refused, and found says so.
  found = true;
  const auto stop = stop_of([&] { read_data_pw_cprim_prod(c, p, false, found, true, false); });
  EXPECT_FALSE(found);
  EXPECT_NE(stop.message.find(".vcw_overlap.0007"), std::string::npos);
}

// Refusals, each with its values, on every process.
TEST(quasiel_readers, refusals) {
  const gwmodel::model m = gwmodel::make_model(1);
  const prepared_names good = model_files(1);
  const std::string d = scratch("refuse");
  if (world_rank() == 0) {
    std::filesystem::create_directories(d + "_ph0");
    std::filesystem::copy_file(good.outdir + "_ph0/model.head", d + "_ph0/m.head");
    {
      gwmodel::writer w(d + "m.wing");  // another n
      w.rec(m.nfreq + 1);
      w.rec(m.omega);
      w.rec(1);
      for (int k = 0; k < 3 * (m.nfreq + 2); ++k) w.rec(1.0);
    }
    {
      gwmodel::writer w(d + "n.wing");  // another omega
      w.rec(m.nfreq);
      w.rec(m.omega * 2);
      w.rec(1);
      for (int k = 0; k < 3 * (m.nfreq + 1); ++k) w.rec(1.0);
    }
    std::filesystem::create_directories(d + "g/_ph0");
    std::filesystem::copy_file(good.outdir + "_ph0/model.head", d + "g/_ph0/model.head");
    std::filesystem::copy_file(good.outdir + "model.wing", d + "g/model.wing");
    {
      gwmodel::writer w(d + "g/model.gzero");  // fewer values than the wings
      w.rec(m.numpw - 1);
      for (int k = 1; k < m.numpw; ++k) w.rec(0.5);
    }
    std::filesystem::create_directories(d + "h/_ph0");
    std::filesystem::copy_file(good.outdir + "_ph0/model.head", d + "h/_ph0/model.head");
    std::filesystem::copy_file(good.outdir + "model.wing", d + "h/model.wing");
    gwmodel::writer w(d + "h/model.gzero");  // more values than the wings
    w.rec(m.numpw + 1);
    for (int k = 1; k <= m.numpw + 1; ++k) w.rec(0.25 * k);
  }
  if (world_rank() == 0) std::filesystem::copy_file(d + "_ph0/m.head", d + "_ph0/n.head");
  MPI_Barrier(MPI_COMM_WORLD);
  struct row {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> words;
  };
  const std::vector<row> table = {
      {"missing input names the file",
       [&] {
         wannier_u r;
         read_data_pw_u(r, prepared_names{d, "none"});
       },
       {"missing input", "none.wannier\""}},
      {"missing provided file",
       [&] {
         upper_states r;
         read_data_pw_upper_states(r, prepared_names{d, "none"});
       },
       {"missing input", "none.upper"}},
      {"missing head names the file",
       [&] {
         head_epsilon h;
         read_data_pw_head_epsilon(h, prepared_names{d, "none"}, false);
       },
       {"_ph0/none.head", "head"}},
      {"wing of another n",
       [&] {
         head_epsilon h;
         read_data_pw_head_epsilon(h, prepared_names{d, "m"}, false);
       },
       {"n " + std::to_string(m.nfreq + 1), "head " + std::to_string(m.nfreq)}},
      {"upper products of another width",
       [&] {
         cprim_prod c;
         c.cstate = 4;
         upper_states u;
         u.nums_reduced = 5;
         check_upper_products(c, 6, u);
       },
       {"6 columns", "5 energies"}},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    const std::string msg = stop_of(r.call).message;
    for (const auto& w : r.words) EXPECT_NE(msg.find(w), std::string::npos) << msg;
    EXPECT_FALSE(std::filesystem::exists(d + "none.wannier"));  // no empty file is made
  }
  // Wings of another omega are only reported: the head's grid stays in force.
  {
    head_epsilon h;
    EXPECT_EQ(stop_or_none([&] {
                read_data_pw_head_epsilon(h, prepared_names{d, "n"}, false);
              }).message,
              "");
    EXPECT_EQ(h.n, m.nfreq);
    free_memory_head_epsilon(h);
  }
  // A ".gzero" of fewer values stops in the read of the first missing one, on the process that
  // reads (alone, the others would wait for its values).
  if (world_size() == 1) {
    head_epsilon h;
    const std::string msg = stop_of([&] {
                              read_data_pw_head_epsilon(h, prepared_names{d + "g/", "model"}, true);
                            }).message;
    EXPECT_NE(msg.find("error reading \"" + d + "g/model.gzero\""), std::string::npos) << msg;
  }
  // A ".gzero" of more values is reported, and its first numpw values are taken.
  {
    head_epsilon h;
    std::string out;
    {
      capture_unit6 cap;
      EXPECT_EQ(stop_or_none([&] {
                  read_data_pw_head_epsilon(h, prepared_names{d + "h/", "model"}, true);
                }).message,
                "");
      out = cap.text();
    }
    if (world_rank() == 0) {
      EXPECT_NE(out.find("WING: PROBLEM WITH NUMPW"), std::string::npos) << out;
    }
    ASSERT_EQ(h.numpw, m.numpw);
    bool ok = true;
    for (int i = 1; i <= m.numpw; ++i) ok = ok && h.gzero(i) == 0.25 * i;
    EXPECT_TRUE(everywhere(ok));
    free_memory_head_epsilon(h);
  }
}

// Files without columns: a state with no full products (nums 0), full products of no state
// or of no band; each holds its header records only and reads as empty arrays.
TEST(quasiel_readers, files_without_columns) {
  const std::string d = scratch("empty");
  if (world_rank() == 0) {
    {
      gwmodel::writer w(d + "e.s_mat_lanczos_full0001");
      w.rec(1);
      w.rec(7);  // numpw
      w.rec(0);  // nums
    }
    {
      gwmodel::writer w(d + "e.prod_full");
      w.rec(0);  // nums
      w.rec(2);  // nbnd
      w.rec(7);  // numpw
      w.rec(0);
      w.rec(std::vector<double>{-0.5, 0.25});
    }
    std::filesystem::create_directories(d + "b");
    gwmodel::writer w(d + "b/e.prod_full");
    w.rec(3);  // nums
    w.rec(0);  // nbnd
    w.rec(7);  // numpw
    w.rec(0);
    w.rec(std::vector<double>{});
  }
  MPI_Barrier(MPI_COMM_WORLD);
  const prepared_names p{d, "e"};
  mat_lanczos_full f;
  EXPECT_EQ(stop_or_none([&] { read_data_pw_mat_lanczos_full(f, 1, p); }).message, "");
  EXPECT_EQ(f.numpw, 7);
  EXPECT_EQ(f.nums, 0);
  EXPECT_EQ(f.f_mat.size(), 0L);
  full_prods g;
  EXPECT_EQ(stop_or_none([&] { read_data_pw_full_prods(g, p); }).message, "");
  EXPECT_EQ(g.nums, 0);
  EXPECT_EQ(g.numpw, 7);
  ASSERT_EQ(g.nbnd, 2);
  EXPECT_EQ(g.ene(2), 0.25);
  EXPECT_EQ(g.gf.size(), 0L);
  full_prods b;
  EXPECT_EQ(stop_or_none([&] {
              read_data_pw_full_prods(b, prepared_names{d + "b/", "e"});
            }).message,
            "");
  EXPECT_EQ(b.nums, 3);
  EXPECT_EQ(b.nbnd, 0);
  EXPECT_EQ(b.gf.size(), 0L);
  free_memory_mat_lanczos_full(f);
  free_memory_full_prods(g);
  free_memory_full_prods(b);
}

// Each record: arrays present after its read, none after its free, a second free a no-op, and a
// second read into the record leaving as many arrays as the first.
TEST(quasiel_readers, record_lifecycle) {
  const prepared_names p = model_files(2);
  capture_unit6 out;
  struct row {
    const char* name;
    std::function<void(bool second)> fill;
    std::function<void()> free;
  };
  wannier_u wu;
  wannier_u_prim wup;
  wannier_p wp;
  q_mat q;
  v_pot v;
  v_pot_prim vp;
  ortho_polaw op;
  wp_psi wps;
  wp_psi_cutoff_index wci;
  wp_psi_cutoff_data wcd;
  head_epsilon he;
  cprim_prod cp;
  upper_states us;
  vt_mat_lanczos vt;
  tt_mat_lanczos tt;
  mat_lanczos_full mf;
  lanczos_chain lc;
  full_prods fp;
  partial_occ po;
  semicore sc;
  contour_terms ct;
  initialize_memory_lanczos_chain(lc);
  initialize_memory_tt_mat_lanczos(tt);
  initialize_memory_mat_lanczos_full(mf);
  initialize_memory_vt_mat_lanczos(vt);
  initialize_memory_upper_states(us);
  initialize_memory_partial_occ(po);
  initialize_memory_contour_terms(ct);
  initialize_memory_semicore(sc);
  initialize_memory_cprim_prod(cp);
  initialize_memory_full_prods(fp);
  // The triplet form of ".wpwp_psi" lives in a directory of its own.
  const std::string d = scratch("triplets");
  if (world_rank() == 0) {
    gwmodel::writer w(d + "t.wpwp_psi");
    for (int s = 2; s >= 1; --s)
      for (int k = 3; k >= 1; --k) w.rec(k, s, 10.0 * s + k);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  const std::vector<row> table = {
      {"wannier_u", [&](bool) { free_wannier_u(wu), read_data_pw_u(wu, p); },
       [&] { free_wannier_u(wu); }},
      {"wannier_u_prim",
       [&](bool) { free_memory_wannier_u_prim(wup), read_data_pw_u_prim(wup, p); },
       [&] { free_memory_wannier_u_prim(wup); }},
      {"wannier_p",
       [&](bool) {
         wp.numij = 3;
         wp.ij.allocate(2, 3);
         wp.overlap.allocate(3);
       },
       [&] { free_wannier_p(wp); }},
      {"q_mat", [&](bool) { read_data_pw_q(q, p, false); }, [&] { free_q_mat(q); }},
      {"v_pot", [&](bool) { free_v_pot(v), read_data_pw_v(v, p, false, 0, false); },
       [&] { free_v_pot(v); }},
      {"v_pot_prim",
       [&](bool) { free_memory_v_pot_prim(vp), read_data_pw_v_pot_prim(vp, p, false); },
       [&] { free_memory_v_pot_prim(vp); }},
      {"ortho_polaw", [&](bool) { free_memory_ortho_polaw(op), read_data_pw_ortho_polaw(op, p); },
       [&] { free_memory_ortho_polaw(op); }},
      {"wp_psi", [&](bool) { free_memory_wp_psi(wps), read_data_pw_wp_psi(wps, p); },
       [&] { free_memory_wp_psi(wps); }},
      {"wp_psi_cutoff_index",
       [&](bool) {
         free_memory_wp_psi_cutoff_index(wci), read_data_pw_wp_psi_cutoff_index(wci, p);
       },
       [&] { free_memory_wp_psi_cutoff_index(wci); }},
      {"wp_psi_cutoff_data",
       [&](bool) {
         wp_psi_cutoff_index idx;
         idx.numpw = 8;
         idx.nums_psi = 2;
         idx.numpwpw = 3;
         free_memory_wp_psi_cutoff_data(wcd);
         read_data_pw_wp_psi_cutoff_data(idx, wcd, prepared_names{d, "t"});
         for (int s = 1; s <= 2; ++s)
           for (int k = 1; k <= 3; ++k) EXPECT_EQ(wcd.wpwp_psi(k, s), 10.0 * s + k);
       },
       [&] { free_memory_wp_psi_cutoff_data(wcd); }},
      {"head_epsilon", [&](bool g) { read_data_pw_head_epsilon(he, p, g); },
       [&] { free_memory_head_epsilon(he); }},
      {"cprim_prod",
       [&](bool second) {
         cp.cstate = 4;
         bool found = false;
         read_data_pw_cprim_prod(cp, p, second, found, false, false);
       },
       [&] { free_cprim_prod(cp); }},
      {"upper_states", [&](bool) { read_data_pw_upper_states(us, p); },
       [&] { free_memory_upper_states(us); }},
      {"vt_mat_lanczos",
       [&](bool second) { read_data_pw_vt_mat_lanczos(vt, second ? 2 : 1, p, true, 2); },
       [&] { free_memory_vt_mat_lanczos(vt); }},
      {"tt_mat_lanczos",
       [&](bool second) { read_data_pw_tt_mat_lanczos(tt, second ? 2 : 1, p, false, 1); },
       [&] { free_memory_tt_mat_lanczos(tt); }},
      {"mat_lanczos_full",
       [&](bool second) { read_data_pw_mat_lanczos_full(mf, second ? 2 : 1, p); },
       [&] { free_memory_mat_lanczos_full(mf); }},
      {"lanczos_chain",
       [&](bool second) { read_data_pw_lanczos_chain(lc, second ? 3 : 0, p, !second, 2); },
       [&] { free_memory_lanczos_chain(lc); }},
      {"full_prods", [&](bool) { read_data_pw_full_prods(fp, p); },
       [&] { free_memory_full_prods(fp); }},
      {"partial_occ", [&](bool second) { read_data_pw_partial_occ(po, p, second ? 2 : 1); },
       [&] { free_memory_partial_occ(po); }},
      {"semicore", [&](bool second) { read_data_pw_semicore(sc, p, second ? 2 : 1); },
       [&] { free_memory_semicore(sc); }},
      {"contour_terms", [&](bool second) { read_data_pw_contour(ct, p, 1, second ? 6 : 1); },
       [&] { free_memory_contour_terms(ct); }},
  };
  ASSERT_EQ(table.size(), 21u);
  const long before = record_arrays_present();
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    r.fill(false);
    const long filled = record_arrays_present();
    EXPECT_GT(filled, before);
    r.fill(true);
    EXPECT_EQ(record_arrays_present(), filled);
    r.free();
    EXPECT_EQ(record_arrays_present(), before);
    r.free();
    EXPECT_EQ(record_arrays_present(), before);
  }
  // Zero counts give present arrays of extent zero.
  v_pot z;
  z.vmat.allocate(0, 0);
  EXPECT_TRUE(z.vmat.present());
  EXPECT_EQ(record_arrays_present(), before + 1);
  free_v_pot(z);
  EXPECT_EQ(record_arrays_present(), before);
}

}  // namespace
