#include "cli/cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "support/files.hpp"
#include "support/unicode.hpp"

namespace stashel::cli {

namespace {

constexpr std::string_view program = "stashel";
constexpr std::string_view version_line = "stashel 0.1.0\n";
constexpr int usage_status = 2;
constexpr int internal_status = 101;

using C = Commands;

// Decimal digits with an optional "+"; the library's own conversion would
// also take hexadecimal, octal and surrounding blanks.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

const CLI::Validator unsigned_integer(
    [](std::string& value) -> std::string {
        return parse_unsigned(value) ? "" : "'" + value + "' is not an unsigned 64-bit decimal number";
    },
    "");

const CLI::Validator utf8_text(
    [](std::string& value) -> std::string { return support::is_valid_utf8(value) ? "" : "invalid UTF-8 text"; },
    "");

const CLI::Validator non_empty(
    [](std::string& value) -> std::string { return value.empty() ? "a value is required" : ""; }, "");

// The parser with every option bound to a field here. Only one subcommand is
// ever parsed, so the subcommands share the fields they have in common.
//
// Every call pays for building the parser, and the library's options are
// costly to make: a subcommand gets its options only when its name is among
// the arguments (it cannot be parsed, nor its help shown, otherwise); the
// others carry just the name and description that the program's help lists.
struct Definition {
    // A subcommand and how the parsed fields make its command.
    struct Subcommand {
        CLI::App* app;
        std::function<Commands()> command;
    };

    CLI::App app{"X11 clipboard manager with history support", std::string(program)};
    std::span<const std::string> args;
    // The arguments reversed, as the parser takes them: from the back.
    std::vector<std::string> unparsed;
    std::string config;
    bool verbose = false;
    bool foreground = false;
    bool json = false;
    bool keep_pinned = false;
    std::string text;
    std::string query;
    std::string id;
    std::string limit = std::to_string(default_limit);
    std::vector<std::string> help_names;
    CLI::Option* text_option = nullptr;
    std::vector<Subcommand> subcommands;  // in the order of the help listing
    CLI::App* help = nullptr;

    explicit Definition(std::span<const std::string> arguments);
    // The subcommand, with its help flag and the global options when it is
    // named in the arguments (else nullptr: define nothing more).
    CLI::App* subcommand(std::string name, std::string description, std::function<Commands()> command);
    CLI::Option* flag(CLI::App& target, std::string names, bool& field, std::string help_text) {
        return refuse_value(target, target.add_flag(std::move(names), field, std::move(help_text)));
    }
    // Makes `option`, a flag of `target`, a usage error when given a value.
    CLI::Option* refuse_value(CLI::App& target, CLI::Option* option);
    void add_global_options(CLI::App& target) {
        target.add_option("-c,--config", config, "Path to config file")->type_name("<CONFIG>")->check(non_empty);
        flag(target, "-v,--verbose", verbose, "Verbose output");
    }
    void add_help_flag(CLI::App& target) { refuse_value(target, target.set_help_flag("-h,--help", "Print help")); }
    void add_json(CLI::App* sub) {
        if (sub)
            flag(*sub, "--json", json, "Output as JSON");
    }
    void add_id(CLI::App* sub, std::string help_text) {
        if (sub)
            sub->add_option("ID", id, std::move(help_text))->required()->check(unsigned_integer)->type_name("");
    }
    void add_limit(CLI::App* sub, std::string help_text) {
        if (sub)
            sub->add_option("-l,--limit", limit, std::move(help_text))
                ->check(unsigned_integer)
                ->type_name("<LIMIT>")
                ->capture_default_str();
    }
    std::uint64_t number() const { return parse_unsigned(id).value_or(0); }
    std::uint64_t count() const { return parse_unsigned(limit).value_or(default_limit); }
    // The command of the parsed subcommand; nothing when it has none.
    std::optional<Commands> command() const;
};

// The library reads "--json=", "--json=true" and "--json={}" as the flag
// itself and "--json=false" as its absence; any value is refused here
// instead. A flag's check runs as soon as the parser has taken the argument
// that names it (trigger_on_parse), which is then the one just past those
// still unparsed; for a group of short flags it stays that whole argument.
// The library reads "-h=x" as "-h" followed by the argument "-=x", and help
// and version end the parse before that argument is looked at, so a short
// flag followed by "=" is refused here too: in a group the flags come one
// letter each until a letter that takes the rest of the argument as its
// value ("-vl5", "-vc=FILE").
CLI::Option* Definition::refuse_value(CLI::App& target, CLI::Option* option) {
    auto no_value = [this, &target](std::string&) -> std::string {
        if (unparsed.size() >= args.size())
            return "";
        std::string_view taken = args[args.size() - 1 - unparsed.size()];
        if (taken.starts_with("--")) {
            if (std::size_t equals = taken.find('='); equals != std::string_view::npos)
                throw CLI::ArgumentMismatch::FlagOverride(std::string(taken.substr(0, equals)));
            return "";
        }
        for (std::size_t i = 1; i + 1 < taken.size(); ++i) {
            std::string name{'-', taken[i]};
            const CLI::Option* letter = target.get_option_no_throw(name);
            if (!letter || letter->get_items_expected_max() != 0)
                return "";
            if (taken[i + 1] == '=')
                throw CLI::ArgumentMismatch::FlagOverride(name);
        }
        return "";
    };
    return option->trigger_on_parse()->check(CLI::Validator(no_value, ""));
}

CLI::App* Definition::subcommand(std::string name, std::string description, std::function<Commands()> command) {
    CLI::App* sub = app.add_subcommand(name, std::move(description));
    subcommands.push_back({sub, std::move(command)});
    if (std::find(args.begin(), args.end(), name) == args.end())
        return nullptr;
    add_help_flag(*sub);
    // Global options: accepted after the subcommand as well, but never -V.
    add_global_options(*sub);
    return sub;
}

Definition::Definition(std::span<const std::string> arguments)
    : args(arguments.empty() ? arguments : arguments.subspan(1)), unparsed(args.rbegin(), args.rend()) {
    // Subcommands would copy the program's help flag when made after it.
    app.set_help_flag();
    refuse_value(app, app.set_version_flag("-V,--version", std::string(version_line.substr(0, version_line.size() - 1)),
                                           "Print version"));
    add_global_options(app);
    app.require_subcommand(1);

    if (CLI::App* daemon = subcommand("daemon", "Start the clipboard daemon",
                                      [this] { return Commands{C::Daemon{.foreground = foreground}}; }))
        flag(*daemon, "-f,--foreground", foreground, "Run in foreground (don't daemonize)");
    if (CLI::App* copy = subcommand("copy", "Copy text to clipboard", [this] {
            return Commands{C::Copy{.text = text_option->count() ? std::optional(text) : std::nullopt}};
        }))
        text_option = copy->add_option("TEXT", text, "Text to copy (reads from stdin if not provided)")
                          ->check(utf8_text)
                          ->type_name("");
    add_json(subcommand("paste", "Get current clipboard content", [this] { return Commands{C::Paste{.json = json}}; }));
    CLI::App* history = subcommand("history", "Show clipboard history",
                                   [this] { return Commands{C::History{.limit = count(), .json = json}}; });
    add_limit(history, "Maximum entries to show");
    add_json(history);
    add_id(subcommand("select", "Select an entry from history", [this] { return Commands{C::Select{.id = number()}}; }),
           "Entry ID to select");
    add_id(subcommand("delete", "Delete an entry from history", [this] { return Commands{C::Delete{.id = number()}}; }),
           "Entry ID to delete");
    subcommand("clear", "Clear clipboard", [] { return Commands{C::Clear{}}; });
    if (CLI::App* clear_history = subcommand("clear-history", "Clear history", [this] {
            return Commands{C::ClearHistory{.keep_pinned = keep_pinned}};
        }))
        flag(*clear_history, "--keep-pinned", keep_pinned, "Keep pinned entries");
    add_id(subcommand("pin", "Pin an entry", [this] { return Commands{C::Pin{.id = number()}}; }), "Entry ID to pin");
    add_id(subcommand("unpin", "Unpin an entry", [this] { return Commands{C::Unpin{.id = number()}}; }),
           "Entry ID to unpin");
    add_json(
        subcommand("list-pinned", "List pinned entries", [this] { return Commands{C::ListPinned{.json = json}}; }));
    CLI::App* search = subcommand("search", "Search history", [this] {
        return Commands{C::Search{.query = query, .limit = count(), .json = json}};
    });
    if (search)
        search->add_option("QUERY", query, "Search query")->required()->check(utf8_text)->type_name("");
    add_limit(search, "Maximum results");
    add_json(search);
    add_json(subcommand("status", "Show daemon status", [this] { return Commands{C::Status{.json = json}}; }));
    subcommand("reload", "Reload configuration", [] { return Commands{C::Reload{}}; });
    subcommand("stop", "Stop the daemon", [] { return Commands{C::Stop{}}; });

    help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    if (std::find(args.begin(), args.end(), "help") != args.end()) {
        add_help_flag(*help);
        help->add_option("COMMAND", help_names, "Print help for the subcommand(s)")->type_name("");
    }
    add_help_flag(app);
}

std::optional<Commands> Definition::command() const {
    for (const CLI::App* chosen : app.get_subcommands())
        for (const Subcommand& sub : subcommands)
            if (sub.app == chosen)
                return sub.command();
    return std::nullopt;
}

std::string help_page(const CLI::App& app, const CLI::App& sub) {
    std::string name(program);
    if (&sub != &app)
        name += " " + sub.get_name();
    return app.get_formatter()->make_help(&sub, name, CLI::AppFormatMode::Normal);
}

ParserExit usage_error(const CLI::App& app, std::string message) {
    const CLI::App* current = &app;
    std::string name(program);
    if (auto chosen = app.get_subcommands(); !chosen.empty()) {
        current = chosen.front();
        name += " " + current->get_name();
    }
    return ParserExit{.text = "error: " + message + "\n\n" + CLI::Formatter().make_usage(current, name) +
                              "\nRun with --help for more information.\n",
                      .to_stderr = true,
                      .status = usage_status};
}

// The help subcommand: the program's page, or that of the one subcommand named.
ParserExit help_for(const Definition& definition) {
    const CLI::App& app = definition.app;
    if (definition.help_names.empty())
        return ParserExit{.text = help_page(app, app)};
    const std::string& name = definition.help_names.front();
    const CLI::App* sub = nullptr;
    for (const Definition::Subcommand& candidate : definition.subcommands)
        if (candidate.app->get_name() == name)
            sub = candidate.app;
    if (name == definition.help->get_name())
        sub = definition.help;
    if (!sub)
        return usage_error(app, "unrecognized subcommand '" + name + "'");
    if (definition.help_names.size() > 1)
        return usage_error(app, "unrecognized subcommand '" + definition.help_names[1] + "'");
    return ParserExit{.text = help_page(app, *sub)};
}

} // namespace

std::variant<Cli, ParserExit> Cli::try_parse(std::span<const std::string> args) {
    // The parser would answer the same after building every definition and
    // throwing its version exception; the first throw of a process is costly.
    if (args.size() == 2 && (args[1] == "-V" || args[1] == "--version"))
        return ParserExit{.text = std::string(version_line)};
    Definition definition(args);
    CLI::App& app = definition.app;
    if (args.size() <= 1)
        return ParserExit{.text = help_page(app, app), .to_stderr = true, .status = usage_status};

    try {
        app.parse(definition.unparsed);
    } catch (const CLI::CallForHelp&) {
        return ParserExit{.text = app.help()};
    } catch (const CLI::CallForVersion&) {
        return ParserExit{.text = std::string(version_line)};
    } catch (const CLI::ParseError& error) {
        // The library reports a mistyped subcommand as a missing one.
        if (app.get_subcommands().empty() && !app.remaining().empty())
            return usage_error(app, "unrecognized subcommand '" + app.remaining().front() + "'");
        return usage_error(app, error.what());
    }
    if (definition.help->parsed())
        return help_for(definition);

    auto command = definition.command();
    if (!command) {
        auto chosen = app.get_subcommands();
        std::string name = chosen.empty() ? std::string() : chosen.front()->get_name();
        return ParserExit{.text = "error: internal error: the subcommand '" + name + "' has no command\n",
                          .to_stderr = true,
                          .status = internal_status};
    }
    Cli cli{.command = std::move(*command), .config = std::nullopt, .verbose = definition.verbose};
    if (!definition.config.empty())
        cli.config = std::filesystem::path(definition.config);
    return cli;
}

Cli Cli::parse(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto outcome = try_parse(args);
    if (auto* cli = std::get_if<Cli>(&outcome))
        return std::move(*cli);
    auto& exit = std::get<ParserExit>(outcome);
    bool written = support::write_all(exit.to_stderr ? STDERR_FILENO : STDOUT_FILENO, exit.text);
    std::exit(written ? exit.status : 1);
}

} // namespace stashel::cli
