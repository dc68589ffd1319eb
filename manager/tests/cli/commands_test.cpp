/*
 * Tests the two halves of a client run apart from any socket. make_request turns a parsed command
 * into its request line, reading standard input only for a copy without text. print_reply takes a
 * deserialized reply and writes it to the given streams, returning the exit status or an error
 * whose message is checked. Memory files stand in for the streams, so input can be given in
 * advance and output read back afterwards. The cases fix the request format, the text and JSON
 * layouts, and the statuses for failure replies, undecodable data and closed pipes.
 */
#include "cli/commands.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace stashel::cli {
namespace {

using C = Commands;

// A file in memory standing in for one of the client's streams.
class MemoryFile {
public:
    // The memory file is close-on-exec and owned by this object alone.
    MemoryFile() : fd_(::memfd_create("stream", MFD_CLOEXEC)) {}
    // Writes the content and rewinds, so the reader starts at the first byte.
    explicit MemoryFile(std::string_view content) : MemoryFile() {
        EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::lseek(fd_, 0, SEEK_SET);
    }
    // Copying is deleted because a copy would close the same descriptor a second time.
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return fd_; }
    // Reads from offset 0 with pread, using the bytes gathered so far as the offset, so the
    // current position, moved by writes, does not matter.
    std::string content() const {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    int fd_;
};

// A command and the exact line it must serialize to, without a newline.
struct RequestCase {
    Commands command;
    std::string line;
};

class Request : public ::testing::TestWithParam<RequestCase> {};

// Standard input holds "unread" to show that commands with their own text never take it. Copy with
// an explicitly empty text sends "", not the input.
TEST_P(Request, IsTheCommandSent) {
    MemoryFile in("unread");
    auto request = make_request(GetParam().command, in.fd());
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->serialize(), GetParam().line);
}

// Per these cases, json flags never reach the request, and a limit of 0 is sent as it is. The
// largest 64-bit id is written exactly. Stop is sent as quit, and a query keeps its spaces and
// case.
INSTANTIATE_TEST_SUITE_P(
    Commands, Request,
    ::testing::ValuesIn(std::vector<RequestCase>{
        {{C::Copy{.text = "hi \n"}}, R"({"command":"copy","text":"hi \n"})"},
        {{C::Copy{.text = ""}}, R"({"command":"copy","text":""})"},
        {{C::Paste{.json = true}}, R"({"command":"paste"})"},
        {{C::History{.limit = 20, .json = true}}, R"({"command":"history","limit":20})"},
        {{C::History{.limit = 0}}, R"({"command":"history","limit":0})"},
        {{C::Select{.id = 18446744073709551615u}}, R"({"command":"select","id":18446744073709551615})"},
        {{C::Delete{.id = 3}}, R"({"command":"delete","id":3})"},
        {{C::Clear{}}, R"({"command":"clear"})"},
        {{C::ClearHistory{.keep_pinned = true}}, R"({"command":"clear_history","keep_pinned":true})"},
        {{C::ClearHistory{.keep_pinned = false}}, R"({"command":"clear_history","keep_pinned":false})"},
        {{C::Pin{.id = 1}}, R"({"command":"pin","id":1})"},
        {{C::Unpin{.id = 2}}, R"({"command":"unpin","id":2})"},
        {{C::ListPinned{.json = true}}, R"({"command":"list_pinned"})"},
        {{C::Search{.query = " Ab C ", .limit = 5, .json = true}}, R"({"command":"search","query":" Ab C ","limit":5})"},
        {{C::Status{}}, R"({"command":"status"})"},
        {{C::Reload{}}, R"({"command":"reload"})"},
        {{C::Stop{}}, R"({"command":"quit"})"},
    }));

// Input for Copy without text, and the line it must give.
struct StdinCase {
    std::string input;
    std::string line;
};

class CopyFromStdin : public ::testing::TestWithParam<StdinCase> {};

// Carriage returns, surrounding spaces and a 200000-byte input all arrive unchanged.
TEST_P(CopyFromStdin, SendsAllOfItUnchanged) {
    MemoryFile in(GetParam().input);
    auto request = make_request({C::Copy{}}, in.fd());
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->serialize(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Commands, CopyFromStdin,
                         ::testing::ValuesIn(std::vector<StdinCase>{
                             {"line\n", R"({"command":"copy","text":"line\n"})"},
                             {"", R"({"command":"copy","text":""})"},
                             {"  two\r\nlines  ", R"({"command":"copy","text":"  two\r\nlines  "})"},
                             {std::string(200'000, 'a'), R"({"command":"copy","text":")" +
                                                             std::string(200'000, 'a') + "\"}"},
                         }));

// Valid bytes followed by invalid ones still fail the whole request.
TEST(CopyFromStdin, InputThatIsNotUtf8IsReportedWithItsOwnMessage) {
    MemoryFile in("ok \xff\xfe");
    auto request = make_request({C::Copy{}}, in.fd());
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(error_report(request.error()), "Error: stream did not contain valid UTF-8\n");
}

// A descriptor of -1 fails the read, and the report shows the system's message and error number.
TEST(CopyFromStdin, UnreadableInputIsTheSystemError) {
    auto request = make_request({C::Copy{}}, -1);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(error_report(request.error()), "Error: Bad file descriptor (os error 9)\n");
}

// A non-empty failure means print_reply must return an error with that message, and status is then
// not checked.
struct PrintCase {
    std::string name;
    Commands command;
    std::string reply;  // the reply line
    std::string out;
    std::string err;
    int status = 0;
    std::string failure = {};  // the report's message, when the run fails
};

class Print : public ::testing::TestWithParam<PrintCase> {};

// No input stream is given, since printing a reply reads none.
TEST_P(Print, WritesTheReplyAndGivesTheStatus) {
    const PrintCase& c = GetParam();
    auto reply = ipc::Response::deserialize(c.reply);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    MemoryFile out, err;
    auto status = print_reply(c.command, *reply, Streams{.in = -1, .out = out.fd(), .err = err.fd()});
    if (!c.failure.empty()) {
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message, c.failure);
    } else {
        ASSERT_TRUE(status.has_value()) << status.error().message;
        EXPECT_EQ(*status, c.status);
    }
    EXPECT_EQ(out.content(), c.out);
    EXPECT_EQ(err.content(), c.err);
}

// The first entry is pinned and short; the second is unpinned, an image, and has a six-digit id.
const std::string two_entries = R"({"success":true,"data":[)"
                                R"({"id":7,"preview":"hello","content_type":"text","size":5,)"
                                R"("timestamp":"2026-01-02T03:04:05+00:00","pinned":true},)"
                                R"({"id":123456,"preview":"[Image: image/png, 10 bytes]","content_type":"image",)"
                                R"("size":10,"timestamp":"2026-01-02T03:04:06+00:00","pinned":false,"source":"Gimp"}]})";

const std::string status_reply = R"({"success":true,"data":{"uptime_secs":42,"history_count":3,"pinned_count":1,)"
                                 R"("owns_clipboard":true,"watching_primary":false,"current_preview":"abc",)"
                                 R"("current_type":"text"}})";

// Rows are a pin marker, the id right-aligned to at least 4 digits, and the type right-aligned to
// 8: "*   7" and "    text", while 123456 overflows the id width. JSON output is indented by two
// spaces with keys sorted, and missing data prints null. Failures print "Error: " and the text,
// which may be empty, with status 1. Undecodable data returns an error.
INSTANTIATE_TEST_SUITE_P(
    Commands, Print,
    ::testing::ValuesIn(std::vector<PrintCase>{
        {"ActionSuccess", {C::Copy{.text = "x"}}, R"({"success":true,"data":{"ignored":1}})", "", "", 0},
        {"StopSuccess", {C::Stop{}}, R"({"success":true})", "", "", 0},
        {"ActionFailure", {C::Select{.id = 7}}, R"({"success":false,"error":"Entry not found: 7"})", "",
         "Error: Entry not found: 7\n", 1},
        {"ActionFailureWithoutText", {C::Pin{.id = 1}}, R"({"success":false})", "", "Error: \n", 1},
        {"QueryFailure", {C::Paste{}}, R"({"success":false,"error":"Clipboard is empty"})", "",
         "Error: Clipboard is empty\n", 1},
        {"QueryFailureWithJson", {C::Status{.json = true}}, R"({"success":false,"error":"x"})", "", "Error: x\n", 1},
        {"QueryFailureWithData", {C::History{}}, R"({"success":false,"error":"x","data":[]})", "", "Error: x\n", 1},
        {"QueryFailureWithoutText", {C::Search{.query = "q", .json = true}}, R"({"success":false})", "", "Error: \n",
         1},
        {"HistoryRows", {C::History{}}, two_entries,
         "*   7 |     text | hello\n"
         " 123456 |    image | [Image: image/png, 10 bytes]\n",
         "", 0},
        {"SearchRows", {C::Search{.query = "h"}}, two_entries,
         "*   7 |     text | hello\n"
         " 123456 |    image | [Image: image/png, 10 bytes]\n",
         "", 0},
        {"HistoryEmpty", {C::History{}}, R"({"success":true,"data":[]})", "", "", 0},
        {"HistoryEmptyJson", {C::History{.json = true}}, R"({"success":true,"data":[]})", "[]\n", "", 0},
        {"ListPinnedJson", {C::ListPinned{.json = true}}, R"({"success":true,"data":[{"b":1,"a":{"d":[],"c":{}}}]})",
         "[\n  {\n    \"a\": {\n      \"c\": {},\n      \"d\": []\n    },\n    \"b\": 1\n  }\n]\n", "", 0},
        {"JsonWithoutData", {C::Status{.json = true}}, R"({"success":true})", "null\n", "", 0},
        {"JsonEscapes", {C::Paste{.json = true}}, "{\"success\":true,\"data\":{\"text\":\"\\u0001\\\"\\n\xc3\xa9\"}}",
         "{\n  \"text\": \"\\u0001\\\"\\n\xc3\xa9\"\n}\n", "", 0},
        {"TextWithoutData", {C::History{}}, R"({"success":true})", "", "", 0},
        {"Status", {C::Status{}}, status_reply,
         "History entries: 3\nPinned entries:  1\nOwns clipboard:  true\nWatch PRIMARY:   false\n"
         "Uptime:          42s\nCurrent:         abc\n",
         "", 0},
        {"StatusWithoutCurrent", {C::Status{}},
         R"({"success":true,"data":{"uptime_secs":0,"history_count":0,"pinned_count":0,)"
         R"("owns_clipboard":false,"watching_primary":true}})",
         "History entries: 0\nPinned entries:  0\nOwns clipboard:  false\nWatch PRIMARY:   true\n"
         "Uptime:          0s\n",
         "", 0},
        {"PasteText", {C::Paste{}}, R"({"success":true,"data":{"id":1,"content_type":"text","text":"abc"}})", "abc",
         "", 0},
        {"PasteImage", {C::Paste{}},
         R"({"success":true,"data":{"id":1,"content_type":"image","image_data":"AAAA","mime_type":"image/png"}})", "",
         "[Image content - use --json to get base64 data]\n", 0},
        {"PasteNothing", {C::Paste{}}, R"({"success":true,"data":{"id":1,"content_type":"text"}})", "", "", 0},
        {"PasteJsonKeyOrder", {C::Paste{.json = true}},
         R"({"success":true,"data":{"text":"abc","id":1,"content_type":"text"}})",
         "{\n  \"content_type\": \"text\",\n  \"id\": 1,\n  \"text\": \"abc\"\n}\n", "", 0},
        {"HistoryDataNotAList", {C::History{}}, R"({"success":true,"data":{"id":1}})", "", "", 0,
         "invalid type: map, expected a sequence"},
        {"HistoryEntryIncomplete", {C::History{}}, R"({"success":true,"data":[{"id":1}]})", "", "", 0,
         "missing field `preview`"},
        {"StatusIncomplete", {C::Status{}}, R"({"success":true,"data":{"history_count":1}})", "", "", 0,
         "missing field `pinned_count`"},
        {"PasteNotARecord", {C::Paste{}}, R"({"success":true,"data":"abc"})", "", "", 0,
         "invalid type: string \"abc\", expected struct PasteResponse"},
    }),
    [](const auto& info) { return info.param.name; });

// SIGPIPE is ignored for the whole process, so a write into the closed pipe fails with an error
// instead of ending the test.
TEST(Print, OutputIntoAClosedPipeEndsQuietlyWithOne) {
    std::signal(SIGPIPE, SIG_IGN);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    MemoryFile err;
    auto reply = ipc::Response::deserialize(two_entries);
    ASSERT_TRUE(reply.has_value());
    // Both the table and the JSON form of history give status 1 rather than an error.
    for (const Commands& command : {Commands{C::History{}}, Commands{C::History{.json = true}}}) {
        auto status = print_reply(command, *reply, Streams{.in = -1, .out = pipe_fds[1], .err = err.fd()});
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
    }
    auto failed = ipc::Response::deserialize(R"({"success":false,"error":"x"})");
    // The failure report goes to standard error, here the closed pipe, so standard output is
    // unused and set to -1.
    auto status = print_reply({C::Paste{}}, *failed, Streams{.in = -1, .out = -1, .err = pipe_fds[1]});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    // Nothing was written to the error file by the history runs.
    EXPECT_EQ(err.content(), "");
    ::close(pipe_fds[1]);
}

} // namespace
} // namespace stashel::cli
