#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace stashel {

// The error of another facility (X protocol client, I/O, JSON, TOML, regex,
// image codecs) as a wrapping Error variant carries it: its own message, its
// debug form and the messages of its own causes, nearest first.
struct FacilityError {
    std::string message;
    std::string debug;
    std::vector<std::string> causes;
};

// An operating-system error: "No such file or directory (os error 2)".
FacilityError os_error(int errno_value);
FacilityError os_error(const std::error_code& code);

// Bytes read as text that are not UTF-8: "stream did not contain valid UTF-8".
FacilityError invalid_utf8_error();

// The one error type of the shared code. Every variant has a fixed message;
// the nine wrapping variants carry a FacilityError and report it as their cause.
class Error {
public:
    enum class Kind {
        X11Connect,
        X11Connection,
        X11Reply,
        X11ReplyOrId,
        InvalidScreen,
        AtomNotFound,
        SelectionConversionFailed,
        SelectionTimeout,
        UnsupportedTarget,
        InvalidImageData,
        Image,
        Io,
        Json,
        TomlParse,
        Regex,
        Ipc,
        DaemonNotRunning,
        EntryNotFound,
        Config,
        Other,
    };

    static Error x11_connect(FacilityError cause) { return {Kind::X11Connect, std::move(cause)}; }
    static Error x11_connection(FacilityError cause) { return {Kind::X11Connection, std::move(cause)}; }
    static Error x11_reply(FacilityError cause) { return {Kind::X11Reply, std::move(cause)}; }
    static Error x11_reply_or_id(FacilityError cause) { return {Kind::X11ReplyOrId, std::move(cause)}; }
    static Error invalid_screen(std::uint64_t screen) { return {Kind::InvalidScreen, screen}; }
    static Error atom_not_found(std::string name) { return {Kind::AtomNotFound, std::move(name)}; }
    static Error selection_conversion_failed() { return {Kind::SelectionConversionFailed, std::monostate{}}; }
    static Error selection_timeout() { return {Kind::SelectionTimeout, std::monostate{}}; }
    static Error unsupported_target(std::string target) { return {Kind::UnsupportedTarget, std::move(target)}; }
    static Error invalid_image_data() { return {Kind::InvalidImageData, std::monostate{}}; }
    static Error image(FacilityError cause) { return {Kind::Image, std::move(cause)}; }
    static Error io(FacilityError cause) { return {Kind::Io, std::move(cause)}; }
    static Error io(const std::error_code& code) { return io(os_error(code)); }
    static Error io_errno(int errno_value) { return io(os_error(errno_value)); }
    static Error json(FacilityError cause) { return {Kind::Json, std::move(cause)}; }
    static Error toml_parse(FacilityError cause) { return {Kind::TomlParse, std::move(cause)}; }
    static Error regex(FacilityError cause) { return {Kind::Regex, std::move(cause)}; }
    static Error ipc(std::string text) { return {Kind::Ipc, std::move(text)}; }
    static Error daemon_not_running() { return {Kind::DaemonNotRunning, std::monostate{}}; }
    static Error entry_not_found(std::uint64_t id) { return {Kind::EntryNotFound, id}; }
    static Error config(std::string text) { return {Kind::Config, std::move(text)}; }
    static Error other(std::string text) { return {Kind::Other, std::move(text)}; }

    Kind kind() const { return kind_; }

    // The display text, e.g. "IO error: No such file or directory (os error 2)".
    std::string message() const;

    // The wrapped facility error, or nullptr for the variants that wrap nothing.
    const FacilityError* cause() const { return std::get_if<FacilityError>(&payload_); }

    // The chain below the message: the wrapped error's message, then its own causes.
    std::vector<std::string> causes() const;

    // Variant name, with the payload's debug form in parentheses when there is one:
    // DaemonNotRunning, EntryNotFound(42), Ipc("bad"), Io(Os { code: 2, ... }).
    std::string debug() const;

    friend bool operator==(const Error& a, const Error& b) { return a.debug() == b.debug(); }

private:
    using Payload = std::variant<std::monostate, std::uint64_t, std::string, FacilityError>;
    Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

std::string_view kind_name(Error::Kind kind);

// A text in its debug form: double quotes, with backslash escapes for quotes,
// backslashes and control characters.
std::string debug_quote(std::string_view text);

// What a failed run of a program ends with: a message and its causes,
// nearest first.
struct Failure {
    std::string message;
    std::vector<std::string> causes;

    static Failure from(const Error& error);
    // A facility's error met directly, reported with its own message.
    static Failure from(const FacilityError& error);
    // `context` as the message, with `error` as the first cause.
    static Failure with_context(std::string context, const Error& error);
};

// The report on standard error: "Error: " and the message; when there are
// causes, an empty line, "Caused by:" and one line per cause, four spaces
// before a single cause, "    0: " and so on before several.
std::string error_report(const Failure& failure);

// Writes the report to standard error; a failed write is ignored.
void print_error_report(const Failure& failure);

} // namespace stashel
