// Heap use of loading hostile and ordinary history files, counted by
// replacing the global allocation functions of this test program.

#include "clipboard/history.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>

#include <malloc.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

// Bytes the heap holds right now, measured with malloc_usable_size and not the requested size, so
// it can exceed the sum of requests. Each counted allocation adds the same measure that its
// release later subtracts, so the total returns exactly to its start once everything is freed.
std::atomic<std::size_t> live_bytes{0};
// Highest value live_bytes has reached since a test last stored into it. The test sets it to the
// current live total just before the load it measures.
std::atomic<std::size_t> peak_bytes{0};

// Turns a null block from malloc or aligned_alloc into std::bad_alloc, as the throwing operator
// new forms require. Otherwise it adds the block's usable size to the live total.
void* counted(void* p) {
    if (!p)
        throw std::bad_alloc();
    std::size_t now = live_bytes += ::malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    // Raises the peak without a lock. compare_exchange_weak reloads peak whenever another thread
    // stored first, and the loop ends once the stored peak is at least now, so concurrent
    // allocations can only raise the peak, never lower it.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

// Every delete form accepts null, and a null pointer must leave the counter untouched. The size
// subtracted is measured again from the block itself, so sized deletes never rely on their size
// argument.
void release(void* p) noexcept {
    if (!p)
        return;
    live_bytes -= ::malloc_usable_size(p);
    std::free(p);
}

// aligned_alloc needs a size that is a multiple of the alignment, so n is rounded up, and a zero
// request gets one alignment's worth. For example, n=5 and a=16 give (5+15)/16*16 = 16, and n=0
// and a=16 give 0+16 = 16.
void* aligned(std::size_t n, std::align_val_t alignment) {
    auto a = static_cast<std::size_t>(alignment);
    return std::aligned_alloc(a, (n + a - 1) / a * a + (n == 0 ? a : 0));
}

} // namespace

// Replacing the global allocation functions sends every allocation made through new in this
// program, the history code included, through counted. A zero-byte request is raised to one byte
// so that malloc returns a real block to count.
void* operator new(std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new[](std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new(std::size_t n, std::align_val_t a) { return counted(aligned(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted(aligned(n, a)); }
// The nothrow forms call the throwing ones, so they are counted the same way, and they turn
// bad_alloc into a null result.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new[](n);
    } catch (...) {
        return nullptr;
    }
}
// Every delete form ends in release, whatever size or alignment it is given. std::free frees
// blocks from both malloc and aligned_alloc, so one path serves all of them.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace stashel::clipboard {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t megabyte = std::size_t{1} << 20;

// The most a load may hold at once: the file's text, the entries' contents
// decoded beside it with one content in both forms, and the model's own
// record of each entry (the entry itself and its hash in the set).
constexpr double bound_per_byte = 2.5;
// Allowance added for each entry the load builds, on top of 2.5 bytes per file byte. For example,
// a 10,000,000-byte file with one entry may peak at 25,000,000 + 256 bytes.
constexpr std::size_t bound_per_entry = 256;

// Joins `times` copies of piece with the separator between them but not after the last one, and
// zero copies give an empty string. The reserve counts one separator too many, so the appends
// never reallocate.
std::string repeated(std::string_view piece, std::size_t times, std::string_view separator = ",") {
    std::string out;
    out.reserve(times * (piece.size() + separator.size()));
    for (std::size_t i = 0; i < times; ++i) {
        if (i > 0)
            out += separator;
        out += piece;
    }
    return out;
}

// One well-formed text entry, used whole as a building block for the root-level cases.
const std::string valid_entry = R"({"id":1,"content":{"type":"text","text":"a"},"timestamp":0,"hash":"h"})";

// The same entry with one more member after hash. fmt's doubled braces are literal braces, so only
// {} takes the member text.
std::string entry_with(std::string_view member) {
    return fmt::format(R"({{"id":1,"content":{{"type":"text","text":"a"}},"timestamp":0,"hash":"h",{}}})", member);
}

// A JSON array of count entries with ids 1..count. Each has its own text and hash, so
// deduplication removes none of them. Only the first element has no leading comma.
std::string small_entries(std::size_t count) {
    std::string out = "[";
    for (std::size_t id = 1; id <= count; ++id)
        out += fmt::format(R"({}{{"id":{},"content":{{"type":"text","text":"text {}"}},"timestamp":{},"hash":"h{}"}})",
                           id == 1 ? "" : ",", id, id, id, id);
    return out + "]";
}

// All images share one data string made of data_size/3 copies of a four-character piece, about
// four characters for every three bytes of data_size. Their distinct hashes keep all four entries
// apart.
std::string image_entries(std::size_t count, std::size_t data_size) {
    std::string data = repeated("QUJD", data_size / 3, "");
    std::string out = "[";
    for (std::size_t id = 1; id <= count; ++id)
        out += fmt::format(
            R"({}{{"id":{},"content":{{"type":"image","data":"{}","mime_type":"image/png"}},"timestamp":0,"hash":"i{}"}})",
            id == 1 ? "" : ",", id, data, id);
    return out + "]";
}

// One case: `text` builds the file only when the test runs, so the parameter list holds no large
// strings. `loads` says whether load_or_new must succeed.
struct HostileFile {
    std::string name;
    std::string (*text)();
    std::size_t entries;  // objects in the file that the load builds into entries
    bool loads;
};

class HistoryMemoryTest : public testing::TestWithParam<HostileFile> {
protected:
    void SetUp() override {
        // mkdtemp creates the directory and overwrites the trailing XXXXXX in place, so the
        // pattern string itself becomes the path. data() supplies the writable buffer that mkdtemp
        // needs.
        std::string pattern = (fs::temp_directory_path() / "history-memory-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    // Removes the directory together with the written history file.
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

TEST_P(HistoryMemoryTest, LoadHoldsAtMostASmallMultipleOfTheFile) {
    fs::path path = dir / "history.json";
    std::size_t size;
    {
        // The text is built and written inside its own scope, so its memory is freed before the
        // baseline is read and is not counted against the load.
        std::string text = GetParam().text();
        size = text.size();
        std::ofstream(path, std::ios::binary) << text;
    }
    // The peak is reset to the baseline, so held measures only the most the load added at any one
    // moment.
    std::size_t before = live_bytes.load();
    peak_bytes = before;
    {
        // The loaded history is destroyed at the end of this scope, before live_bytes is compared
        // with the baseline. The error message is printed only when the load failed.
        auto loaded = ClipboardHistory::load_or_new(path, 1'000'000, true);
        EXPECT_EQ(loaded.has_value(), GetParam().loads) << (loaded ? "" : loaded.error().message());
    }
    std::size_t held = peak_bytes.load() - before;
    // Checks that nothing the load allocated outlives it, whether the load succeeded or failed.
    EXPECT_EQ(live_bytes.load(), before);
    // For example, ManySmallTexts with a file of S bytes and 200,000 entries gets a limit of 2.5*S
    // + 51,200,000 bytes. Cases with zero entries get only the per-byte part.
    double limit = bound_per_byte * static_cast<double>(size) + static_cast<double>(bound_per_entry * GetParam().entries);
    EXPECT_LE(static_cast<double>(held), limit)
        << "file of " << size << " bytes made the load hold " << held << " bytes";
    // Stores both numbers in the test report, so peaks can be compared across runs even when they
    // pass.
    RecordProperty("file_bytes", std::to_string(size));
    RecordProperty("peak_heap_bytes", std::to_string(held));
}

// The entries count is the number of objects the load builds into entries. In SyntaxFaultAtTheEnd
// the load fails, yet it still gets an allowance for the 200,000 entries it built before the
// trailing comma. The name function makes each case's name its test name.
INSTANTIATE_TEST_SUITE_P(
    Files, HistoryMemoryTest,
    testing::Values(
        HostileFile{"IgnoredMemberOfZeros",
                    [] { return "[" + entry_with(R"("junk":[)" + repeated("0", 10'000'000) + "]") + "]"; }, 1, true},
        HostileFile{"IgnoredNestedArrays",
                    [] {
                        // Each 200-character piece nests arrays 100 deep. With 100,000 pieces, one
                        // ignored member holds about 20 MB of nesting.
                        std::string deep = std::string(100, '[') + std::string(100, ']');
                        return "[" + entry_with(R"("junk":[)" + repeated(deep, 100'000) + "]") + "]";
                    }, 1, true},
        HostileFile{"IgnoredObjectsInContent",
                    [] {
                        // A million small objects sit inside an unknown member of content, about
                        // 16 MB counting their commas.
                        return R"([{"id":1,"content":{"type":"text","text":"a","x":[)" +
                               repeated(R"({"a":0,"b":[1]})", 1'000'000) + R"(]},"timestamp":0,"hash":"h"}])";
                    }, 1, true},
        HostileFile{"IgnoredMembers",
                    [] { return "[" + entry_with(repeated(R"("x":0)", 4'000'000)) + "]"; }, 1, true},
        HostileFile{"IgnoredLongString",
                    [] { return "[" + entry_with(R"("x":")" + repeated("caf\xC3\xA9\\n", 3'000'000, "") + "\"") + "]"; }, 1, true},
        HostileFile{"TextWithEscapes",
                    [] {
                        // Two million copies of a ten-character escaped run fill a single kept
                        // text. The file form and the decoded form are both held during the load.
                        return R"([{"id":1,"content":{"type":"text","text":")" + repeated("ab\\u00e9\\n", 2'000'000, "") +
                               R"("},"timestamp":0,"hash":"h"}])";
                    }, 1, true},
        HostileFile{"ZerosAtTheRoot", [] { return "[" + repeated("0", 10'000'000) + "]"; }, 0, false},
        HostileFile{"EmptyObjectsAtTheRoot", [] { return "[" + repeated("{}", 7'000'000) + "]"; }, 0, false},
        HostileFile{"ValidEntryThenZeros", [] { return "[" + valid_entry + "," + repeated("0", 10'000'000) + "]"; }, 1, false},
        HostileFile{"RepeatedKeptMember",
                    [] { return "[" + entry_with(repeated(R"("hash":"")", 2'000'000)) + "]"; }, 0, false},
        HostileFile{"IdHoldingZeros", [] { return R"([{"id":[)" + repeated("0", 10'000'000) + "]}]"; }, 0, false},
        HostileFile{"TypeHoldingObjects",
                    [] { return R"([{"id":1,"content":{"type":[)" + repeated("{}", 5'000'000) + "]}}]"; }, 0, false},
        HostileFile{"SyntaxFaultAtTheEnd", [] { return "[" + repeated(valid_entry, 200'000) + ",]"; }, 200'000, false},
        HostileFile{"ManySmallTexts", [] { return small_entries(200'000); }, 200'000, true},
        HostileFile{"LargeImages", [] { return image_entries(4, 4 * megabyte); }, 4, true}),
    [](const testing::TestParamInfo<HostileFile>& info) { return info.param.name; });

} // namespace
} // namespace stashel::clipboard
