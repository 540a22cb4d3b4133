// Peak memory of a piece of a benchmark, measured apart from everything else the process did.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

// Growth of the peak resident set while `run` executes, in KiB, measured in a child process whose
// peak is reset first, so that nothing the benchmark process did before counts. -1 when it cannot
// be measured.
template <typename F>
long peakGrowthKiB(F&& run) {
    auto hwm = [] {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1L;
    };
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = hwm();
        run();
        const long grown = hwm() - before;
        [[maybe_unused]] auto n = write(fds[1], &grown, sizeof grown);
        _exit(0);
    }
    close(fds[1]);
    long grown = -1;
    if (child < 0 || read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return grown;
}
