// Host link and command protocol: the serial ports and the busy-wait time
// bases, the framed exchange with the host PC, the dispatcher and the
// command families.
#pragma once

#include <cstdint>
#include <cstring>

// ============================================================================
// Serial ports and time bases
// ============================================================================

// I/O bases of the four UARTs.
extern std::uint16_t COM1_, COM2_, COM3_, COM4_;
extern int PCbaudrate;     // host-link rate in baud
extern int delaycounter;   // reads of CMOS status A per millisecond
extern int SerialTimeout;  // modem-status polls in about five seconds

// UART register offsets and bits used by every serial driver of the system.
namespace uart {
constexpr int kData = 0;           // receive buffer / transmit holding / divisor low
constexpr int kInterruptEnable = 1;  // divisor high while DLAB is set
constexpr int kLineControl = 3;
constexpr int kModemControl = 4;
constexpr int kLineStatus = 5;
constexpr int kModemStatus = 6;
constexpr std::uint8_t kLine8N1 = 0x03;
constexpr std::uint8_t kDlab = 0x80;
constexpr std::uint8_t kDtr = 0x01;
constexpr std::uint8_t kRts = 0x02;
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kFramingError = 0x08;
constexpr std::uint8_t kHoldingEmpty = 0x20;
constexpr std::uint8_t kTransmitterEmpty = 0x40;
constexpr std::uint8_t kCts = 0x10;
constexpr std::uint8_t kRi = 0x40;
}  // namespace uart

// Divisor of a rate, 0 for a rate the UART does not accept.
int baud_divisor(int rate);
void init_com(int port, int rate);
void adjust_delay();
void ndelay(int milliseconds);
int determine_timeout_count();
int get_CTS_external_PC();
int get_RI_external_PC();
void set_RTS_external_PC(int raise);
void set_DTR_external_PC(int raise);
void set_RTS_COM3(int raise);
void clear_TXRX_external_PC();
void send_char_to_external_PC(std::uint8_t byte);
int read_char_from_external_PC(std::uint8_t* byte);
void handle_baudrate_transmission();

// ============================================================================
// Command dispatcher and master/slave state
// ============================================================================

// Scratch buffer of every command handler: replies of several values are
// assembled in it, parameter frames of several values received into it.
constexpr int kArraySize = 1000;
extern std::uint8_t Array[kArraySize];

// The slave's per-channel arrays: at most 10 channels per receiver, 20 in all.
constexpr int kMaxSlaveReceiverChannels = 10;
constexpr int kMaxSlaveChannels = 20;

extern int MasterSlave;    // 0 this radiometer is a master, nonzero a slave ("T5")
extern int SlavePresent;   // nonzero when a slave radiometer works with this master ("T4")
extern int SLOwnC;         // model code of the slave ("T4")
extern int SLRec1FreqAnz;  // channels of the slave's receivers ("T4")
extern int SLRec2FreqAnz;
extern float SLCalFrqRec1[kMaxSlaveReceiverChannels];  // their frequencies, GHz ("T4")
extern float SLCalFrqRec2[kMaxSlaveReceiverChannels];
extern int SlaveFreqAnz;   // SLRec1FreqAnz + SLRec2FreqAnz ("T4", "V5")
extern float SlaveFreqs[kMaxSlaveChannels];  // slave channel frequencies, GHz ("V5")
extern float SL_Alpha[kMaxSlaveChannels];    // slave channel alpha values ("T4", "V5")
extern float SL_DelT[kMaxSlaveChannels];     // slave channel delta-T values ("T4", "V5")
// The slave's part of the current level-0 sample, delivered by the host.
extern float SL_Volts[kMaxSlaveChannels], SL_Gain[kMaxSlaveChannels], SL_SystemNoise[kMaxSlaveChannels],
    SL_NoiseTemp[kMaxSlaveChannels];
extern float SL_TAmbient1;
extern int SL_DigFlags;
extern int CalibrationFlag;  // nonzero while a noise, relative or sky-tipping calibration runs ("T7", "T8")
extern int CalSync;          // a finished calibration waits while nonzero ("T9")
// On a slave: 1 once an integration the host ordered ("X3", "X4", "X8",
// "X9") has finished, 0 again once its temperatures were fetched ("X6").
extern std::uint8_t SlaveIntReady;

// Serves the host link: returns at once when the host is not requesting.
// 1 when a command frame was received, else 0 (callers ignore it).
int poll_comm();

// The command families, each given the received code (NUL-terminated, at
// most 12 characters). Each ignores the codes it does not know.
void XTree(const char* code);
void MTree(const char* code);
void GTree(const char* code);
// The file transfer and file management codes ("C1", "C2", "G1", "VB7",
// "MD1" .. "MDB"): true when the code is one of them, which has then been
// served. The families that hold them ask here first.
bool file_command(const char* code);
// The absolute calibration's codes ("VX6" start, "VY1"/"VY3" spooler,
// "VY5" Continue, "VZ1" Cancel): true when the code is one of them, which
// has then been served. The control family asks here first.
bool calibration_dialogue_command(const char* code);
// The calibration schedule's codes ("MS1" .. "MS3" times, "MS4" .. "MS6"
// requests): true when the code is one of them, which has then been served.
// The "MS" family asks here first.
bool schedule_command(const char* code);
void QTree(const char* code);
void CTree(const char* code);
void VTree(const char* code);
void ATree(const char* code);

// "T1": one chunk of a file upload; "T2": a file download.
void upload_chunk();
void download_files();

// ============================================================================
// File transfers and file management
// ============================================================================
//
// An upload is "C2" (directory selector and name), any number of "T1"
// chunks collected in FileBuffer, and "C1" (finish or cancel). It is written
// to a temporary file in the target's directory and takes the target's name
// only when it is whole. A download ("T2") sends the listed files in blocks
// of 200 bytes, each answered by the host with "OK".

constexpr int kFileBufferSize = 2000000;   // upload buffer
constexpr int kWriteOutPiece = 10000;      // bytes written between two host polls
constexpr int kDownloadBlock = 200;        // data bytes of a download block
constexpr int kMaxDownloadIndexes = 100000;
constexpr int kTransferPathSize = 260;

extern std::uint8_t FileBuffer[kFileBufferSize];
extern int BufferCounter;     // bytes held in FileBuffer
extern int BufferOpenFlag;    // 1 while the upload's file is open for writing
extern char TransferFn[kTransferPathSize];  // full path of the upload target, empty when none is named
extern int TransferBroken;    // 1 once a chunk was refused or a write failed: the upload cannot finish
extern int WaitState;         // 1 while the buffer is written out ("VB7"); the host sends no chunk then
extern int indlist[kMaxDownloadIndexes];    // list indexes of a download

// Copies C:\RMX\RMX.EXE to C:\RMX\RMX.OLD, replacing the old backup only
// once the copy is whole; no backup when the program file cannot be read.
void copy_RMX();
// True for a name the host may give a file: a plain 8.3 name (1 to 8
// characters, optionally a dot and 1 to 3 more, DOS name characters only),
// no DOS device name, not the instrument's temporary extension "$$$".
bool is_host_file_name(const char* name);

// Little-endian ints and IEEE single floats in a frame buffer.
inline std::int32_t array_int(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                     std::uint32_t{p[3]} << 24);
}
inline float array_float(const std::uint8_t* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(array_int(p));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline void put_int(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}
inline void put_float(std::uint8_t* p, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put_int(p, static_cast<std::int32_t>(u));
}

// ============================================================================
// Host frames
// ============================================================================
//
// A frame: length byte (the number of bytes after it), type byte (1 text,
// 0 binary), payload, and the 8-bit sum of length, type and payload. Frames
// are started and acknowledged on the modem lines: the instrument drives RTS
// and DTR, the host drives CTS and RI.

// The largest payloads: the instrument sends at most 253 bytes (length byte
// 255); the host's frames are received up to 252 bytes (length byte 254),
// since the receiver keeps the 254 bytes after the length byte and the
// checksum must be among them.
constexpr int kMaxSentPayload = 253;
constexpr int kMaxReceivedPayload = 252;

// Frame buffer shared by both directions. Sending: the whole frame. Receiving:
// the bytes after the length byte (type at 0, payload at 1.., checksum last).
extern std::uint8_t srbuffer[256];

// Sends count bytes as one frame of the type (1 text: the NUL after the
// count characters goes with them). Returns 1 once the host acknowledged it,
// 0 when a line wait failed. A frame the host answers with NAK is sent again.
// A count that does not fit in a frame (negative, or a payload above 253
// bytes) sends nothing and returns 0.
int send_to_external_PC(const void* data, int count, int type);

// Receives one frame from the host into dest: 1 with the payload in dest, its
// size in *length and the type byte in *type; 0 when a line wait failed
// (dest unchanged). A damaged frame is answered with NAK and awaited again.
// capacity is the size of dest: a good frame whose payload is larger is
// acknowledged (it arrived intact) but not copied, and the call returns 0, so
// the command it belongs to ends as after any failed frame. The form without
// capacity is for destinations of at least kMaxReceivedPayload bytes.
int read_from_external_PC(void* dest, int* length, int* type, int capacity);
int read_from_external_PC(void* dest, int* length, int* type);

// Value of a text read as hexadecimal digits; characters other than 0-9 and
// A-F count as 0 but still take their place.
int convert_hex(const char* text);

// ============================================================================
// Spooler: the ring of progress entries of the absolute calibration
// ============================================================================

constexpr int kSpoolerEntries = 100;
constexpr int kSpoolerTextSize = 100;
extern int spoolerindex;       // newest entry, -1 before the first
extern int SpoolerQueryIndex;  // entry last sent to the host, -2 before the first
extern int SpoolerCode[kSpoolerEntries];
extern char SpoolerMessage[kSpoolerEntries][kSpoolerTextSize];
extern float SpoolerFloat[kSpoolerEntries];
extern int SpoolerInt[kSpoolerEntries];
// Adds an entry: code 1 a text, 101..999 a float, 10 and above 1000 an int.
void update_spooler(int code, int ivalue, float fvalue, const char* text);

// The operator's answers ("VY5" Continue, "VZ1" Cancel), reset by the
// absolute calibration; the channel-voltage monitor's switch ("VA1"/"VA2").
extern int continueflag, cancelflag;
extern int channel_monitoring;
// Infrared radiometer flag of "VC6"; nothing in the program sets it.
extern int IRRflag;
