/* The X side of scripts/measure-window.sh, with timestamps of the wall clock (as the fake
 * provider's and bash's EPOCHREALTIME):
 *   xprobe map CLASS    prints "ready", then "mapped <seconds> <window>" once a top-level window
 *                       whose WM_CLASS holds CLASS is mapped (its frame, with a window manager);
 *   xprobe keys         reads "KEYSYM" lines and presses each key through XTEST, printing
 *                       "<seconds>" taken just before the press goes to the server;
 *   xprobe typed WINDOW X Y W H WORD
 *                       types WORD a key at a time into WINDOW and prints, for each key, the
 *                       milliseconds from the press to the first change the server sees drawn
 *                       in that rectangle of the window (DAMAGE), or -1 after 5 s.
 * DAMAGE is spoken on a connection of its own through XCB's raw requests: its headers are not
 * installed, its protocol's are. Build: cc -O2 -o xprobe xprobe.c -lX11 -lXtst -lxcb */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/Xproto.h>
#include <X11/extensions/damageproto.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/uio.h>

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

/* Sends an extension request built by hand: `data` starts with the minor opcode's header. */
static unsigned int sendRaw(xcb_connection_t *c, uint8_t major, void *data, size_t size, int reply)
{
    struct iovec parts[3];
    xcb_protocol_request_t request = {1, NULL, major, !reply};
    parts[2].iov_base = data;
    parts[2].iov_len = size;
    return xcb_send_request(c, reply ? XCB_REQUEST_CHECKED : 0, parts + 2, &request);
}

/* The first DamageNotify over the rectangle after the key, within 5 s: milliseconds, or -1. */
static double untilDrawn(xcb_connection_t *c, uint8_t damageEvent, const short r[4], double pressed)
{
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        xcb_generic_event_t *e;
        while ((e = xcb_poll_for_event(c))) {
            if ((e->response_type & 0x7f) == damageEvent) {
                const xDamageNotifyEvent *d = (const xDamageNotifyEvent *)e;
                const int hit = d->area.x < r[0] + r[2] && d->area.x + d->area.width > r[0]
                    && d->area.y < r[1] + r[3] && d->area.y + d->area.height > r[1];
                if (hit) {
                    const double at = now();
                    free(e);
                    return (at - pressed) * 1000;
                }
            }
            free(e);
        }
        const double left = pressed + 5 - now();
        if (left <= 0 || xcb_connection_has_error(c))
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, (int)(left * 1000) + 1);
    }
}

static int timeTyping(Display *d, unsigned long window, const short r[4], const char *word)
{
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c))
        return 1;
    const char name[] = DAMAGE_NAME;
    xcb_query_extension_reply_t *ext = xcb_query_extension_reply(
        c, xcb_query_extension(c, sizeof name - 1, name), NULL);
    if (!ext || !ext->present) {
        fprintf(stderr, "xprobe: the X server has no DAMAGE\n");
        return 1;
    }
    xDamageQueryVersionReq version = {ext->major_opcode, X_DamageQueryVersion, 0, 1, 1};
    free(xcb_wait_for_reply(c, sendRaw(c, ext->major_opcode, &version, sizeof version, 1), NULL));
    xDamageCreateReq create = {ext->major_opcode, X_DamageCreate, 0, xcb_generate_id(c),
        (uint32_t)window, XDamageReportRawRectangles, 0, 0};
    sendRaw(c, ext->major_opcode, &create, sizeof create, 0);
    xcb_flush(c);
    for (const char *k = word; *k; ++k) {
        char key[2] = {*k, 0};
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
        /* What was drawn before the key is not its answer. */
        xcb_generic_event_t *e;
        while ((e = xcb_poll_for_event(c)))
            free(e);
        const double at = now();
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XFlush(d);
        printf("%s %.1f\n", key, untilDrawn(c, ext->first_event, r, at));
        fflush(stdout);
        /* As a typist's next key comes. */
        struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    free(ext);
    xcb_disconnect(c);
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
    if (argc == 8 && strcmp(argv[1], "typed") == 0) {
        const short r[4] = {(short)atoi(argv[3]), (short)atoi(argv[4]), (short)atoi(argv[5]),
            (short)atoi(argv[6])};
        return timeTyping(d, strtoul(argv[2], NULL, 0), r, argv[7]);
    }
    fprintf(stderr, "usage: xprobe map CLASS | xprobe keys | xprobe typed WINDOW X Y W H WORD\n");
    return 2;
}
