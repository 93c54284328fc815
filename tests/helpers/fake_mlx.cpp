// Stand-in for the local engine's outside programs, chosen by the name it is started under
// (tests place links to it named after the real programs):
//
//   uv             "tool install --upgrade --python 3.12 mlx-lm" prints install output and
//                  places links named mlx_lm.server and python under $HOME as uv would;
//                  "tool run --from huggingface_hub hf download <repo>" starts a worker process
//                  that fills the Hugging Face cache layout under $HOME step by step.
//   mlx_lm.server  "--host H --port P": answers GET /health and streams OpenAI chat completions.
//   python         "-c <version probe>": prints the engine's version.
//
// Behaviour is chosen by environment variables (all optional):
//   FAKE_MLX_RECORD         file that gets one line per start: "<role> <pid> <pgid> <args…>",
//                           for the server one line per request: "request <line>", and for
//                           an install that ran to its end "uv-done <pid> <pgid>"
//   FAKE_UV_OUTPUT_LINES    install output lines (default 3); FAKE_UV_HOLD: while this file
//                           exists the install waits; FAKE_UV_INSTALL_FAIL=1: exit 1 without
//                           installing; FAKE_UV_ODD_OUTPUT=1: also writes a character split
//                           across two writes and a line that is not UTF-8
//   FAKE_HF_BYTES           weights size (default 1000000); FAKE_HF_STEPS (default 4);
//   FAKE_HF_STEP_MS         pause before each step (default 20); FAKE_HF_FAIL_AT_STEP: exit 1
//                           after that many steps; FAKE_HF_LINGER_MS: pause after the last
//                           step; FAKE_HF_EXIT: exit status after a complete download
//                           (default 0). SIGTERM stops the worker at its next step.
//   FAKE_MLX_SERVER_MODE    serve (default) | crash | hang | unhealthy;
//   FAKE_MLX_UNHEALTHY_FILE while this file exists the health check answers 503
//   FAKE_MLX_VERSION        the version the probe prints (set but empty: prints nothing)

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t g_terminate = 0;

void onTerminate(int)
{
    g_terminate = 1;
}

std::string env(const char *name, const char *fallback = "")
{
    const char *value = std::getenv(name);
    return value ? value : fallback;
}

long envNumber(const char *name, long fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

// Sleeps `ms`, in small steps so that a termination request is noticed quickly.
void sleepMs(long ms)
{
    for (long waited = 0; waited < ms && !g_terminate; waited += 5) {
        timespec step {0, 5 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

void record(const std::string &role, const std::vector<std::string> &args)
{
    const std::string path = env("FAKE_MLX_RECORD");
    if (path.empty())
        return;
    std::string line = role + " " + std::to_string(getpid()) + " " + std::to_string(getpgrp());
    for (const std::string &arg : args)
        line += " " + arg;
    line += "\n";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

void makeDirs(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

std::string selfPath()
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, size_t(length)) : std::string();
}

void writeFile(const std::string &path, const std::string &content)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (file) {
        std::fputs(content.c_str(), file);
        std::fclose(file);
    }
}

void relink(const std::string &target, const std::string &link)
{
    unlink(link.c_str());
    (void)!symlink(target.c_str(), link.c_str());
}

// --- uv ---------------------------------------------------------------------------------------

int install()
{
    const long lines = envNumber("FAKE_UV_OUTPUT_LINES", 3);
    for (long i = 1; i <= lines; ++i)
        std::printf("Resolving mlx-lm dependencies, step %ld of %ld\n", i, lines);
    std::fflush(stdout);
    if (env("FAKE_UV_ODD_OUTPUT") == "1") {
        std::printf("caf\xC3");
        std::fflush(stdout);
        sleepMs(100);
        std::printf("\xA9 ready\n");
        std::fflush(stdout);
        sleepMs(100);
        std::printf("\xFF\xFE not text\n");
        std::fflush(stdout);
        sleepMs(100);
        std::printf("after the odd line\n");
        std::fflush(stdout);
    }
    const std::string hold = env("FAKE_UV_HOLD");
    while (!hold.empty() && access(hold.c_str(), F_OK) == 0)
        sleepMs(10);
    if (env("FAKE_UV_INSTALL_FAIL") == "1") {
        std::fprintf(stderr, "error: Failed to install mlx-lm\n");
        return 1;
    }
    const std::string home = env("HOME");
    const std::string toolBin = home + "/.local/share/uv/tools/mlx-lm/bin";
    makeDirs(toolBin);
    makeDirs(home + "/.local/bin");
    relink(selfPath(), toolBin + "/mlx_lm.server");
    relink(selfPath(), toolBin + "/python");
    relink(toolBin + "/mlx_lm.server", home + "/.local/bin/mlx_lm.server");
    std::printf("Installed 1 executable: mlx_lm.server\n");
    // Only an install that could write all its output gets this far.
    std::fflush(stdout);
    record("uv-done", {});
    return 0;
}

// Fills models--<owner>--<name> as the hub's download command does: refs, a config blob linked
// from the snapshot, then the weights blob growing as ".incomplete" and linked when complete.
// A weights blob left by an interrupted run is continued.
int downloadWorker(const std::string &repo)
{
    std::string folderName = "models--" + repo;
    for (size_t at = folderName.find('/'); at != std::string::npos; at = folderName.find('/'))
        folderName.replace(at, 1, "--");
    const std::string folder = env("HOME") + "/.cache/huggingface/hub/" + folderName;
    const std::string revision = "0123456789abcdef";
    const std::string snapshot = folder + "/snapshots/" + revision;
    makeDirs(folder + "/blobs");
    makeDirs(folder + "/refs");
    makeDirs(snapshot);
    writeFile(folder + "/refs/main", revision);
    writeFile(folder + "/blobs/config0001", "{\"model_type\": \"fake\"}\n");
    relink("../../blobs/config0001", snapshot + "/config.json");

    const long total = envNumber("FAKE_HF_BYTES", 1000000);
    const long steps = std::max(1L, envNumber("FAKE_HF_STEPS", 4));
    const long stepMs = envNumber("FAKE_HF_STEP_MS", 20);
    const long failAt = envNumber("FAKE_HF_FAIL_AT_STEP", -1);
    const std::string partial = folder + "/blobs/weights0001.incomplete";
    struct stat status { };
    long size = stat(partial.c_str(), &status) == 0 ? long(status.st_size) : 0;
    if (size > 0)
        std::fprintf(stderr, "Resuming %s from %ld bytes\n", repo.c_str(), size);
    for (long step = 1; size < total; ++step) {
        sleepMs(stepMs);
        if (g_terminate) {
            std::fprintf(stderr, "Download of %s interrupted\n", repo.c_str());
            return 1;
        }
        size = std::min(total, size + (total + steps - 1) / steps);
        if (truncate(partial.c_str(), size) != 0) {
            const int fd = open(partial.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) {
                (void)!ftruncate(fd, size);
                close(fd);
            }
        }
        std::fprintf(
            stderr, "Downloading %s model.safetensors: %ld/%ld\n", repo.c_str(), size, total);
        if (step == failAt) {
            std::fprintf(stderr, "error: connection reset while downloading %s\n", repo.c_str());
            return 1;
        }
    }
    sleepMs(envNumber("FAKE_HF_LINGER_MS", 0));
    rename(partial.c_str(), (folder + "/blobs/weights0001").c_str());
    relink("../../blobs/weights0001", snapshot + "/model.safetensors");
    std::printf("%s\n", snapshot.c_str());
    return int(envNumber("FAKE_HF_EXIT", 0));
}

// Like `uv tool run`, the download runs in a child process; uv waits for it.
int download(const std::string &repo)
{
    std::fflush(nullptr);
    const pid_t worker = fork();
    if (worker < 0)
        return 1;
    if (worker == 0) {
        struct sigaction action { };
        action.sa_handler = onTerminate;
        sigaction(SIGTERM, &action, nullptr);
        record("hf", {repo});
        std::exit(downloadWorker(repo));
    }
    int status = 0;
    while (waitpid(worker, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int uv(const std::vector<std::string> &args)
{
    if (args.size() >= 2 && args[0] == "tool" && args[1] == "install")
        return install();
    if (args.size() >= 7 && args[0] == "tool" && args[1] == "run" && args[5] == "download")
        return download(args[6]);
    std::fprintf(stderr, "fake uv: unknown command\n");
    return 2;
}

// --- mlx_lm.server ----------------------------------------------------------------------------

bool sendAll(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

std::string jsonText(const std::string &body, const std::string &key)
{
    const std::string marker = "\"" + key + "\"";
    size_t at = body.find(marker);
    if (at == std::string::npos)
        return {};
    at = body.find('"', body.find(':', at + marker.size()) + 1);
    const size_t end = at == std::string::npos ? at : body.find('"', at + 1);
    return end == std::string::npos ? std::string() : body.substr(at + 1, end - at - 1);
}

std::string chunk(const std::string &model, const std::string &delta, const char *finish)
{
    return "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"model\":\"" + model
        + "\",\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":" + finish
        + "}]}\n\n";
}

void answer(int client, bool healthy)
{
    std::string request;
    char buffer[8192];
    size_t headerEnd = std::string::npos;
    while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, size_t(n));
    }
    size_t length = 0;
    for (const char *name : {"Content-Length:", "content-length:"}) {
        const size_t at = request.find(name);
        if (at != std::string::npos && at < headerEnd)
            length = size_t(std::strtoul(request.c_str() + at + std::strlen(name), nullptr, 10));
    }
    while (request.size() < headerEnd + 4 + length) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, size_t(n));
    }
    const std::string body = request.substr(headerEnd + 4);
    const std::string head = "Connection: close\r\n";
    record("request", {request.substr(0, request.find("\r\n"))});
    const std::string unhealthy = env("FAKE_MLX_UNHEALTHY_FILE");
    if (!unhealthy.empty() && access(unhealthy.c_str(), F_OK) == 0)
        healthy = false;
    if (request.rfind("GET /health ", 0) == 0) {
        const std::string text = healthy ? "{\"status\": \"ok\"}" : "{\"status\": \"loading\"}";
        const char *status = healthy ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 503 Unavailable\r\n";
        sendAll(client,
            std::string(status) + head + "Content-Type: application/json\r\nContent-Length: "
                + std::to_string(text.size()) + "\r\n\r\n" + text);
        return;
    }
    if (request.rfind("POST /v1/chat/completions ", 0) == 0) {
        const std::string model = jsonText(body, "model");
        sendAll(client, "HTTP/1.1 200 OK\r\n" + head + "Content-Type: text/event-stream\r\n\r\n");
        const char *pieces[] = {"Hello", " from ", "the local model."};
        bool first = true;
        for (const char *piece : pieces) {
            const std::string role = first ? "\"role\":\"assistant\"," : "";
            first = false;
            const std::string delta = "{" + role + "\"content\":\"" + piece + "\"}";
            if (!sendAll(client, chunk(model, delta, "null")))
                return;
            sleepMs(5);
        }
        sendAll(client,
            chunk(model, "{}", "\"stop\"")
                + "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\","
                  "\"choices\":[],\"usage\":{\"prompt_tokens\":12,"
                  "\"completion_tokens\":5,\"total_tokens\":17}}\n\n"
                  "data: [DONE]\n\n");
        return;
    }
    sendAll(client, "HTTP/1.1 404 Not Found\r\n" + head + "Content-Length: 0\r\n\r\n");
}

int server(const std::vector<std::string> &args)
{
    std::string host = "127.0.0.1";
    int port = 8080;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--host")
            host = args[i + 1];
        if (args[i] == "--port")
            port = std::atoi(args[i + 1].c_str());
    }
    std::string joined;
    for (const std::string &arg : args)
        joined += " " + arg;
    std::printf("mlx_lm.server pid %d starting with%s\n", int(getpid()), joined.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "mlx_lm.server pid %d: diagnostics on standard error\n", int(getpid()));

    const std::string mode = env("FAKE_MLX_SERVER_MODE", "serve");
    if (mode == "crash") {
        std::fprintf(stderr, "OSError: [Errno 98] Address already in use\n");
        return 1;
    }
    if (mode == "hang") {
        for (;;)
            ::pause();
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 16) != 0) {
        std::fprintf(
            stderr, "could not listen on %s:%d: %s\n", host.c_str(), port, std::strerror(errno));
        return 1;
    }
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        answer(client, mode != "unhealthy");
        shutdown(client, SHUT_WR);
        close(client);
    }
}

// --- python -----------------------------------------------------------------------------------

int python(const std::vector<std::string> &args)
{
    if (args.size() != 2 || args[0] != "-c"
        || args[1] != "import mlx_lm; print(mlx_lm.__version__)")
        return 1;
    std::fprintf(stderr, "noise on standard error\n");
    const char *version = std::getenv("FAKE_MLX_VERSION");
    if (!version)
        std::printf("0.26.3\n");
    else if (*version)
        std::printf("  %s  \n", version);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string role = argv[0];
    role = role.substr(role.rfind('/') + 1);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (role == "uv") {
        // uv itself ends at once on SIGTERM; only its download worker stops in order.
        record(role, args);
        return uv(args);
    }
    record(role, args);
    if (role == "mlx_lm.server")
        return server(args);
    if (role == "python")
        return python(args);
    std::fprintf(
        stderr, "fake_mlx: started as %s, expected uv, mlx_lm.server or python\n", role.c_str());
    return 2;
}
