// Scanning mode's walk over the positions of one scan. A stepping scan
// (positive samples per position) moves both axes by their increments from
// the start towards the stop; a sweeping scan (negative) goes back and forth
// between its start and stop elevations and advances the azimuth at each
// end, taking the zenith only the first time it passes unless the scan is
// marked no-zenith-skipping. An axis is done when its increment is 0 or
// when it passes its stop by more than 0.1 degree; a done axis stands at its
// stop angle.
#pragma once

struct ScanWalk {
    int scan = -1;
    float elevation = 0.0f, azimuth = 0.0f;  // the position, degrees
    float start_elevation = 0.0f, stop_elevation = 0.0f, elevation_step = 0.0f;
    float stop_azimuth = 0.0f, azimuth_step = 0.0f;
    int samples = 0;                 // position samples at every position
    bool sweeping = false;           // short integrations, back and forth
    bool noise_diodes = false;       // the integrations inject noise
    bool no_zenith_skipping = false; // a sweep takes the zenith at every pass
    int direction = 1;               // of the sweep: +1 towards the stop
    bool elevation_done = false, azimuth_done = false, done = false;
    bool zenith_visited = false, at_zenith = false;
};

// Why scan s cannot run (it does not exist, takes no samples, or has an
// angle that is not a number); nullptr when it can.
const char* scan_fault(int s);

// The walk of scan s at its first position. An elevation start above 1000
// is the elevation + 2000 measured with the noise diodes on; samples below
// -1000000 mark the sweep no-zenith-skipping, and the mark is taken from
// the definition (1000000 added to its ScanSamples) so that it holds for
// the scan's first run only.
ScanWalk begin_scan(int s);

// The next position of the walk; done when there is none.
void next_position(ScanWalk& w);
