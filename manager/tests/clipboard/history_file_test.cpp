/*
 * Exercises ClipboardHistory's file handling. save writes a pretty-printed JSON array of entries,
 * load_or_new reads it back or starts empty when no file exists, and check_path gives the start-up
 * verdict on a path. HistoryFileTest gives each test a fresh directory from mkdtemp, with path
 * naming history.json inside it, and removes the directory afterwards. Cases cover exact layout
 * and escaping, round trips including large images, the rules for reading members, the reader's
 * error messages, and how save and load treat links, shared sticky directories, FIFOs, devices, a
 * NUL in a path and a failed write.
 */
#include "clipboard/history.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/base64.hpp"

namespace stashel::clipboard {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Timestamps are whole milliseconds from the clock's epoch, matching the integer timestamp member
// in the file. Negative values fall before the epoch.
Timestamp at_millis(std::int64_t ms) { return Timestamp(milliseconds(ms)); }

// make sets the current time and a hash. The time is replaced with a fixed one so that the written
// file is predictable.
ClipboardEntry text_entry(std::uint64_t id, std::string text, std::int64_t ms) {
    ClipboardEntry e = ClipboardEntry::make(id, ClipboardContent::text(std::move(text)), std::nullopt);
    e.timestamp = at_millis(ms);
    return e;
}

ClipboardEntry image_entry(std::uint64_t id, std::vector<std::uint8_t> data, std::string mime, std::int64_t ms) {
    ClipboardEntry e = ClipboardEntry::make(id, ClipboardContent::image(std::move(data), std::move(mime)), std::nullopt);
    e.timestamp = at_millis(ms);
    return e;
}

// The cause line that names a history file that cannot be loaded.
std::string in_history_file(const fs::path& path) {
    return "in the history file \"" + path.string() + "\", which is left as it is";
}

class HistoryFileTest : public testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX in the buffer itself and creates the directory with
    // owner-only access. That is why the string is written through data() before it becomes dir.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "history-file-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir / "history.json";
    }
    // remove_all removes links without following them, so the links to /dev/zero or /dev/null
    // planted here never touch their targets.
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps every byte as given, including the invalid UTF-8 that some cases depend
    // on.
    void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Sorted names of everything in dir. They show that a save left no temporary file and created
    // nothing else.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(dir))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Loads with deduplication on. max_entries defaults to 100, so only the eviction test trims
    // entries.
    std::expected<ClipboardHistory, Error> load(std::size_t max_entries = 100) const {
        return ClipboardHistory::load_or_new(path, max_entries, true);
    }

    fs::path dir;
    fs::path path;
};

// An empty history is written as the two characters [] with no newline, and loading it starts ids
// at 1.
TEST_F(HistoryFileTest, EmptyHistoryIsTwoCharacters) {
    ClipboardHistory history(10, true);
    ASSERT_TRUE(history.save(path).has_value());
    EXPECT_EQ(read(), "[]");
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->entries.empty());
    EXPECT_EQ(loaded->next_id, 1u);
}

TEST_F(HistoryFileTest, PrettyLayoutWithMembersInOrder) {
    ClipboardHistory history(10, true);
    ClipboardEntry text = text_entry(2, "a\"b\\c\n\t\x1f\x7f\b\f\r caf\xC3\xA9", 1700000000123);
    text.source = "Firefox";
    text.hash = "text-hash";
    ClipboardEntry image = image_entry(1, {'h', 'e', 'l', 'l', 'o'}, "image/png", -1500);
    image.pinned = true;
    image.hash = "image-hash";
    history.entries = {text, image};
    ASSERT_TRUE(history.save(path).has_value());
    EXPECT_EQ(read(), "[\n"
                      "  {\n"
                      "    \"id\": 2,\n"
                      "    \"content\": {\n"
                      "      \"type\": \"text\",\n"
                      "      \"text\": \"a\\\"b\\\\c\\n\\t\\u001f\x7f\\b\\f\\r caf\xC3\xA9\"\n"
                      "    },\n"
                      "    \"source\": \"Firefox\",\n"
                      "    \"timestamp\": 1700000000123,\n"
                      "    \"pinned\": false,\n"
                      "    \"hash\": \"text-hash\"\n"
                      "  },\n"
                      "  {\n"
                      "    \"id\": 1,\n"
                      "    \"content\": {\n"
                      "      \"type\": \"image\",\n"
                      "      \"data\": \"aGVsbG8=\",\n"
                      "      \"mime_type\": \"image/png\"\n"
                      "    },\n"
                      "    \"timestamp\": -1500,\n"
                      "    \"pinned\": true,\n"
                      "    \"hash\": \"image-hash\"\n"
                      "  }\n"
                      "]");
}

// make stamps times finer than a millisecond, and the added 789 microseconds make the cut to whole
// milliseconds visible. The 1000 image bytes cover every byte value, because i*7 taken mod 256
// runs through all 256 values within the first 256 indices. next_id comes back as the highest id,
// 5, plus one, and each entry's hash is registered in hashes.
TEST_F(HistoryFileTest, TextAndImageEntriesRoundTrip) {
    ClipboardHistory history(10, true);
    ClipboardEntry text = ClipboardEntry::make(5, ClipboardContent::text("line one\nline two \xF0\x9F\x98\x80"), "xterm");
    text.timestamp += std::chrono::microseconds(789);  // cut to whole milliseconds
    std::vector<std::uint8_t> png(1000);
    for (std::size_t i = 0; i < png.size(); ++i)
        png[i] = static_cast<std::uint8_t>(i * 7);
    ClipboardEntry image = ClipboardEntry::make(3, ClipboardContent::image(png, "image/png"), std::nullopt);
    image.pinned = true;
    ClipboardEntry empty_image = ClipboardEntry::make(2, ClipboardContent::image({}, "image/gif"), std::nullopt);
    history.entries = {text, image, empty_image};
    ASSERT_TRUE(history.save(path).has_value());

    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_EQ(loaded->entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const ClipboardEntry& want = history.entries[i];
        const ClipboardEntry& got = loaded->entries[i];
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.content, want.content);
        EXPECT_EQ(got.source, want.source);
        EXPECT_EQ(got.pinned, want.pinned);
        EXPECT_EQ(got.hash, want.hash);
        EXPECT_EQ(got.timestamp, std::chrono::floor<milliseconds>(want.timestamp));
    }
    EXPECT_EQ(loaded->next_id, 6u);
    EXPECT_EQ(loaded->hashes.size(), 3u);
}

TEST_F(HistoryFileTest, ImagesLargerThanTheWriteBufferAreWrittenWhole) {
    // Sizes around the writer's 1 MiB buffer and its 3-byte Base64 groups.
    ClipboardHistory history(10, true);
    std::uint64_t id = 1;
    // 3 MiB plus 2 bytes spans several buffers and ends in a partial Base64 group. 786432 bytes is
    // exactly 3/4 MiB and encodes to exactly 1 MiB. One byte more crosses that size and ends in a
    // padded group.
    for (std::size_t size : {(3u << 20) + 2, (1u << 20) / 4 * 3, (1u << 20) / 4 * 3 + 1}) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(i * 131 + i / 4099);
        history.entries.push_back(image_entry(id++, std::move(data), "image/png", 1000));
    }
    // A 3 MiB text that ends in a quote checks that a long string whose last character needs
    // escaping is also written whole.
    history.entries.push_back(text_entry(id++, std::string(3u << 20, 'q') + "\"", 2000));
    ASSERT_TRUE(history.save(path).has_value());

    const std::string text = read();
    // Each image's full Base64 must appear, followed by the comma and newline that end the data
    // member. That shows no chunk was lost or repeated at a buffer edge.
    for (const ClipboardEntry& entry : history.entries) {
        if (const auto* image = entry.content.as_image()) {
            EXPECT_NE(text.find("\"data\": \"" + support::base64::encode(image->data) + "\",\n"), std::string::npos);
        }
    }
    // The file ends with the last entry's closing brace and the array's bracket, with no trailing
    // newline.
    EXPECT_TRUE(text.ends_with("\n  }\n]"));
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_EQ(loaded->entries.size(), history.entries.size());
    for (std::size_t i = 0; i < history.entries.size(); ++i)
        EXPECT_EQ(loaded->entries[i].content, history.entries[i].content) << i;
}

TEST_F(HistoryFileTest, ImageDataWithEscapesIsRead) {
    // JSON allows "\/" for "/"; such data is unescaped before decoding.
    write(R"([{"id": 1, "content": {"type": "image", "data": "/\/8A", "mime_type": "image/png"},)"
          R"( "timestamp": 5, "pinned": false, "hash": "h"}])");
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_EQ(loaded->entries.size(), 1u);
    EXPECT_EQ(loaded->entries[0].content, ClipboardContent::image({0xFF, 0xFF, 0x00}, "image/png"));
}

// Entries keep file order, not id order. next_id is the highest id plus one, so the next push gets
// 8 even though the last entry has id 3.
TEST_F(HistoryFileTest, EntriesKeepFileOrderAndIdsContinueAfterTheHighest) {
    write(R"([
  {"id": 7, "content": {"type": "text", "text": "seven"}, "timestamp": 10, "hash": "h7"},
  {"id": 3, "content": {"type": "text", "text": "three"}, "timestamp": 20, "hash": "h3"}
])");
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_EQ(loaded->entries.size(), 2u);
    EXPECT_EQ(loaded->entries[0].id, 7u);
    EXPECT_EQ(loaded->entries[1].id, 3u);
    EXPECT_EQ(loaded->push(ClipboardContent::text("new"), std::nullopt), 8u);
}

TEST_F(HistoryFileTest, ReadingRulesForMembers) {
    // "type" last, unknown members ignored, source null or absent, pinned
    // absent, a negative timestamp, and equal hashes kept without checking.
    write(R"([
  {"extra": [1, {"x": null}], "id": 1, "hash": "same", "timestamp": -86400000, "source": null,
   "content": {"text": "one", "ignored": true, "type": "text"}},
  {"id": 2, "content": {"mime_type": "image/png", "data": "AAEC", "type": "image", "more": 1},
   "timestamp": 5, "hash": "same", "pinned": true}
])");
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_EQ(loaded->entries.size(), 2u);
    const ClipboardEntry& first = loaded->entries[0];
    EXPECT_EQ(first.content, ClipboardContent::text("one"));
    EXPECT_EQ(first.source, std::nullopt);
    EXPECT_FALSE(first.pinned);
    EXPECT_EQ(first.timestamp, at_millis(-86400000));
    const ClipboardEntry& second = loaded->entries[1];
    EXPECT_EQ(second.content, ClipboardContent::image({0, 1, 2}, "image/png"));
    EXPECT_TRUE(second.pinned);
    // Both entries stored the hash "same". The set holds it once, and neither entry is dropped.
    EXPECT_EQ(loaded->hashes, (std::unordered_set<std::string>{"same"}));

    // Written back without a source member.
    ASSERT_TRUE(loaded->save(path).has_value());
    // A source that was null or absent is written back by leaving the member out, so the word
    // "source" appears nowhere in the file.
    EXPECT_EQ(read().find("source"), std::string::npos);
}

// The stored hash is taken as it is and not recomputed from the text: entry "a" carries the hash
// of "b".
TEST_F(HistoryFileTest, StoredHashIsTrustedByDeduplication) {
    std::string hash_of_b = ClipboardContent::text("b").hash();
    write(R"([{"id": 1, "content": {"type": "text", "text": "a"}, "timestamp": 0, "hash": ")" + hash_of_b +
          R"("}, {"id": 2, "content": {"type": "text", "text": "c"}, "timestamp": 0, "hash": "x"}])");
    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(loaded->entries[0].hash, hash_of_b);
    // "b" matches the stored hash of the front entry, so nothing is added.
    EXPECT_EQ(loaded->push(ClipboardContent::text("b"), std::nullopt), std::nullopt);
    EXPECT_EQ(loaded->entries.size(), 2u);
}

// Five entries, with ids 4 and 5 pinned, are loaded with max_entries 1. Eviction runs during the
// load and removes ids 1 to 3. The two pinned entries stay even though they are above the limit,
// and hashes keeps only their hashes.
TEST_F(HistoryFileTest, EvictionAfterLoadKeepsPinnedEntries) {
    std::string text = "[";
    for (int id = 1; id <= 5; ++id) {
        bool pinned = id == 4 || id == 5;
        // fmt writes a bool as true or false, which is valid JSON for pinned. Doubled braces are
        // literal braces.
        text += fmt::format(R"({}{{"id":{},"content":{{"type":"text","text":"t{}"}},"timestamp":0,"hash":"h{}","pinned":{}}})",
                            id == 1 ? "" : ",", id, id, id, pinned);
    }
    write(text + "]");
    auto loaded = load(1);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    std::vector<std::uint64_t> ids;
    for (const auto& e : loaded->entries)
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(loaded->next_id, 6u);
    EXPECT_EQ(loaded->max_entries, 1u);
    EXPECT_EQ(loaded->hashes, (std::unordered_set<std::string>{"h4", "h5"}));
}

struct LoadFault {
    std::string name;
    std::string file;
    std::string message;  // of the Error::Json
};

// Joins the temp-directory fixture with a parameter, so each fault case writes its own file into a
// fresh directory.
class LoadFaultTest : public HistoryFileTest, public testing::WithParamInterface<LoadFault> {};

// Any fault must fail the whole load as a Json error. The message repeats the reader's text with
// its line and column, the causes add the file line, and the file must stay exactly as written.
TEST_P(LoadFaultTest, WholeLoadFailsWithTheReaderMessage) {
    write(GetParam().file);
    auto loaded = load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), Error::Kind::Json);
    EXPECT_EQ(loaded.error().message(), "JSON error: " + GetParam().message);
    // The daemon's start ends with this error: it names the file, which stays.
    EXPECT_EQ(loaded.error().causes(), (std::vector<std::string>{GetParam().message, in_history_file(path)}));
    EXPECT_EQ(read(), GetParam().file);
}

// One valid entry to build the cases from: {"id":1,"content":C,"timestamp":0,"hash":"h"}.
std::string entry_with(const std::string& content, const std::string& rest = R"("timestamp":0,"hash":"h")") {
    return R"([{"id":1,"content":)" + content + "," + rest + "}]";
}

// Messages use one reader's wording and the position where it stopped. In MissingId, the 64
// characters up to and including the entry's closing brace have been read when the missing id is
// noticed. A wrong type fails at once, before any missing field, as NegativeId and HashNotText
// show with otherwise empty entries. In ContentLastInEntry, the bad image data is reported before
// the entry's missing timestamp and hash.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFaultTest,
    testing::Values(
        LoadFault{"EmptyFile", "", "EOF while parsing a value at line 1 column 0"},
        LoadFault{"NotJson", "hello", "expected value at line 1 column 1"},
        LoadFault{"NotAnArray", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        LoadFault{"TrailingText", "[]\nmore", "trailing characters at line 2 column 1"},
        LoadFault{"SecondArray", "[] []", "trailing characters at line 1 column 4"},
        LoadFault{"EntryNotAnObject", R"(["x"])", "invalid type: string \"x\", expected struct ClipboardEntry at line 1 column 4"},
        LoadFault{"EntryAsArray", "[[1]]", "invalid type: sequence, expected struct ClipboardEntry at line 1 column 1"},
        LoadFault{"MissingId", R"([{"content":{"type":"text","text":"a"},"timestamp":0,"hash":"h"}])",
                  "missing field `id` at line 1 column 64"},
        LoadFault{"MissingContent", R"([{"id":1,"timestamp":0,"hash":"h"}])", "missing field `content` at line 1 column 34"},
        LoadFault{"MissingTimestamp", entry_with(R"({"type":"text","text":"a"})", R"("hash":"h")"),
                  "missing field `timestamp` at line 1 column 57"},
        LoadFault{"MissingHash", entry_with(R"({"type":"text","text":"a"})", R"("timestamp":0)"),
                  "missing field `hash` at line 1 column 60"},
        LoadFault{"DuplicateId", R"([{"id":1,"id":2}])", "duplicate field `id` at line 1 column 13"},
        LoadFault{"DuplicateSource", R"([{"source":null,"source":"a"}])", "duplicate field `source` at line 1 column 24"},
        LoadFault{"NegativeId", R"([{"id":-1}])", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        LoadFault{"IdAsText", R"([{"id":"5"}])", "invalid type: string \"5\", expected u64 at line 1 column 10"},
        LoadFault{"IdAsFloat", R"([{"id":5.0}])", "invalid type: floating point `5.0`, expected u64 at line 1 column 10"},
        LoadFault{"SourceNotText", R"([{"source":5}])", "invalid type: integer `5`, expected a string at line 1 column 12"},
        LoadFault{"PinnedNotBoolean", R"([{"pinned":"yes"}])",
                  "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
        LoadFault{"HashNotText", R"([{"hash":[]}])", "invalid type: sequence, expected a string at line 1 column 9"},
        LoadFault{"TimestampFloat", R"([{"timestamp":1.5}])",
                  "invalid type: floating point `1.5`, expected a timestamp in milliseconds at line 1 column 17"},
        LoadFault{"TimestampOutOfRange", R"([{"timestamp":99999999999999999}])",
                  "invalid value: integer `99999999999999999`, expected a timestamp in milliseconds at line 1 column 31"},
        LoadFault{"ContentNotAnObject", entry_with(R"("text")"),
                  "invalid type: string \"text\", expected internally tagged enum ClipboardContent at line 1 column 25"},
        LoadFault{"ContentWithoutType", entry_with(R"({"text":"a"})"), "missing field `type` at line 1 column 31"},
        LoadFault{"BadTypeValue", entry_with(R"({"type":"Text","text":"a"})"),
                  "unknown variant `Text`, expected `text` or `image` at line 1 column 33"},
        LoadFault{"TypeNotText", entry_with(R"({"type":5})"),
                  "invalid type: integer `5`, expected variant identifier at line 1 column 28"},
        LoadFault{"DuplicateType", entry_with(R"({"type":"text","type":"text"})"),
                  "duplicate field `type` at line 1 column 40"},
        LoadFault{"TextWithoutText", entry_with(R"({"type":"text"})"), "missing field `text` at line 1 column 34"},
        LoadFault{"ImageWithoutData", entry_with(R"({"type":"image","mime_type":"image/png"})"),
                  "missing field `data` at line 1 column 59"},
        LoadFault{"ImageWithoutMime", entry_with(R"({"type":"image","data":""})"),
                  "missing field `mime_type` at line 1 column 45"},
        LoadFault{"UnpaddedData", entry_with(R"({"type":"image","data":"aGk","mime_type":"image/png"})"),
                  "Invalid padding at line 1 column 72"},
        LoadFault{"DataOutsideAlphabet", entry_with(R"({"type":"image","data":"a-k=","mime_type":"image/png"})"),
                  "Invalid symbol 45, offset 1. at line 1 column 73"},
        LoadFault{"DataWithTrailingBits", entry_with(R"({"type":"image","data":"aGl=","mime_type":"image/png"})"),
                  "Invalid last symbol 108, offset 2. at line 1 column 73"},
        LoadFault{"DuplicateData", entry_with(R"({"type":"image","data":"","data":"","mime_type":"x"})"),
                  "duplicate field `data` at line 1 column 71"},
        LoadFault{"ContentLastInEntry", R"([{"id":1,"content":{"type":"image","data":"aGk","mime_type":"x"}}])",
                  "Invalid padding at line 1 column 65"},
        LoadFault{"DataNotText", entry_with(R"({"type":"image","data":5,"mime_type":"x"})"),
                  "invalid type: integer `5`, expected a string at line 1 column 60"}),
    [](const testing::TestParamInfo<LoadFault>& info) { return info.param.name; });

// A missing file starts a new history with the given limit and deduplication flag. An existing
// empty file is a Json error instead.
TEST_F(HistoryFileTest, MissingFileIsANewHistoryButAnEmptyFileIsAnError) {
    auto fresh = ClipboardHistory::load_or_new(dir / "none.json", 7, false);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(fresh->entries.empty());
    EXPECT_EQ(fresh->next_id, 1u);
    EXPECT_EQ(fresh->max_entries, 7u);
    EXPECT_FALSE(fresh->deduplicate);

    write("");
    auto empty = load();
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind(), Error::Kind::Json);
}

// A directory at the path fails with the system's "Is a directory" message. Bytes that are not
// UTF-8 inside a string fail as an IO error, not a Json one. Both end their causes with the file
// line.
TEST_F(HistoryFileTest, UnreadableFilesAreIoErrors) {
    fs::create_directory(path);
    auto directory = load();
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().message(), "IO error: Is a directory (os error 21)");
    EXPECT_EQ(directory.error().causes(),
              (std::vector<std::string>{"Is a directory (os error 21)", in_history_file(path)}));
    fs::remove(path);

    write("[                    \"text and then \xff\"]");
    auto not_utf8 = load();
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().message(), "IO error: stream did not contain valid UTF-8");
    EXPECT_EQ(not_utf8.error().causes(),
              (std::vector<std::string>{"stream did not contain valid UTF-8", in_history_file(path)}));
}

// Missing parent directories are created. When a parent is a regular file, the save fails as Io
// and that file keeps its content.
TEST_F(HistoryFileTest, SaveCreatesMissingParentsAndFailsUnderAFile) {
    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "x", 0)};
    fs::path nested = dir / "a" / "b" / "history.json";
    ASSERT_TRUE(history.save(nested).has_value());
    EXPECT_TRUE(fs::is_regular_file(nested));

    write("[]");
    auto under_file = history.save(path / "history.json");
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(under_file.error().kind(), Error::Kind::Io);
    EXPECT_EQ(read(), "[]");
}

// The old file was 0644. After the save, the history is 0600 and holds the new text, and dir lists
// only history.json, so no temporary file is left.
TEST_F(HistoryFileTest, SavedFileIsPrivateAndReplacesTheOldOne) {
    write("old");
    ::chmod(path.c_str(), 0644);
    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "secret", 0)};
    ASSERT_TRUE(history.save(path).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(read().find("secret"), std::string::npos);
    EXPECT_EQ(files(), (std::vector<std::string>{"history.json"}));
}

// The link stays a link, and its target is rewritten and made owner read-write. The save writes
// where the link points instead of replacing the link with a file.
TEST_F(HistoryFileTest, SaveThroughALinkReplacesItsTarget) {
    fs::create_directory(dir / "elsewhere");
    fs::path target = dir / "elsewhere" / "real.json";
    std::ofstream(target) << "[]";
    fs::create_symlink(target, path);
    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "linked", 0)};
    ASSERT_TRUE(history.save(path).has_value());
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_NE(read().find("linked"), std::string::npos);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// history.json links, by a relative path, to second.json, which links to a missing file in
// elsewhere. The save follows the whole chain, creates first.json there as a regular owner
// read-write file, and leaves both links in place.
TEST_F(HistoryFileTest, SaveThroughADanglingLinkCreatesItsTarget) {
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(fs::path("elsewhere") / "first.json", dir / "second.json");
    fs::create_symlink("second.json", path);
    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "through", 0)};
    ASSERT_TRUE(history.save(path).has_value());
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_TRUE(fs::is_symlink(dir / "second.json"));
    EXPECT_NE(read().find("through"), std::string::npos);
    const fs::path target = dir / "elsewhere" / "first.json";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// history.json and other.json point at each other. The save fails with the system's message for
// too many levels of links, and the link stays.
TEST_F(HistoryFileTest, SaveThroughALinkLoopFails) {
    fs::create_symlink(path.filename(), dir / "other.json");
    fs::remove(path);
    fs::create_symlink("other.json", path);
    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "x", 0)};
    auto saved = history.save(path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "IO error: Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_symlink(path));
}

// A configured path can hold a NUL character; the system calls would see
// only the part before it, another file, which must be neither read nor
// replaced.
TEST_F(HistoryFileTest, PathWithNulNeverReachesTheFileBeforeIt) {
    // Up to the NUL, the path names history.json. load_or_new treats the full path as missing and
    // starts empty, and save fails as Io. The real history.json keeps "my notes", and nothing else
    // appears in dir.
    write("my notes");
    fs::path with_nul = path.native() + std::string("\0.json", 6);
    auto loaded = ClipboardHistory::load_or_new(with_nul, 10, true);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_TRUE(loaded->entries.empty());

    loaded->entries = {text_entry(1, "x", 0)};
    auto saved = loaded->save(with_nul);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
    EXPECT_EQ(read(), "my notes");
    EXPECT_EQ(files(), (std::vector<std::string>{"history.json"}));
}

// A write that runs out of space (here: the file size limit) leaves the
// previous history whole and no temporary file behind.
TEST_F(HistoryFileTest, FailedSaveKeepsThePreviousFile) {
    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "kept", 0)};
    ASSERT_TRUE(history.save(path).has_value());
    std::string before = read();

    // 100000 bytes of text cannot fit under the 4096-byte file size limit set below.
    history.entries.push_front(text_entry(2, std::string(100000, 'x'), 0));
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which would end the process. With the signal
    // ignored, the write fails with the "File too large" error instead. The old limit and handler
    // are restored before any assertion, so a failed check cannot leave the rest of the run
    // limited.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = history.save(path);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "IO error: File too large (os error 27)");
    // The second cause names the file and says it keeps its previous content. The unchanged text
    // and the lone file name confirm both.
    EXPECT_EQ(saved.error().causes(),
              (std::vector<std::string>{"File too large (os error 27)",
                                        "while saving the history file \"" + path.string() +
                                            "\", which keeps its previous content"}));
    EXPECT_EQ(read(), before);
    EXPECT_EQ(files(), (std::vector<std::string>{"history.json"}));
}

// Text that is not valid UTF-8 fails the save as a Json error naming the entry's id, and nothing
// is created at the path.
TEST_F(HistoryFileTest, TextThatIsNotUtf8CannotBeWritten) {
    ClipboardHistory history(10, true);
    history.entries = {text_entry(4, "bad \xff", 0)};
    auto saved = history.save(path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), Error::Kind::Json);
    EXPECT_EQ(saved.error().message(), "JSON error: the text of entry 4 is not valid UTF-8");
    EXPECT_FALSE(fs::exists(path));
}

// A directory shared by all users, as /tmp is: sticky and writable by
// everyone. Another user can plant links in it; a save follows a link there
// only when it belongs to this user or to the directory's owner.
struct SharedLinkCase {
    std::string name;
    uid_t link_owner;  // nobody_uid stands for another user
    uid_t directory_owner;
    bool followed;
    bool on_the_way;  // the link is a directory on the way, not the file
};

// A uid other than root's. It owns the other user's links and directories in these root-only
// tests.
constexpr uid_t nobody_uid = 65534;

class SharedDirectoryLinkTest : public HistoryFileTest, public testing::WithParamInterface<SharedLinkCase> {
protected:
    // 01777 is world-writable with the sticky bit. chown and lchown need root, so the cases are
    // skipped for other users.
    void SetUp() override {
        HistoryFileTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "planting another user's link needs root";
        shared = dir / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::chown(shared.c_str(), GetParam().directory_owner, 0), 0);
        fs::create_directory(dir / "chosen");
    }

    fs::path shared;
};

TEST_P(SharedDirectoryLinkTest, OnlyTheUsersOrTheDirectoryOwnersLinksAreFollowed) {
    const SharedLinkCase& c = GetParam();
    // The link names a place of its owner's choosing, which does not exist yet.
    const fs::path link = shared / (c.on_the_way ? "stashel" : "history.json");
    const fs::path target = c.on_the_way ? dir / "chosen" : dir / "chosen" / "history.json";
    const fs::path saved_at = dir / "chosen" / "history.json";
    fs::create_symlink(target, link);
    // lchown changes the link itself, not its target, and the link's owner is what the save
    // checks.
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, 0), 0);
    const fs::path history_path = c.on_the_way ? link / "history.json" : link;

    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "secret", 0)};
    auto saved = history.save(history_path);
    EXPECT_TRUE(fs::is_symlink(link));
    if (c.followed) {
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
        std::ifstream in(saved_at);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("secret"), std::string::npos);
        return;
    }
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
    EXPECT_EQ(saved.error().message(),
              fmt::format("IO error: not following the symbolic link \"{}\": it belongs to uid {}, neither to this "
                          "user nor to the owner of its sticky, world-writable directory",
                          link.string(), c.link_owner));
    EXPECT_FALSE(fs::exists(fs::symlink_status(saved_at)));
    EXPECT_TRUE(fs::is_empty(dir / "chosen"));
}

// The load holds a link to the save's rule: a history that a save would
// refuse to write through the link is not read through it either, here a
// file that the link's owner put at its target.
TEST_P(SharedDirectoryLinkTest, TheLoadFollowsALinkOnlyWhereTheSaveWould) {
    const SharedLinkCase& c = GetParam();
    const fs::path link = shared / (c.on_the_way ? "stashel" : "history.json");
    const fs::path target = c.on_the_way ? dir / "chosen" : dir / "chosen" / "history.json";
    const fs::path held_at = dir / "chosen" / "history.json";
    const std::string theirs =
        R"([{"id":3,"content":{"type":"text","text":"theirs"},"timestamp":0,"hash":"h"}])";
    std::ofstream(held_at) << theirs;
    ASSERT_EQ(::chown(held_at.c_str(), c.link_owner, 0), 0);
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, 0), 0);
    const fs::path history_path = c.on_the_way ? link / "history.json" : link;

    auto loaded = ClipboardHistory::load_or_new(history_path, 10, true);
    if (c.followed) {
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
        ASSERT_EQ(loaded->entries.size(), 1u);
        EXPECT_EQ(loaded->entries[0].id, 3u);
        return;
    }
    ASSERT_FALSE(loaded.has_value());
    const std::string refusal =
        fmt::format("not following the symbolic link \"{}\": it belongs to uid {}, neither to this user nor to the "
                    "owner of its sticky, world-writable directory",
                    link.string(), c.link_owner);
    EXPECT_EQ(loaded.error().message(), "IO error: " + refusal);
    EXPECT_EQ(loaded.error().causes(), (std::vector<std::string>{refusal, in_history_file(history_path)}));
    std::ifstream in(held_at);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), theirs);
}

// These run as root, so owner 0 is this user. Another user's link is followed only when that user
// also owns the sticky directory. This user's own link is followed even in another user's
// directory.
INSTANTIATE_TEST_SUITE_P(
    Owners, SharedDirectoryLinkTest,
    testing::Values(SharedLinkCase{"AnotherUsersLink", nobody_uid, 0, false, false},
                    SharedLinkCase{"AnotherUsersLinkOnTheWay", nobody_uid, 0, false, true},
                    SharedLinkCase{"TheUsersOwnLink", 0, 0, true, false},
                    SharedLinkCase{"TheUsersOwnLinkOnTheWay", 0, 0, true, true},
                    SharedLinkCase{"TheDirectoryOwnersLink", nobody_uid, nobody_uid, true, false},
                    SharedLinkCase{"TheUsersLinkInAnotherUsersDirectory", 0, nobody_uid, true, false}),
    [](const testing::TestParamInfo<SharedLinkCase>& info) { return info.param.name; });

// Outside a sticky directory links are followed whoever owns them, as before.
TEST_F(HistoryFileTest, AnotherUsersLinkInAPrivateDirectoryIsFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's link needs root";
    fs::create_directory(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere" / "history.json", path);
    ASSERT_EQ(::lchown(path.c_str(), nobody_uid, 0), 0);
    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "x", 0)};
    auto saved = history.save(path);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_TRUE(fs::is_regular_file(dir / "elsewhere" / "history.json"));
}

// Only a regular file is read: a FIFO with no writer must not hang the load,
// nor a device feed it without end. Nothing is created or written there.
struct NotRegularCase {
    std::string name;
    // Creates the node at the path, either the node itself or a link to a system device.
    void (*plant)(const fs::path& path);
    std::string target;  // what is there, as the message names it; empty: the path itself
    std::string kind;
};

// Lets gtest print a case by its name instead of dumping the struct's raw bytes, function pointer
// included.
void PrintTo(const NotRegularCase& c, std::ostream* out) { *out << c.name; }

class NotRegularTest : public HistoryFileTest, public testing::WithParamInterface<NotRegularCase> {};

// When the path is a link, the message names the link's target, while the cause line still names
// the path. No file other than history.json may appear in dir.
TEST_P(NotRegularTest, TheLoadIsRefusedNamingTheFile) {
    GetParam().plant(path);
    const std::string target = GetParam().target.empty() ? path.string() : GetParam().target;
    auto loaded = load();
    ASSERT_FALSE(loaded.has_value());
    const std::string message = fmt::format("\"{}\" is {}, not a regular file", target, GetParam().kind);
    EXPECT_EQ(loaded.error().kind(), Error::Kind::Io);
    EXPECT_EQ(loaded.error().message(), "IO error: " + message);
    EXPECT_EQ(loaded.error().causes(), (std::vector<std::string>{message, in_history_file(path)}));
    EXPECT_EQ(files(), (std::vector<std::string>{"history.json"}));
}

// The FIFO has no writer, so opening it for reading could block. The device links point outside
// dir, and TearDown removes them only as links.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegularTest,
    testing::Values(
        NotRegularCase{"Fifo", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "",
                       "a FIFO"},
        NotRegularCase{"LinkToDevZero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
                       "/dev/zero", "a character device"},
        NotRegularCase{"LinkToDevNull", [](const fs::path& path) { fs::create_symlink("/dev/null", path); },
                       "/dev/null", "a character device"}),
    [](const testing::TestParamInfo<NotRegularCase>& info) { return info.param.name; });

// Nor does the save write where the load refuses to read: a FIFO or a
// device at the path, or where its links lead, is refused and left as it is.
struct SaveRefusedCase {
    std::string name;
    // Makes the node at node_path and puts the history path there, itself
    // or as a link to it; false when this system does not allow the node.
    bool (*plant)(const fs::path& history, const fs::path& node_path);
    bool linked;  // the history path is a link to the node
    mode_t type;
    std::string kind;
};

// Prints the case by name, for the same reason as the PrintTo above.
void PrintTo(const SaveRefusedCase& c, std::ostream* out) { *out << c.name; }

class SaveRefusedTest : public HistoryFileTest, public testing::WithParamInterface<SaveRefusedCase> {};

// When linked, the node sits in dir under its own name; otherwise it is at the path itself. A
// system that refuses mkfifo or mknod skips with the errno text. After the refused save, the node
// keeps its type, the link stays, and the listing of dir is unchanged.
TEST_P(SaveRefusedTest, TheSaveIsRefusedNamingTheFileAndTheNodeStays) {
    const SaveRefusedCase& c = GetParam();
    const fs::path node = c.linked ? dir / "node" : path;
    if (!c.plant(path, node))
        GTEST_SKIP() << "this system does not allow the node: " << std::strerror(errno);
    const auto before = files();
    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "secret", 0)};
    auto saved = history.save(path);
    ASSERT_FALSE(saved.has_value());
    const std::string message = fmt::format("\"{}\" is {}, not a regular file", node.string(), c.kind);
    EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
    EXPECT_EQ(saved.error().message(), "IO error: " + message);
    EXPECT_EQ(saved.error().causes(),
              (std::vector<std::string>{message, "while saving the history file \"" + path.string() +
                                                     "\", which keeps its previous content"}));
    struct stat info {};
    ASSERT_EQ(::lstat(node.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, c.type);
    EXPECT_EQ(fs::is_symlink(path), c.linked);
    EXPECT_EQ(files(), before);
}

// Both makers report failure instead of asserting, so the test can skip where such nodes cannot be
// made.
bool make_fifo(const fs::path& node) { return ::mkfifo(node.c_str(), 0600) == 0; }
// The null device's numbers, on a node of the test's own: a save that
// replaced it would not replace the system's /dev/null.
bool make_device(const fs::path& node) { return ::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }

// LinkToAFifo uses a relative link and LinkToACharacterDevice an absolute one, so both forms are
// followed before the node's type is judged.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SaveRefusedTest,
    testing::Values(
        SaveRefusedCase{"Fifo", [](const fs::path&, const fs::path& node) { return make_fifo(node); }, false,
                        S_IFIFO, "a FIFO"},
        SaveRefusedCase{"LinkToAFifo",
                        [](const fs::path& history, const fs::path& node) {
                            fs::create_symlink(node.filename(), history);
                            return make_fifo(node);
                        },
                        true, S_IFIFO, "a FIFO"},
        SaveRefusedCase{"LinkToACharacterDevice",
                        [](const fs::path& history, const fs::path& node) {
                            fs::create_symlink(node, history);
                            return make_device(node);
                        },
                        true, S_IFCHR, "a character device"}),
    [](const testing::TestParamInfo<SaveRefusedCase>& info) { return info.param.name; });

// The check that the daemon's start makes refuses a path exactly where a
// save would refuse it, with the save's reason; a path it lets through, the
// save writes. Each case: what to put there, and what the check says.
struct StartCheckCase {
    std::string name;
    void (*plant)(const fs::path& dir, const fs::path& history);
    std::optional<bool> present;  // nothing: refused
};

void PrintTo(const StartCheckCase& c, std::ostream* out) { *out << c.name; }

class StartCheckTest : public HistoryFileTest, public testing::WithParamInterface<StartCheckCase> {
protected:
    // Only cases whose name starts with AnotherUsers change a link's owner and need root. The name
    // prefix is how the skip picks them out.
    void SetUp() override {
        HistoryFileTest::SetUp();
        if (GetParam().name.starts_with("AnotherUsers") && ::geteuid() != 0)
            GTEST_SKIP() << "planting another user's link needs root";
    }
};

// check_path runs before save, so a file that save creates is still absent when the check runs. A
// refused path must fail both calls with the same message; the check's causes are the save's first
// cause plus the history-file line. For an accepted path, the check reports whether a file is
// present, and the save must succeed.
TEST_P(StartCheckTest, TheStartRefusesThePathWhereTheSaveWould) {
    const StartCheckCase& c = GetParam();
    c.plant(dir, path);
    auto checked = ClipboardHistory::check_path(path);
    ClipboardHistory history(10, true);
    history.entries = {text_entry(1, "x", 0)};
    auto saved = history.save(path);
    if (!c.present) {
        ASSERT_FALSE(checked.has_value());
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(checked.error().message(), saved.error().message());
        EXPECT_EQ(checked.error().causes(),
                  (std::vector<std::string>{saved.error().causes().at(0), in_history_file(path)}));
        return;
    }
    ASSERT_TRUE(checked.has_value()) << checked.error().message();
    EXPECT_EQ(*checked, *c.present);
    EXPECT_TRUE(saved.has_value()) << saved.error().message();
}

// NoFileYetInAMissingDirectory links to a file in a directory that does not exist yet. The check
// reports it absent, and the save still writes there. A link loop, a FIFO and a directory at the
// path are all refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, StartCheckTest,
    testing::Values(
        StartCheckCase{"NoFile", [](const fs::path&, const fs::path&) {}, false},
        StartCheckCase{"NoFileYetInAMissingDirectory",
                       [](const fs::path& dir, const fs::path& history) {
                           fs::create_symlink(dir / "new" / "history.json", history);
                       },
                       false},
        StartCheckCase{"RegularFile", [](const fs::path&, const fs::path& history) { std::ofstream(history) << "[]"; },
                       true},
        StartCheckCase{"LinkLoop",
                       [](const fs::path& dir, const fs::path& history) {
                           fs::create_symlink("other.json", history);
                           fs::create_symlink("history.json", dir / "other.json");
                       },
                       std::nullopt},
        StartCheckCase{"AnotherUsersDanglingLinkInASharedDirectory",
                       [](const fs::path& dir, const fs::path& history) {
                           const fs::path shared = dir / "shared";
                           fs::create_directory(shared);
                           ::chmod(shared.c_str(), 01777);
                           // The shared directory belongs to root here, so a link owned by
                           // nobody_uid is neither this user's nor the directory owner's. It is
                           // reached through history.json, so it is a link on the way.
                           fs::create_symlink(dir / "chosen.json", shared / "history.json");
                           ::lchown((shared / "history.json").c_str(), nobody_uid, nobody_uid);
                           fs::create_symlink(shared / "history.json", history);
                       },
                       std::nullopt},
        StartCheckCase{"Fifo", [](const fs::path&, const fs::path& history) { ::mkfifo(history.c_str(), 0600); },
                       std::nullopt},
        StartCheckCase{"Directory", [](const fs::path&, const fs::path& history) { fs::create_directory(history); },
                       std::nullopt}),
    [](const testing::TestParamInfo<StartCheckCase>& info) { return info.param.name; });

} // namespace
} // namespace stashel::clipboard
