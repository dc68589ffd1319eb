#pragma once

namespace stashel::support {

// One visitor out of several lambdas, for std::visit over a variant.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// clang 16, which builds the fuzz targets, does not deduce aggregate
// template arguments on its own.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

} // namespace stashel::support
