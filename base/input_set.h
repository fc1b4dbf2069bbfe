// The files shimmerpool reads from its folder, and so the files shimmerpool-assets writes and the
// package installs: the build reads the names below from this header, so keep their form.
#pragma once
#include <string>

namespace shimmerpool {

const int caustic_frame_count = 32;
const char caustic_file_prefix[] = "caust";  // caust00.bw ... caust31.bw
const char caustic_file_suffix[] = ".bw";
const char floor_tile_file[] = "tile.rgb";
const char mesh_file[] = "simple1.ase";

// "caust07.bw" for frame 7: two digits at least.
std::string caustic_file_name(int frame);

// shimmerpool-assets holds a lock on the folder it writes (flock on the folder itself) exclusively while
// it replaces a set there. A reader holds it shared while it reads the set, so that it reads the whole
// set before or after, never a mix; it waits while a run holds it. Returns the descriptor that holds the
// lock (closing it lets go), or -1 where the folder cannot be opened or locked: the set is then read
// as it stands.
int share_input_folder(const char *folder);

} // namespace shimmerpool
