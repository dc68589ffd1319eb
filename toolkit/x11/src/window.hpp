#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "atoms.hpp"
#include "connection.hpp"
#include "x11_error.hpp"

namespace tovik {

// The value written to _NET_WM_WINDOW_TYPE.
enum class WindowType { Normal, Dialog, Utility, PopupMenu, Splash };

std::uint32_t window_type_atom(const Atoms& atoms, WindowType type);

struct WindowConfig {
    std::string title{};
    // WM_CLASS instance and class; not written when empty.
    std::string class_name{};
    std::optional<std::uint32_t> background{};
    std::uint32_t width = 400;
    std::uint32_t height = 300;
    // Top-left corner on the root window; none centres the window on the screen.
    std::optional<std::pair<std::int32_t, std::int32_t>> position{};
    std::uint32_t border_width = 0;
    bool override_redirect = true;
    bool map = true;
    // Ask for a 32-bit TrueColor visual, i.e. an alpha channel.
    bool argb = false;
    WindowType window_type = WindowType::PopupMenu;
};

// KeyPress, KeyRelease, ButtonPress, ButtonRelease, EnterWindow, LeaveWindow,
// PointerMotion, Exposure, StructureNotify and FocusChange.
inline constexpr std::uint32_t window_event_mask = 0x22807f;

// The first TrueColor visual of depth 32, in the server's order.
std::optional<std::uint32_t> find_argb_visual(const Screen& screen);
// Where a window of this size is centred on the screen; negative when it is larger.
std::pair<std::int32_t, std::int32_t> centred_position(const Screen& screen, std::uint32_t width,
                                                       std::uint32_t height);

// One top-level window, destroyed (with its colormap) when released.
class Window {
public:
    Connection conn{};
    std::optional<std::uint32_t> colormap{};
    Atoms atoms{};
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t id = 0;
    std::uint32_t visual = 0;
    std::uint8_t depth = 0;

    // Creates the window, sets its name, class, type and protocols, maps it
    // when asked and flushes. Requests without replies are not checked.
    static std::expected<Window, X11Error> create(Connection conn, WindowConfig config);

    std::expected<void, X11Error> map() const;
    // SetInputFocus to the window, revert-to PointerRoot.
    std::expected<void, X11Error> focus() const;
    // WM_PROTOCOLS: WM_DELETE_WINDOW and WM_TAKE_FOCUS.
    static std::expected<void, X11Error> set_protocols(const Connection& conn, std::uint32_t window,
                                                       const Atoms& atoms);
    // Up to `attempts` GrabKeyboard round trips with `pause_ms` between refused ones.
    std::expected<void, X11Error> grab_keyboard_with_retry(std::uint32_t attempts, std::uint64_t pause_ms) const;
    std::expected<void, X11Error> ungrab_keyboard() const;

    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

private:
    Window() = default;
    void release();
    bool owned_ = false;
};

} // namespace tovik
