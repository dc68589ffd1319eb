// The TOML configuration reader on arbitrary text.

#include <cstdint>
#include <string_view>

#include "config/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto config = stashel::config::read_config(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!config)
        (void)config.error().message();
    return 0;
}
