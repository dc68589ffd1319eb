/*
 * Tests the capture side, where `TransferManager::request_content` reads CLIPBOARD from whichever
 * client owns it. The owners are a scriptable peer started by `start_peer` and real xclip and xsel
 * processes. The peer's options shape what it offers, refuses, delays or leaves unanswered, and it
 * prints each request it receives, so `requests` can check which conversions the daemon asked for
 * and in what order. The tests cover image preference, text fallback, owners with nothing usable,
 * timeouts, size limits and incremental (INCR) transfers. They also check that an abandoned owner
 * never spoils the next capture, and finish with `atom_to_mime` and `get_wm_class`.
 */
#include "x11/transfer.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "support/image.hpp"
#include "x11/window_info.hpp"
#include "x11_fixture.hpp"

namespace stashel::x11 {
namespace {

using clipboard::ClipboardContent;
using test::ChildProcess;
using test::OwnerWatch;
using test::start_peer;
using test::SelectionWindowTest;

std::string write_temp(const std::string& name, const std::string& bytes) {
    // One directory per test process, made on first use. A later file with the same name replaces
    // the earlier one.
    static std::string dir = [] {
        char pattern[] = "/tmp/stashel-transfer-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string as_string(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A real PNG of the given size with random pixels, so it does not compress.
std::string random_png(std::uint32_t width, std::uint32_t height) {
    support::Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    // A fixed seed makes the same image on every run. Random pixels leave the PNG about 4 bytes
    // per pixel.
    std::mt19937 random(42);
    for (auto& byte : picture.rgba)
        byte = static_cast<std::uint8_t>(random());
    return as_string(*support::encode_png(picture));
}

class TransferTest : public SelectionWindowTest {
protected:
    std::expected<std::optional<ClipboardContent>, Error> capture(ReadLimits limits = {}) {
        // Default `ReadLimits` unless a test passes its own.
        return TransferManager(*selection).request_content(atoms.clipboard, limits);
    }

    // The peer's requests, read until it has printed count of them.
    static std::vector<std::string> requests(ChildProcess& peer, std::size_t count) {
        std::vector<std::string> seen;
        // Each read waits up to 5 s. A timeout ends the loop early, so a missing request shows as
        // a shorter vector in the comparison.
        while (seen.size() < count)
            if (auto line = peer.read_line(std::chrono::seconds(5)))
                seen.push_back(*line);
            else
                break;
        return seen;
    }

};

TEST_F(TransferTest, TextFromThePeer) {
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "STRING=text:latin", "--target",
                                              "UTF8_STRING=text:h\xc3\xa9llo \xe2\x9c\x93"});
    auto content = capture();
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, ClipboardContent::text("h\xc3\xa9llo \xe2\x9c\x93"));
    // STRING is offered too, but only TARGETS and then UTF8_STRING are requested.
    EXPECT_EQ(requests(*peer, 2), (std::vector<std::string>{"request TARGETS", "request UTF8_STRING"}));
}

TEST_F(TransferTest, ImageIsPreferredAndKeptUnchanged) {
    const std::string png = random_png(8, 8);
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "UTF8_STRING=text:fallback", "--target",
                                              "image/png=file:" + write_temp("small.png", png)});
    auto content = capture();
    ASSERT_TRUE(content) << content.error().message();
    // Image wins over the UTF8_STRING also on offer.
    ASSERT_TRUE(*content && (*content)->is_image());
    EXPECT_EQ(as_string((*content)->as_image()->data), png);
    EXPECT_EQ((*content)->as_image()->mime_type, "image/png");
}

TEST_F(TransferTest, JpegAnswerKeepsItsBytesAndType) {
    // Not decoded on capture: any bytes do.
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "image/jpeg=text:\xff\xd8\xff not decoded"});
    auto content = capture();
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, ClipboardContent::image({0xff, 0xd8, 0xff, ' ', 'n', 'o', 't', ' ', 'd', 'e', 'c', 'o', 'd',
                                                 'e', 'd'},
                                                "image/jpeg"));
}

TEST_F(TransferTest, RefusedImageFallsBackToText) {
    auto peer = start_peer(server.display(),
                           {"CLIPBOARD", "--target", "UTF8_STRING=text:words", "--target", "image/png=refuse"});
    auto content = capture();
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, ClipboardContent::text("words"));
    // A refused image is followed by a text request in the same capture.
    EXPECT_EQ(requests(*peer, 3),
              (std::vector<std::string>{"request TARGETS", "request image/png", "request UTF8_STRING"}));
}

struct NoContentCase {
    std::string name;
    std::vector<std::string> peer_args;
    std::vector<std::string> requests;
};

class NoContentTest : public TransferTest, public ::testing::WithParamInterface<NoContentCase> {};

// Each case leaves nothing usable. The capture must give back an empty result rather than an
// error, and must send no requests beyond those listed. Stopping the peer first lets
// `lines_until_exit` return all it printed.
TEST_P(NoContentTest, YieldsNothingAndAsksNoFurther) {
    std::vector<std::string> args{"CLIPBOARD"};
    args.insert(args.end(), GetParam().peer_args.begin(), GetParam().peer_args.end());
    auto peer = start_peer(server.display(), args);
    auto content = capture();
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, std::nullopt);
    peer->stop();
    EXPECT_EQ(peer->lines_until_exit(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, NoContentTest,
    ::testing::ValuesIn(std::vector<NoContentCase>{
        {"OnlyTimestampAndTargets", {"--targets", "TARGETS,TIMESTAMP"}, {"request TARGETS"}},
        {"RefusesTargets", {"--refuse-targets", "1", "--target", "UTF8_STRING=text:x"}, {"request TARGETS"}},
        {"TargetsInFormat8", {"--targets-format", "8", "--target", "UTF8_STRING=text:x"}, {"request TARGETS"}},
        {"RefusesText", {"--target", "UTF8_STRING=refuse"}, {"request TARGETS", "request UTF8_STRING"}},
        {"OffersOnlyOtherTargets", {"--target", "application/x-thing=text:x"}, {"request TARGETS"}},
    }),
    [](const auto& info) { return info.param.name; });

// An image request left unanswered fails the whole capture with a timeout. Text is never tried
// after it.
TEST_F(TransferTest, SilentImageOwnerTimesOutWithoutTextRequest) {
    auto peer = start_peer(server.display(),
                           {"CLIPBOARD", "--target", "UTF8_STRING=text:never asked", "--target", "image/png=silent"});
    const auto start = std::chrono::steady_clock::now();
    auto content = capture();
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().kind(), Error::Kind::SelectionTimeout);
    EXPECT_EQ(content.error().message(), "selection timeout");
    // The timeout is counted from the last request, so the wall time exceeds `transfer_timeout`.
    EXPECT_GT(waited, transfer_timeout);
    peer->stop();
    EXPECT_EQ(peer->lines_until_exit(), (std::vector<std::string>{"request TARGETS", "request image/png"}));
}

TEST_F(TransferTest, NoOwnerYieldsNothing) {
    // Nobody owns CLIPBOARD: the server answers the conversion with property None.
    auto content = capture();
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, std::nullopt);
}

TEST_F(TransferTest, EventsArrivingDuringTheWaitAreDiscarded) {
    // The daemon owns PRIMARY and another client asks it for TARGETS. The round trip makes sure
    // that request is queued on the daemon's connection before the capture starts.
    ASSERT_TRUE(selection->claim_ownership(atoms.primary));
    test::Requestor other(server.display());
    other.convert(atoms.primary, atoms.targets, other.atom("PASTE"));
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(other.conn, xcb_get_input_focus(other.conn), nullptr));

    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "UTF8_STRING=text:x"});
    ASSERT_TRUE(capture());
    // A 0 ms drain shows what is still queued. No SelectionRequest is left, because the capture's
    // wait read it and dropped it.
    while (auto event = test::next_event(conn.get(), std::chrono::milliseconds(0)))
        EXPECT_NE(test::type_of(*event), XCB_SELECTION_REQUEST);
}

TEST_F(TransferTest, TextOverTheLimitIsReadOneBytePast) {
    const std::string text(5000, 'a');
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--target", "UTF8_STRING=file:" + write_temp("a", text)});
    auto content = capture(ReadLimits{.max_text = 1000, .max_image = 1000});
    ASSERT_TRUE(content) << content.error().message();
    // The limit is 1000, and the result holds 1001 bytes: one past the limit, which marks that the
    // content ran over.
    EXPECT_EQ(*content, ClipboardContent::text(std::string(1001, 'a')));
}

// An abandoned xclip dies of the BadWindow its next write meets, and may
// leave the selection without owner just before the new one takes it.
bool wait_for_new_owner(OwnerWatch& watch) {
    // Owners of None are skipped. Only a real window counts, or the watch giving up.
    while (auto owner = watch.wait())
        if (*owner != XCB_NONE)
            return true;
    return false;
}

std::string random_text(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, ' ');
    for (auto& ch : text)
        ch = static_cast<char>('a' + random() % 26);
    return text;
}

TEST_F(TransferTest, IncrementalContentOverTheLimitIsAbandonedAndTheNextArrivesWhole) {
    const std::string big = random_text(3 << 20, 11), next = random_text(2 << 20, 12);
    // First pass: 3 MiB of text under a 1 MiB limit gives the first 1 MiB + 1 bytes. Second pass:
    // 2 MiB under an 8 MiB limit must arrive whole, so the abandoned first transfer leaves nothing
    // behind.
    for (const auto& [text, limit] : {std::pair{big, std::uint64_t(1) << 20}, std::pair{next, std::uint64_t(8) << 20}}) {
        OwnerWatch watch(server.display(), atoms.clipboard);
        int status = -1;
        sh("xclip -selection clipboard < " + write_temp("incr.txt", text) + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(wait_for_new_owner(watch));
        auto content = capture(ReadLimits{.max_text = limit, .max_image = limit});
        ASSERT_TRUE(content) << content.error().message();
        ASSERT_TRUE(content->has_value());
        const std::string& got = (*content)->as_text()->text;
        // `std::min` keeps the expected length within the text, for example min(2 MiB, 8 MiB + 1)
        // = 2 MiB.
        EXPECT_TRUE(got == text.substr(0, std::min<std::size_t>(text.size(), limit + 1))) << got.size() << " bytes";
    }
    // The daemon's own window never receives content.
    Reply<xcb_get_property_reply_t> left(xcb_get_property_reply(
        conn.get(), xcb_get_property(conn.get(), 0, selection->window, atoms.data_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
        nullptr));
    ASSERT_TRUE(left);
    // Type None means the data property was never set on the daemon's window.
    EXPECT_EQ(left->type, XCB_NONE);
}

// An owner left behind by a capture that gave up on it, still able to write.
// The next owner is xclip with a text large enough to come by increments.
class AbandonedOwnerTest : public TransferTest {
protected:
    // Has xclip take CLIPBOARD with text big enough to need increments, and checks that the next
    // capture gets all of it. `on_next_capture` runs once the new owner is seen and before the
    // capture starts.
    void expect_next_capture_whole() {
        const std::string text = random_text(4052632, 5);
        OwnerWatch watch(server.display(), atoms.clipboard);
        int status = -1;
        sh("xclip -selection clipboard -i < " + write_temp("next.txt", text) + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(wait_for_new_owner(watch));
        if (on_next_capture)
            on_next_capture();
        auto content = capture();
        ASSERT_TRUE(content) << content.error().message();
        ASSERT_TRUE(content->has_value());
        const std::string& got = (*content)->as_text()->text;
        EXPECT_TRUE(got == text) << got.size() << " bytes, starting " << got.substr(0, 8);
    }

    // Runs a capture that must give up; how long it took.
    std::chrono::steady_clock::duration capture_gives_up(Error::Kind kind) {
        const auto start = std::chrono::steady_clock::now();
        auto content = capture();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(content);
        if (!content) {
            EXPECT_EQ(content.error().kind(), kind);
        }
        return took;
    }

    // Optional hook run just before the capture in `expect_next_capture_whole`; empty by default.
    std::function<void()> on_next_capture;
};

TEST_F(AbandonedOwnerTest, StalledOwnerResumingMeetsAGoneWindow) {
    auto stalled = start_peer(server.display(),
                              {"CLIPBOARD", "--stall", "1", "--target", "UTF8_STRING=incr:" + std::string(1000, 'Z')});
    // The stalled peer stops mid-transfer. The capture times out after `transfer_timeout`, before
    // the whole-conversion bound.
    const auto took = capture_gives_up(Error::Kind::SelectionTimeout);
    EXPECT_GE(took, transfer_timeout);
    EXPECT_LT(took, conversion_timeout);
    EXPECT_EQ(requests(*stalled, 3),
              (std::vector<std::string>{"request TARGETS", "request UTF8_STRING", "stalled"}));

    // It resumes as the next capture starts, writing on the window it was given.
    on_next_capture = [&] { kill(stalled->pid(), SIGUSR1); };
    expect_next_capture_whole();
    const auto lines = stalled->lines_until_exit();
    // The peer prints X error 3, BadWindow: the window it was writing to no longer exists.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error 3"), lines.end()) << "BadWindow expected";
}

TEST_F(AbandonedOwnerTest, DrippingOwnerIsAbandonedAtTheConversionBound) {
    // Each chunk comes within the wait for one answer, so only the bound of
    // the whole conversion ends it.
    auto dripping = start_peer(server.display(), {"CLIPBOARD", "--chunk", "1000", "--chunk-delay-ms", "2000",
                                                  "--target", "UTF8_STRING=incr:" + std::string(10000, 'D')});
    const auto took = capture_gives_up(Error::Kind::SelectionTimeout);
    // Chunks of 1000 bytes every 2 s would need 20 s for all 10000 bytes. The capture ends when
    // the conversion bound runs out, and within 3 s after it.
    EXPECT_GE(took, conversion_timeout);
    EXPECT_LT(took, conversion_timeout + std::chrono::seconds(3));
    expect_next_capture_whole();
}

TEST_F(AbandonedOwnerTest, EndlessOwnerIsAbandonedAtTheSizeLimit) {
    auto endless = start_peer(server.display(), {"CLIPBOARD", "--chunk", "65536", "--target", "UTF8_STRING=endless"});
    const auto start = std::chrono::steady_clock::now();
    // With 64 KiB chunks, the 1 MiB limit is reached long before the conversion bound. The result
    // holds 1 MiB + 1 bytes.
    auto content = capture(ReadLimits{.max_text = 1 << 20, .max_image = 1 << 20});
    EXPECT_LT(std::chrono::steady_clock::now() - start, conversion_timeout);
    ASSERT_TRUE(content) << content.error().message();
    ASSERT_TRUE(content->has_value());
    EXPECT_TRUE((*content)->as_text()->text == std::string((1 << 20) + 1, 'E')) << (*content)->size() << " bytes";
    expect_next_capture_whole();
}

TEST_F(AbandonedOwnerTest, EndlessOwnerUnderAHighLimitEndsAtTheConversionBound) {
    auto endless = start_peer(server.display(), {"CLIPBOARD", "--chunk", "4096", "--chunk-delay-ms", "1",
                                                 "--target", "UTF8_STRING=endless"});
    const auto start = std::chrono::steady_clock::now();
    // At about 4096 bytes per ms, a 1 GiB limit cannot be reached in time, so the conversion bound
    // ends the capture with a timeout.
    auto content = capture(ReadLimits{.max_text = 1u << 30, .max_image = 1u << 30});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().kind(), Error::Kind::SelectionTimeout);
    EXPECT_LT(took, conversion_timeout + std::chrono::seconds(3));
    expect_next_capture_whole();
}

struct ClientCase {
    std::string name;
    std::string command;  // reads the file on standard input
    std::size_t size;
    bool image;
};

class ClientOwnerTest : public TransferTest, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ClientOwnerTest, ContentArrivesWhole) {
    const ClientCase& c = GetParam();
    std::string bytes;
    if (c.image) {
        // 1700 × 1600 pixels × 4 bytes is 10,880,000 bytes of random data, just above the
        // 10,485,760 that `10 << 20` requires.
        bytes = random_png(1700, 1600);
        ASSERT_GT(bytes.size(), c.size);
    } else {
        std::mt19937 random(7);
        bytes.resize(c.size);
        for (auto& ch : bytes)
            ch = static_cast<char>('a' + random() % 26);
    }
    const std::string path = write_temp(c.name, bytes);
    OwnerWatch watch(server.display(), atoms.clipboard);
    int status = -1;
    sh(c.command + " < " + path + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(watch.wait());

    // A 64 MiB limit is above every case's size, so nothing is cut short.
    auto content = capture(ReadLimits{.max_text = 64 << 20, .max_image = 64 << 20});
    ASSERT_TRUE(content) << content.error().message();
    ASSERT_TRUE(content->has_value());
    if (c.image) {
        ASSERT_TRUE((*content)->is_image());
        EXPECT_EQ((*content)->as_image()->mime_type, "image/png");
        EXPECT_TRUE(as_string((*content)->as_image()->data) == bytes) << (*content)->size() << " bytes";
    } else {
        ASSERT_TRUE((*content)->is_text());
        EXPECT_TRUE((*content)->as_text()->text == bytes) << (*content)->size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ClientOwnerTest,
    ::testing::ValuesIn(std::vector<ClientCase>{
        {"XclipSmallText", "xclip -selection clipboard", 12, false},
        {"XselSmallText", "xsel --clipboard --input", 12, false},
        {"XclipLargeText", "xclip -selection clipboard", 3 << 20, false},
        {"XselLargeText", "xsel --clipboard --input", 3 << 20, false},
        {"XclipLargePng", "xclip -selection clipboard -t image/png", 10 << 20, true},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(TransferTest, AtomToMime) {
    TransferManager transfer(*selection);
    EXPECT_EQ(transfer.atom_to_mime(atoms.image_png), "image/png");
    EXPECT_EQ(transfer.atom_to_mime(atoms.image_jpeg), "image/jpeg");
    EXPECT_EQ(transfer.atom_to_mime(atoms.image_gif), "image/gif");
    EXPECT_EQ(transfer.atom_to_mime(atoms.image_bmp), "image/bmp");
    EXPECT_EQ(transfer.atom_to_mime(atoms.image_webp), "image/webp");
    EXPECT_EQ(transfer.atom_to_mime(atoms.text_plain), "text/plain");
    // An atom not among the known image or text ones maps to the generic octet-stream type.
    EXPECT_EQ(transfer.atom_to_mime(0x7ffffff0), "application/octet-stream");
}

struct WmClassCase {
    std::string name;
    std::string hex;  // the WM_CLASS value; empty: none set
    std::optional<std::pair<std::string, std::string>> expected;
};

class WmClassTest : public TransferTest, public ::testing::WithParamInterface<WmClassCase> {};

// The peer sets WM_CLASS from the hex bytes, and `get_wm_class` splits them at NUL bytes into
// instance and class. Values with no non-empty part, and an absent property, give nothing.
TEST_P(WmClassTest, SplitsAtNulBytes) {
    std::vector<std::string> args{"CLIPBOARD"};
    if (!GetParam().hex.empty())
        args.insert(args.end(), {"--wm-class-hex", GetParam().hex});
    auto peer = start_peer(server.display(), args);
    auto owner = selection->current_owner(atoms.clipboard);
    ASSERT_TRUE(owner);
    auto wm_class = get_wm_class(conn.get(), *owner);
    if (!GetParam().expected) {
        EXPECT_FALSE(wm_class);
        return;
    }
    ASSERT_TRUE(wm_class);
    EXPECT_EQ(wm_class->instance, GetParam().expected->first);
    EXPECT_EQ(wm_class->class_name, GetParam().expected->second);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WmClassTest,
    ::testing::ValuesIn(std::vector<WmClassCase>{
        {"InstanceAndClass", "787465726d00585465726d00", std::pair<std::string, std::string>{"xterm", "XTerm"}},
        {"LeadingNul", "00585465726d00", std::pair<std::string, std::string>{"XTerm", ""}},
        {"NoTrailingNul", "610062", std::pair<std::string, std::string>{"a", "b"}},
        {"InvalidUtf8", "ff00c300", std::pair<std::string, std::string>{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
        {"OnlyNuls", "0000", std::nullopt},
        {"Absent", "", std::nullopt},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(TransferTest, WmClassOfNoWindowOrAGoneWindowIsNothing) {
    // `XCB_NONE` names no window, so there is nothing to read.
    EXPECT_FALSE(get_wm_class(conn.get(), XCB_NONE));
    auto peer = start_peer(server.display(), {"CLIPBOARD", "--wm-class-hex", "610062"});
    auto owner = selection->current_owner(atoms.clipboard);
    ASSERT_TRUE(owner);
    peer->stop();
    // Once the peer has exited its window is gone, and the lookup gives nothing instead of an
    // error.
    EXPECT_FALSE(get_wm_class(conn.get(), *owner));
}

} // namespace
} // namespace stashel::x11
