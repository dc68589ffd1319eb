#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "clipboard/entry.hpp"
#include "error.hpp"
#include "x11/selection.hpp"

namespace stashel::x11 {

// The largest content a capture keeps. One byte more than a limit is read so
// that the content filter sees the content is too large and drops it; nothing
// is ever cut to fit.
struct ReadLimits {
    std::uint64_t max_text = 10485760;
    std::uint64_t max_image = 52428800;
};

// How long a transfer waits for each answer of another client: the
// SelectionNotify of a conversion, and each chunk of an incremental transfer.
inline constexpr std::chrono::milliseconds transfer_timeout{3000};
// The bound of one conversion from its request to its last byte, incremental
// chunks included. An ordinary owner delivers 50 MiB in well under a second;
// an owner that drips or never ends is abandoned here, so the loop that
// waits on it is back within this bound.
inline constexpr std::chrono::milliseconds conversion_timeout{5000};

// Conversions from other owners and answers to other clients' requests, over
// the daemon's selection window. Made on the spot for one capture or answer.
//
// Conversions are received on a requestor window of the transfer's own, an
// unmapped child of the daemon's window made at the first conversion. A
// conversion given up (time-out, size limit, bound) leaves its owner writing
// or waiting for deletions on that window, so the window is destroyed and the
// next conversion gets a fresh one: a late writer meets BadWindow, and
// nothing of an abandoned transfer can reach a later one. The window is
// destroyed with the TransferManager.
//
// A wait reads every event off the connection until its answer comes. The
// owner changes among them are kept on the SelectionManager for the drain
// (x11/events), so that an owner who takes a selection while the daemon
// waits on another is still captured, and so that a capture can tell that
// its conversion reached a newer owner; every other event is discarded.
class TransferManager {
public:
    explicit TransferManager(SelectionManager& selection) : selection(selection) {}
    TransferManager(const TransferManager&) = delete;
    TransferManager& operator=(const TransferManager&) = delete;
    ~TransferManager();

    // The targets the owner offers, in its order; empty when it refuses.
    std::expected<std::vector<xcb_atom_t>, Error> request_targets(xcb_atom_t selection_atom);

    // The owner's content: an image when it offers and delivers an image
    // target, else text; nothing when it offers or delivers neither. A time-out
    // on the image road ends the capture without trying text.
    std::expected<std::optional<clipboard::ClipboardContent>, Error> request_content(xcb_atom_t selection_atom,
                                                                                   ReadLimits limits = {});

    // Takes events off the connection until the SelectionNotify of (selection,
    // target) for the requestor window arrives; owner changes are kept, every
    // other event is discarded. SelectionTimeout after transfer_timeout, or at
    // the bound of the conversion in progress.
    std::expected<xcb_selection_notify_event_t, Error> wait_for_selection_notify(xcb_atom_t selection_atom,
                                                                                 xcb_atom_t target);

    // The property of the requestor window as text (U+FFFD for invalid UTF-8),
    // read whole, following an incremental transfer, up to limit + 1 bytes;
    // the property is deleted. An incremental transfer that passes limit is
    // abandoned at once.
    std::expected<std::string, Error> read_property_string(xcb_atom_t property, std::uint64_t limit = 10485760);

    // The same as raw bytes.
    std::expected<std::vector<std::uint8_t>, Error> read_property_bytes(xcb_atom_t property, std::uint64_t limit);

    // The MIME name of an image target, else the atom's name, else
    // "application/octet-stream".
    std::string atom_to_mime(xcb_atom_t target);

    // Answers a SelectionRequest from the content: TARGETS, TIMESTAMP, the
    // five text targets for text, the five image targets for images (converted
    // when asked for another format). The requestor always gets a
    // SelectionNotify; property None when the request is refused. The error of
    // a failed conversion or property write is returned after that refusal.
    std::expected<void, Error> handle_selection_request(const xcb_selection_request_event_t& request,
                                                        const clipboard::ClipboardContent& content);

    // The SelectionNotify with property None for a request the daemon does not serve.
    std::expected<void, Error> refuse_selection_request(const xcb_selection_request_event_t& request);

    // The image bytes to deliver for an image target: the stored bytes when the
    // MIME type names that target exactly, else decoded (format from the bytes)
    // and encoded as PNG, JPEG quality 75, GIF or lossless WebP. BMP is never
    // decoded or encoded. A conversion that cannot get its memory fails like
    // the others.
    std::expected<std::vector<std::uint8_t>, Error> convert_image_format(std::span<const std::uint8_t> data,
                                                                         std::string_view mime_type,
                                                                         xcb_atom_t target);

    // The window conversions of this transfer are received on (made on first use).
    xcb_window_t requestor_window();

    // The full sequence number of the last ConvertSelection sent: the
    // content request_content gives came from the owner that request reached.
    std::uint32_t last_conversion() const { return conversion_sequence; }

private:
    xcb_connection_t* conn() const { return selection.raw(); }
    // Destroys the requestor window of a conversion given up on.
    void abandon();
    // Sends ConvertSelection into property and waits for its SelectionNotify.
    std::expected<xcb_selection_notify_event_t, Error> convert(xcb_atom_t selection_atom, xcb_atom_t target,
                                                               xcb_atom_t property);
    // Waits for the first event that matches; keeps owner changes and
    // discards every other one. SelectionTimeout after transfer_timeout or at
    // the conversion's bound.
    std::expected<Reply<xcb_generic_event_t>, Error>
    wait_for_event(const std::function<bool(const xcb_generic_event_t&)>& matches);
    std::expected<std::vector<std::uint8_t>, Error> read_incremental(xcb_atom_t property, std::uint64_t cap,
                                                                     std::vector<std::uint8_t> out);
    std::expected<void, Error> send_notify(const xcb_selection_request_event_t& request, xcb_atom_t property);

    SelectionManager& selection;
    xcb_window_t requestor = XCB_NONE;
    std::uint32_t conversion_sequence = 0;
    // The bound of the conversion in progress; none outside a conversion.
    std::optional<std::chrono::steady_clock::time_point> conversion_deadline;
};

} // namespace stashel::x11
