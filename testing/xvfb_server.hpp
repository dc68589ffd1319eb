#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace stashel::testing {

// A private Xvfb for one test: started with -displayfd so the server picks a
// free display and tells us when it is ready, without TCP, and killed when
// the object goes away.
class XvfbServer {
public:
    // extra_args go after the defaults, e.g. {"-extension", "XFIXES"} or
    // {"-screen", "0", "800x600x16"}. Default screen: 1280x1024x24.
    explicit XvfbServer(std::vector<std::string> extra_args = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return pid_ > 0 && !display_.empty(); }
    // ":N"
    const std::string& display() const { return display_; }
    // What went wrong when !ok().
    const std::string& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string failure_;
};

// Runs a command line through /bin/sh with DISPLAY set to display; returns
// its standard output, and its exit status in *status when given.
std::string run_with_display(const std::string& display, const std::string& command, int* status = nullptr);

} // namespace stashel::testing
