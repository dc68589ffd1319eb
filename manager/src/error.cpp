/*
 * Turns errno values and error codes into FacilityError records, gives Error its display text,
 * cause chain and debug form, and lays a Failure out as the report for standard error.
 * Error::message and Error::causes feed Failure::from and Failure::with_context, whose result
 * error_report then formats. debug_quote is shared by os_error and Error::debug, so every quoted
 * text in a debug form is escaped the same way. No state is kept between calls.
 */
#include "error.hpp"

#include <unistd.h>

#include <cstring>
#include <fmt/format.h>

#include "support/files.hpp"

namespace stashel {

namespace {

std::string errno_text(int errno_value) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = strerror_r(errno_value, buffer, sizeof buffer);
    // The copy into std::string must happen here: text may point into buffer, which ends with this
    // call.
    return text;
}

// EACCES and EPERM share one name; any value without a case reads "Uncategorized".
std::string_view errno_kind(int errno_value) {
    switch (errno_value) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case EADDRINUSE: return "AddrInUse";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOSPC: return "StorageFull";
    default: return "Uncategorized";
    }
}

} // namespace

// The doubled braces are fmt escapes for literal ones. For errno 2 the debug form is Os { code: 2,
// kind: NotFound, message: "..." }, with the strerror text quoted by debug_quote.
FacilityError os_error(int errno_value) {
    std::string text = errno_text(errno_value);
    return FacilityError{
        .message = fmt::format("{} (os error {})", text, errno_value),
        .debug = fmt::format("Os {{ code: {}, kind: {}, message: {} }}", errno_value, errno_kind(errno_value),
                             debug_quote(text)),
        .causes = {},
    };
}

// Only the system and generic categories are read as errno values; any other category keeps its
// own message and is tagged with the category's name instead.
FacilityError os_error(const std::error_code& code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return os_error(code.value());
    return FacilityError{.message = code.message(),
                         .debug = fmt::format("Custom {{ category: {}, message: {} }}", code.category().name(),
                                              debug_quote(code.message())),
                         .causes = {}};
}

FacilityError invalid_utf8_error() {
    return FacilityError{
        .message = "stream did not contain valid UTF-8",
        .debug = "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }",
        .causes = {},
    };
}

std::string_view kind_name(Error::Kind kind) {
    switch (kind) {
    case Error::Kind::X11Connect: return "X11Connect";
    case Error::Kind::X11Connection: return "X11Connection";
    case Error::Kind::X11Reply: return "X11Reply";
    case Error::Kind::X11ReplyOrId: return "X11ReplyOrId";
    case Error::Kind::InvalidScreen: return "InvalidScreen";
    case Error::Kind::AtomNotFound: return "AtomNotFound";
    case Error::Kind::SelectionConversionFailed: return "SelectionConversionFailed";
    case Error::Kind::SelectionTimeout: return "SelectionTimeout";
    case Error::Kind::UnsupportedTarget: return "UnsupportedTarget";
    case Error::Kind::InvalidImageData: return "InvalidImageData";
    case Error::Kind::Image: return "Image";
    case Error::Kind::Io: return "Io";
    case Error::Kind::Json: return "Json";
    case Error::Kind::TomlParse: return "TomlParse";
    case Error::Kind::Regex: return "Regex";
    case Error::Kind::Ipc: return "Ipc";
    case Error::Kind::DaemonNotRunning: return "DaemonNotRunning";
    case Error::Kind::EntryNotFound: return "EntryNotFound";
    case Error::Kind::Config: return "Config";
    case Error::Kind::Other: return "Other";
    }
    // Reached only for a value outside the enumerators, since the switch has a case for each of
    // the twenty.
    return "Unknown";
}

std::string Error::message() const {
    // The payload becomes text whatever it holds; std::monostate leaves it empty, and the kinds
    // that print no payload ignore it.
    std::string value;
    if (auto* number = std::get_if<std::uint64_t>(&payload_))
        value = std::to_string(*number);
    else if (auto* text = std::get_if<std::string>(&payload_))
        value = *text;
    else if (auto* wrapped = std::get_if<FacilityError>(&payload_))
        value = wrapped->message;

    // For example, EntryNotFound with payload 42 gives "entry not found: 42", while Other returns
    // the payload text unchanged.
    switch (kind_) {
    case Kind::X11Connect: return "failed to connect to X11 display: " + value;
    case Kind::X11Connection: return "X11 connection error: " + value;
    case Kind::X11Reply: return "X11 reply error: " + value;
    case Kind::X11ReplyOrId: return "X11 reply or ID error: " + value;
    case Kind::InvalidScreen: return "invalid screen number: " + value;
    case Kind::AtomNotFound: return "atom not found: " + value;
    case Kind::SelectionConversionFailed: return "selection conversion failed";
    case Kind::SelectionTimeout: return "selection timeout";
    case Kind::UnsupportedTarget: return "unsupported target: " + value;
    case Kind::InvalidImageData: return "invalid image data";
    case Kind::Image: return "image error: " + value;
    case Kind::Io: return "IO error: " + value;
    case Kind::Json: return "JSON error: " + value;
    case Kind::TomlParse: return "TOML parse error: " + value;
    case Kind::Regex: return "regex error: " + value;
    case Kind::Ipc: return "IPC error: " + value;
    case Kind::DaemonNotRunning: return "daemon not running";
    case Kind::EntryNotFound: return "entry not found: " + value;
    case Kind::Config: return "configuration error: " + value;
    case Kind::Other: return value;
    }
    return value;
}

std::vector<std::string> Error::causes() const {
    std::vector<std::string> chain;
    // Only the wrapping variants have a chain. An Io error built by os_error gives exactly one
    // element, the OS message, because os_error leaves its own causes empty.
    if (const FacilityError* wrapped = cause()) {
        chain.push_back(wrapped->message);
        chain.insert(chain.end(), wrapped->causes.begin(), wrapped->causes.end());
    }
    return chain;
}

std::string Error::debug() const {
    std::string name{kind_name(kind_)};
    if (auto* number = std::get_if<std::uint64_t>(&payload_))
        return fmt::format("{}({})", name, *number);
    if (auto* text = std::get_if<std::string>(&payload_))
        return fmt::format("{}({})", name, debug_quote(*text));
    if (auto* wrapped = std::get_if<FacilityError>(&payload_))
        return fmt::format("{}({})", name, wrapped->debug);
    // Reached for the std::monostate payload, so those variants print their bare name.
    return name;
}

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Bytes are read one at a time, so UTF-8 sequences pass through unchanged except the two-byte
    // C1 controls.
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", c);
            } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                // C1 control characters, U+0080 to U+009F.
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
                ++i;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
    return out;
}

Failure Failure::from(const Error& error) { return Failure{.message = error.message(), .causes = error.causes()}; }

Failure Failure::from(const FacilityError& error) {
    return Failure{.message = error.message, .causes = error.causes};
}

Failure Failure::with_context(std::string context, const Error& error) {
    // For example, context "loading config" over an IO error gives causes ["IO error: ...", the OS
    // message], the wrapped error's own message first.
    Failure failure{.message = std::move(context), .causes = {error.message()}};
    auto below = error.causes();
    failure.causes.insert(failure.causes.end(), below.begin(), below.end());
    return failure;
}

namespace {

// A message of several lines keeps its later lines under its first.
void append_indented(std::string& out, std::string_view message, std::string_view indent) {
    for (std::size_t start = 0;;) {
        std::size_t end = message.find('\n', start);
        // On the last line end is npos, and npos - start as the length takes the rest of the
        // message.
        out += message.substr(start, end - start);
        if (end == std::string_view::npos)
            return;
        out += '\n';
        out += indent;
        start = end + 1;
    }
}

} // namespace

std::string error_report(const Failure& failure) {
    std::string out = "Error: " + failure.message + "\n";
    if (failure.causes.empty())
        return out;
    out += "\nCaused by:\n";
    // A single cause gets a plain four-space indent with no number, so "Error: m" with cause "x"
    // ends "Caused by:\n    x\n".
    if (failure.causes.size() == 1) {
        out += "    ";
        append_indented(out, failure.causes.front(), "    ");
        out += '\n';
        return out;
    }
    for (std::size_t i = 0; i < failure.causes.size(); ++i) {
        // Numbers are right-aligned in five columns, so "    0: " is seven characters wide; the
        // seven-space indent keeps a cause's later lines under its first.
        out += fmt::format("{:>5}: ", i);
        append_indented(out, failure.causes[i], "       ");
        out += '\n';
    }
    return out;
}

void print_error_report(const Failure& failure) {
    support::write_all(STDERR_FILENO, error_report(failure));
}

} // namespace stashel
