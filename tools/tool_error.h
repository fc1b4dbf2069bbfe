// The one way shimmerpool-assets ends on an error: thrown up to main, which prints
// "shimmerpool-assets: <message>" and ends with the status (2 for a wrong command line, 1 otherwise).
#pragma once
#include <string>

struct tool_error {
    int status;
    std::string message;
};

[[noreturn]] inline void fail_usage(const std::string &message) { throw tool_error{2, message}; }
[[noreturn]] inline void fail_run(const std::string &message) { throw tool_error{1, message}; }
