#pragma once

#include <cstddef>
#include <fstream>
#include <string>

#include <sys/types.h>

namespace stashel::testing {

// Bytes of address space the process has mapped (what RLIMIT_AS bounds);
// 0 when they cannot be read.
inline std::size_t mapped_bytes(pid_t pid) {
    // Read as a stream: the file's size reads as 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:"))
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

} // namespace stashel::testing
