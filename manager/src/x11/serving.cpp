/*
 * Answers other clients' SelectionRequests from the daemon's stored content.
 * handle_selection_request chooses an answer by target: the TARGETS list, a TIMESTAMP, the stored
 * text, or the stored image re-encoded by convert_image_format. It checks that the answer fits one
 * ChangeProperty request and writes it to the requestor's property. It then sends a
 * SelectionNotify that names that property, or None when nothing was written.
 * refuse_selection_request sends only the None notify.
 */
#include "x11/transfer.hpp"

#include <array>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "support/image.hpp"

namespace stashel::x11 {

namespace {

using clipboard::ClipboardContent;

constexpr int jpeg_quality = 75;

// A ChangeProperty of this many bytes of data must fit the server's maximum
// request length (which BIG-REQUESTS raises); a larger one would make XCB
// close the connection.
bool fits_one_request(xcb_connection_t* conn, std::size_t data_bytes) {
    // Worked example: if the server allows 65535 four-byte units, that is 262140 bytes, so up to
    // 262109 bytes of data fit. The 3 covers padding the data to a multiple of four.
    constexpr std::size_t header_bytes = 24 + 4;  // ChangeProperty plus the BIG-REQUESTS length field
    const std::size_t max_bytes = std::size_t(xcb_get_maximum_request_length(conn)) * 4;
    return header_bytes + data_bytes + 3 <= max_bytes;
}

} // namespace

std::expected<std::vector<std::uint8_t>, Error> TransferManager::convert_image_format(std::span<const std::uint8_t> data,
                                                                                      std::string_view mime_type,
                                                                                      xcb_atom_t target) {
    const Atoms& atoms = selection.atoms;
    auto target_mime = atoms.image_mime(target);
    if (!target_mime)
        return std::unexpected(Error::unsupported_target(std::to_string(target)));
    // What a conversion needs grows with the picture the bytes declare: 256 MiB
    // of pixels at the largest, and its encoding. Where the address space is
    // bounded it may not be had, and then this request alone is refused.
    try {
        // Content already stored in the requested format is copied unchanged, without decoding,
        // even when it is BMP.
        if (mime_type == *target_mime)
            return std::vector<std::uint8_t>(data.begin(), data.end());
        // BMP is listed in TARGETS only when the stored content is BMP, which the line above
        // answers; any other BMP request ends here.
        if (target == atoms.image_bmp)
            return std::unexpected(Error::image(FacilityError{.message = "Bmp: BMP images are not encoded",
                                                              .debug = "Bmp(\"BMP images are not encoded\")",
                                                              .causes = {}}));

        // Every other conversion decodes the stored bytes to a picture and encodes that picture
        // afresh; a decoder failure becomes an image error.
        auto picture = support::decode_image(data);
        if (!picture)
            return std::unexpected(Error::image(std::move(picture.error())));
        std::expected<support::ImageBytes, FacilityError> encoded;
        // image_mime matched one of five targets and BMP has already returned, so the final else
        // is WebP.
        if (target == atoms.image_png)
            encoded = support::encode_png(*picture);
        else if (target == atoms.image_jpeg)
            encoded = support::encode_jpeg(*picture, jpeg_quality);
        else if (target == atoms.image_gif)
            encoded = support::encode_gif(*picture);
        else
            encoded = support::encode_webp_lossless(*picture);
        if (!encoded)
            return std::unexpected(Error::image(std::move(encoded.error())));
        return std::move(*encoded);
    } catch (const std::bad_alloc&) {
        // The catch covers the copy, the decode and the encode alike.
        std::string message = fmt::format("out of memory converting {} to {}", mime_type, *target_mime);
        std::string debug = fmt::format("OutOfMemory({})", debug_quote(message));
        return std::unexpected(
            Error::image(FacilityError{.message = std::move(message), .debug = std::move(debug), .causes = {}}));
    }
}

std::expected<void, Error> TransferManager::send_notify(const xcb_selection_request_event_t& request,
                                                        xcb_atom_t property) {
    xcb_selection_notify_event_t notify;
    // Zeroing leaves the unused fields and padding zero; the server stamps the sequence number
    // itself.
    std::memset(&notify, 0, sizeof notify);
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    // SendEvent always carries 32 bytes, whatever the event's own size.
    std::array<char, 32> wire{};
    std::memcpy(wire.data(), &notify, sizeof notify);
    // With propagate off and an empty event mask, the event goes to the client that created the
    // requestor window.
    xcb_send_event(conn(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire.data());
    return flush(conn());
}

std::expected<void, Error> TransferManager::refuse_selection_request(const xcb_selection_request_event_t& request) {
    return send_notify(request, XCB_NONE);
}

std::expected<void, Error> TransferManager::handle_selection_request(const xcb_selection_request_event_t& request,
                                                                     const ClipboardContent& content) {
    const Atoms& atoms = selection.atoms;
    // A requestor that names no property gets the answer in a property named after the target.
    const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    const xcb_atom_t target = request.target;

    // What to write: type, format and the data; nothing for a refusal.
    struct Answer {
        xcb_atom_t type;
        std::uint8_t format;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<Answer> answer;
    std::optional<Error> failure;

    auto from_u32 = [](std::span<const std::uint32_t> values) {
        std::vector<std::uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    };

    // Worked example: for stored image/jpeg the list is TARGETS, TIMESTAMP, image/jpeg, image/png.
    // For stored PNG, PNG is not added twice. For a MIME type none of the five matches, the list
    // is TARGETS, TIMESTAMP, image/png.
    if (target == atoms.targets) {
        std::vector<std::uint32_t> list{atoms.targets, atoms.timestamp};
        if (const auto* text = content.as_text(); text) {
            list.insert(list.end(),
                        {atoms.utf8_string, atoms.text_plain_utf8, atoms.text_plain, atoms.text, atoms.string});
        } else {
            // Content that is not text is taken to be an image here.
            const auto& image = *content.as_image();
            for (xcb_atom_t candidate :
                 {atoms.image_png, atoms.image_jpeg, atoms.image_gif, atoms.image_webp, atoms.image_bmp})
                if (atoms.image_mime(candidate) == image.mime_type) {
                    list.push_back(candidate);
                    break;
                }
            if (list.back() != atoms.image_png)
                list.push_back(atoms.image_png);
        }
        answer = Answer{atoms.atom, 32, from_u32(list)};
    } else if (target == atoms.timestamp) {
        const std::uint32_t zero = 0;
        answer = Answer{XCB_ATOM_INTEGER, 32, from_u32({&zero, 1})};
    } else if (atoms.is_text_target(target) && content.is_text()) {
        const std::string& text = content.as_text()->text;
        answer = Answer{target, 8, std::vector<std::uint8_t>(text.begin(), text.end())};
    } else if (atoms.image_mime(target) && content.is_image()) {
        const auto& image = *content.as_image();
        auto converted = convert_image_format(image.data, image.mime_type, target);
        // On a failed conversion no answer is set, so the requestor gets None and the error is
        // returned after the notify.
        if (converted)
            answer = Answer{target, 8, std::move(*converted)};
        else
            failure = std::move(converted.error());
    }

    // An answer too large for one request becomes a refusal, so XCB does not close the connection.
    if (answer && !fits_one_request(conn(), answer->bytes.size())) {
        answer.reset();
        failure = Error::x11_connection(request_length_exceeded());
    }
    if (answer) {
        // The count is in format-sized units: for example, a TARGETS list of four atoms is 16
        // bytes and 4 units.
        const std::uint32_t units = static_cast<std::uint32_t>(answer->bytes.size() / (answer->format / 8));
        xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, request.requestor, property, answer->type, answer->format,
                            units, answer->bytes.data());
        // A write that broke the connection is turned into a refusal carrying that error.
        if (auto sent = check_connection(conn()); !sent) {
            answer.reset();
            failure = std::move(sent.error());
        }
    }

    // The notify goes out before any failure is returned, so the requestor is never left waiting
    // without an answer.
    if (auto notified = send_notify(request, answer ? property : XCB_NONE); !notified)
        return notified;
    if (failure)
        return std::unexpected(std::move(*failure));
    return {};
}

} // namespace stashel::x11
