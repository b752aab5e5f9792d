// Error reports in the perror form, "step: object: text", shared by every
// unit of the framework.  Each message is one write to standard error, so
// the reports are safe in signal context too and never interleave mid-line.
#pragma once

// object may be null: "step: text".
void report_error(const char* step, const char* object, const char* text);
// The same with the system's text for err, taken from a constant table.
void report_errno(const char* step, const char* object, int err);
