// Small input files for start-up, in a scratch folder that becomes the current directory.
#pragma once
#include <string>

struct input_set {
    std::string dir;
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

// A folder with 32 one-channel 4x4 caustic frames and a 3-channel 4x4 tile (and a tiny mesh when
// with_mesh), made current; each call gets a new folder.
input_set make_inputs(bool with_mesh = true);

// Replaces name in the set with an SGI image of the given channel count (size x size, verbatim).
void write_sgi(const input_set &set, const std::string &name, int channels, int size = 4);
