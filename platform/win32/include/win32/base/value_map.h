// A translation from one set of values to another written as a table of rows.
#pragma once

#include <cstddef>

namespace plat {

template <class From, class To>
struct ValueRow {
  From from;
  To to;
};

// The value the first row for `from` gives, or `otherwise` when no row is for it.
template <class From, class To, std::size_t N>
constexpr To MapValue(const ValueRow<From, To> (&rows)[N], From from, To otherwise) {
  for (const auto& row : rows) {
    if (row.from == from) return row.to;
  }
  return otherwise;
}

}  // namespace plat
