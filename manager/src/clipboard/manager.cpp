#include "clipboard/manager.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "x11/atoms.hpp"
#include "x11/events.hpp"
#include "x11/transfer.hpp"
#include "x11/window_info.hpp"

namespace stashel::clipboard {

namespace {

constexpr std::size_t log_preview_chars = 50;

std::string_view subtype_name(std::uint8_t subtype) {
    switch (subtype) {
    case XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER: return "SET_SELECTION_OWNER";
    case XCB_XFIXES_SELECTION_EVENT_SELECTION_WINDOW_DESTROY: return "SELECTION_WINDOW_DESTROY";
    case XCB_XFIXES_SELECTION_EVENT_SELECTION_CLIENT_CLOSE: return "SELECTION_CLIENT_CLOSE";
    default: return "UNKNOWN";
    }
}

// One capture log line "<text> from {:?}: {}", built only when its level is on.
void log_capture(spdlog::level::level_enum level, std::string_view format, const std::optional<std::string>& source,
                 const ClipboardContent& content) {
    if (!spdlog::should_log(level))
        return;
    spdlog::log(level, fmt::runtime(format), debug_source(source), content.preview(log_preview_chars));
}

} // namespace

std::string debug_source(const std::optional<std::string>& source) {
    return source ? fmt::format("Some({})", debug_quote(*source)) : "None";
}

std::chrono::milliseconds primary_debounce_from(std::uint64_t milliseconds) {
    constexpr auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::duration::max());
    return std::chrono::milliseconds(
        std::min<std::uint64_t>(milliseconds, static_cast<std::uint64_t>(longest.count())));
}

ClipboardManager::ClipboardManager(x11::SelectionManager selection, ClipboardHistory history, ContentFilter filter,
                                   const config::BehaviorConfig& behavior)
    : selection(std::move(selection)), history(std::move(history)), filter(std::move(filter)),
      primary_debounce(primary_debounce_from(behavior.primary_debounce_ms)), watch_primary(behavior.watch_primary) {}

std::expected<ClipboardManager, Error> ClipboardManager::make(x11::Connection conn, int screen,
                                                              ClipboardHistory history, const config::Config& config) {
    auto atoms = x11::Atoms::intern(conn.get());
    if (!atoms)
        return std::unexpected(std::move(atoms.error()));
    auto selection = x11::SelectionManager::make(std::move(conn), screen, *atoms);
    if (!selection)
        return std::unexpected(std::move(selection.error()));
    return ClipboardManager(std::move(*selection), std::move(history),
                            ContentFilter::make(config.behavior, config.filters), config.behavior);
}

std::expected<void, Error> ClipboardManager::start_watching() {
    if (auto watched = selection.watch_selection(selection.atoms.clipboard); !watched)
        return watched;
    if (watch_primary) {
        if (auto watched = selection.watch_selection(selection.atoms.primary); !watched)
            return watched;
    }
    xfixes_active = true;
    spdlog::info("XFixes selection monitoring active");
    return {};
}

std::expected<std::optional<ClipboardManager::Capture>, Error> ClipboardManager::capture(xcb_atom_t selection_atom,
                                                                                         xcb_window_t owner) {
    std::optional<std::string> source;
    if (auto wm_class = x11::get_wm_class(selection.raw(), owner))
        source = std::move(wm_class->class_name);
    // The limits stop a read one byte past what the filter accepts, so oversized
    // content is never read whole only to be dropped.
    const x11::ReadLimits limits{.max_text = filter.max_length, .max_image = filter.max_image_size};
    x11::TransferManager transfer(selection);
    auto content = transfer.request_content(selection_atom, limits);
    if (!content)
        return std::unexpected(std::move(content.error()));
    // The conversion goes to whoever owns the selection when the server
    // reads it. A client that claimed before then answered it, not the owner
    // whose class is the source: what it gave is dropped, unseen by the
    // filter, and its own change, kept during the wait, is handled next.
    if (x11::owner_changed_before(selection, selection_atom, owner, transfer.last_conversion()))
        return std::nullopt;
    if (!*content || filter.should_filter(**content, source))
        return std::nullopt;
    return Capture{std::move(**content), std::move(source)};
}

std::expected<void, Error> ClipboardManager::take_over(const xcb_xfixes_selection_notify_event_t& release,
                                                       std::string_view log_line) {
    // X events are read on poll ticks, so the release may be seen only after
    // another client already took the selection; claiming then would steal it
    // from that newer owner, whose content would be lost. When the other
    // client claims between this check and the claim, the server refuses the
    // claim: it carries the vanished owner's own claim time, older than that
    // client's, whose time is at least as late as the release. (The release's
    // time would not do: X times count whole milliseconds, and the server
    // grants a claim whose time equals the last one's.)
    auto owner = selection.current_owner(release.selection);
    if (!owner)
        return std::unexpected(std::move(owner.error()));
    if (*owner != XCB_NONE)
        return {};
    spdlog::debug(fmt::runtime(log_line));
    return selection.claim_ownership(release.selection, release.selection_timestamp);
}

std::expected<std::optional<std::uint64_t>, Error>
ClipboardManager::handle_xfixes_selection_notify(const xcb_xfixes_selection_notify_event_t& event) {
    const xcb_window_t owner = event.owner;
    const xcb_atom_t target = event.selection;
    if (owner == selection.window)
        return std::nullopt;
    spdlog::debug("XFixes SelectionNotify: selection={}, owner={}, subtype={}", target, owner,
                  subtype_name(event.subtype));
    const bool is_clipboard = target == selection.atoms.clipboard;
    const bool is_primary = target == selection.atoms.primary && watch_primary;
    if (!is_clipboard && !is_primary)
        return std::nullopt;

    if (owner == XCB_NONE) {
        std::expected<void, Error> claimed;
        if (is_clipboard && current_clipboard)
            claimed = take_over(event, "Clipboard owner released, claiming ownership");
        else if (is_primary && current_primary)
            claimed = take_over(event, "Primary owner released, claiming ownership");
        if (!claimed)
            return std::unexpected(std::move(claimed.error()));
        return std::nullopt;
    }

    auto captured = capture(target, owner);
    if (!captured)
        return std::unexpected(std::move(captured.error()));
    if (!*captured)
        return std::nullopt;
    Capture& c = **captured;
    if (is_clipboard) {
        log_capture(spdlog::level::debug, "Captured clipboard via XFixes from {}: {}", c.source, c.content);
        auto id = history.push(c.content, c.source);
        current_clipboard = std::move(c.content);
        last_clipboard_owner = owner;
        return id;
    }
    log_capture(spdlog::level::trace, "Pending primary via XFixes from {}: {}", c.source, c.content);
    pending_primary = PendingPrimary{std::move(c.content), std::move(c.source), std::chrono::steady_clock::now()};
    last_primary_owner = owner;
    return std::nullopt;
}

std::optional<std::uint64_t> ClipboardManager::commit_pending_primary() {
    if (!pending_primary)
        return std::nullopt;
    if (std::chrono::steady_clock::now() - pending_primary->since < primary_debounce)
        return std::nullopt;
    PendingPrimary pending = std::move(*pending_primary);
    pending_primary.reset();
    log_capture(spdlog::level::debug, "Committing debounced primary from {}: {}", pending.source, pending.content);
    auto id = history.push(pending.content, std::move(pending.source));
    current_primary = std::move(pending.content);
    return id;
}

std::expected<std::optional<std::uint64_t>, Error> ClipboardManager::poll(xcb_atom_t selection_atom,
                                                                          xcb_window_t& last_owner,
                                                                          std::optional<ClipboardContent>& served,
                                                                          std::string_view log_format) {
    auto owner = selection.current_owner(selection_atom);
    if (!owner)
        return std::unexpected(std::move(owner.error()));
    if (*owner == selection.window || *owner == last_owner)
        return std::nullopt;
    // Stored before the fetch, so that an owner whose content cannot be had is looked at once.
    last_owner = *owner;
    if (*owner == XCB_NONE)
        return std::nullopt;
    auto captured = capture(selection_atom, *owner);
    if (!captured)
        return std::unexpected(std::move(captured.error()));
    if (!*captured)
        return std::nullopt;
    Capture& c = **captured;
    log_capture(spdlog::level::debug, log_format, c.source, c.content);
    auto id = history.push(c.content, std::move(c.source));
    served = std::move(c.content);
    return id;
}

std::expected<std::optional<std::uint64_t>, Error> ClipboardManager::poll_clipboard() {
    if (xfixes_active)
        return std::nullopt;
    return poll(selection.atoms.clipboard, last_clipboard_owner, current_clipboard, "Captured clipboard from {}: {}");
}

std::expected<std::optional<std::uint64_t>, Error> ClipboardManager::poll_primary() {
    if (xfixes_active || !watch_primary)
        return std::nullopt;
    return poll(selection.atoms.primary, last_primary_owner, current_primary, "Captured primary from {}: {}");
}

std::expected<void, Error> ClipboardManager::set_clipboard(ClipboardContent content) {
    current_clipboard = content;
    if (auto claimed = selection.claim_ownership(selection.atoms.clipboard); !claimed)
        return claimed;
    history.push(std::move(content), std::nullopt);
    return {};
}

std::expected<bool, Error> ClipboardManager::select_entry(std::uint64_t id) {
    auto found = std::find_if(history.entries.begin(), history.entries.end(),
                              [&](const ClipboardEntry& entry) { return entry.id == id; });
    if (found == history.entries.end())
        return false;
    if (auto set = set_clipboard(found->content); !set)
        return std::unexpected(std::move(set.error()));
    history.select(id);
    return true;
}

} // namespace stashel::clipboard
