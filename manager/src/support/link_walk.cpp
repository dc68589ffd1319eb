#include "support/link_walk.hpp"

#include <cerrno>
#include <deque>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace stashel::support {

namespace {

// A link that another user planted in a shared sticky directory: following
// it would put the history where that user chose, or read theirs.
Error planted_link(const std::filesystem::path& link, uid_t owner) {
    std::string message = fmt::format("not following the symbolic link {}: it belongs to uid {}, neither to this "
                                      "user nor to the owner of its sticky, world-writable directory",
                                      debug_quote(link.native()), owner);
    std::string debug = fmt::format("Custom {{ kind: PermissionDenied, error: {} }}", debug_quote(message));
    return Error::io(FacilityError{.message = std::move(message), .debug = std::move(debug), .causes = {}});
}

} // namespace

std::expected<std::filesystem::path, Error> follow_links(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    constexpr int max_links = 40;  // the kernel's own bound before ELOOP
    std::deque<fs::path> pending(path.begin(), path.end());
    fs::path resolved;  // holds no link; empty for the working directory
    int followed = 0;
    while (!pending.empty()) {
        fs::path part = std::move(pending.front());
        pending.pop_front();
        if (part.has_root_directory()) {
            resolved = "/";
            continue;
        }
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            resolved = resolved.empty() || resolved.filename() == ".." ? resolved / ".." : resolved.parent_path();
            continue;
        }
        fs::path next = resolved / part;
        struct stat info {};
        // Not a link, or nothing there yet: the rest is taken as named.
        if (::lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            resolved = std::move(next);
            continue;
        }
        if (++followed > max_links)
            return std::unexpected(Error::io_errno(ELOOP));
        constexpr mode_t shared = S_ISVTX | S_IWOTH;
        struct stat dir {};
        if (::stat(resolved.empty() ? "." : resolved.c_str(), &dir) == 0 && (dir.st_mode & shared) == shared &&
            info.st_uid != ::geteuid() && info.st_uid != dir.st_uid)
            return std::unexpected(planted_link(next, info.st_uid));
        std::error_code ec;
        fs::path target = fs::read_symlink(next, ec);
        if (ec)
            return std::unexpected(Error::io(ec));
        pending.insert(pending.begin(), target.begin(), target.end());
    }
    return resolved;
}

} // namespace stashel::support
