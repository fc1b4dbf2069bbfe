// A recording stand-in for the GL, GLU and GLUT entry points the program calls.
// Linked into test binaries in place of the real libraries.
#pragma once
#include <string>
#include <vector>

struct fake_gl_state {
    std::vector<std::string> calls;
    std::string version = "1.1 Mesa";
    std::string extensions;                // space-separated, for glutExtensionSupported
    std::vector<int> elapsed_times;        // handed out by glutGet(GLUT_ELAPSED_TIME), in turn
    void (*display)() = nullptr;
    void (*reshape)(int, int) = nullptr;
    void (*visibility)(int) = nullptr;
    void (*mouse)(int, int, int, int) = nullptr;
    void (*motion)(int, int) = nullptr;
    void (*keyboard)(unsigned char, int, int) = nullptr;
    void (*menu)(int) = nullptr;
    void (*idle)() = nullptr;
    int game_mode_active = 1;              // what glutGameModeGet(GLUT_GAME_MODE_ACTIVE) answers
    int unpack_alignment = 4;              // as glPixelStorei(GL_UNPACK_ALIGNMENT) left it
    int idle_sets = 0;
    int redisplays = 0;
};

extern fake_gl_state fake;

// Forget every call and setting.
void fake_reset();

// The recorded calls whose text begins with prefix.
std::vector<std::string> fake_calls_starting(const std::string &prefix);

// The recorded calls from the first one equal to from, to the first later one equal to to (both included).
std::vector<std::string> fake_calls_between(const std::string &from, const std::string &to);
