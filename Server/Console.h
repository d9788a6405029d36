// Console commands typed by the operator, run on the main thread between two
// core pulses.
#pragma once

#include "CString.h"

// GetTime() when the main loop started; read by "uptime".
extern unsigned int m_ulStartTime;

// Runs one console line: a built-in command, or "onConsoleInput" for the scripts.
void ConsoleInput(String strInput);
