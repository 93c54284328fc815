/* The X side of scripts/measure-window.sh, with timestamps of the wall clock (as the fake
 * provider's and bash's EPOCHREALTIME):
 *   xprobe map CLASS    prints "ready", then "mapped <seconds> <window>" once a top-level window
 *                       whose WM_CLASS holds CLASS is mapped (its frame, with a window manager);
 *   xprobe keys         reads "KEYSYM" lines and presses each key through XTEST, printing
 *                       "<seconds>" taken just before the press goes to the server.
 * Build: cc -O2 -o xprobe xprobe.c -lX11 -lXtst */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Whether `w` or a window under it carries WM_CLASS with `wanted`; that one in *found. */
static int holdsClass(Display *d, Window w, const char *wanted, Window *found)
{
    XClassHint hint;
    if (XGetClassHint(d, w, &hint)) {
        const int match = (hint.res_name && strstr(hint.res_name, wanted))
            || (hint.res_class && strstr(hint.res_class, wanted));
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (match) {
            *found = w;
            return 1;
        }
    }
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    int hit = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !hit; ++i)
            hit = holdsClass(d, children[i], wanted, found);
        if (children)
            XFree(children);
    }
    return hit;
}

static int waitMapped(Display *d, const char *wanted)
{
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify)
            continue;
        const double at = now();
        Window found = 0;
        XWindowAttributes a;
        if (holdsClass(d, e.xmap.window, wanted, &found) && XGetWindowAttributes(d, found, &a)
            && a.map_state == IsViewable && a.width >= 400 && a.height >= 300) {
            printf("mapped %.6f 0x%lx\n", at, found);
            fflush(stdout);
            return 0;
        }
    }
}

static int pressKeys(Display *d)
{
    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(line));
        if (!code) {
            printf("unknown key %s\n", line);
            fflush(stdout);
            continue;
        }
        const double at = now();
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XFlush(d);
        printf("%.6f\n", at);
        fflush(stdout);
    }
    return 0;
}

int main(int argc, char **argv)
{
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xprobe: no display\n");
        return 1;
    }
    if (argc == 3 && strcmp(argv[1], "map") == 0)
        return waitMapped(d, argv[2]);
    if (argc == 2 && strcmp(argv[1], "keys") == 0)
        return pressKeys(d);
    fprintf(stderr, "usage: xprobe map CLASS | xprobe keys\n");
    return 2;
}
