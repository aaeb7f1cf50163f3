// Stand-ins for the definition file operations that startup calls, until the
// definition loader is built. They report that no definition file exists.
#include "definitions/definitions.h"
#include "engine/engine.h"

int MDFAnz = 0;

// Will test whether C:\RMX\M<n> can be opened.
int check_for_Ms(int) { return 0; }

// Will read F_NAMES.MDF into the definition name list.
void check_for_MDF_files() {
    MDFAnz = 0;
    CurMDF = -1;
}
