/*
 * Turns files and command output into values that tests can compare. PNG samples and command text
 * pass through a scratch file that a shell command writes, while EXR channels are read straight
 * into one interleaved array by the OpenEXR library. A failed conversion or an absent channel
 * comes back as an empty vector, so callers should check the size first.
 */
#include "tests/caustics/output_readers.h"

#include "tests/test_files.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

std::vector<unsigned> png_samples(const std::string &png, const char *map)
{
    const std::string raw = scratch_path("samples");
    // ImageMagick turns a gAMA 1.0 image into sRGB on the way out unless its colour space is set aside.
    const std::string space = std::string(map) == "gray" ? "Gray" : "sRGB";
    if (run_command("convert " + png + " -set colorspace " + space + " -depth 16 -endian MSB " + std::string(map) + ":" + raw) != 0)
        return {};
    const std::vector<unsigned char> b = read_bytes(raw);
    std::vector<unsigned> out;
    // The bytes come most significant first, as -endian MSB asks: 0x12, 0x34 becomes 4660.
    for (size_t k = 0; k + 1 < b.size(); k += 2)
        out.push_back(b[k] * 256u + b[k + 1]);
    return out;
}

std::vector<float> exr_channels(const std::string &exr, const std::vector<std::string> &names, int &width, int &height)
{
    Imf::InputFile file(exr.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    width = window.max.x - window.min.x + 1;
    height = window.max.y - window.min.y + 1;
    const size_t channels = names.size();
    std::vector<float> out(static_cast<size_t>(width) * height * channels);
    Imf::FrameBuffer buffer;
    for (size_t c = 0; c < channels; c++) {
        if (!file.header().channels().findChannel(names[c]))
            return {};
        // The strides step over the other channels: with three names the second fills floats 1, 4,
        // 7 and so on.
        buffer.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(out.data() + c), sizeof(float) * channels,
                                           sizeof(float) * channels * width));
    }
    file.setFrameBuffer(buffer);
    file.readPixels(window.min.y, window.max.y);
    return out;
}

std::string command_output(const std::string &command)
{
    const std::string out = scratch_path("command-output");
    // The parentheses send the output of a whole command list to the file, not just that of its
    // last command.
    run_command("(" + command + ") > " + out);
    return read_text(out);
}
