#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stashel::testing {

// The number of a process that has just ended: what a daemon that died
// without its orderly stop leaves in its pid file.
inline pid_t dead_pid() {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

} // namespace stashel::testing
