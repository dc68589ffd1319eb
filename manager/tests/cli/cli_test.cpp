/*
 * Tests the command-line parser through Cli::try_parse, which yields either a parsed Cli or a
 * ParserExit holding an exit status, an output stream choice and a text. Parse cases compare the
 * command, the config path and the verbose flag with their expected values. Exit cases check the
 * status, whether output goes to stderr, and that given fragments appear in the text. One test
 * walks the subcommand listing of the program help and checks that each listed name parses to its
 * own alternative of the Commands variant. Every case lists only the user's arguments, and the
 * parse helper supplies argv[0].
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace stashel::cli {
namespace {

using C = Commands;
using Args = std::vector<std::string>;

// Puts the program path first, as argv[0] would be, since try_parse takes the whole argument
// vector and the cases hold only what follows it.
std::variant<Cli, ParserExit> parse(Args args) {
    args.insert(args.begin(), "/usr/bin/stashel");
    return Cli::try_parse(args);
}

// One successful parse; config and verbose default to absent and false, so only cases that give
// global options set them.
struct ParsedCase {
    Args args;
    Commands command;
    std::optional<std::filesystem::path> config = std::nullopt;
    bool verbose = false;
};

class ParsesTo : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(ParsesTo, TheCommandLine) {
    const ParsedCase& c = GetParam();
    auto outcome = parse(c.args);
    // On a failed parse the parser's own text is printed, and the assertion returns before
    // std::get<Cli> could throw.
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << std::get<ParserExit>(outcome).text;
    const Cli& cli = std::get<Cli>(outcome);
    EXPECT_EQ(cli.command, c.command);
    EXPECT_EQ(cli.config, c.config);
    EXPECT_EQ(cli.verbose, c.verbose);
}

// The largest id or limit accepted; its decimal form "18446744073709551615" parses, and one more
// is a usage error in UsageErrors.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Numbers take a leading plus or zeros ("+7", "007"), while padded, hexadecimal or negative ones
// are refused below; after "--" a word that starts with a dash is taken as the positional text or
// query.
INSTANTIATE_TEST_SUITE_P(
    Cli, ParsesTo,
    ::testing::ValuesIn(std::vector<ParsedCase>{
        {{"daemon"}, {C::Daemon{}}},
        {{"daemon", "-f"}, {C::Daemon{.foreground = true}}},
        {{"daemon", "--foreground"}, {C::Daemon{.foreground = true}}},
        {{"copy"}, {C::Copy{.text = std::nullopt}}},
        {{"copy", ""}, {C::Copy{.text = ""}}},
        {{"copy", "two words\n"}, {C::Copy{.text = "two words\n"}}},
        {{"copy", "--", "-x"}, {C::Copy{.text = "-x"}}},
        {{"paste"}, {C::Paste{}}},
        {{"paste", "--json"}, {C::Paste{.json = true}}},
        {{"history"}, {C::History{.limit = 20, .json = false}}},
        {{"history", "--limit", "0"}, {C::History{.limit = 0}}},
        {{"history", "-l", "5", "--json"}, {C::History{.limit = 5, .json = true}}},
        {{"history", "--json", "-l", "5"}, {C::History{.limit = 5, .json = true}}},
        {{"history", "--limit=+7"}, {C::History{.limit = 7}}},
        {{"history", "-l", "18446744073709551615"}, {C::History{.limit = max_u64}}},
        {{"select", "0"}, {C::Select{.id = 0}}},
        {{"select", "18446744073709551615"}, {C::Select{.id = max_u64}}},
        {{"select", "+5"}, {C::Select{.id = 5}}},
        {{"delete", "007"}, {C::Delete{.id = 7}}},
        {{"clear"}, {C::Clear{}}},
        {{"clear-history"}, {C::ClearHistory{.keep_pinned = false}}},
        {{"clear-history", "--keep-pinned"}, {C::ClearHistory{.keep_pinned = true}}},
        {{"pin", "3"}, {C::Pin{.id = 3}}},
        {{"unpin", "4"}, {C::Unpin{.id = 4}}},
        {{"list-pinned"}, {C::ListPinned{}}},
        {{"list-pinned", "--json"}, {C::ListPinned{.json = true}}},
        {{"search", " Mixed Case "}, {C::Search{.query = " Mixed Case ", .limit = 20}}},
        {{"search", "-l", "3", "q", "--json"}, {C::Search{.query = "q", .limit = 3, .json = true}}},
        {{"search", "--", "-minus"}, {C::Search{.query = "-minus", .limit = 20}}},
        {{"search", ""}, {C::Search{.query = "", .limit = 20}}},
        {{"status"}, {C::Status{}}},
        {{"status", "--json"}, {C::Status{.json = true}}},
        {{"reload"}, {C::Reload{}}},
        {{"stop"}, {C::Stop{}}},
        // Global options before or after the subcommand.
        {{"-v", "history"}, {C::History{}}, std::nullopt, true},
        {{"history", "-v"}, {C::History{}}, std::nullopt, true},
        {{"--verbose", "stop"}, {C::Stop{}}, std::nullopt, true},
        {{"-c", "FILE", "status"}, {C::Status{}}, "FILE"},
        {{"status", "--config", "FILE"}, {C::Status{}}, "FILE"},
        {{"--config=dir/my config.toml", "select", "1"}, {C::Select{.id = 1}}, "dir/my config.toml"},
        {{"copy", "-c", "F", "text", "-v"}, {C::Copy{.text = "text"}}, "F", true},
        // A flag with a value is refused only where it stands as an option.
        {{"copy", "--", "--verbose=1"}, {C::Copy{.text = "--verbose=1"}}},
        {{"search", "--json", "--", "--json="}, {C::Search{.query = "--json=", .limit = 20, .json = true}}},
        {{"-c", "--verbose=1", "status"}, {C::Status{}}, "--verbose=1"},
        {{"status", "--config", "--json=false"}, {C::Status{}}, "--json=false"},
        {{"-vc", "--help=", "stop"}, {C::Stop{}}, "--help=", true},
        {{"status", "--json", "--json"}, {C::Status{.json = true}}},
        {{"daemon", "-vf"}, {C::Daemon{.foreground = true}}, std::nullopt, true},
        // A short option that takes a value keeps its forms, also after flags.
        {{"history", "-l5"}, {C::History{.limit = 5}}},
        {{"history", "-vl5"}, {C::History{.limit = 5}}, std::nullopt, true},
        {{"-vcFILE", "status"}, {C::Status{}}, "FILE", true},
        {{"-vc", "-h=", "stop"}, {C::Stop{}}, "-h=", true},
        {{"status", "-c", "-V=1"}, {C::Status{}}, "-V=1"},
    }));

// Each subcommand the program's help lists parses to its own command, and
// the fifteen commands are all different. A listing in another order, or a
// subcommand without its own command, would show here.
TEST(Subcommands, EachListedOneIsItsOwnCommand) {
    // Each subcommand name maps to the extra arguments it needs and the command those must give;
    // the names checked come from the help page, so a listed name absent here fails the find
    // below.
    const std::map<std::string, std::pair<Args, Commands>> expected = {
        {"daemon", {{}, {C::Daemon{}}}},
        {"copy", {{"x"}, {C::Copy{.text = "x"}}}},
        {"paste", {{}, {C::Paste{}}}},
        {"history", {{}, {C::History{}}}},
        {"select", {{"1"}, {C::Select{.id = 1}}}},
        {"delete", {{"2"}, {C::Delete{.id = 2}}}},
        {"clear", {{}, {C::Clear{}}}},
        {"clear-history", {{}, {C::ClearHistory{}}}},
        {"pin", {{"3"}, {C::Pin{.id = 3}}}},
        {"unpin", {{"4"}, {C::Unpin{.id = 4}}}},
        {"list-pinned", {{}, {C::ListPinned{}}}},
        {"search", {{"q"}, {C::Search{.query = "q"}}}},
        {"status", {{}, {C::Status{}}}},
        {"reload", {{}, {C::Reload{}}}},
        {"stop", {{}, {C::Stop{}}}},
    };
    // --help ends the parse with a ParserExit whose text is the program's whole help page.
    auto help = parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<ParserExit>(help));
    std::istringstream page(std::get<ParserExit>(help).text);
    std::vector<std::string> listed;
    bool in_listing = false;
    // The listing starts at a line that is exactly "Subcommands:" and runs over the lines indented
    // two spaces after it; the name runs from column 2 to the next space, so "  clear-history
    // Clear history" gives clear-history. Any other line ends the listing.
    for (std::string line; std::getline(page, line);) {
        if (line == "Subcommands:")
            in_listing = true;
        else if (in_listing && line.starts_with("  "))
            listed.push_back(line.substr(2, line.find(' ', 2) - 2));
        else
            in_listing = false;
    }
    // The help subcommand is listed but only prints a page and exits, so it has no command and is
    // dropped before the count.
    std::erase(listed, "help");
    // Fifteen names must be listed, so an extra or missing listing fails here before any name is
    // parsed.
    ASSERT_EQ(listed.size(), expected.size());
    std::set<std::size_t> alternatives;
    for (const std::string& name : listed) {
        auto found = expected.find(name);
        ASSERT_NE(found, expected.end()) << name << " has no expected command";
        // Copies the extra arguments and puts the name before them, so select is parsed as
        // {"select", "1"}.
        Args args = found->second.first;
        args.insert(args.begin(), name);
        auto outcome = parse(args);
        ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << name << ": " << std::get<ParserExit>(outcome).text;
        EXPECT_EQ(std::get<Cli>(outcome).command, found->second.second) << name;
        // Records which alternative of the Commands variant this name chose; names that share an
        // alternative collapse to one entry of the set.
        alternatives.insert(std::get<Cli>(outcome).command.value.index());
    }
    // Equal only when every alternative is reached by some name, so two subcommands parsing to one
    // alternative, or an alternative that no subcommand reaches, fail here.
    EXPECT_EQ(alternatives.size(), std::variant_size_v<decltype(Commands::value)>);
}

// One parse that ends the process: its exit status, whether the text goes to stderr, and fragments
// the text must contain.
struct ExitCase {
    Args args;
    int status;
    bool to_stderr;
    std::vector<std::string> texts;  // each must appear in the output
};

class EndsTheProcess : public ::testing::TestWithParam<ExitCase> {};

TEST_P(EndsTheProcess, WithTheParserOutput) {
    const ExitCase& c = GetParam();
    auto outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParserExit>(outcome));
    const ParserExit& exit = std::get<ParserExit>(outcome);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.to_stderr, c.to_stderr);
    // Each fragment is searched for anywhere in the text, so order and surrounding words don't
    // matter; a miss prints the whole output.
    for (const std::string& text : c.texts)
        EXPECT_NE(exit.text.find(text), std::string::npos) << "missing " << text << " in\n" << exit.text;
    // A usage error with arguments must also carry a usage line and a pointer to --help; the
    // no-argument case is left out because it is checked against program_help instead.
    if (c.status == 2 && !c.args.empty()) {
        EXPECT_NE(exit.text.find("Usage: stashel"), std::string::npos) << exit.text;
        EXPECT_NE(exit.text.find("--help"), std::string::npos) << exit.text;
    }
}

// Fragments the program's help must show: description, usage line, each global option and each
// subcommand's summary; the no-argument, --help, -h and help cases all share them.
const std::vector<std::string> program_help = {
    "X11 clipboard manager with history support",
    "Usage: stashel",
    "-c,--config <CONFIG>",
    "Path to config file",
    "-v,--verbose",
    "Verbose output",
    "-h,--help",
    "Print help",
    "-V,--version",
    "Print version",
    "Start the clipboard daemon",
    "Copy text to clipboard",
    "Get current clipboard content",
    "Show clipboard history",
    "Select an entry from history",
    "Delete an entry from history",
    "Clear clipboard",
    "clear-history",
    "Clear history",
    "Pin an entry",
    "Unpin an entry",
    "List pinned entries",
    "Search history",
    "Show daemon status",
    "Reload configuration",
    "Stop the daemon",
    "Print this message or the help of the given subcommand(s)",
};

// With no arguments the help goes to stderr with status 2, while asking for help or the version
// prints to stdout with status 0; "help help" shows the help subcommand's own page.
INSTANTIATE_TEST_SUITE_P(
    Help, EndsTheProcess,
    ::testing::ValuesIn(std::vector<ExitCase>{
        {{}, 2, true, program_help},
        {{"--help"}, 0, false, program_help},
        {{"-h"}, 0, false, program_help},
        {{"help"}, 0, false, program_help},
        {{"-V"}, 0, false, {"stashel 0.1.0\n"}},
        {{"--version"}, 0, false, {"stashel 0.1.0\n"}},
        {{"help", "help"}, 0, false, {"COMMAND", "Print help for the subcommand(s)"}},
        {{"daemon", "--help"}, 0, false, {"-f,--foreground", "Run in foreground (don't daemonize)", "-c,--config"}},
        {{"help", "copy"}, 0, false, {"Copy text to clipboard", "TEXT", "Text to copy (reads from stdin if not provided)"}},
        {{"paste", "-h"}, 0, false, {"--json", "Output as JSON"}},
        {{"help", "history"}, 0, false, {"-l,--limit <LIMIT>", "20", "Maximum entries to show", "Output as JSON"}},
        {{"select", "--help"}, 0, false, {"ID", "Entry ID to select"}},
        {{"delete", "--help"}, 0, false, {"Entry ID to delete"}},
        {{"pin", "--help"}, 0, false, {"Entry ID to pin"}},
        {{"unpin", "--help"}, 0, false, {"Entry ID to unpin"}},
        {{"clear-history", "--help"}, 0, false, {"--keep-pinned", "Keep pinned entries"}},
        {{"help", "search"}, 0, false, {"QUERY", "Search query", "Maximum results", "20"}},
        {{"status", "--help", "--json"}, 0, false, {"Show daemon status"}},
    }));

// Missing subcommands or arguments, unknown names, numbers that are signed, padded, fractional,
// non-decimal or past the 64-bit range, surplus positionals, text that is not UTF-8, an empty
// config path, and options a subcommand does not take all exit with status 2 on stderr.
INSTANTIATE_TEST_SUITE_P(
    UsageErrors, EndsTheProcess,
    ::testing::ValuesIn(std::vector<ExitCase>{
        {{"-v"}, 2, true, {"subcommand"}},
        {{"-c", "FILE"}, 2, true, {}},
        {{"bogus"}, 2, true, {"unrecognized subcommand 'bogus'"}},
        {{"--bogus", "status"}, 2, true, {}},
        {{"history", "-V"}, 2, true, {}},
        {{"history", "--limit"}, 2, true, {}},
        {{"history", "--limit", "-1"}, 2, true, {}},
        {{"history", "--limit", "ten"}, 2, true, {}},
        {{"history", "--limit", "0x10"}, 2, true, {}},
        {{"history", "--limit", " 5"}, 2, true, {}},
        {{"history", "-j"}, 2, true, {}},
        {{"history", "surplus"}, 2, true, {}},
        {{"select"}, 2, true, {"ID"}},
        {{"select", "-5"}, 2, true, {}},
        {{"select", "abc"}, 2, true, {}},
        {{"select", "+"}, 2, true, {}},
        {{"select", "18446744073709551616"}, 2, true, {}},
        {{"delete"}, 2, true, {}},
        {{"pin", "1.5"}, 2, true, {}},
        {{"unpin", "-1"}, 2, true, {}},
        {{"select", "1", "2"}, 2, true, {}},
        {{"copy", "a", "b"}, 2, true, {}},
        {{"copy", "not \xff UTF-8"}, 2, true, {}},
        {{"search"}, 2, true, {"QUERY"}},
        {{"search", "-minus"}, 2, true, {}},
        {{"search", "\xc3"}, 2, true, {}},
        {{"clear", "--json"}, 2, true, {}},
        {{"clear-history", "-k"}, 2, true, {}},
        {{"daemon", "--json"}, 2, true, {}},
        {{"-c", "", "status"}, 2, true, {}},
        {{"status", "--config"}, 2, true, {}},
        {{"help", "bogus"}, 2, true, {"bogus"}},
    }));

// A flag is never given a value, not even one the flag would mean anyway.
INSTANTIATE_TEST_SUITE_P(
    FlagValues, EndsTheProcess,
    ::testing::ValuesIn(std::vector<ExitCase>{
        {{"status", "--json=false"}, 2, true, {"error: --json was given a disallowed flag override\n"}},
        {{"paste", "--json=true"}, 2, true, {"--json was given a disallowed flag override", "Usage: stashel paste"}},
        {{"history", "--json=", "-l", "3"}, 2, true, {"--json was given", "Usage: stashel history"}},
        {{"search", "q", "--json={}"}, 2, true, {"--json was given"}},
        {{"list-pinned", "--json=1"}, 2, true, {"--json was given"}},
        {{"clear-history", "--keep-pinned=no"}, 2, true, {"--keep-pinned was given"}},
        {{"clear-history", "--keep-pinned="}, 2, true, {"--keep-pinned was given"}},
        {{"--verbose=1", "status"}, 2, true, {"--verbose was given", "Usage: stashel [OPTIONS] SUBCOMMAND"}},
        {{"stop", "--verbose="}, 2, true, {"--verbose was given", "Usage: stashel stop"}},
        {{"daemon", "--foreground=false"}, 2, true, {"--foreground was given"}},
        {{"--help=no"}, 2, true, {"--help was given"}},
        {{"status", "--help=yes"}, 2, true, {"--help was given"}},
        {{"help", "--help=", "copy"}, 2, true, {"--help was given"}},
        {{"--version=false", "status"}, 2, true, {"--version was given"}},
        {{"--version="}, 2, true, {"--version was given"}},
        {{"status", "-v=1"}, 2, true, {"-v was given", "Usage: stashel status"}},
        // Help and version would end the parse before the value was looked at.
        {{"-h=x"}, 2, true, {"error: -h was given a disallowed flag override\n"}},
        {{"-h="}, 2, true, {"-h was given"}},
        {{"-V=1"}, 2, true, {"error: -V was given a disallowed flag override\n"}},
        {{"-V="}, 2, true, {"-V was given"}},
        {{"history", "-h=x"}, 2, true, {"-h was given", "Usage: stashel history"}},
        {{"help", "-h=", "copy"}, 2, true, {"-h was given"}},
        {{"-vh=x"}, 2, true, {"-h was given"}},
        {{"-hv=1", "status"}, 2, true, {"-v was given"}},
        {{"daemon", "-f=1"}, 2, true, {"-f was given"}},
        {{"history", "-vh="}, 2, true, {"-h was given"}},
    }));

} // namespace
} // namespace stashel::cli
