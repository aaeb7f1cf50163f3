// Hardware access and radiometric acquisition: the acquisition controller
// behind the board's GPIO lines, the channel integrations, the running means
// and reference-load offsets, the frequency lists and filter shifts.
#pragma once

// ============================================================================
// Port access and acquisition controller
// ============================================================================

// Chip set-up of the GPIO lines, GO high, millisecond delay calibration.
void initialize_GPIO();
// 1 when the controller echoes the test word, else 0.
int main_test_command();
// Latches the 4-bit value on the controller's digital outputs (bit 0: heater).
void set_digital_IOs(int value);
// Noise diodes (Dicke switches) 1 and 2: 1 on, 0 off, -1 unchanged.
void set_noise_diodes(int nd1, int nd2);
// The rain flag, 1 = rain.
int shutter_status_command();
// One detector reading (0..65535) of channel `channel` of receiver 1 or 2;
// *ok is 1 on success, 0 on time-out (reading 0).
int chan_fb(int receiver, int channel, int* ok);

// ============================================================================
// Channel integration
// ============================================================================

extern int channelflag[2];  // receiver 1 / receiver 2 answered at start
extern int chanintcount;    // reading sweeps per 100 ms time-base period

// Start-up survey of the receivers and of the sweeps per time-base period.
void determine_channel_integration_count();

// ============================================================================
// Smoothing and reference-load offsets
// ============================================================================

void init_smoothing();
void get_DelT();

// ============================================================================
// Frequency lists and filter shifts
// ============================================================================

extern int Rec1FreqAnz;  // channels of receiver 1 (0..7)
extern int Rec2FreqAnz;  // channels of receiver 2 (0..7)
extern float DelF[7];    // frequency shift of each receiver-2 filter, GHz

void load_frequency_list();
void load_frequency_shifts();
