// The toolkit's key table and event translation on arbitrary event bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "event_loop.hpp"
#include "keyboard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    (void)tovik::key_from_keycode(data[0], tovik::Modifiers::from_state(static_cast<std::uint16_t>(data[1] | data[2] << 8)));

    // The first 36 bytes are the event; the window and the two atoms the loop
    // compares with come from the event itself so that its checks can pass.
    xcb_generic_event_t event{};
    std::memcpy(&event, data, std::min(size, sizeof event));
    std::uint32_t words[8]{};
    std::memcpy(words, &event, sizeof words);
    tovik::EventLoop loop;
    loop.window = words[data[0] % 8];
    loop.atoms.wm_protocols = words[data[1] % 8];
    loop.atoms.wm_delete_window = words[data[2] % 8];
    (void)loop.translate_event(event);
    return 0;
}
