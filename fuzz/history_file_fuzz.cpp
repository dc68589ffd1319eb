// The history file loader on arbitrary file contents.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "clipboard/history.hpp"
#include "property.hpp"

namespace {

// The temporary file's path, set once in LLVMFuzzerInitialize and reused for every input.
std::string& file_path() {
    static std::string path;
    return path;
}

void remove_file() { ::unlink(file_path().c_str()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "history-fuzz-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    stashel::fuzz::require(fd >= 0, "a temporary file");
    ::close(fd);
    file_path() = pattern;
    // Removes the file when the process exits through exit, not when it aborts on a broken
    // property.
    std::atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        // Opening with "wb" truncates the file, so no bytes from a longer earlier input remain
        // after this one is written.
        std::FILE* file = std::fopen(file_path().c_str(), "wb");
        stashel::fuzz::require(file != nullptr, "the temporary file opens");
        stashel::fuzz::require(size == 0 || std::fwrite(data, 1, size, file) == size, "the input is written");
        std::fclose(file);
    }
    auto loaded = stashel::clipboard::ClipboardHistory::load_or_new(file_path(), 20, true);
    if (loaded) {
        // Each loaded entry needs at least 40 bytes of file, so a 100-byte input may give at most
        // 2 entries.
        stashel::fuzz::require(loaded->entries.size() <= size / 40, "entries come from the text");
        for (const auto& entry : loaded->entries)
            (void)entry.content.preview(100);
    } else {
        (void)loaded.error().message();
    }
    return 0;
}
