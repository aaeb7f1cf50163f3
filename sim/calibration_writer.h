// Calibration files for a simulated instrument, from its receivers' true
// parameters.
//
// A real instrument learns its calibration from an absolute calibration
// against liquid nitrogen. The simulated one can be handed the answer: the
// files written here hold exactly the gains, system noise temperatures,
// noise-diode temperatures and exponents of the simulated receivers (in full
// Dicke operation the exponent's place holds the Dicke switch's leakage and
// DELT.DAT the reference loads' offsets), so that the program measures
// correct brightness temperatures from its first start.
//
// Files, in the directory RMX below the drive root (matched in any letter
// case, created when missing):
//   ABSCAL.CLB  the absolute calibration, both receivers calibrated
//   GAIN.DAT    the gains, TSYS.DAT the system noise temperatures (the
//               program prefers them to the calibration file's values)
//   DELT.DAT    the reference-load offsets, in full Dicke operation and on
//               model code 12 (whose internal target is the ambient target
//               itself: offsets 0.0)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/receivers.h"

namespace sim {

// What the program will find on a drive about the instrument: its model
// code (RAD.ID, 3 without one) and what its configuration (RMX.CFG) says is
// fitted (full Dicke operation, the sensors), read as the program reads them.
struct DriveConfiguration {
    int model_code = 3;
    bool full_dicke = false;
    // The fitted sensors the options describe.
    int rain_flag_method = 0;
    int humidity_sensor = 0;
    int irr_interface = 0;
    int second_ambient_sensor = 0;
};
DriveConfiguration read_drive_configuration(const std::string& drive_root);

// The conditions the calibration file records for the calibration.
struct CalibrationConditions {
    std::int64_t time_unix = 0;        // 0: now
    double air_temperature_k = 288.15;
    double pressure_mbar = 1013.25;
    double hot_target_k = 293.15;
    double cold_target_k = 77.36;
};

// Writes the files for these receivers. False with a message when one cannot
// be written. When `written` is given, it receives the path of each file
// written, in order.
bool write_calibration_files(const std::string& drive_root, const Receivers& receivers, std::string& error,
                             const CalibrationConditions& conditions = {},
                             std::vector<std::string>* written = nullptr);
// The same for the receivers of the instrument configured on the drive.
bool write_calibration_files(const std::string& drive_root, std::string& error,
                             std::vector<std::string>* written = nullptr);

}  // namespace sim
