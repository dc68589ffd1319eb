/*
 * Exercises ClipboardHistory's in-memory rules directly: push with and without deduplication, the
 * entry limit with pinned entries, remove, clear, select and search. Tests also read and write
 * entries, hashes, next_id and max_entries by hand to build states that push alone cannot make,
 * such as two entries sharing a hash or more pinned entries than the limit. Entries are kept
 * newest first, so entries.front() is the latest, and the id lists compared below follow that
 * order.
 */
#include "clipboard/history.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace stashel::clipboard {
namespace {

ClipboardContent text(std::string s) { return ClipboardContent::text(std::move(s)); }

// Shows each entry, newest first, as its text or "<image>", so orders compare as plain string
// lists.
std::vector<std::string> texts(const ClipboardHistory& h) {
    std::vector<std::string> out;
    for (const ClipboardEntry& e : h.entries)
        out.push_back(e.content.is_text() ? e.content.as_text()->text : "<image>");
    return out;
}

std::vector<std::uint64_t> ids(const ClipboardHistory& h) {
    std::vector<std::uint64_t> out;
    for (const ClipboardEntry& e : h.entries)
        out.push_back(e.id);
    return out;
}

using Strings = std::vector<std::string>;
using Ids = std::vector<std::uint64_t>;

TEST(HistoryPushTest, SameTextTwiceKeepsTheFirstEntry) {
    ClipboardHistory h(10, true);
    EXPECT_EQ(h.push(text("a"), std::nullopt), 1u);
    // Pushing content equal to the front entry returns no id. It leaves that entry's timestamp and
    // source untouched, even though a new source is offered.
    auto first_time = h.entries.front().timestamp;
    EXPECT_EQ(h.push(text("a"), "other"), std::nullopt);
    ASSERT_EQ(h.entries.size(), 1u);
    EXPECT_EQ(h.entries.front().timestamp, first_time);
    EXPECT_EQ(h.entries.front().source, std::nullopt);
}

TEST(HistoryPushTest, RepeatedContentMovesToTheFrontWithAFreshTimestamp) {
    ClipboardHistory h(10, true);
    EXPECT_EQ(h.push(text("A"), "one"), 1u);
    auto first_time = h.entries.front().timestamp;
    EXPECT_EQ(h.push(text("B"), std::nullopt), 2u);
    // The pause ensures the refreshed timestamp of the moved entry is strictly later than its
    // first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(h.push(text("A"), "two"), 1u);
    EXPECT_EQ(texts(h), (Strings{"A", "B"}));
    EXPECT_GT(h.entries.front().timestamp, first_time);
    EXPECT_EQ(h.entries.front().source, "one");  // the pushed source is dropped
    EXPECT_EQ(h.push(text("C"), std::nullopt), 3u);
    // The move kept id 1, so C gets 3. hashes holds exactly one hash per distinct content.
    EXPECT_EQ(h.hashes.size(), 3u);
}

TEST(HistoryPushTest, WithoutDeduplicationEqualContentsAreSeparateEntries) {
    ClipboardHistory h(10, false);
    EXPECT_EQ(h.push(text("A"), std::nullopt), 1u);
    EXPECT_EQ(h.push(text("A"), std::nullopt), 2u);
    EXPECT_EQ(ids(h), (Ids{2, 1}));
    // Without deduplication equal contents still hash alike; only the lookup for an earlier entry
    // is skipped.
    EXPECT_EQ(h.entries[0].hash, h.entries[1].hash);
}

TEST(HistoryPushTest, TextAndImageWithTheSameBytesAreOneContent) {
    ClipboardHistory h(10, true);
    h.push(ClipboardContent::image({'x', 'y'}, "image/png"), std::nullopt);
    // The hash depends on the bytes alone and not on the kind of content, so text "xy" is found as
    // a duplicate of the image and adds no entry.
    EXPECT_EQ(h.push(text("xy"), std::nullopt), std::nullopt);
    EXPECT_EQ(h.entries.size(), 1u);
}

TEST(HistoryLimitTest, EvictsOldestUnpinnedAndKeepsPinned) {
    ClipboardHistory h(3, true);
    for (auto s : {"A", "B", "C", "D"})
        h.push(text(s), std::nullopt);
    // Over the limit after an earlier unpin: D C B A with C pinned.
    ASSERT_EQ(texts(h), (Strings{"D", "C", "B"}));
    // Appending A at the back by hand and pinning C leaves four entries against a limit of three,
    // a state push would never leave behind.
    h.max_entries = 10;
    h.entries.push_back(ClipboardEntry::make(99, text("A"), std::nullopt));
    h.hashes.insert(h.entries.back().hash);
    h.max_entries = 3;
    h.entries[1].pinned = true;
    ASSERT_EQ(texts(h), (Strings{"D", "C", "B", "A"}));

    // After E goes to the front, eviction removes unpinned entries from the oldest end, first A
    // and then B, and leaves E D C. Their hashes leave the set with them.
    EXPECT_EQ(h.push(text("E"), std::nullopt), 5u);
    EXPECT_EQ(texts(h), (Strings{"E", "D", "C"}));
    EXPECT_EQ(h.hashes.size(), 3u);
    EXPECT_FALSE(h.hashes.contains(text("A").hash()));
    EXPECT_FALSE(h.hashes.contains(text("B").hash()));
}

TEST(HistoryLimitTest, AllPinnedAtTheLimitEvictsTheNewEntryAtOnce) {
    ClipboardHistory h(2, true);
    h.push(text("A"), std::nullopt);
    h.push(text("B"), std::nullopt);
    for (auto& e : h.entries)
        e.pinned = true;
    // C still gets id 3 and next_id moves on, but C is evicted at once because every older entry
    // is pinned.
    EXPECT_EQ(h.push(text("C"), std::nullopt), 3u);
    EXPECT_EQ(texts(h), (Strings{"B", "A"}));
    EXPECT_EQ(h.next_id, 4u);
    EXPECT_FALSE(h.hashes.contains(text("C").hash()));
}

TEST(HistoryLimitTest, ZeroMaxEntriesKeepsOnlyPinned) {
    ClipboardHistory h(0, true);
    // With a limit of zero every unpinned entry, the new one included, is evicted as soon as it
    // arrives, yet each push still spends an id.
    EXPECT_EQ(h.push(text("A"), std::nullopt), 1u);
    EXPECT_TRUE(h.entries.empty());
    EXPECT_TRUE(h.hashes.empty());
    h.entries.push_back(ClipboardEntry::make(50, text("P"), std::nullopt));
    h.entries.back().pinned = true;
    EXPECT_EQ(h.push(text("B"), std::nullopt), 2u);
    EXPECT_EQ(texts(h), (Strings{"P"}));
}

TEST(HistoryLimitTest, MorePinnedThanTheLimitAreAllKept) {
    ClipboardHistory h(1, true);
    for (std::uint64_t id : {3, 2, 1}) {
        h.entries.push_back(ClipboardEntry::make(id, text(std::to_string(id)), std::nullopt));
        h.entries.back().pinned = true;
    }
    // enforce_limit only ever evicts unpinned entries, so three pinned entries stay over a limit
    // of one in their original order.
    h.enforce_limit();
    EXPECT_EQ(ids(h), (Ids{3, 2, 1}));
}

TEST(HistoryRemoveTest, RemovesByIdIncludingPinned) {
    ClipboardHistory h(10, true);
    h.push(text("A"), std::nullopt);
    h.push(text("B"), std::nullopt);
    h.entries.back().pinned = true;
    EXPECT_FALSE(h.remove(42));
    EXPECT_TRUE(h.remove(1));
    EXPECT_EQ(texts(h), (Strings{"B"}));
    EXPECT_FALSE(h.hashes.contains(text("A").hash()));
}

TEST(HistoryRemoveTest, RemovingOneOfTwoEqualHashesForgetsTheHash) {
    // As a history file can hold: two entries with the same hash.
    ClipboardHistory h(10, true);
    h.entries.push_back(ClipboardEntry::make(2, text("A"), std::nullopt));
    h.entries.push_back(ClipboardEntry::make(1, text("A"), std::nullopt));
    h.hashes.insert(h.entries.front().hash);
    h.next_id = 3;
    // Removing id 2 drops the hash from the set even though id 1 still holds the same content. The
    // next push of A therefore finds no duplicate, takes id 3, and both A entries remain.
    EXPECT_TRUE(h.remove(2));
    EXPECT_EQ(h.push(text("A"), std::nullopt), 3u);
    EXPECT_EQ(ids(h), (Ids{3, 1}));
}

TEST(HistoryClearTest, ClearWithAndWithoutPinned) {
    ClipboardHistory h(10, true);
    for (auto s : {"A", "B", "C"})
        h.push(text(s), std::nullopt);
    h.entries[0].pinned = true;  // C
    h.entries[2].pinned = true;  // A
    // clear(true) keeps pinned entries and their hashes. next_id is not reset, so B gets 4, and
    // clear(false) later leaves 5 for the next push.
    h.clear(true);
    EXPECT_EQ(texts(h), (Strings{"C", "A"}));
    EXPECT_EQ(h.hashes.size(), 2u);
    EXPECT_EQ(h.push(text("B"), std::nullopt), 4u);

    h.clear(false);
    EXPECT_TRUE(h.entries.empty());
    EXPECT_TRUE(h.hashes.empty());
    EXPECT_EQ(h.push(text("A"), std::nullopt), 5u);

    // Clearing with nothing pinned empties the history but keeps the id counter, so A comes back
    // as id 2.
    ClipboardHistory unpinned(10, true);
    unpinned.push(text("A"), std::nullopt);
    unpinned.clear(true);
    EXPECT_TRUE(unpinned.entries.empty());
    EXPECT_EQ(unpinned.push(text("A"), std::nullopt), 2u);
}

TEST(HistorySelectTest, MovesToFrontWithoutTouchingTheTimestamp) {
    ClipboardHistory h(10, true);
    for (auto s : {"A", "B", "C"})
        h.push(text(s), std::nullopt);
    auto a_time = h.entries.back().timestamp;
    // select moves an entry to the front without changing its timestamp or the hash set. Selecting
    // the front entry succeeds with no change, and an unknown id returns false.
    EXPECT_TRUE(h.select(3));
    EXPECT_EQ(ids(h), (Ids{3, 2, 1}));
    EXPECT_TRUE(h.select(1));
    EXPECT_EQ(ids(h), (Ids{1, 3, 2}));
    EXPECT_EQ(h.entries.front().timestamp, a_time);
    EXPECT_FALSE(h.select(9));
    EXPECT_EQ(h.hashes.size(), 3u);
}

std::vector<std::uint64_t> search_ids(const ClipboardHistory& h, std::string_view q, std::size_t limit) {
    std::vector<std::uint64_t> out;
    for (const ClipboardEntry& e : h.search(q, limit))
        out.push_back(e.id);
    return out;
}

TEST(HistorySearchTest, CaseInsensitiveSubstringNewestFirst) {
    ClipboardHistory h(10, true);
    h.push(text("the quick brown fox"), std::nullopt);                      // 1
    h.push(ClipboardContent::image({'f', 'o', 'x'}, "image/png"), std::nullopt);  // 2
    h.push(text(""), std::nullopt);                                         // 3
    h.push(text("CAF\xC3\x89 au lait"), std::nullopt);                      // 4
    h.push(text("Straße"), std::nullopt);                                   // 5

    EXPECT_EQ(search_ids(h, "QUICK", 10), (Ids{1}));
    EXPECT_EQ(search_ids(h, "caf\xC3\xA9", 10), (Ids{4}));
    EXPECT_EQ(search_ids(h, "STRASSE", 10), (Ids{}));  // lower-casing does not fold ß
    EXPECT_EQ(search_ids(h, "fox", 10), (Ids{1}));     // images never match
    // An empty query matches every text entry, the empty text included, newest first, and never an
    // image. The limit caps the count, so a limit of 0 returns nothing.
    EXPECT_EQ(search_ids(h, "", 10), (Ids{5, 4, 3, 1}));
    EXPECT_EQ(search_ids(h, "", 2), (Ids{5, 4}));
    EXPECT_EQ(search_ids(h, "", 0), (Ids{}));
    EXPECT_EQ(search_ids(h, "absent", 10), (Ids{}));
}

} // namespace
} // namespace stashel::clipboard
