/*
 * Pins the behaviour of ClipboardContent and ClipboardEntry. Parameterised cases fix how preview
 * cuts text, replaces controls and labels images. Plain tests then require that hash covers only
 * the payload bytes, that kind and size report the variant and its byte count, that copies are
 * deep, and that make builds an entry from its arguments.
 */
#include "clipboard/entry.hpp"

#include <gtest/gtest.h>

namespace stashel::clipboard {
namespace {

// One preview expectation. name becomes the gtest case name through the lambda that closes
// INSTANTIATE_TEST_SUITE_P, so it must be unique and use only letters, digits and underscores.
struct PreviewCase {
    std::string name;
    ClipboardContent content;
    std::size_t max_chars;
    std::string expected;
};

class PreviewTest : public testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewTest, Renders) { EXPECT_EQ(GetParam().content.preview(GetParam().max_chars), GetParam().expected); }

// Builds n copies of s. Each unit used below is two bytes, so 60 units are 120 bytes but only 60
// characters, which is under the limit of 100.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewTest,
    testing::Values(
        PreviewCase{"ExactLimit", ClipboardContent::text("abcde"), 5, "abcde"},
        PreviewCase{"OneOver", ClipboardContent::text("abcdef"), 5, "abcde..."},
        PreviewCase{"CountsCharactersNotBytes", ClipboardContent::text(repeat("\xC3\xA9", 60)), 100,
                    repeat("\xC3\xA9", 60)},
        PreviewCase{"CutsBetweenCharacters", ClipboardContent::text(repeat("\xC3\xA9", 3)), 2,
                    repeat("\xC3\xA9", 2) + "..."},
        PreviewCase{"EachControlBecomesASpace", ClipboardContent::text("a\tb\r\nc"), 100, "a b  c"},
        PreviewCase{"C1ControlAndDelete", ClipboardContent::text("x\xC2\x85y\x7Fz"), 100, "x y z"},
        PreviewCase{"EmptyText", ClipboardContent::text(""), 10, ""},
        PreviewCase{"ZeroLimit", ClipboardContent::text("a"), 0, "..."},
        PreviewCase{"ZeroLimitEmpty", ClipboardContent::text(""), 0, ""},
        PreviewCase{"Image", ClipboardContent::image(std::vector<std::uint8_t>(2048, 7), "image/png"), 3,
                    "[Image: image/png, 2048 bytes]"},
        PreviewCase{"EmptyImage", ClipboardContent::image({}, "image/gif"), 0, "[Image: image/gif, 0 bytes]"}),
    [](const testing::TestParamInfo<PreviewCase>& info) { return info.param.name; });

// A text and an image with the same five bytes must hash alike, and the MIME type must not enter
// the hash. The result must be 64 lowercase hex digits.
TEST(ContentHashTest, HashesTheBytesAlone) {
    ClipboardContent text = ClipboardContent::text("hello");
    ClipboardContent image = ClipboardContent::image({'h', 'e', 'l', 'l', 'o'}, "image/png");
    ClipboardContent other_mime = ClipboardContent::image({'h', 'e', 'l', 'l', 'o'}, "image/jpeg");
    EXPECT_EQ(text.hash(), image.hash());
    EXPECT_EQ(image.hash(), other_mime.hash());
    EXPECT_NE(text.hash(), ClipboardContent::text("hello!").hash());

    std::string h = text.hash();
    ASSERT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ContentTest, KindSizeAndDeepCopy) {
    ClipboardContent text = ClipboardContent::text("h\xC3\xA9");
    EXPECT_EQ(text.kind(), "text");
    EXPECT_EQ(text.size(), 3u);
    ClipboardContent image = ClipboardContent::image({1, 2, 3, 4}, "image/png");
    EXPECT_EQ(image.kind(), "image");
    EXPECT_EQ(image.size(), 4u);

    // Writing through the copy's Image data must leave the original's first byte at 1, so the
    // vector inside the variant is duplicated, not shared.
    ClipboardContent copy = image;
    std::get<ClipboardContent::Image>(copy.value).data[0] = 9;
    EXPECT_EQ(image.as_image()->data[0], 1);
}

// make must derive the hash from the content, keep the id and source, start unpinned, and stamp a
// time no earlier than just before the call.
TEST(EntryTest, MakeHashesStampsAndIsUnpinned) {
    auto before = std::chrono::system_clock::now();
    ClipboardEntry e = ClipboardEntry::make(7, ClipboardContent::text("x"), "firefox");
    EXPECT_EQ(e.id, 7u);
    EXPECT_EQ(e.hash, ClipboardContent::text("x").hash());
    EXPECT_EQ(e.source, "firefox");
    EXPECT_FALSE(e.pinned);
    EXPECT_GE(e.timestamp, before);
}

} // namespace
} // namespace stashel::clipboard
