// Small wrappers over the system calls the platform layer needs: files, programs on
// PATH, starting and running processes (argv only, never through a shell).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollwick::platform::os {

std::optional<std::string> read_file(const std::string& path);

// The absolute path of a program: a name with a slash as it stands when executable,
// a bare name searched on PATH.
std::optional<std::string> find_program(std::string_view name);
// The executable file a name stands for in one of PATH's folders, a name with a slash
// too (which find_program takes as it stands, from the working directory).
std::optional<std::string> find_on_path(std::string_view name);

// Starts a program in its own session without waiting for it. Nothing of this
// process's open files reaches it but standard output and error; its standard input
// is /dev/null. False when the program cannot be found or the fork fails.
bool spawn_detached(const std::vector<std::string>& argv);

struct Finished {
    int exit_status = -1;  // -1 when it ended by a signal
    std::string out;       // standard output, at most 1 MiB
};
// Runs a program to its end and collects its standard output; its standard error goes
// to /dev/null. None when it cannot be started.
std::optional<Finished> run(const std::vector<std::string>& argv);
// The same with `input` as its standard input, and `environment` ("NAME=value" each) in
// place of this process's when given.
std::optional<Finished> run(const std::vector<std::string>& argv, std::optional<std::string_view> input,
                            const std::optional<std::vector<std::string>>& environment = std::nullopt);
// This process's environment with `name` set to `value`.
std::vector<std::string> environment_with(std::string_view name, std::string_view value);

// The file name of a process's executable (/proc/PID/exe).
std::optional<std::string> exe_name(std::int32_t pid);
// The process runs, is not a zombie and belongs to this process's user: one this
// program may ask to quit.
bool is_own_users_process(std::int32_t pid);
// This computer's host name; empty when unknown.
std::string host_name();

// The absolute path of this program's executable.
std::optional<std::string> own_executable();

}  // namespace tollwick::platform::os
