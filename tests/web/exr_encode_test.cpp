// The page's OpenEXR writer (web/exr_encode.cpp, compiled here as web_exr_encode) against OpenEXR's own:
// the same bytes for the same light, and values that read back as the halves they were rounded to.
#include "base/failure.h"
#include "encode/exr_write.h"

#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace shimmerpool;

namespace shimmerpool {
std::vector<unsigned char> web_exr_encode(int width, int height, const std::vector<std::string> &names,
                                          const std::vector<float> &pixels, exr_type type, const exr_tags &tags);
}

namespace {

// Light as the caustic maker gives it, with the values where a half's rounding is hardest.
std::vector<float> light(int width, int height, int channels, unsigned seed)
{
    std::mt19937 rng(seed);
    std::exponential_distribution<float> spread(1.0f);
    std::vector<float> px(static_cast<size_t>(width) * height * channels);
    for (float &p : px)
        p = spread(rng);
    const float edges[] = {0.0f, 1e-9f, 6.0e-8f, 6.1e-5f, 65504.0f, 65520.0f, 1e9f, std::numeric_limits<float>::infinity(),
                           1.0009765625f, 2049.0f};
    for (size_t k = 0; k < std::size(edges) && k < px.size(); k++)
        px[k * 7 % px.size()] = edges[k];
    return px;
}

class memory_in : public Imf::IStream {
public:
    explicit memory_in(const std::vector<unsigned char> &bytes) : Imf::IStream("memory"), bytes_(bytes) {}
    bool read(char c[], int n) override
    {
        if (at_ + static_cast<size_t>(n) > bytes_.size())
            throw std::runtime_error("read past the end");
        std::memcpy(c, bytes_.data() + at_, static_cast<size_t>(n));
        at_ += static_cast<size_t>(n);
        return at_ < bytes_.size();
    }
    uint64_t tellg() override { return at_; }
    void seekg(uint64_t pos) override { at_ = static_cast<size_t>(pos); }

private:
    const std::vector<unsigned char> &bytes_;
    size_t at_ = 0;
};

} // namespace

TEST(web_exr, writes_what_openexr_writes)
{
    struct shape {
        int width, height, channels;
    };
    // The attributes the caustic files carry: chromaticities, a frame rate, text and numbers.
    exr_tags tags;
    tags.colour = true;
    tags.fps_numerator = 64;
    tags.fps_denominator = 3;
    tags.text = {{"content", "light"}, {"options", "{\"size\": 8}"}, {"a", ""}};
    tags.numbers = {{"patch_m", 1.5}, {"frame", 7}, {"metres_per_code", 1.1e-7}};
    const std::vector<std::string> grey = {"Y"}, red = {"R"}, colour = {"R", "G", "B"};
    // One line, a part block, whole blocks, blocks that do not shrink (noise in a tiny image); half and
    // float; channels in another order than the file's; with attributes and without.
    for (const exr_type type : {exr_type::half, exr_type::full})
        for (const bool tagged : {false, true})
            for (const shape s : {shape{1, 1, 1}, shape{5, 3, 3}, shape{64, 64, 1}, shape{100, 37, 3}, shape{256, 17, 1}}) {
                SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + " x " + std::to_string(s.channels) +
                             (type == exr_type::half ? " half" : " float") + (tagged ? " tagged" : ""));
                const std::vector<float> px = light(s.width, s.height, s.channels, static_cast<unsigned>(s.width * 31 + s.channels));
                const std::vector<std::string> &names = s.channels == 3 ? colour : s.width == 64 ? red : grey;
                const exr_tags &t = tagged ? tags : exr_tags{};
                EXPECT_EQ(web_exr_encode(s.width, s.height, names, px, type, t), exr_encode(s.width, s.height, names, px, type, t));
            }
    // Heights below the mean surface are negative: they round alike.
    std::vector<float> px = light(16, 16, 1, 3);
    for (float &p : px)
        p = -p;
    EXPECT_EQ(web_exr_encode(16, 16, grey, px, exr_type::half, {}), exr_encode(16, 16, grey, px, exr_type::half, {}));
}

TEST(web_exr, reads_back_as_the_rounded_halves)
{
    const int width = 40, height = 33;
    for (int channels : {1, 3}) {
        const std::vector<float> px = light(width, height, channels, 5);
        const std::vector<unsigned char> bytes =
            web_exr_encode(width, height, channels == 1 ? std::vector<std::string>{"Y"} : std::vector<std::string>{"R", "G", "B"},
                           px, exr_type::half, {});
        memory_in stream(bytes);
        Imf::InputFile file(stream);
        const Imath::Box2i window = file.header().dataWindow();
        ASSERT_EQ(window.max.x, width - 1);
        ASSERT_EQ(window.max.y, height - 1);
        const char *const names[] = {"R", "G", "B"};
        std::vector<half> back(px.size());
        Imf::FrameBuffer frame;
        for (int c = 0; c < channels; c++)
            frame.insert(channels == 1 ? "Y" : names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char *>(back.data() + c),
                                                                     sizeof(half) * channels, sizeof(half) * channels * width));
        file.setFrameBuffer(frame);
        file.readPixels(0, height - 1);
        for (size_t k = 0; k < px.size(); k++)
            ASSERT_EQ(back[k].bits(), half(std::min(px[k], 65504.0f)).bits()) << "sample " << k << " of " << px[k];
    }
}

TEST(web_exr, refuses_a_wrong_shape)
{
    try {
        web_exr_encode(4, 4, {"R", "G"}, std::vector<float>(31), exr_type::half, {});
        ADD_FAILURE() << "took 31 floats for 4 x 4 x 2";
    } catch (const failure &e) {
        EXPECT_STREQ(e.what(), "unsupported image shape");
    }
    EXPECT_THROW(web_exr_encode(4, 4, {}, {}, exr_type::half, {}), failure);
}
