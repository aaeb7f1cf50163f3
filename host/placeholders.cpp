// Stand-ins for the command families and the file transfers of later work:
// each takes its codes and ignores them, as a family ignores codes it does
// not know, so the host gets no reply.
#include "host/host.h"

// Will run the slave synchronisation commands "X1" .. "X9".
void XTree(const char*) {}
// Will run the instrument state commands ("M", "MC", "MD", "MS", "MT").
void MTree(const char*) {}
// Will run the product data and file size commands ("G", "GB", "GE", ...).
void GTree(const char*) {}
// Will run the product data commands "Q1" .. "QK".
void QTree(const char*) {}
// Will run the upload and control commands "C1" .. "C9".
void CTree(const char*) {}
// Will run the control, calibration and definition upload commands ("V").
void VTree(const char*) {}
// Will run the commands "A1" .. "A8".
void ATree(const char*) {}

// Will take one chunk of a file upload ("T1").
void upload_chunk() {}
// Will send the files of the current list ("T2").
void download_files() {}
