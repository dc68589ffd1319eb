/*
 * Tests the selection window: how it claims, releases and loses ownership, and how it tears down,
 * against a real X server. Each test drives the `selection` object from the fixture on the
 * daemon's connection. It then checks the result from a second `Requestor` connection, as any
 * other client would see it. `LogCapture` checks the debug and warning lines these paths write,
 * and `RequestCounter` counts the requests each call sends. `StaleOwnershipTest` builds one state
 * through real xclip and peer processes: the daemon still counts CLIPBOARD as owned while another
 * client holds it.
 */
#include "x11/selection.hpp"

#include <gtest/gtest.h>

#include "x11/events.hpp"
#include "x11/transfer.hpp"

#include "x11_fixture.hpp"

namespace stashel::x11 {
namespace {

using test::LogCapture;
using test::Requestor;
using test::RequestCounter;
using test::SelectionWindowTest;

// Adds a way to read a selection's owner from another client's connection, so the server's view
// can be checked apart from the daemon's own `owned` set.
class SelectionTest : public SelectionWindowTest {
protected:
    xcb_window_t owner_seen_by(Requestor& other, xcb_atom_t which) {
        Reply<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(other.conn, xcb_get_selection_owner(other.conn, which), nullptr));
        // A failed query gives all ones rather than 0, so an error can never pass for `XCB_NONE`
        // (no owner).
        return r ? r->owner : 0xffffffff;
    }

};

TEST(SelectionWithoutXfixes, FailsWithUnsupportedExtension) {
    // The Xvfb server is started with XFIXES turned off, so the manager's setup has no extension
    // to find.
    stashel::testing::XvfbServer server({"-extension", "XFIXES"});
    ASSERT_TRUE(server.ok()) << server.failure();
    auto display = x11::connect(server.display().c_str());
    ASSERT_TRUE(display);
    auto atoms = Atoms::intern(display->conn.get());
    ASSERT_TRUE(atoms);
    auto made = SelectionManager::make(display->conn, display->screen, *atoms);
    // Construction must fail as a whole: no manager comes back once the extension check fails.
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), Error::Kind::X11Connection);
    EXPECT_EQ(made.error().message(), "X11 connection error: Unsupported extension");
    EXPECT_EQ(made.error().debug(), "X11Connection(UnsupportedExtension)");
}

TEST_F(SelectionTest, WindowIsNamedAndNeverMapped) {
    Requestor other(server.display());
    Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(
        other.conn, xcb_get_property(other.conn, 0, selection->window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
        nullptr));
    ASSERT_TRUE(name);
    // The property value is not NUL-terminated, so the string is built from the reported length.
    EXPECT_EQ(std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                          xcb_get_property_value_length(name.get())),
              "stashel");
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        other.conn, xcb_get_window_attributes(other.conn, selection->window), nullptr));
    ASSERT_TRUE(attributes);
    // An unmapped window never shows on screen, yet it can still own selections and receive
    // events.
    EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_UNMAPPED);
}

TEST_F(SelectionTest, ClaimReleaseAndLoss) {
    Requestor other(server.display());
    LogCapture log;
    ASSERT_TRUE(selection->claim_ownership(atoms.clipboard));
    EXPECT_TRUE(selection->owned.contains(atoms.clipboard));
    // The server, asked from the other connection, names the daemon's window as owner; the `owned`
    // set is not the only record.
    EXPECT_EQ(owner_seen_by(other, atoms.clipboard), selection->window);
    EXPECT_TRUE(log.has("debug Claimed ownership of selection CLIPBOARD"));

    ASSERT_TRUE(selection->release_ownership(atoms.clipboard));
    EXPECT_FALSE(selection->owned.contains(atoms.clipboard));
    EXPECT_EQ(owner_seen_by(other, atoms.clipboard), XCB_NONE);
    EXPECT_TRUE(log.has("debug Released ownership of selection CLIPBOARD"));

    // Another client takes PRIMARY from the daemon: the server tells it by SelectionClear.
    ASSERT_TRUE(selection->claim_ownership(atoms.primary));
    // The other client's set-owner request makes the server send the daemon a SelectionClear for
    // PRIMARY.
    xcb_set_selection_owner(other.conn, other.window, atoms.primary, XCB_CURRENT_TIME);
    xcb_flush(other.conn);
    // (The release above brought a SelectionClear for CLIPBOARD first.)
    auto is_primary_clear = [&](const xcb_generic_event_t& e) {
        return test::type_of(e) == XCB_SELECTION_CLEAR &&
               reinterpret_cast<const xcb_selection_clear_event_t&>(e).selection == atoms.primary;
    };
    // Events are skipped one by one until the PRIMARY clear arrives; `next_event` returns empty
    // when none comes, and the ASSERT below catches that.
    auto event = test::next_event(conn.get());
    while (event && !is_primary_clear(*event))
        event = test::next_event(conn.get());
    ASSERT_TRUE(event);
    // The test calls the handler itself, the way the daemon's event loop would after reading the
    // event.
    selection->handle_selection_clear(reinterpret_cast<xcb_selection_clear_event_t*>(event.get())->selection);
    EXPECT_FALSE(selection->owned.contains(atoms.primary));
    EXPECT_TRUE(log.has("debug Lost ownership of selection PRIMARY")) << log.text();

    // A clear for a selection not owned changes nothing but is still logged.
    selection->handle_selection_clear(atoms.secondary);
    EXPECT_TRUE(log.has("debug Lost ownership of selection SECONDARY"));
    EXPECT_TRUE(selection->owned.empty());
}

TEST_F(SelectionTest, RefusedClaimWarnsAndReleaseSetsNothing) {
    // With its window destroyed by another client the daemon's claim cannot take.
    Requestor other(server.display());
    // Destroying another client's window is allowed in X. The daemon's later set-owner request
    // then names a window that no longer exists.
    xcb_destroy_window(other.conn, selection->window);
    // A GetInputFocus round trip makes the server handle the destroy before the daemon's claim is
    // sent.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(other.conn, xcb_get_input_focus(other.conn), nullptr));

    LogCapture log(spdlog::level::warn);
    // The claim still returns success; the refusal shows only as a missing `owned` entry and a
    // warning.
    ASSERT_TRUE(selection->claim_ownership(atoms.clipboard));
    EXPECT_FALSE(selection->owned.contains(atoms.clipboard));
    EXPECT_TRUE(log.has("warning Failed to claim ownership of selection CLIPBOARD"));

    // The release asks the server, which names no owner: nothing is set.
    RequestCounter counter(conn.get());
    ASSERT_TRUE(selection->release_ownership(atoms.clipboard));
    // Release sends exactly one request, the owner query. No owner comes back, so no set-owner
    // request follows.
    EXPECT_EQ(counter.sent_since(), 1u);
    EXPECT_EQ(owner_seen_by(other, atoms.clipboard), XCB_NONE);
}

// Even after a late clear has removed CLIPBOARD from `owned`, release still asks the server. The
// server names the daemon's window, so release gives it up and logs it as released.
TEST_F(SelectionTest, ReleaseGivesUpAClaimThatALateClearMarkedLost) {
    // Another client takes CLIPBOARD, and the daemon claims it again before it
    // reads the SelectionClear of its first claim.
    Requestor other(server.display());
    ASSERT_TRUE(selection->claim_ownership(atoms.clipboard));
    xcb_set_selection_owner(other.conn, other.window, atoms.clipboard, XCB_CURRENT_TIME);
    // The ASSERT needs a reply, which also makes sure the other client's set-owner request has
    // been handled before the daemon claims again.
    ASSERT_EQ(owner_seen_by(other, atoms.clipboard), other.window);
    ASSERT_TRUE(selection->claim_ownership(atoms.clipboard));
    auto late = next_selection_event(*selection);
    ASSERT_TRUE(late && std::holds_alternative<SelectionClear>(*late));
    selection->handle_selection_clear(std::get<SelectionClear>(*late).selection);
    ASSERT_FALSE(selection->owned.contains(atoms.clipboard));
    ASSERT_EQ(owner_seen_by(other, atoms.clipboard), selection->window);

    LogCapture log;
    ASSERT_TRUE(selection->release_ownership(atoms.clipboard));
    EXPECT_EQ(owner_seen_by(other, atoms.clipboard), XCB_NONE);
    EXPECT_FALSE(selection->owned.contains(atoms.clipboard));
    EXPECT_TRUE(log.has("debug Released ownership of selection CLIPBOARD")) << log.text();
}

// Counts requests with debug logging off and then on. At info level, watch sends 1, claim 3,
// release 2, and a clear 0. At debug level each call sends one more, which is the atom-name lookup
// for its log line: 2, 4, 3 and 1.
TEST_F(SelectionTest, AtomNamesAreAskedOnlyWhenDebugIsOn) {
    RequestCounter counter(conn.get());
    {
        LogCapture log(spdlog::level::info);
        ASSERT_TRUE(selection->watch_selection(atoms.clipboard));
        EXPECT_EQ(counter.sent_since(), 1u);
        // The write whose PropertyNotify gives the time, the claim, the owner check.
        ASSERT_TRUE(selection->claim_ownership(atoms.clipboard));
        EXPECT_EQ(counter.sent_since(), 3u);
        ASSERT_TRUE(selection->release_ownership(atoms.clipboard));
        EXPECT_EQ(counter.sent_since(), 2u);
        selection->handle_selection_clear(atoms.clipboard);
        EXPECT_EQ(counter.sent_since(), 0u);
        EXPECT_EQ(log.text(), "");
    }
    LogCapture log(spdlog::level::debug);
    ASSERT_TRUE(selection->watch_selection(atoms.primary));
    EXPECT_EQ(counter.sent_since(), 2u);
    EXPECT_TRUE(log.has("debug Watching selection: PRIMARY"));
    ASSERT_TRUE(selection->claim_ownership(atoms.clipboard));
    EXPECT_EQ(counter.sent_since(), 4u);
    ASSERT_TRUE(selection->release_ownership(atoms.clipboard));
    EXPECT_EQ(counter.sent_since(), 3u);
    selection->handle_selection_clear(atoms.clipboard);
    EXPECT_EQ(counter.sent_since(), 1u);
}

// xclip takes CLIPBOARD from the daemon while a transfer of PRIMARY runs,
// whose wait discards the SelectionClear that tells of it.
class StaleOwnershipTest : public SelectionTest {
protected:
    // Leaves the daemon believing it owns CLIPBOARD while xclip holds it, because the PRIMARY
    // transfer's wait swallowed the SelectionClear.
    void SetUp() override {
        SelectionTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(selection->claim_ownership(atoms.clipboard));
        test::OwnerWatch watch(server.display(), atoms.clipboard);
        int status = -1;
        sh("sh -c 'printf theirs | xclip -selection clipboard' >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        // xclip takes the selection in its own time after the command returns.
        const auto new_owner = watch.wait();
        ASSERT_TRUE(new_owner);
        ASSERT_NE(*new_owner, selection->window);
        ASSERT_EQ(owner_seen_by(other, atoms.clipboard), *new_owner);
        // The peer serves PRIMARY, so `request_content` below has an owner to wait on while the
        // clear arrives.
        peer = test::start_peer(server.display(), {"PRIMARY", "--target", "UTF8_STRING=text:x"});
        ASSERT_TRUE(TransferManager(*selection).request_content(atoms.primary));
        ASSERT_TRUE(selection->owned.contains(atoms.clipboard));
    }

    std::string pasted() { return sh("xclip -o -selection clipboard 2>/dev/null"); }

    // A second client connection, used only to read selection owners as the server sees them.
    Requestor other{server.display()};
    // Holds the peer process for the fixture's lifetime, so PRIMARY keeps an owner.
    std::unique_ptr<test::ChildProcess> peer;
};

TEST_F(StaleOwnershipTest, ReleaseLeavesTheOtherClientsClipboard) {
    LogCapture log;
    // The server names xclip as owner, so release logs a loss instead of a release and sends no
    // set-owner request. xclip's ownership is left alone.
    ASSERT_TRUE(selection->release_ownership(atoms.clipboard));
    EXPECT_FALSE(selection->owned.contains(atoms.clipboard));
    EXPECT_TRUE(log.has("debug Lost ownership of selection CLIPBOARD")) << log.text();
    EXPECT_FALSE(log.has("debug Released ownership of selection CLIPBOARD")) << log.text();
    EXPECT_EQ(pasted(), "theirs");
}

TEST_F(StaleOwnershipTest, TeardownLeavesTheOtherClientsClipboard) {
    // Destroying the manager runs teardown with CLIPBOARD still in its stale `owned` set.
    selection.reset();
    // A GetInputFocus round trip makes sure teardown's requests have been handled before xclip is
    // asked to paste.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
    EXPECT_EQ(pasted(), "theirs");
}

TEST_F(SelectionTest, TeardownReleasesOwnedSelectionsAndDestroysTheWindow) {
    ASSERT_TRUE(selection->claim_ownership(atoms.clipboard));
    ASSERT_TRUE(selection->claim_ownership(atoms.primary));
    const xcb_window_t window = selection->window;
    Requestor other(server.display());
    ASSERT_EQ(owner_seen_by(other, atoms.primary), window);

    selection.reset();
    // Teardown's requests go unchecked; a round trip on its connection makes
    // sure the server has handled them before the other client looks.
    Reply<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
    ASSERT_TRUE(synced);
    // The connection stays open (the test holds it), so only teardown can explain these.
    EXPECT_EQ(owner_seen_by(other, atoms.clipboard), XCB_NONE);
    EXPECT_EQ(owner_seen_by(other, atoms.primary), XCB_NONE);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(other.conn, xcb_get_window_attributes(other.conn, window), &error));
    Reply<xcb_generic_error_t> owned_error(error);
    EXPECT_FALSE(attributes);
    ASSERT_TRUE(owned_error);
    // A BadWindow error on the attributes query shows that teardown destroyed the window.
    EXPECT_EQ(owned_error->error_code, XCB_WINDOW);
}

} // namespace
} // namespace stashel::x11
