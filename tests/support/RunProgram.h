// Running the ffmpeg tool and other programs from tests, without a shell.
// Header-only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace gavex_test {

// Starts a program found on PATH with these arguments, stdin from
// /dev/null, without a shell (arguments may hold quotes and line breaks);
// its process id, or -1 when it cannot be started.
inline pid_t StartProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

// The exit status of a started program once it has ended; -1 when it did
// not exit by itself.
inline int WaitProgram(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program as StartProgram does; true when it exits with 0.
inline bool RunProgram(const std::vector<std::string>& args)
{
    const pid_t pid = StartProgram(args);
    return pid > 0 && WaitProgram(pid) == 0;
}

// ffmpeg with the given arguments after its quiet, overwriting preamble.
inline bool RunFfmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all);
}

}  // namespace gavex_test
