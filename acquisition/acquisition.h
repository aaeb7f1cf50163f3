// Hardware access and radiometric acquisition: the acquisition controller
// behind the board's GPIO lines, the channel integrations, the running means
// and reference-load offsets, the frequency lists and filter shifts.
#pragma once

// ============================================================================
// Port access and acquisition controller
// ============================================================================

// The board processor's chip-setup registers: index port 0x22, data port
// 0x23. After set-up the index stays on CSC_RW, so every access to 0x23 is
// the GPIO read/write register.
constexpr unsigned char CSC_MUX = 0x39;      // pin multiplexer
constexpr unsigned char MUX_MSK = 0xFC;      // clears bits 0 and 1: the GPIO pins
constexpr unsigned char CSC_FNC = 0xA5;      // pin function
constexpr unsigned char GPIO_IO_MSK = 0x1F;  // the five output lines
constexpr unsigned char CSC_TERM = 0x3E;     // pin termination
constexpr unsigned char GPIO_PU_MSK = 0xE0;  // pull-ups of the three input lines
constexpr unsigned char CSC_RW = 0xA9;       // GPIO read/write

// Shadow of the output lines (clock bit 0, valid 1, data out 2, GO 3, main
// controller line 4); every change is made here and the whole byte written.
extern unsigned char gpio;
// Noise-diode latch: bit 0 diode 1 (receiver 1), bit 1 diode 2 (receiver 2).
extern int _nd;

// Line primitives.
void one_clock_pulse();
void clocks_10();  // on a copy of gpio: the shadow stays as it is
void clocks_12();
void set_valid(int on);
void valid_pulse();
void wait_for_copy();
void go_command(int level);
void set_synthesizer_com(int level);  // the GO line, without masking
int check_done_signal();              // 1 while the controller has an answer ready
int get_gpio_data();                  // the data-in line
int get_toggle_state();               // the 100 ms toggle line

// Chip set-up of the GPIO lines, GO high, millisecond delay calibration.
void initialize_GPIO();

// Word transfers, most significant of the low nbits bits first.
void send_to_controller(int word, int nbits);
void send_to_controller_no_valid(int word, int nbits);
// Shifts the word, has the controller echo it and repeats until the echo
// matches, then commits it: 1. After kVerifyMismatchLimit wrong echoes the
// word is not committed, the console says so on row kControllerMessageRow,
// and the result is 0.
int send_to_controller_with_verify(int word, int nbits);
constexpr int kVerifyMismatchLimit = 5;
constexpr int kControllerMessageRow = 23;

// One housekeeping reading (channel 1..8, 1..16 in verified mode), 0..65535;
// *ok is 1 on success, 0 on failure (reading 0).
int housek(int channel, int* ok);
// Mean of n successful housekeeping readings in volts; 0.0 after five
// failed readings.
float housekeeping(int channel, int n);
// 1 when the last housekeeping() mean was given up (five failed readings, or
// no reading asked for): its 0.0 V is no measurement. 0 after a good mean.
extern int HousekeepingFailed;
// One detector reading (0..65535) of channel `channel` of receiver 1 or 2;
// *ok is 1 on success, 0 on time-out (reading 0).
int chan_fb(int receiver, int channel, int* ok);
// Controller address of a receiver channel on this model (OwnC).
int detector_address(int receiver, int channel);

// Noise diodes (Dicke switches) 1 and 2: 1 on, 0 off, other values (-1)
// unchanged; the state is sent every time.
void set_noise_diodes(int nd1, int nd2);
// Latches the 4-bit value on the controller's digital outputs (bit 0: heater).
void set_digital_IOs(int value);

// Bits of the controller's status nibble, 0 or 1.
int ask_stepper_status();    // elevation stepper moving
int ask_shutter_status();    // shutter
int ask_rainsensor_status(); // rain sensor wet
int ask_stepper2_status();   // second stepper moving
// The rain flag, 1 = rain, by RainFlagMethod. A status bit that says rain
// counts only when the controller answers a housekeeping request: one that
// does not answer never raises the flag.
int shutter_status_command();

// 1 when the controller echoes the test word, else 0.
int main_test_command();
// Resets the processor through the keyboard controller. On the instrument it
// does not return.
void reset_ELAN();

// ============================================================================
// Channel integration
// ============================================================================

// Receiver-1 channel c is read with chan_fb(1, c, ...), receiver-2 channel c
// with chan_fb(2, c, ...); their calibration parameters sit at index c and
// 7 + c of the calibration arrays.
extern int channelflag[2];  // receiver 1 / receiver 2 answered at start (never read otherwise)
extern int chanintcount;    // reading sweeps per 100 ms time-base period; 1 when no receiver answers
// The last mean detector voltages of receivers 1 and 2 (the "off" voltage in
// Dicke operation), kept only while detector voltages are recorded.
extern float HPVolts[10];
extern float TPVolts[10];
// Full Dicke operation: every CalibrationPeriod-th integration (counter 0,
// 5, 10 ...) views the reference loads to recalibrate the system noise.
extern int CalibrationPeriod;
extern int SystemNoiseCalCounter;
// Handshake with the slave radiometer: set by an integration of the engine
// (1 plain, 2 short, plus 4 with noise), cleared when the host delivers the
// slave's temperatures.
extern char TBSync;

// Start-up survey: which receivers answer (C:\RMX\RMXDATA\CHAN.FLG, row 6)
// and how many reading sweeps one toggle period holds (row 7). A toggle line
// that does not change for kToggleWaitLimit looks, or a half period longer
// than kSurveySweepLimit sweeps, leaves chanintcount at 1 and row 7 says
// "Toggle Line: NO SIGNAL".
void determine_channel_integration_count();
constexpr long kToggleWaitLimit = 1000000;  // looks at the line, at least 1 s
constexpr int kSurveySweepLimit = 100000;

// One integration of about a second: brightness temperatures of receiver 1
// into TB1[0..6] and of receiver 2 into TB2[0..6], each only for a channel
// that produced one (the others keep what the caller put there); DigFlags
// bits 0-6 and 8-14 tell which channels have a usable signal, bits 22 and
// 23 what the noise-diode check found, bit 31 is cleared. short_integration
// nonzero: 6 segments instead of 10 and no noise-diode check. sync nonzero
// (with a slave present): waits for the slave's temperatures at the end.
void get_1000ms_channel_integration_BTs(float* TB1, float* TB2, int short_integration, int sync);
// The same with the noise diodes on throughout: the temperatures plus the
// injected noise; no gain estimates; DigFlags bit 31 set.
void get_1000ms_channel_integration_BTs_plusN(float* TB1, float* TB2, int short_integration, int sync);
// The noise-diode check reads every channel once with the diodes on and once
// off, repeating a failed reading up to kNoiseCheckAttempts times; a channel
// that still gives none is left out of the check and row
// kNoiseCheckMessageRow says "Noise Diode Check: receiver R channel C not
// answering (N channels untested)".
constexpr int kNoiseCheckAttempts = 10;
constexpr int kNoiseCheckMessageRow = 23;

// ============================================================================
// Smoothing and reference-load offsets
// ============================================================================

// Running means over the last estimates of each channel's gain and system
// noise temperature (channel index as in the calibration arrays: receiver 1
// at 0..6, receiver 2 at 7..13), and of the temperature profile behind the
// cloud base. The window lengths are GSmoothFactor and SNSmoothFactor
// (core/core.h; 0 = not smoothed) and TPSmoothFactor. Each step adds the new
// value to the carried sum and takes out the one that leaves the window.
constexpr int kSmoothChannels = 14;
constexpr int kMaxSmoothWindow = 50;    // estimates per channel
constexpr int kMaxProfileValues = 50;   // values of one profile
constexpr int kMaxProfileWindow = 120;  // profiles

extern int GSmoothLauf[kSmoothChannels];  // next slot of the channel's gain window
extern int GFirstLoop[kSmoothChannels];   // 1 until the window has been filled once
extern float GSmoothSum[kSmoothChannels];
extern float GSmoothing[kSmoothChannels][kMaxSmoothWindow];
extern int SNSmoothLauf[kSmoothChannels];
extern int SNFirstLoop[kSmoothChannels];
extern float SNSmoothSum[kSmoothChannels];
extern float SNSmoothing[kSmoothChannels][kMaxSmoothWindow];
extern int TPSmoothFactor;  // profiles in the window, 1..120
extern int TPSmoothLauf;    // next slot, one for all values of a profile
extern int TPFirstLoop;
extern float TPSmoothSum[kMaxProfileValues];
extern float TPSmoothing[kMaxProfileValues][kMaxProfileWindow];  // value k, slot s at [k][s]

// Reference-load offset per channel, K: the internal reference load radiates
// at the receiver's physical temperature plus DelT. Compact index: receiver-1
// channel c at c, receiver-2 channel c at Rec1FreqAnz + c.
extern float DelT[kSmoothChannels];

// Empties the gain, system-noise and profile windows: the next estimate of a
// channel becomes its parameter unchanged.
void init_smoothing();
// values: 14 new gain estimates. Every channel with a nonzero GSmoothFactor
// takes its estimate into its window and Gain[i] becomes the window's mean;
// the other channels keep their Gain.
void Smooth_Gain(float* values);
// The same with SNSmoothFactor and SystemNoise.
void Smooth_SystemNoise(float* values);
// n (at most 50) new profile values, each replaced in place by its mean over
// the last TPSmoothFactor profiles.
void Smooth_TP(float* values, int n);

// One channel's accepted detector readings. A reading more than 500 counts
// away from the previous accepted one takes that previous reading back out,
// so a lone spike removes itself with the next reading.
struct SpikeRejectingSum {
    static constexpr int kSpikeCounts = 500;
    int sum = 0;
    int count = 0;
    int previous = 0;

    void add(int reading) {
        sum += reading;
        ++count;
        if (count > 1 && (previous - reading > kSpikeCounts || reading - previous > kSpikeCounts)) {
            sum -= previous;
            --count;
        }
        previous = reading;
    }
};
// Mean voltage of the accepted readings (13107.2 counts per volt); 0.0 when
// none was accepted.
float mean_volts(const SpikeRejectingSum& s);

// The full-Dicke system-noise calibration: about 200 ms of readings of every
// answering receiver's channels while they view their internal reference
// load, then new system noise temperatures from TB1/TB2, the brightness
// temperatures of the integration that calls it, smoothed into SystemNoise.
// measured (index as in the calibration arrays), when given, tells which
// channels that integration gave a temperature: the others hold the
// caller's placeholder, which is no scene, and keep their SystemNoise.
void calibrate_SNT(float* TB1, float* TB2, const bool* measured = nullptr);
// Its evaluation, given the mean reference-load voltages U and the numbers
// of accepted readings per channel (index as in the calibration arrays) and
// the receivers' temperatures (K): a channel with readings, a positive gain
// and (when measured is given) a measured temperature gets
//   U / Gain - Tref + Alpha * (Tref - TB),  Tref = its receiver's temperature + DelT
// (the second channel of models 4, 6 and 7 sits on receiver 2); every other
// channel hands in its present SystemNoise.
void reference_load_system_noise(const float* U, const int* counts, float Trec1, float Trec2,
                                 const float* TB1, const float* TB2, const bool* measured = nullptr);

// C:\RMX\DELT.DAT, one offset per line ("%5.1f\r\n") for the MyFreqAnz
// channels in the compact order. get_DelT: a missing file gives 0.0 to every
// channel; otherwise each line that holds a number sets its channel, and a
// line that does not, or a file that ends early, leaves the channels
// concerned as they are. store_DelT writes nothing while DelT.BLK blocks the
// offsets.
void get_DelT();
void store_DelT();

// ============================================================================
// Frequency lists and filter shifts
// ============================================================================

extern int Rec1FreqAnz;  // channels of receiver 1 (0..7)
extern int Rec2FreqAnz;  // channels of receiver 2 (0..7)
// Centre frequency of each channel, GHz, in channel order.
extern float CalFrqRec1[10];
extern float CalFrqRec2[10];
// Per channel 0.024 K/GHz times its frequency: the h f / 2k term of the
// Planck correction used by the sky tipping.
extern float Ffactors1[20];
extern float Ffactors2[20];
extern float DelF[7];    // frequency shift of each receiver-2 filter, GHz

// The channel lists from C:\RMX\FREQU.DAT, or the model's built-in lists
// (written to a new FREQU.DAT) when there is none; then the Planck terms.
void load_frequency_list();
// Re-reads FREQU.DAT and the Planck terms, without defaults and without
// writing; the lists in memory stay when the file is missing or unreadable.
void get_calibration_frequencies();
// The receiver-2 filter shifts from DELTA_F.ADJ, all 0.0 without a valid file.
void load_frequency_shifts();
// Corrects receiver 2's brightness temperature of channel c (0..6) in place
// for its filter's shift, from the slopes of the spectrum on either side.
void frequency_shift(int c, float* TB2);

// ============================================================================
// Channel monitor: the host's Dicke switch choice
// ============================================================================

// The Dicke switches the host chose for the channel monitor ("C7", "C8"),
// and its requests for new reference steps, cleared by the monitor once
// each receiver's last step was taken.
extern int DickeU1, DickeU2;
extern int StartDickeU1, StartDickeU2;
