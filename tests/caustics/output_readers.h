// The caustic files read back through the clients that users read them with: ImageMagick for PNG samples,
// libpng for their colour chunks, OpenEXR for EXR channels, and the text a command prints.
#pragma once
#include <string>
#include <vector>

// A PNG's samples at 16 bits, through ImageMagick; map is "gray" or "rgb". Its colour chunks are set
// aside, so that the samples come as stored.
std::vector<unsigned> png_samples(const std::string &png, const char *map);
// The primaries and white point a colour-managed reader takes from a PNG, through libpng: white, red,
// green, blue as x, y pairs; empty without a cHRM chunk.
std::vector<double> png_chromaticities(const std::string &png);
// A PNG's chunk types in the order they stand, each run of one type once ("IHDR cHRM tEXt IDAT IEND");
// empty when it is no PNG.
std::string png_chunks(const std::string &png);
// An OpenEXR file's channels as floats, interleaved in the order of names; empty when one is missing.
std::vector<float> exr_channels(const std::string &exr, const std::vector<std::string> &names, int &width, int &height);
// One run of the built tool with these options in a scratch folder of its own (made afresh); what it printed.
std::string run_into(const std::string &name, const std::string &options);
// What a shell command prints on standard output, whatever its status.
std::string command_output(const std::string &command);
