// The core's process-wide state at its initial values, for fixtures whose
// cases run one after the other in one process.
#pragma once

#include <algorithm>

#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "positioners/positioners.h"

namespace rmx_test {

inline void reset_core_state() {
    // Startup and main loop.
    measurementflag = 0;
    StartApplication = 1;
    PowerFailure = 0;
    PowerFailureCounter = 0;
    DigFlags = 0;
    GPSflag = 0;
    steppos = 0;
    IRRFlag = 0;
    // Timeloop.
    LaufSeconds = oldsec = Actualize = RegenNachlaufZeit = 0;
    Heaterkontrolle = FTD = GPSact = rainflag = 0;
    EnvTemp = 290.0f;
    Airpress = 1000.0f;
    Feuchte = SmoothFeuchte = 80.0f;
    HumidityThresh = 0.7f;
    TS1Lauf = TS2Lauf = 0;
    TS1Fill = TS2Fill = 1;
    TS1Sum1 = TS1Sum2 = TS2Sum1 = TS2Sum2 = 0.0f;
    std::fill(std::begin(ThSt1), std::end(ThSt1), 0.0f);
    std::fill(std::begin(ThSt2), std::end(ThSt2), 0.0f);
    Rec1Stability = Rec2Stability = -1.0f;
    // Option switches.
    InclinationFlag = 1;
    RainFlagMethod = FeuchteSensor = DickeSwitch1 = DickeSwitch2 = EncoderFlag = IRRInterface = 0;
    SecondAmbSensor = VerifyLCA = GPSClock = FullDickeFlag = IRR2Flag = 0;
    SwitchDelay = 40;
    // Clock.
    UTCflag = 1;
    LocalTimeShift = 0;
    // What startup and the state files set in other subsystems.
    PCbaudrate = 115200;
    EstablishedAziBaudrate = 38400;
    QRBCfg = 31;
    MasterSlave = 0;
    SlavePresent = 0;
}

}  // namespace rmx_test
