/*
 * Redirects the default spdlog logger into memory for the lifetime of a LogCapture. The
 * constructor installs a logger that writes to a private Sink, and the destructor puts back the
 * logger that was the default before. Sink appends each formatted message to a string under
 * base_sink's mutex, and text() takes the same mutex, so it can be read while other threads log.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace stashel::testing {

// Collects the lines the default logger writes while it lives, as
// "<level> <message>", from any thread.
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace)
        : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
        // With this pattern, a message "ready" logged at info becomes the line "info ready" plus
        // the formatter's end of line. has() matches against these whole lines.
        sink_->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(level);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return sink_->text(); }
    // Whether a whole line reads exactly `line`.
    bool has(const std::string& line) const { return ("\n" + text()).find("\n" + line + "\n") != std::string::npos; }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(message, formatted);
            text_.append(formatted.data(), formatted.size());
        }
        void flush_() override {}

    private:
        std::string text_;
    };

    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<Sink> sink_;
};

} // namespace stashel::testing
