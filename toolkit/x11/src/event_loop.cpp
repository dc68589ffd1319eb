/*
 * Turns raw X events for one window into InputEvent values and sets up the per-window loop state.
 * make clones the window's connection, interns the atoms that loop needs and derives the frame
 * duration from fps. translate_event masks the response type, reinterprets the event as the
 * matching xcb struct, drops events addressed to other windows and maps the rest to an InputEvent
 * alternative. It only changes the loop by setting needs_redraw on Expose and ConfigureNotify.
 */
#include "event_loop.hpp"

#include <cmath>

#include "window.hpp"

namespace tovik {

// Buttons follow the Kind order from 1: 1 → Left, 3 → Right, 4 → WheelUp, 9 → Forward. Button 12
// becomes Other with number 12.
MouseButton MouseButton::from_x(std::uint8_t button) {
    if (button >= 1 && button <= 9)
        return MouseButton{static_cast<Kind>(button - 1), button};
    return MouseButton{Kind::Other, button};
}

std::expected<EventLoop, X11Error> EventLoop::make(const Window& window, std::uint32_t fps, bool continuous) {
    Connection conn = window.conn.clone();
    // Interning costs thirty round trips, and any failure among them ends make with that error.
    auto atoms = Atoms::make(conn);
    if (!atoms)
        return std::unexpected(std::move(atoms.error()));
    fps = std::max<std::uint32_t>(fps, 1);
    // 1e9 / fps rounded to whole nanoseconds: 60 fps gives 16666666.67, so 16666667 ns.
    auto nanos = static_cast<std::int64_t>(std::llround(1e9 / static_cast<double>(fps)));
    EventLoop loop{
        .conn = std::move(conn),
        .frame_duration = std::chrono::nanoseconds(nanos),
        .fps = fps,
        .continuous = continuous,
        .atoms = *atoms,
        .window = window.id,
        .running = true,
        .needs_redraw = true,
    };
    return loop;
}

std::optional<InputEvent> EventLoop::translate_event(RawEvent event) {
    // An empty RawEvent translates to nothing.
    if (!event)
        return std::nullopt;
    return translate_event(*event);
}

namespace {

// The caller picks T to match the event's masked response type, since only the generic header has
// been read.
template <typename T>
const T& as(const xcb_generic_event_t& event) {
    return reinterpret_cast<const T&>(event);
}

// The low 8 bits of the X state are the keyboard modifiers. The pointer button bits above them are
// dropped.
Modifiers modifiers_of(std::uint16_t state) { return Modifiers::from_state(state & 0xff); }

std::optional<InputEvent> button_press(const xcb_button_press_event_t& e) {
    Modifiers mods = modifiers_of(e.state);
    std::int32_t dx = 0, dy = 0;
    // Buttons 4 to 7 are wheel steps and become one-unit scrolls: up gives dy -1, down +1, left dx
    // -1, right +1. Every other button is a press.
    switch (e.detail) {
    case 4: dy = -1; break;
    case 5: dy = 1; break;
    case 6: dx = -1; break;
    case 7: dx = 1; break;
    default:
        return InputEvent{InputEvent::MousePress{e.event_x, e.event_y, MouseButton::from_x(e.detail), mods}};
    }
    return InputEvent{InputEvent::Scroll{e.event_x, e.event_y, dx, dy, mods}};
}

std::optional<InputEvent> button_release(const xcb_button_release_event_t& e) {
    // The wheel's releases carry nothing: its press was the scroll step.
    if (e.detail >= 4 && e.detail <= 7)
        return std::nullopt;
    return InputEvent{
        InputEvent::MouseRelease{e.event_x, e.event_y, MouseButton::from_x(e.detail), modifiers_of(e.state)}};
}

std::optional<InputEvent> key(const xcb_key_press_event_t& e, bool pressed) {
    Modifiers mods = modifiers_of(e.state);
    // key_from_keycode receives the modifiers, and the raw keycode is kept alongside the resolved
    // key.
    return InputEvent{InputEvent::Key{key_from_keycode(e.detail, mods), e.detail, mods, pressed}};
}

} // namespace

std::optional<InputEvent> EventLoop::translate_event(const xcb_generic_event_t& event) {
    // Masking with 0x7f clears the bit X sets on events delivered through SendEvent, so those are
    // translated like the server's own.
    switch (event.response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        const auto& e = as<xcb_key_press_event_t>(event);
        if (e.event != window)
            return std::nullopt;
        // Press and release share the same struct layout. Only the masked type decides the pressed
        // flag.
        return key(e, (event.response_type & 0x7f) == XCB_KEY_PRESS);
    }
    case XCB_BUTTON_PRESS: {
        const auto& e = as<xcb_button_press_event_t>(event);
        if (e.event != window)
            return std::nullopt;
        return button_press(e);
    }
    case XCB_BUTTON_RELEASE: {
        const auto& e = as<xcb_button_release_event_t>(event);
        if (e.event != window)
            return std::nullopt;
        return button_release(e);
    }
    case XCB_MOTION_NOTIFY: {
        const auto& e = as<xcb_motion_notify_event_t>(event);
        if (e.event != window)
            return std::nullopt;
        // The button is never filled in for motion, so it always stays empty here.
        return InputEvent{InputEvent::MouseMove{e.event_x, e.event_y, std::nullopt, modifiers_of(e.state)}};
    }
    case XCB_ENTER_NOTIFY: {
        const auto& e = as<xcb_enter_notify_event_t>(event);
        if (e.event != window)
            return std::nullopt;
        return InputEvent{InputEvent::MouseEnter{e.event_x, e.event_y}};
    }
    case XCB_LEAVE_NOTIFY: {
        const auto& e = as<xcb_leave_notify_event_t>(event);
        if (e.event != window)
            return std::nullopt;
        return InputEvent{InputEvent::MouseLeave{}};
    }
    case XCB_EXPOSE: {
        if (as<xcb_expose_event_t>(event).window != window)
            return std::nullopt;
        // The flag is set and the event is still returned, so both the application and the loop
        // see the Expose.
        needs_redraw = true;
        return InputEvent{InputEvent::Expose{}};
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = as<xcb_configure_notify_event_t>(event);
        if (e.window != window)
            return std::nullopt;
        needs_redraw = true;
        // ConfigureNotify's 16-bit size is widened to the event's 32-bit fields.
        return InputEvent{InputEvent::Resize{e.width, e.height}};
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
        // FocusIn and FocusOut share a layout, so one cast serves both before the type picks the
        // event.
        if (as<xcb_focus_in_event_t>(event).event != window)
            return std::nullopt;
        if ((event.response_type & 0x7f) == XCB_FOCUS_IN)
            return InputEvent{InputEvent::FocusIn{}};
        return InputEvent{InputEvent::FocusOut{}};
    }
    case XCB_CLIENT_MESSAGE: {
        const auto& e = as<xcb_client_message_event_t>(event);
        // Only a WM_PROTOCOLS message whose first word is WM_DELETE_WINDOW means close. Every
        // other protocol message is dropped.
        if (e.window != window || e.type != atoms.wm_protocols || e.data.data32[0] != atoms.wm_delete_window)
            return std::nullopt;
        return InputEvent{InputEvent::CloseRequested{}};
    }
    default:
        // Event types not listed here are ignored without changing any state.
        return std::nullopt;
    }
}

} // namespace tovik
