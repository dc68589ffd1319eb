#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "x11_error.hpp"

namespace tovik {

class Connection;

// The toolkit's thirty atoms, one field per name.
struct Atoms {
    std::uint32_t wm_protocols = 0;
    std::uint32_t wm_delete_window = 0;
    std::uint32_t wm_take_focus = 0;
    std::uint32_t wm_name = 0;
    std::uint32_t wm_class = 0;
    std::uint32_t wm_state = 0;
    std::uint32_t net_wm_name = 0;
    std::uint32_t net_wm_window_type = 0;
    std::uint32_t net_wm_window_type_normal = 0;
    std::uint32_t net_wm_window_type_dialog = 0;
    std::uint32_t net_wm_window_type_utility = 0;
    std::uint32_t net_wm_window_type_popup_menu = 0;
    std::uint32_t net_wm_window_type_splash = 0;
    std::uint32_t net_wm_state = 0;
    std::uint32_t net_wm_state_above = 0;
    std::uint32_t net_wm_state_sticky = 0;
    std::uint32_t net_wm_state_fullscreen = 0;
    std::uint32_t net_wm_state_focused = 0;
    std::uint32_t net_active_window = 0;
    std::uint32_t net_wm_pid = 0;
    std::uint32_t net_frame_extents = 0;
    std::uint32_t clipboard = 0;
    std::uint32_t primary = 0;
    std::uint32_t targets = 0;
    std::uint32_t utf8_string = 0;
    std::uint32_t text = 0;
    std::uint32_t cardinal = 0;
    std::uint32_t string = 0;
    std::uint32_t atom = 0;
    std::uint32_t window = 0;

    using Field = std::uint32_t Atoms::*;
    // Every name with its field, in interning order.
    static const std::array<std::pair<std::string_view, Field>, 30> table;

    // Thirty InternAtom round trips, one after the other; the first failure
    // is returned and no further name is asked for.
    static std::expected<Atoms, X11Error> make(const Connection& conn);

    // The same walk over any interner: intern(name) -> expected<atom>.
    template <typename Intern>
    static std::expected<Atoms, X11Error> intern_each(Intern&& intern) {
        Atoms atoms;
        for (const auto& [name, field] : table) {
            auto atom = intern(name);
            if (!atom)
                return std::unexpected(std::move(atom.error()));
            atoms.*field = *atom;
        }
        return atoms;
    }
};

} // namespace tovik
