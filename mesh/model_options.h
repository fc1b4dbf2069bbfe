// What a run asks of a user's model: the file, how it stands and how large, and the bounds of its import.
// Plain values, so that the command line that sets them needs nothing of the converter that reads them.
#pragma once
#include <string>
#include <vector>

namespace shimmerpool {

struct import_limits {
    long long memory_mb = 4096;  // the child's address space
    long long seconds = 0;       // its processor time, and how long it is waited for; 0: by the file's size
};

// The seconds a file is given when none are asked: a hung importer on a small file ends soon, a large
// file that reads slowly still has time.
const long long import_base_seconds = 15, import_seconds_per_mb = 2;

struct mesh_options {
    std::string file;              // empty: the seashell
    bool only = false;             // write simple1.ase alone, leave the images as they are
    int up = 0;                    // signed axis or up_auto (see mesh_fit.h); 0: what the file states, else its format's
    double fit = 1.0;              // times the seashell's size
    long long max_faces = 5000000;
    long long detail_faces = 50000;  // the texture's detail may split faces up to this many in all
    import_limits limits;          // the importer's memory and time
    std::vector<std::string> allowed_folders;  // read from besides the model's own folder (--allow-files-from)
};

} // namespace shimmerpool
