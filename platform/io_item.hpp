// I/O list items: the values an edit-format, list-directed or namelist transfer moves.
//
// A transfer takes a flat list of items; each item is one scalar or one contiguous array of
// one type, so arrays are written and read element by element in storage order (first index
// fastest), as an I/O list of whole arrays does. Complex values count as two reals for the edit
// descriptors. The items only point at the caller's values; they live for one statement.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::io {

enum class io_kind : unsigned char {
  int32,      // std::int32_t
  int64,      // std::int64_t
  real32,     // float
  real64,     // double
  complex32,  // std::complex<float>
  complex64,  // std::complex<double>
  logical,    // bool
  text,       // std::string (output and input)
  text_view,  // std::string_view (output only)
};

struct out_item {
  io_kind kind;
  std::size_t count;               // elements
  const void* data;                // first element
  std::string_view inline_text{};  // a single text held in the item itself (data == nullptr)
};

struct in_item {
  io_kind kind;
  std::size_t count;
  void* data;
};

// Bytes of one element of the kind.
constexpr std::size_t element_size(io_kind k) {
  switch (k) {
    case io_kind::int32:
      return sizeof(std::int32_t);
    case io_kind::int64:
      return sizeof(std::int64_t);
    case io_kind::real32:
      return sizeof(float);
    case io_kind::real64:
      return sizeof(double);
    case io_kind::complex32:
      return sizeof(std::complex<float>);
    case io_kind::complex64:
      return sizeof(std::complex<double>);
    case io_kind::logical:
      return sizeof(bool);
    case io_kind::text:
      return sizeof(std::string);
    case io_kind::text_view:
      return sizeof(std::string_view);
  }
  return 0;
}

template <class T>
constexpr io_kind kind_of() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>)
    return io_kind::logical;
  else if constexpr (std::is_integral_v<U> && sizeof(U) == 4)
    return io_kind::int32;
  else if constexpr (std::is_integral_v<U> && sizeof(U) == 8)
    return io_kind::int64;
  else if constexpr (std::is_same_v<U, float>)
    return io_kind::real32;
  else if constexpr (std::is_same_v<U, double>)
    return io_kind::real64;
  else if constexpr (std::is_same_v<U, std::complex<float>>)
    return io_kind::complex32;
  else if constexpr (std::is_same_v<U, std::complex<double>>)
    return io_kind::complex64;
  else if constexpr (std::is_same_v<U, std::string>)
    return io_kind::text;
  else if constexpr (std::is_same_v<U, std::string_view>)
    return io_kind::text_view;
  else
    static_assert(sizeof(U) == 0, "type cannot be an I/O list item");
}

template <class T>
concept io_scalar = requires {
  kind_of<T>();
}
&&!std::is_pointer_v<T>;

// Output items.
template <io_scalar T>
out_item out(const T& v) {
  return {kind_of<T>(), 1, &v};
}
inline out_item out(const char* s) { return {io_kind::text_view, 1, nullptr, s}; }
template <io_scalar T>
out_item out(std::span<const T> v) {
  return {kind_of<T>(), v.size(), v.data()};
}
template <io_scalar T>
out_item out(std::span<T> v) {
  return {kind_of<T>(), v.size(), v.data()};
}
template <io_scalar T>
out_item out(const std::vector<T>& v) {
  static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no contiguous storage");
  return {kind_of<T>(), v.size(), v.data()};
}
template <io_scalar T, int R>
out_item out(const farray<T, R>& a) {
  return {kind_of<T>(), a.size(), a.data()};
}
template <io_scalar T, int R>
out_item out(const fview<T, R>& a) {
  return {kind_of<T>(), a.size(), a.data()};
}
inline out_item out(const out_item& it) { return it; }

// Input items.
template <io_scalar T>
in_item in(T& v) {
  static_assert(!std::is_same_v<T, std::string_view>, "a string_view cannot be read into");
  return {kind_of<T>(), 1, &v};
}
template <io_scalar T>
in_item in(std::span<T> v) {
  return {kind_of<T>(), v.size(), v.data()};
}
template <io_scalar T>
in_item in(std::vector<T>& v) {
  static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no contiguous storage");
  return {kind_of<T>(), v.size(), v.data()};
}
template <io_scalar T, int R>
in_item in(farray<T, R>& a) {
  return {kind_of<T>(), a.size(), a.data()};
}
template <io_scalar T, int R>
in_item in(fview<T, R> a) {
  return {kind_of<T>(), a.size(), a.data()};
}
inline in_item in(const in_item& it) { return it; }

}  // namespace sorvane::io
