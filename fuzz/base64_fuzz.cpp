// The Base64 decoder on arbitrary text: only canonical text decodes, so what
// decodes encodes back to the same text.

#include <cstdint>
#include <string_view>

#include "property.hpp"
#include "support/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace base64 = stashel::support::base64;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = base64::decode(text);
    if (decoded)
        stashel::fuzz::require(base64::encode(*decoded) == text, "decoded text encodes back to itself");
    else
        (void)decoded.error().message();
    return 0;
}
