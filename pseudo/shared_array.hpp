// An array member held by reference: copying the record that holds it shares the storage, as
// the pseudopotential and radial-grid records require (a copy of a record sees and changes the
// same values). Releasing the member in one record only drops that record's reference, so the
// other holders keep valid storage.
//
//   shared_array<double, 2> beta;
//   beta.allocate(mesh, nbeta);       // fresh zero-filled storage, beta(1..mesh, 1..nbeta)
//   shared_array<double, 2> b = beta; // b(i, j) and beta(i, j) are the same element
//   beta.deallocate();                // b still holds the values
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "platform/farray.hpp"

namespace sorvane {

template <class T, int R>
class shared_array {
 public:
  // Storage present (possibly of zero elements).
  bool allocated() const { return p_ != nullptr; }

  void allocate(fbounds d1) requires(R == 1) { make(std::array<fbounds, R>{d1}); }
  void allocate(fbounds d1, fbounds d2) requires(R == 2) { make(std::array<fbounds, R>{d1, d2}); }
  void allocate(fbounds d1, fbounds d2, fbounds d3) requires(R == 3) {
    make(std::array<fbounds, R>{d1, d2, d3});
  }
  void allocate(fbounds d1, fbounds d2, fbounds d3, fbounds d4) requires(R == 4) {
    make(std::array<fbounds, R>{d1, d2, d3, d4});
  }
  // Drops this reference.
  void deallocate() { p_.reset(); }

  template <class... I>
  T& operator()(I... idx) const {
    return (*p_)(idx...);
  }
  T* data() const { return p_ ? p_->data() : nullptr; }
  std::size_t size() const { return p_ ? p_->size() : 0; }
  long extent(int dim) const { return p_ ? p_->extent(dim) : 0; }
  long lbound(int dim) const { return p_ ? p_->lbound(dim) : 1; }
  long ubound(int dim) const { return p_ ? p_->ubound(dim) : 0; }
  T* begin() const { return data(); }
  T* end() const { return data() + size(); }
  void fill(const T& v) const {
    if (p_) p_->fill(v);
  }

  fview<T, R> view() const { return p_ ? p_->view() : fview<T, R>(); }
  operator fview<T, R>() const { return view(); }         // NOLINT: used as a view
  operator fview<const T, R>() const { return view(); }   // NOLINT
  auto column(long j) const { return view().column(j); }  // a(:, ..., j)
  fview<T, R> columns(long first, long last) const { return view().columns(first, last); }

  // Both refer to the same storage.
  bool shares(const shared_array& o) const { return p_ != nullptr && p_ == o.p_; }

 private:
  void make(const std::array<fbounds, R>& dims) { p_ = std::make_shared<farray<T, R>>(dims); }
  std::shared_ptr<farray<T, R>> p_;
};

}  // namespace sorvane
