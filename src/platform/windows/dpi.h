// Per-monitor DPI, where this Windows version has it.
#pragma once

#include <windows.h>

// The DPI of the monitor (Windows 8.1 on), else the system DPI.
int MonitorDpi(HMONITOR monitor);
// The outer rectangle for a client rectangle at a DPI.
void AdjustRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi);
