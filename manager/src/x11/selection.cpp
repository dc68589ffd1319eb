#include "x11/selection.hpp"

#include <spdlog/spdlog.h>
#include <xcb/xfixes.h>

#include "x11/events.hpp"

namespace stashel::x11 {

namespace {

constexpr char window_name[] = "stashel";

} // namespace

std::expected<SelectionManager, Error> SelectionManager::make(Connection conn, int screen_number, const Atoms& atoms) {
    xcb_connection_t* c = conn.get();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return std::unexpected(Error::invalid_screen(static_cast<std::uint64_t>(screen_number)));
    const xcb_screen_t* screen = screens.data;

    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) {
        if (auto sent = check_connection(c); !sent)
            return std::unexpected(std::move(sent.error()));
        return std::unexpected(Error::x11_connection(unsupported_extension()));
    }
    auto version = get_reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 5, 0));
    if (!version)
        return std::unexpected(std::move(version.error()));
    spdlog::debug("XFixes version: {}.{}", (*version)->major_version, (*version)->minor_version);

    xcb_window_t window = xcb_generate_id(c);
    if (window == static_cast<xcb_window_t>(-1))
        return std::unexpected(Error::x11_reply_or_id(no_resource_id()));

    const std::uint32_t event_mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, screen->root_depth, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &event_mask);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof window_name - 1, window_name);
    if (auto flushed = flush(c); !flushed)
        return std::unexpected(std::move(flushed.error()));

    SelectionManager manager;
    manager.conn = std::move(conn);
    manager.window = window;
    manager.atoms = atoms;
    manager.xfixes_first_event = xfixes->first_event;
    return manager;
}

SelectionManager::SelectionManager(SelectionManager&& other) noexcept
    : conn(std::move(other.conn)), window(other.window), atoms(other.atoms), owned(std::move(other.owned)),
      claim_times(std::move(other.claim_times)), xfixes_first_event(other.xfixes_first_event),
      kept_events(std::move(other.kept_events)) {
    other.conn.reset();
}

SelectionManager& SelectionManager::operator=(SelectionManager&& other) noexcept {
    if (this != &other) {
        teardown();
        conn = std::move(other.conn);
        other.conn.reset();
        window = other.window;
        atoms = other.atoms;
        owned = std::move(other.owned);
        claim_times = std::move(other.claim_times);
        xfixes_first_event = other.xfixes_first_event;
        kept_events = std::move(other.kept_events);
    }
    return *this;
}

SelectionManager::~SelectionManager() { teardown(); }

void SelectionManager::teardown() {
    if (!conn)
        return;
    for (xcb_atom_t selection : std::set<xcb_atom_t>(owned))
        (void)release_ownership(selection);
    xcb_destroy_window(raw(), window);
    xcb_flush(raw());
    conn.reset();
}

std::string SelectionManager::log_name(xcb_atom_t atom) const {
    auto name = Atoms::name(raw(), atom);
    return name ? std::move(*name) : std::string();
}

std::expected<void, Error> SelectionManager::watch_selection(xcb_atom_t selection) {
    const std::uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                               XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                               XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
    xcb_xfixes_select_selection_input(raw(), window, selection, mask);
    if (auto flushed = flush(raw()); !flushed)
        return flushed;
    if (spdlog::should_log(spdlog::level::debug))
        spdlog::debug("Watching selection: {}", log_name(selection));
    return {};
}

std::expected<xcb_window_t, Error> SelectionManager::current_owner(xcb_atom_t selection) const {
    auto reply = await_reply(raw(), xcb_get_selection_owner_reply, xcb_get_selection_owner(raw(), selection));
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return (*reply)->owner;
}

std::expected<std::optional<xcb_timestamp_t>, Error> SelectionManager::server_time() {
    // A claim at CurrentTime could not be told from a stale one, so it takes
    // the time of an event the server makes now: the PropertyNotify of an
    // empty value written to a property of the daemon's own. Any client may
    // change any window's properties, and an append fails once another one
    // retypes the property; a replace fails only when the window is gone.
    const auto cookie = xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, window, atoms.timestamp_property,
                                            XCB_ATOM_INTEGER, 32, 0, nullptr);
    if (auto flushed = flush(raw()); !flushed)
        return std::unexpected(std::move(flushed.error()));
    // The server answers the write at once, with the event or an error: one
    // round trip. What comes before it is the drain's, and stays kept in order.
    while (Reply<xcb_generic_event_t> event{xcb_wait_for_event(raw())}) {
        if (event->full_sequence == cookie.sequence) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == window &&
                notify->atom == atoms.timestamp_property)
                return notify->time;
            if (event->response_type == 0)
                return std::nullopt;
        }
        keep_selection_event(*this, *event);
    }
    return std::unexpected(Error::x11_connection(connection_error(xcb_connection_has_error(raw()))));
}

std::expected<void, Error> SelectionManager::claim_ownership(xcb_atom_t selection,
                                                             std::optional<xcb_timestamp_t> time) {
    if (!time) {
        auto now = server_time();
        if (!now)
            return std::unexpected(std::move(now.error()));
        time = *now;
    }
    if (time)
        xcb_set_selection_owner(raw(), window, selection, *time);
    if (auto flushed = flush(raw()); !flushed)
        return flushed;
    auto owner = current_owner(selection);
    if (!owner)
        return std::unexpected(std::move(owner.error()));
    if (time && *owner == window) {
        owned.insert(selection);
        // A take-over the server refused because the daemon had claimed the
        // selection again since leaves that later claim's time in force.
        // Server times wrap (every 49.7 days), so they are compared by their
        // difference.
        auto [claimed, fresh] = claim_times.try_emplace(selection, *time);
        if (!fresh && static_cast<std::int32_t>(*time - claimed->second) > 0)
            claimed->second = *time;
        if (spdlog::should_log(spdlog::level::debug))
            spdlog::debug("Claimed ownership of selection {}", log_name(selection));
    } else if (spdlog::should_log(spdlog::level::warn)) {
        spdlog::warn("Failed to claim ownership of selection {}", log_name(selection));
    }
    return {};
}

std::expected<void, Error> SelectionManager::release_ownership(xcb_atom_t selection) {
    // `owned` can be wrong either way, so the server's word decides. A
    // transfer's wait discards SelectionClear, so `owned` can still name a
    // selection another client has taken since; setting its owner to None
    // would clear that client's content. And a SelectionClear read late can
    // belong to an earlier claim and remove a selection the daemon has
    // claimed again since, which would then never be released.
    auto owner = current_owner(selection);
    if (!owner)
        return std::unexpected(std::move(owner.error()));
    const auto claimed = claim_times.find(selection);
    if (*owner != window || claimed == claim_times.end()) {
        if (owned.contains(selection))
            handle_selection_clear(selection);
        return {};
    }
    // At the time of the daemon's own claim: another client may claim
    // between the answer above and this request, and the server then finds
    // this time older than that claim and ignores the release.
    xcb_set_selection_owner(raw(), XCB_NONE, selection, claimed->second);
    if (auto flushed = flush(raw()); !flushed)
        return flushed;
    owned.erase(selection);
    if (spdlog::should_log(spdlog::level::debug))
        spdlog::debug("Released ownership of selection {}", log_name(selection));
    return {};
}

void SelectionManager::handle_selection_clear(xcb_atom_t selection) {
    owned.erase(selection);
    if (spdlog::should_log(spdlog::level::debug))
        spdlog::debug("Lost ownership of selection {}", log_name(selection));
}

} // namespace stashel::x11
