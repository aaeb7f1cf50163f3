// Measurement definitions: the definition files M1, M2, ... that the host
// uploads, and the list of their names.
#pragma once

extern int MDFAnz;  // number of names in the definition name list

// 1 when the definition file C:\RMX\M<n> exists, else 0.
int check_for_Ms(int n);
// Reads the definition name list F_NAMES.MDF; without it MDFAnz is 0 and
// CurMDF -1.
void check_for_MDF_files();
