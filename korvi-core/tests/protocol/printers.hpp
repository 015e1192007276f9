// Readable test failures for the protocol types.
#pragma once

#include <ostream>

#include "korvi/protocol/reader_line.hpp"

namespace korvi {

inline void PrintTo(const Sample& s, std::ostream* os) {
    *os << "Sample{tag=\"" << s.tag << "\", time=" << s.time << ", value=" << s.value
        << ", channel=" << s.channel << "}";
}

inline void PrintTo(const ReaderLine& line, std::ostream* os) {
    if (const auto* s = line.get_if<StatusLine>())
        *os << "Status{\"" << s->text << "\"}";
    else if (const auto* e = line.get_if<ErrorLine>())
        *os << "Error{\"" << e->text << "\"}";
    else if (const auto* i = line.get_if<InfoLine>())
        *os << "Info{" << i->value.dump() << "}";
    else
        PrintTo(*line.get_if<Sample>(), os);
}

}  // namespace korvi
