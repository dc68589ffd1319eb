#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "x11_error.hpp"
#include "xcb_handles.hpp"

namespace tovik {

struct VisualType {
    std::uint32_t visual_id = 0;
    std::uint8_t visual_class = 0;
    std::uint8_t bits_per_rgb_value = 0;
    std::uint16_t colormap_entries = 0;
    std::uint32_t red_mask = 0;
    std::uint32_t green_mask = 0;
    std::uint32_t blue_mask = 0;
};

struct Depth {
    std::uint8_t depth = 0;
    std::vector<VisualType> visuals{};
};

// A copy of one screen's description from the connection set-up.
struct Screen {
    std::uint32_t root = 0;
    std::uint32_t default_colormap = 0;
    std::uint32_t white_pixel = 0;
    std::uint32_t black_pixel = 0;
    std::uint32_t current_input_masks = 0;
    std::uint16_t width_in_pixels = 0;
    std::uint16_t height_in_pixels = 0;
    std::uint16_t width_in_millimeters = 0;
    std::uint16_t height_in_millimeters = 0;
    std::uint16_t min_installed_maps = 0;
    std::uint16_t max_installed_maps = 0;
    std::uint32_t root_visual = 0;
    std::uint8_t backing_stores = 0;
    bool save_unders = false;
    std::uint8_t root_depth = 0;
    std::vector<Depth> allowed_depths{};

    static Screen copy_of(const xcb_screen_t& screen);
};

// The toolkit's handle on the X server. Copies share one protocol connection,
// which is closed when the last copy goes away.
class Connection {
public:
    Screen screen{};
    std::shared_ptr<xcb_connection_t> conn{};
    std::uint64_t screen_num = 0;

    // Without a display name DISPLAY names the display.
    static std::expected<Connection, X11Error> connect(std::optional<std::string_view> display_name = std::nullopt);

    Connection clone() const { return *this; }

    xcb_connection_t* raw() const { return conn.get(); }

    std::expected<std::uint32_t, X11Error> generate_id() const;
    // One InternAtom round trip.
    std::expected<xcb_atom_t, X11Error> intern_atom(std::string_view name, bool only_if_exists) const;
    std::expected<void, X11Error> flush() const;
    // Never blocks: the next queued or readable event, or nothing.
    std::expected<std::optional<RawEvent>, X11Error> poll_event() const;

    // Connection when the client has found the connection broken, e.g. after
    // queueing a request it could not write.
    std::expected<void, X11Error> check_sent() const;
    // Reply for a round trip that yielded no reply: the server's X error when
    // it sent one, else the broken connection.
    X11Error reply_failure(const xcb_generic_error_t* error) const;
};

} // namespace tovik
