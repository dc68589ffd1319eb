#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "connection.hpp"
#include "x11_error.hpp"

namespace tovik {

// A server resource id as the pointer type of a unique_ptr: None (0) is null.
struct ResourceId {
    std::uint32_t value = 0;

    ResourceId() = default;
    ResourceId(std::nullptr_t) {}
    explicit ResourceId(std::uint32_t id) : value(id) {}

    explicit operator bool() const { return value != 0; }
    friend bool operator==(ResourceId, ResourceId) = default;
    friend bool operator==(ResourceId id, std::nullptr_t) { return id.value == 0; }
};

// Sends FreeGC without flushing or waiting: it leaves with the connection's next
// flush, and an error it causes arrives among the events.
struct FreeGc {
    using pointer = ResourceId;
    std::shared_ptr<xcb_connection_t> conn{};
    void operator()(ResourceId gc) const { xcb_free_gc(conn.get(), gc.value); }
};

// A graphics context, freed when its owner goes away. It keeps the connection open.
using GraphicsContext = std::unique_ptr<std::uint32_t, FreeGc>;

// CreateGC on the drawable with no values set, unchecked and not flushed.
std::expected<GraphicsContext, X11Error> create_gc(const Connection& conn, std::uint32_t drawable);

// Where and how PutImage writes a ZPixmap image.
struct ImageTarget {
    std::uint32_t drawable = 0;
    std::uint32_t gc = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint8_t depth = 0;
};

// One unchecked PutImage of `pixels` (height rows of the depth's ZPixmap pixels,
// left pad 0), not flushed. An image beyond the core request length goes out
// through BIG-REQUESTS; without it the client closes the connection and this
// returns the connection's error.
std::expected<void, X11Error> put_image(const Connection& conn, const ImageTarget& target,
                                        std::span<const std::uint8_t> pixels);

} // namespace tovik
