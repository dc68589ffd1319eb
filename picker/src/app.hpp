#pragma once

// The picker's state for one run: the history rows fetched from the daemon,
// the search text with its cursor, the filtered rows with the highlight and
// the scroll position, and the event loop that edits them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/types.hpp"
#include "failure.hpp"
#include "ipc/protocol.hpp"
#include "item.hpp"
#include "keyboard.hpp"
#include "ui.hpp"
#include "window.hpp"

namespace stashel::picker {

// Newest entries one history request asks for.
constexpr std::uint64_t history_limit = 100;

// The longest the keyboard stays grabbed for a request the daemon has not
// answered, and the longest any request waits for its answer.
constexpr std::chrono::milliseconds keyboard_hold_limit{500};
constexpr std::chrono::milliseconds answer_limit{10'000};

// The outcome of one exchange with the daemon.
using Exchange = std::expected<ipc::Response, Error>;

// One request to the daemon, bounded: when `grabbed` names the window that
// holds the keyboard and no answer came within keyboard_hold_limit, the
// keyboard is released and grabbed again once the answer is in. The
// exchange's outcome, or the Failure that ends the run: no answer within
// answer_limit, or the keyboard not to be had again.
std::expected<Exchange, Failure> ask_daemon(const config::Config& config, const ipc::Command& command,
                                            const tovik::Window* grabbed);

// Items of a reply to the history request: the entries of a successful reply
// with data, none for any other reply; the record reader's fault otherwise.
std::expected<std::vector<ClipboardItem>, Failure> items_from_reply(const ipc::Response& reply);

// What a key press leaves for the caller to do.
enum class KeyAction { None, DeleteHighlighted };

// Everything the keys change. Invariants: cursor_pos <= query.size();
// scroll_offset <= selected_index < scroll_offset + visible_rows; selected_index
// is 0 for an empty list. The query holds single-byte characters only.
struct AppState {
    std::string query{};
    std::size_t cursor_pos = 0;
    std::vector<ClipboardItem> items{};
    std::vector<ClipboardItem> filtered_items{};
    std::size_t selected_index = 0;
    std::size_t scroll_offset = 0;
    std::size_t visible_rows = 10;
    bool should_quit = false;
    std::optional<std::uint64_t> selected_id{};

    // No query, every item shown, the first one highlighted.
    static AppState with_items(std::vector<ClipboardItem> items);

    // filtered_items from items and query (Unicode lower-cased substring of the
    // preview or the source); the highlight returns to the first row.
    void filter_items();
    // Replaces items after a new history reply and filters them again.
    void replace_items(std::vector<ClipboardItem> new_items);

    // The key's action on the state. Delete on a row is left to the caller,
    // which talks to the daemon.
    KeyAction press(const tovik::Key& key);

    void up_step();
    void down_step();

    // The rows shown: from scroll_offset on, at most visible_rows.
    std::span<const ClipboardItem> visible_items() const;
    // selected_index among the visible rows.
    std::size_t highlighted_row() const;

private:
    void insert(char c);
};

// Asks the daemon to delete the highlighted row, then fetches the history
// again, both through ask_daemon with the keyboard grab of `grabbed`. A
// failing exchange or reply is ignored: without a new history the list
// stays. Only ask_daemon's Failure is returned.
std::expected<void, Failure> delete_highlighted(AppState& state, const config::Config& config,
                                                const tovik::Window* grabbed);

class App {
public:
    config::Config config;
    AppState state;
    // Last, so it goes first: the GC is freed and the window destroyed before the rest.
    Popup popup;

    // Loads the configuration and fetches the history before any X work, so
    // without a daemon no X connection is made; then the window on the primary
    // monitor, focus, the keyboard grab and the popup.
    static std::expected<App, Failure> make();

    static std::expected<std::vector<ClipboardItem>, Failure> fetch_history(const config::Config& config);

    // The event loop until Escape, Return on a row or a close request; then the
    // keyboard is released and a chosen entry selected.
    std::expected<void, Failure> run();

    std::expected<void, Failure> render() const;
};

// Where a popup of width × height goes: centred horizontally on the monitor,
// with a third of the spare height above it.
std::pair<std::int32_t, std::int32_t> popup_position(std::int32_t monitor_x, std::int32_t monitor_y,
                                                     std::uint32_t monitor_width, std::uint32_t monitor_height,
                                                     std::uint32_t width, std::uint32_t height);

} // namespace stashel::picker
