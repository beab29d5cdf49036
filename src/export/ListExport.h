#pragma once
// The frame every export of the results list shares: the progress panel with its counter around a newly
// made file, the list walked in the order it is shown, and the read transaction ended with the file.
#include <cstddef>

class ExportFile;
class QString;
class VelloranController;
struct Emailrow;

// Shows the progress panel with its counter and makes the file; when the file cannot be made, the panel
// closes again, the failure is reported and the answer is false.
bool beginListExport(VelloranController& c, ExportFile& file, const QString& path);

// The listed message at position i of the list as shown (the list is held oldest first; shown newest first
// when sorted descending).
const Emailrow& listedInDisplayOrder(const VelloranController& c, int i);

// Commits the read transaction the walk ran in, closes the file and the progress panel; false when any
// write to the file failed.
bool endListExport(VelloranController& c, ExportFile& file);
