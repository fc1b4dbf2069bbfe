/*
 * Turns the request's angles into sines and cosines and its sizes into per-metre rates; patch must
 * not be 0, since two values divide by it.
 */
#include "caustics/caustic_options.h"

#include "base/angles.h"

#include <cmath>

namespace shimmerpool {

caustic_values derive_caustic_values(const caustic_options &o)
{
    caustic_values v;
    const double el = radians(o.sun_elevation), az = radians(o.sun_azimuth), wind = radians(o.wind_dir);
    v.cos_elevation = std::cos(el), v.sin_elevation = std::sin(el);
    v.cos_azimuth = std::cos(az), v.sin_azimuth = std::sin(az);
    // A unit vector pointing away from the sun: elevation 30, azimuth 0 gives about (-0.87, 0,
    // -0.5).
    v.sun[0] = -v.cos_elevation * v.cos_azimuth;
    v.sun[1] = -v.cos_elevation * v.sin_azimuth;
    v.sun[2] = -v.sin_elevation;
    v.cos_wind = std::cos(wind), v.sin_wind = std::sin(wind);
    v.texels = o.size / o.patch;
    v.wave_step = 2 * pi / o.patch;
    return v;
}

} // namespace shimmerpool
