// One socket line read as a Command and as a Response. A command that reads
// must write a line that reads back as the same command.

#include <cstdint>
#include <string_view>

#include "ipc/protocol.hpp"
#include "property.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using stashel::ipc::Command;
    using stashel::ipc::Response;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto command = Command::deserialize(line)) {
        (void)command->debug();
        auto again = Command::deserialize(command->serialize());
        stashel::fuzz::require(again.has_value() && *again == *command, "a command reads back as written");
    } else {
        (void)command.error().text();
    }
    if (auto response = Response::deserialize(line)) {
        auto again = Response::deserialize(response->serialize());
        stashel::fuzz::require(again.has_value(), "a response reads back");
    } else {
        (void)response.error().text();
    }
    return 0;
}
