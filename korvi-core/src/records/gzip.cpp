#include "korvi/records/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace korvi {
namespace {

// The buffer through which the compressed bytes are fed to the decoder.
constexpr std::size_t kReadBuffer = 32768;

Error not_gzip(std::string_view what) {
    return error(fmt::format("it isn't a gzipped CSV ({})", what));
}

std::string size_text(std::size_t bytes) {
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
        return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

Result<std::string> read_gzip_csv(std::string_view bytes, std::size_t max_bytes) {
    z_stream zs{};
    // 16 + window bits: a gzip wrapper only, its CRC-32 and length checked at the end.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return not_gzip("the decoder could not start");
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};

    std::string out;
    std::size_t fed = 0;
    char chunk[65536];
    for (;;) {
        if (zs.avail_in == 0 && fed < bytes.size()) {
            std::size_t n = std::min(kReadBuffer, bytes.size() - fed);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        int rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t produced = sizeof chunk - zs.avail_out;
        if (produced > max_bytes - std::min(max_bytes, out.size()))
            return error(fmt::format("its content is larger than {}, the most this app reads",
                                     size_text(max_bytes)));
        out.append(chunk, produced);
        // Only the first member counts; whatever follows it is not read.
        if (rc == Z_STREAM_END) return out;
        if (rc == Z_NEED_DICT) return not_gzip("a preset dictionary is needed");
        if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR)
            return not_gzip(zs.msg ? zs.msg : "damaged data");
        // No progress without more input, and there is none: the stream was cut short.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == bytes.size())
            return not_gzip("unexpected end of file");
    }
}

Result<std::string> gzip_compress(std::string_view bytes) {
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return error("the compressor could not start");
    struct End {
        z_stream* zs;
        ~End() { deflateEnd(zs); }
    } end{&zs};
    // Time 0, system 255 ("unknown"), no name, comment or extra field: the same bytes on every
    // machine for the same content.
    gz_header header{};
    header.os = 255;
    if (deflateSetHeader(&zs, &header) != Z_OK) return error("the compressor could not start");

    std::string out;
    out.resize(
        deflateBound(&zs, static_cast<uLong>(std::min<std::size_t>(bytes.size(), 1u << 30))));
    std::size_t fed = 0, written = 0;
    int rc = Z_OK;
    do {
        if (zs.avail_in == 0 && fed < bytes.size()) {
            std::size_t n = std::min<std::size_t>(bytes.size() - fed, 1u << 30);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        if (out.size() - written < 65536) out.resize(out.size() * 2 + 65536);
        std::size_t room = std::min<std::size_t>(out.size() - written, 1u << 30);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        zs.avail_out = static_cast<uInt>(room);
        bool last = fed == bytes.size();
        rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) return error("the compressor failed");
        written += room - zs.avail_out;
    } while (rc != Z_STREAM_END);
    out.resize(written);
    return out;
}

}  // namespace korvi
