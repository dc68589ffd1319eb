/*
 * Tests Connection and Atoms against a real X server started by XvfbServer; each fixture test gets
 * its own server. The fixture refuses to run when the server failed to start, and connect() opens
 * a connection to it. Some tests use an XPeer, a separate client, to compare against what
 * Connection copied. The tests cover failed connects, the copied screen description, clones
 * sharing one protocol connection and its event queue, atom interning, the request length limit,
 * id generation, event polling, a lost server and the atom table. DisplayVariable puts DISPLAY
 * back as it was found.
 */
#include "connection.hpp"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atoms.hpp"
#include "x_peer.hpp"
#include "xvfb_server.hpp"

namespace tovik {
namespace {

class ConnectionTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()) << server.failure(); }

    Connection connect() {
        auto conn = Connection::connect(server.display());
        EXPECT_TRUE(conn) << conn.error().message();
        // EXPECT is used here because ASSERT_* only works in functions returning void. On failure
        // the test is still marked failed, and an empty Connection is returned so the caller's
        // next check fails.
        return conn ? *conn : Connection{};
    }

    stashel::testing::XvfbServer server;
};

// Restores DISPLAY when it goes away.
class DisplayVariable {
public:
    DisplayVariable() {
        // An unset DISPLAY is remembered as nullopt, so the destructor unsets it again rather than
        // setting it to an empty string.
        if (const char* v = std::getenv("DISPLAY"))
            saved_ = v;
    }
    ~DisplayVariable() {
        if (saved_)
            setenv("DISPLAY", saved_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> saved_;
};

TEST(ConnectTest, FailsWithoutDisplay) {
    DisplayVariable guard;
    unsetenv("DISPLAY");
    auto conn = Connection::connect();
    ASSERT_FALSE(conn);
    // With no DISPLAY and no name passed, connecting fails with ConnectionFailed, which still
    // carries the client's error as its cause.
    EXPECT_EQ(conn.error().kind(), X11Error::Kind::ConnectionFailed);
    EXPECT_EQ(conn.error().message(), "failed to connect to X11 display");
    ASSERT_NE(conn.error().cause(), nullptr);
}

TEST_F(ConnectionTest, DisplayVariableNamesTheServer) {
    DisplayVariable guard;
    setenv("DISPLAY", server.display().c_str(), 1);
    auto conn = Connection::connect();
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(conn->screen_num, 0u);
}

TEST_F(ConnectionTest, ScreenNotOnTheServerIsInvalid) {
    // The ".3" suffix asks for screen 3, which the test server does not have; the number comes
    // back in the error's payload and message.
    auto conn = Connection::connect(server.display() + ".3");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), X11Error::invalid_screen(3));
    EXPECT_EQ(conn.error().message(), "invalid screen number: 3");
}

TEST_F(ConnectionTest, RefusedDisplayFails) {
    // No server is expected to listen on display :4000, so the connection is refused.
    auto conn = Connection::connect(":4000");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind(), X11Error::Kind::ConnectionFailed);
}

TEST_F(ConnectionTest, CopiesTheScreenDescription) {
    Connection conn = connect();
    xtest::XPeer peer(server.display());
    ASSERT_TRUE(peer.ok());
    const xcb_screen_t& expected = peer.screen();
    EXPECT_EQ(conn.screen.root, expected.root);
    EXPECT_EQ(conn.screen.root_visual, expected.root_visual);
    // Depth 24 and 1280 by 1024 are the sizes the test server is expected to run with. Root,
    // visual and colormap are compared with the peer's own view of the screen.
    EXPECT_EQ(conn.screen.root_depth, 24);
    EXPECT_EQ(conn.screen.width_in_pixels, 1280);
    EXPECT_EQ(conn.screen.height_in_pixels, 1024);
    EXPECT_EQ(conn.screen.default_colormap, expected.default_colormap);
    EXPECT_EQ(conn.screen.allowed_depths.size(), static_cast<std::size_t>(expected.allowed_depths_len));
    bool root_visual_listed = false;
    for (const Depth& depth : conn.screen.allowed_depths)
        for (const VisualType& visual : depth.visuals)
            if (visual.visual_id == conn.screen.root_visual && depth.depth == 24) {
                root_visual_listed = true;
                // The root visual must be listed under depth 24 with its red mask copied; 0xff0000
                // is the red channel of a 24-bit TrueColor visual.
                EXPECT_EQ(visual.red_mask, 0xff0000u);
            }
    EXPECT_TRUE(root_visual_listed);
}

TEST_F(ConnectionTest, ClonesShareOneProtocolConnection) {
    Connection conn = connect();
    Connection copy = conn.clone();
    // conn is a shared pointer to the protocol connection, so use_count counts the Connection
    // objects sharing it. A clone or a plain copy adds one, and the end of the copy's scope
    // removes it.
    EXPECT_EQ(copy.conn.get(), conn.conn.get());
    EXPECT_EQ(conn.conn.use_count(), 2);
    EXPECT_EQ(copy.screen.root, conn.screen.root);
    {
        Connection third = copy;
        EXPECT_EQ(conn.conn.use_count(), 3);
    }
    EXPECT_EQ(conn.conn.use_count(), 2);
}

TEST_F(ConnectionTest, InternsAtomsByRoundTrip) {
    Connection conn = connect();
    auto primary = conn.intern_atom("PRIMARY", false);
    ASSERT_TRUE(primary);
    EXPECT_EQ(*primary, XCB_ATOM_PRIMARY);
    auto made = conn.intern_atom("TOVIK_TEST_ATOM", false);
    ASSERT_TRUE(made);
    // With only_if_exists true, an already interned name returns the same atom, while a name never
    // interned fails with atom_not_found carrying that name.
    EXPECT_EQ(conn.intern_atom("TOVIK_TEST_ATOM", true), made);

    auto missing = conn.intern_atom("TOVIK_NEVER_INTERNED", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), X11Error::atom_not_found("TOVIK_NEVER_INTERNED"));
}

TEST_F(ConnectionTest, NameTooLongForTheRequestIsRefusedUnsent) {
    Connection conn = connect();
    const std::string longest(65535, 'n');
    auto made = conn.intern_atom(longest, false);
    ASSERT_TRUE(made) << made.error().message();
    // One byte more would be cut to the empty name by the 16-bit length field.
    auto refused = conn.intern_atom(longest + "n", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), X11Error::connection(connection_error(XCB_CONN_CLOSED_REQ_LEN_EXCEED)));
    EXPECT_EQ(refused.error().message(), "X11 connection error: a request exceeded the maximum request length");
    // The refused request was never sent, so the connection stays usable: the same call with the
    // 65535-byte name still succeeds, and xcb_connection_has_error stays 0.
    EXPECT_EQ(conn.intern_atom(longest, true), made);
    EXPECT_EQ(xcb_connection_has_error(conn.raw()), 0);
}

TEST_F(ConnectionTest, GeneratesDistinctIdentifiers) {
    Connection conn = connect();
    std::set<std::uint32_t> ids;
    for (int i = 0; i < 100; ++i) {
        auto id = conn.generate_id();
        ASSERT_TRUE(id);
        ids.insert(*id);
    }
    // A set of 100 entries shows that no id came back twice.
    EXPECT_EQ(ids.size(), 100u);
}

TEST_F(ConnectionTest, PollReturnsAtOnceWhenNothingIsPending) {
    Connection conn = connect();
    ASSERT_TRUE(conn.flush());
    // After a flush with nothing outstanding, poll_event succeeds at once with an empty optional
    // instead of blocking.
    auto event = conn.poll_event();
    ASSERT_TRUE(event) << event.error().message();
    EXPECT_FALSE(event->has_value());
}

TEST_F(ConnectionTest, AnEventReadThroughOneCloneIsGoneForTheOther) {
    Connection conn = connect();
    Connection copy = conn.clone();
    auto window = conn.generate_id();
    ASSERT_TRUE(window);
    std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(conn.raw(), XCB_COPY_FROM_PARENT, *window, conn.screen.root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(conn.raw(), *window);
    // The reply comes after the MapNotify, which is then already queued.
    ASSERT_TRUE(conn.intern_atom("WM_NAME", false));

    // Both clones read one event queue, so once the MapNotify is taken through conn it is gone for
    // copy.
    auto first = conn.poll_event();
    ASSERT_TRUE(first && first->has_value());
    // The top bit of response_type marks events delivered by SendEvent, so it is masked off before
    // comparing.
    EXPECT_EQ((**first)->response_type & 0x7f, XCB_MAP_NOTIFY);
    auto second = copy.poll_event();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
}

TEST_F(ConnectionTest, RequestErrorsArriveAsEvents) {
    Connection conn = connect();
    // A window that does not exist: the unchecked request's error is an event.
    xcb_map_window(conn.raw(), 0x7fffff);
    // The atom round trip ensures the server has handled the earlier map request, so its error is
    // already queued when poll_event runs.
    ASSERT_TRUE(conn.intern_atom("WM_NAME", false));
    auto event = conn.poll_event();
    ASSERT_TRUE(event && event->has_value());
    // Response type 0 marks an X error packet rather than an event.
    EXPECT_EQ((**event)->response_type, 0);
}

TEST(LostServerTest, IsAConnectionError) {
    auto server = std::make_unique<stashel::testing::XvfbServer>();
    ASSERT_TRUE(server->ok()) << server->failure();
    auto conn = Connection::connect(server->display());
    ASSERT_TRUE(conn);
    // Destroying the server while the connection is still open leaves the next requests facing a
    // broken connection.
    server.reset();

    auto atom = conn->intern_atom("WM_NAME", false);
    ASSERT_FALSE(atom);
    // Whether the break shows up as a missing reply or as a connection error depends on when XCB
    // notices it, so both kinds are accepted.
    EXPECT_TRUE(atom.error().kind() == X11Error::Kind::Reply || atom.error().kind() == X11Error::Kind::Connection)
        << atom.error().debug();
    auto event = conn->poll_event();
    ASSERT_FALSE(event);
    // Once the connection is broken, polling and flushing both report a Connection error.
    EXPECT_EQ(event.error().kind(), X11Error::Kind::Connection);
    auto flushed = conn->flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().kind(), X11Error::Kind::Connection);
}

TEST_F(ConnectionTest, AtomsHoldTheServersValuesInTableOrder) {
    Connection conn = connect();
    auto atoms = Atoms::make(conn);
    ASSERT_TRUE(atoms) << atoms.error().message();
    EXPECT_EQ(atoms->wm_name, XCB_ATOM_WM_NAME);
    EXPECT_EQ(atoms->wm_class, XCB_ATOM_WM_CLASS);
    EXPECT_EQ(atoms->primary, XCB_ATOM_PRIMARY);
    EXPECT_EQ(atoms->string, XCB_ATOM_STRING);
    EXPECT_EQ(atoms->atom, XCB_ATOM_ATOM);
    EXPECT_EQ(atoms->window, XCB_ATOM_WINDOW);
    EXPECT_EQ(atoms->cardinal, XCB_ATOM_CARDINAL);
    // Each table entry pairs an atom name with a member pointer into Atoms, so the loop checks
    // every field against a fresh only_if_exists lookup.
    for (const auto& [name, field] : Atoms::table)
        EXPECT_EQ(conn.intern_atom(name, true), (*atoms).*field) << name;
    EXPECT_EQ(Atoms::table.front().first, "WM_PROTOCOLS");
    EXPECT_EQ(Atoms::table[17].first, "_NET_WM_STATE_FOCUSED");
    EXPECT_EQ(Atoms::table.back().first, "WINDOW");
}

TEST(AtomsTest, FirstFailureEndsInterning) {
    std::vector<std::string> asked;
    auto atoms = Atoms::intern_each([&](std::string_view name) -> std::expected<std::uint32_t, X11Error> {
        asked.emplace_back(name);
        // The tenth name asked fails, and the error carries that name.
        if (asked.size() == 10)
            return std::unexpected(X11Error::atom_not_found(std::string(name)));
        return static_cast<std::uint32_t>(asked.size());
    });
    ASSERT_FALSE(atoms);
    EXPECT_EQ(atoms.error(), X11Error::atom_not_found("_NET_WM_WINDOW_TYPE_DIALOG"));
    // Exactly ten calls show that intern_each asks for no further names after a failure; the tenth
    // table name is _NET_WM_WINDOW_TYPE_DIALOG.
    EXPECT_EQ(asked.size(), 10u);
}

} // namespace
} // namespace tovik
