#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace stashel::clipboard {

using Timestamp = std::chrono::system_clock::time_point;

// One clipboard payload: a UTF-8 text, or encoded image bytes with the MIME
// type naming their format. A plain value; copies are deep.
class ClipboardContent {
public:
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Image {
        std::vector<std::uint8_t> data;
        std::string mime_type;
        friend bool operator==(const Image&, const Image&) = default;
    };

    static ClipboardContent text(std::string text) { return ClipboardContent{Text{std::move(text)}}; }
    static ClipboardContent image(std::vector<std::uint8_t> data, std::string mime_type) {
        return ClipboardContent{Image{std::move(data), std::move(mime_type)}};
    }

    ClipboardContent() = default;  // the empty text
    explicit ClipboardContent(Text t) : value(std::move(t)) {}
    explicit ClipboardContent(Image i) : value(std::move(i)) {}

    bool is_text() const { return std::holds_alternative<Text>(value); }
    bool is_image() const { return std::holds_alternative<Image>(value); }
    const Text* as_text() const { return std::get_if<Text>(&value); }
    const Image* as_image() const { return std::get_if<Image>(&value); }

    // "text" or "image".
    std::string_view kind() const { return is_text() ? "text" : "image"; }
    // Bytes of the UTF-8 text or of the image data.
    std::size_t size() const;
    // The bytes that identify the content: the text's UTF-8 or the image data.
    std::string_view bytes() const;

    // One line for logs and listings: at most max_chars characters with
    // control characters as spaces and "..." when cut; images as
    // "[Image: mime, N bytes]".
    std::string preview(std::size_t max_chars) const;

    // BLAKE3 of bytes() as 64 lowercase hexadecimal digits.
    std::string hash() const;

    friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;

    std::variant<Text, Image> value;
};

struct ClipboardEntry {
    std::uint64_t id = 0;
    ClipboardContent content;
    std::optional<std::string> source;
    Timestamp timestamp;
    bool pinned = false;
    std::string hash;

    // Hashes the content, then stamps the current UTC time; never pinned.
    static ClipboardEntry make(std::uint64_t id, ClipboardContent content, std::optional<std::string> source);
};

} // namespace stashel::clipboard
