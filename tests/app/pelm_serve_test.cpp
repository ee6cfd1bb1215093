/*
 * Runs the server binary at PELM_SERVE_PATH as a child process and checks its outside behaviour:
 * the listening lines on stdout, one served request, exit codes on signals and errors, and the
 * exact stderr texts. ServeProcess forks with stdout and stderr sent into pipes and its own
 * XDG_CONFIG_HOME, so settings saved elsewhere on the machine do not reach the child. Its
 * destructor kills and reaps any child still running. Port 0 lets the system choose a free port,
 * which the tests read back from the "Listening on" line.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/net_client.h"

using namespace pelmtest;

namespace
{
// A running pelm-serve with its stdout and stderr captured.
class ServeProcess
{
public:
    explicit ServeProcess(std::vector<std::string> args, const std::string& configHome)
    {
        int out[2];
        int err[2];
        // O_CLOEXEC keeps the original pipe ends out of the executed program; only the dup2 copies
        // on descriptors 1 and 2 survive exec.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        // The child only redirects, sets the environment and execs; exit code 127 marks a failed
        // exec.
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(out[1], 1);
            dup2(err[1], 2);
            setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(PELM_SERVE_PATH)};
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(PELM_SERVE_PATH, argv.data());
            _exit(127);
        }
        // The parent closes its write ends, so reads see end-of-file once the child exits instead
        // of waiting for the full timeout.
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~ServeProcess()
    {
        if (m_pid > 0)
        {
            // Kills and reaps so that a test failing midway leaves no running server or zombie;
            // m_pid is -1 once WaitExit has reaped the child.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }

    // Reads stdout up to and including the first line that holds needle.
    std::string ReadStdoutUntil(const std::string& needle)
    {
        std::string text;
        char c;
        // Reads one byte at a time so that nothing past the wanted line is taken from the pipe.
        // Stops once needle is present and the text ends in a newline, at end-of-file, or after 10
        // seconds without data.
        while (text.find(needle) == std::string::npos || text.back() != '\n')
        {
            if (!Readable(m_out, 10000) || read(m_out, &c, 1) != 1)
                break;
            text.push_back(c);
        }
        return text;
    }
    std::string Stderr() { return ReadPipe(m_err); }
    std::string Stdout() { return ReadPipe(m_out); }

    // Waits for the exit; -1 when it has not ended within timeoutMs.
    int WaitExit(int timeoutMs)
    {
        // Polls every 10 ms, so the wait is timeoutMs rounded up to a multiple of 10.
        for (int waited = 0; waited < timeoutMs; waited += 10)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_pid = -1;
                // A death by signal maps to 128 plus the signal number, which keeps it apart from
                // the server's own codes 0, 1 and 2.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    void Signal(int signal) { kill(m_pid, signal); }

private:
    // Everything until the writer closes its end (at the latest when the process ends).
    static std::string ReadPipe(int fd)
    {
        std::string text;
        char buffer[4096];
        while (Readable(fd, 10000))
        {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
};

uint16_t PortFrom(const std::string& listening)
{
    const size_t colon = listening.rfind(':');
    return static_cast<uint16_t>(std::stoi(listening.substr(colon + 1)));
}
} // namespace

class PelmServeTest : public ::testing::Test
{
protected:
    TempDir home;
    TempDir config;
};

TEST_F(PelmServeTest, ServesTheFolderAndStopsCleanlyOnSigterm)
{
    ServeProcess serve({"--bind", "127.0.0.1", "--port", "0", home.path.string()}, config.path.string());
    const std::string out = serve.ReadStdoutUntil("/pelm/");
    ASSERT_EQ(out.rfind("Listening on 127.0.0.1:", 0), 0u) << out;
    // Only the first line is passed to PortFrom; the lines after it hold the URLs.
    const uint16_t port = PortFrom(out.substr(0, out.find('\n')));
    EXPECT_NE(out.find("http://127.0.0.1:" + std::to_string(port) + "/pelm/\n"), std::string::npos) << out;

    const int fd = Connect(port);
    ASSERT_TRUE(SendAll(fd, "GET /pelm/?cmd=list HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(ReadResponse(fd).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    // The client keeps its connection open while the server is told to stop.
    serve.Signal(SIGTERM);
    // The exit status must still be 0 even though a client connection is open.
    EXPECT_EQ(serve.WaitExit(5000), 0);
    close(fd);
}

TEST_F(PelmServeTest, StopsOnSigintWhenIdle)
{
    ServeProcess serve({"--port", "0", home.path.string()}, config.path.string());
    const std::string out = serve.ReadStdoutUntil("Listening on");
    EXPECT_EQ(out.rfind("Listening on 0.0.0.0:", 0), 0u) << out;
    serve.Signal(SIGINT);
    EXPECT_EQ(serve.WaitExit(5000), 0);
    // Stdout is read after the exit, so all of the output is available.
    EXPECT_NE(serve.Stdout().find("http://127.0.0.1:"), std::string::npos)
        << "127.0.0.1 is listed when bound to all";
}

TEST_F(PelmServeTest, RefusesAFolderThatIsNotADirectory)
{
    const std::string file = (home.path / "file.txt").string();
    FILE* f = fopen(file.c_str(), "w");
    fclose(f);
    for (const std::string& folder : {file, (home.path / "missing").string()})
    {
        ServeProcess serve({"--port", "0", folder}, config.path.string());
        // Both a regular file and a missing path must give exit code 2 and the same message.
        EXPECT_EQ(serve.WaitExit(5000), 2);
        EXPECT_EQ(serve.Stderr(), "Invalid home folder path.\n");
    }
}

TEST_F(PelmServeTest, ReportsAFailedStartWithTheSystemText)
{
    ServeProcess first({"--bind", "127.0.0.1", "--port", "0", home.path.string()}, config.path.string());
    const std::string out = first.ReadStdoutUntil("Listening on");
    const uint16_t port = PortFrom(out.substr(0, out.find('\n')));

    // The second server asks for the port the first one holds, so its start fails; this is exit
    // code 1, not the 2 used for bad arguments.
    ServeProcess second({"--bind", "127.0.0.1", "--port", std::to_string(port), home.path.string()},
                        config.path.string());
    EXPECT_EQ(second.WaitExit(5000), 1);
    EXPECT_EQ(second.Stderr(), "Starting server failed.\n(Address already in use)\n");
}

TEST_F(PelmServeTest, RejectsABadCommandLine)
{
    // Each row is invalid: a port above 65535, a non-numeric port, an address the parser rejects,
    // an unknown option, and an option with no value. Each must exit with 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port", "65536"}, {"--port", "x"}, {"--bind", "300.1.1.1"}, {"--bogus"}, {"--port"}})
    {
        ServeProcess serve(args, config.path.string());
        EXPECT_EQ(serve.WaitExit(5000), 2);
    }
}
