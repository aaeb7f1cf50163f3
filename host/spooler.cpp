// The spooler: a ring of the absolute calibration's progress entries that
// the host fetches one by one. It is never cleared; the newest index and the
// index last sent tell the host what is new.
#include <cstring>

#include "host/host.h"

int spoolerindex = -1;
int SpoolerQueryIndex = -2;
int SpoolerCode[kSpoolerEntries] = {};
char SpoolerMessage[kSpoolerEntries][kSpoolerTextSize] = {};
float SpoolerFloat[kSpoolerEntries] = {};
int SpoolerInt[kSpoolerEntries] = {};

int continueflag = 0, cancelflag = 0;
int channel_monitoring = 0;

void update_spooler(int code, int ivalue, float fvalue, const char* text) {
    spoolerindex += 1;
    if (spoolerindex >= kSpoolerEntries || spoolerindex < 0) spoolerindex = 0;
    SpoolerCode[spoolerindex] = code;
    if (code == 1) {
        const char* t = text ? text : "";
        std::strncpy(SpoolerMessage[spoolerindex], t, kSpoolerTextSize - 1);
        SpoolerMessage[spoolerindex][kSpoolerTextSize - 1] = '\0';
    }
    if (code > 100 && code < 1000) SpoolerFloat[spoolerindex] = fvalue;
    if (code > 1000 || code == 10) SpoolerInt[spoolerindex] = ivalue;
}
