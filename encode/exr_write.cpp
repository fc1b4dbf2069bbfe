/*
 * Turns interleaved float pixels into a ZIP-compressed OpenEXR image held in memory. exr_encode
 * checks the shape, converts to half if asked, has tag add the metadata to the header, and gives
 * OpenEXR a memory_stream that grows the returned vector. The header must be complete before the
 * output file is opened, because opening writes it out.
 */
#include "encode/exr_write.h"

#include "base/failure.h"

#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <half.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace shimmerpool {

namespace {

// OpenEXR writes through a stream; this one appends to memory.
class memory_stream : public Imf::OStream {
public:
    explicit memory_stream(std::vector<unsigned char> &out) : Imf::OStream("memory"), out_(out) {}
    void write(const char c[], int n) override
    {
        // Grows only when the write passes the end, so after a seek back the bytes are replaced in
        // place: 8 bytes at position 400 of a 1000-byte buffer leave its size at 1000.
        if (at_ + static_cast<size_t>(n) > out_.size())
            out_.resize(at_ + static_cast<size_t>(n));
        std::memcpy(out_.data() + at_, c, static_cast<size_t>(n));
        at_ += static_cast<size_t>(n);
    }
    uint64_t tellp() override { return at_; }
    void seekp(uint64_t pos) override { at_ = static_cast<size_t>(pos); }

private:
    std::vector<unsigned char> &out_;
    size_t at_ = 0;
};

void tag(Imf::Header &header, const exr_tags &tags)
{
    if (tags.colour)
        Imf::addChromaticities(header, Imf::Chromaticities());  // its defaults are Rec. 709's
    // A numerator of 0 or less leaves the frame rate out.
    if (tags.fps_numerator > 0)
        Imf::addFramesPerSecond(header, Imf::Rational(tags.fps_numerator, tags.fps_denominator));
    for (const auto &t : tags.text)
        header.insert(t.first, Imf::StringAttribute(t.second));
    for (const auto &n : tags.numbers)
        header.insert(n.first, Imf::DoubleAttribute(n.second));
}

} // namespace

std::vector<unsigned char> exr_encode(int width, int height, const std::vector<std::string> &names,
                                      const std::vector<float> &pixels, exr_type type, const exr_tags &tags)
{
    const size_t channels = names.size(), count = static_cast<size_t>(width) * height * channels;
    if (width <= 0 || height <= 0 || channels == 0 || pixels.size() != count)
        throw failure("unsupported image shape");
    std::vector<unsigned char> out;
    try {
        std::vector<half> halves(type == exr_type::half ? count : 0);
        // Larger values would become infinite as half, so 70000 is stored as 65504; a NaN passes
        // through the clamp unchanged. Float output is not clamped.
        for (size_t k = 0; k < halves.size(); k++)
            halves[k] = half(std::clamp(pixels[k], -65504.0f, 65504.0f));  // half's largest finite values
        const Imf::PixelType pixel = type == exr_type::half ? Imf::HALF : Imf::FLOAT;
        const size_t bytes = type == exr_type::half ? sizeof(half) : sizeof(float);
        char *base = type == exr_type::half ? reinterpret_cast<char *>(halves.data())
                                            : reinterpret_cast<char *>(const_cast<float *>(pixels.data()));
        Imf::Header header(width, height);
        header.compression() = Imf::ZIP_COMPRESSION;
        tag(header, tags);
        Imf::FrameBuffer frame;
        for (size_t c = 0; c < channels; c++) {
            header.channels().insert(names[c], Imf::Channel(pixel));
            // Each channel is a slice into the same interleaved array. With three half channels
            // and a width of 100, the second starts at byte 2, its texels lie 6 bytes apart and
            // its rows 600.
            frame.insert(names[c], Imf::Slice(pixel, base + c * bytes, bytes * channels, bytes * channels * width));
        }
        memory_stream stream(out);
        // Declared after stream so that it is destroyed first: its destructor seeks back to fill
        // in the table of line offsets, and out is complete only then.
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    } catch (const std::bad_alloc &) {
        // Caught ahead of std::exception, its base, so that running out of memory is not turned
        // into a failure.
        throw;
    } catch (const std::exception &e) {
        throw failure(e.what());
    }
    return out;
}

} // namespace shimmerpool
