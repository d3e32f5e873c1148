// Times how long programs take to put their first window on the X screen: for each run it starts
// the floor program and the program under test in turn (same way, same environment), waits until
// the first top-level window is mapped and drawn, and ends the program. Prints the median and the best of
// each and the ratio of the medians. Run it on a display of its own:
//   xvfb-run -a bench_startup_probe RUNS FLOOR-PROGRAM PROGRAM

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A pixel of the window, or -1 once the window is gone.
long PixelAt(Display* display, Window window, int x, int y) {
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!image) return -1;
    const long pixel = static_cast<long>(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return pixel;
}

// Milliseconds from the start of `program` until its first window is on the screen with its
// contents drawn (a pixel inside it is no longer the screen's black); -1 when not within 20 s.
// A window mapped while start-up still works, before its event loop paints it, is not up yet.
double TimeToFirstWindow(Display* display, const char* program) {
    XSync(display, True);  // drop what earlier runs left
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        dup2(devNull, 2);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    double ms = -1;
    Window shown = 0;
    const auto deadline = start + std::chrono::seconds(20);
    while (ms < 0 && std::chrono::steady_clock::now() < deadline) {
        while (!shown && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) shown = event.xmap.window;
        }
        if (shown) {
            // A point a little in from the top left corner lies on the dialog's own background.
            if (PixelAt(display, shown, 4, 4) > 0)
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                         .count();
            else
                usleep(500);
        } else {
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            poll(&connection, 1, 10);
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_startup_probe RUNS FLOOR-PROGRAM PROGRAM (on an X display)\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_startup_probe: no X display; run it under xvfb-run -a\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<double> floor, program;
    for (int i = 0; i < runs; ++i) {
        const double f = TimeToFirstWindow(display, argv[2]);
        const double p = TimeToFirstWindow(display, argv[3]);
        if (f < 0 || p < 0) {
            std::fprintf(stderr, "bench_startup_probe: run %d showed no window (floor %.0f, program %.0f)\n",
                         i, f, p);
            return 1;
        }
        floor.push_back(f);
        program.push_back(p);
    }
    std::printf("floor:   median %.1f ms, best %.1f ms\n", Median(floor),
                *std::min_element(floor.begin(), floor.end()));
    std::printf("program: median %.1f ms, best %.1f ms\n", Median(program),
                *std::min_element(program.begin(), program.end()));
    std::printf("ratio of the medians: %.2f\n", Median(program) / Median(floor));
    XCloseDisplay(display);
    return 0;
}
