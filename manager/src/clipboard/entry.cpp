/*
 * Gives clipboard content, text or image, one byte view that its size and hash are both taken
 * from, and a short display preview. ClipboardEntry::make stamps new content with an id, the
 * current time and its hash, and starts it unpinned.
 */
#include "clipboard/entry.hpp"

#include <fmt/format.h>

#include "support/hash.hpp"
#include "support/unicode.hpp"

namespace stashel::clipboard {

std::size_t ClipboardContent::size() const { return bytes().size(); }

// The view points into this object's own storage, so it is valid only while the content lives. An
// image's MIME type is not part of the bytes.
std::string_view ClipboardContent::bytes() const {
    if (const Text* t = as_text())
        return t->text;
    const Image& image = std::get<Image>(value);
    return {reinterpret_cast<const char*>(image.data.data()), image.data.size()};
}

// Counts code points, not bytes, and turns control characters into spaces. For example, with
// max_chars 3, "ab\ncd" gives "ab ..." because two code points are left over.
std::string ClipboardContent::preview(std::size_t max_chars) const {
    if (const Image* image = as_image())
        return fmt::format("[Image: {}, {} bytes]", image->mime_type, image->data.size());

    const std::string& text = std::get<Text>(value).text;
    std::string out;
    out.reserve(std::min(text.size(), max_chars * 4) + 3);
    std::size_t pos = 0;
    std::size_t taken = 0;
    while (pos < text.size() && taken < max_chars) {
        support::DecodedChar c = support::decode_char(text, pos);
        if (support::is_control(c.code_point))
            out.push_back(' ');
        else
            out.append(text, pos, c.length);
        pos += c.length;
        ++taken;
    }
    if (pos < text.size())
        out += "...";
    return out;
}

// Because the MIME type is left out, text and an image with identical bytes hash the same.
std::string ClipboardContent::hash() const { return support::blake3_hex(bytes()); }

// The hash is taken before `content` is moved into the entry.
ClipboardEntry ClipboardEntry::make(std::uint64_t id, ClipboardContent content, std::optional<std::string> source) {
    std::string hash = content.hash();
    return ClipboardEntry{
        .id = id,
        .content = std::move(content),
        .source = std::move(source),
        .timestamp = std::chrono::system_clock::now(),
        .pinned = false,
        .hash = std::move(hash),
    };
}

} // namespace stashel::clipboard
