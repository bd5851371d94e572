// Several callables as one visitor, each call going to the best-matching one:
//
//   visit_locator(l, base::Overload{[](const CellRange& r) { ... },
//                                   [](const Locator&) { ... }});
//
// Holds copies of the callables (lambdas capture by reference as usual).
#pragma once

namespace morva::base {

template <typename... F>
struct Overload : F... {
  using F::operator()...;
};

template <typename... F>
Overload(F...) -> Overload<F...>;

}  // namespace morva::base
