#pragma once

// The command line of `stashel`: two global options, fifteen subcommands and
// the parser's answers to help, version and invalid input.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace stashel::cli {

constexpr std::uint64_t default_limit = 20;

struct Commands {
    struct Daemon {
        bool foreground = false;  // accepted; the daemon never detaches
        friend bool operator==(const Daemon&, const Daemon&) = default;
    };
    struct Copy {
        std::optional<std::string> text;  // unset: read standard input
        friend bool operator==(const Copy&, const Copy&) = default;
    };
    struct Paste {
        bool json = false;
        friend bool operator==(const Paste&, const Paste&) = default;
    };
    struct History {
        std::uint64_t limit = default_limit;
        bool json = false;
        friend bool operator==(const History&, const History&) = default;
    };
    struct Select {
        std::uint64_t id = 0;
        friend bool operator==(const Select&, const Select&) = default;
    };
    struct Delete {
        std::uint64_t id = 0;
        friend bool operator==(const Delete&, const Delete&) = default;
    };
    struct Clear {
        friend bool operator==(const Clear&, const Clear&) = default;
    };
    struct ClearHistory {
        bool keep_pinned = false;
        friend bool operator==(const ClearHistory&, const ClearHistory&) = default;
    };
    struct Pin {
        std::uint64_t id = 0;
        friend bool operator==(const Pin&, const Pin&) = default;
    };
    struct Unpin {
        std::uint64_t id = 0;
        friend bool operator==(const Unpin&, const Unpin&) = default;
    };
    struct ListPinned {
        bool json = false;
        friend bool operator==(const ListPinned&, const ListPinned&) = default;
    };
    struct Search {
        std::string query;
        std::uint64_t limit = default_limit;
        bool json = false;
        friend bool operator==(const Search&, const Search&) = default;
    };
    struct Status {
        bool json = false;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Reload {
        friend bool operator==(const Reload&, const Reload&) = default;
    };
    struct Stop {
        friend bool operator==(const Stop&, const Stop&) = default;
    };

    std::variant<Daemon, Copy, Paste, History, Select, Delete, Clear, ClearHistory, Pin, Unpin, ListPinned, Search,
                 Status, Reload, Stop>
        value;

    friend bool operator==(const Commands&, const Commands&) = default;
};

// What the parser prints instead of returning a Cli, and the status the
// process then ends with: help or version on standard output with 0, a
// usage error (or the help for no arguments at all) on standard error with 2,
// a subcommand that makes no command (a fault of the program) on standard
// error with 101.
struct ParserExit {
    std::string text;
    bool to_stderr = false;
    int status = 0;
};

struct Cli {
    Commands command;
    std::optional<std::filesystem::path> config;
    bool verbose = false;

    // `args` as the process got them; the first only names the program.
    static std::variant<Cli, ParserExit> try_parse(std::span<const std::string> args);

    // try_parse of the process's arguments; on a ParserExit it prints and
    // ends the process (with status 1 when the text cannot be written).
    static Cli parse(int argc, char** argv);
};

} // namespace stashel::cli
