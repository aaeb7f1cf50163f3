// Stand-ins for the acquisition operations that startup and the main loop
// call, until the acquisition controller and the integrations are built.
// Each behaves as an instrument whose acquisition board does not answer.
#include "acquisition/acquisition.h"
#include "host/host.h"

int channelflag[2] = {0, 0};
int chanintcount = 1;
int Rec1FreqAnz = 0;
int Rec2FreqAnz = 0;
float DelF[7] = {};

// Will set up the chip-setup registers and the GPIO shadow. The millisecond
// delay calibration that belongs to it needs no acquisition board and runs
// already, so that every later wait has its length.
void initialize_GPIO() {
    adjust_delay();
    ndelay(20);
}

// Will send the test word to the controller and compare its echo.
int main_test_command() { return 0; }

// Will latch the value on the controller's digital outputs.
void set_digital_IOs(int) {}

// Will switch the noise diodes and send the new latch state.
void set_noise_diodes(int, int) {}

// Will read the rain flag by the configured method.
int shutter_status_command() { return 0; }

// Will read one detector channel through the controller.
int chan_fb(int, int, int* ok) {
    if (ok) *ok = 0;
    return 0;
}

// Will probe both receivers and count the sweeps per toggle period.
void determine_channel_integration_count() {
    channelflag[0] = 0;
    channelflag[1] = 0;
    chanintcount = 1;
}


// Will load the channel lists from FREQU.DAT or the model's defaults.
void load_frequency_list() {}

// Will load the receiver-2 filter shifts from DELTA_F.ADJ.
void load_frequency_shifts() {
    for (float& shift : DelF) shift = 0.0f;
}
