// How the libraries below the tool's command line report a failure: one exception type whose text
// is the reason in the library's own terms (a file, a size, a model), never a command-line flag.
// The tool words it for the user through its one reporter.
#pragma once
#include <stdexcept>

namespace shimmerpool {

struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace shimmerpool
