/*
 * Runs the picker: it fetches the clipboard history from the daemon, shows it in a popup that
 * holds the keyboard, filters it as the user types and, once Return has chosen a row, asks the
 * daemon to select that entry after the loop ends. Every daemon request goes through ask_daemon,
 * which bounds the wait and may drop the keyboard grab while waiting. AppState holds the query,
 * the full and filtered lists, and the highlight with its scroll window. press edits that state
 * for each key and leaves deletion to delete_highlighted, which talks to the daemon and then
 * fetches the list again. App::make must succeed before App::run, which draws through render and
 * the Popup.
 */
#include "app.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "connection.hpp"
#include "event_loop.hpp"
#include "ipc/client.hpp"
#include "monitor.hpp"
#include "support/unicode.hpp"

namespace stashel::picker {

namespace {

// A fixed popup size in pixels, used both to create the window and to place it on the monitor.
constexpr std::uint32_t popup_width = 600;
constexpr std::uint32_t popup_height = 420;
// Keyboard grabs are tried up to 10 times, 50 ms apart, so a grab is given up on after roughly
// half a second.
constexpr std::uint32_t grab_attempts = 10;
constexpr std::uint64_t grab_pause_ms = 50;
// Sets the event loop's frame length; at 60 an idle frame lasts about 16.7 ms.
constexpr std::uint32_t frames_per_second = 60;

// Lower-cases text into the caller's buffer, so one buffer serves every item of a filter pass, and
// looks for the already lower-cased query in it.
bool contains_lowered(std::string_view text, std::string_view lowered_query, std::string& buffer) {
    support::to_lower_into(text, buffer);
    return buffer.find(lowered_query) != std::string::npos;
}

} // namespace

std::expected<Exchange, Failure> ask_daemon(const config::Config& config, const ipc::Command& command,
                                            const tovik::Window* grabbed) {
    using Clock = std::chrono::steady_clock;
    // The deadline is taken before the exchange starts, so time spent waiting with the keyboard
    // held counts toward answer_limit rather than adding to it.
    const Clock::time_point deadline = Clock::now() + answer_limit;
    ipc::BlockingExchange exchange(config.socket_path(), command);
    // The short wait happens only when a window holds the keyboard. A false from wait_for means no
    // answer came within keyboard_hold_limit, so the grab is dropped. With grabbed null, released
    // is false and only the long wait below runs.
    const bool released = grabbed && !exchange.wait_for(keyboard_hold_limit);
    if (released) {
        if (auto ungrabbed = grabbed->ungrab_keyboard(); !ungrabbed)
            return std::unexpected(failure(ungrabbed.error()));
        // The flush sends the ungrab to the X server now, so the keyboard is free while this
        // process blocks in the wait below.
        if (auto flushed = grabbed->conn.flush(); !flushed)
            return std::unexpected(failure(flushed.error()));
    }
    // Waits only for what remains of answer_limit; when the first wait used its 500 ms, about 9.5
    // s are left.
    if (!exchange.wait_for(deadline - Clock::now()))
        return std::unexpected(Failure{
            fmt::format("daemon did not answer within {} seconds",
                        std::chrono::duration_cast<std::chrono::seconds>(answer_limit).count()),
            {}});
    // The grab is taken back only if it was released, and only after the answer is in.
    if (released) {
        if (auto regrabbed = grabbed->grab_keyboard_with_retry(grab_attempts, grab_pause_ms); !regrabbed)
            return std::unexpected(failure(regrabbed.error()));
    }
    // The daemon's own error or reply is handed back inside the Exchange; only timeouts and X
    // errors become a Failure.
    return exchange.take();
}

std::expected<std::vector<ClipboardItem>, Failure> items_from_reply(const ipc::Response& reply) {
    std::vector<ClipboardItem> items;
    if (!reply.success || !reply.data)
        return items;
    auto entries = ipc::EntryInfo::deserialize_list(*reply.data);
    if (!entries)
        return std::unexpected(failure(entries.error()));
    items.reserve(entries->size());
    for (ipc::EntryInfo& entry : *entries)
        items.push_back(ClipboardItem::from(std::move(entry)));
    return items;
}

AppState AppState::with_items(std::vector<ClipboardItem> items) {
    AppState state;
    // filtered_items is copied before items is moved from; in the other order the copy would be
    // taken from a moved-from vector.
    state.filtered_items = items;
    state.items = std::move(items);
    return state;
}

void AppState::filter_items() {
    // An empty query shows every item without lower-casing anything.
    if (query.empty()) {
        filtered_items = items;
    } else {
        std::string lowered_query = support::to_lower(query);
        std::string buffer;
        filtered_items.clear();
        for (const ClipboardItem& item : items) {
            // The source is searched only when the preview misses, and only when the item has one.
            if (contains_lowered(item.preview, lowered_query, buffer) ||
                (item.source && contains_lowered(*item.source, lowered_query, buffer)))
                filtered_items.push_back(item);
        }
    }
    // The filtered list may have shrunk below the old highlight, so the highlight and the scroll
    // go back to the top. For example, with the highlight at row 30 and a query leaving 4 matches,
    // the index would otherwise point past the end.
    selected_index = 0;
    scroll_offset = 0;
}

void AppState::replace_items(std::vector<ClipboardItem> new_items) {
    items = std::move(new_items);
    filter_items();
}

// Callers step up only while selected_index > 0, since the index is unsigned. The scroll follows
// the highlight when it moves above the first visible row.
void AppState::up_step() {
    --selected_index;
    if (selected_index < scroll_offset)
        scroll_offset = selected_index;
}

// Callers step down only while another row follows. When the highlight leaves the bottom of the
// window, the window moves so the highlight is its last row: with visible_rows 10 and
// scroll_offset 0, moving to row 10 sets scroll_offset to 1.
void AppState::down_step() {
    ++selected_index;
    if (selected_index >= scroll_offset + visible_rows)
        scroll_offset = selected_index - visible_rows + 1;
}

// cursor_pos counts bytes, so the character goes in at that byte offset and the cursor moves past
// it. The list is filtered again at once, which also resets the highlight.
void AppState::insert(char c) {
    query.insert(query.begin() + static_cast<std::ptrdiff_t>(cursor_pos), c);
    ++cursor_pos;
    filter_items();
}

KeyAction AppState::press(const tovik::Key& key) {
    using Kind = tovik::Key::Kind;
    const std::size_t n = filtered_items.size();
    switch (key.kind) {
    case Kind::Escape:
        should_quit = true;
        break;
    // Return on an empty list does nothing, so the run never ends with the id of a row that does
    // not exist.
    case Kind::Return:
        if (n > 0) {
            selected_id = filtered_items[selected_index].id;
            should_quit = true;
        }
        break;
    // Delete reports the action only when a row exists; delete_highlighted depends on that to
    // index filtered_items.
    case Kind::Delete:
        if (n > 0)
            return KeyAction::DeleteHighlighted;
        break;
    // Removes the byte before the cursor; at position 0 nothing changes and no filtering happens.
    case Kind::BackSpace:
        if (cursor_pos > 0) {
            query.erase(cursor_pos - 1, 1);
            --cursor_pos;
            filter_items();
        }
        break;
    case Kind::Home:
        cursor_pos = 0;
        break;
    case Kind::End:
        cursor_pos = query.size();
        break;
    case Kind::Left:
        if (cursor_pos > 0)
            --cursor_pos;
        break;
    case Kind::Right:
        if (cursor_pos < query.size())
            ++cursor_pos;
        break;
    case Kind::Up:
        if (selected_index > 0)
            up_step();
        break;
    case Kind::Down:
        if (selected_index + 1 < n)
            down_step();
        break;
    // Paging takes single guarded steps, so it stops at the first or last row: from row 3 with 10
    // visible rows, PageUp ends at row 0.
    case Kind::PageUp:
        for (std::size_t i = 0; i < visible_rows; ++i)
            if (selected_index > 0)
                up_step();
        break;
    case Kind::PageDown:
        for (std::size_t i = 0; i < visible_rows; ++i)
            if (selected_index + 1 < n)
                down_step();
        break;
    // Space arrives as its own kind rather than as a Char, so it is inserted here.
    case Kind::Space:
        insert(' ');
        break;
    case Kind::Char:
        insert(key.character);
        break;
    default:
        break;
    }
    return KeyAction::None;
}

std::span<const ClipboardItem> AppState::visible_items() const {
    if (scroll_offset >= filtered_items.size())
        return {};
    std::span<const ClipboardItem> rest(filtered_items.data() + scroll_offset, filtered_items.size() - scroll_offset);
    // Example: 25 filtered rows, scroll_offset 20 and visible_rows 10 give the last 5 rows.
    return rest.first(std::min(rest.size(), visible_rows));
}

std::size_t AppState::highlighted_row() const {
    // Example: selected_index 12 and scroll_offset 3 give row 9 of the window.
    return selected_index > scroll_offset ? selected_index - scroll_offset : 0;
}

std::expected<void, Failure> delete_highlighted(AppState& state, const config::Config& config,
                                                const tovik::Window* grabbed) {
    // The id is read before any request, because replace_items below filters again and moves the
    // highlight. Precondition: a row is highlighted, since press returns DeleteHighlighted only
    // then.
    std::uint64_t id = state.filtered_items[state.selected_index].id;
    // The content of the delete reply is not examined; only a Failure from ask_daemon stops here.
    if (auto deleted = ask_daemon(config, ipc::Command{ipc::Command::Delete{id}}, grabbed); !deleted)
        return std::unexpected(std::move(deleted.error()));
    auto reply = ask_daemon(config, ipc::Command{ipc::Command::History{history_limit}}, grabbed);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // The list is replaced only by a history reply that carries no error and whose records can be
    // read.
    if (*reply) {
        if (auto items = items_from_reply(**reply))
            state.replace_items(std::move(*items));
    }
    return {};
}

std::pair<std::int32_t, std::int32_t> popup_position(std::int32_t monitor_x, std::int32_t monitor_y,
                                                     std::uint32_t monitor_width, std::uint32_t monitor_height,
                                                     std::uint32_t width, std::uint32_t height) {
    auto spare = [](std::uint32_t outer, std::uint32_t inner) {
        return static_cast<std::int32_t>(outer) - static_cast<std::int32_t>(inner);
    };
    // Example: a 1920 × 1080 monitor at 0,0 and a 600 × 420 popup give x = 1320 / 2 = 660 and y =
    // 660 / 3 = 220. The spare is signed, so a popup larger than the monitor gets a negative
    // offset.
    return {monitor_x + spare(monitor_width, width) / 2, monitor_y + spare(monitor_height, height) / 3};
}

std::expected<std::vector<ClipboardItem>, Failure> App::fetch_history(const config::Config& config) {
    // No window exists yet, so there is no grab to release. Unlike in delete_highlighted, a daemon
    // error reply here ends the run.
    auto reply = ask_daemon(config, ipc::Command{ipc::Command::History{history_limit}}, nullptr);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    if (!*reply)
        return std::unexpected(failure(reply->error()));
    return items_from_reply(**reply);
}

std::expected<App, Failure> App::make() {
    config::Config config = config::Config::load_default();
    auto items = fetch_history(config);
    if (!items)
        return std::unexpected(std::move(items.error()));

    auto conn = tovik::Connection::connect();
    if (!conn)
        return std::unexpected(failure(conn.error()));
    auto monitor = tovik::primary_monitor(*conn);
    if (!monitor)
        return std::unexpected(failure(monitor.error()));
    tovik::WindowConfig window_config{
        .title = "stashel",
        .class_name = "stashel-picker",
        .width = popup_width,
        .height = popup_height,
        .position = popup_position(monitor->x, monitor->y, monitor->width, monitor->height, popup_width,
                                   popup_height),
        .argb = true,
    };
    auto window = tovik::Window::create(conn->clone(), std::move(window_config));
    if (!window)
        return std::unexpected(failure(window.error()));
    // The window is focused before the keyboard is grabbed.
    if (auto focused = window->focus(); !focused)
        return std::unexpected(failure(focused.error()));
    if (auto grabbed = window->grab_keyboard_with_retry(grab_attempts, grab_pause_ms); !grabbed)
        return std::unexpected(failure(grabbed.error()));
    auto popup = Popup::make(std::move(*window));
    if (!popup)
        return std::unexpected(std::move(popup.error()));
    return App{
        .config = std::move(config),
        .state = AppState::with_items(std::move(*items)),
        .popup = std::move(*popup),
    };
}

// Hands the popup a view of the state: the query and cursor, the rows in the scroll window, the
// highlight's place among them and the filtered count.
std::expected<void, Failure> App::render() const {
    return popup.render(PopupView{
        .query = state.query,
        .cursor = state.cursor_pos,
        .rows = state.visible_items(),
        .highlighted = state.highlighted_row(),
        .total = state.filtered_items.size(),
    });
}

std::expected<void, Failure> App::run() {
    auto loop = tovik::EventLoop::make(popup.window, frames_per_second, false);
    if (!loop)
        return std::unexpected(failure(loop.error()));
    // The first draw comes before any event, so the popup has content before input arrives.
    if (auto drawn = render(); !drawn)
        return drawn;

    using Clock = std::chrono::steady_clock;
    Clock::time_point last_frame = Clock::now();
    while (loop->running) {
        auto polled = loop->conn.poll_event();
        if (!polled)
            return std::unexpected(failure(polled.error()));
        // When no event is waiting, the loop sleeps for what is left of the frame, so an idle
        // picker wakes about 60 times a second instead of polling without pause.
        if (!*polled) {
            Clock::duration elapsed = Clock::now() - last_frame;
            if (elapsed < loop->frame_duration)
                std::this_thread::sleep_for(loop->frame_duration - elapsed);
            last_frame = Clock::now();
            continue;
        }
        std::optional<tovik::InputEvent> input = loop->translate_event(std::move(**polled));
        if (!input)
            continue;
        if (const auto* key = input->get_if<tovik::InputEvent::Key>()) {
            // Only presses act; releases are ignored.
            if (key->pressed) {
                // After a delete the list is fetched again, and a Failure from either daemon
                // exchange ends the run.
                if (state.press(key->key) == KeyAction::DeleteHighlighted) {
                    if (auto deleted = delete_highlighted(state, config, &popup.window); !deleted)
                        return deleted;
                }
                loop->needs_redraw = true;
            }
        } else if (input->get_if<tovik::InputEvent::Expose>()) {
            loop->needs_redraw = true;
        } else if (input->get_if<tovik::InputEvent::CloseRequested>()) {
            state.should_quit = true;
        }
        // The result of a redraw inside the loop is discarded, so a failed frame does not end the
        // run.
        if (loop->needs_redraw || loop->continuous) {
            (void)render();
            loop->needs_redraw = false;
        }
        // The quit flag is checked after the redraw, so the frame for the last key is still drawn.
        if (state.should_quit)
            loop->running = false;
    }

    if (auto released = popup.window.ungrab_keyboard(); !released)
        return std::unexpected(failure(released.error()));
    // The select below can take as long as the daemon does, up to
    // answer_limit; the keyboard must not stay grabbed meanwhile.
    if (auto flushed = popup.window.conn.flush(); !flushed)
        return std::unexpected(failure(flushed.error()));
    // selected_id is set only by Return on a row; after Escape or a close request it is empty and
    // nothing is sent.
    if (state.selected_id) {
        auto reply = ask_daemon(config, ipc::Command{ipc::Command::Select{*state.selected_id}}, nullptr);
        if (!reply)
            return std::unexpected(std::move(reply.error()));
        if (!*reply)
            return std::unexpected(failure(reply->error()));
    }
    return {};
}

} // namespace stashel::picker
