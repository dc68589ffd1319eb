/*
 * Descriptor ownership, the reserved spare, and loops that write or read a whole stream, retrying
 * whenever a call is interrupted (EINTR).
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/unicode.hpp"

namespace stashel::support {

void Descriptor::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

void SpareDescriptor::take() {
    // Reopens only when the spare was given up; a failed open leaves it empty until the next call.
    if (!spare_)
        spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing also ends the loop, so it cannot spin without progress.
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::expected<std::string, Error> read_text(int fd) {
    std::string text;
    std::size_t used = 0;
    for (;;) {
        // Keeps at least 64 KiB free for each read: the buffer starts at 64 KiB and doubles, to
        // 128 KiB after a first full read.
        if (text.size() - used < 65536)
            text.resize(text.size() < 65536 ? 65536 : text.size() * 2);
        ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(Error::io_errno(errno));
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    if (!is_valid_utf8(text))
        return std::unexpected(Error::io(invalid_utf8_error()));
    return text;
}

} // namespace stashel::support
