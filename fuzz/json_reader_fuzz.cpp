// The strict JSON reader on arbitrary bytes: whole, with partial shapes and
// element by element, which must all accept and refuse the same texts.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "property.hpp"
#include "support/json_reader.hpp"

namespace {

namespace json = stashel::support::json;

// Three fields are named: two read with the scalar shape and "content" with none.
constexpr json::Shape scalar{.whole = false};
constexpr json::Shape::Field fields[] = {{"id", &scalar}, {"content", nullptr}, {"a", &scalar}};
constexpr json::Shape partial{.whole = false, .fields = fields};

// Turns a result into its error text, or an empty string on success, so readings compare by
// outcome and by message.
std::string fault(const std::expected<json::Value, json::ReadError>& result) {
    return result ? std::string() : result.error().text();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto whole = json::parse(text);
    if (whole) {
        (void)whole->to_nlohmann();
        if (whole->kind() == json::Value::Kind::String)
            (void)json::unexpected_description(*whole);
    }
    // The whole, unshaped parse sets the reference: the partial shape and the element-by-element
    // reading must refuse with this same text, or accept when it is empty.
    std::string expected = fault(whole);
    stashel::fuzz::require(fault(json::parse(text, partial)) == expected, "a partial shape reads alike");
    std::size_t handed = 0;
    auto elements = json::parse_elements(text, partial, [&](json::Value& element) {
        (void)element.to_nlohmann();
        // Returns true for the 1st, 3rd and 5th element and false for the others, so the reader
        // sees both answers within one input.
        return ++handed % 2 == 1;
    });
    stashel::fuzz::require(fault(elements) == expected, "element by element reads alike");
    return 0;
}
