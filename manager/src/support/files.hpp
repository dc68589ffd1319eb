#pragma once

// An owning file descriptor, one held in reserve, and whole reads and writes
// on file descriptors.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"

namespace stashel::support {

// Owns one descriptor and closes it when it goes; -1 owns none.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the one held and owns fd instead.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// One descriptor (/dev/null) held from construction and given up only for
// the span of an operation that must not fail for want of descriptors, such
// as the save of the history while idle connections hold all the others.
// Only one thread may open descriptors while it is given up.
class SpareDescriptor {
public:
    SpareDescriptor() { take(); }

    template <class Operation>
    auto while_given_up(Operation&& operation) {
        spare_.reset();
        auto result = std::forward<Operation>(operation)();
        take();
        return result;
    }

private:
    // Taken again after each use; should that fail, the next use runs
    // without a spare and tries once more afterwards.
    void take();

    Descriptor spare_;
};

// Writes every byte, going on after short writes and interruptions; false at
// the first write that fails or takes nothing (errno tells why).
bool write_all(int fd, std::string_view bytes);

// Reads to the end of the stream as one text: Error::Io with the system's
// error, or with invalid_utf8_error() when the bytes are not UTF-8.
std::expected<std::string, Error> read_text(int fd);

} // namespace stashel::support
