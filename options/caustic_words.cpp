/*
 * Puts a caustics request's warnings and one refusal into text, using figures that the layout,
 * flicker and focus functions work out from the request. The two warning functions return an empty
 * list when there is nothing to say, so a caller can print or raise whatever comes back. None of
 * them changes the request or stops a run.
 */
#include "options/caustic_words.h"

#include "base/text_format.h"
#include "caustics/caustic_files.h"
#include "caustics/caustic_sea.h"
#include "caustics/caustics.h"

#include <algorithm>
#include <cmath>

namespace shimmerpool {

namespace {

// Most GPUs take textures of at most this many texels a side (many phones half as many).
const long long gpu_texture_side = 16384;

} // namespace

std::vector<std::string> sheet_warnings(const assets_request &r)
{
    if (r.sheet.empty())
        return {};
    const sheet_layout l = layout_sheet(r.caustics.frames, r.caustics.size, r.outputs);
    // Widened before multiplying, so a huge sheet cannot overflow int and slip under the limit. A
    // side of exactly 16384 still passes.
    const long long width = static_cast<long long>(l.columns) * l.cell, height = static_cast<long long>(l.rows) * l.cell;
    if (std::max(width, height) <= gpu_texture_side)
        return {};
    return {text_format("the sheet of %d x %d cells is %lld x %lld texels: most GPUs take at most %lld a side "
                        "(--sheet-columns, fewer --frames or a smaller --size)",
                        l.columns, l.rows, width, height, gpu_texture_side)};
}

std::vector<std::string> frame_warnings(const caustic_options &o)
{
    std::vector<std::string> out;
    const wave_flicker flicker = caustic_flicker(o);
    if (flicker.flickers)
        out.push_back(text_format("with --loop %g over %d frames, waves shorter than %.1f cm would move more than half their "
                                  "period per frame: they are drawn as a blur, %.0f %% of the slope (a shorter --loop or "
                                  "more --frames)",
                                  o.loop, o.frames, 100 * flicker.shortest_wave, 100 * flicker.blurred_share));
    // Too small a patch for the waves that focus at the floor's depth shows little of their flicker.
    const sea_focus focus = focusing_waves(o);
    if (o.patch < focus.patch) {
        // Rounds the advised patch up to two significant digits, so the advice is never less than
        // what is needed. For 3.42 the unit is 10^(0 - 1) = 0.1, and ceil(34.2) * 0.1 gives 3.5;
        // for 12.3 the unit is 1 and the advice is 13.
        const double unit = std::pow(10.0, std::floor(std::log10(focus.patch)) - 1);
        out.push_back(text_format("waves about %.2g m long focus the sunlight at --depth %g m, and a --patch of %g m holds too "
                                  "few of them: the floor shows little flicker (a --patch of %g m or more holds them)",
                                  focus.wavelength, o.depth, o.patch, std::ceil(focus.patch / unit) * unit));
    }
    return out;
}

std::string shallow_floor_words(const caustic_options &o, double trough)
{
    return text_format("--depth %g puts the floor above the deepest wave trough, %.3f m below the mean surface", o.depth, trough);
}

} // namespace shimmerpool
