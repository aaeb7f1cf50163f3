// The pointing of a sample as the one float of the product records.
#include "engine/engine.h"

// Elevation and azimuth to 0.1 degree, the azimuth in the thousands:
// elevation 30.0 at azimuth 180.0 gives 180030.0; a negative elevation makes
// the whole value negative.
float combine_ElevAzi(float elevation, float azimuth) {
    int e10 = elevation >= 0.0f ? static_cast<int>(10.0f * elevation + 0.01f)
                                : static_cast<int>(10.0f * elevation - 0.01f);
    int a10 = static_cast<int>(10.0f * azimuth + 0.01f);
    float s = e10 >= 0 ? 1.0f : -1.0f;
    int magnitude = e10 >= 0 ? e10 : -e10;
    return s * static_cast<float>(magnitude + 1000 * a10) / 10.0f;
}
