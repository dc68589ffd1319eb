/*
 * Unit tests of the picker's state machine and its helpers, with no X server and no daemon. Small
 * builders make rows (`item`, `numbered`), pull out their ids and feed key sequences through
 * `AppState::press`, so each test starts from `AppState::with_items` and changes state only by
 * pressing keys or calling `replace_items`. The groups cover turning daemon entries and replies
 * into rows, query filtering, paging through a ten-row window, editing the query at a byte cursor,
 * choosing or deleting the highlighted row, and the popup's position on a monitor.
 */
#include "app.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

namespace stashel::picker {
namespace {

using Kind = tovik::Key::Kind;
using nlohmann::json;

// Every row built here is unpinned. The source is absent and the type is "text" unless given, so
// filters only see a source where a test passes one.
ClipboardItem item(std::uint64_t id, std::string preview, std::optional<std::string> source = std::nullopt,
                   std::string content_type = "text") {
    return ClipboardItem{.preview = std::move(preview), .content_type = std::move(content_type),
                         .source = std::move(source), .id = id, .pinned = false};
}

// Entries with ids n, n-1, ... 1, newest first, as the daemon sends them.
std::vector<ClipboardItem> numbered(std::size_t n) {
    std::vector<ClipboardItem> items;
    // Counting down puts the largest id first, so index i holds id n - i; for example,
    // numbered(25)[3] has id 22. n = 0 gives an empty list.
    for (std::size_t i = n; i > 0; --i)
        items.push_back(item(i, "entry " + std::to_string(i)));
    return items;
}

std::vector<std::uint64_t> ids(const std::vector<ClipboardItem>& items) {
    std::vector<std::uint64_t> out;
    for (const ClipboardItem& i : items)
        out.push_back(i.id);
    return out;
}

void press_all(AppState& state, const std::vector<tovik::Key>& keys) {
    for (const tovik::Key& key : keys)
        state.press(key);
}

// Each byte becomes one key. A space is sent as the named Space key, which the edit cases show
// inserting a space into the query.
std::vector<tovik::Key> typed(std::string_view text) {
    std::vector<tovik::Key> keys;
    for (char c : text)
        keys.push_back(c == ' ' ? tovik::Key::named(Kind::Space) : tovik::Key::chr(c));
    return keys;
}

// Only id, preview, content type, pinned and source are carried over; size and timestamp do not
// appear in the row.
TEST(ClipboardItemTest, TakesTheRowFieldsOfAnEntry) {
    ipc::EntryInfo info{.id = 42, .preview = "hello", .content_type = "image", .size = 9000,
                        .timestamp = "2026-12-14T14:11:27+00:00", .pinned = true, .source = "Firefox"};
    EXPECT_EQ(ClipboardItem::from(info), (ClipboardItem{.preview = "hello", .content_type = "image",
                                                        .source = "Firefox", .id = 42, .pinned = true}));
}

// One daemon reply line with either the ids it should yield or the exact failure text it should
// produce.
struct ReplyCase {
    std::string name;
    std::string line;
    std::vector<std::uint64_t> ids;
    std::string failure;  // empty: no failure
};

class ItemsFromReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ItemsFromReplyTest, ReadsTheReply) {
    auto reply = ipc::Response::deserialize(GetParam().line);
    ASSERT_TRUE(reply) << reply.error().text();
    auto items = items_from_reply(*reply);
    if (GetParam().failure.empty()) {
        ASSERT_TRUE(items) << items.error().message;
        EXPECT_EQ(ids(*items), GetParam().ids);
    } else {
        // A failing reply yields only a top-level message with an empty cause chain.
        ASSERT_FALSE(items);
        EXPECT_EQ(items.error().message, GetParam().failure);
        EXPECT_TRUE(items.error().causes.empty());
    }
}

// The same entry fields are accepted in two shapes: as a keyed object here and as a positional
// array in entry_3. EntriesInOrder reads both and keeps reply order, giving 7 then 3.
const std::string entry_7 =
    R"({"id":7,"preview":"abc","content_type":"text","size":3,"timestamp":"2026-12-14T14:11:27+00:00","pinned":false,"source":null})";
const std::string entry_3 = R"([3,"img","image",9,"2026-12-14T14:11:27+00:00",true,"Gimp"])";

// A null or missing data field gives an empty list. A refused reply also gives an empty list, even
// when it carries entries. Wrongly shaped data gives a failure with the parser's message.
INSTANTIATE_TEST_SUITE_P(
    Replies, ItemsFromReplyTest,
    testing::Values(
        ReplyCase{"EntriesInOrder", R"({"success":true,"data":[)" + entry_7 + "," + entry_3 + "]}", {7, 3}, ""},
        ReplyCase{"EmptyList", R"({"success":true,"data":[]})", {}, ""},
        ReplyCase{"DataNull", R"({"success":true,"data":null})", {}, ""},
        ReplyCase{"NoData", R"({"success":true})", {}, ""},
        ReplyCase{"Refused", R"({"success":false,"error":"something broke"})", {}, ""},
        ReplyCase{"RefusedWithData", R"({"success":false,"data":[)" + entry_7 + "]}", {}, ""},
        ReplyCase{"DataNotAList", R"({"success":true,"data":{"id":1}})", {}, "invalid type: map, expected a sequence"},
        ReplyCase{"EntryNotARecord", R"({"success":true,"data":[5]})", {},
                  "invalid type: integer `5`, expected struct EntryInfo"}),
    [](const auto& info) { return info.param.name; });

// With nothing typed the filtered list is the whole history in order, and the highlight starts on
// the first row.
TEST(FilterTest, EmptyQueryShowsEverything) {
    AppState state = AppState::with_items(numbered(3));
    EXPECT_EQ(state.filtered_items, state.items);
    EXPECT_EQ(state.selected_index, 0u);
}

struct FilterCase {
    std::string name;
    std::string typed;
    std::vector<std::uint64_t> found;
};

class FilterCaseTest : public testing::TestWithParam<FilterCase> {};

// The matching ignores case and looks at the preview and the source but never the content type.
// "image" finds only 6 through its preview "Image of a cat", not 3, whose type is image. "ABC"
// finds 1 by preview and 2 by the source "AbC-Editor". The query itself is stored as typed, not
// lower-cased.
TEST_P(FilterCaseTest, MatchesPreviewOrSourceIgnoringCase) {
    AppState state = AppState::with_items({
        item(1, "xx abc yy"),
        item(2, "nothing here", "AbC-Editor"),
        item(3, "a picture", "Gimp", "image"),
        item(4, "\u212a"),  // KELVIN SIGN lower-cases to an ASCII k
        item(6, "Image of a cat", std::nullopt, "image"),
    });
    press_all(state, typed(GetParam().typed));
    EXPECT_EQ(ids(state.filtered_items), GetParam().found);
    EXPECT_EQ(state.query, GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, FilterCaseTest,
    testing::Values(FilterCase{"UpperCaseTyped", "ABC", {1, 2}}, FilterCase{"LowerCaseTyped", "abc", {1, 2}},
                    FilterCase{"ContentTypeNotSearched", "image", {6}}, FilterCase{"SourceOnly", "gimp", {3}},
                    FilterCase{"UnicodeLowerCasingOfTheEntry", "k", {4}},
                    FilterCase{"WithSpace", "a p", {3}},
                    FilterCase{"NoMatch", "zzz", {}}),
    [](const auto& info) { return info.param.name; });

// Selected index and scroll offset, compared together; operator<< makes a failed comparison print
// both numbers.
struct Position {
    std::size_t selected;
    std::size_t scroll;
    friend bool operator==(const Position&, const Position&) = default;
};

std::ostream& operator<<(std::ostream& os, const Position& p) {
    return os << "{selected " << p.selected << ", scroll " << p.scroll << "}";
}

Position position(const AppState& state) { return {state.selected_index, state.scroll_offset}; }

// A page is ten rows and the window shows ten. From 0, PageDown selects 10, which needs scroll 1
// to show rows 1..10. The next press selects 20 with scroll 11. The third is clamped to the last
// index, 24, with scroll 24 - 9 = 15. PageUp then selects 14, and because 14 lies above scroll 15
// the window moves up so 14 is the top row.
TEST(ScrollTest, PagesThroughTwentyFiveEntries) {
    AppState state = AppState::with_items(numbered(25));
    const tovik::Key page_down = tovik::Key::named(Kind::PageDown);
    state.press(page_down);
    EXPECT_EQ(position(state), (Position{10, 1}));
    state.press(page_down);
    EXPECT_EQ(position(state), (Position{20, 11}));
    state.press(page_down);
    EXPECT_EQ(position(state), (Position{24, 15}));
    state.press(tovik::Key::named(Kind::PageUp));
    EXPECT_EQ(position(state), (Position{14, 14}));
}

TEST(ScrollTest, DownAndUpFollowTheHighlight) {
    AppState state = AppState::with_items(numbered(25));
    for (int i = 0; i < 12; ++i)
        state.press(tovik::Key::named(Kind::Down));
    // Twelve Downs select 12; the scroll is only pushed to 12 - 9 = 3, so the highlight sits on
    // visible row 9 and the first visible entry is index 3, id 22.
    EXPECT_EQ(position(state), (Position{12, 3}));
    EXPECT_EQ(state.highlighted_row(), 9u);
    ASSERT_EQ(state.visible_items().size(), 10u);
    EXPECT_EQ(state.visible_items().front().id, 22u);
    for (int i = 0; i < 10; ++i)
        state.press(tovik::Key::named(Kind::Up));
    // Going back up, the scroll follows only when the highlight passes above it: selection 2 pulls
    // the scroll to 2 and the highlight to row 0.
    EXPECT_EQ(position(state), (Position{2, 2}));
    EXPECT_EQ(state.highlighted_row(), 0u);
}

TEST(ScrollTest, StopsAtBothEnds) {
    AppState state = AppState::with_items(numbered(3));
    state.press(tovik::Key::named(Kind::Up));
    EXPECT_EQ(position(state), (Position{0, 0}));
    press_all(state, {tovik::Key::named(Kind::Down), tovik::Key::named(Kind::Down), tovik::Key::named(Kind::Down)});
    EXPECT_EQ(position(state), (Position{2, 0}));
    EXPECT_EQ(state.visible_items().size(), 3u);

    // With no rows, every navigation key leaves both numbers at zero.
    AppState empty = AppState::with_items({});
    press_all(empty, {tovik::Key::named(Kind::Down), tovik::Key::named(Kind::PageDown),
                      tovik::Key::named(Kind::PageUp), tovik::Key::named(Kind::Up)});
    EXPECT_EQ(position(empty), (Position{0, 0}));
    EXPECT_TRUE(empty.visible_items().empty());
}

// Any query change resets the position, whether by a character, by Space, or by BackSpace. In the
// last part, BackSpace empties the query "e", and all 25 entries stay listed because every preview
// contains an e.
TEST(ScrollTest, TypingReturnsTheHighlightToTheFirstRow) {
    for (const tovik::Key& key : {tovik::Key::chr('e'), tovik::Key::named(Kind::Space)}) {
        AppState state = AppState::with_items(numbered(25));
        press_all(state, {tovik::Key::named(Kind::PageDown), tovik::Key::named(Kind::PageDown)});
        state.press(key);
        EXPECT_EQ(position(state), (Position{0, 0}));
    }
    AppState state = AppState::with_items(numbered(25));
    press_all(state, typed("e"));
    press_all(state, {tovik::Key::named(Kind::PageDown), tovik::Key::named(Kind::BackSpace)});
    EXPECT_EQ(position(state), (Position{0, 0}));
    EXPECT_EQ(state.filtered_items.size(), 25u);
}

struct EditCase {
    std::string name;
    std::vector<tovik::Key> keys;
    std::string query;
    std::size_t cursor;
};

class EditTest : public testing::TestWithParam<EditCase> {};

// No editing key ever quits or records a choice.
TEST_P(EditTest, EditsTheQueryAtTheCursor) {
    AppState state = AppState::with_items(numbered(2));
    press_all(state, GetParam().keys);
    EXPECT_EQ(state.query, GetParam().query);
    EXPECT_EQ(state.cursor_pos, GetParam().cursor);
    EXPECT_FALSE(state.should_quit);
    EXPECT_FALSE(state.selected_id);
}

tovik::Key named(Kind kind) { return tovik::Key::named(kind); }

// Joins key lists so a case can mix typed text with named keys.
std::vector<tovik::Key> operator+(std::vector<tovik::Key> a, const std::vector<tovik::Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The cursor is a byte index into the query. For example, "abc" then Left puts the cursor at 2,
// BackSpace removes the 'b', and the result is "ac" with the cursor at 1. The last case shows keys
// with no edit meaning leaving query and cursor unchanged.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditTest,
    testing::Values(
        EditCase{"Typing", typed("ab c"), "ab c", 4},
        EditCase{"BackSpaceAtTheStartChangesNothing", typed("ab") + std::vector{named(Kind::Home), named(Kind::BackSpace)},
                 "ab", 0},
        EditCase{"BackSpaceRemovesBeforeTheCursor", typed("abc") + std::vector{named(Kind::Left), named(Kind::BackSpace)},
                 "ac", 1},
        EditCase{"HomeThenCharInsertsAtTheFront", typed("bc") + std::vector{named(Kind::Home)} + typed("a"), "abc", 1},
        EditCase{"EndAfterHome", typed("abc") + std::vector{named(Kind::Home), named(Kind::End)}, "abc", 3},
        EditCase{"LeftStopsAtZero", typed("a") + std::vector{named(Kind::Left), named(Kind::Left)}, "a", 0},
        EditCase{"RightStopsAtTheEnd", typed("ab") + std::vector{named(Kind::Left), named(Kind::Right), named(Kind::Right)},
                 "ab", 2},
        EditCase{"InsertInTheMiddle", typed("ac") + std::vector{named(Kind::Left)} + typed("b"), "abc", 2},
        EditCase{"KeysThatDoNothing",
                 typed("a") + std::vector{named(Kind::Tab), named(Kind::Insert), named(Kind::F1), named(Kind::F12),
                                          tovik::Key::other(200)},
                 "a", 1}),
    [](const auto& info) { return info.param.name; });

TEST(EditTest, QueryHasNoLengthLimit) {
    AppState state = AppState::with_items(numbered(2));
    press_all(state, typed(std::string(5000, 'q')));
    EXPECT_EQ(state.query.size(), 5000u);
    EXPECT_EQ(state.cursor_pos, 5000u);
}

// numbered(5) holds ids 5,4,3,2,1, so two Downs highlight id 3. press returns None; the choice and
// the quit flag are left in the state for the caller.
TEST(ChoiceTest, ReturnChoosesTheHighlightedRowAndQuits) {
    AppState state = AppState::with_items(numbered(5));
    press_all(state, {named(Kind::Down), named(Kind::Down)});
    EXPECT_EQ(state.press(named(Kind::Return)), KeyAction::None);
    EXPECT_TRUE(state.should_quit);
    EXPECT_EQ(state.selected_id, std::optional<std::uint64_t>(3));
}

TEST(ChoiceTest, EscapeQuitsWithoutAChoice) {
    AppState state = AppState::with_items(numbered(5));
    state.press(named(Kind::Escape));
    EXPECT_TRUE(state.should_quit);
    EXPECT_FALSE(state.selected_id);
}

// "nothing matches" filters out every "entry N". With no highlighted row, Return and Delete
// neither quit nor choose.
TEST(ChoiceTest, ReturnAndDeleteOnAnEmptyListDoNothing) {
    AppState state = AppState::with_items(numbered(5));
    press_all(state, typed("nothing matches"));
    EXPECT_EQ(state.press(named(Kind::Return)), KeyAction::None);
    EXPECT_EQ(state.press(named(Kind::Delete)), KeyAction::None);
    EXPECT_FALSE(state.should_quit);
    EXPECT_FALSE(state.selected_id);
}

// Delete only reports DeleteHighlighted; the history itself is untouched, so removal is the
// caller's job.
TEST(ChoiceTest, DeleteOnARowIsLeftToTheCaller) {
    AppState state = AppState::with_items(numbered(5));
    EXPECT_EQ(state.press(named(Kind::Delete)), KeyAction::DeleteHighlighted);
    EXPECT_EQ(state.items.size(), 5u);
}

// The query "1" keeps 12, 11, 10 and 1 of the old list. The new list is filtered by the same
// query, keeping "a1" and "c1", and the position goes back to the top.
TEST(ChoiceTest, NewHistoryIsFilteredWithTheCurrentQuery) {
    AppState state = AppState::with_items(numbered(12));
    press_all(state, typed("1") + std::vector{named(Kind::Down)});
    state.replace_items({item(30, "a1"), item(29, "b"), item(28, "c1")});
    EXPECT_EQ(ids(state.filtered_items), (std::vector<std::uint64_t>{30, 28}));
    EXPECT_EQ(position(state), (Position{0, 0}));
}

// The socket path is in a fresh empty directory, so nothing listens there. The call still comes
// back true, and the rows and the position (11, 2 after PageDown and Down) stay exactly as before.
TEST(DeleteTest, WithoutADaemonTheListStays) {
    char dir_template[] = "/tmp/picker-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    config::Config config;
    config.daemon.socket_path = std::filesystem::path(dir_template) / "stashel.sock";
    AppState state = AppState::with_items(numbered(25));
    press_all(state, {named(Kind::PageDown), named(Kind::Down)});
    AppState before = state;
    EXPECT_TRUE(delete_highlighted(state, config, nullptr));
    EXPECT_EQ(state.items, before.items);
    EXPECT_EQ(state.filtered_items, before.filtered_items);
    EXPECT_EQ(position(state), position(before));
    std::filesystem::remove_all(dir_template);
}

struct PlacementCase {
    std::string name;
    std::int32_t x, y;
    std::uint32_t width, height;
    std::pair<std::int32_t, std::int32_t> expected;
};

class PlacementTest : public testing::TestWithParam<PlacementCase> {};

// With a 600x420 popup, x = origin + (width - 600) / 2 and y = origin + (height - 420) / 3, using
// integer division. For example, 1920 + 680/2 = 2260 and 604/3 = 201. The spare space may be
// negative (-100/2 = -50). Odd spares are cut: 1/2 = 0 and 5/3 = 1.
TEST_P(PlacementTest, CentredWithAThirdOfTheSpareHeightAbove) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(popup_position(c.x, c.y, c.width, c.height, 600, 420), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Monitors, PlacementTest,
                         testing::Values(PlacementCase{"RightOfAnother", 1920, 0, 1280, 1024, {2260, 201}},
                                         PlacementCase{"SmallerThanThePopup", 0, 0, 500, 300, {-50, -40}},
                                         PlacementCase{"OddSpareTruncatesTowardZero", 0, 0, 601, 425, {0, 1}},
                                         PlacementCase{"NegativeOrigin", -1280, -100, 1280, 1024, {-940, 101}}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace stashel::picker
