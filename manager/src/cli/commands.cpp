/*
 * Turns a parsed subcommand into one request to the daemon and prints the daemon's answer.
 * make_request maps each Commands alternative to an ipc::Command, reading standard input for a
 * `copy` without text. run_client_command sends that request to the socket named by the config,
 * then hands the reply to print_reply. print_reply chooses the output from the command alone: an
 * error line for a failed reply, nothing for action commands, a JSON dump when the command's json
 * flag is set, or else a text form picked by the command's type.
 */
#include "cli/commands.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ipc/client.hpp"
#include "ipc/records.hpp"
#include "support/files.hpp"
#include "support/json_reader.hpp"
#include "support/overloaded.hpp"

namespace stashel::cli {

namespace {

using support::Overloaded;

using C = Commands;

// Query commands answer with data; action commands only succeed or fail.
bool is_query(const Commands& command) {
    // Every alternative not listed, `daemon` included, falls to the generic lambda and counts as
    // an action, so print_reply ignores any data such a reply carries.
    return std::visit(Overloaded{
                          [](const C::Paste&) { return true; },
                          [](const C::History&) { return true; },
                          [](const C::ListPinned&) { return true; },
                          [](const C::Search&) { return true; },
                          [](const C::Status&) { return true; },
                          [](const auto&) { return false; },
                      },
                      command.value);
}

bool wants_json(const Commands& command) {
    // The requires-expression tests at compile time whether the alternative has a `json` member;
    // only Paste, History, ListPinned, Search and Status have one, so every other command gets
    // false.
    return std::visit(
        [](const auto& alternative) {
            if constexpr (requires { alternative.json; })
                return alternative.json;
            else
                return false;
        },
        command.value);
}

// What the text form of a reply writes on each stream.
struct Printed {
    std::string out;
    std::string err;
};

Failure decode_failure(const support::json::ReadError& error) {
    return Failure::from(support::json::facility_error(error));
}

// Prints one row per entry: a star for pinned ones, the id right-aligned in 4 columns, then the
// content type in 8. For example, pinned id 7 of type "text" with preview "hi" gives "*   7 |
// text | hi".
std::expected<Printed, Failure> entry_rows(const nlohmann::json& data) {
    auto entries = ipc::EntryInfo::deserialize_list(data);
    if (!entries)
        return std::unexpected(decode_failure(entries.error()));
    Printed printed;
    for (const ipc::EntryInfo& entry : *entries)
        fmt::format_to(std::back_inserter(printed.out), "{}{:>4} | {:>8} | {}\n", entry.pinned ? "*" : " ", entry.id,
                       entry.content_type, entry.preview);
    return printed;
}

std::expected<Printed, Failure> status_lines(const nlohmann::json& data) {
    auto status = ipc::StatusInfo::deserialize(data);
    if (!status)
        return std::unexpected(decode_failure(status.error()));
    Printed printed;
    auto out = std::back_inserter(printed.out);
    fmt::format_to(out, "History entries: {}\n", status->history_count);
    fmt::format_to(out, "Pinned entries:  {}\n", status->pinned_count);
    fmt::format_to(out, "Owns clipboard:  {}\n", status->owns_clipboard);
    fmt::format_to(out, "Watch PRIMARY:   {}\n", status->watching_primary);
    fmt::format_to(out, "Uptime:          {}s\n", status->uptime_secs);
    if (status->current_preview)
        fmt::format_to(out, "Current:         {}\n", *status->current_preview);
    return printed;
}

// Text goes to standard output as received, with no newline added. An image only prints a notice
// on standard error. A reply with neither prints nothing.
std::expected<Printed, Failure> pasted(const nlohmann::json& data) {
    auto paste = ipc::PasteResponse::deserialize(data);
    if (!paste)
        return std::unexpected(decode_failure(paste.error()));
    if (paste->text)
        return Printed{.out = std::move(*paste->text), .err = {}};
    if (paste->image_data)
        return Printed{.out = {}, .err = "[Image content - use --json to get base64 data]\n"};
    return Printed{};
}

// The generic branch covers History, ListPinned and Search. print_reply calls this only for query
// commands, so action commands never reach entry_rows.
std::expected<Printed, Failure> text_form(const Commands& command, const nlohmann::json& data) {
    return std::visit(Overloaded{
                          [&](const C::Paste&) { return pasted(data); },
                          [&](const C::Status&) { return status_lines(data); },
                          [&](const auto&) { return entry_rows(data); },
                      },
                      command.value);
}

} // namespace

std::expected<ipc::Command, Failure> make_request(const Commands& command, int in) {
    using I = ipc::Command;
    return std::visit(
        Overloaded{
            [&](const C::Copy& copy) -> std::expected<I, Failure> {
                if (copy.text)
                    return I{I::Copy{.text = *copy.text}};
                // Reads all of `in` before anything is sent. When the read error carries an
                // underlying cause, that cause is reported instead of the wrapper.
                auto text = support::read_text(in);
                if (!text)
                    return std::unexpected(text.error().cause() ? Failure::from(*text.error().cause())
                                                                : Failure::from(text.error()));
                return I{I::Copy{.text = std::move(*text)}};
            },
            [](const C::Daemon&) -> std::expected<I, Failure> {
                // `daemon` runs in-process and has no request form.
                return std::unexpected(Failure{.message = "the daemon is not a client command", .causes = {}});
            },
            [](const C::Paste&) -> std::expected<I, Failure> { return I{I::Paste{}}; },
            [](const C::History& history) -> std::expected<I, Failure> {
                return I{I::History{.limit = history.limit}};
            },
            [](const C::Select& select) -> std::expected<I, Failure> { return I{I::Select{.id = select.id}}; },
            [](const C::Delete& del) -> std::expected<I, Failure> { return I{I::Delete{.id = del.id}}; },
            [](const C::Clear&) -> std::expected<I, Failure> { return I{I::Clear{}}; },
            [](const C::ClearHistory& clear) -> std::expected<I, Failure> {
                return I{I::ClearHistory{.keep_pinned = clear.keep_pinned}};
            },
            [](const C::Pin& pin) -> std::expected<I, Failure> { return I{I::Pin{.id = pin.id}}; },
            [](const C::Unpin& unpin) -> std::expected<I, Failure> { return I{I::Unpin{.id = unpin.id}}; },
            [](const C::ListPinned&) -> std::expected<I, Failure> { return I{I::ListPinned{}}; },
            [](const C::Search& search) -> std::expected<I, Failure> {
                return I{I::Search{.query = search.query, .limit = search.limit}};
            },
            [](const C::Status&) -> std::expected<I, Failure> { return I{I::Status{}}; },
            [](const C::Reload&) -> std::expected<I, Failure> { return I{I::Reload{}}; },
            [](const C::Stop&) -> std::expected<I, Failure> { return I{I::Quit{}}; },
        },
        command.value);
}

std::expected<int, Failure> print_reply(const Commands& command, const ipc::Response& reply, Streams streams) {
    constexpr int unwritable = 1;
    constexpr int failed = 1;
    // This branch is taken before the json check, so --json still prints the plain "Error:" line.
    // A reply with no message prints "Error: " alone.
    if (!reply.success) {
        // The same status whether or not the line could be written.
        support::write_all(streams.err, "Error: " + reply.error.value_or("") + "\n");
        return failed;
    }
    if (!is_query(command))
        return 0;
    // Indents by 2. The replace handler keeps invalid UTF-8 in the data from throwing during the
    // dump. A successful reply without data prints "null".
    if (wants_json(command)) {
        std::string text = reply.data ? reply.data->dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                                      : std::string("null");
        text += '\n';
        return support::write_all(streams.out, text) ? 0 : unwritable;
    }
    // In text mode, a successful query reply without data prints nothing and exits 0.
    if (!reply.data)
        return 0;
    auto printed = text_form(command, *reply.data);
    if (!printed)
        return std::unexpected(std::move(printed.error()));
    // Standard output is written first; if that fails, nothing is written to standard error.
    if (!support::write_all(streams.out, printed->out) || !support::write_all(streams.err, printed->err))
        return unwritable;
    return 0;
}

asio::awaitable<std::expected<int, Failure>> run_client_command(config::Config config, Commands command,
                                                               Streams streams) {
    auto request = make_request(command, streams.in);
    if (!request)
        co_return std::unexpected(std::move(request.error()));
    // A failure to connect or exchange on the socket becomes a Failure, not an exit status.
    auto reply = co_await ipc::send_command(config.socket_path(), std::move(*request));
    if (!reply)
        co_return std::unexpected(Failure::from(reply.error()));
    co_return print_reply(command, *reply, streams);
}

} // namespace stashel::cli
