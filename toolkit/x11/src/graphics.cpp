#include "graphics.hpp"

namespace tovik {

std::expected<GraphicsContext, X11Error> create_gc(const Connection& conn, std::uint32_t drawable) {
    auto id = conn.generate_id();
    if (!id)
        return std::unexpected(std::move(id.error()));
    xcb_create_gc(conn.raw(), *id, drawable, 0, nullptr);
    // Owned before the send is checked: a broken connection still gets its
    // FreeGC queued, harmlessly, like every other request on it.
    GraphicsContext gc(ResourceId(*id), FreeGc{conn.conn});
    if (auto sent = conn.check_sent(); !sent)
        return std::unexpected(std::move(sent.error()));
    return gc;
}

std::expected<void, X11Error> put_image(const Connection& conn, const ImageTarget& target,
                                        std::span<const std::uint8_t> pixels) {
    xcb_put_image(conn.raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, target.drawable, target.gc, target.width, target.height,
                  target.x, target.y, 0, target.depth, static_cast<std::uint32_t>(pixels.size()), pixels.data());
    return conn.check_sent();
}

} // namespace tovik
