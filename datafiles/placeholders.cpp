// Stand-ins for the archive operations that the once-per-second step calls,
// until the product archives are built.
#include "datafiles/datafiles.h"

// Will replace the main archives by their mirrors when the disk runs short.
void swap_data() {}

// Will delete every product archive and its mirror (host command "T3").
void flush_measurement_files() {}
