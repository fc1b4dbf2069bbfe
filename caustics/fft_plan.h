#pragma once
#include <fftw3.h>

namespace shimmerpool {

// How every transform of the caustic maker is planned. FFTW picks its SIMD codelets by the processor it
// runs on, and they round differently, so a sample could move by a level from one machine to another;
// without SIMD the same options give the same bytes on every x86-64 (and the default set, built anywhere,
// is the same package). Estimated, not measured: a measured plan depends on timings.
constexpr unsigned fft_plan_flags = FFTW_ESTIMATE | FFTW_NO_SIMD;

} // namespace shimmerpool
