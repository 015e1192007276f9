// Build step: turns the page's output folder into a C++ table of Brotli streams.
//
//   korvi_embed_assets OUT.cpp INPUT_DIR
//
// Every file below INPUT_DIR becomes one entry, keyed by its absolute URL path and sorted so
// the program finds it with one binary search. Each stream is decoded again here, so a table
// that builds is a table whose every entry decodes. The page shell's inline scripts, if it
// has any, are recorded as 'sha256-…' sources for the security policy.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string path;
    std::string compressed;
    std::size_t size = 0;
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "korvi_embed_assets: %s\n", why.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& data, const std::string& path) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        fail("cannot compress " + path);
    out.resize(size);

    std::string back(data.size(), '\0');
    std::size_t decoded = back.size();
    if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()),
                                &decoded, reinterpret_cast<std::uint8_t*>(back.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != data.size() || back != data)
        fail("the stream of " + path + " does not decode to the file");
    return out;
}

std::string sha256_source(const std::string& script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr))
        fail("cannot hash an inline script");
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                  static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The texts of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        std::size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos) break;
        std::string tag = folded.substr(at, tag_end - at);
        std::size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool external =
            tag.find(" src=") != std::string::npos || tag.find(" src ") != std::string::npos;
        if (!external) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close;
    }
    return scripts;
}

// Letters and digits as they are, every other byte as a three-digit octal escape, so no
// escape can swallow the character after it.
void append_literal(std::string& out, const std::string& bytes) {
    static const char* digits = "01234567";
    std::size_t column = 0;
    out += '"';
    for (unsigned char c : bytes) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
            ++column;
        } else {
            out += '\\';
            out += digits[(c >> 6) & 7];
            out += digits[(c >> 3) & 7];
            out += digits[c & 7];
            column += 4;
        }
        if (column >= 100) {
            out += "\"\n\"";
            column = 0;
        }
    }
    out += '"';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: korvi_embed_assets OUT.cpp INPUT_DIR");
    fs::path out_path = argv[1];
    fs::path root = argv[2];
    if (!fs::is_directory(root)) fail(root.string() + " is not a folder");

    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string path = "/" + fs::relative(entry.path(), root).generic_string();
        std::string data = read_file(entry.path());
        files.push_back({path, compress(data, path), data.size()});
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });
    if (files.empty()) fail(root.string() + " holds no files");

    std::vector<std::string> digests;
    if (fs::exists(root / "index.html"))
        for (const auto& script : inline_scripts(read_file(root / "index.html")))
            digests.push_back(sha256_source(script));

    std::string out;
    out += "// Generated by korvi_embed_assets from the page's build; do not edit.\n";
    out += "#include \"korvi/shell/assets.hpp\"\n\nnamespace korvi {\nnamespace {\n\n";
    std::string blob;
    for (const auto& file : files) blob += file.compressed;
    out += "constexpr char kBlob[] =\n";
    append_literal(out, blob);
    out += ";\n\nconstexpr AssetEntry kEntries[] = {\n";
    std::size_t offset = 0;
    for (const auto& file : files) {
        out += "    {";
        append_literal(out, file.path);
        out += ", std::string_view(kBlob + " + std::to_string(offset) + ", " +
               std::to_string(file.compressed.size()) + "), " + std::to_string(file.size) + "},\n";
        offset += file.compressed.size();
    }
    out += "};\n\n";
    out += "constexpr std::string_view kDigests[] = {\n";
    // Quotes and the Base64 alphabet only: written as they are.
    for (const auto& digest : digests) out += "    \"" + digest + "\",\n";
    // An empty array is not C++; a table without digests keeps one unused slot.
    if (digests.empty()) out += "    \"\",\n";
    out += "};\n\n}  // namespace\n\n";
    out += "AssetBundle embedded_assets() {\n";
    out += "    return {kEntries, std::span<const std::string_view>(kDigests, " +
           std::to_string(digests.size()) + ")};\n}\n\n}  // namespace korvi\n";

    // Written only when it changed, so a page build that changed nothing compiles nothing.
    if (fs::exists(out_path) && read_file(out_path) == out) return 0;
    std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file) fail("cannot write " + out_path.string());
    return 0;
}
