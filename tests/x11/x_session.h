// A private X server, the real program on it, and a person's view of both: screenshots, console, input.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // row 0 at the top
    const unsigned char *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

struct x_server {
    int pid = -1;
    std::string display;  // ":N"
};

struct program_run {
    int pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string out, err;
    bool exited = false;
    int status = 0;
    unsigned long window = 0;
};

// Starts Xvfb on a free display (chosen by the server through -displayfd); empty display on failure.
x_server start_x_server();
void stop_x_server(x_server &server);

// Starts the program with args in dir, on the given display, with its console captured.
program_run start_program(const x_server &server, const std::string &program, const std::vector<std::string> &args,
                          const std::string &dir);
// Reads what the program printed so far and notes whether it ended.
void poll_program(program_run &run);
// Waits up to seconds for cond, polling the program meanwhile.
bool wait_until(program_run &run, double seconds, const std::function<bool()> &cond);
// Waits for the program to end; kills it after seconds. Returns true if it ended by itself.
bool wait_exit(program_run &run, double seconds);
void kill_program(program_run &run);

// The top-level window whose name is title, or 0.
unsigned long find_window(const x_server &server, const std::string &title);
// Where the window's top-left pixel lies on the screen.
void window_origin(const x_server &server, unsigned long window, int &x, int &y);
void window_size(const x_server &server, unsigned long window, int &width, int &height);
// The window's WM_CLASS as "name.class", or empty when it has none.
std::string window_class(const x_server &server, unsigned long window);
picture grab(const x_server &server, unsigned long window);

// Runs xdotool with the display set; returns its exit status.
int xdotool(const x_server &server, const std::string &args);

double seconds_now();

// Geometry of a mapped override-redirect window other than the program's (a GLUT menu), or false.
bool find_popup(const x_server &server, unsigned long except, int &x, int &y, int &width, int &height);

