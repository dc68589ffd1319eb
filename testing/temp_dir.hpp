#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace stashel::testing {

// A fresh private directory under the system's temporary directory, removed
// with everything in it when the object goes. path() is empty when mkdtemp failed.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "stashel") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace stashel::testing
