// A visitor for std::visit made of several lambdas.
#pragma once

namespace korvi {

template <class... Fs>
struct overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

}  // namespace korvi
