// The programs as the loader sees them, read with readelf: position-independent
// with full RELRO, the image codecs and zlib from the system's shared
// libraries, and no static copy of a library that the process also loads
// shared. A change to the link line that undoes any of it fails here.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What readelf prints of one program.
struct Elf {
    std::string type;                   // the ELF header's Type
    std::vector<std::string> segments;  // program header types
    std::vector<std::string> needed;    // DT_NEEDED, in order
    std::vector<std::string> flags;     // of DT_FLAGS and DT_FLAGS_1
    std::vector<std::string> functions; // functions the program defines itself
    bool has_symbol_table = false;      // .symtab, not only .dynsym
};

struct PipeCloser {
    void operator()(std::FILE* pipe) const { pclose(pipe); }
};

std::string run(const std::string& command) {
    std::unique_ptr<std::FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (!pipe)
        return {};
    std::string out;
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

Elf read_elf(const std::string& path) {
    std::string readelf = std::string("LC_ALL=C ") + STASHEL_READELF + " -W ";
    std::string quoted = "'" + path + "'";
    Elf elf;
    std::istringstream header(run(readelf + "-h " + quoted));
    for (std::string line; std::getline(header, line);)
        if (auto w = words(line); w.size() >= 2 && w[0] == "Type:")
            elf.type = w[1];
    std::istringstream segments(run(readelf + "-l " + quoted));
    bool in_headers = false;
    for (std::string line; std::getline(segments, line);) {
        auto w = words(line);
        if (!w.empty() && w[0] == "Type")
            in_headers = true;
        else if (w.empty())
            in_headers = false;
        else if (in_headers && w[0].starts_with("["))
            continue;  // the interpreter's name under INTERP
        else if (in_headers)
            elf.segments.push_back(w[0]);
    }
    // " 0x...01 (NEEDED)  Shared library: [libc.so.6]", " 0x...fb (FLAGS_1)  Flags: NOW PIE"
    std::istringstream dynamic(run(readelf + "-d " + quoted));
    static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[(.*)\])");
    static const std::regex flags(R"(\((FLAGS|FLAGS_1)\)\s+(?:Flags: )?(.*))");
    for (std::string line; std::getline(dynamic, line);) {
        std::smatch m;
        if (std::regex_search(line, m, needed))
            elf.needed.push_back(m[1]);
        else if (std::regex_search(line, m, flags))
            for (auto& flag : words(m[2]))
                elf.flags.push_back(flag);
    }
    // "   42: 0000000000012340   120 FUNC    GLOBAL DEFAULT   14 png_read_info". Data a
    // program uses from a shared library is defined in it too, by copy
    // relocation (xcb_randr_id): only functions tell a static copy.
    std::istringstream symbols(run(readelf + "-s " + quoted));
    for (std::string line; std::getline(symbols, line);) {
        if (line.starts_with("Symbol table '.symtab'"))
            elf.has_symbol_table = true;
        auto w = words(line);
        if (w.size() >= 8 && w[0].ends_with(":") && w[3] == "FUNC" && w[6] != "UND")
            elf.functions.push_back(w[7].substr(0, w[7].find('@')));
    }
    return elf;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::ranges::find(list, item) != list.end();
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names)
        out += (out.empty() ? "" : " ") + name;
    return out;
}

// The C functions of libpng, libjpeg with its TurboJPEG interface, libwebp,
// giflib and zlib: any of them defined in a program is a static copy.
const std::string codecs_and_zlib = "png_|jpeg_|tj[0-9A-Z]|WebP|[DE]Gif|inflate|deflate|zlibVersion";

struct Program {
    std::string name;
    std::string path;
    std::vector<std::string> shared;  // sonames that must be among its DT_NEEDED
    std::string no_copy_of;           // a function whose name matches it must not be defined
    friend void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }
};

class ProgramLinkingTest : public testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        elf_ = read_elf(GetParam().path);
        ASSERT_FALSE(elf_.type.empty()) << "readelf read no ELF header from " << GetParam().path;
    }
    Elf elf_;
};

TEST_P(ProgramLinkingTest, IsPositionIndependent) {
    if (!STASHEL_LINKED_PIE)
        GTEST_SKIP() << "configured with STASHEL_PIE=OFF";
    EXPECT_EQ(elf_.type, "DYN");
    EXPECT_TRUE(has(elf_.flags, "PIE")) << "flags: " << joined(elf_.flags);
    EXPECT_TRUE(has(elf_.segments, "INTERP")) << "segments: " << joined(elf_.segments);
}

TEST_P(ProgramLinkingTest, HasFullRelro) {
    EXPECT_TRUE(has(elf_.segments, "GNU_RELRO")) << "segments: " << joined(elf_.segments);
    EXPECT_TRUE(has(elf_.flags, "BIND_NOW")) << "flags: " << joined(elf_.flags);
}

TEST_P(ProgramLinkingTest, LoadsItsLibrariesShared) {
    for (const auto& soname : GetParam().shared) {
        bool found = false;
        for (const auto& name : elf_.needed)
            found = found || name.starts_with(soname + ".so");
        EXPECT_TRUE(found) << soname << " is not among the shared libraries: " << joined(elf_.needed);
    }
}

TEST_P(ProgramLinkingTest, HoldsNoStaticCopyOfASharedLibrary) {
    ASSERT_TRUE(elf_.has_symbol_table) << "the program has no symbol table to look for copies in";
    std::regex copy("^(" + GetParam().no_copy_of + ")");
    std::vector<std::string> copies;
    for (const auto& name : elf_.functions)
        if (std::regex_search(name, copy))
            copies.push_back(name);
    EXPECT_TRUE(copies.empty()) << copies.size() << " functions copied in, e.g. " << copies.front();
}

// The daemon decodes images itself. The picker decodes none, but cairo loads
// XCB, libpng and zlib, and GLib loads PCRE2: the picker must use those
// copies, not define (and export) its own.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramLinkingTest,
    testing::Values(
        Program{"stashel", STASHEL_PROGRAM, {"libpng16", "libturbojpeg", "libwebp", "libgif"}, codecs_and_zlib},
        Program{"picker", STASHEL_PICKER_PROGRAM, {"libxcb", "libcairo"}, codecs_and_zlib + "|xcb_|pcre2_"}),
    [](const auto& info) { return info.param.name; });

} // namespace
