#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace stashel::bench {

// An X client on its own thread that takes CLIPBOARD with a new unique text
// every period, as a busy user would, and answers TARGETS and text
// conversions with the text it holds at the time of the request.
class ClipboardCopier {
public:
    // The class name of its window's WM_CLASS: the source the daemon records.
    static constexpr const char* class_name = "StashelLoad";

    // Connects to the display; ok() tells whether it worked.
    explicit ClipboardCopier(const std::string& display);
    ~ClipboardCopier();
    ClipboardCopier(const ClipboardCopier&) = delete;
    ClipboardCopier& operator=(const ClipboardCopier&) = delete;

    bool ok() const { return window_ != 0; }

    // Starts copying; conversions are answered until the object goes.
    void start(std::chrono::milliseconds period);
    // Copies no more texts but keeps answering, so a capture under way ends.
    // No text is set after it returns.
    void stop_copying();

    // Every text set so far, in order.
    std::vector<std::string> texts() const;
    // Conversions answered, and those refused (a target not offered).
    std::uint64_t answered() const { return answered_; }
    std::uint64_t refused() const { return refused_; }

private:
    void run(std::chrono::milliseconds period);
    // Answers one SelectionRequest event.
    void answer(const void* event);
    std::uint32_t intern(const char* name);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
    std::uint32_t clipboard_ = 0, targets_ = 0, utf8_string_ = 0, text_ = 0;
    std::string current_;
    bool copying_ = true;  // guarded by mutex_
    std::atomic<bool> running_ = true;
    std::atomic<std::uint64_t> answered_ = 0, refused_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::thread thread_;
};

} // namespace stashel::bench
