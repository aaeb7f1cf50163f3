// The slave synchronisation family ("X1" .. "X9"): the handshake the host
// relays between a master and its slave, one integration at a time.
//
// The master announces each integration in TBSync ("X1"); the host orders
// the same integration on the slave ("X4" plain, "X3" short, "X9" with
// noise, "X8" short with noise), which runs it inside its poll_comm, polls
// "X5" until it has finished, fetches its temperatures ("X6") and hands them
// to the master ("X7"), whose integration waits for them. "X2" releases a
// master waiting at the start of its run for the slave.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "host/reply.h"
#include "platform/platform.h"

std::uint8_t SlaveIntReady = 0;

float SL_Volts[kMaxSlaveChannels] = {}, SL_Gain[kMaxSlaveChannels] = {}, SL_SystemNoise[kMaxSlaveChannels] = {},
      SL_NoiseTemp[kMaxSlaveChannels] = {};
float SL_TAmbient1 = 0.0f;
int SL_DigFlags = 0;

namespace {

using host_reply::Reply;

constexpr float kNotMeasured = std::numeric_limits<float>::quiet_NaN();
constexpr int kReceiverChannels = 7;
constexpr int kReceiver2Bit = 8;

int receiver_channels(int count) {
    if (count < 0) return 0;
    return count > kReceiverChannels ? kReceiverChannels : count;
}

// An order that arrives while an ordered integration still runs (its sweeps
// serve the host) is not nested in it: the host has not fetched the first.
bool ordered_integration_running = false;
// BRTBrt holds the temperatures of the last ordered integration, and no
// order has come since: from the end of an ordered integration to the start
// of the next one.
bool result_current = false;

// ---- slave -------------------------------------------------------------------

// The ordered integration; its temperatures go to BRTBrt, receiver 1 first.
// A channel that gave no temperature, or no usable signal, is sent as NaN,
// so that the master never takes it for a measurement.
void integrate_for_master(int short_integration, bool with_noise) {
    if (ordered_integration_running) return;
    ordered_integration_running = true;
    // Until this integration has finished, the host must not take the last
    // one's temperatures, fetched or not, for its.
    SlaveIntReady = 0;
    result_current = false;
    float tb1[kReceiverChannels], tb2[kReceiverChannels];
    for (int c = 0; c < kReceiverChannels; ++c) tb1[c] = tb2[c] = kNotMeasured;
    if (with_noise)
        get_1000ms_channel_integration_BTs_plusN(tb1, tb2, short_integration, 0);
    else
        get_1000ms_channel_integration_BTs(tb1, tb2, short_integration, 0);
    const int r1 = receiver_channels(Rec1FreqAnz);
    const int r2 = receiver_channels(Rec2FreqAnz);
    for (int c = 0; c < r1; ++c) BRTBrt[c] = ((DigFlags >> c) & 1) ? tb1[c] : kNotMeasured;
    for (int c = 0; c < r2; ++c) BRTBrt[r1 + c] = ((DigFlags >> (kReceiver2Bit + c)) & 1) ? tb2[c] : kNotMeasured;
    SlaveIntReady = 1;
    result_current = true;
    ordered_integration_running = false;
}

// "X6": the temperatures of the last ordered integration; they may be
// fetched again until the next order. Before the first ordered integration
// has finished, or while the next one runs, every channel is sent as not
// measured: the master must never take older temperatures for this
// integration's.
void send_slave_temperatures() {
    const int n = receiver_channels(Rec1FreqAnz) + receiver_channels(Rec2FreqAnz);
    Reply r;
    if (result_current) {
        r.floats(BRTBrt, n, kBRTChannels);
    } else {
        for (int c = 0; c < n; ++c) r.f32(kNotMeasured);
    }
    if (r.send()) SlaveIntReady = 0;
}

// ---- master ------------------------------------------------------------------

// "X7": the slave's temperatures of the integration the master waits for.
// A frame longer than SLBrt, or not of whole floats, is refused: the master
// goes on waiting. A frame of another channel count than the slave was
// described with ("T4", "V5") cannot be matched to its channels: it answers
// the integration, but every slave channel of it counts as not measured.
void take_slave_temperatures() {
    constexpr int kCapacity = static_cast<int>(sizeof SLBrt);
    int length = 0, type = 0;
    if (!read_from_external_PC(Array, &length, &type, kCapacity)) return;
    if (length % 4 != 0) return;
    const int n = length / 4;
    constexpr int kSlots = static_cast<int>(sizeof SLBrt / sizeof SLBrt[0]);
    const bool matches = n == SlaveFreqAnz;
    for (int i = 0; i < kSlots; ++i) SLBrt[i] = matches && i < n ? array_float(Array + 4 * i) : kNotMeasured;
    if (!matches)
        platform::console_line_printf(1, kRunMessageRow, platform::kScreenColumns,
                                      "Slave: %d temperatures for %d slave channels, none taken", n, SlaveFreqAnz);
    TBSync = 0;
}

void send_byte(std::uint8_t value) { Reply().byte(value).send(); }

}  // namespace

void XTree(const char* code) {
    const std::string_view c(code);
    if (c == "X1") {
        send_byte(static_cast<std::uint8_t>(TBSync));
    } else if (c == "X2") {
        SLSync = 0;
    } else if (c == "X3") {
        integrate_for_master(1, false);
    } else if (c == "X4") {
        integrate_for_master(0, false);
    } else if (c == "X8") {
        integrate_for_master(1, true);
    } else if (c == "X9") {
        integrate_for_master(0, true);
    } else if (c == "X5") {
        send_byte(SlaveIntReady);
    } else if (c == "X6") {
        send_slave_temperatures();
    } else if (c == "X7") {
        take_slave_temperatures();
    }
    // Any other code is ignored without an answer.
}
