// Stand-in for an outside tool such as the Shortcuts program: prints each argument as
// "arg: <text>", then "input: none" when standard input is not a pipe, or "input: pipe"
// followed by everything read from it, echoed while it is read.

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        std::printf("arg: %s\n", argv[i]);
    struct stat status { };
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        std::printf("input: none\n");
        return 0;
    }
    std::printf("input: pipe\n");
    char buffer[16384];
    ssize_t count = 0;
    while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
        std::fwrite(buffer, 1, size_t(count), stdout);
    return 0;
}
