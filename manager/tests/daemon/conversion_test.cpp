// Image conversions served by the daemon as it runs, under a private Xvfb,
// of files whose decoding cost grows with their structure rather than their
// pixels: each is handed over by an X owner, taken over by the daemon when
// the owner quits, and asked for as PNG by another client, while the daemon
// must go on answering its own clients. And conversions that cannot get the
// memory they need.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include "../x11/x11_fixture.hpp"
#include "daemon_process.hpp"
#include "eventually.hpp"
#include "file_text.hpp"
#include "image_bombs.hpp"
#include "support/base64.hpp"
#include "support/image.hpp"

namespace stashel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::eventually;

struct BombCase {
    std::string name;
    std::vector<std::uint8_t> (*make)();
    std::string mime;
    std::string reply_mode;  // how the owner sends it: file (one property) or incr-file
    bool refused;            // refused as undecodable; else converted to a 1x1 PNG
};

void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }

class ConversionTest : public ::testing::TestWithParam<BombCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.ok()) << daemon.failure();
        ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    }

    // The history's length; 0 when it cannot be read.
    std::size_t entries() {
        auto line = daemon.request(R"({"command":"history"})");
        auto reply = nlohmann::json::parse(line.value_or(""), nullptr, false);
        return reply.is_object() && reply.contains("data") ? reply["data"].size() : 0;
    }

    // The history is saved without this: a 50 MB entry is not what it tests.
    DaemonProcess daemon{{.config_toml = "[history]\npersist = false\n"}};
};

// Before the decoders were bounded, the JPEG held the loop for minutes and
// the GIF for 10 s or more; status is asked every 100 ms until the
// requestor has its answer, and each must come within 2 s.
TEST_P(ConversionTest, StatusIsAnsweredWhileTheBombIsAskedFor) {
    const BombCase& c = GetParam();
    const auto path = daemon.root() / "bomb";
    {
        const auto file = c.make();
        testing::write_file(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    }
    {
        auto owner = x11::test::start_peer(daemon.display(), {"CLIPBOARD", "--chunk", "4194304", "--target",
                                                              c.mime + "=" + c.reply_mode + ":" + path.string()});
        ASSERT_TRUE(eventually([&] { return entries() == 1; }, 30s)) << daemon.output();
    }
    // The owner has quit: the daemon takes CLIPBOARD over with the image.
    ASSERT_TRUE(eventually([&] {
        return daemon.request(R"({"command":"status"})").value_or("").find(R"("owns_clipboard":true)") !=
               std::string::npos;
    })) << daemon.output();

    x11::test::Requestor requestor(daemon.display());
    const xcb_atom_t property = requestor.atom("STASHEL_BOMB");
    requestor.convert(requestor.atom("CLIPBOARD"), requestor.atom("image/png"), property);
    std::optional<xcb_selection_notify_event_t> notify;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!notify && std::chrono::steady_clock::now() < give_up) {
        const auto asked = std::chrono::steady_clock::now();
        auto status = daemon.request(R"({"command":"status"})", 2s);
        ASSERT_TRUE(status) << "status unanswered for 2 s while the conversion was asked for";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
        for (auto event = x11::test::next_event(requestor.conn, 100ms); event && !notify;
             event = x11::test::next_event(requestor.conn, 1ms))
            if (x11::test::type_of(*event) == XCB_SELECTION_NOTIFY)
                notify = *reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
    }
    ASSERT_TRUE(notify);
    if (c.refused) {
        EXPECT_EQ(notify->property, XCB_NONE);
        EXPECT_TRUE(daemon.wait_for_output("more than 500 scans")) << daemon.output();
        return;
    }
    ASSERT_EQ(notify->property, property);
    const auto png = requestor.read(property).bytes;
    auto picture = support::decode_image(std::vector<std::uint8_t>(png.begin(), png.end()));
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(picture->width, 1u);
    EXPECT_EQ(picture->height, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Bombs, ConversionTest,
    ::testing::Values(
        // 5.8 MB: one DC scan and 55,999 empty AC scans at 8192x8192.
        BombCase{"ProgressiveJpegOf56000Scans", [] { return testing::progressive_jpeg(8192, 8192, 55999); },
                 "image/jpeg", "file", true},
        // 50 MB, sent by increments: 2,400,000 frames of one pixel on a 1x1 screen.
        BombCase{"GifOf2400000FramesWithTables", [] { return testing::gif_frame_flood(2'400'000, true); },
                 "image/gif", "incr-file", false},
        // 12 kB each: 1,000 scans at 64x64 behind bytes that the decoder
        // passes over, and a reader of the markers could take for a segment.
        BombCase{"ProgressiveJpegOf1000ScansBehindAZeroBetweenSegments",
                 [] { return testing::progressive_jpeg(64, 64, 999, testing::HiddenScans::zero_between_segments); },
                 "image/jpeg", "file", true},
        BombCase{"ProgressiveJpegOf1000ScansBehindFillInScanData",
                 [] { return testing::progressive_jpeg(64, 64, 999, testing::HiddenScans::fill_in_scan_data); },
                 "image/jpeg", "file", true}),
    [](const auto& info) { return info.param.name; });

// Room for the daemon to run and convert small pictures, but not for the
// 256 MiB of an 8192x8192 one: it starts in about 75 MiB of address space,
// and each worker thread that gets an allocator arena of its own takes 64 MiB
// more while there is room for it.
constexpr rlim_t address_space = rlim_t{256} << 20;

std::string copy_jpeg_line(const std::vector<std::uint8_t>& file) {
    return R"({"command":"copy_image","data":")" + support::base64::encode(file) + R"(","mime_type":"image/jpeg"})";
}

TEST(ConversionMemoryTest, AConversionThatCannotGetItsMemoryRefusesThatRequestAlone) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no bound on the address space lets it run";
#endif
    DaemonProcess daemon{{.config_toml = "[history]\npersist = false\n", .limits = {{RLIMIT_AS, address_space}}}};
    ASSERT_TRUE(daemon.ok()) << daemon.failure();
    ASSERT_TRUE(daemon.start()) << daemon.output() << daemon.errors();
    x11::test::Requestor requestor(daemon.display());
    const xcb_atom_t clipboard = requestor.atom("CLIPBOARD"), png = requestor.atom("image/png");
    const xcb_atom_t property = requestor.atom("STASHEL_CONVERTED");

    ASSERT_EQ(daemon.request(copy_jpeg_line(testing::progressive_jpeg(8192, 8192, 9))), R"({"success":true})")
        << daemon.output();
    requestor.convert(clipboard, png, property);
    auto refused = requestor.wait_notify();
    ASSERT_TRUE(refused) << "no answer\n" << daemon.output() << daemon.errors();
    EXPECT_EQ(refused->property, XCB_NONE);
    EXPECT_TRUE(daemon.wait_for_output("out of memory converting image/jpeg to image/png")) << daemon.output();
    ASSERT_NE(daemon.request(R"({"command":"status"})", 2s).value_or("").find(R"("success":true)"), std::string::npos)
        << daemon.output() << daemon.errors();

    ASSERT_EQ(daemon.request(copy_jpeg_line(testing::progressive_jpeg(64, 48, 9))), R"({"success":true})");
    requestor.convert(clipboard, png, property);
    auto converted = requestor.wait_notify();
    ASSERT_TRUE(converted) << "no answer\n" << daemon.output() << daemon.errors();
    ASSERT_EQ(converted->property, property) << daemon.output();
    const auto bytes = requestor.read(property).bytes;
    auto picture = support::decode_image(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(picture->width, 64u);
    EXPECT_EQ(picture->height, 48u);
    EXPECT_EQ(daemon.output().find("Main loop failed"), std::string::npos) << daemon.output();
}

} // namespace
} // namespace stashel::daemon
