// Turns the built page folder into C++: every file compressed on its own into
// one Brotli stream (22-bit window) under its path, and the SHA-256 of each
// script as a content-security source. The program then carries the page in
// compressed form only and serves it from memory.
//
//   embed_assets PAGE_DIR OUTPUT.cpp HEADER NAMESPACE FUNCTION
//
// writes OUTPUT.cpp, which includes HEADER and defines
// `const desktop::AssetTable& NAMESPACE::FUNCTION()`.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The base-2 logarithm of the window size, so 22 lets the encoder refer back about 4 MiB.
constexpr int WINDOW_BITS = 22;

// One file of the page, held uncompressed in memory: the script hash and the reported original
// size both come from these bytes.
struct PageFile {
  std::string key;  // "/" + the path relative to the folder, "/" between names
  std::vector<std::uint8_t> bytes;
};

// The encoder state is an opaque C object that only the library can free; the deleter does it on
// every return path of brotli_encode.
struct EncoderDeleter {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};

// An empty file succeeds with no bytes; false means that it could not be opened or that reading
// broke off. Binary mode matters because text mode on Windows would change line ends, and the
// script hashes with them.
bool read_file(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// One complete stream; the streaming encoder always writes the window it was
// given into the stream header (the one-shot call may fall back to a stored
// stream with a smaller window for input that does not compress).
bool brotli_encode(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& out) {
  std::unique_ptr<BrotliEncoderState, EncoderDeleter> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!encoder) return false;
  // Parameters have to be set before the first compress call; the encoder refuses them once it has
  // started.
  if (!BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, WINDOW_BITS))
    return false;
  out.clear();
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  // The whole input is offered at once with the FINISH operation, and the call repeats until the
  // end of the stream has been produced and taken. Empty input goes through the loop as well and
  // gives a short but valid stream.
  while (!BrotliEncoderIsFinished(encoder.get())) {
    // With no output room and no output pointer the encoder keeps the result in its own buffer,
    // where the call below picks it up.
    std::size_t available_out = 0;
    if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in,
                                     &next_in, &available_out, nullptr, nullptr))
      return false;
    // A size of zero asks for everything that is ready. The returned pointer is good only until
    // the next call on the encoder, so the bytes are copied at once.
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliEncoderTakeOutput(encoder.get(), &size);
    out.insert(out.end(), chunk, chunk + size);
  }
  return true;
}

// "'sha256-" + standard base64 with padding + "'".
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  // The length macro counts the closing zero: 32 digest bytes make 44 characters with padding, so
  // the array has 45.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

// A C++ string literal holding exactly `text`.
std::string literal(std::string_view text) {
  // The length is written out, so a zero byte in the text does not cut the view short. The text
  // a"b becomes std::string_view{"a\042b", 3}: the count is of original bytes, not of escaped
  // characters.
  std::string out = "std::string_view{\"";
  // Unsigned, since a negative char would be widened with its sign and print far more than three
  // octal digits.
  for (unsigned char c : text) {
    // The question mark is escaped as well, so that no pair of them can begin a trigraph.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      // An octal escape ends after three digits, so a digit that follows in the text stays
      // separate; a hexadecimal escape would swallow it.
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  out += "\", " + std::to_string(text.size()) + "}";
  return out;
}

void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
    out << hex;
  }
  out << "\n";
}

bool ends_with(std::string_view text, std::string_view ending) {
  // The size test has to come first: for a shorter text the subtraction would wrap round and
  // substr would throw.
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: embed_assets PAGE_DIR OUTPUT.cpp HEADER NAMESPACE FUNCTION\n";
    return 2;
  }
  const fs::path page_dir = argv[1];
  const fs::path output = argv[2];
  const std::string header = argv[3];
  const std::string name_space = argv[4];
  const std::string function = argv[5];
  // A positive result means that the library was already initialised, so only a negative one is a
  // failure.
  if (sodium_init() < 0) {
    std::cerr << "embed_assets: libsodium cannot start\n";
    return 1;
  }

  std::vector<PageFile> files;
  std::error_code error;
  // The error_code forms report instead of throwing. A failure ends the loop just as the last
  // entry does, so the two are told apart after it.
  for (fs::recursive_directory_iterator it(page_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    PageFile file;
    // For PAGE_DIR/js/app.js the key is "/js/app.js"; generic_string gives forward slashes on
    // Windows too.
    file.key = "/" + it->path().lexically_relative(page_dir).generic_string();
    if (!read_file(it->path(), file.bytes)) {
      std::cerr << "embed_assets: cannot read " << it->path() << "\n";
      return 1;
    }
    files.push_back(std::move(file));
  }
  if (error) {
    std::cerr << "embed_assets: cannot list " << page_dir << ": " << error.message() << "\n";
    return 1;
  }
  // The provider looks keys up by binary search over byte order.
  std::sort(files.begin(), files.end(),
            [](const PageFile& a, const PageFile& b) { return a.key < b.key; });

  // The whole output is gathered in memory first, so a file that fails to compress leaves the
  // existing output untouched.
  std::ostringstream out;
  out << "// Generated by embed_assets from " << page_dir.generic_string()
      << "; edit the page, not this file.\n"
      << "#include \"" << header << "\"\n\n"
      << "#include <cstdint>\n#include <string_view>\n\n"
      << "namespace " << name_space << " {\n\nnamespace {\n\n"
      << "using kestrovane::desktop::AssetEntry;\n"
      << "using kestrovane::desktop::AssetTable;\n"
      << "using kestrovane::desktop::CspSource;\n"
      << "using kestrovane::desktop::StaticCspSource;\n";

  std::vector<std::string> script_sources;
  // The index names each array FILE_0, FILE_1 and so on, and the FILES table below uses the same
  // numbers, so the order of files must not change between the two loops.
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::uint8_t> stream;
    if (!brotli_encode(files[i].bytes, stream)) {
      std::cerr << "embed_assets: cannot compress " << files[i].key << "\n";
      return 1;
    }
    out << "\n// " << files[i].key << ": " << files[i].bytes.size() << " bytes, " << stream.size()
        << " stored\n"
        << "constexpr std::uint8_t FILE_" << i << "[] = {";
    write_bytes(out, stream);
    out << "};\n";
    // The hash is taken over the uncompressed bytes, because a browser checks the script after
    // decoding it.
    if (ends_with(files[i].key, ".js")) script_sources.push_back(sha256_source(files[i].bytes));
  }

  // C++ has no arrays of length zero, so an empty list leaves its array out and the table gets {}
  // in that place. The script sources are handled the same way.
  if (!files.empty()) {
    out << "\nconstexpr AssetEntry FILES[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
      out << "    {" << literal(files[i].key) << ", FILE_" << i << "},\n";
    out << "};\n";
  }
  if (!script_sources.empty()) {
    out << "\nconstexpr StaticCspSource GLOBAL_CSP_SOURCES[] = {\n";
    for (const auto& source : script_sources)
      out << "    {CspSource::Kind::SCRIPT, " << literal(source) << "},\n";
    out << "};\n";
  }
  out << "\nconstexpr AssetTable TABLE{\n"
      << "    " << (files.empty() ? "{}" : "FILES") << ",\n"
      << "    " << (script_sources.empty() ? "{}" : "GLOBAL_CSP_SOURCES") << ",\n"
      << "    {},\n"
      << "};\n\n}  // namespace\n\n"
      << "const kestrovane::desktop::AssetTable& " << function << "() { return TABLE; }\n\n"
      << "}  // namespace " << name_space << "\n";

  // concat adds to the name itself, so out.cpp gives out.cpp.tmp in the same folder, where a
  // rename need not cross file systems.
  const fs::path temporary = fs::path(output).concat(".tmp");
  {
    // The enclosing block closes the stream before the rename, since Windows would refuse to
    // rename a file that is still open.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    // Flushing brings out write errors that buffering would hide, and a failed open is caught here
    // too, because the stream is already in a failed state.
    if (!file.flush()) {
      std::cerr << "embed_assets: cannot write " << temporary << "\n";
      return 1;
    }
  }
  // The rename replaces an earlier output in one step, so a compiler does not meet a half-written
  // file under the final name.
  fs::rename(temporary, output, error);
  if (error) {
    std::cerr << "embed_assets: cannot write " << output << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}
