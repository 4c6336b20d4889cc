// The caller's line: an inherited descriptor or a device opened by path; a
// serial port, a pseudo-terminal or a socket. Terminal devices are switched
// to raw byte passing and restored at exit. Codes are 0 or errno values.
#pragma once

#include <cstdint>

// Opens a device read/write, without making it the controlling terminal; the
// name is matched case-insensitively, and the line is adopted (below).
int serialOpen(const char* name, int& fd);
// Takes over a descriptor: raw mode when it is a terminal (saved for restore).
void serialAdopt(int fd);
// Whether a descriptor is open in this process (an inherited handle is real).
bool serialIsOpen(int fd);
int serialClose(int fd);
// Writes what the line accepts now or after blocking as its settings allow.
int serialWrite(int fd, const void* buf, int count, int& written);
// Reads what is waiting without blocking; got = 0 when nothing is.
int serialRead(int fd, void* buf, int count, int& got);
// Modem input signals: bit 7 (0x80) is carrier detect. Without modem signals
// carrier is present until the other side hangs up.
int serialModemSignals(int fd, uint8_t& signals);
// Whether the line has modem signals (asked once): only then can carrier drop
// without the line reporting a hang-up to a wait.
bool serialHasModemSignals(int fd);
int serialQueueCount(int fd, int& count);
// Bit 0: bytes became readable since the last query (the query resets it).
int serialEventWord(int fd, uint16_t& word);
