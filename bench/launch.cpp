// SPDX-License-Identifier: MIT
// kerv-bench-launch: starts a program under the X server named by DISPLAY and prints, on one
// line, what its start costs: the time from exec to its top-level window mapped, and its
// resident memory once it has settled. With --port-click it also hands the program a
// pseudo-terminal as port 1 and clicks the connect button (Command1, where the console's
// layout puts it); with --idle-s it then measures the CPU time the program uses while
// nothing happens.
//
//   kerv-bench-launch [--settle-ms N] [--port-click] [--idle-s N] -- PROGRAM [ARG...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchpty.h"
#include "console/layout.h"

namespace {

using Clock = std::chrono::steady_clock;
// Upper limits for the two waits; passing either ends the run with an error instead of a result.
constexpr auto kMapTimeout = std::chrono::seconds(30);
constexpr auto kOpenTimeout = std::chrono::seconds(10);
// After the port is open the console settles (first paints, the open's own events) before
// the idle spell starts.
constexpr auto kIdleLead = std::chrono::seconds(1);

// A set click holds the centre of the connect button in window pixels and also switches on the
// pseudo-terminal. The command is the program followed by its arguments and is never empty once
// parseOptions() has returned. Zero idle seconds skips the idle measurement.
struct Options {
    int settleMs = 500;
    int idleSeconds = 0;
    std::optional<std::pair<int, int>> click;
    std::vector<std::string> command;
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "kerv-bench-launch: %s\n", why.c_str());
    std::exit(1);
}

Options parseOptions(int argc, char* argv[]) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i onto it, so the loop's own step then passes it. For
        // "--settle-ms 200 -- prog", i goes from 1 to 2 here, the loop finds "--" at 3, and the
        // command starts at 4.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fail(arg + " needs a value");
            }
            return argv[++i];
        };
        // Everything after the separator belongs to the program, even words that look like this
        // tool's options.
        if (arg == "--") {
            ++i;
            break;
        } else if (arg == "--settle-ms") {
            options.settleMs = std::stoi(value());
        } else if (arg == "--idle-s") {
            options.idleSeconds = std::stoi(value());
        } else if (arg == "--port-click") {
            const QPoint centre = controlPlace(Control::Command1).center();
            options.click = std::make_pair(centre.x(), centre.y());
        } else {
            fail("unknown option " + arg);
        }
    }
    for (; i < argc; ++i) {
        options.command.emplace_back(argv[i]);
    }
    if (options.command.empty()) {
        fail("no program given");
    }
    return options;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A child that has ended is reaped by this call, and later calls get an error from waitpid() and
// return false too. Once this has returned false, the pid may be reused by the system and must not
// be signalled.
bool alive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

pid_t spawn(const std::vector<std::string>& command) {
    std::vector<char*> args;
    for (const std::string& arg : command) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // execvp() needs a null pointer to end the list. The other pointers refer to the strings in
    // command, which stay in place through the fork.
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Our stdout carries the result line; what the program prints goes to stderr.
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        ::execvp(args[0], args.data());
        // Reached only when exec failed. Leaving through _exit() skips the exit handlers and the
        // stdio buffers copied from the parent, which can already hold part of the result line
        // when xdotool is started. The parent sees the failure as an early end or as exit status
        // 127.
        std::fprintf(stderr, "kerv-bench-launch: cannot run %s: %s\n", args[0],
                     std::strerror(errno));
        ::_exit(127);
    }
    if (pid < 0) {
        fail("fork failed");
    }
    return pid;
}

// Asks the program to end, checks every 10 ms whether it has, and kills it after three seconds.
// Either way the child is reaped before this returns.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The 0 passed as only-if-exists makes the server create the atom when no client has used the name
// yet, so it can be fetched before the program starts.
xcb_atom_t internAtom(xcb_connection_t* x, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<std::uint32_t> windowPid(xcb_connection_t* x, xcb_window_t window,
                                       xcb_atom_t pidAtom) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                               nullptr),
        &std::free);
    // One 32-bit value was asked for, so a usable answer is 4 bytes long; a window without the
    // property gives length 0. A null reply means that the request failed, for instance because
    // the window is already gone.
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) {
        return std::nullopt;
    }
    return *static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// Waits for a top-level window of `pid` to be mapped; returns it.
xcb_window_t waitForMap(xcb_connection_t* x, pid_t pid, xcb_atom_t pidAtom) {
    const auto deadline = Clock::now() + kMapTimeout;
    const int fd = xcb_get_file_descriptor(x);
    while (Clock::now() < deadline) {
        // Events that xcb has already read sit in its own queue and no longer make the descriptor
        // readable, so the queue is emptied before poll(). The round trip in windowPid() can add
        // to that queue as well.
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            // The top bit only marks events sent by another client, so it is masked off before the
            // type is compared.
            if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY) {
                continue;
            }
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            // Override-redirect windows are menus, tooltips and the like, not the main window. An
            // absent pid never equals the child's, so unmarked windows are passed over too.
            if (!map->override_redirect && windowPid(x, map->window, pidAtom) == pid) {
                return map->window;
            }
        }
        if (xcb_connection_has_error(x)) {
            fail("lost the X connection");
        }
        // Checked on each round, which the 20 ms poll() keeps short, so a program that crashes at
        // start is reported at once and not after the full map timeout.
        if (!alive(pid)) {
            fail("the program ended before its window was mapped");
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    fail("no window was mapped in time");
}

// Returns the number after the key, or -1 when the file or the key is missing. A line "VmRSS:
// 51234 kB" gives 51234, since strtol() skips the blanks and stops at the unit.
long statusField(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// Running totals, so only the difference between two readings says anything about a spell of time.
// The ticks move in coarse steps, while the nanoseconds also show use far below one tick.
struct CpuUse {
    long ticks = 0;     // utime + stime of /proc/<pid>/stat, all threads, in clock ticks
    double runNs = 0;   // time on a CPU by schedstat, summed over the live threads
    long switches = 0;  // context switches of the live threads: how often it woke
};

CpuUse cpuUse(pid_t pid) {
    CpuUse use;
    const std::string dir = "/proc/" + std::to_string(pid);
    {
        std::ifstream in(dir + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Fields after the command name, which may hold blanks, start at the last ')'.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        // Counting starts at 3 because the pid and the command name were cut off: "123 (my app) S
        // 1" leaves "S 1", and S is field 3. User time is field 14 and system time field 15.
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) {
                utime = std::stol(field);
            } else if (i == 15) {
                stime = std::stol(field);
                break;
            }
        }
        use.ticks = utime + stime;
    }
    // With an error code the iterator does not throw when the directory cannot be opened; it is
    // then empty and the sums stay 0.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/task", error)) {
        std::ifstream sched(entry.path() / "schedstat");
        double ns = 0;
        // The first number in schedstat is the time spent on a CPU in nanoseconds; the rest is not
        // needed.
        if (sched >> ns) {
            use.runNs += ns;
        }
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // Matches both the voluntary and the nonvoluntary line, so a thread with 40 and 2 adds
            // 42.
            if (line.find("ctxt_switches:") != std::string::npos) {
                use.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
    }
    return use;
}

// Looks for a link to the device among the process's open descriptors. Both ends of the launcher's
// own pair are closed on exec, so a match means that the program opened the port itself. A link
// that vanishes meanwhile reads as an empty path and does not match.
bool holdsOpen(pid_t pid, const std::string& device) {
    std::error_code error;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (std::filesystem::read_symlink(entry.path(), error) == device) {
            return true;
        }
    }
    return false;
}

// The coordinates are relative to the window, so its place on the screen does not matter. Waiting
// for xdotool to finish lets its exit status show whether the click was sent.
void click(xcb_window_t window, int x, int y) {
    const pid_t pid = spawn({"xdotool", "mousemove", "--window", std::to_string(window),
                             std::to_string(x), std::to_string(y), "click", "1"});
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("xdotool could not click");
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    Options options = parseOptions(argc, argv);

    std::optional<BenchPty> pty;
    std::string device;
    if (options.click) {
        pty.emplace();
        if (!pty->ok()) {
            fail("openpty failed");
        }
        device = pty->slavePath();
        // Added after the user's own arguments, so the program is started with, for example,
        // "--port 1=/dev/pts/5".
        options.command.push_back("--port");
        options.command.push_back("1=" + device);
    }

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        fail("cannot open the display");
    }
    ::fcntl(xcb_get_file_descriptor(x), F_SETFD, FD_CLOEXEC);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const xcb_atom_t pidAtom = internAtom(x, "_NET_WM_PID");
    // On the root window this mask reports the mapping of its direct children, which is how
    // top-level windows are seen.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The checked request waits for the server's verdict, so the watch is in place before the
    // program starts and a quick window cannot be missed.
    if (xcb_generic_error_t* error = xcb_request_check(
            x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        fail("cannot watch the root window");
    }

    // Taken before the fork, so process creation and exec are part of the map time.
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn(options.command);
    const xcb_window_t window = waitForMap(x, pid, pidAtom);
    const double mapMs = msSince(start);

    std::this_thread::sleep_for(std::chrono::milliseconds(options.settleMs));
    if (!alive(pid)) {
        fail("the program ended after its window was mapped");
    }
    // File-backed pages (libraries, fonts) are shared and can be dropped; anonymous ones are
    // the program's own.
    std::printf("map_ms=%.2f rss_kib=%ld rss_anon_kib=%ld rss_file_kib=%ld", mapMs,
                statusField(pid, "VmRSS"), statusField(pid, "RssAnon"),
                statusField(pid, "RssFile"));

    if (options.click) {
        click(window, options.click->first, options.click->second);
        const auto deadline = Clock::now() + kOpenTimeout;
        // The click only starts the opening, so the program's descriptors are looked at every 10
        // ms until the port appears.
        while (!holdsOpen(pid, device)) {
            if (Clock::now() > deadline || !alive(pid)) {
                fail("the program did not open " + device);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf(" port=open");
    }
    if (options.idleSeconds > 0) {
        std::this_thread::sleep_for(kIdleLead);
        const CpuUse before = cpuUse(pid);
        std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
        const CpuUse after = cpuUse(pid);
        // Converts ticks to milliseconds: at 100 ticks per second, a difference of 3 gives 3 *
        // 1000 / 100 = 30 ms.
        const long tick = ::sysconf(_SC_CLK_TCK);
        std::printf(" idle_s=%d idle_cpu_ms=%.3f idle_stat_ms=%ld idle_switches=%ld",
                    options.idleSeconds, (after.runNs - before.runNs) / 1e6,
                    (after.ticks - before.ticks) * 1000 / tick, after.switches - before.switches);
        if (pty) {
            std::printf(" idle_tx_bytes=%zu", drain(pty->master()));
        }
    }
    std::printf("\n");
    // Flushed before stop(), which can take three seconds, so the reader has the line at once.
    std::fflush(stdout);
    // The pseudo-terminal is still open here, so the program does not see its port hang up while
    // it is closing down.
    stop(pid);
    xcb_disconnect(x);
    return 0;
}
