// Fixture of the definition loader's tests: the simulated instrument's
// drive, definition files put on it, and the settings a definition fills
// captured whole so that "nothing changed" can be checked.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "hostpc/measurement_definition.h"
#include "platform/platform.h"
#include "tests/support/simulated_instrument.h"

namespace rmx_test {

// Gives definition tests a known starting state and a way to put definition files on the simulated
// drive. The settings are globals shared by the whole process, so SetUp prepares the instrument
// and then writes the startup copy of them back. A test next stores raw bytes or an encoded host
// definition as a numbered file, runs the loader, and may compare one SettingsImage taken before
// with one taken after. The reset is declared here ahead of its body because the fixture class
// calls it, while the body needs the image type defined further down.
void reset_definition_state();

class DefinitionTest : public SimulatedInstrument {
protected:
    void SetUp() override {
        // The reset comes second, so that whatever the base's setup leaves in the listed settings
        // is overwritten before the test body runs.
        SimulatedInstrument::SetUp();
        reset_definition_state();
    }

    // Raw bytes let a test store a cut or altered file that the encoder would not produce. With n
    // = 3 the file is C:\RMX\M3, which path() maps to the real file behind the simulated drive.
    void put_definition(int n, const std::string& bytes) {
        const std::string dos = "C:\\RMX\\M" + std::to_string(n);
        // Binary mode keeps a byte of value 10 from being expanded on Windows, and trunc drops the
        // tail of a longer older file. The stream closes at the end of the method, so the loader
        // can read the file at once.
        std::ofstream out(path(dos.c_str()), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Building the string from iterators keeps the zero bytes of the encoding; a conversion from a
    // C string would stop at the first.
    void put_definition(int n, const hostpc::MeasurementDefinition& d) {
        const hostpc::Bytes b = hostpc::encode_definition(d);
        put_definition(n, std::string(b.begin(), b.end()));
    }

    // A file that cannot be opened gives an empty string, the same result as an empty file.
    std::string read_file(const char* dos) {
        std::ifstream in(path(dos), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// A copy of every setting a definition can change.
class SettingsImage {
public:
    // The bytes are appended without sizes or separators, so a setting's position follows from the
    // sizes before it: one of 8 bytes after one of 4 takes bytes 4 to 11.
    SettingsImage() {
        for (const auto& [p, n] : settings()) {
            const auto* b = static_cast<const unsigned char*>(p);
            bytes_.insert(bytes_.end(), b, b + n);
        }
    }
    // Compares bytes, not numbers: 0.0f and -0.0f count as different, and a NaN with unchanged
    // bits as equal.
    bool operator==(const SettingsImage&) const = default;

    // Puts every setting back as it was when the image was taken.
    void restore() const {
        // The walk works because settings() gives the same order and sizes as it did in the
        // constructor; each step of n leads to the next setting's bytes.
        const unsigned char* b = bytes_.data();
        for (const auto& [p, n] : settings()) {
            std::memcpy(p, b, n);
            b += n;
        }
    }

private:
    struct Ref {
        void* p;
        std::size_t n;
    };
// A macro sees the variable itself, so sizeof covers a whole array; an array passed by value to a
// function would count as a pointer.
#define RMX_REF(x) Ref{static_cast<void*>(&(x)), sizeof(x)}
    // A setting missing here is neither compared nor restored, so one newly filled by the loader
    // has to be added.
    static std::vector<Ref> settings() {
        return {RMX_REF(Products), RMX_REF(ViaTmr), RMX_REF(IntTimeLWP), RMX_REF(IntTimeIWV), RMX_REF(IntTimeATN),
                RMX_REF(IntTimeHKD), RMX_REF(IntTimeO2), RMX_REF(IntTimeWVL), RMX_REF(IntTimeHP),
                RMX_REF(IntTimeTPT), RMX_REF(IntTimeTPB), RMX_REF(IntTimeSENS), RMX_REF(IntTimeIRR),
                RMX_REF(IntTimeBLB), RMX_REF(IntTimeBRT), RMX_REF(DetVoltRec), RMX_REF(IgnoreDate),
                RMX_REF(RepTrig), RMX_REF(RepTrigPeriod), RMX_REF(MeasurementFN), RMX_REF(UTCflag),
                RMX_REF(LocalTimeShift), RMX_REF(MeasStartFlag), RMX_REF(StartTime), RMX_REF(SmoothTS),
                RMX_REF(HumidityThresh), RMX_REF(TerminationFlag), RMX_REF(FileInterval), RMX_REF(FileNameMode),
                RMX_REF(StopMode), RMX_REF(MeasDuration), RMX_REF(MeasStopTime), RMX_REF(FileBackup),
                RMX_REF(SmoothHS), RMX_REF(TPBLPeriode), RMX_REF(ScanEnable), RMX_REF(ScanAnz),
                RMX_REF(ScanStartAngles), RMX_REF(ScanStopAngles), RMX_REF(ScanIncAngles),
                RMX_REF(ScanStartAngles2), RMX_REF(ScanStopAngles2), RMX_REF(ScanIncAngles2),
                RMX_REF(ScanSamples), RMX_REF(FrameAnz), RMX_REF(FrameStartScans), RMX_REF(FrameStopScans),
                RMX_REF(FrameReps), RMX_REF(ConstAngle), RMX_REF(ConstAziAngle), RMX_REF(ConstElevAngle),
                RMX_REF(EnableRelCal), RMX_REF(RelCalPeriod), RMX_REF(RelCalTrigger), RMX_REF(RelCalIntTime),
                RMX_REF(EnableNoiseCal), RMX_REF(NoiseCalPeriod), RMX_REF(NoiseCalTrigger), RMX_REF(NoiseCalLog),
                RMX_REF(NoiseCalHumProf), RMX_REF(NoiseCalTempProf), RMX_REF(EnableSkyTipMaster),
                RMX_REF(MAF1Enable), RMX_REF(MAF2Enable), RMX_REF(SkyTipAngAnz), RMX_REF(SkyTipAngles),
                RMX_REF(SKDAzi), RMX_REF(SkyTipPeriode), RMX_REF(SkyTipReference), RMX_REF(SkyTipStartMode),
                RMX_REF(SkyTipBilateral), RMX_REF(SkyTipStoreChi), RMX_REF(SkyTipStoreZenit),
                RMX_REF(SkyTipStoreCorr), RMX_REF(SkyTipStoreVaria), RMX_REF(SkyTipStoreBadCal),
                RMX_REF(SkyTipAppend), RMX_REF(MASkyTipZenitThresh), RMX_REF(MASkyTipVariaThresh),
                RMX_REF(MASkyTipChiThresh), RMX_REF(MASkyTipCorrThresh), RMX_REF(MAZenitThresh),
                RMX_REF(MAVariaThresh), RMX_REF(MAChiThresh), RMX_REF(MACorrThresh), RMX_REF(SLZenitThresh),
                RMX_REF(SLVariaThresh), RMX_REF(SLChiThresh), RMX_REF(SLCorrThresh), RMX_REF(FAnzTmr),
                RMX_REF(AngAnzTmr), RMX_REF(RetTypeTmr), RMX_REF(FTmr), RMX_REF(AngsTmr), RMX_REF(OffsetTmr),
                RMX_REF(SensorLTmr), RMX_REF(SensorQTmr), RMX_REF(SatTrackEnable), RMX_REF(TrackPeriod),
                RMX_REF(Track1st), RMX_REF(TrackSatNo), RMX_REF(TrackAll), RMX_REF(TrackElevMin),
                RMX_REF(TrackAziMin), RMX_REF(TrackAziMax), RMX_REF(TrackRadAlt), RMX_REF(RT), RMX_REF(RB),
                RMX_REF(TS), RMX_REF(HS), RMX_REF(PS), RMX_REF(IS), RMX_REF(NK), RMX_REF(RetFreqAnz),
                RMX_REF(RetFreqs), RMX_REF(RetAngAnz), RMX_REF(RetAngs), RMX_REF(RetAltAnz), RMX_REF(RetAlts),
                RMX_REF(OS), RMX_REF(SL), RMX_REF(SQ), RMX_REF(TL), RMX_REF(TQ), RMX_REF(TL_BL), RMX_REF(TQ_BL),
                RMX_REF(TL_BLH), RMX_REF(TQ_BLH), RMX_REF(IM), RMX_REF(OM), RMX_REF(RHPFlag), RMX_REF(LWMFlag),
                RMX_REF(TemProfBL), RMX_REF(HumProfBL), RMX_REF(AddIWV), RMX_REF(BLBAngAnz), RMX_REF(BLAngles),
                RMX_REF(HBLBAngAnz), RMX_REF(HBLAngles)};
    }
#undef RMX_REF
    std::vector<unsigned char> bytes_;
};

// The settings as the program starts, taken before any test runs.
inline const SettingsImage kStartupSettings;

// Every setting a definition fills back at its start value, the name list
// empty, file dumping off: what a test of its own process would find.
inline void reset_definition_state() {
    kStartupSettings.restore();
    // The image does not cover this variable or the four below, so they are reset by hand.
    FileDump = 0;
    MDFAnz = 0;
    std::memset(MDFs, 0, sizeof MDFs);
    UploadKeptMDFs = -1;
    CurMDF = -1;
}

// The smallest complete definition: every product and calibration off, the
// zenith, one hour, no sets.
inline hostpc::MeasurementDefinition plain_definition() {
    hostpc::MeasurementDefinition d;
    d.name = "PLAIN";
    d.utc = 1;
    // Termination 0 brings the stop fields into use, and stop mode 0 makes the next value a
    // duration in seconds.
    d.termination = 0;
    d.stop_mode = 0;
    d.duration_or_stop = 3600;
    d.file_backup = 1;
    d.scan_enable = 0;
    d.constant_direction = 90.0f;
    return d;
}

// A linear path set of one frequency and one angle.
inline hostpc::RetrievalSet path_set(float frequency, float offset) {
    // Fields not named here keep the defaults of RetrievalSet, so the set has no quadratic terms
    // from this function.
    hostpc::RetrievalSet s;
    s.frequencies = {frequency};
    s.elevations = {90.0f};
    s.offset = {offset};
    s.linear = {{0.5f}};
    return s;
}

}  // namespace rmx_test
