#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace stashel::testing {

// A whole file as bytes, read at once into its final size; empty when it
// cannot be opened. Tests read history files of tens of megabytes.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Writes the bytes as the whole file, making its directory first.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace stashel::testing
