// Stand-in for the level-0 step until it is built: the integrations that
// record detector voltages call it; it records nothing yet.
#include "engine/engine.h"

void new_LV0_Sample(int /*gain*/, int /*tsys*/, int /*noise*/, int /*meteo*/, int /*irt*/) {}
