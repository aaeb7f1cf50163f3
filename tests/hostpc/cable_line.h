// A host line straight on COM1's cable of the simulated board, in memory:
// the host library's far end without a network. It can damage bytes in
// either direction to exercise the refusals and resends.
#pragma once

#include <atomic>

#include "hostpc/line.h"
#include "sim/serial_cable.h"

namespace rmx_test {

class CableLine : public hostpc::LineBackend {
public:
    explicit CableLine(sim::SerialCable& cable) : cable_(cable) {}

    // The next n bytes written (read) get bit 0 flipped.
    void damage_bytes_out(int n) { damage_out_ = n; }
    void damage_bytes_in(int n) { damage_in_ = n; }
    int baudrate() const { return baudrate_; }

    void set_rts(bool on) override {
        rts_ = on;
        cable_.to_uart(sim::LineEvent::lines(rts_, dtr_));
    }
    void set_dtr(bool on) override {
        dtr_ = on;
        cable_.to_uart(sim::LineEvent::lines(rts_, dtr_));
    }
    void write(const std::uint8_t* data, std::size_t size) override {
        for (std::size_t i = 0; i < size; ++i) {
            std::uint8_t b = data[i];
            if (damage_out_ > 0) {
                --damage_out_;
                b ^= 1;
            }
            cable_.to_uart(sim::LineEvent::data(b));
        }
    }
    bool next_event(hostpc::LineEvent& event, hostpc::Clock::time_point deadline) override {
        if (first_) {
            // The instrument's lines are down when a test starts.
            first_ = false;
            event = {hostpc::LineEvent::Kind::Lines, 0, false, false};
            return true;
        }
        const auto now = hostpc::Clock::now();
        if (now >= deadline) return false;
        sim::LineEvent e;
        if (!cable_.take_for_far_end(e, deadline - now)) return false;
        if (e.kind == sim::LineEvent::Kind::Byte) {
            std::uint8_t b = e.byte;
            if (damage_in_ > 0) {
                --damage_in_;
                b ^= 1;
            }
            event = {hostpc::LineEvent::Kind::Data, b, false, false};
        } else {
            event = {hostpc::LineEvent::Kind::Lines, 0, e.a, e.b};
        }
        return true;
    }
    void set_baudrate(int rate) override { baudrate_ = rate; }
    bool ordered() const override { return true; }
    std::string name() const override { return "the simulated cable"; }

private:
    sim::SerialCable& cable_;
    bool rts_ = false, dtr_ = false, first_ = true;
    std::atomic<int> damage_out_{0}, damage_in_{0};
    std::atomic<int> baudrate_{115200};
};

}  // namespace rmx_test
