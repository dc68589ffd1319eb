#pragma once

// A program run by a test with its own environment, its standard output and
// error collected in files of a private directory.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace stashel::picker::test {

// The environment (NAME=value texts) with the variable set, or removed for nullopt.
std::vector<std::string> with_variable(std::vector<std::string> environment, const std::string& name,
                                       const std::optional<std::string>& value);

class ChildProcess {
public:
    // Starts `program` with `args` in exactly `environment` (NAME=value texts).
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 std::vector<std::string> environment, const std::filesystem::path& output_dir);
    // Kills the program if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit status once the program ended within the timeout; nothing
    // when it did not (it is killed then) or was killed by a signal.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool running();

    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<int> exit_status_{};
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
};

} // namespace stashel::picker::test
