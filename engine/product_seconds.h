// The products one at a time, for a mode that takes one sample of each
// product per position (scanning): the second's brightness temperatures are
// taken once, then each product whose sample of the position is still open
// adds the second by the product rule of the fixed-direction cycle and
// reports whether that second completed its sample.
#pragma once

// The products that scanning makes, in the order of the host's download
// receipts (DownloadSamples).
enum ScanProduct { kScanHKD, kScanLWP, kScanIWV, kScanATN, kScanO2L, kScanWVL, kScanSENS, kScanIRR, kScanBRT, kScanProducts };

// What a second did to a product's sample: still open; made (counted, its
// record written); or dropped (a second without a value spoiled it: no
// record, no count, the fault row says so).
enum class SampleStep { kOpen, kMade, kDropped };

// The brightness temperatures of the second's integration (not a number for
// a channel it did not measure) for the products that follow.
void take_second(const float* tb1, const float* tb2);
// The second of one product. Scanning differs from the fixed direction: the
// liquid water path adjusts no offset and sums no liquid water mean, the
// infrared temperature looks for no cloud base.
SampleStep scan_product_second(int product);
