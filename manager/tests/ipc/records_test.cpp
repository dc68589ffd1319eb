/*
 * Tests the IPC record types: EntryInfo built from a clipboard entry, then EntryInfo, StatusInfo
 * and PasteResponse read back from JSON values, and Event written as a single JSON line. Records
 * can be read in two shapes: an object keyed by field name, or a positional array. Parameter
 * tables pair each input with either the expected record or the exact error text, so the wording
 * of deserialize errors is tested as strictly as the values. The shared fixtures full_entry and
 * full_info describe the same record. The without and with helpers derive variants from copies, so
 * the fixtures stay intact for later cases.
 */
#include "ipc/records.hpp"

#include <ostream>

#include <gtest/gtest.h>

namespace stashel::ipc {
namespace {

using clipboard::ClipboardContent;
using clipboard::ClipboardEntry;
using nlohmann::json;

// Builds the instant from a civil date plus a time of day that includes 500 ms, so the formatted
// timestamp in TextEntry carries a three-digit fraction.
clipboard::Timestamp capture_time() {
    using namespace std::chrono;
    return clipboard::Timestamp{sys_days{year{2026} / 12 / 14}.time_since_epoch() + hours{14} + minutes{11} +
                                seconds{27} + milliseconds{500}};
}

TEST(EntryInfoFromTest, TextEntry) {
    // The text holds a newline and a two-byte escape sequence. Size counts bytes, 1 + 2 + 3 + 1 +
    // 5 = 12, while the preview replaces the newline with a space.
    ClipboardEntry entry{.id = 12, .content = ClipboardContent::text("h\xC3\xA9llo\nworld"), .source = "Firefox",
                         .timestamp = capture_time(), .pinned = true, .hash = ""};
    EntryInfo info = EntryInfo::from(entry);
    // The timestamp is written with an explicit +00:00 offset and the millisecond fraction from
    // capture_time. Pinned and source pass through unchanged.
    EXPECT_EQ(info, (EntryInfo{.id = 12, .preview = "h\xC3\xA9llo world", .content_type = "text", .size = 12,
                               .timestamp = "2026-12-14T14:11:27.500+00:00", .pinned = true, .source = "Firefox"}));
}

TEST(EntryInfoFromTest, ImageEntryWithoutSource) {
    // For an image, size is the byte count of the data, and the preview names the MIME type and
    // that count instead of showing content. A missing source stays nullopt.
    ClipboardEntry entry{.id = 3, .content = ClipboardContent::image(std::vector<std::uint8_t>(2048, 1), "image/png"),
                         .source = std::nullopt, .timestamp = capture_time(), .pinned = false, .hash = ""};
    EntryInfo info = EntryInfo::from(entry);
    EXPECT_EQ(info.content_type, "image");
    EXPECT_EQ(info.size, 2048u);
    EXPECT_EQ(info.preview, "[Image: image/png, 2048 bytes]");
    EXPECT_EQ(info.source, std::nullopt);
}

TEST(EntryInfoFromTest, PreviewStopsAtOneHundredCharacters) {
    ClipboardEntry entry{.id = 1, .content = ClipboardContent::text(std::string(150, 'x')), .source = std::nullopt,
                         .timestamp = capture_time(), .pinned = false, .hash = ""};
    EntryInfo info = EntryInfo::from(entry);
    // The preview keeps the first 100 characters and appends "...", so a 150-character text gives
    // a 103-character preview, while size still reports all 150.
    EXPECT_EQ(info.preview, std::string(100, 'x') + "...");
    EXPECT_EQ(info.size, 150u);
}

// Object form of full_info. The two must stay in step, because several cases compare one against
// the other. Unlike capture_time, its timestamp has no fraction.
const json full_entry = {{"id", 7},       {"preview", "abc"},
                         {"content_type", "text"}, {"size", 3},
                         {"timestamp", "2026-12-14T14:11:27+00:00"}, {"pinned", true},
                         {"source", "Firefox"}};

const EntryInfo full_info{.id = 7, .preview = "abc", .content_type = "text", .size = 3,
                          .timestamp = "2026-12-14T14:11:27+00:00", .pinned = true, .source = "Firefox"};

// Takes the value by copy, so erasing a key never alters the shared fixture it was called with.
json without(json value, const std::string& key) {
    value.erase(key);
    return value;
}

// Sets or replaces one member on a copy; the cases use it to inject a wrong type, a null or an
// unknown key.
json with(json value, const std::string& key, json member) {
    value[key] = std::move(member);
    return value;
}

// One deserialize case. When info is set, the read must succeed with that record; otherwise fault
// holds the exact expected error text. PrintTo makes gtest show the case name instead of dumping
// the JSON.
struct EntryCase {
    std::string name;
    json value;
    std::optional<EntryInfo> info;
    std::string fault;
    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class EntryInfoReadTest : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryInfoReadTest, Reads) {
    auto result = EntryInfo::deserialize(GetParam().value);
    if (GetParam().info) {
        // The streamed message is only evaluated when the assertion fails, so error() is touched
        // only when there is no value.
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(*result, *GetParam().info);
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), GetParam().fault);
        // These faults come from an already-parsed JSON value, and the test requires that no
        // position is attached to them.
        EXPECT_FALSE(result.error().position);
    }
}

// full_info with source cleared. An absent key and an explicit null must both read back as this.
EntryInfo no_source() {
    EntryInfo info = full_info;
    info.source.reset();
    return info;
}

// In object form, unknown keys are ignored. A negative id, a floating-point size, a numeric pinned
// or a null preview are each rejected with a type-specific message. The array form is positional
// with exactly seven elements: source, although optional as a key, must still be present, with
// null allowed. Six elements fail as too short, and eight fail with "expected fewer elements".
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryInfoReadTest,
    testing::Values(
        EntryCase{"Object", full_entry, full_info, {}},
        EntryCase{"WithoutSource", without(full_entry, "source"), no_source(), {}},
        EntryCase{"NullSource", with(full_entry, "source", nullptr), no_source(), {}},
        EntryCase{"ExtraKeyIgnored", with(full_entry, "extra", {1, 2}), full_info, {}},
        EntryCase{"MissingTimestamp", without(full_entry, "timestamp"), std::nullopt, "missing field `timestamp`"},
        EntryCase{"MissingId", without(full_entry, "id"), std::nullopt, "missing field `id`"},
        EntryCase{"NegativeId", with(full_entry, "id", -1), std::nullopt, "invalid value: integer `-1`, expected u64"},
        EntryCase{"SizeAsFloat", with(full_entry, "size", 3.5), std::nullopt,
                  "invalid type: floating point `3.5`, expected u64"},
        EntryCase{"PinnedAsNumber", with(full_entry, "pinned", 1), std::nullopt,
                  "invalid type: integer `1`, expected a boolean"},
        EntryCase{"PreviewNull", with(full_entry, "preview", nullptr), std::nullopt,
                  "invalid type: null, expected a string"},
        EntryCase{"SourceNotAString", with(full_entry, "source", false), std::nullopt,
                  "invalid type: boolean `false`, expected a string"},
        EntryCase{"ArrayForm", json{7, "abc", "text", 3, "2026-12-14T14:11:27+00:00", true, "Firefox"}, full_info, {}},
        EntryCase{"ArrayFormNullSource", json{7, "abc", "text", 3, "2026-12-14T14:11:27+00:00", true, nullptr},
                  no_source(), {}},
        EntryCase{"ArrayFormSourceStillPositional", json{7, "abc", "text", 3, "2026-12-14T14:11:27+00:00", true},
                  std::nullopt, "invalid length 6, expected struct EntryInfo with 7 elements"},
        EntryCase{"ArrayFormTooLong", json{7, "abc", "text", 3, "2026-12-14T14:11:27+00:00", true, nullptr, 1},
                  std::nullopt, "invalid length 8, expected fewer elements in array"},
        EntryCase{"ArrayFormEmpty", json::array(), std::nullopt,
                  "invalid length 0, expected struct EntryInfo with 7 elements"},
        EntryCase{"String", "x", std::nullopt, "invalid type: string \"x\", expected struct EntryInfo"},
        EntryCase{"Null", nullptr, std::nullopt, "invalid type: null, expected struct EntryInfo"}),
    [](const auto& info) { return info.param.name; });

TEST(EntryInfoListTest, ReadsEveryEntryInOrder) {
    // deserialize_list keeps the input order; the second element reads back with no source.
    auto read = EntryInfo::deserialize_list(json{full_entry, without(full_entry, "source")});
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, (std::vector<EntryInfo>{full_info, no_source()}));
    auto empty = EntryInfo::deserialize_list(json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(EntryInfoListTest, Faults) {
    // The top level must be an array. A bad element's own message is returned as is, with nothing
    // added to say which element failed.
    EXPECT_EQ(EntryInfo::deserialize_list(full_entry).error().text(), "invalid type: map, expected a sequence");
    EXPECT_EQ(EntryInfo::deserialize_list(nullptr).error().text(), "invalid type: null, expected a sequence");
    EXPECT_EQ(EntryInfo::deserialize_list(json{full_entry, 5}).error().text(),
              "invalid type: integer `5`, expected struct EntryInfo");
    EXPECT_EQ(EntryInfo::deserialize_list(json{full_entry, without(full_entry, "pinned")}).error().text(),
              "missing field `pinned`");
}

TEST(EntryInfoTest, GenericValueRoundTrip) {
    // Serializing writes the object form and drops source when it is empty, rather than writing
    // null; reading that back gives the same record.
    EXPECT_EQ(json(full_info), full_entry);
    EXPECT_EQ(json(no_source()), without(full_entry, "source"));
    EXPECT_EQ(EntryInfo::deserialize(json(full_info)), full_info);
}

TEST(StatusInfoTest, ReadsObjectAndArrayForms) {
    StatusInfo empty{.history_count = 0, .pinned_count = 0, .owns_clipboard = true, .watching_primary = false,
                     .current_preview = std::nullopt, .current_type = std::nullopt, .uptime_secs = 9};
    // Empty optional fields are left out of the object rather than written as null, yet
    // deserialize still accepts the result.
    json value = empty;
    EXPECT_FALSE(value.contains("current_preview"));
    EXPECT_FALSE(value.contains("current_type"));
    EXPECT_EQ(StatusInfo::deserialize(value), empty);

    StatusInfo full{.history_count = 4, .pinned_count = 2, .owns_clipboard = false, .watching_primary = true,
                    .current_preview = "p", .current_type = "image", .uptime_secs = 1};
    EXPECT_EQ(StatusInfo::deserialize(json(full)), full);
    // The array form follows declaration order: history_count, pinned_count, owns_clipboard,
    // watching_primary, current_preview, current_type, uptime_secs.
    EXPECT_EQ(StatusInfo::deserialize(json{4, 2, false, true, "p", "image", 1}), full);
}

TEST(StatusInfoTest, Faults) {
    // A default StatusInfo serializes with every key it requires, so erasing only uptime_secs
    // isolates the missing-field error.
    json value = StatusInfo{};
    value.erase("uptime_secs");
    EXPECT_EQ(StatusInfo::deserialize(value).error().text(), "missing field `uptime_secs`");
    // As with EntryInfo, the positional form needs all seven elements, with absent optionals
    // written as null.
    EXPECT_EQ(StatusInfo::deserialize(json{0, 0, false, false, nullptr, nullptr}).error().text(),
              "invalid length 6, expected struct StatusInfo with 7 elements");
    EXPECT_EQ(StatusInfo::deserialize(json{0, 0, false, false, nullptr, nullptr, 0, 0}).error().text(),
              "invalid length 8, expected fewer elements in array");
    EXPECT_EQ(StatusInfo::deserialize(true).error().text(), "invalid type: boolean `true`, expected struct StatusInfo");
}

TEST(PasteResponseTest, TextAndImage) {
    PasteResponse text{.id = 1, .content_type = "text", .text = "abc", .image_data = {}, .mime_type = {}};
    json text_value = text;
    // Empty optionals are omitted. json object equality ignores the order in which keys were
    // written.
    EXPECT_EQ(text_value, (json{{"content_type", "text"}, {"id", 1}, {"text", "abc"}}));
    EXPECT_EQ(PasteResponse::deserialize(text_value), text);

    PasteResponse image{.id = 2, .content_type = "image", .text = {}, .image_data = "AAAA", .mime_type = "image/png"};
    EXPECT_EQ(PasteResponse::deserialize(json(image)), image);
    // Positional order is id, content_type, text, image_data, mime_type, with null standing for
    // the absent text.
    EXPECT_EQ(PasteResponse::deserialize(json{2, "image", nullptr, "AAAA", "image/png"}), image);
}

TEST(PasteResponseTest, Faults) {
    EXPECT_EQ(PasteResponse::deserialize(json{{"id", 1}}).error().text(), "missing field `content_type`");
    EXPECT_EQ(PasteResponse::deserialize(json{{"content_type", "text"}}).error().text(), "missing field `id`");
    EXPECT_EQ(PasteResponse::deserialize(json{1, "text"}).error().text(),
              "invalid length 2, expected struct PasteResponse with 5 elements");
    EXPECT_EQ(PasteResponse::deserialize(json{1, "text", nullptr, nullptr, nullptr, nullptr}).error().text(),
              "invalid length 6, expected fewer elements in array");
    // Only id and content_type are required, but an optional field that is present with the wrong
    // type still fails.
    EXPECT_EQ(PasteResponse::deserialize(json{{"id", 1}, {"content_type", "text"}, {"text", 5}}).error().text(),
              "invalid type: integer `5`, expected a string");
}

// Pairs an event with its expected one-line JSON and with the tag that name() returns, which is
// also the value of the "event" key.
struct EventCase {
    std::string name;
    Event event;
    std::string line;
    std::string_view tag;
    friend void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }
};

class EventTest : public testing::TestWithParam<EventCase> {};

TEST_P(EventTest, Serializes) { EXPECT_EQ(GetParam().event.serialize(), GetParam().line); }

TEST_P(EventTest, Name) { EXPECT_EQ(GetParam().event.name(), GetParam().tag); }

// The expected lines fix the key order: "event" comes first, then the fields in declaration order.
// source is left out when empty, and newlines are escaped. EntryDeleted uses the largest u64 to
// show that ids are written as unsigned integers without loss.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventTest,
    testing::Values(
        EventCase{"ClipboardChanged", Event{Event::ClipboardChanged{7, "abc", std::nullopt, "text"}},
                  R"({"event":"clipboard_changed","id":7,"preview":"abc","content_type":"text"})", "clipboard_changed"},
        EventCase{"ClipboardChangedWithSource", Event{Event::ClipboardChanged{8, "a\nb", "Firefox", "image"}},
                  R"({"event":"clipboard_changed","id":8,"preview":"a\nb","source":"Firefox","content_type":"image"})",
                  "clipboard_changed"},
        EventCase{"HistoryCleared", Event{Event::HistoryCleared{}}, R"({"event":"history_cleared"})",
                  "history_cleared"},
        EventCase{"EntryPinned", Event{Event::EntryPinned{7}}, R"({"event":"entry_pinned","id":7})", "entry_pinned"},
        EventCase{"EntryUnpinned", Event{Event::EntryUnpinned{7}}, R"({"event":"entry_unpinned","id":7})",
                  "entry_unpinned"},
        EventCase{"EntryDeleted", Event{Event::EntryDeleted{18446744073709551615u}},
                  R"({"event":"entry_deleted","id":18446744073709551615})", "entry_deleted"},
        EventCase{"EntrySelected", Event{Event::EntrySelected{0}}, R"({"event":"entry_selected","id":0})",
                  "entry_selected"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace stashel::ipc
