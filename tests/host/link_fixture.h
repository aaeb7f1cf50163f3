// The simulated instrument with its host link open: COM1 at 115200 baud and
// the line-poll count measured, virtual time paced at ten times wall time.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/host.h"
#include "hostpc/instrument.h"
#include "hostpc/line.h"
#include "tests/hostpc/cable_line.h"
#include "tests/support/simulated_instrument.h"

namespace rmx_test {

class HostLinkTest : public SimulatedInstrument {
protected:
    // Paced virtual time: while the instrument is ahead its thread sleeps,
    // so a host thread is never starved of a processor and the host's
    // reaction time stays small against the line waits.
    void configure(platform::Options& options) override { options.speed = 10.0; }

    void SetUp() override {
        SimulatedInstrument::SetUp();
        if (HasFatalFailure()) return;
        init_com(1, 115200);
        SerialTimeout = determine_timeout_count();
        // A poll of a line is one bus access: about five seconds of them.
        ASSERT_GT(SerialTimeout, 4'000'000);
        ASSERT_LT(SerialTimeout, 6'000'000);
    }

    sim::SerialCable& cable() { return board().com(1).cable(); }
    sim::Nanos board_clock() { return board().clock.now(); }
    // The instrument's outputs on COM1 are both down.
    bool lines_low() { return !board().com(1).rts() && !board().com(1).dtr(); }
};

// The host library on COM1's cable, served by the instrument's dispatcher.
class HostServingTest : public HostLinkTest {
protected:
    // Runs host() in a second thread while the instrument serves the host
    // with poll_comm until host() is done. Returns the host's error, if any.
    template <class Host>
    std::optional<std::string> serve(Host host) {
        std::atomic<bool> done{false};
        std::optional<std::string> error;
        std::thread far_end([&] {
            try {
                host();
            } catch (const hostpc::LinkError& e) {
                error = e.what();
            }
            done = true;
        });
        while (!done) poll_comm();
        far_end.join();
        return error;
    }

    hostpc::Instrument& instrument() {
        if (!instrument_) instrument_ = std::make_unique<hostpc::Instrument>(std::make_unique<CableLine>(cable()));
        return *instrument_;
    }

private:
    std::unique_ptr<hostpc::Instrument> instrument_;
};

}  // namespace rmx_test
