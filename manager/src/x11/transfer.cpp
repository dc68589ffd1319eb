#include "x11/transfer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include <poll.h>

#include "support/unicode.hpp"
#include "x11/events.hpp"

namespace stashel::x11 {

namespace {

using clipboard::ClipboardContent;

// How long the wait sleeps when no event is queued; it wakes early when the
// server sends something.
constexpr int poll_period_ms = 10;
// GetProperty reads of content, in 32-bit units (4 MiB).
constexpr std::uint32_t chunk_longs = 1u << 20;
constexpr std::uint32_t targets_longs = 262144;

std::uint8_t event_type(const xcb_generic_event_t& event) { return event.response_type & 0x7f; }

std::uint64_t one_past(std::uint64_t limit) {
    return limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
}

} // namespace

TransferManager::~TransferManager() { abandon(); }

xcb_window_t TransferManager::requestor_window() {
    if (requestor != XCB_NONE)
        return requestor;
    const xcb_window_t window = xcb_generate_id(conn());
    if (window == static_cast<xcb_window_t>(-1))
        return XCB_NONE;
    // PropertyChange: each chunk of an incremental transfer is announced as a
    // new value of the property. InputOnly: it is never drawn or mapped.
    const std::uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn(), 0, window, selection.window, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &event_mask);
    requestor = window;
    return requestor;
}

void TransferManager::abandon() {
    conversion_deadline.reset();
    if (requestor == XCB_NONE || !selection.raw())
        return;
    // Unchecked: the window's events still queued, and the errors of owners
    // that write to it later, are discarded like any other.
    xcb_destroy_window(conn(), requestor);
    xcb_flush(conn());
    requestor = XCB_NONE;
}

std::expected<Reply<xcb_generic_event_t>, Error>
TransferManager::wait_for_event(const std::function<bool(const xcb_generic_event_t&)>& matches) {
    auto deadline = std::chrono::steady_clock::now() + transfer_timeout;
    if (conversion_deadline)
        deadline = std::min(deadline, *conversion_deadline);
    while (true) {
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(conn())}) {
            if (matches(*event))
                return event;
            keep_owner_change(selection, *event);
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left < std::chrono::steady_clock::duration::zero())
            return std::unexpected(Error::selection_timeout());
        const auto period = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(poll_period_ms));
        if (xcb_connection_has_error(conn())) {
            std::this_thread::sleep_for(period);
            continue;
        }
        // Rounded up, so a wait that is not yet over never spins without sleeping.
        const auto period_ms = std::chrono::ceil<std::chrono::milliseconds>(period).count();
        pollfd pfd{xcb_get_file_descriptor(conn()), POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(period_ms));
    }
}

std::expected<xcb_selection_notify_event_t, Error> TransferManager::wait_for_selection_notify(xcb_atom_t selection_atom,
                                                                                              xcb_atom_t target) {
    const xcb_window_t window = requestor_window();
    // The requestor is compared: the late answer of a conversion given up on
    // names the destroyed window and is not taken for the answer of this one.
    auto event = wait_for_event([&](const xcb_generic_event_t& e) {
        if (event_type(e) != XCB_SELECTION_NOTIFY)
            return false;
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
        return notify.selection == selection_atom && notify.target == target && notify.requestor == window;
    });
    if (!event)
        return std::unexpected(std::move(event.error()));
    return reinterpret_cast<const xcb_selection_notify_event_t&>(**event);
}

std::expected<xcb_selection_notify_event_t, Error> TransferManager::convert(xcb_atom_t selection_atom, xcb_atom_t target,
                                                                            xcb_atom_t property) {
    const xcb_window_t window = requestor_window();
    if (window == XCB_NONE)
        return std::unexpected(Error::x11_reply_or_id(no_resource_id()));
    conversion_sequence =
        xcb_convert_selection(conn(), window, selection_atom, target, property, XCB_CURRENT_TIME).sequence;
    if (auto flushed = flush(conn()); !flushed)
        return std::unexpected(std::move(flushed.error()));
    conversion_deadline = std::chrono::steady_clock::now() + conversion_timeout;
    auto notify = wait_for_selection_notify(selection_atom, target);
    if (!notify)
        abandon();
    return notify;
}

std::expected<std::vector<xcb_atom_t>, Error> TransferManager::request_targets(xcb_atom_t selection_atom) {
    const Atoms& atoms = selection.atoms;
    auto notify = convert(selection_atom, atoms.targets, atoms.targets_property);
    if (!notify)
        return std::unexpected(std::move(notify.error()));
    if (notify->property == XCB_NONE)
        return std::vector<xcb_atom_t>{};

    auto cookie = xcb_get_property(conn(), 1, requestor, atoms.targets_property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                   targets_longs);
    auto reply = await_reply(conn(), xcb_get_property_reply, cookie);
    conversion_deadline.reset();
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    if ((*reply)->format != 32)
        return std::vector<xcb_atom_t>{};
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply->get()));
    return std::vector<xcb_atom_t>(values, values + (*reply)->value_len);
}

namespace {

struct PropertyRead {
    xcb_atom_t type = XCB_NONE;
    std::size_t bytes = 0;
};

// Reads the property of window whole (in chunks while bytes remain) onto out,
// stopping at cap bytes in total. The last GetProperty deletes the property;
// one left unfinished at the cap is deleted explicitly.
std::expected<PropertyRead, Error> read_whole(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property,
                                              std::uint64_t cap, std::vector<std::uint8_t>& out) {
    PropertyRead read;
    std::uint32_t offset = 0;
    while (true) {
        const std::uint64_t room = cap > out.size() ? cap - out.size() : 0;
        const std::uint32_t longs = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_longs, (room + 3) / 4));
        auto cookie = xcb_get_property(conn, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, longs);
        auto reply = await_reply(conn, xcb_get_property_reply, cookie);
        if (!reply)
            return std::unexpected(std::move(reply.error()));
        read.type = (*reply)->type;
        const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(reply->get()));
        const std::size_t length = static_cast<std::size_t>(xcb_get_property_value_length(reply->get()));
        out.insert(out.end(), value, value + length);
        read.bytes += length;
        if ((*reply)->bytes_after == 0)
            return read;
        if (out.size() >= cap || longs == 0) {
            if (out.size() > cap)
                out.resize(cap);
            xcb_delete_property(conn, window, property);
            if (auto flushed = flush(conn); !flushed)
                return std::unexpected(std::move(flushed.error()));
            return read;
        }
        offset += longs;
    }
}

} // namespace

std::expected<std::vector<std::uint8_t>, Error> TransferManager::read_property_bytes(xcb_atom_t property,
                                                                                     std::uint64_t limit) {
    const std::uint64_t cap = one_past(limit);
    std::vector<std::uint8_t> out;
    auto first = read_whole(conn(), requestor_window(), property, cap, out);
    if (!first) {
        abandon();
        return std::unexpected(std::move(first.error()));
    }
    if (first->type == selection.atoms.incr)
        return read_incremental(property, cap, std::move(out));
    if (out.size() > cap)
        out.resize(cap);
    conversion_deadline.reset();
    return out;
}

std::expected<std::vector<std::uint8_t>, Error>
TransferManager::read_incremental(xcb_atom_t property, std::uint64_t cap, std::vector<std::uint8_t> out) {
    // Deleting the INCR property (done by the first read) asks the owner for
    // the first chunk; each chunk arrives as a new value of the property, and
    // deleting it asks for the next. A chunk of zero length ends the
    // transfer. The INCR value is the owner's lower bound of the size.
    std::uint32_t announced = 0;
    if (out.size() >= 4)
        std::memcpy(&announced, out.data(), 4);
    out.clear();
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(announced, cap)));
    const xcb_window_t window = requestor;
    while (true) {
        auto event = wait_for_event([&](const xcb_generic_event_t& e) {
            if (event_type(e) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            return notify.window == window && notify.atom == property && notify.state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!event) {
            abandon();
            return std::unexpected(std::move(event.error()));
        }
        auto chunk = read_whole(conn(), window, property, cap, out);
        if (!chunk) {
            abandon();
            return std::unexpected(std::move(chunk.error()));
        }
        if (out.size() >= cap) {
            // Past the limit the content is dropped anyway: the owner is left
            // with its window, and the limit + 1 bytes tell the filter why.
            out.resize(cap);
            abandon();
            return out;
        }
        if (chunk->bytes == 0) {
            conversion_deadline.reset();
            return out;
        }
    }
}

std::expected<std::string, Error> TransferManager::read_property_string(xcb_atom_t property, std::uint64_t limit) {
    auto bytes = read_property_bytes(property, limit);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    return support::decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::string TransferManager::atom_to_mime(xcb_atom_t target) {
    if (auto mime = selection.atoms.image_mime(target))
        return std::string(*mime);
    auto name = Atoms::name(conn(), target);
    return name ? std::move(*name) : "application/octet-stream";
}

std::expected<std::optional<ClipboardContent>, Error> TransferManager::request_content(xcb_atom_t selection_atom,
                                                                                       ReadLimits limits) {
    const Atoms& atoms = selection.atoms;
    auto targets = request_targets(selection_atom);
    if (!targets)
        return std::unexpected(std::move(targets.error()));
    if (targets->empty())
        return std::nullopt;

    if (auto image_target = atoms.preferred_image_target(*targets)) {
        auto notify = convert(selection_atom, *image_target, atoms.data_property);
        if (!notify)
            return std::unexpected(std::move(notify.error()));
        if (notify->property != XCB_NONE) {
            auto bytes = read_property_bytes(atoms.data_property, limits.max_image);
            if (!bytes)
                return std::unexpected(std::move(bytes.error()));
            return ClipboardContent::image(std::move(*bytes), atom_to_mime(*image_target));
        }
    }

    auto text_target = atoms.preferred_text_target(*targets);
    if (!text_target)
        return std::nullopt;
    auto notify = convert(selection_atom, *text_target, atoms.data_property);
    if (!notify)
        return std::unexpected(std::move(notify.error()));
    if (notify->property == XCB_NONE)
        return std::nullopt;
    auto text = read_property_string(atoms.data_property, limits.max_text);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return ClipboardContent::text(std::move(*text));
}

} // namespace stashel::x11
