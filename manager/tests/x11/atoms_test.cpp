/*
 * Tests Atoms against an X server from the XvfbTest fixture, which supplies conn and an already
 * interned atoms. It checks that fixed atoms equal the core constants and each other field's name
 * reads back from the server, that interning again returns the same ids, and that name lookup
 * replaces invalid UTF-8. It also checks the error kinds for an unknown atom and a dead
 * connection. The preference tests need no server: they pick text and image targets from offer
 * lists using made-up ids.
 */
#include "x11/atoms.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "x11_fixture.hpp"

namespace stashel::x11 {
namespace {

using test::XvfbTest;

class AtomsTest : public XvfbTest {};

TEST_F(AtomsTest, InternsNamesAndFixedAtoms) {
    // atom and string are predefined core atoms, so they must equal the fixed constants without
    // interning.
    EXPECT_EQ(atoms.atom, XCB_ATOM_ATOM);
    EXPECT_EQ(atoms.string, XCB_ATOM_STRING);
    const std::vector<std::pair<xcb_atom_t, std::string>> expected = {
        {atoms.clipboard, "CLIPBOARD"},          {atoms.primary, "PRIMARY"},
        {atoms.secondary, "SECONDARY"},          {atoms.targets, "TARGETS"},
        {atoms.multiple, "MULTIPLE"},            {atoms.timestamp, "TIMESTAMP"},
        {atoms.incr, "INCR"},                    {atoms.utf8_string, "UTF8_STRING"},
        {atoms.text, "TEXT"},                    {atoms.text_plain, "text/plain"},
        {atoms.text_plain_utf8, "text/plain;charset=utf-8"},
        {atoms.image_png, "image/png"},          {atoms.image_jpeg, "image/jpeg"},
        {atoms.image_gif, "image/gif"},          {atoms.image_bmp, "image/bmp"},
        {atoms.image_webp, "image/webp"},        {atoms.clipboard_manager, "CLIPBOARD_MANAGER"},
        {atoms.save_targets, "SAVE_TARGETS"},    {atoms.data_property, "STASHEL_DATA"},
        {atoms.targets_property, "STASHEL_TARGETS"}, {atoms.timestamp_property, "STASHEL_TIMESTAMP"},
    };
    // Each id is checked by asking the server for its name back.
    for (const auto& [atom, name] : expected) {
        auto looked_up = Atoms::name(conn.get(), atom);
        ASSERT_TRUE(looked_up) << name;
        EXPECT_EQ(*looked_up, name);
    }
}

TEST_F(AtomsTest, InterningAgainReturnsTheServersIds) {
    // Interning again is only consistent if the server returns the ids it already assigned.
    auto again = Atoms::intern(conn.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data_property, atoms.data_property);
    EXPECT_EQ(again->targets_property, atoms.targets_property);
    EXPECT_EQ(again->clipboard, atoms.clipboard);
}

TEST_F(AtomsTest, NameReplacesInvalidUtf8) {
    const std::string raw = "bad\xff\xfename";
    // Interns raw bytes directly, giving an atom whose name is invalid UTF-8.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(conn.get(), xcb_intern_atom(conn.get(), 0, raw.size(), raw.data()), nullptr));
    ASSERT_TRUE(reply);
    auto name = Atoms::name(conn.get(), reply->atom);
    ASSERT_TRUE(name);
    // Each of the two invalid bytes becomes one three-byte replacement character.
    EXPECT_EQ(*name, "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
}

TEST_F(AtomsTest, NameOfUnknownAtomIsAReplyError) {
    // The server answers a name request for this id with an error, which must come back as an
    // X11Reply error naming the Atom.
    auto name = Atoms::name(conn.get(), 0x7ffffff0);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().kind(), Error::Kind::X11Reply);
    EXPECT_NE(name.error().message().find("Atom"), std::string::npos) << name.error().message();
}

TEST_F(AtomsTest, BrokenConnectionIsAConnectionError) {
    // Shutting down the socket kills the connection without XCB knowing yet.
    shutdown(xcb_get_file_descriptor(conn.get()), SHUT_RDWR);
    xcb_flush(conn.get());
    // The first request on the dead socket puts XCB into its error state.
    xcb_discard_reply(conn.get(), xcb_get_input_focus(conn.get()).sequence);
    // Waiting for a reply on the dead connection makes XCB see the failure before intern runs.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
    auto interned = Atoms::intern(conn.get());
    ASSERT_FALSE(interned);
    // Once XCB is in its error state, intern must report a connection error, not a reply error.
    EXPECT_EQ(interned.error().kind(), Error::Kind::X11Connection);
}

struct PreferenceCase {
    std::string name;
    // Members of Atoms named as offered, in offer order.
    std::vector<xcb_atom_t Atoms::*> offered;
    xcb_atom_t Atoms::*text;   // nullptr: nothing chosen
    xcb_atom_t Atoms::*image;
};

class PreferenceTest : public ::testing::TestWithParam<PreferenceCase> {};

TEST_P(PreferenceTest, ChoosesByPreferenceNotByOfferOrder) {
    // Distinct made-up ids stand in for interned atoms.
    Atoms atoms;
    // Each field used by the cases gets a distinct id from 100 upward, so any mixup between fields
    // shows in the result.
    xcb_atom_t next = 100;
    for (auto field : {&Atoms::clipboard, &Atoms::targets, &Atoms::timestamp, &Atoms::utf8_string, &Atoms::text,
                       &Atoms::text_plain, &Atoms::text_plain_utf8, &Atoms::image_png, &Atoms::image_jpeg,
                       &Atoms::image_gif, &Atoms::image_bmp, &Atoms::image_webp})
        atoms.*field = next++;
    std::vector<xcb_atom_t> offered;
    for (auto field : GetParam().offered)
        offered.push_back(atoms.*field);
    // A null member pointer means nothing should be chosen.
    auto expect = [&](xcb_atom_t Atoms::*field) {
        return field ? std::optional<xcb_atom_t>(atoms.*field) : std::nullopt;
    };
    EXPECT_EQ(atoms.preferred_text_target(offered), expect(GetParam().text));
    EXPECT_EQ(atoms.preferred_image_target(offered), expect(GetParam().image));
}

// The cases show UTF8_STRING preferred over STRING, TEXT over STRING, text/plain over TEXT, and
// the charset form over text/plain. Among images webp beats bmp, jpeg beats gif, and png beats
// jpeg. Offers of only TARGETS and TIMESTAMP, or none at all, choose nothing, and a repeated offer
// is harmless.
INSTANTIATE_TEST_SUITE_P(
    Offers, PreferenceTest,
    ::testing::ValuesIn(std::vector<PreferenceCase>{
        {"StringThenUtf8", {&Atoms::string, &Atoms::utf8_string}, &Atoms::utf8_string, nullptr},
        {"TextAndString", {&Atoms::text, &Atoms::string}, &Atoms::text, nullptr},
        {"OnlyTargetsAndTimestamp", {&Atoms::targets, &Atoms::timestamp}, nullptr, nullptr},
        {"PlainBeforeText", {&Atoms::text, &Atoms::text_plain, &Atoms::string}, &Atoms::text_plain, nullptr},
        {"CharsetBeforePlain", {&Atoms::text_plain, &Atoms::text_plain_utf8}, &Atoms::text_plain_utf8, nullptr},
        {"WebpBeforeBmp", {&Atoms::image_bmp, &Atoms::image_webp}, nullptr, &Atoms::image_webp},
        {"JpegBeforeGif", {&Atoms::image_gif, &Atoms::image_jpeg}, nullptr, &Atoms::image_jpeg},
        {"PngFirst", {&Atoms::image_jpeg, &Atoms::utf8_string, &Atoms::image_png, &Atoms::image_png},
         &Atoms::utf8_string, &Atoms::image_png},
        {"Empty", {}, nullptr, nullptr},
    }),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace stashel::x11
