#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "atoms.hpp"
#include "connection.hpp"
#include "keyboard.hpp"
#include "x11_error.hpp"
#include "xcb_handles.hpp"

namespace tovik {

class Window;

struct MouseButton {
    enum class Kind : std::uint8_t {
        Left, Middle, Right, WheelUp, WheelDown, WheelLeft, WheelRight, Back, Forward,
        Other, // `number` holds the raw X button
    };

    Kind kind = Kind::Other;
    std::uint8_t number = 0;

    // X buttons 1 to 9 by name, any other number as Other.
    static MouseButton from_x(std::uint8_t button);

    friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

// A window's X event in the toolkit's terms.
struct InputEvent {
    struct Key {
        tovik::Key key{};
        std::uint8_t keycode = 0;
        Modifiers modifiers{};
        bool pressed = false;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct MousePress {
        std::int32_t x = 0;
        std::int32_t y = 0;
        MouseButton button{};
        Modifiers modifiers{};
        friend bool operator==(const MousePress&, const MousePress&) = default;
    };
    struct MouseRelease {
        std::int32_t x = 0;
        std::int32_t y = 0;
        MouseButton button{};
        Modifiers modifiers{};
        friend bool operator==(const MouseRelease&, const MouseRelease&) = default;
    };
    struct MouseMove {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::optional<MouseButton> button{};
        Modifiers modifiers{};
        friend bool operator==(const MouseMove&, const MouseMove&) = default;
    };
    struct MouseEnter {
        std::int32_t x = 0;
        std::int32_t y = 0;
        friend bool operator==(const MouseEnter&, const MouseEnter&) = default;
    };
    struct MouseLeave {
        friend bool operator==(const MouseLeave&, const MouseLeave&) = default;
    };
    struct Scroll {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t dx = 0;
        std::int32_t dy = 0;
        Modifiers modifiers{};
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    struct Expose {
        friend bool operator==(const Expose&, const Expose&) = default;
    };
    struct Resize {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        friend bool operator==(const Resize&, const Resize&) = default;
    };
    struct FocusIn {
        friend bool operator==(const FocusIn&, const FocusIn&) = default;
    };
    struct FocusOut {
        friend bool operator==(const FocusOut&, const FocusOut&) = default;
    };
    struct CloseRequested {
        friend bool operator==(const CloseRequested&, const CloseRequested&) = default;
    };

    using Value = std::variant<Key, MousePress, MouseRelease, MouseMove, MouseEnter, MouseLeave, Scroll, Expose,
                               Resize, FocusIn, FocusOut, CloseRequested>;
    Value value;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Frame pacing and event translation for one window.
class EventLoop {
public:
    Connection conn{};
    std::chrono::nanoseconds frame_duration{0};
    std::uint32_t fps = 0;
    // Redraw after every event, asked for or not.
    bool continuous = false;
    Atoms atoms{};
    std::uint32_t window = 0;
    bool running = true;
    // Set on Expose and ConfigureNotify; the application clears it after drawing.
    bool needs_redraw = true;

    // Interns its own atoms on a copy of the window's connection. An fps of 0
    // counts as 1.
    static std::expected<EventLoop, X11Error> make(const Window& window, std::uint32_t fps, bool continuous);

    // The event in the toolkit's terms, or nothing for other windows and for
    // the events the toolkit does not look at. Never blocks or sends.
    std::optional<InputEvent> translate_event(RawEvent event);
    std::optional<InputEvent> translate_event(const xcb_generic_event_t& event);
};

} // namespace tovik
