// pelm-serve: the file server without a desktop.
//
//   pelm-serve [--bind ADDRESS] [--port PORT] [FOLDER]
//
// Serves FOLDER (default: the current directory) until SIGINT or SIGTERM. Exit status: 0 after a
// clean stop, 1 when the server cannot start, 2 for a bad command line or home folder.

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "core/dv_array.h"
#include "core/dv_string.h"
#include "http/server.h"
#include "platform/clipboard.h"
#include "platform/headless_notify.h"
#include "platform/local_addresses.h"
#include "platform/system_error.h"
#include "settings/settings_store.h"

namespace
{
struct Options
{
    // Kept in host byte order, as ntohl gives it, and converted back with htonl when printed; left
    // empty so that the settings store supplies it.
    std::optional<uint32_t> bindAddress;
    std::optional<uint16_t> port;
    std::string folder = ".";
};

int Usage()
{
    std::fprintf(stderr, "usage: pelm-serve [--bind ADDRESS] [--port PORT] [FOLDER]\n");
    return 2;
}

// Accepts only a whole decimal number from 0 to 65535 with nothing after it, so "80x", "" and
// "70000" all fail.
bool ParsePort(const char* text, uint16_t& port)
{
    char* end = nullptr;
    // errno is cleared first so that only an ERANGE from this strtol call rejects the value.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value < 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// 0: parsed; otherwise the exit status.
int ParseOptions(int argc, char** argv, Options& options)
{
    bool folderSeen = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // A "--bind" or "--port" with no value after it is a usage error, so argv[++i] below
        // always names a real argument.
        if ((arg == "--bind" || arg == "--port") && i + 1 >= argc)
            return Usage();
        if (arg == "--bind")
        {
            in_addr parsed{};
            if (inet_pton(AF_INET, argv[++i], &parsed) != 1)
            {
                std::fprintf(stderr, "Invalid bind address: %s\n", argv[i]);
                return 2;
            }
            options.bindAddress = ntohl(parsed.s_addr);
        }
        else if (arg == "--port")
        {
            uint16_t port = 0;
            if (!ParsePort(argv[++i], port))
            {
                std::fprintf(stderr, "Invalid port: %s\n", argv[i]);
                return 2;
            }
            options.port = port;
        }
        else if (arg == "--help" || arg == "-h")
        {
            // "--help" prints the usage and exits with 2, the same status as a bad command line.
            Usage();
            return 2;
        }
        else if (arg.size() > 1 && arg[0] == '-' && arg != "--")
        {
            return Usage();
        }
        else if (!folderSeen)
        {
            // After "--" the next argument becomes the folder even when it starts with '-'; only
            // one folder is allowed, and a second one is a usage error.
            options.folder = arg == "--" && i + 1 < argc ? argv[++i] : arg;
            folderSeen = true;
        }
        else
        {
            return Usage();
        }
    }
    return 0;
}

std::string Dotted(uint32_t address)
{
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string Utf8(const IDvString_W& text)
{
    IDvString_A bytes;
    bytes.AppendUtf8(text.CStr(), text.Length());
    return std::string(bytes.CStr(), static_cast<size_t>(bytes.Length()));
}

void PrintAddresses(const IDvHttpServer& server)
{
    uint32_t address = 0;
    uint16_t port = 0;
    server.GetBoundAddress(address, port);
    std::printf("Listening on %s:%u\n", Dotted(address).c_str(), port);
    if (address != 0)
    {
        std::printf("http://%s:%u/pelm/\n", Dotted(address).c_str(), port);
    }
    else
    {
        IDvArray_WSTR local;
        EnumLocalAddresses(local);
        for (int32_t i = 0; i < local.Count(); ++i)
            std::printf("http://%s:%u/pelm/\n", Utf8(IDvString_W(local.At(i))).c_str(), port);
    }
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status != 0)
        return status;

    struct stat info
    {
    };
    // stat follows symbolic links, so a link to a directory is accepted as the home folder.
    if (stat(options.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        std::fprintf(stderr, "Invalid home folder path.\n");
        return 2;
    }
    std::error_code error;
    // Made absolute and normalised textually, without resolving links: "photos/../docs" becomes
    // the current directory plus "docs".
    const std::string home = std::filesystem::absolute(options.folder, error).lexically_normal().string();

    // Signals are taken through a signalfd in the main loop; every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask must be set before the server starts its threads, so that SIGINT and SIGTERM stay
    // pending for the signalfd instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    // Ignoring SIGPIPE makes a send to a closed client return EPIPE instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Without a desktop the clipboard is a text kept by this process, shared by its clients.
    IDvTextStoreClipboard clipboard;
    // The callback holds references to home and clipboard; both are declared earlier, so they are
    // destroyed after notify.
    IDvHeadlessNotifyTarget notify(
        [&home, &clipboard](intptr_t code, intptr_t param) -> intptr_t
        {
            if (code == PANEL_GET_HOME_FOLDER && param != 0)
            {
                // For PANEL_GET_HOME_FOLDER, param is the address of an IDvString_W that receives
                // the home folder.
                reinterpret_cast<IDvString_W*>(param)->AssignFromUtf8(home.data(),
                                                                      static_cast<int32_t>(home.size()));
                return 1;
            }
            intptr_t result = 0;
            if (AnswerClipboardNotify(clipboard, code, param, result))
                return result;
            // PANEL_SHOW_FOLDER is acknowledged with 1, but nothing is shown; any other unanswered
            // code gets 0.
            return code == PANEL_SHOW_FOLDER ? 1 : 0;
        });

    IDvHttpServer server;
    // The settings store fills in what the command line leaves out.
    IDvServerSettings settings;
    // The settings are read only when at least one of the two values is missing from the command
    // line.
    if (!options.bindAddress || !options.port)
        LoadStartupSettings(&settings, nullptr);
    server.bindAddress = options.bindAddress.value_or(settings.bindAddress);
    server.port = options.port.value_or(settings.port);

    if (!server.Start(&notify))
    {
        std::fprintf(stderr, "Starting server failed.\n");
        IDvString_W text;
        // A lastError of 0 carries no system code, so only the generic message is printed.
        if (server.lastError != 0 && FormatSystemError(server.lastError, false, text))
            std::fprintf(stderr, "(%s)\n", Utf8(text).c_str());
        return 1;
    }
    PrintAddresses(server);

    for (;;)
    {
        pollfd fds[2] = {{notify.WakeFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
        {
            // A poll interrupted by a signal is retried; any other poll error leaves the loop and
            // stops the server with exit status 0.
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0)
            notify.RunPendingFromLoop();
        if (fds[1].revents != 0)
            break;
    }
    server.Stop();
    // Runs whatever the server queued while it was stopping, before the process exits.
    notify.RunPendingFromLoop();
    return 0;
}
