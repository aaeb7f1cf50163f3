// Stand-ins for the command families and the file transfers of later work:
// each takes its codes and ignores them, as a family ignores codes it does
// not know, so the host gets no reply. The instrument state family (MTree)
// lives in host/commands_state.cpp, the control family (VTree) in
// host/commands_control.cpp, the measurement settings family (ATree) in
// host/commands_settings.cpp, the product data families (GTree, QTree) in
// host/commands_products.cpp, the clock family (CTree) in
// host/commands_clock.cpp, the slave synchronisation family (XTree) in
// host/commands_slave.cpp.
#include <string_view>

#include "definitions/definitions.h"
#include "host/host.h"


