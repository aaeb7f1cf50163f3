// Pointing: a requested direction (azimuth and elevation in degrees) turned
// into moves of the elevation stepper (on the three-channel model the second
// stepper, with the calibration mirror at the zenith) and of the azimuth
// positioners: the instrument's own, and the host PC's, which is asked
// through PositionQuery ("GB4") and answers when it is there ("GB5").
//
// A host-driven azimuth move waits for the host's answer while serving the
// host link; stopping the measurement (measurementflag 0) gives it up.
#include <cmath>

#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"

float ActAzimuth = 0.0f;
int PositionQuery = 0;
float GotoAzi = 0.0f, GotoElev = 0.0f;
int AzimuthMotionStatus = 0;

namespace {

constexpr int kMessageRow = 21;
constexpr int kThreeChannelModel = 10;

// Angles closer to the present one than these are not moved. The margin
// above the tolerance keeps a target given in single precision at exactly
// the tolerance from the present angle where it belongs.
constexpr float kMargin = 1e-4f;
constexpr float kAzimuthTolerance = 0.05f + kMargin;
constexpr float kElevationTolerance = 0.1f + kMargin;
// Up to here an elevation is taken on the azimuth-0 side of the zenith.
constexpr float kNearSideTop = 90.1f;

bool g_pointing = false;

// Step position of an elevation, past the zenith on the azimuth-180 side.
int step_position_of(float elevation) {
    int steps = 0;
    if (elevation <= kNearSideTop)
        get_steppos(&steps, elevation, 0.0f);
    else
        get_steppos(&steps, 180.0f - elevation, 180.0f);
    return steps;
}

void update_azimuth() {
    Azimuth = RadiometerAzimuth + PositionerAzimuth;
    if (Azimuth >= 360.0f) Azimuth -= 360.0f;
}

// Until the host has confirmed the azimuth, or the measurement is stopped.
void wait_for_host_azimuth() {
    while (AzimuthMotionStatus != 0 && measurementflag != 0) poll_comm();
}

// One pointing at a time: a host command served inside a wait may ask for
// another; it is refused. So are angles no positioner can take.
bool refused(float azimuth, float elevation) {
    if (g_pointing) {
        platform::console_line(1, kMessageRow, "Pointing busy: move refused");
        return true;
    }
    if (!std::isfinite(azimuth)) {
        platform::console_line(1, kMessageRow, "Azimuth refused");
        return true;
    }
    return refuse_elevation(elevation);
}

class PointingScope {
public:
    PointingScope() { g_pointing = true; }
    ~PointingScope() { g_pointing = false; }
    PointingScope(const PointingScope&) = delete;
    PointingScope& operator=(const PointingScope&) = delete;
};

// The elevation part of both pointing operations.
void move_elevation(float elevation) {
    if (OwnC == kThreeChannelModel) {
        elevation_goto(0);  // the calibration mirror passes the beam to the sky
        Elevation2Soll = elevation;
        elevation2_goto(elevation);
    } else {
        elevation_goto(step_position_of(elevation));
    }
}

}  // namespace

void goto_position(float azimuth, float elevation) {
    if (OwnC == 11 || OwnC == 12) return;
    if (refused(azimuth, elevation)) return;
    PointingScope scope;
    bool moved = false;
    PositionQuery = 0;
    if (std::fabs(azimuth - PositionerAzimuth) > kAzimuthTolerance) {
        if (ActAzimuth != 0.0f) {
            PositionerAzimuth = azimuth;
            PositionQuery = 1;
            AzimuthMotionStatus = 1;
            GotoAzi = azimuth;
            update_azimuth();
            moved = true;
        }
        if (OwnAzimuthPos) {
            AzimuthMotionStatus = 1;
            start_azimuth_movement(azimuth);
            moved = true;
        }
    }
    // The elevation moves while the azimuth positioner turns.
    if (OwnC != kThreeChannelModel) {
        if (std::fabs(elevation - Elevation) > kElevationTolerance) {
            if (SlavePresent) PositionQuery += 2;
            GotoElev = elevation;
            move_elevation(elevation);
        }
    } else if (std::fabs(elevation - Elevation2) > kElevationTolerance || steppos != 0) {
        move_elevation(elevation);  // also to get the calibration mirror out of the way; no request to the host
    }
    if (moved) {
        if (ActAzimuth != 0.0f) wait_for_host_azimuth();
        if (OwnAzimuthPos) {
            wait_for_azimuth(azimuth);
            AzimuthMotionStatus = 0;
        }
    }
}

void goto_elevation(float elevation) {
    if (refused(0.0f, elevation)) return;
    PointingScope scope;
    PositionQuery = 0;
    // The three-channel model points with its second stepper: that is the
    // angle to compare with, and its calibration mirror must pass the beam.
    const float present = OwnC == kThreeChannelModel ? Elevation2 : Elevation;
    if (std::fabs(elevation - present) > kElevationTolerance || (OwnC == kThreeChannelModel && steppos != 0)) {
        if (SlavePresent) PositionQuery += 2;
        GotoElev = elevation;
        move_elevation(elevation);
    }
}

void goto_azimuth(float azimuth) {
    if (ActAzimuth == 0.0f) return;
    if (refused(azimuth, 90.0f)) return;
    PointingScope scope;
    PositionQuery = 1;
    GotoAzi = azimuth;
    AzimuthMotionStatus = 1;
    wait_for_host_azimuth();
    PositionerAzimuth = azimuth;
    update_azimuth();
}
