/*
 * Packs interleaved float pixels into a ZIP-compressed OpenEXR image held in a byte vector. The
 * floats are first narrowed to half, then the library reads them through one strided slice per
 * channel and writes through a stream that grows the caller's vector. Running out of memory
 * throws; other standard exceptions become false with a reason, and may leave partial bytes in the
 * output.
 */
#include "caustics/exr_write.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <half.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// OpenEXR writes through a stream; this one appends to memory.
class memory_stream : public Imf::OStream {
public:
    explicit memory_stream(std::vector<unsigned char> &out) : Imf::OStream("memory"), out_(out) {}
    void write(const char c[], int n) override
    {
        // Grows only past the end, since the library seeks back to fill in its line offset table:
        // 16 bytes at position 8 of 100 overwrite 8 to 23 and the size stays 100.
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

} // namespace

bool exr_encode(int width, int height, int channels, const std::vector<float> &pixels, std::vector<unsigned char> &out,
                std::string &reason)
{
    out.clear();
    try {
        const size_t count = static_cast<size_t>(width) * height * channels;
        std::vector<half> halves(count);
        // Caps the top only, as larger values could round to infinity; negatives and NaN pass
        // through.
        for (size_t k = 0; k < count; k++)
            halves[k] = half(std::min(pixels[k], 65504.0f));  // half's largest finite value
        Imf::Header header(width, height);
        header.compression() = Imf::ZIP_COMPRESSION;
        const char *const grey[] = {"Y"}, *const colour[] = {"R", "G", "B"};
        const char *const *names = channels == 3 ? colour : grey;
        Imf::FrameBuffer frame;
        for (int c = 0; c < channels; c++) {
            header.channels().insert(names[c], Imf::Channel(Imf::HALF));
            // Slices point into halves without copying: three channels at width 4 step 6 bytes per
            // pixel, 24 per row.
            frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char *>(halves.data() + c), sizeof(half) * channels,
                                              sizeof(half) * channels * width));
        }
        // Declared before file so that it outlives it: file's destructor still writes the offset
        // table through it.
        memory_stream stream(out);
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        reason = e.what();
        return false;
    }
    return true;
}
