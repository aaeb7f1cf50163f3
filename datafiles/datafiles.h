// Data files: the product file formats, file naming, the data directories
// and the free space of drive C:, the product archives and their mirrors.
// The last measured free space, FlashDiskCap, is declared in core/core.h.
#pragma once

// ============================================================================
// File naming, data directories and disk space
// ============================================================================

// Creates the sixteen product type directories below C:\RMX\RMXDATA; one that
// exists already or cannot be created is passed over.
void generate_data_path_tree();
// Free space of drive C: in kB, also stored in FlashDiskCap.
int drive_free_space();

// ============================================================================
// Product archives and mirrors
// ============================================================================

// Once per second: when free space is below StoreThreshold2, the mirror
// archives replace the main archives.
void swap_data();
// Deletes every archive and mirror of every product type ("T3").
void flush_measurement_files();
