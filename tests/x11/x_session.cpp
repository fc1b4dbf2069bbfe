/*
 * Runs an Xvfb server and a program as child processes, and looks at the display through
 * short-lived Xlib connections. The display name from start_x_server is what start_program and all
 * the window functions need. The program's output arrives through non-blocking pipes that
 * poll_program empties into program_run, and wait_until repeats that while it tests a condition.
 * Whichever of poll_program and kill_program reaps the child sets exited, which keeps the pid from
 * being signalled or waited for again. Windows may vanish between two calls, so a failed look
 * yields zeros, an empty string or an empty picture.
 */
#include "tests/x11/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

double seconds_now()
{
    timespec ts;
    // The monotonic clock isn't moved when the system time is set, so time-outs keep their length.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

namespace {

// A child that must not outlive the test process: it gets signal when the parent goes, and
// stops at once if the parent is already gone.
void end_with_parent(int signal, pid_t parent)
{
    // The order matters: a parent that dies after this call triggers the signal, and one that died
    // earlier shows up in the getppid check. The setting stays in force across the exec that
    // follows.
    prctl(PR_SET_PDEATHSIG, signal);
    if (getppid() != parent)
        _exit(126);
}

} // namespace

x_server start_x_server()
{
    x_server server;
    int fds[2];
    if (pipe(fds) != 0)
        return server;
    // Taken before the fork, because a child asking for itself could already have been handed to
    // another parent.
    const pid_t parent = getpid();
    const int pid = fork();
    if (pid == 0) {
        end_with_parent(SIGTERM, parent);
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        char fd_text[16];
        // The pipe's write end stays open across the exec, and Xvfb writes its display number and
        // a newline to it once it is ready for clients.
        snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // Without this the parent would hold a write end itself, and the read below would never see
    // the end of the pipe if Xvfb failed to start.
    close(fds[1]);
    std::string number;
    char c;
    // Blocks until the server is ready: "99" and a newline become display ":99". End of file
    // without a number leaves the display empty, which callers take as failure.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (pid > 0 && !number.empty()) {
        server.pid = pid;
        server.display = ":" + number;
    }
    return server;
}

void stop_x_server(x_server &server)
{
    if (server.pid > 0) {
        // SIGTERM lets Xvfb remove its socket and lock file, which SIGKILL would not. The wait
        // then reaps it, so no zombie is left.
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
    }
    server.pid = -1;
}

program_run start_program(const x_server &server, const std::string &program, const std::vector<std::string> &args,
                          const std::string &dir)
{
    program_run run;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return run;
    const pid_t parent = getpid();
    const int pid = fork();
    if (pid == 0) {
        end_with_parent(SIGKILL, parent);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // Done in the child, so the test process keeps its own directory. A relative program path
        // would be resolved from dir.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        setenv("DISPLAY", server.display.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    // drain reads until nothing is left; on a blocking pipe it would hang as long as the program
    // runs without printing.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    run.pid = pid;
    run.out_fd = out[0];
    run.err_fd = err[0];
    return run;
}

static void drain(int fd, std::string &into)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // Zero is the end of the pipe and -1 usually means nothing to read yet. Both just stop
        // this round, and the next poll tries again.
        if (n <= 0)
            break;
        into.append(buf, static_cast<size_t>(n));
    }
}

void poll_program(program_run &run)
{
    drain(run.out_fd, run.out);
    drain(run.err_fd, run.err);
    // Once reaped, the pid may belong to another process, so exited is checked before waiting on
    // it.
    if (!run.exited && run.pid > 0 && waitpid(run.pid, &run.status, WNOHANG) == run.pid) {
        run.exited = true;
        // The program may have printed between the first drain and its end; this second pass picks
        // up those last lines.
        drain(run.out_fd, run.out);
        drain(run.err_fd, run.err);
    }
}

bool wait_until(program_run &run, double seconds, const std::function<bool()> &cond)
{
    const double end = seconds_now() + seconds;
    for (;;) {
        // Polling comes first so that cond sees current output and exit state. cond runs at least
        // once, even with zero seconds, and a slow cond can carry the wait past its limit.
        poll_program(run);
        if (cond())
            return true;
        if (seconds_now() > end)
            return false;
        usleep(20000);
    }
}

bool wait_exit(program_run &run, double seconds)
{
    if (wait_until(run, seconds, [&] { return run.exited; }))
        return true;
    // The kill also sets exited, so after a time-out only the false result tells that the program
    // didn't end by itself.
    kill_program(run);
    return false;
}

void kill_program(program_run &run)
{
    if (run.pid > 0 && !run.exited) {
        kill(run.pid, SIGKILL);
        // This wait may block, since SIGKILL can't be caught. The poll afterwards still collects
        // what the pipes hold.
        waitpid(run.pid, &run.status, 0);
        run.exited = true;
    }
    poll_program(run);
}

namespace {

// Windows come and go while the tests look at them; Xlib's default handler would end the whole
// test process on the first BadWindow. Requests that fail return a failure status instead.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

Display *open_display(const x_server &server)
{
    // A static initialiser runs once, on the first connection. The handler is global to the
    // process, so it also covers connections that a test opens itself.
    static const bool handler_installed = (XSetErrorHandler(ignore_x_error), true);
    (void)handler_installed;
    return XOpenDisplay(server.display.c_str());
}

unsigned long search(Display *d, Window w, const std::string &title)
{
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        // The whole name has to match, trailing spaces included.
        const bool same = title == name;
        XFree(name);
        if (same)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    unsigned long found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        // Goes depth first and stops at the first match, so windows nested inside others are found
        // too.
        for (unsigned int i = 0; i < n && !found; i++)
            found = search(d, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

} // namespace

unsigned long find_window(const x_server &server, const std::string &title)
{
    Display *d = open_display(server);
    if (!d)
        return 0;
    unsigned long w = search(d, DefaultRootWindow(d), title);
    if (w) {
        XWindowAttributes attrs;
        // A window can carry its name before it is shown. Until it and its ancestors are mapped it
        // counts as not found, and a polling caller tries again.
        if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable)
            w = 0;
    }
    XCloseDisplay(d);
    return w;
}

void window_origin(const x_server &server, unsigned long window, int &x, int &y)
{
    // Set first because a failed call leaves them as they are; a window that is gone then reads as
    // 0, 0.
    x = y = 0;
    Display *d = open_display(server);
    if (!d)
        return;
    Window child;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XCloseDisplay(d);
}

void window_size(const x_server &server, unsigned long window, int &width, int &height)
{
    width = height = 0;
    Display *d = open_display(server);
    if (!d)
        return;
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, window, &attrs)) {
        width = attrs.width;
        height = attrs.height;
    }
    XCloseDisplay(d);
}

std::string window_class(const x_server &server, unsigned long window)
{
    Display *d = open_display(server);
    if (!d)
        return "";
    std::string both;
    XClassHint hint;
    if (XGetClassHint(d, window, &hint)) {
        // The dot is there even if a part is missing: a name "a" without a class gives "a.".
        both = std::string(hint.res_name ? hint.res_name : "") + "." + (hint.res_class ? hint.res_class : "");
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XCloseDisplay(d);
    return both;
}

picture grab(const x_server &server, unsigned long window)
{
    // Read the screen where the window lies: a GL window's own visual may differ from the screen's.
    picture p;
    Display *d = open_display(server);
    if (!d)
        return p;
    XWindowAttributes attrs;
    int x = 0, y = 0;
    Window child;
    const Window root = DefaultRootWindow(d);
    if (XGetWindowAttributes(d, window, &attrs) && XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child)) {
        // Without a window manager the window may stick out of the screen by its border: keep the visible part.
        XWindowAttributes screen;
        XGetWindowAttributes(d, root, &screen);
        const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
        // The right and bottom limits are exclusive. A window 640 wide at x = -2 gives x0 = 0 and
        // x1 = 638.
        const int x1 = std::min(x + attrs.width, screen.width), y1 = std::min(y + attrs.height, screen.height);
        p.width = attrs.width;
        p.height = attrs.height;
        // The picture keeps the window's full size, and parts off the screen stay black, so pixel
        // positions don't shift.
        p.rgb.assign(static_cast<size_t>(p.width) * p.height * 3, 0);
        XImage *img = x1 > x0 && y1 > y0 ? XGetImage(d, root, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap) : nullptr;
        if (img) {
            for (int row = y0; row < y1; row++)
                for (int col = x0; col < x1; col++) {
                    const unsigned long px = XGetPixel(img, col - x0, row - y0);
                    // Three coordinate systems meet here: col is on the screen, col - x0 in the
                    // image and col - x in the window. With the window at x = -2, screen column 0
                    // lands in picture column 2.
                    unsigned char *o = &p.rgb[(static_cast<size_t>(row - y) * p.width + (col - x)) * 3];
                    // Relies on pixels laid out as 0xRRGGBB: 0x336699 gives 51, 102, 153.
                    o[0] = static_cast<unsigned char>((px >> 16) & 0xff);
                    o[1] = static_cast<unsigned char>((px >> 8) & 0xff);
                    o[2] = static_cast<unsigned char>(px & 0xff);
                }
            XDestroyImage(img);
        } else {
            // Nothing visible or a failed read gives an empty picture, which callers can tell from
            // a window that is really black.
            p = picture{};
        }
    }
    XCloseDisplay(d);
    return p;
}

int xdotool(const x_server &server, const std::string &args)
{
    const std::string cmd = "DISPLAY=" + server.display + " xdotool " + args + " >/dev/null 2>&1";
    // Returns only when xdotool has finished, so successive calls reach the server in order. The
    // shell splits args into words.
    return system(cmd.c_str());
}

bool find_popup(const x_server &server, unsigned long except, int &x, int &y, int &width, int &height)
{
    Display *d = open_display(server);
    if (!d)
        return false;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    bool found = false;
    // Looking at the root's direct children is enough, as a window manager doesn't put
    // override-redirect windows into frames.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; i++) {
            XWindowAttributes a;
            if (children[i] != except && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                a.override_redirect) {
                // The parent is the root, so these are screen coordinates. The outputs are written
                // only on a match, and real_program::choose depends on that after the menu closes.
                x = a.x;
                y = a.y;
                width = a.width;
                height = a.height;
                found = true;
            }
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(d);
    return found;
}
