// The records into which quasiel loads the data of its preparation: states and their
// transformations, the Coulomb and orthonormalization matrices of the polarizability basis,
// products of states with the basis, Lanczos bases and chains, the head and wings of the
// dielectric matrix, partial occupations, semicore and contour terms. Each record owns its
// arrays; an array is present (allocated with its bounds, possibly of extent zero) or absent.
// The initialize_memory_ operations and the free operations release whatever is present, so a
// record read again for another state never keeps the earlier data.
#pragma once

#include <complex>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::quasiel {

// The number of record arrays present in this process, over all records: what the lifecycle
// checks compare before and after.
long& record_arrays_present();

// One array field of a record: present or absent; allocating a present array first releases it.
template <class T, int R>
class record_array {
 public:
  record_array() = default;
  record_array(const record_array&) = delete;
  record_array& operator=(const record_array&) = delete;
  record_array(record_array&& o) noexcept : a_(std::move(o.a_)), present_(o.present_) {
    o.present_ = false;
  }
  record_array& operator=(record_array&& o) noexcept {
    if (this != &o) {
      release();
      a_ = std::move(o.a_);
      present_ = o.present_;
      o.present_ = false;
    }
    return *this;
  }
  ~record_array() { release(); }

  template <class... B>
  void allocate(B... b) {
    static_assert(sizeof...(B) == R);
    release();
    a_.allocate(fbounds(b)...);
    present_ = true;
    ++record_arrays_present();
  }
  void release() {
    if (!present_) return;
    a_.deallocate();
    present_ = false;
    --record_arrays_present();
  }
  bool present() const { return present_; }

  farray<T, R>& operator*() { return a_; }
  const farray<T, R>& operator*() const { return a_; }
  farray<T, R>* operator->() { return &a_; }
  const farray<T, R>* operator->() const { return &a_; }
  template <class... I>
  T& operator()(I... i) {
    return a_(i...);
  }
  template <class... I>
  const T& operator()(I... i) const {
    return a_(i...);
  }
  T* data() { return a_.data(); }
  const T* data() const { return a_.data(); }
  long size() const { return static_cast<long>(a_.size()); }

 private:
  farray<T, R> a_;
  bool present_ = false;
};

using cplx = std::complex<double>;

struct wannier_u {
  int nspin = 0, nums = 0;
  int nums_occ[2] = {0, 0};
  record_array<double, 2> ene, ene_xc, ene_hartree;  // (nums, nspin)
  record_array<cplx, 3> umat;                        // (nums, nums, nspin)
};

struct wannier_u_prim {
  int nums = 0, nums_occ = 0, nums_prim = 0;
  record_array<cplx, 2> umat;  // (nums_prim, nums_prim)
};

struct wannier_p {
  int numij = 0;
  record_array<int, 2> ij;          // (2, numij)
  record_array<double, 1> overlap;  // (numij)
};

struct q_mat {
  int numpw = 0;
  bool is_parallel = false;
  int numpw_para = 0, first_para = 1;
  bool wp_present = false;
  std::vector<wannier_p> wp;  // numpw_para elements when present
};

struct v_pot {
  int numpw = 0;
  record_array<double, 2> vmat;  // (numpw, numpw)
};

struct v_pot_prim {
  int numpw = 0, numpw_prim = 0;
  record_array<int, 2> ij;       // (2, numpw_prim)
  record_array<double, 2> vmat;  // (numpw_prim, numpw or numpw_para)
  bool is_parallel = false;
  int numpw_para = 0, first_para = 1;
};

struct ortho_polaw {
  int numpw = 0;
  bool inverse = false;
  record_array<double, 2> on_mat;  // (numpw, numpw)
};

struct wp_psi {
  int numpw = 0, nums_psi = 0;
  record_array<double, 3> wwp;  // (numpw, numpw, nums_psi)
};

struct wp_psi_cutoff_index {
  int numpw = 0, nums_psi = 0, numpwpw = 0;
  record_array<int, 2> index;  // (2, numpwpw)
};

struct wp_psi_cutoff_data {
  int numpw = 0, nums_psi = 0, numpwpw = 0;
  record_array<double, 2> wpwp_psi;  // (numpwpw, nums_psi)
};

struct head_epsilon {
  int n = 0;
  double omega = 0.0;
  record_array<double, 1> freqs;  // (n+1)
  record_array<double, 2> head;   // (n+1, 3)
  int numpw = 0;
  record_array<double, 1> gzero;         // (numpw)
  record_array<double, 3> wing, wing_c;  // (numpw, n+1, 3)
};

struct cprim_prod {
  int cstate = 0, nums = 0, nums_occ = 0, nums_cond = 0, numpw = 0;
  record_array<double, 2> cpmat;  // (lda, ncol)
  int lda = 0;
  bool is_parallel = false;
  int numpw_para = 0, first_para = 1;
};

struct upper_states {
  int nums = 0, nums_occ = 0, nums_reduced = 0, nums_tot = 0;
  record_array<double, 1> ene;  // (nums_reduced)
};

struct vt_mat_lanczos {
  int ii = 0, n_aux = 0, numpw = 0, numl = 0;
  record_array<double, 2> vt_mat;  // (numpw, numl)
};

struct tt_mat_lanczos {
  int numt = 0, numl = 0, ii = 0;
  record_array<double, 2> tt_mat;  // (numt, numl)
};

struct mat_lanczos_full {
  int ii = 0, numpw = 0, nums = 0;
  record_array<cplx, 3> f_mat;  // (numpw, nums, 2)
};

struct lanczos_chain {
  int numt = 0, num_steps = 0, ii = 0;
  record_array<double, 3> o_mat;          // (numt, num_steps, l_blk)
  record_array<double, 2> diag, offdiag;  // (num_steps, numt)
};

struct full_prods {
  int nums = 0, nbnd = 0, numpw = 0, n_aux = 0;
  record_array<double, 1> ene;  // (nbnd)
  record_array<cplx, 4> gf;     // (numpw, 2, nbnd, nums)
};

struct partial_occ {
  int nums = 0, nums_occ_min = 0, numpw = 0;
  record_array<double, 1> f_occ;  // (nums)
  record_array<double, 3> ppp;    // (numpw, nums, nums_occ_min+1..nums)
};

struct semicore {
  int numpw = 0, n_semicore = 0, nums = 0;
  record_array<double, 1> en_sc;  // (n_semicore)
  record_array<double, 3> ppw;    // (numpw, n_semicore, nums)
};

struct contour_terms {
  int nums = 0, numt = 0;
  record_array<double, 2> cmat;  // (numt, nums)
};

void initialize_memory_lanczos_chain(lanczos_chain& r);
void free_memory_lanczos_chain(lanczos_chain& r);
void initialize_memory_tt_mat_lanczos(tt_mat_lanczos& r);
void free_memory_tt_mat_lanczos(tt_mat_lanczos& r);
void initialize_memory_mat_lanczos_full(mat_lanczos_full& r);
void free_memory_mat_lanczos_full(mat_lanczos_full& r);
void initialize_memory_vt_mat_lanczos(vt_mat_lanczos& r);
void free_memory_vt_mat_lanczos(vt_mat_lanczos& r);
void initialize_memory_upper_states(upper_states& r);
void free_memory_upper_states(upper_states& r);
void initialize_memory_partial_occ(partial_occ& r);
void free_memory_partial_occ(partial_occ& r);
void initialize_memory_contour_terms(contour_terms& r);
void free_memory_contour_terms(contour_terms& r);
void initialize_memory_semicore(semicore& r);
void free_memory_semicore(semicore& r);
void initialize_memory_cprim_prod(cprim_prod& r);
void free_cprim_prod(cprim_prod& r);
void initialize_memory_full_prods(full_prods& r);
void free_memory_full_prods(full_prods& r);
void free_memory_head_epsilon(head_epsilon& r);
void free_memory_wp_psi_cutoff_data(wp_psi_cutoff_data& r);
void free_memory_wp_psi_cutoff_index(wp_psi_cutoff_index& r);
void free_memory_v_pot_prim(v_pot_prim& r);
void free_memory_wannier_u_prim(wannier_u_prim& r);
void free_memory_wp_psi(wp_psi& r);
void free_memory_ortho_polaw(ortho_polaw& r);
void free_v_pot(v_pot& r);
void free_wannier_p(wannier_p& r);
// Frees elements 1..numpw_para of wp, then wp itself; nothing when wp is absent.
void free_q_mat(q_mat& r);
void free_wannier_u(wannier_u& r);

}  // namespace sorvane::quasiel
