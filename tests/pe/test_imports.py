"""The executables start on every Windows that their manifest declares, Vista SP2 onwards.

Windows refuses to start a program whose import table names a DLL or a
function that the system lacks ("entry point not found"). So the import
tables may name only DLLs that Vista SP2 ships and only functions that Vista
has; anything newer is looked up at run time, with a fallback.

Arguments: the Windows executables.
"""

import sys
import unittest

import pefile

EXECUTABLES = [path for path in sys.argv[1:] if not path.startswith("-")]
del sys.argv[1:]

# DLLs of a plain Windows Vista SP2 that a desktop program may import.
# Absent, for example: shcore.dll (8.1), the api-ms-win-* sets (7),
# kernelbase.dll (7), ucrtbase.dll (10), the MinGW run-time DLLs.
VISTA_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "uxtheme.dll", "dwmapi.dll", "shlwapi.dll", "version.dll",
    "winmm.dll", "imm32.dll", "oleacc.dll", "msimg32.dll", "usp10.dll", "ws2_32.dll", "secur32.dll",
}

# Functions of those DLLs that Microsoft documents as newer than Vista, with
# the minimum version its reference pages give.
NEWER_THAN_VISTA = {
    # DLL search
    ("kernel32.dll", "SetDefaultDllDirectories"): "Windows 8 (7 and Vista with KB2533623)",
    ("kernel32.dll", "AddDllDirectory"): "Windows 8 (7 and Vista with KB2533623)",
    ("kernel32.dll", "RemoveDllDirectory"): "Windows 8 (7 and Vista with KB2533623)",
    ("kernel32.dll", "LoadPackagedLibrary"): "Windows 8",
    # precise time and time zones
    ("kernel32.dll", "GetSystemTimePreciseAsFileTime"): "Windows 8",
    ("kernel32.dll", "QueryUnbiasedInterruptTime"): "Windows 7",
    ("kernel32.dll", "QueryInterruptTimePrecise"): "Windows 10",
    ("kernel32.dll", "QueryUnbiasedInterruptTimePrecise"): "Windows 10",
    ("kernel32.dll", "SystemTimeToTzSpecificLocalTimeEx"): "Windows 7",
    ("kernel32.dll", "TzSpecificLocalTimeToSystemTimeEx"): "Windows 7",
    ("kernel32.dll", "EnumDynamicTimeZoneInformation"): "Windows 8",
    ("kernel32.dll", "GetDynamicTimeZoneInformationEffectiveYears"): "Windows 8",
    # locales
    ("kernel32.dll", "ResolveLocaleName"): "Windows 7",
    ("kernel32.dll", "GetUserDefaultGeoName"): "Windows 10",
    # threads, synchronisation, processes
    ("kernel32.dll", "WaitOnAddress"): "Windows 8",
    ("kernel32.dll", "WakeByAddressSingle"): "Windows 8",
    ("kernel32.dll", "WakeByAddressAll"): "Windows 8",
    ("kernel32.dll", "InitializeSynchronizationBarrier"): "Windows 8",
    ("kernel32.dll", "EnterSynchronizationBarrier"): "Windows 8",
    ("kernel32.dll", "SetThreadDescription"): "Windows 10, version 1607",
    ("kernel32.dll", "GetThreadDescription"): "Windows 10, version 1607",
    ("kernel32.dll", "GetCurrentProcessorNumberEx"): "Windows 7",
    ("kernel32.dll", "GetActiveProcessorCount"): "Windows 7",
    ("kernel32.dll", "GetLogicalProcessorInformationEx"): "Windows 7",
    ("kernel32.dll", "CreateRemoteThreadEx"): "Windows 7",
    ("kernel32.dll", "SetProcessMitigationPolicy"): "Windows 8",
    ("kernel32.dll", "GetProcessMitigationPolicy"): "Windows 8",
    ("kernel32.dll", "K32GetProcessMemoryInfo"): "Windows 7",
    ("kernel32.dll", "PowerCreateRequest"): "Windows 7",
    # files
    ("kernel32.dll", "CreateFile2"): "Windows 8",
    ("kernel32.dll", "CopyFile2"): "Windows 8",
    ("kernel32.dll", "GetOverlappedResultEx"): "Windows 8",
    # DPI for a window or a thread, and scaling
    ("user32.dll", "GetDpiForWindow"): "Windows 10, version 1607",
    ("user32.dll", "GetDpiForSystem"): "Windows 10, version 1607",
    ("user32.dll", "AdjustWindowRectExForDpi"): "Windows 10, version 1607",
    ("user32.dll", "GetSystemMetricsForDpi"): "Windows 10, version 1607",
    ("user32.dll", "SystemParametersInfoForDpi"): "Windows 10, version 1607",
    ("user32.dll", "EnableNonClientDpiScaling"): "Windows 10, version 1607",
    ("user32.dll", "SetThreadDpiAwarenessContext"): "Windows 10, version 1607",
    ("user32.dll", "GetThreadDpiAwarenessContext"): "Windows 10, version 1607",
    ("user32.dll", "GetWindowDpiAwarenessContext"): "Windows 10, version 1607",
    ("user32.dll", "AreDpiAwarenessContextsEqual"): "Windows 10, version 1607",
    ("user32.dll", "GetAwarenessFromDpiAwarenessContext"): "Windows 10, version 1607",
    ("user32.dll", "SetProcessDpiAwarenessContext"): "Windows 10, version 1703",
    ("user32.dll", "LogicalToPhysicalPointForPerMonitorDPI"): "Windows 8.1",
    ("user32.dll", "PhysicalToLogicalPointForPerMonitorDPI"): "Windows 8.1",
    ("shcore.dll", "GetDpiForMonitor"): "Windows 8.1",
    ("shcore.dll", "SetProcessDpiAwareness"): "Windows 8.1",
    ("shcore.dll", "GetProcessDpiAwareness"): "Windows 8.1",
    # windows, input, displays
    ("user32.dll", "ChangeWindowMessageFilterEx"): "Windows 7",
    ("user32.dll", "CalculatePopupWindowPosition"): "Windows 7",
    ("user32.dll", "SetWindowDisplayAffinity"): "Windows 7",
    ("user32.dll", "GetWindowDisplayAffinity"): "Windows 7",
    ("user32.dll", "RegisterTouchWindow"): "Windows 7",
    ("user32.dll", "GetTouchInputInfo"): "Windows 7",
    ("user32.dll", "GetPointerInfo"): "Windows 8",
    ("user32.dll", "EnableMouseInPointer"): "Windows 8",
    ("user32.dll", "IsImmersiveProcess"): "Windows 8",
    ("user32.dll", "QueryDisplayConfig"): "Windows 7",
    ("user32.dll", "GetDisplayConfigBufferSizes"): "Windows 7",
    ("user32.dll", "SetDisplayConfig"): "Windows 7",
    # composition
    ("dwmapi.dll", "DwmSetIconicThumbnail"): "Windows 7",
    ("dwmapi.dll", "DwmSetIconicLivePreviewBitmap"): "Windows 7",
    ("dwmapi.dll", "DwmInvalidateIconicBitmaps"): "Windows 7",
}


def imports(path):
    """{(dll, function name or ordinal)} of an executable, DLL names in lower case."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    found = set()
    for table in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for entry in getattr(pe, table, []):
            dll = entry.dll.decode().lower()
            found |= {(dll, symbol.name.decode() if symbol.name else symbol.ordinal) for symbol in entry.imports}
    return found


class ImportsTest(unittest.TestCase):
    def executables(self):
        self.assertEqual(len(EXECUTABLES), 2, "give the i686 and the x86_64 executable")
        return EXECUTABLES

    def test_only_dlls_that_vista_ships(self):
        for path in self.executables():
            with self.subTest(path=path):
                dlls = {dll for dll, _ in imports(path)}
                self.assertTrue(dlls, "no imports read")
                self.assertEqual(dlls - VISTA_DLLS, set())

    def test_no_function_newer_than_vista(self):
        for path in self.executables():
            with self.subTest(path=path):
                newer = {"%s!%s (%s)" % (dll, name, NEWER_THAN_VISTA[dll, name])
                         for dll, name in imports(path) if (dll, name) in NEWER_THAN_VISTA}
                self.assertEqual(newer, set())

    def test_newer_functions_are_looked_up_by_name(self):
        # Their names stand in the file as GetProcAddress arguments instead.
        for path in self.executables():
            with open(path, "rb") as file:
                data = file.read()
            for name in [b"SetDefaultDllDirectories", b"GetDpiForMonitor", b"AdjustWindowRectExForDpi"]:
                with self.subTest(path=path, name=name):
                    self.assertTrue(name + b"\0" in data, name)


if __name__ == "__main__":
    unittest.main()
