// Column-major arrays with per-dimension lower bounds (first index fastest, default lower bound 1).
//
//   farray<double, 2> a(3, 4);             // a(1..3, 1..4), zero-filled, owns its storage
//   farray<double, 1> b({0, 10});          // b(0..10)
//   fview<double, 1> col = a.column(2);    // a(:, 2), no copy
//   fview<double, 2> last = a.columns(3, 4);
//   dgemm_(..., a.data(), ...);            // contiguous storage for BLAS, FFTW and MPI
//
// `fview` is a non-owning array over contiguous storage (a slice of an farray, or any buffer).
// Builds with SORVANE_BOUNDS_CHECK (Debug) check every index.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace sorvane {

// One dimension: lower and upper bound, both inclusive.
struct fbounds {
  // The defaults describe an empty dimension, since hi is below lo.
  long lo = 1;
  long hi = 0;
  fbounds() = default;
  // Implicit, so a plain number and a {lo, hi} pair can be mixed in one argument list, as in (3,
  // {0, 5}). A zero or negative extent gives an empty dimension.
  fbounds(long extent) : lo(1), hi(extent) {}  // NOLINT: an extent alone means 1..extent
  fbounds(long l, long h) : lo(l), hi(h) {}
  // Both bounds count, so {0, 10} has 11 elements. Reversed bounds such as {5, 2} give 0, never a
  // negative extent.
  long extent() const { return hi >= lo ? hi - lo + 1 : 0; }
};

namespace detail {

// Takes the dimension counted from 0 and prints it counted from 1, to match lbound() and ubound().
// It ends the process instead of throwing.
[[noreturn]] inline void farray_bounds_fail(int dim, long index, long lo, long hi) {
  std::fprintf(stderr, "farray: index %ld of dimension %d outside %ld:%ld\n", index, dim + 1, lo,
               hi);
  std::abort();
}

// Turns a tuple of indices into one element offset. The constructor derives all four fields
// together from the bounds, so changing one alone would break index().
template <int R>
struct fshape {
  std::array<long, R> lo{};
  std::array<long, R> ext{};
  std::array<long, R> stride{};  // elements between successive indices of each dimension
  long offset = 0;               // sum over d of lo[d] * stride[d]

  fshape() = default;
  explicit fshape(const std::array<fbounds, R>& dims) {
    // s is the product of the extents so far, which is the stride of the next dimension. Bounds
    // 1:3 and 1:4 give strides 1 and 3 and offset 1*1 + 1*3 = 4. An empty dimension makes all
    // later strides 0.
    long s = 1;
    offset = 0;
    for (int d = 0; d < R; ++d) {
      lo[d] = dims[d].lo;
      ext[d] = dims[d].extent();
      stride[d] = s;
      offset += lo[d] * s;
      // An element count beyond what a long holds is an allocation that cannot be made.
      if (__builtin_mul_overflow(s, ext[d], &s)) throw std::bad_array_new_length();
    }
  }
  std::size_t size() const {
    // Cannot overflow for a constructed shape, because the constructor has already checked the
    // same products in the same order. A default shape has zero extents and so size 0.
    long n = 1;
    for (int d = 0; d < R; ++d) n *= ext[d];
    return static_cast<std::size_t>(n);
  }
  template <class... I>
  long index(I... idx) const {
    static_assert(sizeof...(I) == R, "wrong number of indices");
    const long ii[] = {static_cast<long>(idx)...};
    // Subtracting the offset once here saves subtracting each lower bound in the loop. With bounds
    // 1:3 and 1:4, index (2, 3) gives -4 + 2*1 + 3*3 = 7, and (1, 1) gives 0.
    long k = -offset;
    for (int d = 0; d < R; ++d) {
#ifdef SORVANE_BOUNDS_CHECK
      if (ii[d] < lo[d] || ii[d] >= lo[d] + ext[d])
        farray_bounds_fail(d, ii[d], lo[d], lo[d] + ext[d] - 1);
#endif
      k += ii[d] * stride[d];
    }
    return k;
  }
  // Shape of the trailing-index range [first, last] (all leading dimensions whole).
  fshape sub_last(long first, long last) const {
#ifdef SORVANE_BOUNDS_CHECK
    // last == first - 1 is accepted as an empty range, so on bounds 1:4 both (1, 0) and (5, 4)
    // pass.
    if (first < lo[R - 1] || last >= lo[R - 1] + ext[R - 1] || last < first - 1)
      farray_bounds_fail(R - 1, first < lo[R - 1] ? first : last, lo[R - 1],
                         lo[R - 1] + ext[R - 1] - 1);
#endif
    std::array<fbounds, R> d;
    // Rebuilds inclusive bounds from lower bound and extent. An empty dimension becomes lo:lo-1
    // and stays empty.
    for (int i = 0; i < R; ++i) d[i] = fbounds(lo[i], lo[i] + ext[i] - 1);
    // The range keeps its original numbering: columns 3 to 4 are still indexed 3 and 4, not 1 and
    // 2. The caller must move the data pointer to match, as fview::columns() does.
    d[R - 1] = fbounds(first, last);
    return fshape(d);
  }
  // Shape with the last dimension dropped.
  fshape<(R > 1 ? R - 1 : 1)> drop_last() const {
    // At rank 1, Q stays 1 so that no rank 0 shape is formed; fview::column() rejects that rank at
    // compile time.
    constexpr int Q = R > 1 ? R - 1 : 1;
    std::array<fbounds, Q> d;
    for (int i = 0; i < Q; ++i) d[i] = fbounds(lo[i], lo[i] + ext[i] - 1);
    return fshape<Q>(d);
  }
};

// Indexing and bound queries shared by the owning and the non-owning array.
template <class Derived, class T, int R>
struct farray_access {
  static_assert(R >= 1 && R <= 7, "rank 1 to 7");
  template <class... I>
  T& operator()(I... idx) {
    // The derived class supplies data() and shape(); the cast reaches them without virtual calls.
    auto& self = static_cast<Derived&>(*this);
    return self.data()[self.shape().index(idx...)];
  }
  template <class... I>
  const T& operator()(I... idx) const {
    auto& self = static_cast<const Derived&>(*this);
    return self.data()[self.shape().index(idx...)];
  }
  // Dimensions are numbered from 1, as in lbound(a, 1).
  long lbound(int dim) const { return static_cast<const Derived&>(*this).shape().lo[dim - 1]; }
  // For an empty dimension this is one less than the lower bound, so a loop from lbound to ubound
  // does not run.
  long ubound(int dim) const {
    auto& s = static_cast<const Derived&>(*this).shape();
    return s.lo[dim - 1] + s.ext[dim - 1] - 1;
  }
  long extent(int dim) const { return static_cast<const Derived&>(*this).shape().ext[dim - 1]; }
  std::size_t size() const { return static_cast<const Derived&>(*this).shape().size(); }
  bool empty() const { return size() == 0; }
  // Iteration covers the storage as one run, first index fastest, which relies on the elements
  // being contiguous.
  T* begin() { return static_cast<Derived&>(*this).data(); }
  T* end() { return begin() + size(); }
  const T* begin() const { return static_cast<const Derived&>(*this).data(); }
  const T* end() const { return begin() + size(); }
  void fill(const T& v) { std::fill(begin(), end(), v); }
};

}  // namespace detail

template <class T, int R>
class fview;

// Owns its elements, while the views it hands out only point into them. Such views dangle once the
// array is reallocated, deallocated, copy-assigned to or destroyed.
template <class T, int R>
class farray : public detail::farray_access<farray<T, R>, T, R> {
 public:
  farray() = default;
  // farray<double,2> a(3, 4) or a({0, 2}, {1, 4}): each argument an extent or a {lo, hi} pair.
  explicit farray(fbounds d1) requires(R == 1) { allocate(std::array<fbounds, R>{d1}); }
  // The requires clauses tie the number of arguments to the rank, and each form ends in the
  // allocate() that takes an array of bounds.
  explicit farray(fbounds d1, fbounds d2) requires(R == 2) {
    allocate(std::array<fbounds, R>{d1, d2});
  }
  explicit farray(fbounds d1, fbounds d2, fbounds d3) requires(R == 3) {
    allocate(std::array<fbounds, R>{d1, d2, d3});
  }
  explicit farray(fbounds d1, fbounds d2, fbounds d3, fbounds d4) requires(R == 4) {
    allocate(std::array<fbounds, R>{d1, d2, d3, d4});
  }
  explicit farray(fbounds d1, fbounds d2, fbounds d3, fbounds d4, fbounds d5) requires(R == 5) {
    allocate(std::array<fbounds, R>{d1, d2, d3, d4, d5});
  }
  explicit farray(fbounds d1, fbounds d2, fbounds d3, fbounds d4, fbounds d5,
                  fbounds d6) requires(R == 6) {
    allocate(std::array<fbounds, R>{d1, d2, d3, d4, d5, d6});
  }
  explicit farray(fbounds d1, fbounds d2, fbounds d3, fbounds d4, fbounds d5, fbounds d6,
                  fbounds d7) requires(R == 7) {
    allocate(std::array<fbounds, R>{d1, d2, d3, d4, d5, d6, d7});
  }
  explicit farray(const std::array<fbounds, R>& dims) { allocate(dims); }

  farray(const farray& o) : shape_(o.shape_), store_(copy_of(o.data(), o.size())) {}
  farray(farray&&) noexcept = default;
  farray& operator=(const farray& o) {
    if (this != &o) {
      // The copy is made before anything changes, so a failed allocation leaves the target as it
      // was. The target takes over the source's shape, lower bounds included.
      store_ = copy_of(o.data(), o.size());
      shape_ = o.shape_;
    }
    return *this;
  }
  farray& operator=(farray&&) noexcept = default;
  // Assigning a scalar sets the existing elements and keeps the shape; on an unallocated array it
  // does nothing.
  farray& operator=(const T& v) {
    this->fill(v);
    return *this;
  }

  void allocate(fbounds d1) requires(R == 1) { allocate(std::array<fbounds, R>{d1}); }
  void allocate(fbounds d1, fbounds d2) requires(R == 2) {
    allocate(std::array<fbounds, R>{d1, d2});
  }
  void allocate(fbounds d1, fbounds d2, fbounds d3) requires(R == 3) {
    allocate(std::array<fbounds, R>{d1, d2, d3});
  }
  void allocate(fbounds d1, fbounds d2, fbounds d3, fbounds d4) requires(R == 4) {
    allocate(std::array<fbounds, R>{d1, d2, d3, d4});
  }
  void allocate(fbounds d1, fbounds d2, fbounds d3, fbounds d4, fbounds d5) requires(R == 5) {
    allocate(std::array<fbounds, R>{d1, d2, d3, d4, d5});
  }
  void allocate(fbounds d1, fbounds d2, fbounds d3, fbounds d4, fbounds d5,
                fbounds d6) requires(R == 6) {
    allocate(std::array<fbounds, R>{d1, d2, d3, d4, d5, d6});
  }
  void allocate(fbounds d1, fbounds d2, fbounds d3, fbounds d4, fbounds d5, fbounds d6,
                fbounds d7) requires(R == 7) {
    allocate(std::array<fbounds, R>{d1, d2, d3, d4, d5, d6, d7});
  }
  void allocate(const std::array<fbounds, R>& dims) {
    shape_ = detail::fshape<R>(dims);
    // The trailing () value-initializes the elements, which zero-fills numbers. Earlier contents
    // are dropped, not carried over, even when the shape is unchanged.
    store_.reset(shape_.size() ? new T[shape_.size()]() : nullptr);
  }
  void deallocate() {
    store_.reset();
    // Resetting the shape too makes size() return 0, in step with the null data pointer.
    shape_ = detail::fshape<R>();
  }
  // Looks at the storage, not the shape, so an array allocated with a zero extent reports false.
  bool allocated() const { return store_ != nullptr; }

  T* data() { return store_.get(); }
  const T* data() const { return store_.get(); }
  const detail::fshape<R>& shape() const { return shape_; }

  fview<T, R> view() { return fview<T, R>(data(), shape_); }
  fview<const T, R> view() const { return fview<const T, R>(data(), shape_); }
  // a(:, ..., first:last): contiguous in storage.
  fview<T, R> columns(long first, long last) { return view().columns(first, last); }
  fview<const T, R> columns(long first, long last) const { return view().columns(first, last); }
  // a(:, ..., j) as an array of rank R-1.
  auto column(long j) { return view().column(j); }
  auto column(long j) const { return view().column(j); }

 private:
  static std::unique_ptr<T[]> copy_of(const T* p, std::size_t n) {
    if (!n) return nullptr;
    // No () here, because the copy overwrites every element. The unique_ptr frees the block if
    // copying an element throws.
    std::unique_ptr<T[]> s(new T[n]);
    std::copy(p, p + n, s.get());
    return s;
  }
  // Indexing and size() go by shape_ alone and don't look at store_, so code that changes one must
  // keep the other in step.
  detail::fshape<R> shape_;
  std::unique_ptr<T[]> store_;
};

template <class T, int R>
class fview : public detail::farray_access<fview<T, R>, T, R> {
 public:
  fview() = default;
  // p must point at the element whose indices are all at their lower bounds, and the buffer must
  // hold s.size() elements and outlive the view.
  fview(T* p, const detail::fshape<R>& s) : p_(p), shape_(s) {}
  // A view of raw contiguous storage: fview<double,2> v(buf, 3, {0, 5}).
  fview(T* p, fbounds d1) requires(R == 1) : p_(p), shape_(std::array<fbounds, R>{d1}) {}
  fview(T* p, fbounds d1, fbounds d2) requires(R == 2)
      : p_(p), shape_(std::array<fbounds, R>{d1, d2}) {}
  fview(T* p, fbounds d1, fbounds d2, fbounds d3) requires(R == 3)
      : p_(p), shape_(std::array<fbounds, R>{d1, d2, d3}) {}
  fview(T* p, fbounds d1, fbounds d2, fbounds d3, fbounds d4) requires(R == 4)
      : p_(p), shape_(std::array<fbounds, R>{d1, d2, d3, d4}) {}
  fview(T* p, fbounds d1, fbounds d2, fbounds d3, fbounds d4, fbounds d5) requires(R == 5)
      : p_(p), shape_(std::array<fbounds, R>{d1, d2, d3, d4, d5}) {}
  fview(T* p, fbounds d1, fbounds d2, fbounds d3, fbounds d4, fbounds d5,
        fbounds d6) requires(R == 6)
      : p_(p), shape_(std::array<fbounds, R>{d1, d2, d3, d4, d5, d6}) {}
  fview(T* p, fbounds d1, fbounds d2, fbounds d3, fbounds d4, fbounds d5, fbounds d6,
        fbounds d7) requires(R == 7)
      : p_(p), shape_(std::array<fbounds, R>{d1, d2, d3, d4, d5, d6, d7}) {}
  // A non-const view converts to a const one.
  operator fview<const T, R>() const requires(!std::is_const_v<T>) {
    return fview<const T, R>(p_, shape_);
  }

  // A const view still gives out a T*, though its operator() const returns const T&. Only
  // fview<const T, R> makes the elements read-only through both.
  T* data() const { return p_; }
  const detail::fshape<R>& shape() const { return shape_; }
  using detail::farray_access<fview<T, R>, T, R>::operator();

  fview columns(long first, long last) const {
    auto s = shape_.sub_last(first, last);
    // Moves the pointer to the first selected column. In a 3 by 4 array, columns(3, 4) starts at
    // p_ + (3 - 1) * 3 = p_ + 6, which is element (1, 3), and the new shape maps (1, 3) to offset
    // 0.
    return fview(p_ + (first - shape_.lo[R - 1]) * shape_.stride[R - 1], s);
  }
  auto column(long j) const {
    static_assert(R > 1, "column() of a rank-1 array");
#ifdef SORVANE_BOUNDS_CHECK
    (void)shape_.sub_last(j, j);
#endif
    // Fixing the last index leaves a contiguous block, so a pointer shift and a shape without that
    // dimension are enough. In a 3 by 4 array, column(2) starts at p_ + 3 and is indexed 1 to 3.
    return fview<T, R - 1>(p_ + (j - shape_.lo[R - 1]) * shape_.stride[R - 1], shape_.drop_last());
  }

 private:
  // A default view is null with zero extents, so it is empty and iterating over it does nothing.
  T* p_ = nullptr;
  detail::fshape<R> shape_;
};

}  // namespace sorvane
